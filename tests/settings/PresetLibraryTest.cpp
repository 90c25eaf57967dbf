// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "tests/support/TempHome.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "settings/BuiltinPresets.h"
#include "settings/PresetFileName.h"
#include "settings/UserSettingController.h"
#include "settings/UserSettingHelper.h"

using namespace krt;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Every regular file under the home, with its content.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[e.path().string()] = TempHome::read(e.path().string());
    return out;
}

std::vector<int64_t> notesOf(const UserSettingController::PresetPtr& p) {
    std::vector<int64_t> out;
    for (int i = 0; i < kPresetNoteCount; ++i)
        out.push_back(p->getBaseValue(presetNoteKey(i))->integerValue());
    return out;
}

void setNotes(UserSettingController& lib, const std::string& name, std::vector<int> notes) {
    auto p = lib.preset(name);
    ASSERT_NE(p, nullptr) << name;
    for (int i = 0; i < kPresetNoteCount; ++i)
        ASSERT_TRUE(p->setBaseValue(makeInteger(notes[i]), presetNoteKey(i))) << name;
}

}  // namespace

TEST(PresetLibrary, FirstStartCreatesTheFolderAndAWorkingPresetInMemory) {
    TempHome home;
    auto lib = makePresetLibrary();
    const std::string container = paths::groupContainer(kPresetGroupIdentifier);
    EXPECT_EQ(lib->appGroupURL(), container);
    EXPECT_TRUE(paths::isDirectory(container + "/UserSetting"));
    EXPECT_TRUE(filesIn(container + "/UserSetting").empty());  // nothing written until _save
    auto storage = asDictionary(plist::readFile(container + "/unmanagedstorage.plist"));
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(storage->count(), 0u);
    EXPECT_TRUE(lib->isFirstTimeRun());
    EXPECT_EQ(lib->ListPresetName(), (std::vector<std::string>{"default"}));
    EXPECT_EQ(lib->ActivePresetName(), "default");
    EXPECT_EQ(lib->ActivePreset(), lib->preset("default"));
    EXPECT_EQ(lib->getIntValue("note1"), 25);
    EXPECT_EQ(lib->getDisplayValue("note1"), "C#1");
    EXPECT_EQ(lib->getHashValue("note1"), 824);
    EXPECT_EQ(lib->_getDefaultDescriptor()->count(), 6u);
    EXPECT_EQ(lib->getIndexOfObjectInValueSet("note1"), 25);
    EXPECT_EQ(lib->getValuesRangeForKey("note6")->count(), 104u);
    EXPECT_EQ(lib->findKeysWithValueOfTypeInFolderName(makeInteger(25), "midinote", "root").size(),
              6u);
    EXPECT_EQ(lib->findKeysInRootWithValue(lib->_getObjectValue("note2")).size(), 6u);
    EXPECT_TRUE(lib->findKeysInCCMappingWithValueOfType(makeInteger(25), "midinote").empty());
    ASSERT_TRUE(lib->_setBaseValue(makeInteger(60), "note2"));
    EXPECT_EQ(lib->findKeysInRootWithValueOfType(makeInteger(60), "midinote"),
              (std::set<std::string>{"note2"}));
    EXPECT_EQ(lib->_getBaseValueAndType("note2"), "C4");
    EXPECT_EQ(lib->getFloatValue("note2"), 60.0f);
    EXPECT_EQ(lib->getStringValue("note2"), "60");
    EXPECT_TRUE(lib->getBoolValue("note2"));
    EXPECT_FALSE(lib->_setBaseValue(makeInteger(104), "note2"));
    EXPECT_FALSE(lib->_setBaseValue(makeInteger(60), "note7"));
}

