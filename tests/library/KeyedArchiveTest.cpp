// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Keyed archives: the generic coder, archives shaped by another writer of the
// format, and damaged or hostile input.

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

#include "library/KRAnalyzeModel.h"
#include "platform/KeyedArchive.h"

namespace {

using krt::KeyedDecoder;
using krt::KeyedEncoder;
using krt::KeyedUid;
using krt::KeyedUnarchiver;

// ---------------------------------------------------------------------------
// Generic coder

struct Node {
    int32_t i32 = 0;
    int64_t i64 = 0;
    float f = 0;
    double d = 0;
    bool b = false;
    std::string text;
    std::vector<Node> children;
};

KeyedUid encodeNode(krt::KeyedArchiver& a, const Node& n) {
    return a.encodeRecord("TestNode", [&](KeyedEncoder& c) {
        c.encodeInt32(n.i32, "i32");
        c.encodeInt64(n.i64, "i64");
        c.encodeFloat(n.f, "f");
        c.encodeDouble(n.d, "d");
        c.encodeBool(n.b, "b");
        c.encodeString(n.text, "text");
        std::vector<KeyedUid> kids;
        for (const auto& k : n.children) kids.push_back(encodeNode(a, k));
        c.encodeObject(a.encodeArray(kids), "children");
    });
}

bool decodeNode(KeyedUnarchiver& u, KeyedUid uid, Node* out, const std::string& where = "root") {
    return u.decodeRecord(
        uid, "TestNode",
        [&](KeyedDecoder& c) {
            out->i32 = c.decodeInt32("i32");
            out->i64 = c.decodeInt64("i64");
            out->f = c.decodeFloat("f");
            out->d = c.decodeDouble("d");
            out->b = c.decodeBool("b");
            out->text = c.decodeString("text").value_or("");
            if (auto kids = c.decodeObject("children")) {
                auto list = u.arrayAt(*kids, c.where("children"));
                if (!list) return false;
                out->children.resize(list->size());
                for (size_t i = 0; i < list->size(); ++i)
                    if (!decodeNode(u, (*list)[i], &out->children[i], c.where("children")))
                        return false;
            }
            return !c.failed();
        },
        where);
}

TEST(KeyedArchive, GenericRecordsRoundTrip) {
    Node n{-7, -(int64_t{1} << 40), 0.25f, 1e-300, true, "héllo", {}};
    n.children.push_back(Node{1, 2, 3.5f, 4.5, false, "", {}});
    n.children.push_back(Node{std::numeric_limits<int32_t>::min(), 0, -0.0f, 0, true, "x", {}});
    krt::KeyedArchiver a;
    const auto bytes = a.archivedData(encodeNode(a, n));
    KeyedUnarchiver u;
    ASSERT_TRUE(u.load(bytes.data(), bytes.size())) << u.error();
    Node back;
    ASSERT_TRUE(decodeNode(u, u.root(), &back)) << u.error();
    EXPECT_EQ(back.i32, -7);
    EXPECT_EQ(back.i64, -(int64_t{1} << 40));
    EXPECT_EQ(back.f, 0.25f);
    EXPECT_EQ(back.d, 1e-300);
    EXPECT_TRUE(back.b);
    EXPECT_EQ(back.text, "héllo");
    ASSERT_EQ(back.children.size(), 2u);
    EXPECT_EQ(back.children[0].text, "");
    EXPECT_EQ(back.children[1].i32, std::numeric_limits<int32_t>::min());
}

TEST(KeyedArchive, ContainerHasTheArchiverShape) {
    krt::KeyedArchiver a;
    const auto bytes = a.archivedData(encodeNode(a, Node{}));
    plist_t root = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes.data()), bytes.size(), &root);
    ASSERT_NE(root, nullptr);
    char* s = nullptr;
    plist_get_string_val(plist_dict_get_item(root, "$archiver"), &s);
    EXPECT_STREQ(s, "NSKeyedArchiver");
    std::free(s);
    uint64_t version = 0;
    plist_get_uint_val(plist_dict_get_item(root, "$version"), &version);
    EXPECT_EQ(version, 100000u);
    plist_t objects = plist_dict_get_item(root, "$objects");
    plist_get_string_val(plist_array_get_item(objects, 0), &s);
    EXPECT_STREQ(s, "$null");
    std::free(s);
    EXPECT_EQ(plist_get_node_type(plist_dict_get_item(plist_dict_get_item(root, "$top"), "root")),
              PLIST_UID);
    plist_free(root);
}

