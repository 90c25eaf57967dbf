// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Sample file names, the loop check, folder listings and the regex helper.

#include <gtest/gtest.h>

#include "library/FileHelper.h"
#include "library/KRAudioFile.h"
#include "platform/Log.h"
#include "platform/StringHelper.h"
#include "tests/library/TestSupport.h"

namespace {

struct NameCase {
    const char* name;
    int32_t start, end;
    bool down;
    int32_t different, velocity, roundRobin, loopStart, loopEnd, correction;
};

class FileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameTest, ParsesEveryField) {
    const NameCase& c = GetParam();
    KRAudioFile file;
    file.extractInfoFromName(std::string("/lib/Cat/single/") + c.name);
    EXPECT_EQ(file.fileName(), c.name);
    EXPECT_EQ(file.filePath(), std::string("/lib/Cat/single/") + c.name);
    EXPECT_EQ(file.startNote(), c.start);
    EXPECT_EQ(file.endNote(), c.end);
    EXPECT_EQ(file.noteUpOrDown(), c.down);
    EXPECT_EQ(file.noteDifferent(), c.different);
    EXPECT_EQ(file.velocity(), c.velocity);
    EXPECT_EQ(file.roundRobin(), c.roundRobin);
    EXPECT_EQ(file.startLoop(), c.loopStart);
    EXPECT_EQ(file.endLoop(), c.loopEnd);
    EXPECT_EQ(file.correction(), c.correction);
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, FileNameTest,
    ::testing::Values(
        //        name                        start end down diff vel  rr  ls   le   corr
        NameCase{"72_v127.wav", 72, 72, false, 0, 127, 0, 0, 0, 0},
        NameCase{"48-55_v90_r3.caf", 48, 55, false, 7, 90, 3, 0, 0, 0},
        NameCase{"55-48_v90.wav", 55, 48, true, 7, 90, 0, 0, 0, 0},
        NameCase{"60_v100_c-12.wav", 60, 60, false, 0, 100, 0, 0, 0, -12},
        NameCase{"60_V64_R2.wav", 60, 60, false, 0, 64, 2, 0, 0, 0},
        NameCase{"-62_v1.wav", 0, 62, false, 62, 1, 0, 0, 0, 0},
        NameCase{"60.wav", 0, 0, false, 0, 0, 0, 0, 0, 0},
        NameCase{"60_vx.wav", 60, 60, false, 0, 0, 0, 0, 0, 0},
        NameCase{"60_v100_ls500_le400.wav", 60, 60, false, 0, 100, 0, 500, 400, 0},
        // a range with nothing after the dash: the missing end reads as 0
        NameCase{"60-_v1.wav", 60, 0, true, 60, 1, 0, 0, 0, 0},
        // a note written as a name has no digits and reads as 0
        NameCase{"C4_v10.flac", 0, 0, false, 0, 10, 0, 0, 0, 4},  // the c of C4 is a correction
        // numbers too large for 32 bits saturate instead of wrapping
        NameCase{"99999999999_v1.wav", 2147483647, 2147483647, false, 0, 1, 0, 0, 0, 0}));

TEST(KRAudioFile, OneRecordIsReusedAndOverwritten) {
    KRAudioFile file;
    file.extractInfoFromName("a/48-55_v90_r3_ls10_le20_c5.wav");
    file.extractInfoFromName("a/72.wav");
    EXPECT_EQ(file.startNote(), 0);
    EXPECT_EQ(file.velocity(), 0);
    EXPECT_EQ(file.roundRobin(), 0);
    EXPECT_EQ(file.startLoop(), 0);
    EXPECT_EQ(file.correction(), 0);
    EXPECT_FALSE(file.noteUpOrDown());
}