TEST(PresetLibrary, StartAfterASaveFindsTheSavedPresets) {
    TempHome home;
    {
        auto lib = makePresetLibrary();
        ASSERT_TRUE(lib->_setBaseValue(makeInteger(64), "note3"));
        ASSERT_TRUE(lib->_newPreset("Mine"));
        setNotes(*lib, "Mine", {40, 45, 50, 55, 59, 64});
        lib->UnManagedStorage()->set("preset", makeString("Mine"));
        ASSERT_TRUE(lib->_save());
        EXPECT_EQ(filesIn(lib->userSettingFolderURL()),
                  (std::vector<std::string>{"Mine.plist", "default.plist"}));
    }
    auto lib = makePresetLibrary();
    EXPECT_FALSE(lib->isFirstTimeRun());
    EXPECT_EQ(lib->getIntValue("note3"), 64);
    EXPECT_EQ(notesOf(lib->preset("Mine")), (std::vector<int64_t>{40, 45, 50, 55, 59, 64}));
    EXPECT_EQ(lib->preset("Mine")->fileUrl(), lib->userSettingFolderURL() + "/Mine.plist");
    EXPECT_EQ(*lib->UnManagedStorage()->getString("preset"), "Mine");
}

TEST(PresetLibrary, NewDeleteAndCopy) {
    TempHome home;
    auto lib = makePresetLibrary();
    EXPECT_FALSE(lib->_newPreset("default"));
    EXPECT_FALSE(lib->_deletePreset("nothing"));
    ASSERT_TRUE(lib->_newPreset("A"));
    setNotes(*lib, "A", {67, 74, 81, 88, 0, 0});
    ASSERT_TRUE(lib->_copyPresetToCurrentPreset("A"));
    EXPECT_EQ(notesOf(lib->ActivePreset()), (std::vector<int64_t>{67, 74, 81, 88, 0, 0}));
    EXPECT_FALSE(lib->_copyPresetToCurrentPreset("not there"));
    // A preset never saved is deleted without a file.
    EXPECT_TRUE(lib->_deletePreset("A"));
    EXPECT_EQ(lib->ListPresetName(), (std::vector<std::string>{"default"}));
    // Deleting the active preset leaves it active.
    EXPECT_TRUE(lib->_deletePreset("default"));
    EXPECT_EQ(lib->ActivePresetName(), "default");
    EXPECT_NE(lib->ActivePreset(), nullptr);
}

TEST(PresetLibrary, DeleteRemovesTheSavedFile) {
    TempHome home;
    auto lib = makePresetLibrary();
    ASSERT_TRUE(lib->_newPreset("Gone"));
    ASSERT_TRUE(lib->_save());
    const std::string file = lib->userSettingFolderURL() + "/Gone.plist";
    ASSERT_TRUE(paths::isRegularFile(file));
    EXPECT_TRUE(lib->_deletePreset("Gone"));
    EXPECT_FALSE(paths::exists(file));
}

TEST(PresetLibrary, TwoFilesWithTheSameInternalName) {
    TempHome home;
    std::string folder;
    {
        auto lib = makePresetLibrary();
        folder = lib->userSettingFolderURL();
        ASSERT_TRUE(lib->_newPreset("Twin"));
        setNotes(*lib, "Twin", {50, 50, 50, 50, 50, 50});
        ASSERT_TRUE(lib->_save());
    }
    // A second file named otherwise, holding the same preset name.
    fs::copy_file(folder + "/Twin.plist", folder + "/Zwin.plist");
    {
        auto stored = asDictionary(plist::readFile(folder + "/Zwin.plist"));
        stored->getDictionary("root")->getDictionary("note1")->set("value", makeInteger(60));
        ASSERT_TRUE(plist::writeFile(folder + "/Zwin.plist", *stored, plist::Format::Xml));
    }
    auto lib = makePresetLibrary();
    const auto& names = lib->ListPresetName();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Twin"), 2);
    // The file named after the preset is the one a save writes, so it is kept,
    // although the copy sorts later.
    EXPECT_EQ(lib->preset("Twin")->getBaseValue("note1")->integerValue(), 50);
    EXPECT_EQ(lib->preset("Twin")->fileUrl(), folder + "/Twin.plist");
}

