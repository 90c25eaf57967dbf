// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include <gtest/gtest.h>

#include <cmath>

#include "settings/KRGuider.h"
#include "settings/UserSettingHelper.h"

using namespace krt;

namespace {

UserSettingHelper& helper() {
    return UserSettingHelper::sharedInstance();
}

UserDataPtr makeUserData(const std::vector<std::string>& descriptors) {
    return helper().CreateUserDataWithArrayDescriptor(descriptors,
                                                      "bundle:b| name:test| version:1");
}

std::string display(const DictionaryPtr& r) {
    return r->getString("displayvalue") ? *r->getString("displayvalue") : "";
}

const char* kNote =
    "key:note| type:enum| valueset:midinote(0>>103)| default:midinote(25)| folder:root";
const char* kSwitch =
    "key:sw| type:enum| valueset:int(0:Off, 1:On)| default:int(0)| folder:ccmapping";
const char* kGain = "key:gain| type:primitive| range:[0, 100]| default:float(50)| folder:root";
const char* kHigh =
    "key:high| type:enum| valueset:midinote(0>>103)| default:midinote(110)| folder:root";

}  // namespace

TEST(Guider, EnumTakesOnlyValuesOfItsSetAndStoresTheSetsRecord) {
    auto u = makeUserData({kNote});
    auto g = std::dynamic_pointer_cast<KRGuiderEnum>(u->guider.get("note"));
    ASSERT_NE(g, nullptr);
    // The default was replaced by the set's own record.
    EXPECT_EQ(g->getObjectValue(), g->getValueSetWithHash(824));
    EXPECT_EQ(u->folder("root")->get("note"), g->getObjectValue());

    EXPECT_FALSE(g->setObjectValue(helper().ParseValue("midinote(104)")));
    EXPECT_FALSE(g->setBaseValue(makeInteger(-1)));
    EXPECT_FALSE(g->setBaseValue(makeInteger(60), "int"));  // int 60 hashes differently
    EXPECT_EQ(g->getBaseValue()->integerValue(), 25);

    auto c4 = helper().ParseValue("midinote(60)");
    ASSERT_TRUE(g->setObjectValue(c4));
    EXPECT_NE(g->getObjectValue(), c4);                           // not the caller's record...
    EXPECT_EQ(g->getObjectValue(), g->getValueSetWithHash(859));  // ...but the set's
    EXPECT_EQ(display(g->getObjectValue()), "C4");
    EXPECT_TRUE(g->setBaseValue(makeInteger(62)));
    EXPECT_EQ(g->getBaseValueAndType(), "D4");
    EXPECT_TRUE(g->setBaseValue(makeString("64"), "midinote"));
    EXPECT_EQ(u->folder("root")->getDictionary("note")->get("value")->integerValue(), 64);
}

TEST(Guider, EnumLabelsAndTheFreshDisplayText) {
    auto u = makeUserData({kSwitch});
    auto g = u->guider.get("sw");
    ASSERT_TRUE(g->setBaseValue(makeInteger(1)));
    EXPECT_EQ(display(g->getObjectValue()), "On");
    EXPECT_EQ(g->getBaseValueAndType(), "01");
    EXPECT_EQ(display(u->folder("ccmapping")->getDictionary("sw")), "On");
}

TEST(Guider, EnumDefaultOutsideItsSetStaysUntilACheckedWrite) {
    auto u = makeUserData({kHigh});
    auto g = std::dynamic_pointer_cast<KRGuiderEnum>(u->guider.get("high"));
    EXPECT_EQ(g->getBaseValue()->integerValue(), 110);
    EXPECT_FALSE(
        g->checkHashValueInRange(helper().TranslateValueToHash(makeInteger(110), "midinote")));
    EXPECT_FALSE(g->setBaseValue(makeInteger(111)));
    EXPECT_TRUE(g->setBaseValue(makeInteger(100)));
    EXPECT_EQ(g->getBaseValue()->integerValue(), 100);
}

TEST(Guider, UncheckedWritesStoreAnyRecord) {
    auto u = makeUserData({kNote, kGain});
    auto outside = helper().ParseValue("midinote(120)");
    EXPECT_TRUE(u->guider.get("note")->setObjectValue(outside, false));
    EXPECT_EQ(u->guider.get("note")->getObjectValue(), outside);
    EXPECT_FALSE(u->guider.get("note")->setObjectValue(helper().ParseValue("midinote(121)"), true));
    auto big = helper().ParseValue("float(1000)");
    EXPECT_FALSE(u->guider.get("gain")->setObjectValue(big, true));
    EXPECT_TRUE(u->guider.get("gain")->setObjectValue(big, false));
    EXPECT_EQ(u->folder("root")->get("gain"), big);
}

TEST(Guider, PrimitiveBoundsAreInclusiveAndTypesMustMatch) {
    auto u = makeUserData({kGain});
    auto g = std::dynamic_pointer_cast<KRGuiderPrimitive>(u->guider.get("gain"));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->LowestValue(), 0.0f);
    EXPECT_EQ(g->HighestValue(), 100.0f);
    struct Case {
        ObjectPtr value;
        bool accepted;
    } cases[] = {
        {makeReal(0), true},      {makeReal(100), true},           {makeReal(100.5), false},
        {makeReal(-0.01), false}, {makeReal(std::nan("")), false}, {makeString("42abc"), true},
        {makeString("x"), true},  {makeInteger(101), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(g->setBaseValue(c.value), c.accepted) << c.value->description();
    EXPECT_FALSE(g->setBaseValue(makeReal(50), "int"));
    EXPECT_TRUE(g->setBaseValue(makeReal(50), "float"));
    EXPECT_EQ(g->getObjectValue()->get("hash")->integerValue(), 50000141);
    EXPECT_EQ(display(g->getObjectValue()), "50.00");
    EXPECT_FALSE(g->setObjectValue(helper().ParseValue("float(-1)")));
    EXPECT_TRUE(g->setObjectValue(helper().ParseValue("float(99.5)")));
}

TEST(Guider, BaseWriteChangesTheRecordInPlaceForEveryHolder) {
    auto u = makeUserData({kGain});
    auto g = u->guider.get("gain");
    DictionaryPtr held = g->getObjectValue();  // an old holder of the record
    ASSERT_TRUE(g->setBaseValue(makeReal(12.5)));
    EXPECT_EQ(held, g->getObjectValue());
    EXPECT_EQ(held->get("value")->doubleValue(), 12.5);
    EXPECT_EQ(display(held), "12.50");
    EXPECT_EQ(held->get("hash")->integerValue(), 12500141);
}

TEST(Guider, UnreadableRangeRefusesEveryCheckedWriteAndMissingFolderGivesNothing) {
    auto u = makeUserData({"key:r| type:primitive| range:[1]| default:int(1)| folder:root",
                           "key:lost| type:enum| valueset:int(1)| default:int(1)| folder:nowhere",
                           "key:sys| type:enum| valueset:int(1)| default:int(1)| folder:system"});
    EXPECT_FALSE(u->guider.get("r")->setBaseValue(makeInteger(1)));
    EXPECT_EQ(u->guider.get("lost")->getObjectValue(), nullptr);
    EXPECT_FALSE(u->guider.get("lost")->setBaseValue(makeInteger(1)));
    EXPECT_FALSE(u->guider.get("lost")->setObjectValue(helper().ParseValue("int(1)"), false));
    // Values never land among the metadata.
    EXPECT_FALSE(u->folder("system")->contains("sys"));
    EXPECT_EQ(u->guider.get("sys")->getObjectValue(), nullptr);
}
