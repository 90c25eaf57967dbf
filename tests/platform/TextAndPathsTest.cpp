// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/KRAssert.h"
#include "platform/Log.h"
#include "platform/NumberText.h"
#include "platform/Paths.h"
#include "platform/StringHelper.h"
#include "tests/support/TempHome.h"

using namespace krt;

TEST(StringHelper, WholeStringGroupsKeepTheFirstAndDropEmptyFurtherGroups) {
    auto& h = StringHelper::sharedInstance();
    struct Case {
        const char* text;
        const char* pattern;
        std::vector<int> groups;
        std::vector<std::string> expected;
    } cases[] = {
        {"-62", "(\\d*)-(\\d*)", {1, 2, 0}, {"", "62"}},
        {"60-", "(\\d*)-(\\d*)", {1, 2, 0}, {"60"}},
        {"48-55", "(\\d*)-(\\d*)", {1, 2, 0}, {"48", "55"}},
        {"abc", "(\\d*)-(\\d*)", {1, 2, 0}, {}},
        {"72_v127.wav", "^(.*?)_", {1, 0}, {"72"}},
        {"60_V64_R2.wav", "v(\\d*)", {1, 0}, {"64"}},
        {"x_a|b|c", "a\\|(b)\\|(z)?", {1, 2, 0}, {"b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(h.matchWholeString(c.text, c.pattern, c.groups), c.expected) << c.text;
}

TEST(StringHelper, PartMatchesTryExtractAndTheCache) {
    auto& h = StringHelper::sharedInstance();
    EXPECT_EQ(h.matchPartString("a1b22c333", "\\d+"), (std::vector<std::string>{"1", "22", "333"}));
    EXPECT_EQ(h.matchPartString("abc", "x*").size(), 4u);  // empty matches still end
    EXPECT_EQ(h.tryExtract("60_v100_c-12.wav", "c(-?\\d*)", 1, "0"), "-12");
    EXPECT_EQ(h.tryExtract("60.wav", "le(\\d*)", 1, "0"), "0");
    const size_t before = h.cachedPatternCount();
    h.tryExtract("x", "unique-(pattern)", 1, "");
    h.tryExtract("y", "unique-(pattern)", 1, "");
    EXPECT_EQ(h.cachedPatternCount(), before + 1);
    EXPECT_EQ(h.createRegex("(unclosed"), nullptr);
}

TEST(NumberText, LeadingAndWholeNumbers) {
    EXPECT_EQ(leadingInteger("  -12abc"), -12);
    EXPECT_EQ(leadingInteger("x12"), 0);
    EXPECT_EQ(leadingInteger("+7"), 7);
    EXPECT_EQ(leadingInteger("99999999999999999999999"), INT64_MAX);
    EXPECT_DOUBLE_EQ(leadingDouble("440.5Hz"), 440.5);
    EXPECT_EQ(parseWholeDouble("440.5"), 440.5);
    EXPECT_EQ(parseWholeDouble(" 1e3 "), 1000.0);
    EXPECT_FALSE(parseWholeDouble("440,5"));
    EXPECT_FALSE(parseWholeDouble("12abc"));
    EXPECT_FALSE(parseWholeDouble(""));
    EXPECT_FALSE(parseWholeDouble("+-1"));
    EXPECT_EQ(parseWholeInteger("-5"), -5);
    EXPECT_FALSE(parseWholeInteger("5.0"));
    EXPECT_EQ(formatDouble(440.0), "440");
}

TEST(Paths, KrtunerHomeReplacesBothHomes) {
    TempHome scratch;  // puts the test's own KRTUNER_HOME back afterwards
    setenv("KRTUNER_HOME", "/tmp/krt-home", 1);
    EXPECT_EQ(paths::documentsDirectory(), "/tmp/krt-home");
    EXPECT_EQ(paths::settingsDirectory(), "/tmp/krt-home/Settings");
    EXPECT_EQ(paths::groupContainer(paths::kApplicationGroup), "/tmp/krt-home");
    EXPECT_EQ(paths::groupContainer("group.x"), "/tmp/krt-home/groups/group.x");
    unsetenv("KRTUNER_HOME");
    EXPECT_EQ(paths::join("a/", "/b"), "a/b");
    EXPECT_EQ(paths::lastComponent("/x/y/60_v1.wav"), "60_v1.wav");
}

TEST(Log, CaptureReceivesFormattedLines) {
    LogCapture capture;
    log("new note %d %d", 69, 3);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0], "new note 69 3");
}

TEST(Log, DebugLinesPassOnlyAtTheDebugLevel) {
    const LogLevel previous = logLevel();
    struct Case {
        LogLevel level;
        std::vector<std::string> seen;
    };
    const Case cases[] = {
        {LogLevel::Quiet, {"info 1"}},  // a sink still hears the information lines
        {LogLevel::Info, {"info 1"}},
        {LogLevel::Debug, {"info 1", "debug 2", "debug line"}},
    };
    for (const auto& c : cases) {
        setLogLevel(c.level);
        LogCapture capture;
        log("info %d", 1);
        logDebug("debug %d", 2);
        logDebugLine("debug line");
        EXPECT_EQ(capture.lines(), c.seen) << static_cast<int>(c.level);
        EXPECT_EQ(logDebugEnabled(), c.level == LogLevel::Debug);
    }
    setLogLevel(previous);
}

TEST(KRAssertDeathTest, PrintsFunctionSourceLineAndCondition) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto check = [](int numSamples) { KR_DSP_ASSERT("KRStaticDelay", numSamples > 0); };
    EXPECT_DEATH(check(0),
                 "Assertion failed: \\(numSamples > 0\\), function operator\\(\\), file "
                 "KRStaticDelay, line [0-9]+");
    EXPECT_DEATH(KR_DSP_ASSERT_TEXT("KRPitchDetection", false, "available > 1"),
                 "\\(available > 1\\).*KRPitchDetection");
}
