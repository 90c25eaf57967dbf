// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/Log.h"
#include "tests/support/TempHome.h"
#include "tuner/TuningLoop.h"

namespace krt {
namespace {

struct Renderer : TuningRenderer {
    void changeNote(int32_t note, float spp) override { calls.push_back({note, spp}); }
    std::vector<std::pair<int32_t, float>> calls;
};
struct Appearance : TuningAppearance {
    void changeElementsColor() override { ++calls; }
    int calls = 0;
};
struct Scope : TuningOscilloscope {
    void feedData(uint32_t frames, const float* const* buffers, uint32_t count) noexcept override {
        if (!appending) last.clear();
        last.insert(last.end(), buffers[0], buffers[0] + frames);
        lastCount = count;
    }
    bool appending = false;
    std::vector<float> last;
    uint32_t lastCount = 0;
};
struct Midi : TuningMidiSink {
    void receivedMidiBusClientEvent(uint8_t s, uint8_t d1, uint8_t d2) override {
        events.push_back({s, d1, d2});
    }
    std::vector<std::vector<int>> events;
};
struct Host : TuningHost {
    void setReferencePitch(float hz) override { pitch = hz; }
    void startAudioEngine() override { log.push_back("start"); }
    void stopAudioEngine() override { log.push_back("stop"); }
    float pitch = 0;
    std::vector<std::string> log;
};

class TuningLoopTest : public ::testing::Test {
  protected:
    TuningLoopTest() : settings(), frequencies(440.0f) {
        c.renderer = &renderer;
        c.appearance = &appearance;
        c.frequencies = &frequencies;
        c.oscilloscope = &scope;
        c.midi = &midi;
        c.host = &host;
    }

    // One 0.1 s tick of a sine, fed as 256-frame microphone buffers.
    void tick(TuningLoop& loop, double hz) {
        std::vector<float> block(256);
        for (int i = 0; i < 4800; i += 256) {
            const int n = std::min(256, 4800 - i);
            for (int k = 0; k < n; ++k)
                block[k] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * phase++ / 48000.0));
            const float* buffers[] = {block.data()};
            loop.micInputReceived(static_cast<uint32_t>(n), buffers, 1);
        }
        loop.findNewPitch();
    }

    TempHome home;
    Settings settings;
    FixedReferencePitch frequencies;
    Renderer renderer;
    Appearance appearance;
    Scope scope;
    Midi midi;
    Host host;
    TuningCollaborators c;
    long phase = 0;
};

TEST_F(TuningLoopTest, FourthIdenticalDetectionMakesTheNoteCurrent) {
    TuningLoop loop(settings, c);
    LogCapture log(LogLevel::Debug);
    for (int expected = 0; expected < 3; ++expected) {
        tick(loop, 440.0);
        EXPECT_EQ(loop.lastNewNote(), 69);
        EXPECT_EQ(loop.newNoteCount(), expected);
        EXPECT_FALSE(loop.currentNote());
        EXPECT_TRUE(renderer.calls.empty());
    }
    tick(loop, 440.0);
    EXPECT_EQ(loop.newNoteCount(), 3);
    EXPECT_EQ(loop.note(), 9);
    EXPECT_EQ(loop.octave(), 5);
    EXPECT_EQ(loop.currentNote(), 69);
    ASSERT_EQ(renderer.calls.size(), 1u);
    EXPECT_EQ(renderer.calls[0].first, 9);
    EXPECT_NEAR(renderer.calls[0].second, 2 * 48000.0 / 440.0, 1e-3);
    EXPECT_EQ(appearance.calls, 1);
    EXPECT_TRUE(midi.events.empty());  // detect option: no tone
    EXPECT_TRUE(log.contains("new note 69 3"));
    EXPECT_EQ(loop.pitchDetection().lastNote, 69.0f);
    // A note already current is not set again.
    tick(loop, 440.0);
    EXPECT_EQ(renderer.calls.size(), 1u);
    // Fine frequency: within a cent of 440 Hz.
    EXPECT_EQ(loop.lastTick().period, 109.0f);
    EXPECT_NEAR(loop.lastTick().hz, 440.0, 0.25);
    EXPECT_NEAR(loop.lastTick().cents, 0.0, 1.0);
}

