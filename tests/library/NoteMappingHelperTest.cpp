// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Library analysis: singles, borrowed notes, transitions, slot numbering, the
// printed line, archive files, and bad folders.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <cmath>
#include <cstdlib>
#include <optional>

#include "library/NoteMappingHelper.h"
#include "platform/Log.h"
#include "tests/library/TestSupport.h"

namespace {

using testsupport::TempDir;
using testsupport::writeWav;

TEST(NoteMappingHelper, FindNearestNote) {
    struct Case {
        int32_t target;
        std::vector<int32_t> set;
        int32_t expected;
    } cases[] = {
        {61, {58, 62}, 62},
        {61, {60, 62}, 60},
        {50, {60, 70}, 60},
        {80, {60, 70}, 70},
        {61, {}, 0},
        {62, {60, 64}, 60},  // equal distance: the lower wins
        {63, {60, 64}, 64},
        {20, {21}, 21},
        {90, {21, 24, 27, 80, 100}, 80},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NoteMappingHelper::findNearestNote(c.target, c.set), c.expected)
            << "target " << c.target;
}

TEST(NoteMappingHelper, TwoSinglesFillTheMappedRange) {
    TempDir dir;
    writeWav(dir / "Cat/single/60_v100.wav", 1000);
    writeWav(dir / "Cat/single/64_v100.wav", 1100);
    NoteMappingHelper helper;
    testing::internal::CaptureStdout();
    const KRAnalyzeResult r = helper.analyzeFolderAtPath(dir.path());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(r.listCategories().size(), 1u);
    const auto& single = r.listCategories()[0].single();
    ASSERT_EQ(single.size(), 87u);  // 21 .. 107
    EXPECT_EQ(single.begin()->first, 21);
    EXPECT_EQ(single.rbegin()->first, 107);
    EXPECT_EQ(single.count(108), 0u);
    for (const auto& [note, des] : single) {
        const int32_t source = note <= 62 ? 60 : 64;
        const auto& ins = des.listVelocity().at(100).listPlayInstruction().at(0);
        EXPECT_EQ(ins.fileName(), source == 60 ? "60_v100.wav" : "64_v100.wav") << note;
        EXPECT_EQ(ins.noteId(), note);
        EXPECT_EQ(des.startNote(), note);
        EXPECT_EQ(des.endNote(), note);
        EXPECT_EQ(ins.cacheId(), source == 60 ? 0 : 1);
        EXPECT_EQ(ins.noteEndFrame(), source == 60 ? 1000 : 1100);
        EXPECT_EQ(ins.folderName(), "Cat/single");
        const float stride = std::exp2f(static_cast<float>(note - source) * (1.0f / 12.0f));
        EXPECT_EQ(ins.pitchShiftStride(), note == source ? 1.0f : stride) << note;
    }
    EXPECT_EQ(r.totalSlot(), 2);
    EXPECT_EQ(r.maxLegatoRange(), 0);
    EXPECT_TRUE(r.listCategories()[0].transition()[0].empty());
}

TEST(NoteMappingHelper, VelocityLayersAndRoundRobinOrder) {
    TempDir dir;
    writeWav(dir / "Cat/single/60_v40.wav", 100);
    writeWav(dir / "Cat/single/60_v100.wav", 100);
    writeWav(dir / "Cat/single/62_v100_r1.wav", 100);
    writeWav(dir / "Cat/single/62_v100_r2.wav", 100);
    NoteMappingHelper helper;
    testing::internal::CaptureStdout();
    const KRAnalyzeResult r = helper.analyzeFolderAtPath(dir.path());
    testing::internal::GetCapturedStdout();
    const auto& single = r.listCategories()[0].single();
    EXPECT_EQ(single.at(60).listVelocity().size(), 2u);
    const auto& takes = single.at(62).listVelocity().at(100).listPlayInstruction();
    ASSERT_EQ(takes.size(), 2u);
    EXPECT_EQ(takes[0].fileName(), "62_v100_r1.wav");
    EXPECT_EQ(takes[1].fileName(), "62_v100_r2.wav");
}

TEST(NoteMappingHelper, TransitionsInBothDirections) {
    TempDir dir;
    writeWav(dir / "Cat/transition/60-62_v100.wav", 500);
    writeWav(dir / "Cat/transition/65-64_v100.wav", 600);
    NoteMappingHelper helper;
    testing::internal::CaptureStdout();
    const KRAnalyzeResult r = helper.analyzeFolderAtPath(dir.path());
    testing::internal::GetCapturedStdout();
    const auto& cat = r.listCategories()[0];
    EXPECT_TRUE(cat.single().empty());  // no singles: no borrowed notes either
    ASSERT_EQ(cat.transition()[0].size(), 1u);
    ASSERT_EQ(cat.transition()[1].size(), 1u);
    const auto& up = cat.transition()[0].at(2);
    const auto& down = cat.transition()[1].at(1);
    EXPECT_EQ(up.size(), 87u);
    EXPECT_EQ(down.size(), 87u);
    EXPECT_EQ(up.begin()->first, 21);
    EXPECT_EQ(up.rbegin()->first, 107);
    // a borrowed transition keeps its interval and direction
    EXPECT_EQ(up.at(70).startNote(), 70);
    EXPECT_EQ(up.at(70).endNote(), 72);
    EXPECT_EQ(down.at(30).startNote(), 30);
    EXPECT_EQ(down.at(30).endNote(), 29);
    EXPECT_TRUE(down.at(30).isTransition());
    EXPECT_EQ(down.at(30).listVelocity().at(100).listPlayInstruction()[0].noteId(), 29);
    EXPECT_EQ(down.at(65).listVelocity().at(100).listPlayInstruction()[0].pitchShiftStride(), 1.0f);
    EXPECT_EQ(up.at(60).listVelocity().at(100).listPlayInstruction()[0].folderName(),
              "Cat/transition");
    EXPECT_EQ(cat.maxLegatoRange(), 2);
    EXPECT_EQ(r.maxLegatoRange(), 2);
}

TEST(NoteMappingHelper, SlotsNumberEveryFileAcrossCategories) {
    TempDir dir;
    writeWav(dir / "A/single/60_v100.wav", 100);
    writeWav(dir / "A/single/64_v100.wav", 100);
    writeWav(dir / "A/transition/60-61_v100.wav", 100);
    writeWav(dir / "B/single/50_v100.wav", 100);
    NoteMappingHelper helper;
    // The slot count is a debug line of the log, never standard output.
    const krt::LogLevel level = krt::logLevel();
    krt::setLogLevel(krt::LogLevel::Debug);
    testing::internal::CaptureStdout();
    std::vector<std::string> logged;
    {
        krt::LogCapture log;
        const KRAnalyzeResult analysed = helper.analyzeFolderAtPath(dir.path());
        logged = log.lines();
        (void)analysed;
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    krt::setLogLevel(level);
    EXPECT_EQ(printed, "");
    EXPECT_NE(std::find(logged.begin(), logged.end(), "analyze cache Slot = 4 "), logged.end());
    const KRAnalyzeResult r = helper.analyzeFolderAtPath(dir.path());
    EXPECT_EQ(r.totalSlot(), 4);
    const auto& a = r.listCategories()[0];
    const auto& b = r.listCategories()[1];
    auto slot = [](const KRAnalyzeNoteDes& d) {
        return d.listVelocity().begin()->second.listPlayInstruction()[0].cacheId();
    };
    EXPECT_EQ(a.categoryName(), "A");
    EXPECT_EQ(slot(a.single().at(60)), 0);
    EXPECT_EQ(slot(a.single().at(64)), 1);
    EXPECT_EQ(slot(a.transition()[0].at(1).at(60)), 2);
    EXPECT_EQ(b.categoryIndex(), 1);
    EXPECT_EQ(slot(b.single().at(50)), 3);
    ASSERT_EQ(r.preloadSlotDic().size(), 4u);
    for (const auto& [s, ids] : r.preloadSlotDic()) EXPECT_EQ(ids, std::set<int32_t>{0});
}

TEST(NoteMappingHelper, EmptyAndUnreadableRoots) {
    TempDir dir;
    testsupport::writeText(dir / "file", "x");
    for (const std::string& root : {dir.path(), dir / "missing", dir / "file/below"}) {
        NoteMappingHelper helper;
        const krt::LogLevel level = krt::logLevel();
        krt::setLogLevel(krt::LogLevel::Debug);
        testing::internal::CaptureStdout();
        krt::LogCapture log;
        const KRAnalyzeResult r = helper.analyzeFolderAtPath(root);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(log.contains("analyze cache Slot = 0 "));
        krt::setLogLevel(level);
        EXPECT_EQ(r.totalSlot(), 0);
        EXPECT_EQ(r.maxLegatoRange(), 0);
        if (root != dir.path()) {
            EXPECT_TRUE(r.listCategories().empty()) << root;
        }
    }
}

TEST(NoteMappingHelper, NonAudioFileIsLeftOutWithAMessage) {
    TempDir dir;
    testsupport::writeText(dir / "Cat/single/60_v1.wav", "not a sound file at all");
    writeWav(dir / "Cat/single/64_v1.wav", 100);
    writeWav(dir / "Cat/single/66_v1_ls50_le20.wav", 100);
    writeWav(dir / "Cat/single/200_v1.wav", 100);
    NoteMappingHelper helper;
    krt::LogCapture log;
    testing::internal::CaptureStdout();
    const KRAnalyzeResult r = helper.analyzeFolderAtPath(dir.path());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(helper.skippedFiles().size(), 2u);
    EXPECT_EQ(helper.skippedFiles()[0],
              dir / "Cat/single/200_v1.wav" +
                  std::string(": note number outside the MIDI range 0 to 127"));
    EXPECT_NE(helper.skippedFiles()[1].find(dir / "Cat/single/60_v1.wav"), std::string::npos);
    EXPECT_NE(helper.skippedFiles()[1].find("not a readable sound file"), std::string::npos);
    EXPECT_TRUE(log.contains(dir / "Cat/single/60_v1.wav"));
    ASSERT_EQ(helper.loopMessages().size(), 1u);
    EXPECT_EQ(helper.loopMessages()[0],
              dir / "Cat/single/66_v1_ls50_le20.wav" + std::string(" startLoop(50) > endLoop(20)"));
    EXPECT_EQ(r.totalSlot(), 2);  // the file with bad loop points is still used
    const auto& ins =
        r.listCategories()[0].single().at(66).listVelocity().at(1).listPlayInstruction()[0];
    EXPECT_EQ(ins.loopStartFrame(), 50);
    EXPECT_EQ(ins.loopEndFrame(), 20);
    // 60 now borrows from 64
    EXPECT_EQ(r.listCategories()[0]
                  .single()
                  .at(60)
                  .listVelocity()
                  .at(1)
                  .listPlayInstruction()[0]
                  .fileName(),
              "64_v1.wav");
}

// A FIFO named like a sample would block the scan until something writes to
// it: it is left out with the reason, as other bad files are.
TEST(NoteMappingHelper, AFifoNamedLikeASampleIsLeftOutWithoutBlocking) {
    TempDir dir;
    writeWav(dir / "Cat/single/64_v1.wav", 100);
    for (const std::string& fifo : {dir / "Cat/single/60_v1.wav", dir / "Cat/transition/60-62_v1.wav"}) {
        std::filesystem::create_directories(std::filesystem::path(fifo).parent_path());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << fifo;
    }
    NoteMappingHelper helper;
    krt::LogCapture log;
    const KRAnalyzeResult r = helper.analyzeFolderAtPath(dir.path());
    ASSERT_EQ(helper.skippedFiles().size(), 2u);
    for (const std::string& skipped : helper.skippedFiles())
        EXPECT_NE(skipped.find("not a regular file"), std::string::npos) << skipped;
    EXPECT_EQ(r.totalSlot(), 1);
}

TEST(NoteMappingHelper, SameFolderSameArchive) {
    TempDir dir;
    for (const char* name : {"B/single/70_v1.wav", "A/single/60_v1.wav", "A/single/50_v1.wav",
                             "A/transition/50-52_v1.wav"})
        writeWav(dir / name, 100);
    NoteMappingHelper helper;
    testing::internal::CaptureStdout();
    const auto first = krt::archiveAnalyzeResult(helper.analyzeFolderAtPath(dir.path()));
    const auto second = krt::archiveAnalyzeResult(helper.analyzeFolderAtPath(dir.path()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, second);
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    void set(const std::string& value) { setenv(name_, value.c_str(), 1); }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(NoteMappingHelper, ArchiveFilesSavedAndLoaded) {
    TempDir home, resources;
    ScopedEnv homeEnv("KRTUNER_HOME", home.path());
    ScopedEnv resourcesEnv("KRTUNER_RESOURCES", resources.path());
    writeWav(resources / "WaveFiles/Cat/single/60_v100.wav", 100);
    NoteMappingHelper helper;
    testing::internal::CaptureStdout();
    const KRAnalyzeResult r = helper.analyzeFolder("WaveFiles");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.totalSlot(), 1);

    {
        krt::LogCapture log;
        EXPECT_TRUE(helper.saveAnalyzeToFile(r));
        EXPECT_TRUE(log.contains("path = " + home / "mappingInstruction.kr"));
        EXPECT_TRUE(log.contains("result = 1"));
    }
    EXPECT_FALSE(helper.getAnalyzeDataFromFolder("WaveFiles").has_value());  // not there yet
    std::string error;
    ASSERT_TRUE(NoteMappingHelper::writeAnalyzeToFile(
        r, resources / "WaveFiles/mappingInstruction.kr", &error))
        << error;
    auto loaded = helper.getAnalyzeDataFromFolder("WaveFiles");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->rootName(), "WaveFiles");
    loaded->setRootName("");
    EXPECT_TRUE(*loaded == r);

    // a damaged archive gives nothing and a line in the log
    testsupport::writeText(resources / "WaveFiles/mappingInstruction.kr", "garbage");
    krt::LogCapture log;
    EXPECT_FALSE(helper.getAnalyzeDataFromFolder("WaveFiles").has_value());
    EXPECT_EQ(log.lines().size(), 1u);

    // a failed save says result = 0 (the documents folder is a plain file)
    testsupport::writeText(home / "blocked", "x");
    homeEnv.set(home / "blocked");
    krt::LogCapture log2;
    EXPECT_FALSE(helper.saveAnalyzeToFile(r));
    EXPECT_TRUE(log2.contains("result = 0"));
}

TEST(NoteMappingHelper, WriteFailsCleanlyWhenTheTargetIsAFolder) {
    TempDir dir;
    writeWav(dir / "Lib/Cat/single/60_v100.wav", 100);
    NoteMappingHelper helper;
    testing::internal::CaptureStdout();
    const KRAnalyzeResult r = helper.analyzeFolderAtPath(dir / "Lib");
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(r.totalSlot(), 1);
    std::filesystem::create_directories(dir / "out.kr/inside");
    std::string error;
    EXPECT_FALSE(NoteMappingHelper::writeAnalyzeToFile(r, dir / "out.kr", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "out.kr/inside"));
}

// A library whose only sound file is not audio analyses to nothing: no archive
// is written, and an earlier one stays as it was.
TEST(NoteMappingHelper, AnAnalysisWithoutReadableFilesIsNotWritten) {
    TempDir dir;
    testsupport::writeText(dir / "Lib/Cat/single/60_v1.wav", "not a sound file\n");
    testsupport::writeText(dir / "earlier.kr", "earlier archive");
    NoteMappingHelper helper;
    testing::internal::CaptureStdout();
    const KRAnalyzeResult r = helper.analyzeFolderAtPath(dir / "Lib");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.totalSlot(), 0);
    EXPECT_EQ(helper.skippedFiles().size(), 1u);
    std::string error;
    EXPECT_FALSE(NoteMappingHelper::writeAnalyzeToFile(r, dir / "earlier.kr", &error));
    EXPECT_NE(error.find("no readable sound file"), std::string::npos) << error;
    std::ifstream earlier(dir / "earlier.kr");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "earlier archive");
    EXPECT_FALSE(NoteMappingHelper::writeAnalyzeToFile(r, dir / "new.kr", &error));
    EXPECT_FALSE(std::filesystem::exists(dir / "new.kr"));
}

}  // namespace

