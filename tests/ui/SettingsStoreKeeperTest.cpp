// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The window's keeper of the shared settings file: it takes what the command
// line saved, saves the window's changes, and words a file it cannot read or
// write for the message line, once, with the place and what to do.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/Log.h"
#include "tests/support/TempHome.h"
#include "tuner/Settings.h"
#include "ui/SettingsStoreKeeper.h"

namespace {

using krt::Settings;
using krt::ui::SettingsStoreKeeper;

TEST(SettingsStoreKeeper, TakesWhatAnotherProgramSaved) {
    TempHome home;
    Settings window;
    SettingsStoreKeeper keeper(window);
    window.setNoteOption(2);  // the window's own change, not saved yet
    {
        Settings cli;
        cli.setRP(445.0f);
        ASSERT_TRUE(cli.saveSettingsToFile());
    }
    const auto changed = keeper.fileMayHaveChanged();
    EXPECT_EQ(changed, std::vector<std::string>{"referencepitch"});
    EXPECT_EQ(window.getRP(), 445.0f);
    EXPECT_EQ(window.getNoteOption(), 2);
    EXPECT_TRUE(keeper.message().empty());
    keeper.saveIfChanged();
    Settings later;
    EXPECT_EQ(later.getRP(), 445.0f);
    EXPECT_EQ(later.getNoteOption(), 2);
}

TEST(SettingsStoreKeeper, AnUnreadableFileIsToldUntilItIsRepaired) {
    for (const std::string& content : {std::string(4096, '\x9c'), std::string("<plist><dict><key>a</key>")}) {
        TempHome home;
        std::filesystem::create_directories(home.path() + "/Settings");
        const std::string file = home.path() + "/Settings/main.plist";
        TempHome::write(file, content);
        krt::LogCapture log;
        Settings window;
        SettingsStoreKeeper keeper(window);
        const std::string message = keeper.message();
        EXPECT_NE(message.find(file), std::string::npos) << message;
        EXPECT_NE(message.find("repair or remove"), std::string::npos) << message;
        window.setRP(450.0f);
        keeper.saveIfChanged();
        EXPECT_FALSE(keeper.save());
        EXPECT_EQ(keeper.message(), message);  // the same message, not another one
        EXPECT_EQ(TempHome::read(file), content);
        // Repaired (here: removed and saved anew by the command line).
        std::filesystem::remove(file);
        {
            Settings cli;
            cli.setNoteOption(1);
            ASSERT_TRUE(cli.saveSettingsToFile());
        }
        keeper.fileMayHaveChanged();
        EXPECT_TRUE(keeper.message().empty()) << keeper.message();
        EXPECT_EQ(window.getNoteOption(), 1);
        EXPECT_TRUE(keeper.save());
        EXPECT_EQ(Settings().getRP(), 450.0f);  // the window's change made while it was told
    }
}

// A full disk: every write beyond a few bytes fails (the file-size limit
// stands in for it, also when the tests run as root).
TEST(SettingsStoreKeeper, ASaveThatFailsIsToldWhileTheWindowRuns) {
    TempHome home;
    Settings window;
    SettingsStoreKeeper keeper(window);
    window.setRP(441.0f);
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit small = previous;
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    krt::LogCapture log;
    keeper.saveIfChanged();
    const std::string message = keeper.message();
    keeper.saveIfChanged();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &previous), 0);
    EXPECT_NE(message.find("cannot be saved to " + window.filePath()), std::string::npos) << message;
    EXPECT_NE(message.find("free disk space"), std::string::npos) << message;
    EXPECT_EQ(keeper.message(), message);
    keeper.saveIfChanged();
    EXPECT_TRUE(keeper.message().empty()) << keeper.message();
    EXPECT_EQ(Settings().getRP(), 441.0f);
}

}  // namespace
