// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Streaming and rendering: refills across the loop end, the mode switch, pass
// arithmetic, release length, online and offline reads giving the same audio,
// and bad input.

#include <gtest/gtest.h>

#include <fstream>

#include "platform/Log.h"
#include "EngineFixture.h"

using namespace enginetest;

namespace {

// Category "ramp": note 69, a ramp signal (value = frame index / 100000) so a
// read position can be checked from the output; a looping file at note 72;
// ramps with short loops at notes 75, 77 and 79.
class StreamLibrary : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root_ = makeTempDir("stream");
        const std::string s = root_ + "/ramp/single/";
        fs::create_directories(s);
        std::vector<std::vector<float>> ramp(2, std::vector<float>(60000));
        for (size_t i = 0; i < 60000; ++i)
            ramp[0][i] = ramp[1][i] = static_cast<float>(i) / 100000.0f;
        std::string error;
        ASSERT_TRUE(krt::writeWavFile(s + "69_v100.wav", ramp, 48000, &error)) << error;
        writeSample(s + "72_v100_ls10000_le30000.wav", 40000, 0.25f);
        // Ramps with short loops: one shorter than a refill chunk, one that
        // ends inside the preload, one a single frame long.
        ASSERT_TRUE(krt::writeWavFile(s + "75_v100_ls10000_le12000.wav", ramp, 48000, &error));
        ASSERT_TRUE(krt::writeWavFile(s + "77_v100_ls1000_le3000.wav", ramp, 48000, &error));
        ASSERT_TRUE(krt::writeWavFile(s + "79_v100_ls20000_le20001.wav", ramp, 48000, &error));
        writeArchive(root_);
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }
    static std::string root_;
};
std::string StreamLibrary::root_;

struct FrameLog {
    std::vector<uint32_t> frames;
    static void hook(float**, uint32_t* frames, uint32_t, KRVoiceSlot*, void* context) {
        static_cast<FrameLog*>(context)->frames.push_back(*frames);
    }
};

void withOneHook(setting* s) {
    s->core_maxCallBackSlot = 1;
}

uint64_t startNote(KRSamplerPlayer* p, int note, bool loop = false, bool fadeIn = true) {
    KRSamplerPlayer_setPoly(p, true, 0);
    KRSamplerPlayer_setFlag(p, KRChannelFlag::Looping, loop, 0);
    KRNoteDes* d = KRNoteMapping_getNoteDes(&p->noteMapping, 0, 0, 0, note, false);
    d->velocities[0].instructions[0].state->fadeIn = fadeIn;
    KRSamplerPlayer_noteOn(p, note, 100, 0);
    return p->channelStates[0].heldKeys[p->channelStates[0].heldCount - 1]->voiceSlot;
}

}  // namespace

TEST_F(StreamLibrary, NewVoiceAsksForARefillAndGetsOneChunk) {
    PlayerHolder p(root_);
    const uint64_t slot = startNote(p.get(), 69);
    KRVoiceSlot& v = p->core.voices[slot];
    EXPECT_EQ(KRRingBuffer_fillCount(&v.rings[0]), 5399 * 4);
    EXPECT_EQ(v.filePosition.load(), 5399u);
    EXPECT_EQ(v.noteLength, 60000u);
    EXPECT_EQ(v.state.loopEndFrame, 60000);  // 0 stands for the region end
    renderFrames(p.get(), 256);
    // The first pass reads from position 1.0, so it uses 257 frames; then one
    // chunk of 6000 is added.
    EXPECT_EQ(v.filePosition.load(), 11399u);
    EXPECT_EQ(KRRingBuffer_fillCount(&v.rings[0]), static_cast<int32_t>((5399 - 257 + 6000) * 4));
}

TEST_F(StreamLibrary, RenderedRampFollowsTheFileAcrossRefills) {
    PlayerHolder p(root_);
    startNote(p.get(), 69, false, false);
    const auto out = renderFrames(p.get(), 30000);
    // Stride 1: output frame k reads file frame k + 1 (the first pass starts at 1.0).
    for (size_t k = 0; k < 30000; k += 997) EXPECT_NEAR(out[0][k], (k + 1) / 100000.0f, 2e-6f) << k;
}

