// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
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

namespace {
// Same kinds, same values, same key order, all the way down.
bool sameTree(const Object& a, const Object& b) {
    if (a.kind() != b.kind()) return false;
    if (const auto* da = dynamic_cast<const Dictionary*>(&a)) {
        const auto& ea = da->entries();
        const auto& eb = static_cast<const Dictionary&>(b).entries();
        if (ea.size() != eb.size()) return false;
        for (size_t i = 0; i < ea.size(); ++i)
            if (ea[i].first != eb[i].first || !sameTree(*ea[i].second, *eb[i].second)) return false;
        return true;
    }
    if (const auto* aa = dynamic_cast<const Array*>(&a)) {
        const auto& ia = aa->items();
        const auto& ib = static_cast<const Array&>(b).items();
        if (ia.size() != ib.size()) return false;
        for (size_t i = 0; i < ia.size(); ++i)
            if (!sameTree(*ia[i], *ib[i])) return false;
        return true;
    }
    // Reals by their exact text, so that NaN matches NaN.
    return a.description() == b.description() && (a.kind() == ObjectKind::Real || a.isEqual(b));
}

ObjectPtr readByLibplist(const std::string& text) {
    plist_t node = plist::parseNode(text.data(), text.size());
    if (!node) return nullptr;
    ObjectPtr out = plist::fromNode(node);
    plist_free(node);
    return out;
}
}  // namespace

// XML is read by a linear reader of its own where it can; whatever it reads
// must come out exactly as libplist reads it, and what it cannot read must
// still be read (or refused) as libplist does.
TEST(Plist, XmlReadsAsLibplistReadsIt) {
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
        "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";
    const std::string bodies[] = {
        "<dict>\n\t<key>a</key>\n\t<real>440.000000</real>\n\t<key>b</key>\n\t<integer>-12</integer>\n</dict>",
        "<dict><key>dup</key><integer>1</integer><key>x</key><true/><key>dup</key><integer>2</integer></dict>",
        "<dict><key> spaced key </key><string>  padded\n text\t</string></dict>",
        "<dict><key>a&amp;b</key><string>&lt;tag&gt; &quot;q&quot; &apos;s&apos;</string></dict>",
        "<dict><key>e</key><string/><key>f</key><string></string><key>g</key><dict/><key>h</key><array/></dict>",
        "<array><integer>0</integer><integer>010</integer><integer>0x1F</integer><integer>123456789012345678901</integer></array>",
        "<array><real>1e3</real><real>-0.5</real><real>+2.25</real><real>.5</real><real>nan</real><real>1,5</real></array>",
        "<array><false/><true/><true /><string>&#65;&#x42;</string><string><![CDATA[<raw>]]></string></array>",
        "<dict><!-- note --><key>k</key><data>AAEC/w==</data><key>d</key><date>2020-01-02T03:04:05Z</date></dict>",
        "<dict><key>CF$UID</key><integer>7</integer></dict>",
        "<array><array><dict><key>deep</key><array><string>x</string></array></dict></array></array>",
        "<dict><key>ünïcödé ♭</key><string>Guitar - Standard tuning ♭</string></dict>",
        "<string>top level</string>",
        "<dict><key>a</key></dict>",
        "<dict><key>a</key><integer>1</integer>",
        "<dict><string>no key</string></dict>",
        "<dict><key>a</key><integer> 5</integer></dict>",
        "<dict><key>a</key><bogus>1</bogus></dict>",
    };
    for (const std::string& body : bodies) {
        for (const std::string& text : {head + body + "\n</plist>\n", "<plist>" + body + "</plist>"}) {
            std::string error;
            ObjectPtr mine = plist::fromBytes(text.data(), text.size(), &error);
            ObjectPtr theirs = readByLibplist(text);
            ASSERT_EQ(mine == nullptr, theirs == nullptr) << text << "\n" << error;
            if (mine) {
                EXPECT_TRUE(sameTree(*mine, *theirs))
                    << text << "\nread: " << mine->description() << "\nlibplist: " << theirs->description();
            }
        }
    }
    // A large document as the store writes it, with keys that nest.
    auto big = makeDictionary();
    for (int i = 0; i < 3000; ++i) {
        auto record = makeDictionary();
        record->set("n", makeInteger(i - 1500));
        record->set("r", makeReal(i / 7.0));
        record->set("s", makeString("v<" + std::to_string(i) + ">&"));
        big->set("key" + std::to_string(i), i % 2 ? ObjectPtr(record) : makeReal(440.0 + i));
    }
    const auto bytes = plist::toBytes(*big, plist::Format::Xml);
    const std::string text(bytes.begin(), bytes.end());
    ObjectPtr mine = plist::fromBytes(text.data(), text.size());
    ObjectPtr theirs = readByLibplist(text);
    ASSERT_TRUE(mine && theirs);
    EXPECT_TRUE(sameTree(*mine, *theirs));
    EXPECT_TRUE(sameTree(*mine, *big));
}

// Plain documents are written in XML by a writer of our own; the bytes must
// be the ones libplist writes.
TEST(Plist, XmlIsWrittenAsLibplistWritesIt) {
    auto libplistXml = [](const Object& object) {
        plist_t node = plist::toNode(object);
        char* out = nullptr;
        uint32_t length = 0;
        plist_to_xml(node, &out, &length);
        std::string text(out, length);
        plist_to_xml_free(out);
        plist_free(node);
        return text;
    };
    auto reals = makeArray();
    for (double v : {0.0, -0.0, 1.0, 440.0, 440.5, 0.1, -2.5e-7, 1e30, 1e-300, 5e-324, 1.7976931348623157e308,
                     123456789.123, 1e16, 1e17, 0.5e-5, std::nan(""), HUGE_VAL, -HUGE_VAL})
        reals->add(makeReal(v));
    auto ints = makeArray();
    for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{48}, INT64_MAX, INT64_MIN}) ints->add(makeInteger(v));
    auto texts = makeDictionary();
    for (const char* t : {"", "plain", "a<&>\"' b", "tab\tnew\nline\rret", "]]>", "\x01\x1f ctl", "ünï ♭"})
        texts->set(t, makeString(t));
    auto nested = makeDictionary();
    nested->set("empty dict", makeDictionary());
    nested->set("empty array", makeArray());
    nested->set("deep", makeArray({makeArray({makeDictionary()}), makeBoolean(false), makeBoolean(true)}));
    asDictionary(asArray(asArray(nested->get("deep"))->at(0))->at(0))->set("k", reals);
    const ObjectPtr documents[] = {reals, ints, texts, nested, makeDictionary(), makeArray(),
                                   makeString("top"), makeReal(440.0)};
    for (const ObjectPtr& doc : documents) {
        const auto bytes = plist::toBytes(*doc, plist::Format::Xml);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), libplistXml(*doc)) << doc->description();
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
