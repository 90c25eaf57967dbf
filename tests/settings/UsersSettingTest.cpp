// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include <gtest/gtest.h>

#include "tests/support/TempHome.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "settings/UsersSetting.h"

using namespace krt;

TEST(UsersSetting, DefaultsWithoutAFile) {
    TempHome home;
    UsersSetting s;
    EXPECT_FALSE(s.isLocalExist());
    EXPECT_EQ(s.getMappingCC("5"), 64);
    EXPECT_EQ(s.getMappingCC("1"), 2);
    EXPECT_EQ(s.getMappingCC("9"), -1);
    EXPECT_EQ(s.getMappingCCForUI("3"), "None");
    EXPECT_EQ(s.getMappingCCForUI("2"), "CC 07");
    EXPECT_EQ(s.getMappingBackCC(7), 2);
    EXPECT_EQ(s.getMappingBackCC(99), -1);
    EXPECT_EQ(s.getStringData("1000"), "Sorvanta");
    EXPECT_EQ(s.getIntData("1002"), 22022017);
    EXPECT_EQ(paths::lastComponent(s.settingsFilePath()), "SorvantaUserSetting.plist");
}

TEST(UsersSetting, MappingEditsAreSavedAndReadBack) {
    TempHome home;
    {
        UsersSetting s;
        s.addMappingCC(3, 11);
        s.addMappingCC(3, 11);
        s.addMappingCC(1, 12);
        s.clearMappingCC(5);
        s.setMappingCC("4", makeArray({makeInteger(20)}));
        EXPECT_EQ(s.getMappingCC("3"), 11);
        EXPECT_EQ(s.getArrayData("1004"), nullptr);
        EXPECT_EQ(s.getDictionaryData("1004")->getArray("3")->count(), 1u);
        EXPECT_EQ(s.getDictionaryData("1004")->getArray("1")->count(), 2u);
        EXPECT_EQ(s.getMappingCC("5"), -1);
        ASSERT_TRUE(s.saveToFile());
    }
    UsersSetting s;
    EXPECT_TRUE(s.isLocalExist());
    EXPECT_FALSE(s.isUpdadedFromPrevious());
    EXPECT_EQ(s.getMappingCC("3"), 11);
    EXPECT_EQ(s.getMappingBackCC(12), 1);
    EXPECT_EQ(s.getMappingCC("4"), 20);
    EXPECT_EQ(s.getMappingCCForUI("5"), "None");
}

TEST(UsersSetting, StoredFilesAreUpgraded) {
    TempHome home;
    UsersSetting fresh;
    paths::createDirectories(fresh.defaultGroupURL());
    auto stored = makeDictionary();
    stored->set("1000", makeString("Other"));
    auto mapping = makeDictionary();
    mapping->set("1", makeArray({makeInteger(9)}));
    stored->set("1004", mapping);
    ASSERT_TRUE(plist::writeFile(fresh.settingsFilePath(), *stored, plist::Format::Xml));
    UsersSetting s;
    EXPECT_TRUE(s.isLocalExist());
    EXPECT_EQ(s.getStringData("1000"), "Sorvanta");  // always its default
    EXPECT_TRUE(s.isUpdadedFromPrevious());
    EXPECT_EQ(s.getMappingCC("1"), 9);
    EXPECT_EQ(s.getMappingCC("5"), 64);
    EXPECT_EQ(s.getMappingCC("2"), 7);

    // A mapping of the wrong kind falls back to the defaults.
    stored->set("1004", makeString("broken"));
    ASSERT_TRUE(plist::writeFile(fresh.settingsFilePath(), *stored, plist::Format::Xml));
    UsersSetting repaired;
    EXPECT_EQ(repaired.getMappingCC("5"), 64);
    // Defaults are copies: edits never leak into the table.
    repaired.addMappingCC(5, 1);
    EXPECT_EQ(UsersSetting().getDictionaryData("1004")->getArray("5")->count(), 1u);
}
