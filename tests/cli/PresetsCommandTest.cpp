// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// `krtuner-cli presets` as a user runs it, one program start per command, on a
// private home: create, choose, change, save, show, delete, and a preset file
// the user renamed in between.

#include <algorithm>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/CliRun.h"

namespace {

using clitest::CommandResult;
namespace fs = std::filesystem;

class PresetsCommand : public ::testing::Test {
  protected:
    CommandResult run(const std::vector<std::string>& args) {
        std::vector<std::string> full{"presets"};
        full.insert(full.end(), args.begin(), args.end());
        CommandResult r = clitest::runCli(home.path(), full);
        EXPECT_FALSE(clitest::crashed(r)) << r.status << "\n" << r.err;
        return r;
    }
    // The string lines of `presets show NAME` (its first line names the preset).
    std::string notes(const std::string& name) {
        const CommandResult r = run({"show", name});
        EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
        std::istringstream in(r.out);
        std::string line, out;
        std::getline(in, line);
        while (std::getline(in, line)) out += line + "\n";
        return out;
    }
    std::string folder() const {
        return home.path() + "/UserSetting";
    }

    TempHome home;
};

TEST_F(PresetsCommand, ASaveIsWhatTheNextStartShowsAlsoAfterTheFileWasRenamed) {
    ASSERT_EQ(run({"list"}).status, 0);  // the first run writes the built-in tunings
    CommandResult r = run({"new", "Mine"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(clitest::exists(folder() + "/Mine.plist"));
    const std::string created = notes("Mine");
    fs::rename(folder() + "/Mine.plist", folder() + "/zzz.plist");

    ASSERT_EQ(run({"select", "Mine"}).status, 0);
    for (const std::vector<std::string>& strings :
         {std::vector<std::string>{"38", "45", "50", "55", "57", "62"},
          std::vector<std::string>{"40", "45", "50", "55", "59", "64"}}) {
        std::vector<std::string> set{"set"};
        set.insert(set.end(), strings.begin(), strings.end());
        r = run(set);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string working = notes("default");
        r = run({"save"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("saved"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Mine"), std::string::npos) << r.out;
        // Every later start shows what was saved.
        EXPECT_EQ(notes("Mine"), working);
        EXPECT_NE(notes("Mine"), created);
        r = run({"list"});
        ASSERT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("* Mine"), std::string::npos) << r.out;
    }

    // Deleted is deleted: no copy brings it back at the next start.
    ASSERT_EQ(run({"delete", "Mine"}).status, 0);
    r = run({"show", "Mine"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Mine"), std::string::npos) << r.err;
    EXPECT_FALSE(clitest::exists(folder() + "/zzz.plist"));
}

TEST_F(PresetsCommand, RefusedNamesAndUnknownPresets) {
    for (const std::string name : {"a|b", "a:b", " padded", "tab\tname", ""}) {
        const CommandResult r = run({"new", name});
        EXPECT_NE(r.status, 0) << "'" << name << "'";
        EXPECT_FALSE(r.err.empty()) << "'" << name << "'";
    }
    for (const char* action : {"show", "select", "delete"}) {
        const CommandResult r = run({action, "NoSuchPreset"});
        EXPECT_EQ(r.status, 2) << action;
        EXPECT_NE(r.err.find("NoSuchPreset"), std::string::npos) << action << ": " << r.err;
    }
    // Nothing of that was stored.
    const CommandResult r = run({"list"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("padded"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("NoSuchPreset"), std::string::npos) << r.out;
}

}  // namespace

TEST_F(PresetsCommand, NewNamesMustBeNewIgnoringCase) {
    ASSERT_EQ(run({"list"}).status, 0);
    for (const char* taken : {"DEFAULT", "Default", "guitar - standard tuning",
                              "GUITAR - STANDARD TUNING"}) {
        const CommandResult r = run({"new", taken});
        EXPECT_EQ(r.status, 2) << taken;
        EXPECT_NE(r.err.find("exists already"), std::string::npos) << r.err;
    }
    EXPECT_EQ(run({"new", "My Tuning"}).status, 0);
    EXPECT_EQ(run({"new", "my tuning"}).status, 2);
    // Nothing beside the working preset's file was made.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(folder()))
        files += e.path().filename().string() == "DEFAULT.plist" ||
                 e.path().filename().string() == "Default.plist";
    EXPECT_EQ(files, 0u);
}

TEST_F(PresetsCommand, WithoutAnActionItLists) {
    ASSERT_EQ(run({"list"}).status, 0);  // the first run writes the library
    const CommandResult bare = run({});
    ASSERT_EQ(bare.status, 0) << bare.err;
    EXPECT_EQ(bare.out, run({"list"}).out);
    EXPECT_NE(bare.out.find("working preset:"), std::string::npos) << bare.out;
}

TEST(PresetsHome, AnUnwritableHomeIsOneMessageAndAFailure) {
    TempHome home;
    // A home that is a file: no folder can be made in it, whoever runs the test.
    const std::string file = home.path() + "/home-file";
    TempHome::write(file, "x");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"presets", "list"}, {"presets", "list", "--json"}}) {
        clitest::RunOptions shown;
        shown.environment = {"KRT_LOG=info"};
        const CommandResult r = clitest::runCliWith(file, args, shown);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("cannot write the preset library"), std::string::npos) << r.err;
        if (args.size() == 3) {
            EXPECT_NE(r.out.find("\"ok\":false"), std::string::npos) << r.out;
        }
    }
}
namespace {

// A settings file of garbage on the first run: the working preset starts as
// the standard guitar tuning, as on a clean first run, and stays right once
// the file is repaired.
TEST_F(PresetsCommand, ADamagedSettingsFileOnTheFirstRunStartsFromTheStandardTuning) {
    fs::create_directories(home.path() + "/Settings");
    std::string garbage(4096, '\0');
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 2654435761u) >> 13);
    TempHome::write(home.path() + "/Settings/main.plist", garbage);
    // A clean home for comparison.
    TempHome clean;
    const CommandResult cleanShow = clitest::runCli(clean.path(), {"presets", "show", "default"});
    ASSERT_EQ(cleanShow.status, 0) << cleanShow.err;

    ASSERT_EQ(run({"list"}).status, 0);
    const std::string working = notes("default");
    EXPECT_EQ(working, notes("Guitar - Standard tuning"));
    EXPECT_EQ(cleanShow.out.substr(cleanShow.out.find('\n') + 1), working);
    EXPECT_EQ(TempHome::read(home.path() + "/Settings/main.plist"), garbage);  // left alone
    fs::remove(home.path() + "/Settings/main.plist");
    EXPECT_EQ(notes("default"), working);
}

// A change writes the presets it changed, not the whole library (each write
// replaces the file, so its inode changes).
TEST_F(PresetsCommand, ACommandWritesOnlyThePresetsItChanged) {
    ASSERT_EQ(run({"list"}).status, 0);
    auto inodes = [&] {
        std::map<std::string, uintmax_t> out;
        for (const auto& e : fs::directory_iterator(folder())) {
            struct stat st {};
            ::stat(e.path().c_str(), &st);
            out[e.path().filename().string()] = st.st_ino;
        }
        return out;
    };
    const auto before = inodes();
    ASSERT_GT(before.size(), 30u);
    ASSERT_EQ(run({"new", "Mine"}).status, 0);
    ASSERT_EQ(run({"set", "40", "45", "50", "55", "59", "64"}).status, 0);
    const auto after = inodes();
    std::vector<std::string> rewritten;
    for (const auto& [name, inode] : after)
        if (!before.count(name) || before.at(name) != inode) rewritten.push_back(name);
    EXPECT_EQ(rewritten, (std::vector<std::string>{"Mine.plist", "default.plist"}));
}

}  // namespace

