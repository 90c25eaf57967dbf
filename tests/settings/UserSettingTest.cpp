// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TempHome.h"
#include "platform/Log.h"
#include "platform/Plist.h"
#include "settings/KRGuider.h"
#include "settings/UserSetting.h"
#include "settings/UserSettingHelper.h"

using namespace krt;

namespace {

UserSettingHelper& helper() {
    return UserSettingHelper::sharedInstance();
}

const std::vector<std::string> kDescriptors = {
    "key:note1| type:enum| valueset:midinote(0>>103)| default:midinote(25)| folder:root",
    "key:note2| type:enum| valueset:midinote(0>>103)| default:midinote(25)| folder:root",
    "key:sw| type:enum| valueset:int(0:Off, 1:On)| default:int(0)| folder:ccmapping",
    "key:gain| type:primitive| range:[0, 100]| default:float(50)| folder:root",
};

std::string meta(const std::string& name, int version) {
    return helper().GenerateMetaData("group.test", name, version);
}

struct RecordingDelegate : UserSettingDelegate {
    struct Call {
        int64_t value;
        int32_t version;
        std::string key;
        std::string name;
    };
    std::vector<Call> calls;
    DictionaryPtr UserSetting_ValueIsConverting(const ObjectPtr& value, int32_t version,
                                                const std::string& key,
                                                const std::string& name) override {
        calls.push_back({value ? value->integerValue() : -999, version, key, name});
        // Each step moves every note up by one.
        if (key.rfind("note", 0) == 0)
            return helper().CreateValue("midinote", makeInteger(value->integerValue() + 1));
        return nullptr;
    }
};

void expectSameRecord(const DictionaryPtr& a, const DictionaryPtr& b, const std::string& key) {
    ASSERT_TRUE(a && b) << key;
    EXPECT_TRUE(a->get("value")->isEqual(*b->get("value"))) << key;
    EXPECT_EQ(*a->getString("displayvalue"), *b->getString("displayvalue")) << key;
    EXPECT_EQ(a->get("hash")->integerValue(), b->get("hash")->integerValue()) << key;
    EXPECT_EQ(*a->getString("type"), *b->getString("type")) << key;
}

}  // namespace

TEST(UserSetting, NewDocumentHoldsDefaults) {
    UserSetting doc(kDescriptors, meta("Mine", 1), nullptr);
    EXPECT_EQ(doc.displayvalue(), "Mine");
    EXPECT_EQ(doc.getBaseValue("note1")->integerValue(), 25);
    EXPECT_EQ(doc.getBaseValueAndType("note1"), "C#1");
    EXPECT_EQ(doc.getIndexOfObjectInValueSet("note1"), 25);
    EXPECT_EQ(doc.getIndexOfObjectInValueSet("gain"), -1);
    EXPECT_EQ(doc.getIndexOfObjectInValueSet("missing"), -1);
    EXPECT_EQ(doc.getValuesRangeForKey("note1")->count(), 104u);
    EXPECT_EQ(doc.getValuesRangeForKey("gain")->count(), 0u);
    EXPECT_EQ(doc.RootFolder()->count(), 3u);
    EXPECT_EQ(doc.CCMappingFolder()->count(), 1u);
    EXPECT_FALSE(doc.setBaseValue(makeInteger(1), "missing"));
    EXPECT_EQ(doc.getObjectValue("missing"), nullptr);
}