TEST_F(StreamLibrary, LoopingRefillWrapsAtTheLoopEnd) {
    PlayerHolder p(root_);
    const uint64_t slot = startNote(p.get(), 72, true);
    KRVoiceSlot& v = p->core.voices[slot];
    EXPECT_EQ(v.state.loopStartFrame, 10000);
    EXPECT_EQ(v.state.loopEndFrame, 30000);
    // Let the loader catch up, then place the read head 1000 frames before the loop end.
    renderFrames(p.get(), 256);
    for (int c = 0; c < 2; ++c) KRRingBuffer_clear(&v.rings[c]);
    const int32_t before = KRRingBuffer_fillCount(&v.rings[0]);
    v.filePosition.store(29000);
    v.refillRequested.store(true);
    ASSERT_TRUE(KRSamplerCore_waitForRefills(&p->core, 5.0));
    EXPECT_EQ(v.filePosition.load(), 15000u);  // loop start + 5000
    EXPECT_EQ(KRRingBuffer_fillCount(&v.rings[0]), before + 6000 * 4);
}

// Which file frame each output frame came from: the ramp's value says it.
TEST_F(StreamLibrary, ShortLoopsPlayOnlyFramesInsideTheLoopOnceWrapped) {
    struct Case {
        int note;
        int loopStart, loopEnd;
    };
    for (const Case& c : {Case{75, 10000, 12000}, Case{77, 1000, 3000}, Case{79, 20000, 20001}}) {
        for (bool offline : {false, true}) {
            SCOPED_TRACE(testing::Message() << "note " << c.note << (offline ? " offline" : ""));
            PlayerHolder p(root_);
            if (offline) {
                // Two calls 1 ms apart: offline before the voice starts, so the
                // render thread reads every chunk itself.
                KRSamplerCore_updateMode(&p->core, 1.0);
                KRSamplerCore_updateMode(&p->core, 1.001);
                ASSERT_TRUE(p->core.offline.load());
            }
            startNote(p.get(), c.note, true, false);
            const auto out = renderFrames(p.get(), 40000, 256, 1.0, offline);
            // Stride 1 from position 1.0: output frame k plays file frame k + 1
            // until the loop end, then the loop over and over.
            long expected = 1;
            bool wrapped = false;
            for (size_t k = 0; k < out[0].size(); ++k) {
                const long frame = std::lround(out[0][k] * 100000.0f);
                ASSERT_EQ(frame, expected) << "output frame " << k;
                ASSERT_EQ(std::lround(out[1][k] * 100000.0f), frame) << k;
                if (wrapped) {
                    ASSERT_GE(frame, c.loopStart) << k;
                }
                ++expected;
                if (expected == c.loopEnd) {
                    expected = c.loopStart;
                    wrapped = true;
                }
            }
            EXPECT_TRUE(wrapped);
            EXPECT_EQ(activeVoices(p.get()), 1);
        }
    }
}

TEST_F(StreamLibrary, NonLoopingVoiceGetsExactlyWhatIsLeft) {
    PlayerHolder p(root_);
    const uint64_t slot = startNote(p.get(), 69);
    KRVoiceSlot& v = p->core.voices[slot];
    renderFrames(p.get(), 256);
    KRRingBuffer_clear(&v.rings[0]);
    KRRingBuffer_clear(&v.rings[1]);
    v.filePosition.store(58000);
    renderFrames(p.get(), 256);  // empty rings: starved pass, then a refill
    EXPECT_EQ(v.filePosition.load(), 60000u);
    EXPECT_EQ(KRRingBuffer_fillCount(&v.rings[0]), 2000 * 4);
    EXPECT_FALSE(v.refillRequested.load());
}

TEST(EngineMode, OfflineAfterAFastCallAndBackAfterTheFourthSlowOne) {
    PlayerHolder p;
    KRSamplerCore& core = p->core;
    DebugLog log;
    KRSamplerCore_updateMode(&core, 100.0);
    EXPECT_FALSE(core.offline);
    KRSamplerCore_updateMode(&core, 100.001);
    EXPECT_TRUE(core.offline);
    EXPECT_TRUE(core.voices[5].offline.load());
    KRSamplerCore_updateMode(&core, 100.002);  // fast again: no second message
    for (int i = 1; i <= 3; ++i) {
        KRSamplerCore_updateMode(&core, 100.002 + 0.01 * i);
        EXPECT_TRUE(core.offline) << i;
    }
    KRSamplerCore_updateMode(&core, 100.042);
    EXPECT_FALSE(core.offline);
    EXPECT_FALSE(core.voices[5].offline.load());
    KRSamplerCore_flushMessages(&core);
    const std::string out = log.text();
    EXPECT_EQ(out, "change to offline mode\nchange to online mode\n");
}

