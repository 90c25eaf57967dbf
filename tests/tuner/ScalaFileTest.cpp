// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The Scala readers: scales and keyboard mappings parsed to the right
// frequencies through the tuning system, and bad files refused with the line
// and the reason.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/TempHome.h"
#include "tuner/ScalaFile.h"
#include "tuner/Temperaments.h"
#include "tuner/TuningSystem.h"

namespace krt {
namespace {

ScalaScale parsed(const std::string& text) {
    std::string error;
    const auto scale = parseScalaScale(text, &error);
    EXPECT_TRUE(scale.has_value()) << error;
    return scale.value_or(ScalaScale{});
}

TuningSystem built(const ScalaScale& scale, const KeyboardMapping* mapping = nullptr,
                   int32_t root = 0) {
    std::string error;
    auto system = TuningSystem::fromScale(scale, mapping, root, "test", &error);
    EXPECT_TRUE(system.has_value()) << error;
    return system.value_or(TuningSystem());
}

TEST(ScalaFile, ATwelveNoteFileMatchesTheBuiltInTemperament) {
    // Comments anywhere, labels after values, a blank description, CRLF lines.
    const std::string text =
        "! meantone.scl\r\n!\r\nQuarter-comma meantone, 1/4 syntonic comma\r\n 12\r\n!\r\n"
        " 76.04900 C#\r\n 193.15686\r\n 310.26471\r\n 5/4  pure third\r\n 503.42157\r\n"
        " 579.47057\r\n 696.57843\r\n 25/16\r\n 889.73529\r\n 1006.84314\r\n 1082.89214\r\n"
        " 2/1\r\n";
    const ScalaScale scale = parsed(text);
    EXPECT_EQ(scale.description, "Quarter-comma meantone, 1/4 syntonic comma");
    ASSERT_EQ(scale.cents.size(), 12u);
    const TuningSystem fromFile = built(scale);
    const Temperament* meantone = findTemperament("quarter-comma-meantone");
    for (int32_t root : {0, 7}) {
        const TuningSystem fromFileOnRoot = built(scale, nullptr, root);
        const TuningSystem builtIn = TuningSystem::fromTemperament(*meantone, root);
        for (int32_t n = 0; n < 128; ++n)
            EXPECT_NEAR(fromFileOnRoot.centsFromEqual(n), builtIn.centsFromEqual(n), 1e-3) << n;
    }
    EXPECT_NEAR(fromFile.frequency(64, 440.0f), 328.98, 0.005);
}

TEST(ScalaFile, NineteenEqualDivisionsGoDegreeByDegreeFromTheRoot) {
    std::string text = "19-EDO\n19\n";
    for (int i = 1; i <= 19; ++i) text += std::to_string(i * 1200.0 / 19) + "\n";
    const TuningSystem edo = built(parsed(text));
    EXPECT_FLOAT_EQ(edo.frequency(69, 440.0f), 440.0f);
    // Each key is one nineteenth of an octave; 19 keys up is the octave.
    for (int32_t n = 1; n < 128; ++n)
        EXPECT_NEAR(1200.0 * std::log2(edo.frequency(n, 440.0f) / edo.frequency(n - 1, 440.0f)),
                    1200.0 / 19, 1e-3)
            << n;
    EXPECT_NEAR(edo.frequency(60 + 19, 440.0f) / edo.frequency(60, 440.0f), 2.0, 1e-5);
    // Degree 0 lies on the root's key: C (60) is 9 degrees below A.
    EXPECT_NEAR(edo.frequency(60, 440.0f), 440.0 * std::exp2(-9.0 / 19), 1e-3);
}

TEST(ScalaFile, RatioScaleGivesJustFrequencies) {
    // A whole number n is n/1; an octave scale of seven just ratios.
    const TuningSystem just = built(parsed("Ptolemy\n7\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2\n"));
    // Degree 0 on C (60); A (69) is degree 5 + 2 keys... key 69 is 9 degrees
    // up: the next octave's degree 2 (5/4 * 2) at the reference pitch.
    const double c = 440.0 / (2.0 * 5.0 / 4.0);
    const std::vector<std::pair<int32_t, double>> expected = {
        {60, c}, {61, c * 9 / 8}, {62, c * 5 / 4}, {65, c * 5 / 3}, {67, c * 2}, {69, 440.0}};
    for (const auto& [note, hz] : expected) EXPECT_NEAR(just.frequency(note, 440.0f), hz, 1e-3) << note;
}

TEST(ScalaFile, KeyboardMappingWithUnmappedKeys) {
    // A pentatonic scale on the black... white keys C D E G A; the others 'x'.
    const ScalaScale scale = parsed("pentatonic\n5\n200.\n400.\n700.\n900.\n2/1\n");
    std::string error;
    const auto mapping = parseKeyboardMapping(
        "! white.kbm\n12\n36\n96\n60\n69\n432.0\n5\n! mapping\n0\nx\n1\nx\n2\nx\nx\n3\nx\n4\n",
        &error);
    ASSERT_TRUE(mapping.has_value()) << error;
    EXPECT_EQ(mapping->size, 12);
    EXPECT_EQ(mapping->degrees.size(), 10u);  // B and A# left out: unmapped
    const TuningSystem tuned = built(scale, &*mapping);
    // The mapping's reference note at its own frequency (times reference / 440).
    EXPECT_NEAR(tuned.frequency(69, 440.0f), 432.0, 1e-3);
    EXPECT_NEAR(tuned.frequency(69, 445.0f), 432.0 * 445.0 / 440.0, 1e-2);
    EXPECT_NEAR(tuned.frequency(60, 440.0f), 432.0 * std::exp2(-900.0 / 1200.0), 1e-3);
    EXPECT_NEAR(tuned.frequency(67, 440.0f), 432.0 * std::exp2(-200.0 / 1200.0), 1e-3);
    EXPECT_NEAR(tuned.frequency(72, 440.0f), 2.0 * tuned.frequency(60, 440.0f), 1e-3);
    for (int32_t unmapped : {61, 63, 65, 66, 68, 70, 71, 35, 97}) {
        EXPECT_EQ(tuned.frequency(unmapped, 440.0f), 0.0f) << unmapped;
        EXPECT_TRUE(std::isnan(tuned.centsFromEqual(unmapped))) << unmapped;
    }
    // Nearest notes skip the unmapped keys.
    EXPECT_EQ(tuned.nearestNote(tuned.frequency(69, 440.0f) * 1.02, 440.0f), 69);
    // A mapping whose reference key is unmapped cannot tune anything.
    auto broken = parseKeyboardMapping("12\n0\n127\n60\n61\n440\n12\n0\nx\n", &error);
    ASSERT_TRUE(broken.has_value()) << error;
    EXPECT_FALSE(TuningSystem::fromScale(scale, &*broken, 0, "b", &error).has_value());
    EXPECT_NE(error.find("reference note 61 unmapped"), std::string::npos) << error;
}

TEST(ScalaFile, LinearMappingAndFormalOctave) {
    const ScalaScale edo = parsed("5-EDO\n5\n240.\n480.\n720.\n960.\n1200.\n");
    std::string error;
    // Size 0: every key the next degree from the middle note 62.
    const auto linear = parseKeyboardMapping("0\n0\n127\n62\n62\n300\n0\n", &error);
    ASSERT_TRUE(linear.has_value()) << error;
    const TuningSystem t = built(edo, &*linear);
    EXPECT_NEAR(t.frequency(62, 440.0f), 300.0, 1e-3);
    EXPECT_NEAR(t.frequency(67, 440.0f), 600.0, 1e-3);
    EXPECT_NEAR(t.frequency(61, 440.0f), 300.0 * std::exp2(-240.0 / 1200.0), 1e-3);
    // A pattern of two keys repeating at degree 2 (480 cents), not the period.
    const auto pairs = parseKeyboardMapping("2\n0\n127\n60\n60\n200\n2\n0\n1\n", &error);
    ASSERT_TRUE(pairs.has_value()) << error;
    const TuningSystem p = built(edo, &*pairs);
    EXPECT_NEAR(p.frequency(62, 440.0f), 200.0 * std::exp2(480.0 / 1200.0), 1e-3);
    EXPECT_NEAR(p.frequency(63, 440.0f), 200.0 * std::exp2(720.0 / 1200.0), 1e-3);
}

TEST(ScalaFile, MalformedFilesAreRefusedWithLineAndReason) {
    struct Case {
        const char* text;
        const char* error;
    };
    const std::vector<Case> scales = {
        {"", "line 1: the file ends before the description line"},
        {"! only a comment\n", "line 1: the file ends before the description line"},
        {"desc\n", "line 1: the file ends before the number of notes"},
        {"desc\ntwelve\n", "line 2: the number of notes 'twelve' is not a whole number"},
        {"desc\n-3\n", "line 2: the number of notes '-3' is not a whole number"},
        {"desc\n0\n", "line 2: a scale needs at least one note"},
        {"desc\n3\n100.0\n200.0\n", "line 4: the file ends after 2 of 3 notes"},
        {"desc\n2\n100,5\n2/1\n", "line 3: '100,5' is neither a cents value nor a ratio"},
        {"desc\n2\n1.0.0\n2/1\n", "line 3: '1.0.0' is not a cents value"},
        {"desc\n2\n-3/2\n2/1\n", "line 3: the ratio '-3/2' is negative"},
        {"desc\n2\n3/0\n2/1\n", "line 3: the ratio '3/0' has a zero term"},
        {"desc\n2\n3/2\n2/3\n", "line 4: the last note (the period) must lie above 1/1"},
        {"desc\n1\n2/1\n3/1\n", "line 4: more notes than the 1 the file announces"},
        {"desc\n1\n99999999999999999999999999/1\n", "line 3: the ratio"},
        {"desc\n99999\n", "line 2: more than 4096 notes"},
    };
    for (const Case& c : scales) {
        std::string error;
        EXPECT_FALSE(parseScalaScale(c.text, &error).has_value()) << c.text;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << "\n" << error;
    }
    const std::vector<Case> mappings = {
        {"12\n0\n127\n60\n", "line 4: the file ends before the reference note"},
        {"12\n0\n200\n", "line 3: the last note to retune 200 lies outside 0 to 127"},
        {"12\n100\n20\n60\n69\n440\n12\n", "line 3: the first note to retune lies above the last"},
        {"12\n0\n127\n60\n69\nloud\n12\n", "line 6: the reference frequency 'loud'"},
        {"12\n0\n127\n60\n69\n-440.0\n12\n", "line 6: the reference frequency '-440.0'"},
        {"2\n0\n127\n60\n69\n440\n2\n0\n1\n2\n", "line 10: more keys than the map size 2"},
        {"2\n0\n127\n60\n69\n440\n2\n0\ny\n", "line 9: the key's degree 'y' is neither"},
        {"-1\n", "line 1: the map size -1 lies outside 0 to 4096"},
    };
    for (const Case& c : mappings) {
        std::string error;
        EXPECT_FALSE(parseKeyboardMapping(c.text, &error).has_value()) << c.text;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << "\n" << error;
    }
}

TEST(ScalaFile, FilesAreReadAndTheirNameIsInTheError) {
    TempHome home;
    const std::string good = home.path() + "/good.scl", bad = home.path() + "/bad.scl";
    TempHome::write(good, "fifths\n1\n3/2\n");
    TempHome::write(bad, "desc\n2\nnonsense\n");
    std::string error;
    const auto scale = loadScalaScale(good, &error);
    ASSERT_TRUE(scale.has_value()) << error;
    EXPECT_NEAR(scale->cents[0], 701.955, 1e-3);
    EXPECT_FALSE(loadScalaScale(bad, &error).has_value());
    EXPECT_EQ(error, bad + ": line 3: 'nonsense' is neither a cents value nor a ratio");
    EXPECT_FALSE(loadScalaScale(home.path() + "/missing.scl", &error).has_value());
    EXPECT_NE(error.find("missing.scl: cannot be read"), std::string::npos) << error;
}

}  // namespace
}  // namespace krt