TEST(UserSetting, SearchesCompareHashes) {
    UserSetting doc(kDescriptors, meta("Mine", 1), nullptr);
    ASSERT_TRUE(doc.setBaseValue(makeInteger(60), "note2"));
    EXPECT_EQ(doc.findKeyWithValueOfTypeInFolderName(makeInteger(25), "midinote", "root"),
              (std::set<std::string>{"note1"}));
    ASSERT_TRUE(doc.setBaseValue(makeInteger(25), "note2"));
    EXPECT_EQ(doc.findKeyWithValueOfTypeInFolderName(makeInteger(25), "midinote", "root"),
              (std::set<std::string>{"note1", "note2"}));
    EXPECT_EQ(doc.findKeyWithValueInFolder(helper().ParseValue("midinote(C#1)"), doc.RootFolder()),
              (std::set<std::string>{"note1", "note2"}));
    EXPECT_TRUE(doc.findKeyWithValueInFolderName(helper().ParseValue("int(25)"), "root").empty());
    EXPECT_TRUE(doc.findKeyWithValueOfTypeInFolderName(makeInteger(1), "int", "nowhere").empty());
    EXPECT_EQ(
        doc.findKeyWithValueOfTypeInFolder(makeInteger(1), "int", doc.CCMappingFolder()).size(),
        0u);
    auto on = doc.findInValueRange(makeInteger(1), "int", "sw");
    ASSERT_NE(on, nullptr);
    EXPECT_EQ(*on->getString("displayvalue"), "On");
    EXPECT_EQ(doc.findInValueRange(makeInteger(1), "int", "gain"), nullptr);
}

TEST(UserSetting, SaveAndLoadRoundTripWithoutConversion) {
    TempHome home;
    const std::string path = home.path() + "/doc.plist";
    UserSetting doc(kDescriptors, meta("Mine", 2), nullptr);
    ASSERT_TRUE(doc.setBaseValue(makeInteger(67), "note1"));
    ASSERT_TRUE(doc.setBaseValue(makeInteger(1), "sw"));
    ASSERT_TRUE(doc.setBaseValue(makeReal(12.25), "gain"));
    ASSERT_TRUE(doc.saveToFile(path));

    // The file holds the four folders, never the guiders, with typed values.
    auto file = asDictionary(plist::readFile(path));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->keys(),
              (std::vector<std::string>{"root", "ccmapping", "descriptor", "system"}));
    auto note1 = file->getDictionary("root")->getDictionary("note1");
    EXPECT_EQ(note1->get("value")->kind(), ObjectKind::Integer);
    EXPECT_EQ(file->getDictionary("root")->getDictionary("gain")->get("value")->kind(),
              ObjectKind::Real);
    EXPECT_EQ(*file->getDictionary("system")->getString("version"), "2");

    // Loading the raw user data rebuilds the guiders from the stored descriptors.
    auto raw = helper().LoadUserDataFromFile(path);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->guider.count(), 4u);
    EXPECT_EQ(raw->guider.get("note1")->getBaseValue()->integerValue(), 67);

    RecordingDelegate delegate;
    UserSetting loaded(path, kDescriptors, meta("Ignored", 2), &delegate);
    EXPECT_TRUE(loaded.loadedFromFile());
    EXPECT_TRUE(delegate.calls.empty());
    EXPECT_EQ(loaded.displayvalue(), "Mine");  // the name inside the file
    for (const char* key : {"note1", "note2", "sw", "gain"})
        expectSameRecord(loaded.getObjectValue(key), doc.getObjectValue(key), key);
    EXPECT_EQ(*loaded.getObjectValue("sw")->getString("displayvalue"), "On");
}

