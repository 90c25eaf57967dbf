// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The one-time move of files from the folders earlier versions used.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/FileMigration.h"
#include "platform/Log.h"
#include "tests/support/TempHome.h"

namespace {

namespace fs = std::filesystem;
using krt::paths::moveEarlierFiles;

void put(const std::string& file, const std::string& text) {
    fs::create_directories(fs::path(file).parent_path());
    TempHome::write(file, text);
}

TEST(FileMigration, ATakenPlaceKeepsBothFilesAndNothingIsOverwritten) {
    TempHome home;
    const std::string data = home.path() + "/data";
    const std::string settings = home.path() + "/config";
    const std::string group = data + "/groups/group.org.krtuner.KRTuner";
    put(data + "/Settings/main.plist", "earlier settings");
    put(settings + "/main.plist", "newer settings");
    put(group + "/UserSetting/A.plist", "earlier A");
    put(group + "/UserSetting/B%2FC.plist", "earlier B/C");
    put(data + "/UserSetting/A.plist", "newer A");
    put(group + "/unmanagedstorage.plist", "chosen");

    krt::LogCapture log;
    const krt::paths::MovedFiles moved = moveEarlierFiles(data, settings);
    EXPECT_EQ(TempHome::read(settings + "/main.plist"), "newer settings");
    EXPECT_EQ(TempHome::read(data + "/Settings/main.plist"), "earlier settings");
    EXPECT_EQ(TempHome::read(data + "/UserSetting/A.plist"), "newer A");
    EXPECT_EQ(TempHome::read(group + "/UserSetting/A.plist"), "earlier A");
    EXPECT_EQ(TempHome::read(data + "/UserSetting/B%2FC.plist"), "earlier B/C");
    EXPECT_EQ(TempHome::read(data + "/unmanagedstorage.plist"), "chosen");
    EXPECT_FALSE(fs::exists(group + "/unmanagedstorage.plist"));
    EXPECT_EQ(moved.kept.size(), 2u);
    EXPECT_EQ(moved.moved.size(), 2u);
    EXPECT_TRUE(moved.failed.empty());
    EXPECT_TRUE(log.contains(group + "/UserSetting/A.plist stays where it is: " + data +
                             "/UserSetting/A.plist exists already"));

    // Again: the kept files stay, nothing else happens.
    const krt::paths::MovedFiles again = moveEarlierFiles(data, settings);
    EXPECT_TRUE(again.moved.empty());
    EXPECT_EQ(again.kept.size(), 2u);
}

TEST(FileMigration, WholeFoldersMoveAndEmptyEarlierFoldersGo) {
    TempHome home;
    const std::string data = home.path() + "/data";
    const std::string settings = home.path() + "/config";
    const std::string group = data + "/groups/group.org.krtuner.KRTuner";
    put(data + "/Settings/main.plist", "settings");
    put(group + "/UserSetting/A.plist", "A");
    put(group + "/SorvantaUserSetting.plist", "mapping");
    put(data + "/groups/group.other/x.plist", "another group's file");

    const krt::paths::MovedFiles moved = moveEarlierFiles(data, settings);
    EXPECT_EQ(moved.moved.size(), 3u);  // main.plist, the UserSetting folder, the mapping
    EXPECT_EQ(TempHome::read(settings + "/main.plist"), "settings");
    EXPECT_EQ(TempHome::read(data + "/UserSetting/A.plist"), "A");
    EXPECT_EQ(TempHome::read(data + "/SorvantaUserSetting.plist"), "mapping");
    EXPECT_FALSE(fs::exists(data + "/Settings"));
    EXPECT_FALSE(fs::exists(group));
    EXPECT_EQ(TempHome::read(data + "/groups/group.other/x.plist"), "another group's file");
}

TEST(FileMigration, TheSettingsFolderOfATestHomeStaysWhereItIs) {
    TempHome home;  // KRTUNER_HOME: the settings folder is <home>/Settings, as before
    put(home.path() + "/Settings/main.plist", "settings");
    const krt::paths::MovedFiles moved =
        moveEarlierFiles(home.path(), home.path() + "/Settings");
    EXPECT_TRUE(moved.moved.empty());
    EXPECT_EQ(TempHome::read(home.path() + "/Settings/main.plist"), "settings");
}

}  // namespace