TEST(KRAudioFile, LoopCheckMessages) {
    testsupport::TempDir dir;
    struct Case {
        std::string name;
        std::string message;  // after the path
    } cases[] = {
        {"60_v100_ls500_le400.wav", " startLoop(500) > endLoop(400)"},
        {"60_v100_ls400_le500.wav", ""},  // loop end equal to the length passes
        {"60_v100_ls450_le450.wav", ""},  // equal loop points pass
        {"60_v100_ls501_le600.wav", " startLoop(501) > lengthInFrame(500)"},
        {"60_v100_ls100_le501.wav", " endLoop(501) > lengthInFrame(500)"},
        {"60_v100_ls900.wav", ""},  // only one loop field: no check
        {"60_v100_le900.wav", ""},
    };
    for (const auto& c : cases) {
        const std::string path = dir / c.name;
        testsupport::writeWav(path, 500);
        krt::LogCapture log;
        KRAudioFile file;
        const std::string message = file.extractInfoFromFile(path);
        EXPECT_EQ(file.lengthInFrame(), 500) << c.name;
        if (c.message.empty()) {
            EXPECT_EQ(message, "") << c.name;
            EXPECT_TRUE(log.lines().empty()) << c.name;
        } else {
            EXPECT_EQ(message, path + c.message);
            ASSERT_EQ(log.lines().size(), 1u) << c.name;
            EXPECT_EQ(log.lines()[0], path + c.message);
        }
    }
    // the check never changes the record
    KRAudioFile file(dir / "60_v100_ls500_le400.wav");
    EXPECT_EQ(file.startLoop(), 500);
    EXPECT_EQ(file.endLoop(), 400);
}

TEST(FileHelper, ListsSoundFilesAndCategoryFoldersByName) {
    testsupport::TempDir dir;
    testsupport::writeText(dir / "a.WAV", "x");
    testsupport::writeText(dir / "b.wav", "x");
    testsupport::writeText(dir / "c.aiff", "x");
    testsupport::writeText(dir / "d.flac", "x");
    testsupport::writeText(dir / "e.m4a", "x");
    testsupport::writeText(dir / "f.caf", "x");
    testsupport::writeText(dir / "gwav", "x");  // no dot needed
    testsupport::writeText(dir / "mappingInstruction.kr", "x");
    testsupport::writeText(dir / "notes", "x");
    std::filesystem::create_directories(dir / "Strings");
    std::filesystem::create_directories(dir / "Brass");

    EXPECT_EQ(FileHelper::getAllAudioFilesPathInFolder(dir.path()),
              (std::vector<std::string>{dir / "b.wav", dir / "d.flac", dir / "e.m4a", dir / "f.caf",
                                        dir / "gwav"}));
    EXPECT_EQ(FileHelper::getAllFolderNameInFolderPath(dir.path()),
              (std::vector<std::string>{"Brass", "Strings", "gwav", "notes"}));
}

TEST(FileHelper, UnreadableFoldersListNothing) {
    testsupport::TempDir dir;
    testsupport::writeText(dir / "plain", "x");
    for (const std::string& p : {dir / "missing", dir / "plain", dir / "plain/below"}) {
        EXPECT_TRUE(FileHelper::getAllAudioFilesPathInFolder(p).empty()) << p;
        EXPECT_TRUE(FileHelper::getAllFolderNameInFolderPath(p).empty()) << p;
        std::string why;
        EXPECT_FALSE(FileHelper::canListFolder(p, &why)) << p;
        EXPECT_NE(why.find(p), std::string::npos) << why;
    }
}

TEST(FileHelper, LengthOfSoundAndOfOtherFiles) {
    testsupport::TempDir dir;
    testsupport::writeWav(dir / "60_v1.wav", 1234);
    testsupport::writeText(dir / "61_v1.wav", "this is not sound");
    EXPECT_EQ(FileHelper::getLengthInFramesOfAudioFile(dir / "60_v1.wav"), 1234);
    std::string why;
    EXPECT_EQ(FileHelper::getLengthInFramesOfAudioFile(dir / "61_v1.wav", &why), -1);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(FileHelper::getLengthInFramesOfAudioFile(dir / "62_v1.m4a", &why), -1);
    EXPECT_EQ(FileHelper::getLengthInFramesOfAudioFile(dir.path(), &why), -1);
}

TEST(StringHelper, MatchWholeStringKeepsTheFirstGroupAndDropsEmptyLaterOnes) {
    auto& h = StringHelper::sharedInstance();
    EXPECT_EQ(h.matchWholeString("-62", "(\\d*)-(\\d*)", {1, 2, 0}),
              (std::vector<std::string>{"", "62"}));
    EXPECT_EQ(h.matchWholeString("60-", "(\\d*)-(\\d*)", {1, 2, 0}),
              (std::vector<std::string>{"60"}));
    EXPECT_TRUE(h.matchWholeString("60", "(\\d*)-(\\d*)", {1, 2, 0}).empty());
    EXPECT_EQ(h.tryExtract("60_v1.wav", "ls(\\d*)", 1, "0"), "0");
    EXPECT_EQ(h.tryExtract("60_LS12.wav", "ls(\\d*)", 1, "0"), "12");
}

}  // namespace