TEST_F(TuningLoopTest, DetectionRoundsAgainstA441Grid) {
    struct Case {
        double hz;
        float period;
        int32_t note;
    };
    // 113 samples (424.78 Hz) is 68.351 on the 441 Hz grid; 112 samples is 68.505.
    const Case cases[] = {{48000.0 / 113, 113, 68}, {48000.0 / 112, 112, 69}};
    for (const auto& k : cases) {
        frequencies.setReferencePitch(425.0f);  // the grid ignores the reference pitch
        TuningLoop loop(settings, c);
        tick(loop, k.hz);
        tick(loop, k.hz);
        EXPECT_EQ(loop.lastTick().period, k.period) << k.hz;
        EXPECT_EQ(loop.lastNewNote(), k.note) << k.hz;
    }
}

TEST_F(TuningLoopTest, AlternatingNotesNeverBecomeCurrent) {
    TuningLoop loop(settings, c);
    for (int i = 0; i < 10; ++i) tick(loop, i % 2 ? 440.0 : 493.88);
    EXPECT_EQ(loop.newNoteCount(), 0);
    EXPECT_FALSE(loop.currentNote());
    EXPECT_TRUE(renderer.calls.empty());
}

TEST_F(TuningLoopTest, NoAnalysisOutsideTheDetectOption) {
    settings.setNoteOption(2);
    TuningLoop loop(settings, c);
    for (int i = 0; i < 5; ++i) tick(loop, 440.0);
    EXPECT_EQ(loop.newNoteCount(), 0);
    EXPECT_EQ(loop.lastNewNote(), 0);
}

TEST_F(TuningLoopTest, NoteStepping) {
    settings.setNoteOption(2);
    settings.setNoteIntervalShift(7);
    TuningLoop loop(settings, c);
    loop.noteChanged(11, 4);
    loop.increaseSBtnTouchUp();
    EXPECT_EQ(loop.note(), 0);
    EXPECT_EQ(loop.octave(), 5);
    loop.decreaseSBtnTouchUp();
    EXPECT_EQ(loop.note(), 11);
    EXPECT_EQ(loop.octave(), 4);
    loop.noteChanged(5, 4);
    loop.increaseDBtnTouchUp();
    EXPECT_EQ(loop.note(), 0);
    EXPECT_EQ(loop.octave(), 5);
    loop.decreaseDBtnTouchUp();
    EXPECT_EQ(loop.note(), 5);
    EXPECT_EQ(loop.octave(), 4);
    EXPECT_EQ(settings.getChromaticNote(), 53);  // the chromatic option remembers its note
    EXPECT_TRUE(midi.events.empty());            // play sound is off until the screen appears
}

TEST_F(TuningLoopTest, AcceptedNotesDependOnTheReferencePitch) {
    struct Case {
        float referencePitch;
        int32_t lowest;
        int32_t highest;
    };
    // 27.4 Hz up to 3135.963394 Hz. At 400 Hz, A#0 is 26.49 Hz and is refused.
    const Case cases[] = {{440.0f, 21, 103}, {453.0f, 21, 102}, {400.0f, 23, 104}};
    for (const auto& k : cases) {
        frequencies.setReferencePitch(k.referencePitch);
        TuningLoop loop(settings, c);
        int32_t lowest = 999, highest = -1;
        for (int32_t n = 0; n < 128; ++n) {
            loop.noteChanged(n % 12, n / 12);
            if (loop.currentNote() == n) {
                lowest = std::min(lowest, n);
                highest = std::max(highest, n);
            }
        }
        EXPECT_EQ(lowest, k.lowest) << k.referencePitch;
        EXPECT_EQ(highest, k.highest) << k.referencePitch;
        // A refused step leaves the current note unchanged.
        loop.noteChanged(k.highest % 12, k.highest / 12);
        loop.increaseSBtnTouchUp();
        EXPECT_EQ(loop.currentNote(), k.highest);
    }
}

TEST_F(TuningLoopTest, NoReferencePitchRefusesEveryNote) {
    frequencies.setReferencePitch(0.0f);
    TuningLoop loop(settings, c);
    loop.noteChanged(9, 5);
    EXPECT_FALSE(loop.currentNote());
    EXPECT_TRUE(renderer.calls.empty());
}