// A preset file renamed by the user: the first save writes a file named after
// the preset beside it; every later start must load what was saved.
TEST(PresetLibrary, SavesOfAPresetFromARenamedFileAreWhatTheNextStartLoads) {
    TempHome home;
    std::string folder;
    {
        auto lib = makePresetLibrary();
        folder = lib->userSettingFolderURL();
        ASSERT_TRUE(lib->_newPreset("Mine"));
        setNotes(*lib, "Mine", {40, 45, 50, 55, 59, 64});
        ASSERT_TRUE(lib->_save());
    }
    fs::rename(folder + "/Mine.plist", folder + "/zzz.plist");
    for (const std::vector<int>& notes : {std::vector<int>{38, 45, 50, 55, 57, 62},
                                          std::vector<int>{38, 45, 50, 55, 57, 64}}) {
        auto lib = makePresetLibrary();
        ASSERT_NE(lib->preset("Mine"), nullptr);
        setNotes(*lib, "Mine", notes);
        ASSERT_TRUE(lib->_save());
        auto next = makePresetLibrary();
        ASSERT_NE(next->preset("Mine"), nullptr);
        EXPECT_EQ(notesOf(next->preset("Mine")),
                  std::vector<int64_t>(notes.begin(), notes.end()));
    }
    // The renamed file is left as it was.
    EXPECT_TRUE(paths::isRegularFile(folder + "/zzz.plist"));
    // A delete removes every file holding the preset: it does not come back.
    {
        auto lib = makePresetLibrary();
        EXPECT_TRUE(lib->_deletePreset("Mine"));
    }
    auto lib = makePresetLibrary();
    EXPECT_EQ(lib->preset("Mine"), nullptr);
    EXPECT_FALSE(paths::exists(folder + "/zzz.plist"));
    EXPECT_FALSE(paths::exists(folder + "/Mine.plist"));
}

TEST(PresetLibrary, NamesThatCannotBeFileNamesStayInsideTheFolder) {
    TempHome home;
    const std::vector<std::string> names = {"../../evil", "a/b",       "..",
                                            ".hidden",    "tab\there", std::string(300, 'x'),
                                            "50% off"};
    std::string folder;
    {
        auto lib = makePresetLibrary();
        folder = lib->userSettingFolderURL();
        for (const auto& n : names) ASSERT_TRUE(lib->_newPreset(n) || n == "tab\there") << n;
        EXPECT_FALSE(lib->_newPreset("tab\there"));  // control characters cannot be names
        EXPECT_FALSE(lib->_newPreset(""));
        EXPECT_FALSE(lib->_newPreset("A: B"));
        EXPECT_FALSE(lib->_newPreset("x|version:9"));
        EXPECT_FALSE(lib->_newPreset(" padded "));
        // Not UTF-8: it would make the preset file, unmanagedstorage.plist and
        // main.plist ill-formed XML.
        for (const char* bad : {"\xff\xfe", "caf\xc3", "\xc0\xaf", "\xed\xa0\x80"}) {
            EXPECT_FALSE(lib->_newPreset(bad)) << bad;
            EXPECT_NE(UserSettingController::checkPresetName(bad).find("UTF-8"), std::string::npos);
        }
        EXPECT_TRUE(lib->_newPreset("Caf\xc3\xa9 \xf0\x9f\x8e\xb8"));
        EXPECT_EQ(UserSettingController::checkPresetName("a/b"), "");
        EXPECT_NE(UserSettingController::checkPresetName("A: B"), "");
        ASSERT_TRUE(lib->_save());
    }
    // Everything under the home is inside the preset folder or the container.
    for (const auto& [path, content] : snapshot(home.path())) {
        const auto rel = fs::path(path).lexically_relative(fs::path(folder).parent_path());
        EXPECT_FALSE(rel.empty() || rel.string().rfind("..", 0) == 0) << path;
    }
    EXPECT_FALSE(fs::exists(fs::path(home.path()).parent_path() / "evil"));
    for (const auto& leaf : filesIn(folder)) {
        EXPECT_NE(leaf.front(), '.') << leaf;
        EXPECT_LE(leaf.size(), kMaxPresetFileStemBytes + 6) << leaf;
    }
    // And they all come back under their own names.
    auto lib = makePresetLibrary();
    for (const auto& n : names) {
        if (n == "tab\there") continue;
        ASSERT_NE(lib->preset(n), nullptr) << n;
        EXPECT_EQ(lib->preset(n)->displayvalue(), n);
    }
    EXPECT_TRUE(lib->_deletePreset("../../evil"));
    EXPECT_EQ(lib->preset("../../evil"), nullptr);
}

