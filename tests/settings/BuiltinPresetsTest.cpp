// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include <gtest/gtest.h>

#include "tests/support/TempHome.h"
#include "settings/BuiltinPresets.h"
#include "settings/UserSettingController.h"

using namespace krt;

namespace {
std::vector<int64_t> notesOf(const UserSettingController& lib, const std::string& name) {
    std::vector<int64_t> out;
    auto p = lib.preset(name);
    if (!p) return out;
    for (int i = 0; i < kPresetNoteCount; ++i)
        out.push_back(p->getBaseValue(presetNoteKey(i))->integerValue());
    return out;
}
}  // namespace

TEST(BuiltinPresets, DescriptorsAndMetadata) {
    const auto d = presetDescriptors();
    ASSERT_EQ(d.size(), 6u);
    EXPECT_EQ(d[0],
              "key:note1| type:enum| valueset:midinote(0>>103)| default:midinote(25)| folder:root");
    EXPECT_EQ(d[5],
              "key:note6| type:enum| valueset:midinote(0>>103)| default:midinote(25)| folder:root");
    EXPECT_EQ(presetMetaData(),
              std::string("bundle:") + kPresetGroupIdentifier + "| name:Veltaro| version:1");
}

TEST(BuiltinPresets, FirstRunFillsTheLibraryInTableOrder) {
    TempHome home;
    auto lib = makePresetLibrary();
    setupUserSettingPreset(*lib, "Guitar - Standard tuning");
    ASSERT_EQ(lib->ListPresetName().size(), 39u);
    EXPECT_EQ(lib->ListPresetName()[0], "default");
    for (size_t i = 0; i < builtinTunings().size(); ++i)
        EXPECT_EQ(lib->ListPresetName()[i + 1], builtinTunings()[i].name);
    EXPECT_EQ(lib->ActivePresetName(), "default");
    EXPECT_EQ(lib->getIntValue("note1"), 25);
    EXPECT_EQ(*lib->UnManagedStorage()->getString("preset"), "Guitar - Standard tuning");
    EXPECT_EQ(notesOf(*lib, "Strings - Violin"), (std::vector<int64_t>{67, 74, 81, 88, 0, 0}));
    EXPECT_EQ(notesOf(*lib, "Bass - BEADGC"), (std::vector<int64_t>{35, 40, 45, 50, 55, 60}));
    EXPECT_EQ(notesOf(*lib, "Guitar - DAD-ADD"), (std::vector<int64_t>{50, 57, 62, 69, 62, 74}));
    EXPECT_EQ(notesOf(*lib, "Brass Instruments"), (std::vector<int64_t>{70, 75, 77, 82, 87, 89}));
    EXPECT_EQ(notesOf(*lib, "Guitar - Drop B"), (std::vector<int64_t>{47, 54, 59, 64, 68, 73}));
    // Choosing a built-in preset copies it into the working preset.
    ASSERT_TRUE(lib->_copyPresetToCurrentPreset("Guitar - Open E"));
    EXPECT_EQ(notesOf(*lib, "default"), (std::vector<int64_t>{52, 59, 64, 68, 71, 76}));
}

TEST(BuiltinPresets, AnExistingPresetKeepsItsNotesAndLaterRunsAddNothing) {
    TempHome home;
    {
        auto lib = makePresetLibrary();
        // A library with "Guitar - Drop D" of its own but no working preset yet.
        ASSERT_TRUE(lib->_newPreset("Guitar - Drop D"));
        lib->setActivePresetName("Guitar - Drop D");
        for (int i = 0; i < kPresetNoteCount; ++i)
            ASSERT_TRUE(lib->_setBaseValue(makeInteger(30 + i), presetNoteKey(i)));
        ASSERT_TRUE(lib->_deletePreset("default"));
        ASSERT_TRUE(lib->_save());
    }
    {
        auto lib = makePresetLibrary();
        ASSERT_TRUE(lib->isFirstTimeRun());
        setupUserSettingPreset(*lib, "Guitar - Drop D");
        EXPECT_EQ(lib->ListPreset().size(), 39u);
        EXPECT_EQ(notesOf(*lib, "Guitar - Drop D"), (std::vector<int64_t>{30, 31, 32, 33, 34, 35}));
        ASSERT_TRUE(lib->_save());
    }
    auto lib = makePresetLibrary();
    EXPECT_FALSE(lib->isFirstTimeRun());
    setupUserSettingPreset(*lib, "Banjo - C");
    EXPECT_EQ(lib->ListPreset().size(), 39u);
    EXPECT_EQ(*lib->UnManagedStorage()->getString("preset"), "Banjo - C");
    EXPECT_EQ(notesOf(*lib, "Strings - Violin"), (std::vector<int64_t>{67, 74, 81, 88, 0, 0}));
}
