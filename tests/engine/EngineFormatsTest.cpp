// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Sample files as users record them, played through the player: 44.1 kHz WAV
// and m4a (at 44.1 and 48 kHz), with and without sustain loops. Each file holds
// a ramp whose value is its own time (seconds / 10), so the output shows which
// moment of the file every output frame came from, whatever the file's rate.

#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "tests/support/M4aWriter.h"

using namespace enginetest;

namespace {

constexpr double kSeconds = 2.0;

std::vector<float> timeRamp(double rate) {
    std::vector<float> x(static_cast<size_t>(rate * kSeconds));
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i / rate / 10.0);
    return x;
}

class FormatsLibrary : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root_ = makeTempDir("formats");
        const std::string s = root_ + "/rec/single/";
        fs::create_directories(s);
        std::string error;
        const auto r44 = timeRamp(44100), r48 = timeRamp(48000);
        // Loop points count the file's own frames: 0.5 s to 0.75 s.
        ASSERT_TRUE(krt::writeWavFile(s + "60_v100.wav", {r44}, 44100, &error)) << error;
        ASSERT_TRUE(krt::writeWavFile(s + "62_v100_ls22050_le33075.wav", {r44, r44}, 44100, &error))
            << error;
        m4a_ = testsupport::writeM4aSamples(s + "64_v100_ls22050_le33075.m4a", r44, 44100) &&
               testsupport::writeM4aSamples(s + "65_v100.m4a", r48, 48000);
        writeArchive(root_);
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }
    static std::string root_;
    static bool m4a_;
};
std::string FormatsLibrary::root_;
bool FormatsLibrary::m4a_ = false;

struct Case {
    int note;
    bool m4a;
    double loopStart, loopEnd;  // seconds; 0 and 0: no loop
};

}  // namespace