TEST(PresetLibrary, FileStemsAreSafeAndDistinct) {
    struct Case {
        const char* name;
        const char* stem;
    } cases[] = {
        {"Guitar - Drop D", "Guitar - Drop D"},
        {"Ukelele - 5 String(Doubled 4th)", "Ukelele - 5 String(Doubled 4th)"},
        {"../../evil", "%2E.%2F..%2Fevil"},
        {"a/b", "a%2Fb"},
        {"a%2Fb", "a%252Fb"},
        {"", "%empty"},
        {"Café", "Café"},
    };
    for (const auto& c : cases) EXPECT_EQ(presetFileStem(c.name), c.stem) << c.name;
    const std::string longA(300, 'a'), longB = std::string(299, 'a') + "b";
    EXPECT_LE(presetFileStem(longA).size(), kMaxPresetFileStemBytes);
    EXPECT_NE(presetFileStem(longA), presetFileStem(longB));
}

TEST(PresetLibrary, CorruptFilesAreSkippedLoggedAndNeverOverwritten) {
    TempHome home;
    std::string folder, container;
    {
        auto lib = makePresetLibrary();
        folder = lib->userSettingFolderURL();
        container = lib->appGroupURL();
        ASSERT_TRUE(lib->_newPreset("Keep"));
        setNotes(*lib, "Keep", {40, 41, 42, 43, 44, 45});
        ASSERT_TRUE(lib->_save());
    }
    const std::string corrupt = "<?xml version=\"1.0\"?><plist><dict><key>root</key>";
    TempHome::write(folder + "/Broken.plist", corrupt);
    TempHome::write(folder + "/Empty.plist", "");
    TempHome::write(folder + "/Nameless.plist",
                    "<plist><dict><key>root</key><dict/></dict></plist>");
    TempHome::write(container + "/unmanagedstorage.plist", "garbage");
    {
        LogCapture log;
        auto lib = makePresetLibrary();
        EXPECT_TRUE(log.contains("skipping preset file " + folder + "/Broken.plist"));
        EXPECT_TRUE(log.contains("skipping preset file " + folder + "/Empty.plist"));
        EXPECT_TRUE(log.contains("skipping preset file " + folder + "/Nameless.plist"));
        EXPECT_TRUE(log.contains("unmanagedstorage.plist"));
        EXPECT_EQ(lib->skippedPresetFiles().size(), 3u);
        EXPECT_FALSE(lib->isFirstTimeRun());
        EXPECT_EQ(lib->ListPresetName(), (std::vector<std::string>{"Keep", "default"}));
        EXPECT_EQ(notesOf(lib->preset("Keep")), (std::vector<int64_t>{40, 41, 42, 43, 44, 45}));
        EXPECT_EQ(lib->UnManagedStorage()->count(), 0u);
        // A preset of the corrupt file's name is saved elsewhere.
        ASSERT_TRUE(lib->_newPreset("Broken"));
        ASSERT_TRUE(lib->_save());
        EXPECT_NE(lib->preset("Broken")->fileUrl(), folder + "/Broken.plist");
    }
    EXPECT_EQ(TempHome::read(folder + "/Broken.plist"), corrupt);
    EXPECT_EQ(TempHome::read(folder + "/Empty.plist"), "");
    auto lib = makePresetLibrary();
    EXPECT_NE(lib->preset("Broken"), nullptr);
    EXPECT_TRUE(lib->_deletePreset("Broken"));
    EXPECT_EQ(TempHome::read(folder + "/Broken.plist"), corrupt);
}

