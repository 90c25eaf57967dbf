// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/FileIO.h"
#include "platform/Object.h"
#include "platform/Plist.h"

using namespace krt;

namespace {
DictionaryPtr sampleDocument() {
    auto d = makeDictionary();
    d->set("referencepitch", makeReal(440.5));
    d->set("palettenote", makeInteger(48));
    d->set("negative", makeInteger(-12));
    d->set("showhelp", makeBoolean(true));
    d->set("defaultpreset", makeString("Guitar - Standard tuning ♭"));
    d->set("bytes", makeData({0, 1, 2, 255}));
    auto inner = makeArray({makeInteger(1), makeString("two"), makeDictionary()});
    d->set("list", inner);
    return d;
}

std::string tempDir() {
    auto dir = std::filesystem::temp_directory_path() /
               ("krt-plist-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}
}  // namespace

TEST(Object, ContainersAreSharedByReference) {
    auto record = makeDictionary();
    record->set("value", makeInteger(1));
    auto holder = makeArray({record});
    record->set("value", makeInteger(2));
    EXPECT_EQ(asDictionary(holder->at(0))->get("value")->intValue(), 2);
    auto copy = asDictionary(record->deepCopy());
    record->set("value", makeInteger(3));
    EXPECT_EQ(copy->get("value")->intValue(), 2);
}

TEST(Object, NumberReadingsAndEquality) {
    EXPECT_TRUE(makeInteger(5)->isEqual(*makeReal(5.0)));
    EXPECT_FALSE(makeInteger(5)->isEqual(*makeString("5")));
    EXPECT_TRUE(makeBoolean(true)->isEqual(*makeInteger(1)));
    EXPECT_EQ(makeReal(2.9)->intValue(), 2);
    EXPECT_EQ(makeString("  42abc")->intValue(), 42);
    EXPECT_FLOAT_EQ(makeString("440.5")->floatValue(), 440.5f);
    EXPECT_EQ(makeReal(440.0)->description(), "440");
    EXPECT_EQ(makeReal(0.1)->description(), "0.1");
    auto s = makeSet();
    s->add(makeInteger(1));
    s->add(makeReal(1.0));
    EXPECT_EQ(s->count(), 1u);
}

TEST(Plist, RoundTripInBothFormatsKeepsEveryValue) {
    auto doc = sampleDocument();
    for (auto format : {plist::Format::Xml, plist::Format::Binary}) {
        auto bytes = plist::toBytes(*doc, format);
        std::string error;
        ObjectPtr back = plist::fromBytes(bytes.data(), bytes.size(), &error);
        ASSERT_TRUE(back) << error;
        EXPECT_TRUE(back->isEqual(*doc)) << back->description();
        auto d = asDictionary(back);
        EXPECT_EQ(d->get("negative")->integerValue(), -12);
        EXPECT_EQ(d->get("referencepitch")->kind(), ObjectKind::Real);
        EXPECT_EQ(d->get("showhelp")->kind(), ObjectKind::Boolean);
    }
}

TEST(Plist, MalformedInputIsRefusedWithAReason) {
    const std::string cases[] = {
        "",
        "not a plist at all",
        "<?xml version=\"1.0\"?><plist><dict><key>a</key>",
        std::string("bplist00\xd1\x01\x02", 11),
        "bplist00",
    };
    for (const auto& text : cases) {
        std::string error;
        EXPECT_EQ(plist::fromBytes(text.data(), text.size(), &error), nullptr) << text;
        EXPECT_FALSE(error.empty());
    }
}

TEST(Plist, WriteFileIsAtomicAndReadFileReportsThePath) {
    const std::string dir = tempDir();
    const std::string path = dir + "/main.plist";
    ASSERT_TRUE(plist::writeFile(path, *sampleDocument(), plist::Format::Xml));
    auto back = plist::readFile(path);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*sampleDocument()));
    // No temporary files are left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

    std::string error;
    EXPECT_EQ(plist::readFile(dir + "/missing.plist", &error), nullptr);
    EXPECT_NE(error.find("missing.plist"), std::string::npos);
}

TEST(FileIO, FailedAtomicWriteReportsAndLeavesNoTemporaryFile) {
    const std::string dir = tempDir();
    // A target that is a non-empty folder cannot be replaced, even by root.
    const std::string target = dir + "/f.plist";
    std::filesystem::create_directories(target + "/inner");
    std::string error;
    EXPECT_FALSE(writeFileAtomically(target, "new", 3, &error));
    EXPECT_NE(error.find("f.plist"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(target + "/inner"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
    // A folder that does not exist gives a reason too.
    EXPECT_FALSE(writeFileAtomically(dir + "/missing/f.plist", "x", 1, &error));
}