TEST(NoteMappingHelper, NamesOutsideTheGrammarAreSkippedWithTheReason) {
    struct Case {
        const char* name;
        const char* reason;  // empty: the name is fine
    } cases[] = {
        {"hello.wav", "must start with a MIDI note number"},
        {"60.wav", "must start with a MIDI note number"},
        {"C4_v10.flac", "must start with a MIDI note number"},
        {"60_v999.wav", "velocity 999 outside 0 to 127"},
        {"60_v-5.wav", "unknown part 'v-5'"},
        {"60_v100_loud.wav", "unknown part 'loud'"},
        {"60__v100.wav", "unknown part ''"},
        {"60_v100.wav", ""},
        {"48-55_V90_R3_ls10_LE20_c-12.caf", ""},
        {"60_v127_c5.m4a", ""},
    };
    for (const auto& c : cases) {
        const std::string problem = KRAudioFile::nameProblem(c.name);
        if (*c.reason == 0)
            EXPECT_EQ(problem, "") << c.name;
        else
            EXPECT_NE(problem.find(c.reason), std::string::npos) << c.name << ": " << problem;
    }

    // A 440 Hz "hello.wav" beside a sampled note 69 must not become note 0
    // and lend itself to notes 21-34.
    TempDir dir;
    writeWav(dir / "Cat/single/hello.wav", 100);
    writeWav(dir / "Cat/single/69_v100.wav", 100);
    NoteMappingHelper helper;
    krt::LogCapture log;
    testing::internal::CaptureStdout();
    const KRAnalyzeResult r = helper.analyzeFolderAtPath(dir.path());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(helper.skippedFiles().size(), 1u);
    EXPECT_NE(helper.skippedFiles()[0].find(dir / "Cat/single/hello.wav"), std::string::npos);
    EXPECT_TRUE(log.contains("hello.wav"));
    EXPECT_EQ(r.totalSlot(), 1);
    for (int note : {21, 34, 60})
        EXPECT_EQ(r.listCategories()[0]
                      .single()
                      .at(note)
                      .listVelocity()
                      .at(100)
                      .listPlayInstruction()[0]
                      .fileName(),
                  "69_v100.wav")
            << note;
    EXPECT_EQ(r.listCategories()[0].single().count(0), 0u);
}

