// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The tuning-system model: built-in temperaments against their published
// tables, equal temperament as the default frequencies, roots, stretch, and
// the tuning loop reading a tempered note.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/TempHome.h"
#include "tuner/NoteNames.h"
#include "tuner/Stretch.h"
#include "tuner/TunedFrequencies.h"
#include "tuner/Temperaments.h"
#include "tuner/TuningLoop.h"
#include "tuner/TuningSystem.h"

namespace krt {
namespace {

double centsBetween(double a, double b) {
    return 1200.0 * std::log2(a / b);
}

// Cents above C, C# ... B, as published (to 0.01 cent): Barbour, "Tuning and
// Temperament" (1951); the temperaments' Wikipedia articles; Jorgensen,
// "Tuning" (1991).
TEST(Temperaments, MatchTheirPublishedTables) {
    struct Row {
        const char* name;
        std::vector<double> cents;
    };
    const std::vector<Row> published = {
        {"equal", {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100}},
        {"pythagorean",
         {0, 113.69, 203.91, 294.13, 407.82, 498.04, 611.73, 701.96, 815.64, 905.87, 996.09,
          1109.78}},
        {"just",
         {0, 111.73, 203.91, 315.64, 386.31, 498.04, 590.22, 701.96, 813.69, 884.36, 1017.60,
          1088.27}},
        {"quarter-comma-meantone",
         {0, 76.05, 193.16, 310.26, 386.31, 503.42, 579.47, 696.58, 772.63, 889.74, 1006.84,
          1082.89}},
        {"sixth-comma-meantone",
         {0, 88.59, 196.74, 304.89, 393.48, 501.63, 590.22, 698.37, 786.96, 895.11, 1003.26,
          1091.85}},
        {"werckmeister-iii",
         {0, 90.22, 192.18, 294.13, 390.22, 498.04, 588.27, 696.09, 792.18, 888.27, 996.09,
          1092.18}},
        {"kirnberger-iii",
         {0, 90.22, 193.16, 294.13, 386.31, 498.04, 590.22, 696.58, 792.18, 889.74, 996.09,
          1088.27}},
        {"vallotti",
         {0, 94.13, 196.09, 298.04, 392.18, 501.96, 592.18, 698.04, 796.09, 894.13, 1000.00,
          1090.22}},
        {"young-ii",
         {0, 90.22, 196.09, 294.13, 392.18, 498.04, 588.27, 698.04, 792.18, 894.13, 996.09,
          1090.22}},
    };
    ASSERT_EQ(builtInTemperaments().size(), published.size());
    for (const Row& row : published) {
        const Temperament* t = findTemperament(row.name);
        ASSERT_NE(t, nullptr) << row.name;
        for (size_t pc = 0; pc < 12; ++pc)
            EXPECT_NEAR(t->cents[pc], row.cents[pc], 0.01) << row.name << " pitch class " << pc;
    }
    EXPECT_EQ(findTemperament("Werckmeister-III"), findTemperament("werckmeister-iii"));
    EXPECT_EQ(findTemperament("werckmeister"), nullptr);
}

TEST(TuningSystem, EqualTemperamentGivesTheDefaultFrequenciesExactly) {
    const TuningSystem standard;
    const TuningSystem equalOnD = TuningSystem::fromTemperament(*findTemperament("equal"), 2);
    EXPECT_TRUE(standard.isDefault());
    EXPECT_TRUE(equalOnD.isDefault());
    for (float reference : {400.0f, 440.0f, 441.3f, 453.0f})
        for (int32_t n = 0; n < 128; ++n) {
            const float expected = convertToFrequency(static_cast<float>(n), 0.0f, reference);
            EXPECT_EQ(standard.frequency(n, reference), expected) << n;
            EXPECT_EQ(equalOnD.frequency(n, reference), expected) << n;
        }
    EXPECT_EQ(standard.nearestNote(329.0, 440.0f), 64);
}

TEST(TuningSystem, AKeepsTheReferencePitchAndTheOtherNotesFollowTheRoot) {
    for (const Temperament& t : builtInTemperaments())
        for (int32_t root = 0; root < 12; ++root) {
            const TuningSystem s = TuningSystem::fromTemperament(t, root);
            EXPECT_FLOAT_EQ(s.frequency(69, 442.0f), 442.0f) << t.name << " on " << root;
            EXPECT_FLOAT_EQ(s.frequency(57, 442.0f), 221.0f) << t.name << " on " << root;
            // The root's fifth and major third are the table's intervals.
            const double fifth = centsBetween(s.frequency(60 + root + 7, 440.0f),
                                              s.frequency(60 + root, 440.0f));
            const double third = centsBetween(s.frequency(60 + root + 4, 440.0f),
                                              s.frequency(60 + root, 440.0f));
            EXPECT_NEAR(fifth, t.cents[7], 1e-3) << t.name << " on " << root;
            EXPECT_NEAR(third, t.cents[4], 1e-3) << t.name << " on " << root;
        }
    // Quarter-comma meantone on C: E lies 3.42 cents below equal temperament.
    const TuningSystem meantone =
        TuningSystem::fromTemperament(*findTemperament("quarter-comma-meantone"), 0);
    EXPECT_NEAR(meantone.centsFromEqual(64), -3.42, 0.005);
    EXPECT_NEAR(meantone.frequency(64, 440.0f), 328.98, 0.005);
    EXPECT_FALSE(meantone.isDefault());
    // On A the same temperament leaves A's own major third pure.
    const TuningSystem onA = TuningSystem::fromTemperament(*findTemperament("just"), 9);
    EXPECT_NEAR(onA.frequency(73, 440.0f), 550.0, 1e-3);
    EXPECT_NEAR(onA.frequency(76, 440.0f), 660.0, 1e-3);
}

TEST(TuningSystem, NearestNoteAgainstTheTargets) {
    const TuningSystem meantone =
        TuningSystem::fromTemperament(*findTemperament("quarter-comma-meantone"), 0);
    // C#'s target lies 23.95 cents below equal temperament: a pitch 45 cents
    // above equal C (nearer C on the equal grid) is nearer meantone C#.
    const double hz = meantone.frequency(60, 440.0f) * std::exp2(45.0 / 1200.0);
    EXPECT_EQ(meantone.nearestNote(hz, 440.0f), 61);
    EXPECT_EQ(meantone.nearestNote(meantone.frequency(64, 440.0f), 440.0f), 64);
    EXPECT_EQ(meantone.nearestNote(0.0, 440.0f), std::nullopt);
}

TEST(Stretch, RailsbackApproximationAtTheEndsAndTheMiddle) {
    struct Case {
        int32_t note;
        double cents;
    };
    for (const Case& c : std::vector<Case>{{21, -30.0}, {69, 0.0}, {108, 30.0}, {45, -3.75},
                                           {84, 1.71}, {96, 9.95}, {0, -30.0}, {127, 30.0}}) {
        EXPECT_NEAR(railsbackStretchCents(c.note - 69), c.cents, 0.005) << c.note;
        TuningSystem stretched;
        stretched.setStretch(true);
        EXPECT_FALSE(stretched.isDefault());
        EXPECT_NEAR(stretched.centsFromEqual(c.note), c.cents, 0.005) << c.note;
        EXPECT_NEAR(centsBetween(stretched.frequency(c.note, 440.0f),
                                 convertToFrequency(static_cast<float>(c.note), 0, 440.0f)),
                    c.cents, 0.01)
            << c.note;
    }
    // The curve never turns back: every note stays above the one below it.
    TuningSystem stretched;
    stretched.setStretch(true);
    for (int32_t n = 1; n < 128; ++n)
        EXPECT_GT(stretched.frequency(n, 440.0f), stretched.frequency(n - 1, 440.0f)) << n;
}

// The loop's note, readout and trace period come from the tuning system.
struct PeriodRecorder : TuningRenderer {
    void changeNote(int32_t, float spp) override { lastSpp = spp; }
    float lastSpp = 0;
};

TEST(TuningSystem, TheTuningLoopReadsATemperedNoteAsInTune) {
    TempHome home;
    const double meantoneE = 440.0 * std::exp2((-500.0 - 3.4215) / 1200.0);
    struct Case {
        bool tempered;
        double expectedCents;
    };
    for (const Case& c : {Case{true, 0.0}, Case{false, -3.42}}) {
        Settings settings;
        settings.setNoteOption(0);
        TuningSystem system =
            c.tempered ? TuningSystem::fromTemperament(*findTemperament("quarter-comma-meantone"), 0)
                       : TuningSystem();
        TunedFrequencies frequencies(system, 440.0f);
        PeriodRecorder renderer;
        TuningCollaborators collaborators;
        collaborators.frequencies = &frequencies;
        collaborators.renderer = &renderer;
        TuningLoop loop(settings, collaborators);
        std::vector<float> block(256);
        long phase = 0;
        for (int t = 0; t < 8; ++t) {
            for (int i = 0; i < 4800; i += 256) {
                const int n = std::min(256, 4800 - i);
                for (int k = 0; k < n; ++k)
                    block[static_cast<size_t>(k)] = static_cast<float>(
                        0.5 * std::sin(2 * M_PI * meantoneE * static_cast<double>(phase++) / 48000.0));
                const float* buffers[] = {block.data()};
                loop.micInputReceived(static_cast<uint32_t>(n), buffers, 1);
            }
            loop.findNewPitch();
        }
        ASSERT_EQ(loop.currentNote(), 64);
        EXPECT_NEAR(loop.lastTick().cents, c.expectedCents, 0.2) << c.tempered;
        const double target = c.tempered ? meantoneE : 440.0 * std::exp2(-5.0 / 12.0);
        EXPECT_NEAR(renderer.lastSpp, 2 * 48000.0 / target, 1e-3) << c.tempered;
    }
}

}  // namespace
}  // namespace krt

// The window and the command line read and write the stored root through the
// same two functions: every name comes back as the root it names.
TEST(TuningSystem, RootNamesReadAndWrittenAlike) {
    const struct {
        const char* text;
        std::optional<int32_t> root;
    } cases[] = {
        {"C", 0},   {"c", 0},     {"C#", 1},  {"Db", 1},         {"Eb", 3},  {"e", 4},
        {"Cb", 11}, {"B#", 0},    {"Bb", 10}, {"0", 0},          {"11", 11}, {"12", std::nullopt},
        {"", std::nullopt}, {"H", std::nullopt}, {"C##", std::nullopt}, {"1x", std::nullopt},
        {"Cx", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(krt::parseTemperamentRoot(c.text), c.root) << c.text;
    for (int32_t pc = -12; pc < 24; ++pc)
        EXPECT_EQ(krt::parseTemperamentRoot(krt::temperamentRootName(pc)), ((pc % 12) + 12) % 12) << pc;
}
