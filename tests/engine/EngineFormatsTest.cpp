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