TEST(PresetLibrary, DeeplyNestedFilesAreSkippedNotFatal) {
    TempHome home;
    std::string folder, container;
    {
        auto lib = makePresetLibrary();
        folder = lib->userSettingFolderURL();
        container = lib->appGroupURL();
        ASSERT_TRUE(lib->_newPreset("Keep"));
        ASSERT_TRUE(lib->_save());
    }
    std::string deep = "<plist><dict><key>root</key>";
    for (int i = 0; i < 200000; ++i) deep += "<array>";
    TempHome::write(folder + "/Deep.plist", deep);
    TempHome::write(container + "/unmanagedstorage.plist", deep);
    {
        LogCapture log;
        auto lib = makePresetLibrary();
        EXPECT_TRUE(log.contains("skipping preset file " + folder + "/Deep.plist"));
        EXPECT_TRUE(log.contains("nested too deeply"));
        EXPECT_EQ(lib->ListPresetName(), (std::vector<std::string>{"Keep", "default"}));
    }
    EXPECT_EQ(TempHome::read(folder + "/Deep.plist"), deep);
}

TEST(PresetLibrary, FailedSaveKeepsTheOldFilesAndIsLogged) {
    TempHome home;
    auto lib = makePresetLibrary();
    ASSERT_TRUE(lib->_newPreset("A"));
    ASSERT_TRUE(lib->_newPreset("B"));
    ASSERT_TRUE(lib->_save());
    const auto before = snapshot(home.path());

    // Change everything, then let every write break off after 64 bytes: a file
    // size limit holds for root too, so each write stops half-way.
    setNotes(*lib, "A", {60, 61, 62, 63, 64, 65});
    setNotes(*lib, "B", {70, 71, 72, 73, 74, 75});
    lib->UnManagedStorage()->set("preset", makeString("A"));
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = old;
    tiny.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    bool saved = true;
    {
        LogCapture log;
        saved = lib->_save();
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_TRUE(log.contains("could not save " + lib->userSettingFolderURL() + "/A.plist"));
        EXPECT_TRUE(log.contains("could not save " + lib->unmanagedstorageURL()));
    }
    EXPECT_FALSE(saved);
    // Old files intact, no half-written temporary left behind.
    EXPECT_EQ(snapshot(home.path()), before);

    // A target that became a non-empty folder fails alone; the rest is saved.
    const std::string b = lib->userSettingFolderURL() + "/B.plist";
    fs::remove(b);
    fs::create_directory(b);
    TempHome::write(b + "/keep", "x");
    {
        LogCapture log;
        EXPECT_FALSE(lib->_save());
        EXPECT_TRUE(log.contains("could not save " + b));
    }
    EXPECT_EQ(TempHome::read(b + "/keep"), "x");
    auto reloaded = makePresetLibrary();
    EXPECT_EQ(notesOf(reloaded->preset("A")), (std::vector<int64_t>{60, 61, 62, 63, 64, 65}));
}

TEST(PresetLibrary, ConversionRequestsReachTheOwner) {
    struct Owner : UserSettingControllerDelegate {
        int calls = 0;
        DictionaryPtr UserSettingController_ValueIsConverting(const ObjectPtr&, int32_t,
                                                              const std::string&,
                                                              const std::string& name) override {
            ++calls;
            EXPECT_EQ(name, "Old");
            return nullptr;
        }
    } owner;
    TempHome home;
    const std::string folder = paths::groupContainer(kPresetGroupIdentifier) + "/UserSetting";
    paths::createDirectories(folder);
    auto& helper = UserSettingHelper::sharedInstance();
    UserSetting old(presetDescriptors(), helper.GenerateMetaData(kPresetGroupIdentifier, "Old", 0),
                    nullptr);
    ASSERT_TRUE(old.saveToFile(folder + "/Old.plist"));
    UserSettingController lib(presetDescriptors(), presetMetaData(), &owner);
    EXPECT_EQ(owner.calls, 6);
    EXPECT_NE(lib.preset("Old"), nullptr);
}