TEST_F(FormatsLibrary, NotesPlayWholeAndLoopOnlyInsideTheirLoopPoints) {
    for (const Case& c : {Case{60, false, 0, 0}, Case{62, false, 0.5, 0.75},
                          Case{64, true, 0.5, 0.75}, Case{65, true, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "note " << c.note);
        if (c.m4a && !m4a_) GTEST_SKIP() << "no ALAC encoder in this FFmpeg";
        PlayerHolder p(root_);
        EXPECT_EQ(p.stats.filesFailed, 0);
        const bool loop = c.loopEnd > 0;
        KRSamplerPlayer_setPoly(p.get(), true, 0);
        KRSamplerPlayer_setFlag(p.get(), KRChannelFlag::Looping, loop, 0);
        KRNoteDes* d = KRNoteMapping_getNoteDes(&p->noteMapping, 0, 0, 0, c.note, false);
        ASSERT_EQ(d->endNote, c.note);
        d->velocities[0].instructions[0].state->fadeIn = false;
        KRSamplerPlayer_noteOn(p.get(), c.note, 100, 0);
        const uint64_t slot = p->channelStates[0].heldKeys[0]->voiceSlot;
        EXPECT_EQ(p->core.voices[slot].noteLength, 96000u);  // 2.0 s at 48 kHz
        if (loop) {
            EXPECT_EQ(p->core.voices[slot].state.loopStartFrame, 24000);
            EXPECT_EQ(p->core.voices[slot].state.loopEndFrame, 36000);
        }
        testing::internal::CaptureStdout();
        const auto out = renderFrames(p.get(), static_cast<uint32_t>(48000 * 2.2));
        KRSamplerCore_flushMessages(&p->core);
        testing::internal::GetCapturedStdout();

        // Output frame k plays file time (k + 1) / 48000 s until the loop end,
        // then the loop over and over; the ramp's start and end and the loop's
        // jump are left out of the comparison (the rate conversion rings there).
        const double tolerance = 2e-4;  // 16-bit m4a, and the converter
        size_t compared = 0;
        for (size_t k = 64; k < out[0].size(); ++k) {
            double t = (k + 1) / 48000.0;
            if (loop && t >= c.loopEnd) {
                const double len = c.loopEnd - c.loopStart;
                t = c.loopStart + std::fmod(t - c.loopEnd, len);
                const double edge = std::min(t - c.loopStart, c.loopEnd - t);
                if (edge < 64 / 48000.0) continue;
            } else if (!loop && t > kSeconds - 64 / 48000.0) {
                break;
            }
            ASSERT_NEAR(out[0][k], t / 10.0, tolerance) << "output frame " << k;
            ASSERT_EQ(out[0][k], out[1][k]) << k;
            ++compared;
        }
        EXPECT_GT(compared, 90000u);
        if (loop) {
            EXPECT_EQ(activeVoices(p.get()), 1);
        } else {
            // The whole note (2.0 s), then silence.
            EXPECT_GT(out[0][95900], 0.19f);
            EXPECT_EQ(out[0][96100], 0.0f);
            EXPECT_EQ(activeVoices(p.get()), 0);
        }
    }
}

#ifdef KRT_HAVE_TUNER
#include "tuner/KRPitchDetection.h"

namespace {

// Frequency around `at` as the tuner (and `krtuner-cli detect`) finds it: the
// detector's period with its parabolic refinement, averaged over four windows.
double measure(const std::vector<float>& signal, size_t at) {
    KRPitchDetection detector{};
    KRPitchDetection_init(&detector, 48000);
    double sum = 0;
    int count = 0;
    for (int w = 0; w < 4; ++w) {
        const size_t start = at + static_cast<size_t>(w) * 4000;
        if (start + 3790 > signal.size()) break;
        KRPitchDetection_writeInput(&detector, signal.data() + start, 3790);
        const float period = KRPitchDetection_findPeriod(&detector);
        if (period <= 0) continue;
        sum += 48000.0 / KRPitchDetection_refinePeriod(&detector, period);
        ++count;
    }
    KRPitchDetection_destroy(&detector);
    return count > 0 ? sum / count : 0;
}

double cents(double f, double reference) {
    return 1200.0 * std::log2(f / reference);
}

// Peak level of a sine from its RMS over [from, from + n).
double level(const std::vector<float>& x, size_t from, size_t n) {
    double e = 0;
    for (size_t i = from; i < from + n && i < x.size(); ++i) e += double(x[i]) * x[i];
    return std::sqrt(2.0 * e / n);
}

}  // namespace

// A recorded library at 44.1 kHz: a 1 s note (220 Hz, its level rising with
// time, so the level shows where in the file the player is) with a 50 ms
// sustain loop of eleven whole periods, and an AAC m4a note (329.63 Hz,
// 1.5 s). Held for 2 s, both play whole and in tune; the loop repeats only
// the loop's part of the file.
TEST(RecordedLibrary, A44kLibraryWithAShortLoopAndAnM4aRendersCompleteNotesInTune) {
    const std::string root = makeTempDir("recorded");
    const std::string s = root + "/Rec/single/";
    fs::create_directories(s);
    std::vector<float> a3(44100), e4(66150);
    for (size_t i = 0; i < a3.size(); ++i) {
        const double t = i / 44100.0;
        a3[i] = static_cast<float>((0.2 + 0.2 * t) * std::sin(2 * M_PI * 220.0 * t));
    }
    for (size_t i = 0; i < e4.size(); ++i) {
        const double t = i / 44100.0;
        e4[i] = static_cast<float>(0.3 * std::min(1.0, t / 0.01) * std::min(1.0, (1.5 - t) / 0.01) *
                                   std::sin(2 * M_PI * 329.6276 * t));
    }
    std::string error;
    ASSERT_TRUE(krt::writeWavFile(s + "57_v100_ls22050_le24255.wav", {a3}, 44100, &error)) << error;
    if (!testsupport::writeM4aSamples(s + "64_v100.m4a", e4, 44100, testsupport::M4aCodec::Aac))
        GTEST_SKIP() << "no AAC encoder in this FFmpeg";
    writeArchive(root);

    PlayerHolder p(root);
    EXPECT_EQ(p.stats.filesOpened, 2);
    EXPECT_EQ(p.stats.filesFailed, 0);
    KRSamplerPlayer_setPoly(p.get(), true, 0);
    KRRenderOptions options;
    options.effects = false;
    options.offlinePath = true;
    struct Note {
        int note;
        double hz;
        double fileSeconds;
        bool loops;
    };
    for (const Note n : {Note{57, 220.0, 1.0, true}, Note{64, 329.6276, 1.5, false}}) {
        SCOPED_TRACE(n.note);
        // Looping on for the note with loop points (a note without them would
        // loop whole), off for the other.
        KRSamplerPlayer_setFlag(p.get(), KRChannelFlag::Looping, n.loops, 0);
        std::vector<std::vector<float>> out;
        testing::internal::CaptureStdout();
        KRSamplerPlayer_renderEvents(p.get(),
                                     {{0.0, KRRenderEvent::Type::NoteOn, 0, n.note, 100},
                                      {2.0, KRRenderEvent::Type::NoteOff, 0, n.note, 0}},
                                     2.3, options, &out);
        testing::internal::GetCapturedStdout();
        const std::vector<float>& x = out[0];
        // Complete: sounding until the key is released (the loop) or the file ends.
        const double end = n.loops ? 2.0 : n.fileSeconds;
        for (double t = 0.1; t + 0.1 < end; t += 0.05)
            ASSERT_GT(level(x, static_cast<size_t>(t * 48000), 2400), 0.15) << "at " << t << " s";
        EXPECT_LT(level(x, static_cast<size_t>((end + 0.07) * 48000), 4800), 1e-3);
        // In tune, before and (for the looping note) well after the loop start.
        for (double t : {0.2, n.loops ? 1.5 : 1.0}) {
            const double f = measure(x, static_cast<size_t>(t * 48000));
            std::printf("note %d at %.1f s: %.3f Hz (%+.2f cents)\n", n.note, t, f, cents(f, n.hz));
            EXPECT_NEAR(cents(f, n.hz), 0.0, 2.0) << "at " << t << " s: " << f << " Hz";
        }
        if (!n.loops) continue;
        // The loop (0.5 s to 0.55 s of the file) holds levels 0.30 to 0.31; once
        // the player has passed its end, every 50 ms window stays there.
        for (double t = 0.6; t + 0.05 < 1.95; t += 0.025) {
            const double l = level(x, static_cast<size_t>(t * 48000), 2400);
            ASSERT_GT(l, 0.297) << "at " << t << " s";
            ASSERT_LT(l, 0.313) << "at " << t << " s";
        }
    }
    fs::remove_all(root);
}
#endif
