// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// `krtuner-cli analyze` and `krtuner-cli inspect` on sample folders made by the test.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/CliRun.h"

namespace {

using clitest::CommandResult;
namespace fs = std::filesystem;

class LibraryCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        root = home.path() + "/Library";
        clitest::writeTone(root + "/Strings/single/60_v100.wav", 261.63, 0.3);
        clitest::writeTone(root + "/Strings/single/64_v100.wav", 329.63, 0.3);
        archive = root + "/mappingInstruction.kr";
    }
    CommandResult run(const std::vector<std::string>& args, rlim_t fileSizeLimit = 0) {
        CommandResult r = clitest::runCli(home.path(), args, fileSizeLimit);
        EXPECT_FALSE(clitest::crashed(r)) << r.status << "\n" << r.err;
        return r;
    }
    std::vector<std::string> leftovers(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            if (name.find(".tmp-") != std::string::npos) names.push_back(name);
        }
        return names;
    }

    TempHome home;
    std::string root;
    std::string archive;
};

TEST_F(LibraryCommands, AnalyzeWritesTheArchiveIntoTheRootAndPrintsASummary) {
    const CommandResult r = run({"analyze", root});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(clitest::exists(archive));
    EXPECT_NE(r.out.find("1 category"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Strings: 2 recorded notes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("velocity layers 100"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0 files skipped"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("wrote " + archive), std::string::npos) << r.out;
    EXPECT_TRUE(leftovers(root).empty());
    EXPECT_EQ(r.err, "");

    // The same folder gives the same archive.
    const std::string first = TempHome::read(archive);
    ASSERT_EQ(run({"analyze", "--quiet", root + "/"}).status, 0);
    EXPECT_TRUE(TempHome::read(archive) == first);
}

TEST_F(LibraryCommands, AnalyzeOutWritesElsewhereAndInspectListsIt) {
    const std::string out = home.path() + "/elsewhere.kr";
    CommandResult r = run({"analyze", root, "--out", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(clitest::exists(out));
    EXPECT_FALSE(clitest::exists(archive));
    EXPECT_NE(r.out.find("wrote " + out), std::string::npos) << r.out;

    r = run({"inspect", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("archive " + out), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("category 0 \"Strings\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("60 C5 (recorded)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("64 E5 (recorded)"), std::string::npos) << r.out;
    // 62 has no sample of its own and borrows 60 (the lower note wins the tie).
    EXPECT_NE(r.out.find("62 D5 (borrowed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("60_v100.wav  note 62  slot 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("60_v100.wav  note 60"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("64_v100.wav  note 64"), std::string::npos) << r.out;

    // A folder stands for the archive inside it.
    ASSERT_EQ(run({"analyze", "--quiet", root}).status, 0);
    r = run({"inspect", "--summary", root});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("archive " + archive), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("60 C5"), std::string::npos) << r.out;
}

TEST_F(LibraryCommands, AnalyzeRefusesBadRootsAndTargets) {
    const std::string plainFile = home.path() + "/plain.txt";
    TempHome::write(plainFile, "not a folder\n");
    const std::string emptyRoot = home.path() + "/Empty";
    fs::create_directories(emptyRoot);
    const std::string noSounds = home.path() + "/NoSounds";
    fs::create_directories(noSounds + "/Strings/single");
    const std::string folderTarget = home.path() + "/taken";
    fs::create_directories(folderTarget + "/inside");

    struct Case {
        std::vector<std::string> args;
        std::string path;    // named in the message
        std::string reason;  // the rest of the message
    };
    const std::vector<Case> cases = {
        {{"analyze", home.path() + "/missing"}, home.path() + "/missing", "no such folder"},
        {{"analyze", plainFile}, plainFile, "not a folder"},
        {{"analyze", emptyRoot}, emptyRoot, "no category folders"},
        {{"analyze", noSounds}, noSounds, "no sound files"},
        {{"analyze", root, "--out", home.path() + "/nowhere/a.kr"},
         home.path() + "/nowhere/a.kr",
         "No such file or directory"},
        {{"analyze", root, "--out", folderTarget}, folderTarget, "is a folder"},
    };
    for (const auto& c : cases) {
        const CommandResult r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.args[1] << "\n" << r.err;
        EXPECT_NE(r.err.find(c.path), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
    // Nothing was written where it could not go, nor into the empty roots.
    EXPECT_FALSE(clitest::exists(emptyRoot + "/mappingInstruction.kr"));
    EXPECT_FALSE(clitest::exists(noSounds + "/mappingInstruction.kr"));
    EXPECT_TRUE(fs::is_directory(folderTarget + "/inside"));
    EXPECT_TRUE(leftovers(home.path()).empty());
    EXPECT_FALSE(clitest::exists(archive));

    CommandResult r = run({"analyze"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage: krtuner-cli analyze"), std::string::npos) << r.err;
    r = run({"analyze", root, "--out", ""});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--out needs a file name"), std::string::npos) << r.err;
    r = run({"analyze", root, "--frobnicate"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--frobnicate"), std::string::npos) << r.err;
    r = run({"analyze", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: krtuner-cli analyze ROOT"), std::string::npos) << r.out;
}

TEST_F(LibraryCommands, AnEmptiedRootKeepsItsArchive) {
    ASSERT_EQ(run({"analyze", "--quiet", root}).status, 0);
    const std::string before = TempHome::read(archive);
    fs::remove_all(root + "/Strings");
    const CommandResult r = run({"analyze", root});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(root), std::string::npos) << r.err;
    EXPECT_TRUE(TempHome::read(archive) == before);
}

// Sound files that are all unreadable analyse to nothing: refused like a folder
// without sound files, and an earlier archive stays.
TEST_F(LibraryCommands, ARootOfUnreadableFilesIsRefusedAndKeepsItsArchive) {
    const std::string junk = home.path() + "/Junk";
    fs::create_directories(junk + "/Strings/single");
    TempHome::write(junk + "/Strings/single/60_v1.wav", "this is text, not a sound\n");
    CommandResult r = run({"analyze", junk});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("no readable sound file"), std::string::npos) << r.err;
    EXPECT_FALSE(clitest::exists(junk + "/mappingInstruction.kr"));

    ASSERT_EQ(run({"analyze", "--quiet", root}).status, 0);
    const std::string before = TempHome::read(archive);
    for (const char* name : {"60_v100.wav", "64_v100.wav"})
        TempHome::write(root + "/Strings/single/" + name, "no longer a sound\n");
    r = run({"analyze", root});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(archive), std::string::npos) << r.err;
    EXPECT_TRUE(TempHome::read(archive) == before);
    EXPECT_TRUE(leftovers(root).empty());
}

TEST_F(LibraryCommands, AFailedWriteLeavesTheOldArchiveAsItWas) {
    ASSERT_EQ(run({"analyze", "--quiet", root}).status, 0);
    const std::string before = TempHome::read(archive);
    ASSERT_GT(before.size(), 200u);
    // A third note changes the archive; the write of the new one fails part way.
    clitest::writeTone(root + "/Strings/single/67_v100.wav", 392.0, 0.3);
    const CommandResult r = run({"analyze", root}, 100);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write the archive: " + archive), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_TRUE(TempHome::read(archive) == before);
    EXPECT_TRUE(leftovers(root).empty());
    // Without the limit the new archive replaces the old one.
    ASSERT_EQ(run({"analyze", "--quiet", root}).status, 0);
    EXPECT_TRUE(TempHome::read(archive) != before);
}

TEST_F(LibraryCommands, ANonAudioSampleIsSkippedAndTheRestAnalysed) {
    TempHome::write(root + "/Strings/single/62_v1.wav", "this is text, not a sound\n");
    fs::create_directories(root + "/Winds/single");
    TempHome::write(root + "/Winds/single/60_v1.wav", "RIFF....WAVEfmt ");
    clitest::writeTone(root + "/Winds/single/72_v80.wav", 523.25, 0.3);
    CommandResult r = run({"analyze", root});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("skipped: " + root + "/Strings/single/62_v1.wav: not a readable sound"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("skipped: " + root + "/Winds/single/60_v1.wav: not a readable sound"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("2 files skipped"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Strings: 2 recorded notes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Winds: 1 recorded notes"), std::string::npos) << r.out;

    r = run({"inspect", archive});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("72_v80.wav"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("62_v1.wav"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("60_v1.wav"), std::string::npos) << r.out;
}

TEST_F(LibraryCommands, InspectRefusesWhatIsNotAnArchive) {
    ASSERT_EQ(run({"analyze", "--quiet", root}).status, 0);
    const std::string good = TempHome::read(archive);
    const std::string dir = home.path() + "/bad";
    fs::create_directories(dir + "/folder");
    struct Case {
        std::string name;
        std::string bytes;
        std::string reason;
    };
    const std::vector<Case> files = {
        {"half.kr", good.substr(0, good.size() / 2), "truncated"},
        {"header.kr", good.substr(0, 8), "truncated"},
        {"cut-end.kr", good.substr(0, good.size() - 7), "truncated"},
        {"empty.kr", "", "empty file"},
        {"notes.txt", "Strings: 60 64\n", "not a property list"},
        {"xml.kr",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>1</integer>"
         "</array></plist>",
         "not a keyed archive"},
    };
    for (const auto& f : files) {
        const std::string path = dir + "/" + f.name;
        TempHome::write(path, f.bytes);
        const CommandResult r = run({"inspect", path});
        EXPECT_EQ(r.status, 1) << f.name << "\n" << r.out;
        EXPECT_NE(r.err.find("krtuner-cli inspect: " + path + ": "), std::string::npos)
            << f.name << "\n"
            << r.err;
        EXPECT_NE(r.err.find(f.reason), std::string::npos) << f.name << "\n" << r.err;
        EXPECT_EQ(r.out, "") << f.name;
    }
    CommandResult r = run({"inspect", dir + "/missing.kr"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(dir + "/missing.kr: No such file or directory"), std::string::npos)
        << r.err;
    r = run({"inspect", dir + "/folder"});  // a folder without an archive
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(dir + "/folder/mappingInstruction.kr"), std::string::npos) << r.err;
    r = run({"inspect"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage: krtuner-cli inspect"), std::string::npos) << r.err;
    r = run({"inspect", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: krtuner-cli inspect ARCHIVE"), std::string::npos) << r.out;
}

}  // namespace