TEST(KeyedArchive, MissingKeysReadAsZeroAndWrongTypesFail) {
    krt::KeyedArchiver a;
    const auto uid = a.encodeRecord("TestNode", [&](KeyedEncoder& c) {
        c.encodeString("not a number", "i32");
        c.encodeInt64(int64_t{1} << 33, "big");
    });
    const auto bytes = a.archivedData(uid);
    KeyedUnarchiver u;
    ASSERT_TRUE(u.load(bytes.data(), bytes.size()));
    ASSERT_FALSE(u.decodeRecord(
        u.root(), "TestNode",
        [&](KeyedDecoder& c) {
            EXPECT_EQ(c.decodeInt32("absent"), 0);
            EXPECT_FALSE(c.decodeBool("absent"));
            EXPECT_FALSE(c.failed());
            c.decodeInt32("big");
            return !c.failed();
        },
        "root"));
    EXPECT_NE(u.error().find("TestNode.big"), std::string::npos) << u.error();
    EXPECT_NE(u.error().find("32-bit"), std::string::npos) << u.error();
}

TEST(KeyedArchive, RecordContainingItselfIsACycle) {
    // Hand-built: the node's only child is the node itself.
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    plist_t node = plist_new_dict();
    plist_dict_set_item(node, "$class", plist_new_uid(3));
    plist_dict_set_item(node, "children", plist_new_uid(2));
    plist_array_append_item(objects, node);
    plist_t kids = plist_new_dict();
    plist_t list = plist_new_array();
    plist_array_append_item(list, plist_new_uid(1));
    plist_dict_set_item(kids, "NS.objects", list);
    plist_dict_set_item(kids, "$class", plist_new_uid(4));
    plist_array_append_item(objects, kids);
    for (const char* name : {"TestNode", "NSArray"}) {
        plist_t cls = plist_new_dict();
        plist_dict_set_item(cls, "$classname", plist_new_string(name));
        plist_t chain = plist_new_array();
        plist_array_append_item(chain, plist_new_string(name));
        plist_array_append_item(chain, plist_new_string("NSObject"));
        plist_dict_set_item(cls, "$classes", chain);
        plist_array_append_item(objects, cls);
    }
    plist_t archive = plist_new_dict();
    plist_dict_set_item(archive, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(archive, "$version", plist_new_uint(100000));
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(1));
    plist_dict_set_item(archive, "$top", top);
    plist_dict_set_item(archive, "$objects", objects);
    char* bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(archive, &bin, &len);
    plist_free(archive);
    KeyedUnarchiver u;
    ASSERT_TRUE(u.load(bin, len)) << u.error();
    plist_to_bin_free(bin);
    Node back;
    EXPECT_FALSE(decodeNode(u, u.root(), &back));
    EXPECT_NE(u.error().find("cyclic reference"), std::string::npos) << u.error();
}

// ---------------------------------------------------------------------------
// An analysis archive built with libplist alone, the way the platform's
// archiver lays one out: "$null" first, immutable collection classes, class
// records and strings shared through UIDs, numbers as plain entries.

