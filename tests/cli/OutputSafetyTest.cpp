// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Output files never replace what a command reads or what the user may not
// write: the input itself (under any name), a file inside a folder being read,
// a write-protected file, and numbered frames are never derived from a device
// or pipe.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/OutputSafety.h"
#include "tests/cli/CliRun.h"

namespace {

using clitest::CommandResult;
namespace fs = std::filesystem;

class OutputSafety : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir);
        clitest::writeTone(dir + "/take.wav", 220.0, 1.2);
        clitest::writeTone(root + "/Strings/single/60_v100.wav", 261.63, 0.3);
        clitest::writeTone(root + "/Strings/single/64_v100.wav", 329.63, 0.3);
        ASSERT_EQ(clitest::runCli(home.path(), {"analyze", "--quiet", root}).status, 0);
    }
    TempHome home;
    std::string dir = home.path() + "/work";
    std::string root = home.path() + "/Library";
};

}  // namespace

TEST_F(OutputSafety, CommandsRefuseToReplaceTheirOwnInputs) {
    const std::string take = dir + "/take.wav";
    const std::string sample = root + "/Strings/single/60_v100.wav";
    ASSERT_EQ(link(take.c_str(), (dir + "/alias.wav").c_str()), 0);
    const std::string mid = dir + "/song.mid";
    const unsigned char midi[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                                  'M', 'T', 'r', 'k', 0, 0, 0, 12, 0x00, 0x90, 60, 100,
                                  0x30, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0};
    TempHome::write(mid, std::string(reinterpret_cast<const char*>(midi), sizeof midi));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string kept;     // a file that must keep its bytes
        const char* message;  // part of the refusal
    };
    const std::vector<Case> cases = {
        {"trace over its recording", {"trace", take, take}, take, "is the input"},
        {"trace over a hard link to it", {"trace", take, dir + "/alias.wav"}, take, "is the input"},
        {"trace over it by another path", {"trace", take, dir + "/../work/take.wav"}, take,
         "is the input"},
        {"fx over its input", {"fx", take, take}, take, "is the input"},
        {"render over its MIDI file", {"render", mid, "--library", root, "--midi", mid}, mid,
         "is the input"},
        {"render into the library", {"render", root + "/Strings/single/x.wav", "--library", root},
         sample, "lies inside"},
        {"analyze over a sample", {"analyze", root, "--out", sample}, sample, "lies inside"},
        {"analyze into a sample folder", {"analyze", root, "--out", root + "/Strings/single/a.kr"},
         sample, "lies inside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = TempHome::read(c.kept);
        const CommandResult r = clitest::runCli(home.path(), c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(TempHome::read(c.kept), before);
    }
    EXPECT_FALSE(fs::exists(root + "/Strings/single/x.wav"));
    EXPECT_FALSE(fs::exists(root + "/Strings/single/a.kr"));
    // The archive's usual place beside the folders is fine.
    EXPECT_EQ(clitest::runCli(home.path(), {"analyze", "--quiet", root}).status, 0);
}

TEST_F(OutputSafety, NumberedFramesAreNeverDerivedFromADeviceOrPipe) {
    const std::string pipe = dir + "/pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& out : {pipe, std::string("/dev/null")}) {
        const CommandResult r =
            clitest::runCli(home.path(), {"trace", dir + "/take.wav", out, "--frames", "2",
                                          "--size", "32x32"});
        EXPECT_EQ(r.status, 2) << out << ": " << r.err;
        EXPECT_NE(r.err.find("--frames needs a file name"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out + "-0001.png")) << out;
    }
}

TEST_F(OutputSafety, WriteProtectedFilesStayAsTheyAre) {
    // As an ordinary user: root may write anything, so a root test runs the
    // program as "nobody" over files that user owns.
    const uid_t user = clitest::ordinaryUser();
    if (geteuid() == 0 && user == 0) GTEST_SKIP() << "cannot run as an ordinary user";
    const std::string old = dir + "/old.png";
    TempHome::write(old, "an earlier picture");
    const std::string wav = dir + "/old.wav";
    TempHome::write(wav, "an earlier sound");
    if (user > 0) {
        for (const auto& e : fs::recursive_directory_iterator(home.path()))
            ASSERT_EQ(lchown(e.path().c_str(), user, user), 0);
        ASSERT_EQ(chown(home.path().c_str(), user, user), 0);
    }
    chmod(old.c_str(), 0444);
    chmod(wav.c_str(), 0444);
    clitest::RunOptions options;
    options.user = user;
    const std::vector<std::vector<std::string>> commands = {
        {"trace", dir + "/take.wav", old, "--size", "32x32"},
        {"fx", dir + "/take.wav", wav, "--tail", "0"},
        {"render", wav, "--library", root, "--duration", "0.1", "--tail", "0"},
    };
    for (const auto& args : commands) {
        const CommandResult r = clitest::runCliWith(home.path(), args, options);
        EXPECT_EQ(r.status, 1) << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find("write-protected"), std::string::npos) << r.err;
    }
    EXPECT_EQ(TempHome::read(old), "an earlier picture");
    EXPECT_EQ(TempHome::read(wav), "an earlier sound");
}

TEST(OutputRefusal, NamesTheReason) {
    TempHome home;
    const std::string in = home.path() + "/in.wav";
    const std::string folder = home.path() + "/samples";
    fs::create_directories(folder + "/deep");
    TempHome::write(in, "x");
    fs::create_symlink(folder, home.path() + "/link");
    struct Case {
        std::string output;
        const char* refusal;  // empty: allowed
    };
    const std::vector<Case> cases = {
        {home.path() + "/new.wav", ""},
        {home.path() + "/samples.wav", ""},  // beside the folder, not in it
        {in, "is the input"},
        {home.path() + "/./in.wav", "is the input"},
        {folder + "/new.wav", "lies inside"},
        {folder + "/deep/new.wav", "lies inside"},
        {home.path() + "/link/new.wav", "lies inside"},
    };
    for (const Case& c : cases) {
        const std::string why = krt::outputRefusal(c.output, {in}, {folder});
        if (*c.refusal == 0) {
            EXPECT_EQ(why, "") << c.output;
        } else {
            EXPECT_NE(why.find(c.refusal), std::string::npos) << c.output << ": " << why;
        }
    }
    EXPECT_TRUE(krt::isSpecialFile("/dev/null"));
    EXPECT_FALSE(krt::isSpecialFile(in));
    EXPECT_FALSE(krt::isSpecialFile(home.path() + "/missing"));
}