TEST_F(TuningLoopTest, PlayNoteSilencesChannelOneFirst) {
    settings.setNoteOption(1);
    TuningLoop loop(settings, c);
    loop.setPlaySound(true);
    loop.noteSCValueChanged(52);
    ASSERT_EQ(midi.events.size(), 2u);
    EXPECT_EQ(midi.events[0], (std::vector<int>{0xB0, 123, 0}));
    EXPECT_EQ(midi.events[1], (std::vector<int>{0x90, 52, 80}));
    EXPECT_EQ(settings.getPaletteNote(), 52);
    loop.midiMessage_playOffNote(52, 3);
    EXPECT_EQ(midi.events.back(), (std::vector<int>{0x83, 52, 0}));
    loop.noteSCValueChanged(0);  // an empty palette entry
    EXPECT_EQ(midi.events.size(), 3u);
    loop.noteSCValueChanged(120);  // above G7: refused, the current note stays
    EXPECT_EQ(loop.currentNote(), 52);
    EXPECT_EQ(loop.note(), 4);
    EXPECT_EQ(loop.octave(), 4);
}

TEST_F(TuningLoopTest, ResetAndApplicationState) {
    settings.setNoteOption(1);
    settings.setPaletteNote(64);
    TuningLoop loop(settings, c);
    loop.setPlaySound(true);
    loop.appHasGoneInBackground();
    loop.appHasGoneForeground();
    EXPECT_EQ(host.log, (std::vector<std::string>{"stop", "start"}));
    EXPECT_EQ(loop.currentNote(), 64);
    EXPECT_TRUE(midi.events.empty());  // resets never sound a tone
    EXPECT_TRUE(loop.playSound());
    settings.setNoteOption(0);
    loop.noteBtnTouchUp();
    EXPECT_EQ(loop.currentNote(), 48);
    loop.changeReferencePitch(442.0f);
    EXPECT_EQ(host.pitch, 442.0f);
}

TEST_F(TuningLoopTest, InputBoostReachesTheOscilloscopeOnly) {
    TuningLoop loop(settings, c);
    loop.setInputBoost(true);
    std::vector<float> block(256, 0.1f);
    const float* buffers[] = {block.data()};
    loop.micInputReceived(256, buffers, 1);
    ASSERT_EQ(scope.last.size(), 256u);
    EXPECT_FLOAT_EQ(scope.last[0], 0.1f * 3.1622777f);
    int32_t bytes = 0;
    const float* tail =
        static_cast<const float*>(KRRingBuffer_tail(&loop.pitchDetection().dataBuffer, &bytes));
    EXPECT_EQ(tail[bytes / 4 - 1], 0.1f);
    loop.setInputBoost(false);
    std::vector<float> again(256, 0.1f);
    const float* buffers2[] = {again.data()};
    loop.micInputReceived(256, buffers2, 1);
    EXPECT_EQ(scope.last[0], 0.1f);
}

// The input buffers may be the audio server's own port buffers, which other
// programs read as well: the boost must leave them as they came, at any
// buffer size, and the oscilloscope still gets every boosted sample in order.
TEST_F(TuningLoopTest, InputBoostLeavesTheGivenBuffersUntouched) {
    for (const uint32_t frames : {64u, 256u, 4096u}) {
        SCOPED_TRACE(frames);
        TuningLoop loop(settings, c);
        loop.setInputBoost(true);
        std::vector<float> block(frames);
        for (uint32_t i = 0; i < frames; ++i) block[i] = 0.001f * static_cast<float>(i % 97);
        const std::vector<float> original = block;
        const float* buffers[] = {block.data()};
        scope.appending = true;
        scope.last.clear();
        loop.micInputReceived(frames, buffers, 1);
        scope.appending = false;
        EXPECT_EQ(block, original);
        ASSERT_EQ(scope.last.size(), frames);
        for (uint32_t i = 0; i < frames; i += 37)
            EXPECT_FLOAT_EQ(scope.last[i], original[i] * 3.1622777f) << i;
    }
}

}  // namespace
}  // namespace krt