class PlatformArchive {
  public:
    PlatformArchive() : objects_(plist_new_array()) { add(plist_new_string("$null")); }
    ~PlatformArchive() {
        if (objects_) plist_free(objects_);
    }
    uint64_t add(plist_t node) {
        plist_array_append_item(objects_, node);
        return plist_array_get_size(objects_) - 1;
    }
    uint64_t reserve() { return add(plist_new_string("placeholder")); }
    void put(uint64_t uid, plist_t node) {
        plist_array_set_item(objects_, node, static_cast<uint32_t>(uid));
    }
    uint64_t cls(const std::string& name, std::vector<std::string> chain) {
        auto it = classes_.find(name);
        if (it != classes_.end()) return it->second;
        plist_t c = plist_new_dict();
        plist_t list = plist_new_array();
        for (const auto& n : chain) plist_array_append_item(list, plist_new_string(n.c_str()));
        plist_dict_set_item(c, "$classes", list);
        plist_dict_set_item(c, "$classname", plist_new_string(name.c_str()));
        return classes_[name] = add(c);
    }
    uint64_t string(const std::string& s) {
        auto it = strings_.find(s);
        if (it != strings_.end()) return it->second;
        return strings_[s] = add(plist_new_string(s.c_str()));
    }
    uint64_t integer(int64_t v) {
        auto it = ints_.find(v);
        if (it != ints_.end()) return it->second;
        return ints_[v] = add(plist_new_uint(static_cast<uint64_t>(v)));
    }
    plist_t uidArray(const std::vector<uint64_t>& uids) {
        plist_t a = plist_new_array();
        for (auto u : uids) plist_array_append_item(a, plist_new_uid(u));
        return a;
    }
    uint64_t array(const std::vector<uint64_t>& items) {
        const uint64_t self = reserve();
        plist_t d = plist_new_dict();
        plist_dict_set_item(d, "NS.objects", uidArray(items));
        plist_dict_set_item(d, "$class", plist_new_uid(cls("NSArray", {"NSArray", "NSObject"})));
        put(self, d);
        return self;
    }
    uint64_t set(const std::vector<uint64_t>& items) {
        plist_t d = plist_new_dict();
        plist_dict_set_item(d, "NS.objects", uidArray(items));
        plist_dict_set_item(d, "$class", plist_new_uid(cls("NSSet", {"NSSet", "NSObject"})));
        return add(d);
    }
    uint64_t dict(const std::vector<uint64_t>& keys, const std::vector<uint64_t>& values) {
        plist_t d = plist_new_dict();
        plist_dict_set_item(d, "NS.keys", uidArray(keys));
        plist_dict_set_item(d, "NS.objects", uidArray(values));
        plist_dict_set_item(d, "$class",
                            plist_new_uid(cls("NSDictionary", {"NSDictionary", "NSObject"})));
        return add(d);
    }
    // A record: fill it, then store it in its reserved place.
    uint64_t record(const std::string& name, const std::function<void(plist_t)>& fill) {
        const uint64_t self = reserve();
        plist_t d = plist_new_dict();
        fill(d);
        plist_dict_set_item(d, "$class", plist_new_uid(cls(name, {name, "NSObject"})));
        put(self, d);
        return self;
    }
    std::vector<uint8_t> bytes(uint64_t root, bool xml = false) {
        plist_t archive = plist_new_dict();
        plist_dict_set_item(archive, "$version", plist_new_uint(100000));
        plist_dict_set_item(archive, "$archiver", plist_new_string("NSKeyedArchiver"));
        plist_t top = plist_new_dict();
        plist_dict_set_item(top, "root", plist_new_uid(root));
        plist_dict_set_item(archive, "$top", top);
        plist_dict_set_item(archive, "$objects", plist_copy(objects_));
        char* out = nullptr;
        uint32_t len = 0;
        if (xml)
            plist_to_xml(archive, &out, &len);
        else
            plist_to_bin(archive, &out, &len);
        std::vector<uint8_t> b(out, out + len);
        if (xml)
            plist_to_xml_free(out);
        else
            plist_to_bin_free(out);
        plist_free(archive);
        return b;
    }
    plist_t objects_;
    std::map<std::string, uint64_t> classes_, strings_;
    std::map<int64_t, uint64_t> ints_;
};

void setInt(plist_t d, const char* key, int64_t v) {
    plist_dict_set_item(d, key, plist_new_uint(static_cast<uint64_t>(v)));
}

struct Knobs {
    int64_t totalSlot = 2;
    int64_t mapTo = 108;
    int64_t cacheId = 1;
    std::string folder = "Strings/single";
    bool startNoteAsString = false;
    int directions = 2;
    uint64_t danglingCategory = 0;  // non-zero: listCategories holds this UID
    double stride = 1.0;
};