TEST(UserSetting, OlderFileIsConvertedOneVersionAtATime) {
    TempHome home;
    const std::string path = home.path() + "/old.plist";
    UserSetting old(kDescriptors, meta("Old", 1), nullptr);
    ASSERT_TRUE(old.setBaseValue(makeInteger(40), "note1"));
    ASSERT_TRUE(old.saveToFile(path));

    RecordingDelegate delegate;
    UserSetting loaded(path, kDescriptors, meta("x", 3), &delegate);
    // Every variable of the file, twice: versions 1 then 2, each step seeing the last.
    ASSERT_EQ(delegate.calls.size(), 8u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(delegate.calls[i].version, 1);
    for (size_t i = 4; i < 8; ++i) EXPECT_EQ(delegate.calls[i].version, 2);
    std::vector<int64_t> note1Values;
    for (const auto& c : delegate.calls) {
        EXPECT_EQ(c.name, "Old");
        if (c.key == "note1") note1Values.push_back(c.value);
    }
    EXPECT_EQ(note1Values, (std::vector<int64_t>{40, 41}));
    EXPECT_EQ(loaded.getBaseValue("note1")->integerValue(), 42);
    EXPECT_EQ(loaded.getBaseValue("note2")->integerValue(), 27);
    EXPECT_EQ(*loaded.MetaDataFolder()->getString("version"), "3");
}

TEST(UserSetting, NewerFileLoadsWithoutConversionAndIsLogged) {
    TempHome home;
    const std::string path = home.path() + "/new.plist";
    UserSetting newer(kDescriptors, meta("New", 5), nullptr);
    ASSERT_TRUE(newer.setBaseValue(makeInteger(70), "note1"));
    ASSERT_TRUE(newer.saveToFile(path));
    RecordingDelegate delegate;
    LogCapture log;
    UserSetting loaded(path, kDescriptors, meta("x", 1), &delegate);
    EXPECT_TRUE(delegate.calls.empty());
    EXPECT_EQ(loaded.getBaseValue("note1")->integerValue(), 70);
    EXPECT_TRUE(log.contains("without conversion"));
}

TEST(UserSetting, CarryOverKeepsOnlyDeclaredValuesTheGuidersAccept) {
    TempHome home;
    const std::string path = home.path() + "/doc.plist";
    // A file with an extra variable, a note outside the current set, and no "gain".
    UserSetting stored(
        {"key:note1| type:enum| valueset:midinote(0>>127)| default:midinote(110)| folder:root",
         "key:note2| type:enum| valueset:midinote(0>>103)| default:midinote(50)| folder:root",
         "key:extra| type:enum| valueset:int(1)| default:int(1)| folder:root"},
        meta("Stored", 1), nullptr);
    ASSERT_TRUE(stored.saveToFile(path));
    UserSetting loaded(path, kDescriptors, meta("x", 1), nullptr);
    EXPECT_EQ(loaded.getBaseValue("note1")->integerValue(), 25);  // 110 refused: default kept
    EXPECT_EQ(loaded.getBaseValue("note2")->integerValue(), 50);
    EXPECT_EQ(loaded.getObjectValue("extra"), nullptr);
    EXPECT_FALSE(loaded.RootFolder()->contains("extra"));
    EXPECT_EQ(loaded.getBaseValue("gain")->doubleValue(), 50.0);
}

TEST(UserSetting, UnreadableFileKeepsDefaults) {
    TempHome home;
    const std::string path = home.path() + "/bad.plist";
    TempHome::write(path, "<plist><dict><key>root</key>");
    UserSetting loaded(path, kDescriptors, meta("x", 1), nullptr);
    EXPECT_FALSE(loaded.loadedFromFile());
    EXPECT_FALSE(loaded.loadError().empty());
    EXPECT_EQ(loaded.getBaseValue("note1")->integerValue(), 25);
    UserSetting missing(home.path() + "/none.plist", kDescriptors, meta("x", 1), nullptr);
    EXPECT_FALSE(missing.loadedFromFile());
    // Not a dictionary at the top.
    TempHome::write(path, "<plist><array/></plist>");
    EXPECT_EQ(helper().LoadUserDataFromFile(path), nullptr);
}

TEST(UserSetting, ShouldDeallocateDropsEverything) {
    RecordingDelegate delegate;
    UserSetting doc(kDescriptors, meta("Mine", 1), &delegate);
    doc.shouldDeallocate();
    EXPECT_EQ(doc.delegate(), nullptr);
    EXPECT_EQ(doc.UserData(), nullptr);
    EXPECT_EQ(doc.RootFolder(), nullptr);
    EXPECT_EQ(doc.getObjectValue("note1"), nullptr);
}

TEST(UserSetting, DebugDumpListsEveryVariable) {
    UserSetting doc(kDescriptors, meta("Mine", 1), nullptr);
    LogCapture log;
    helper().DebugUserData(*doc.UserData());
    ASSERT_EQ(log.lines().size(), 4u + 4u);
    EXPECT_EQ(log.lines().front(), ".......... BEGIN DEBUG ..........");
    EXPECT_EQ(log.lines()[1], "-Name: [Mine]");
    EXPECT_EQ(log.lines()[3], " 1.           note1  => midinote(25) - C#1");
    EXPECT_EQ(log.lines().back(), ".......... END DEBUG ..........");
}