// A sound device paces the live player: small periods (32 frames are 0.67 ms,
// 128 frames 2.67 ms) and bursts of late callbacks arriving back to back are
// still real time, so the core stays online and never reads files itself.
TEST(EngineMode, APacedCoreStaysOnlineAtEveryBufferSizeAndThroughBursts) {
    for (const int frames : {32, 64, 128, 256, 2048}) {
        SCOPED_TRACE(frames);
        PlayerHolder p;
        KRSamplerCore& core = p->core;
        KRSamplerCore_setPacedByDevice(&core, true);
        testing::internal::CaptureStdout();
        double t = 100.0;
        for (int i = 0; i < 200; ++i) {
            // Every tenth period comes late and is followed by three at once.
            const bool burst = i % 10 >= 7 && i % 10 <= 9;
            t += burst ? 0.0 : (i % 10 == 6 ? 4.0 : 1.0) * frames / 48000.0;
            KRSamplerCore_updateMode(&core, t);
            ASSERT_FALSE(core.offline) << i;
            ASSERT_FALSE(core.voices[3].offline.load()) << i;
        }
        KRSamplerCore_flushMessages(&core);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    // Not paced (rendering as fast as it can), the same calls go offline.
    PlayerHolder p;
    KRSamplerCore_updateMode(&p->core, 100.0);
    KRSamplerCore_updateMode(&p->core, 100.0 + 64 / 48000.0);
    EXPECT_TRUE(p->core.offline);
}

TEST_F(StreamLibrary, StrideTwoWithAHundredFramesProducesFifty) {
    PlayerHolder p(root_, withOneHook);
    FrameLog log;
    p->core.renderHooks[0] = {FrameLog::hook, &log};
    const uint64_t slot = startNote(p.get(), 69, false, false);
    KRVoiceSlot& v = p->core.voices[slot];
    // A pending request that the loader leaves alone (it skips loading voices):
    // the pass reads nothing more.
    v.loading.store(true);
    v.refillRequested.store(true);
    for (int c = 0; c < 2; ++c) {
        KRRingBuffer_clear(&v.rings[c]);
        std::vector<float> data(100, 0.5f);
        KRRingBuffer_produceBytes(&v.rings[c], data.data(), 400);
    }
    renderFrames(p.get(), 256, 256, 2.0, true);
    ASSERT_EQ(log.frames.size(), 1u);
    EXPECT_EQ(log.frames[0], 50u);  // floor((0 + 100) / 2)
    EXPECT_EQ(v.framesPlayed.load(), 100u);
    v.loading.store(false);
    v.refillRequested.store(false);
}

TEST_F(StreamLibrary, ReleaseOfALoopingVoiceEndsAfterExactlyTheFadeLength) {
    PlayerHolder p(root_, withOneHook);
    FrameLog log;
    p->core.renderHooks[0] = {FrameLog::hook, &log};
    const uint64_t slot = startNote(p.get(), 72, true, false);
    renderFrames(p.get(), 1024);
    log.frames.clear();
    KRSamplerPlayer_noteOff(p.get(), 72, 0);
    const auto out = renderFrames(p.get(), 4096);
    uint32_t total = 0;
    for (uint32_t f : log.frames) total += f;
    EXPECT_EQ(total, 2879u);
    EXPECT_TRUE(p->core.voices[slot].free.load());
    // Ramped from full level down to 0.
    EXPECT_NEAR(out[0][0], 0.25f, 1e-6f);
    EXPECT_NEAR(out[0][1439], 0.25f * (1.0f - 1439.0f / 2878.0f), 1e-4f);
    EXPECT_EQ(out[0][2878], 0.0f);
    EXPECT_EQ(out[0][3000], 0.0f);
}

TEST_F(StreamLibrary, FadeInStartsFromSilence) {
    PlayerHolder p(root_);
    startNote(p.get(), 72, false, true);
    const auto out = renderFrames(p.get(), 4096);
    EXPECT_EQ(out[0][0], 0.0f);
    EXPECT_LT(out[0][100], 0.25f * 0.05f);
    EXPECT_NEAR(out[0][3000], 0.25f, 1e-6f);
}

TEST_F(StreamLibrary, FourPassesOfAThousandTwentyFourFrameBuffer) {
    PlayerHolder p(root_, withOneHook);
    FrameLog log;
    p->core.renderHooks[0] = {FrameLog::hook, &log};
    startNote(p.get(), 69);
    renderFrames(p.get(), 1024, 1024);
    EXPECT_EQ(log.frames, (std::vector<uint32_t>{256, 256, 256, 256}));
}

TEST_F(StreamLibrary, EndedRegionIsFreedWithOneStarvationMessage) {
    PlayerHolder p(root_);
    KRSamplerPlayer_setPoly(p.get(), true, 0);
    KRSamplerPlayer_noteOn(p.get(), 69, 100, 0);
    std::string out;
    {
        DebugLog log;
        renderFrames(p.get(), 61000);
        KRSamplerCore_flushMessages(&p->core);
        out = log.text();
    }
    EXPECT_EQ(activeVoices(p.get()), 0);
    size_t count = 0;
    for (size_t at = out.find("minumumAvailableByte = 0"); at != std::string::npos;
         at = out.find("minumumAvailableByte = 0", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << out;
    EXPECT_NE(out.find("minumumAvailableByte = 0 on slot=0 note=69\n"), std::string::npos) << out;
}

TEST_F(StreamLibrary, OnlineAndOfflineReadsGiveTheSameAudio) {
    std::vector<KRRenderEvent> events = {{0.0, KRRenderEvent::Type::NoteOn, 0, 69, 100},
                                         {0.05, KRRenderEvent::Type::NoteOn, 0, 72, 100},
                                         {0.3, KRRenderEvent::Type::PitchBend, 0, 12000, 0},
                                         {0.6, KRRenderEvent::Type::NoteOff, 0, 69, 0},
                                         {0.9, KRRenderEvent::Type::NoteOff, 0, 72, 0}};
    std::vector<std::vector<float>> online, offline;
    for (bool path : {false, true}) {
        PlayerHolder p(root_);
        KRSamplerPlayer_setPoly(p.get(), true, 0);
        KRSamplerPlayer_setFlag(p.get(), KRChannelFlag::Vibrato, true, 0);
        KRRenderOptions options;
        options.offlinePath = path;
        options.effects = false;
        std::string out;
        {
            DebugLog log;
            KRSamplerPlayer_renderEvents(p.get(), events, 1.2, options, path ? &offline : &online);
            out = log.text();
        }
        if (path) {
            EXPECT_NE(out.find("change to offline mode"), std::string::npos);
        }
    }
    ASSERT_EQ(online.size(), 2u);
    ASSERT_EQ(online[0].size(), offline[0].size());
    float peak = 0;
    for (size_t i = 0; i < online[0].size(); ++i) {
        ASSERT_EQ(online[0][i], offline[0][i]) << i;
        peak = std::max(peak, std::fabs(online[0][i]));
    }
    EXPECT_GT(peak, 0.2f);
}

TEST_F(StreamLibrary, ReferencePitchScalesTheStride) {
    PlayerHolder p(root_, withOneHook);
    KRSamplerPlayer_setPoly(p.get(), true, 0);
    KRSamplerPlayer_noteOn(p.get(), 69, 100, 0);
    const uint64_t slot = p->channelStates[0].heldKeys[0]->voiceSlot;
    renderFrames(p.get(), 256 * 10, 256, 442.0 / 440.0);
    // framesPlayed counts source frames: about 2560 x 442/440.
    EXPECT_NEAR(p->core.voices[slot].framesPlayed.load(), 2560.0 * 442.0 / 440.0, 2.0);
}

// --- bad input ---------------------------------------------------------------

TEST(EngineBadInput, MissingUndecodableAndTruncatedFilesDoNotStopTheRest) {
    const std::string root = makeTempDir("bad");
    const std::string s = root + "/cat/single/";
    writeSample(s + "60_v100.wav", 20000, 0.3f);
    writeSample(s + "62_v100.wav", 20000, 0.3f);
    writeSample(s + "64_v100.wav", 20000, 0.3f);
    writeSample(s + "67_v100.wav", 20000, 0.3f);
    writeArchive(root);
    // After the analysis: one file goes missing, one is not audio, one is cut short.
    fs::remove(s + "62_v100.wav");
    { std::ofstream(s + "64_v100.wav") << "this is not a sound file\n"; }
    fs::resize_file(s + "67_v100.wav", 44 + 1000 * 8);

    // The reasons go to the log (the errno at debug level), not to standard output.
    const krt::LogLevel level = krt::logLevel();
    krt::setLogLevel(krt::LogLevel::Debug);
    testing::internal::CaptureStdout();
    std::string out;
    std::unique_ptr<PlayerHolder> holder;
    {
        krt::LogCapture log;
        holder = std::make_unique<PlayerHolder>(root);
        for (const auto& line : log.lines()) out += line + "\n";
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    krt::setLogLevel(level);
    PlayerHolder& p = *holder;
    EXPECT_NE(out.find("MAP_FAILED. errno=2"), std::string::npos) << out;
    EXPECT_NE(out.find("cannot decode sample file"), std::string::npos) << out;
    EXPECT_EQ(p.stats.filesFailed, 2);
    // The cut file's preload holds what the file has: fewer frames than a preload length.
    ASSERT_EQ(p->core.cacheSlotCount, 4);
    const KRPreloadSlot& cut = p->core.cacheSlots[3].preloadSlots[0];
    EXPECT_GT(cut.frameCount, 900);  // the header takes a few of the kept bytes
    EXPECT_LE(cut.frameCount, 1000);
    EXPECT_EQ(cut.endFrame, cut.frameCount);
    EXPECT_EQ(cut.byteCount, cut.frameCount * 4);
    EXPECT_EQ(p->core.cacheSlots[2].preloadSlots[0].frameCount, 0);

    KRSamplerPlayer_setPoly(p.get(), true, 0);
    testing::internal::CaptureStdout();
    for (int n : {60, 62, 64, 67}) KRSamplerPlayer_noteOn(p.get(), n, 100, 0);
    const auto audio = renderFrames(p.get(), 30000);
    KRSamplerCore_flushMessages(&p->core);
    testing::internal::GetCapturedStdout();
    // Note 60 plays whole (fade-in aside); all voices end, nothing hangs.
    EXPECT_GT(audio[0][10000], 0.29f);
    EXPECT_EQ(activeVoices(p.get()), 0);
    fs::remove_all(root);
}

TEST(EngineBadInput, MissingArchiveLeavesEmptyTables) {
    const std::string root = makeTempDir("noarchive");
    PlayerHolder p;
    std::string error;
    EXPECT_FALSE(KRSamplerPlayer_loadLibrary(p.get(), root, &error));
    EXPECT_NE(error.find("mappingInstruction.kr"), std::string::npos);
    KRSamplerPlayer_setPoly(p.get(), true, 0);
    KRSamplerPlayer_noteOn(p.get(), 60, 100, 0);
    EXPECT_EQ(activeVoices(p.get()), 0);
    fs::remove_all(root);
}

TEST(EngineBadInput, MidiFilesThatAreNotMidi) {
    const std::string dir = makeTempDir("midi");
    std::vector<KRRenderEvent> events;
    std::string error;
    EXPECT_FALSE(KRLoadMidiFileEvents(dir + "/missing.mid", &events, &error));
    EXPECT_NE(error.find("no such file"), std::string::npos);
    { std::ofstream(dir + "/text.mid") << "hello, not midi"; }
    EXPECT_FALSE(KRLoadMidiFileEvents(dir + "/text.mid", &events, &error));
    EXPECT_NE(error.find("not a Standard MIDI File"), std::string::npos);
    {
        std::ofstream f(dir + "/cut.mid", std::ios::binary);
        f.write("MThd\0\0\0\6\0\1\0\2\1\xE0MTrk\0\0\1\0\0\x90", 24);
    }
    EXPECT_FALSE(KRLoadMidiFileEvents(dir + "/cut.mid", &events, &error));
    EXPECT_NE(error.find("truncated"), std::string::npos) << error;
    // A good file: one track, note on and off at 120 bpm, 96 ticks per quarter.
    {
        std::ofstream f(dir + "/good.mid", std::ios::binary);
        const unsigned char data[] = {'M', 'T', 'h', 'd',  0,   0,   0, 6,    0,    0,  0, 1,
                                      0,   96,  'M', 'T',  'r', 'k', 0, 0,    0,    12, 0, 0x90,
                                      69,  100, 96,  0x80, 69,  0,   0, 0xFF, 0x2F, 0};
        f.write(reinterpret_cast<const char*>(data), sizeof(data));
    }
    ASSERT_TRUE(KRLoadMidiFileEvents(dir + "/good.mid", &events, &error)) << error;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, KRRenderEvent::Type::NoteOn);
    EXPECT_EQ(events[0].data1, 69);
    EXPECT_EQ(events[1].type, KRRenderEvent::Type::NoteOff);
    EXPECT_NEAR(events[1].time, 0.5, 1e-9);
    {
        std::ofstream f(dir + "/header.mid", std::ios::binary);
        f.write("MThd\0\0\0\6\0", 9);
    }
    EXPECT_FALSE(KRLoadMidiFileEvents(dir + "/header.mid", &events, &error));
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
    fs::remove_all(dir);
}

// Tremolo on a constant signal: each channel steps the modulator once per pass
// (two channels: twice), and multiplies its block by a ramp from the previous
// gain to the new one. The gains are worked out here from the modulator's formula.
TEST_F(StreamLibrary, TremoloStepsOncePerChannelAndRampsTheGain) {
    PlayerHolder p(root_, withOneHook);
    FrameLog log;
    p->core.renderHooks[0] = {FrameLog::hook, &log};
    KRSamplerPlayer_setFlag(p.get(), KRChannelFlag::Tremolo, true, 0);
    KRSamplerCore_setTremoloDepth(&p->core, 1.0f);
    const uint64_t slot = startNote(p.get(), 72, true, false);
    KRVoiceSlot& v = p->core.voices[slot];
    // The modulator as the voice starts it.
    double phase = v.tremoloModulator.phase, ratePhase = v.tremoloModulator.ratePhase;
    double lastStep = v.tremoloModulator.lastStep;
    const double rate = 4.5, rateModRate = 0.18181819, modDepth = 0.1, depth = 1.0;
    const double scale = 12.0 * std::log2(std::pow(10.0, 3.0 / 20.0));  // +-3 dB at depth 1
    EXPECT_NEAR(v.tremoloModulator.scale, scale, 1e-5);
    EXPECT_EQ(v.tremoloModulator.rate, 4.5f);
    auto step = [&](uint32_t frames) {
        ratePhase += lastStep * rateModRate;
        const double w = std::sin(ratePhase);
        phase += lastStep * rate * (1 + modDepth * w);
        const double d = depth * (1 - modDepth * w);
        lastStep = frames / 48000.0;
        return std::exp2(std::sin(phase) * d * scale / 12.0);
    };

    const uint32_t passes = 160;
    const auto out = renderFrames(p.get(), 256 * passes);
    ASSERT_EQ(log.frames.size(), passes);
    EXPECT_NEAR(v.tremoloModulator.elapsed, 2.0 * passes * 256 / 48000.0, 1e-4);
    double gain[2] = {1.0, 1.0};
    double lowest = 2, highest = 0;
    for (uint32_t pass = 0; pass < passes; ++pass) {
        for (int c = 0; c < 2; ++c) {
            const double g0 = c == 0 ? gain[1] : gain[0];  // the previous step's gain
            const double g1 = step(256);
            for (uint32_t k = 0; k < 256; k += 51) {
                const double expected = 0.25 * (g0 + k * (g1 - g0) / 256.0);
                ASSERT_NEAR(out[c][pass * 256 + k], expected, 2e-5)
                    << "pass " << pass << " channel " << c << " frame " << k;
            }
            gain[c] = g1;
            lowest = std::min(lowest, g1);
            highest = std::max(highest, g1);
        }
    }
    // 160 passes (0.85 s of output, 1.7 s of modulator time at 4.5 rad/s: more
    // than a turn) swing the gain both ways, by up to 3 dB.
    EXPECT_LT(lowest, 0.8);
    EXPECT_GT(highest, 1.25);
}