// One category "Strings" with note 60 (two takes, velocity 100) and a borrowed 61,
// and one upward transition 60 -> 62.
std::vector<uint8_t> platformArchive(const Knobs& k = {}, bool xml = false) {
    PlatformArchive p;
    const uint64_t result = p.reserve();
    auto instruction = [&](const std::string& file, int32_t note, int32_t cache, double stride) {
        return p.record("KRAnalyzePlayInstruction", [&](plist_t d) {
            setInt(d, "noteId", note);
            setInt(d, "noteVelocity", 100);
            setInt(d, "cacheId", cache);
            setInt(d, "preloadId", 0);
            setInt(d, "noteStartFrame", 0);
            setInt(d, "noteEndFrame", 48000);
            plist_dict_set_item(d, "pitchShiftStride", plist_new_real(stride));
            setInt(d, "loopStartFrame", 0);
            setInt(d, "loopEndFrame", 0);
            plist_dict_set_item(d, "fileName", plist_new_uid(p.string(file)));
            plist_dict_set_item(d, "folderName", plist_new_uid(p.string(k.folder)));
        });
    };
    auto noteDes = [&](int32_t start, int32_t end, std::vector<uint64_t> instructions) {
        return p.record("KRAnalyzeNoteDes", [&](plist_t d) {
            const uint64_t layer = p.record("KRAnalyzePlayVelocity", [&](plist_t v) {
                setInt(v, "velocityNumber", 100);
                plist_dict_set_item(v, "listPlayInstruction", plist_new_uid(p.array(instructions)));
            });
            plist_dict_set_item(d, "listVelocity",
                                plist_new_uid(p.dict({p.integer(100)}, {layer})));
            plist_dict_set_item(d, "isTransition", plist_new_bool(start != end));
            if (k.startNoteAsString)
                plist_dict_set_item(d, "startNote", plist_new_string("sixty"));
            else
                setInt(d, "startNote", start);
            setInt(d, "endNote", end);
        });
    };
    const uint64_t category = p.record("KRAnalyzeCategory", [&](plist_t d) {
        plist_dict_set_item(d, "categoryName", plist_new_uid(p.string("Strings")));
        setInt(d, "categoryIndex", 0);
        const uint64_t n60 = noteDes(60, 60,
                                     {instruction("60_v100_r1.wav", 60, 0, 1.0),
                                      instruction("60_v100_r2.wav", 60, k.cacheId, 1.0)});
        const uint64_t n61 = noteDes(61, 61, {instruction("60_v100_r1.wav", 61, 0, k.stride)});
        plist_dict_set_item(d, "single",
                            plist_new_uid(p.dict({p.integer(60), p.integer(61)}, {n60, n61})));
        const uint64_t t = noteDes(60, 62, {instruction("60-62_v100.wav", 62, 1, 1.0)});
        const uint64_t up = p.dict({p.integer(2)}, {p.dict({p.integer(60)}, {t})});
        const uint64_t down = p.dict({}, {});
        std::vector<uint64_t> dirs{up, down};
        dirs.resize(static_cast<size_t>(k.directions), down);
        plist_dict_set_item(d, "transition", plist_new_uid(p.array(dirs)));
        setInt(d, "mapFromMidiNote", 21);
        setInt(d, "mapToMidiNote", k.mapTo);
        setInt(d, "maxLegatoRange", 2);
    });
    plist_t r = plist_new_dict();
    plist_dict_set_item(
        r, "listCategories",
        plist_new_uid(p.array({k.danglingCategory ? k.danglingCategory : category})));
    setInt(r, "totalCategory", 1);
    setInt(r, "mapFromMidiNote", 21);
    setInt(r, "mapToMidiNote", k.mapTo);
    setInt(r, "totalSlot", k.totalSlot);
    setInt(r, "maxLegatoRange", 2);
    const uint64_t set0 = p.set({p.integer(0)});
    plist_dict_set_item(
        r, "preloadSlotDic",
        plist_new_uid(p.dict({p.integer(0), p.integer(1)}, {set0, p.set({p.integer(0)})})));
    plist_dict_set_item(r, "$class",
                        plist_new_uid(p.cls("KRAnalyzeResult", {"KRAnalyzeResult", "NSObject"})));
    p.put(result, r);
    return p.bytes(result, xml);
}