TEST(NoteMappingHelper, LoopsTheLoopCheckLetsThroughAreReported) {
    TempDir dir;
    writeWav(dir / "Cat/single/60_v100_ls100_le100.wav", 500);  // no length
    writeWav(dir / "Cat/single/62_v100_le90000.wav", 500);      // end far past the end
    writeWav(dir / "Cat/single/64_v100_ls100_le400.wav", 500);  // fine
    NoteMappingHelper helper;
    krt::LogCapture log;
    testing::internal::CaptureStdout();
    const KRAnalyzeResult r = helper.analyzeFolderAtPath(dir.path());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(helper.loopMessages().size(), 2u);
    EXPECT_EQ(helper.loopMessages()[0], dir / "Cat/single/60_v100_ls100_le100.wav" +
                                            std::string(" startLoop(100) = endLoop(100): no loop played"));
    EXPECT_EQ(helper.loopMessages()[1],
              dir / "Cat/single/62_v100_le90000.wav" +
                  std::string(" endLoop(90000) > lengthInFrame(500)"));
    EXPECT_EQ(r.totalSlot(), 3);
    const auto& zero =
        r.listCategories()[0].single().at(60).listVelocity().at(100).listPlayInstruction()[0];
    EXPECT_EQ(zero.loopStartFrame(), 0);
    EXPECT_EQ(zero.loopEndFrame(), 0);
}
