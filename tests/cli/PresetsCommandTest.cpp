// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// `krtuner-cli presets` as a user runs it, one program start per command, on a
// private home: create, choose, change, save, show, delete, and a preset file
// the user renamed in between.

#include <filesystem>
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