void expectPlatformContent(const KRAnalyzeResult& r) {
    ASSERT_EQ(r.listCategories().size(), 1u);
    EXPECT_EQ(r.totalSlot(), 2);
    EXPECT_EQ(r.maxLegatoRange(), 2);
    const auto& c = r.listCategories()[0];
    EXPECT_EQ(c.categoryName(), "Strings");
    ASSERT_EQ(c.single().size(), 2u);
    const auto& takes = c.single().at(60).listVelocity().at(100).listPlayInstruction();
    ASSERT_EQ(takes.size(), 2u);
    EXPECT_EQ(takes[0].fileName(), "60_v100_r1.wav");
    EXPECT_EQ(takes[1].fileName(), "60_v100_r2.wav");
    EXPECT_EQ(takes[1].cacheId(), 1);
    EXPECT_EQ(takes[0].folderName(), "Strings/single");
    EXPECT_EQ(c.single().at(61).listVelocity().at(100).listPlayInstruction()[0].noteId(), 61);
    EXPECT_FALSE(c.single().at(60).isTransition());
    const auto& t = c.transition()[0].at(2).at(60);
    EXPECT_TRUE(t.isTransition());
    EXPECT_EQ(t.endNote(), 62);
    EXPECT_TRUE(c.transition()[1].empty());
    EXPECT_EQ(r.preloadSlotDic().at(1), std::set<int32_t>{0});
}

TEST(AnalyzeArchive, ReadsAnArchiveShapedByThePlatformArchiver) {
    const auto bytes = platformArchive();
    KRAnalyzeResult r;
    std::string error;
    ASSERT_TRUE(krt::unarchiveAnalyzeResult(bytes.data(), bytes.size(), &r, &error)) << error;
    expectPlatformContent(r);
}

TEST(AnalyzeArchive, ReadsTheXmlFormToo) {
    const auto bytes = platformArchive({}, true);
    ASSERT_EQ(bytes[0], '<');
    KRAnalyzeResult r;
    std::string error;
    ASSERT_TRUE(krt::unarchiveAnalyzeResult(bytes.data(), bytes.size(), &r, &error)) << error;
    expectPlatformContent(r);
}

struct BadCase {
    const char* label;
    std::vector<uint8_t> bytes;
    const char* messagePart;
};

std::vector<uint8_t> asBytes(const std::string& s) {
    return {s.begin(), s.end()};
}

std::vector<uint8_t> plainPlist(plist_t node) {
    char* out = nullptr;
    uint32_t len = 0;
    plist_to_bin(node, &out, &len);
    std::vector<uint8_t> b(out, out + len);
    plist_to_bin_free(out);
    plist_free(node);
    return b;
}

TEST(AnalyzeArchive, RejectsBadInputWithAClearMessage) {
    const auto good = platformArchive();
    std::vector<BadCase> cases;
    cases.push_back({"empty", {}, "empty"});
    cases.push_back({"text", asBytes("hello, this is not a property list"), "not a property list"});
    cases.push_back(
        {"truncated", {good.begin(), good.begin() + good.size() / 2}, "not a property list"});
    cases.push_back({"truncated header", {good.begin(), good.begin() + 12}, "not a property list"});
    {
        plist_t a = plist_new_array();
        plist_array_append_item(a, plist_new_uint(1));
        cases.push_back({"array", plainPlist(a), "not a dictionary"});
    }
    {
        plist_t d = plist_new_dict();
        plist_dict_set_item(d, "listCategories", plist_new_string("x"));
        cases.push_back({"plain dictionary", plainPlist(d), "$archiver"});
    }
    Knobs k;
    k.startNoteAsString = true;
    cases.push_back({"string under startNote", platformArchive(k), "KRAnalyzeNoteDes.startNote"});
    k = {};
    k.directions = 1;
    cases.push_back({"one transition direction", platformArchive(k), "expected 2 directions"});
    k = {};
    k.danglingCategory = 100000;
    cases.push_back({"dangling reference", platformArchive(k), "dangling reference"});
    k = {};
    k.totalSlot = 1 << 30;
    cases.push_back({"absurd slot count", platformArchive(k), "totalSlot"});
    k = {};
    k.mapTo = 100000;
    cases.push_back({"absurd note range", platformArchive(k), "note range"});
    k = {};
    k.cacheId = 5;
    cases.push_back({"cache slot past totalSlot", platformArchive(k), "cache slot 5"});
    k = {};
    k.folder = "../../../etc";
    cases.push_back(
        {"path out of the sample folder", platformArchive(k), "leaves the sample folder"});
    {
        // A NUL inside a stored name. libplist cannot make one, so patch the
        // bytes: a non-ASCII name is stored as UTF-16 big-endian, "/" as 00 2F.
        k = {};
        k.folder = "Stra\u00dfe/single";
        std::vector<uint8_t> b = platformArchive(k);
        const uint8_t needle[] = {0x00, 'e', 0x00, '/', 0x00, 's'};
        auto it = std::search(b.begin(), b.end(), std::begin(needle), std::end(needle));
        ASSERT_NE(it, b.end());
        *(it + 3) = 0;
        cases.push_back({"NUL inside a name", b, "NUL"});
    }
    k = {};
    k.stride = std::nan("");
    cases.push_back({"NaN stride", platformArchive(k), "stride"});

    for (const auto& c : cases) {
        KRAnalyzeResult r;
        std::string error;
        EXPECT_FALSE(krt::unarchiveAnalyzeResult(c.bytes.data(), c.bytes.size(), &r, &error))
            << c.label;
        EXPECT_NE(error.find(c.messagePart), std::string::npos)
            << c.label << ": got \"" << error << "\"";
    }
}

TEST(AnalyzeArchive, RefusesSharedSubgraphsThatMultiplyTheWork) {
    // Each level lists the same child 64 times: 64^4 instructions from a few
    // hundred objects unless the reader stops early.
    PlatformArchive p;
    const uint64_t ins =
        p.record("KRAnalyzePlayInstruction", [&](plist_t d) { setInt(d, "noteId", 60); });
    const uint64_t layer = p.record("KRAnalyzePlayVelocity", [&](plist_t v) {
        plist_dict_set_item(v, "listPlayInstruction",
                            plist_new_uid(p.array(std::vector<uint64_t>(64, ins))));
    });
    std::vector<uint64_t> keys, layers;
    for (int i = 0; i < 64; ++i) {
        keys.push_back(p.integer(i));
        layers.push_back(layer);
    }
    const uint64_t note = p.record("KRAnalyzeNoteDes", [&](plist_t d) {
        plist_dict_set_item(d, "listVelocity", plist_new_uid(p.dict(keys, layers)));
    });
    std::vector<uint64_t> notes(64, note);
    const uint64_t cat = p.record("KRAnalyzeCategory", [&](plist_t d) {
        plist_dict_set_item(d, "single", plist_new_uid(p.dict(keys, notes)));
    });
    const uint64_t root = p.record("KRAnalyzeResult", [&](plist_t d) {
        plist_dict_set_item(d, "listCategories",
                            plist_new_uid(p.array(std::vector<uint64_t>(64, cat))));
    });
    const auto bytes = p.bytes(root);
    KRAnalyzeResult r;
    std::string error;
    EXPECT_FALSE(krt::unarchiveAnalyzeResult(bytes.data(), bytes.size(), &r, &error));
    EXPECT_NE(error.find("too many times"), std::string::npos) << error;
}

TEST(AnalyzeArchive, ARecordOfTheWrongClassIsRejected) {
    // The result's category list points at the result itself.
    PlatformArchive p;
    const uint64_t root = p.reserve();
    plist_t d = plist_new_dict();
    plist_dict_set_item(d, "listCategories", plist_new_uid(p.array({root})));
    plist_dict_set_item(d, "$class",
                        plist_new_uid(p.cls("KRAnalyzeResult", {"KRAnalyzeResult", "NSObject"})));
    p.put(root, d);
    const auto bytes = p.bytes(root);
    KRAnalyzeResult r;
    std::string error;
    EXPECT_FALSE(krt::unarchiveAnalyzeResult(bytes.data(), bytes.size(), &r, &error));
    EXPECT_NE(error.find("expected a KRAnalyzeCategory"), std::string::npos) << error;
}

}  // namespace
