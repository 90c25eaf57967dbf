// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "platform/KeyedArchive.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/Plist.h"

namespace krt {

namespace {

constexpr const char* kArchiverName = "NSKeyedArchiver";
constexpr uint64_t kArchiveVersion = 100000;

// The text of a string node, embedded NUL characters included (libplist's
// plist_get_string_val aborts on those).
std::string nodeString(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_STRING) return {};
    uint64_t length = 0;
    const char* s = plist_get_string_ptr(node, &length);
    return s ? std::string(s, static_cast<size_t>(length)) : std::string();
}

const char* typeName(plist_t node) {
    if (!node) return "nothing";
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN:
            return "a boolean";
        case PLIST_UINT:
            return "an integer";
        case PLIST_REAL:
            return "a real number";
        case PLIST_STRING:
            return "a string";
        case PLIST_ARRAY:
            return "an array";
        case PLIST_DICT:
            return "a dictionary";
        case PLIST_DATE:
            return "a date";
        case PLIST_DATA:
            return "data";
        case PLIST_KEY:
            return "a key";
        case PLIST_UID:
            return "a reference";
        default:
            return "an unknown value";
    }
}

// A class name fit for a message.
std::string printableName(const std::string& name) {
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return "with an unreadable name";
    return name.empty() ? std::string("without a name") : "of class " + name;
}

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool validUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size()) return false;
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

}  // namespace

bool keyedUidValue(plist_t node, KeyedUid* uid) {
    if (!node) return false;
    if (plist_get_node_type(node) == PLIST_UID) {
        plist_get_uid_val(node, uid);
        return true;
    }
    // XML archives spell a reference as {"CF$UID": n}.
    if (plist_get_node_type(node) == PLIST_DICT && plist_dict_get_size(node) == 1) {
        plist_t v = plist_dict_get_item(node, "CF$UID");
        if (v && plist_get_node_type(v) == PLIST_UINT) {
            plist_get_uint_val(v, uid);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Writing

KeyedArchiver::KeyedArchiver() {
    objects_.push_back(plist_new_string("$null"));
}

KeyedArchiver::~KeyedArchiver() {
    for (plist_t node : objects_)
        if (node) plist_free(node);
}

KeyedUid KeyedArchiver::add(plist_t node) {
    objects_.push_back(node);
    return objects_.size() - 1;
}

KeyedUid KeyedArchiver::encodeString(const std::string& text) {
    auto it = strings_.find(text);
    if (it != strings_.end()) return it->second;
    const KeyedUid uid = add(plist_new_string(text.c_str()));
    strings_.emplace(text, uid);
    return uid;
}

KeyedUid KeyedArchiver::encodeInteger(int64_t value) {
    auto it = integers_.find(value);
    if (it != integers_.end()) return it->second;
    const KeyedUid uid = add(plist_new_uint(static_cast<uint64_t>(value)));
    integers_.emplace(value, uid);
    return uid;
}

KeyedUid KeyedArchiver::encodeReal(double value) {
    return add(plist_new_real(value));
}

KeyedUid KeyedArchiver::encodeBoolean(bool value) {
    return add(plist_new_bool(value ? 1 : 0));
}

KeyedUid KeyedArchiver::classUid(const std::vector<std::string>& classes) {
    auto it = classes_.find(classes.front());
    if (it != classes_.end()) return it->second;
    plist_t record = plist_new_dict();
    plist_t list = plist_new_array();
    for (const auto& name : classes) plist_array_append_item(list, plist_new_string(name.c_str()));
    plist_dict_set_item(record, "$classes", list);
    plist_dict_set_item(record, "$classname", plist_new_string(classes.front().c_str()));
    const KeyedUid uid = add(record);
    classes_.emplace(classes.front(), uid);
    return uid;
}

KeyedUid KeyedArchiver::collection(
    const char* className, const char* baseName,
    std::vector<std::pair<const char*, const std::vector<KeyedUid>*>> lists) {
    plist_t dict = plist_new_dict();
    for (const auto& [key, uids] : lists) {
        plist_t array = plist_new_array();
        for (KeyedUid u : *uids) plist_array_append_item(array, plist_new_uid(u));
        plist_dict_set_item(dict, key, array);
    }
    const KeyedUid uid = add(dict);
    plist_dict_set_item(dict, "$class", plist_new_uid(classUid({className, baseName, "NSObject"})));
    return uid;
}

KeyedUid KeyedArchiver::encodeArray(const std::vector<KeyedUid>& items) {
    return collection("NSMutableArray", "NSArray", {{"NS.objects", &items}});
}

KeyedUid KeyedArchiver::encodeSet(const std::vector<KeyedUid>& items) {
    return collection("NSMutableSet", "NSSet", {{"NS.objects", &items}});
}

KeyedUid KeyedArchiver::encodeDictionary(const std::vector<KeyedUid>& keys,
                                         const std::vector<KeyedUid>& objects) {
    return collection("NSMutableDictionary", "NSDictionary",
                      {{"NS.keys", &keys}, {"NS.objects", &objects}});
}

KeyedUid KeyedArchiver::encodeRecord(const std::string& className,
                                     const std::function<void(KeyedEncoder&)>& encodeWithCoder,
                                     const std::vector<std::string>& superclasses) {
    // The record takes its place before its children, as the platform's archiver does.
    const KeyedUid uid = add(nullptr);
    plist_t dict = plist_new_dict();
    KeyedEncoder coder(*this, dict);
    encodeWithCoder(coder);
    std::vector<std::string> classes{className};
    classes.insert(classes.end(), superclasses.begin(), superclasses.end());
    plist_dict_set_item(dict, "$class", plist_new_uid(classUid(classes)));
    objects_[uid] = dict;
    return uid;
}

std::vector<uint8_t> KeyedArchiver::archivedData(KeyedUid root) {
    plist_t archive = plist_new_dict();
    plist_dict_set_item(archive, "$version", plist_new_uint(kArchiveVersion));
    plist_dict_set_item(archive, "$archiver", plist_new_string(kArchiverName));
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(root));
    plist_dict_set_item(archive, "$top", top);
    // libplist arrays are lists: built once here, by appending in order.
    plist_t objects = plist_new_array();
    for (plist_t node : objects_)
        plist_array_append_item(objects, node ? plist_copy(node) : plist_new_string("$null"));
    plist_dict_set_item(archive, "$objects", objects);
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_bin(archive, &out, &length);
    std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(out),
                               reinterpret_cast<uint8_t*>(out) + (out ? length : 0));
    plist_to_bin_free(out);
    plist_free(archive);
    return bytes;
}

void KeyedEncoder::encodeInt32(int32_t value, std::string_view key) {
    encodeInt64(value, key);
}

void KeyedEncoder::encodeInt64(int64_t value, std::string_view key) {
    plist_dict_set_item(dict_, std::string(key).c_str(),
                        plist_new_uint(static_cast<uint64_t>(value)));
}

void KeyedEncoder::encodeFloat(float value, std::string_view key) {
    plist_dict_set_item(dict_, std::string(key).c_str(), plist_new_real(value));
}

void KeyedEncoder::encodeDouble(double value, std::string_view key) {
    plist_dict_set_item(dict_, std::string(key).c_str(), plist_new_real(value));
}

void KeyedEncoder::encodeBool(bool value, std::string_view key) {
    plist_dict_set_item(dict_, std::string(key).c_str(), plist_new_bool(value ? 1 : 0));
}

void KeyedEncoder::encodeObject(KeyedUid object, std::string_view key) {
    plist_dict_set_item(dict_, std::string(key).c_str(), plist_new_uid(object));
}

void KeyedEncoder::encodeString(const std::string& text, std::string_view key) {
    encodeObject(archiver_.encodeString(text), key);
}

// ---------------------------------------------------------------------------
// Reading

KeyedUnarchiver::~KeyedUnarchiver() {
    if (rootNode_) plist_free(rootNode_);
}

bool KeyedUnarchiver::fail(const std::string& message) {
    if (error_.empty()) error_ = message;
    return false;
}

bool KeyedUnarchiver::load(const void* data, size_t length) {
    if (rootNode_) {
        plist_free(rootNode_);
        rootNode_ = nullptr;
    }
    objects_ = nullptr;
    entries_.clear();
    objectCount_ = 0;
    root_ = kKeyedNull;
    error_.clear();
    stack_.clear();
    recordVisits_ = 0;
    if (!data || length == 0) return fail("empty file, not a keyed archive");
    if (length > kMaxArchiveBytes) return fail("file too large for a keyed archive");
    const char* bytes = static_cast<const char*>(data);
    std::string why;
    if (!plist::checkStructure(data, length, &why)) return fail(why);
    if (plist_is_binary(bytes, static_cast<uint32_t>(length)))
        plist_from_bin(bytes, static_cast<uint32_t>(length), &rootNode_);
    else if (length >= 5 && (std::memchr(bytes, '<', std::min<size_t>(length, 64)) != nullptr))
        plist_from_xml(bytes, static_cast<uint32_t>(length), &rootNode_);
    if (!rootNode_) return fail("not a property list (damaged or truncated file)");
    if (plist_get_node_type(rootNode_) != PLIST_DICT)
        return fail("not a keyed archive: the property list is not a dictionary");
    const std::string archiver = nodeString(plist_dict_get_item(rootNode_, "$archiver"));
    if (archiver != kArchiverName)
        return fail("not a keyed archive: \"$archiver\" is missing or not \"NSKeyedArchiver\"");
    objects_ = plist_dict_get_item(rootNode_, "$objects");
    if (!objects_ || plist_get_node_type(objects_) != PLIST_ARRAY)
        return fail("not a keyed archive: \"$objects\" is missing or not an array");
    objectCount_ = plist_array_get_size(objects_);
    if (objectCount_ == 0) return fail("not a keyed archive: \"$objects\" is empty");
    if (objectCount_ > kMaxObjects) return fail("keyed archive with too many objects");
    // Index the entries once: reaching an entry of a libplist array by number
    // walks the list from its start.
    entries_.clear();
    entries_.reserve(objectCount_);
    plist_array_iter it = nullptr;
    plist_array_new_iter(objects_, &it);
    for (plist_t item = nullptr;;) {
        plist_array_next_item(objects_, it, &item);
        if (!item) break;
        entries_.push_back(item);
    }
    std::free(it);
    if (entries_.size() != objectCount_) return fail("keyed archive with a damaged object table");
    plist_t top = plist_dict_get_item(rootNode_, "$top");
    if (!top || plist_get_node_type(top) != PLIST_DICT)
        return fail("not a keyed archive: \"$top\" is missing or not a dictionary");
    plist_t rootRef = plist_dict_get_item(top, "root");
    if (!rootRef && plist_dict_get_size(top) == 1) {
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(top, &it);
        char* key = nullptr;
        plist_dict_next_item(top, it, &key, &rootRef);
        std::free(key);
        std::free(it);
    }
    if (!rootRef) return fail("not a keyed archive: \"$top\" has no \"root\"");
    if (!keyedUidValue(rootRef, &root_)) return fail("\"$top\" root is not a reference");
    if (root_ >= objectCount_)
        return fail("dangling reference: \"$top\" root points past the objects");
    return true;
}

plist_t KeyedUnarchiver::entry(KeyedUid uid, const std::string& what) {
    if (failed() || !objects_) return nullptr;
    if (uid >= objectCount_) {
        fail("dangling reference at " + what + ": object " + std::to_string(uid) + " of " +
             std::to_string(objectCount_));
        return nullptr;
    }
    return entries_[uid];
}

std::string KeyedUnarchiver::className(KeyedUid uid) {
    if (failed() || uid >= objectCount_ || !objects_) return {};
    plist_t node = entries_[uid];
    if (plist_get_node_type(node) != PLIST_DICT) return {};
    KeyedUid classRef = 0;
    if (!keyedUidValue(plist_dict_get_item(node, "$class"), &classRef)) return {};
    if (classRef >= objectCount_) return {};
    plist_t cls = entries_[classRef];
    if (plist_get_node_type(cls) != PLIST_DICT) return {};
    return nodeString(plist_dict_get_item(cls, "$classname"));
}

std::optional<std::string> KeyedUnarchiver::stringAt(KeyedUid uid, const std::string& what) {
    plist_t node = entry(uid, what);
    if (!node) return std::nullopt;
    plist_t text = nullptr;
    if (plist_get_node_type(node) == PLIST_STRING) text = node;
    // A mutable string is a record holding its text under "NS.string".
    if (plist_get_node_type(node) == PLIST_DICT) {
        const std::string cls = className(uid);
        plist_t inner = plist_dict_get_item(node, "NS.string");
        if ((cls == "NSMutableString" || cls == "NSString") && inner &&
            plist_get_node_type(inner) == PLIST_STRING)
            text = inner;
    }
    if (text) {
        std::string value = nodeString(text);
        if (validUtf8(value) && value.find('\0') == std::string::npos) return value;
        fail(what + ": text is not valid UTF-8 or holds a NUL character");
        return std::nullopt;
    }
    fail(what + ": expected a string, found " + typeName(node));
    return std::nullopt;
}

std::optional<int64_t> KeyedUnarchiver::integerAt(KeyedUid uid, const std::string& what) {
    plist_t node = entry(uid, what);
    if (!node) return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_UINT: {
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            return static_cast<int64_t>(v);
        }
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return b ? 1 : 0;
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e18)
                return static_cast<int64_t>(d);
            break;
        }
        default:
            break;
    }
    fail(what + ": expected an integer, found " + typeName(node));
    return std::nullopt;
}

std::optional<int32_t> KeyedUnarchiver::int32At(KeyedUid uid, const std::string& what) {
    auto v = integerAt(uid, what);
    if (!v) return std::nullopt;
    if (*v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) {
        fail(what + ": " + std::to_string(*v) + " does not fit a 32-bit integer");
        return std::nullopt;
    }
    return static_cast<int32_t>(*v);
}

std::optional<double> KeyedUnarchiver::realAt(KeyedUid uid, const std::string& what) {
    plist_t node = entry(uid, what);
    if (!node) return std::nullopt;
    if (plist_get_node_type(node) == PLIST_REAL) {
        double d = 0;
        plist_get_real_val(node, &d);
        return d;
    }
    if (plist_get_node_type(node) == PLIST_UINT) {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return static_cast<double>(static_cast<int64_t>(v));
    }
    fail(what + ": expected a number, found " + typeName(node));
    return std::nullopt;
}

std::optional<std::vector<KeyedUid>> KeyedUnarchiver::uidList(plist_t dict, const char* key,
                                                              const std::string& what) {
    plist_t list = plist_dict_get_item(dict, key);
    if (!list || plist_get_node_type(list) != PLIST_ARRAY) {
        fail(what + ": \"" + key + "\" is missing or not an array");
        return std::nullopt;
    }
    std::vector<KeyedUid> out;
    out.reserve(plist_array_get_size(list));
    plist_array_iter it = nullptr;
    plist_array_new_iter(list, &it);
    struct IterFree {
        plist_array_iter it;
        ~IterFree() { std::free(it); }
    } guard{it};
    for (;;) {
        plist_t item = nullptr;
        plist_array_next_item(list, it, &item);
        if (!item) break;
        KeyedUid u = 0;
        if (!keyedUidValue(item, &u)) {
            fail(what + ": \"" + key + "\" holds something that is not a reference");
            return std::nullopt;
        }
        if (u >= objectCount_) {
            fail("dangling reference at " + what + ": object " + std::to_string(u) + " of " +
                 std::to_string(objectCount_));
            return std::nullopt;
        }
        out.push_back(u);
    }
    return out;
}

namespace {
bool nameIn(const std::string& name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (name == n) return true;
    return false;
}
}  // namespace

std::optional<std::vector<KeyedUid>> KeyedUnarchiver::arrayAt(KeyedUid uid,
                                                              const std::string& what) {
    plist_t node = entry(uid, what);
    if (!node) return std::nullopt;
    const std::string cls = className(uid);
    if (plist_get_node_type(node) != PLIST_DICT || !nameIn(cls, {"NSArray", "NSMutableArray"})) {
        fail(what + ": expected an array, found " +
             (cls.empty() ? std::string(typeName(node)) : "an object " + printableName(cls)));
        return std::nullopt;
    }
    return uidList(node, "NS.objects", what);
}

std::optional<std::vector<KeyedUid>> KeyedUnarchiver::setAt(KeyedUid uid, const std::string& what) {
    plist_t node = entry(uid, what);
    if (!node) return std::nullopt;
    const std::string cls = className(uid);
    if (plist_get_node_type(node) != PLIST_DICT || !nameIn(cls, {"NSSet", "NSMutableSet"})) {
        fail(what + ": expected a set, found " +
             (cls.empty() ? std::string(typeName(node)) : "an object " + printableName(cls)));
        return std::nullopt;
    }
    return uidList(node, "NS.objects", what);
}

std::optional<std::vector<std::pair<KeyedUid, KeyedUid>>> KeyedUnarchiver::dictionaryAt(
    KeyedUid uid, const std::string& what) {
    plist_t node = entry(uid, what);
    if (!node) return std::nullopt;
    const std::string cls = className(uid);
    if (plist_get_node_type(node) != PLIST_DICT ||
        !nameIn(cls, {"NSDictionary", "NSMutableDictionary"})) {
        fail(what + ": expected a dictionary, found " +
             (cls.empty() ? std::string(typeName(node)) : "an object " + printableName(cls)));
        return std::nullopt;
    }
    auto keys = uidList(node, "NS.keys", what);
    auto objects = uidList(node, "NS.objects", what);
    if (!keys || !objects) return std::nullopt;
    if (keys->size() != objects->size()) {
        fail(what + ": dictionary with " + std::to_string(keys->size()) + " keys but " +
             std::to_string(objects->size()) + " objects");
        return std::nullopt;
    }
    std::vector<std::pair<KeyedUid, KeyedUid>> out;
    out.reserve(keys->size());
    for (size_t i = 0; i < keys->size(); ++i) out.emplace_back((*keys)[i], (*objects)[i]);
    return out;
}

bool KeyedUnarchiver::decodeRecord(KeyedUid uid, const std::string& className,
                                   const std::function<bool(KeyedDecoder&)>& initWithCoder,
                                   const std::string& what) {
    plist_t node = entry(uid, what);
    if (!node) return false;
    if (plist_get_node_type(node) != PLIST_DICT)
        return fail(what + ": expected a " + className + ", found " + typeName(node));
    KeyedUid classRef = 0;
    if (!keyedUidValue(plist_dict_get_item(node, "$class"), &classRef))
        return fail(what + ": object without a class (\"$class\")");
    plist_t cls = entry(classRef, what + ".$class");
    if (!cls) return false;
    if (plist_get_node_type(cls) != PLIST_DICT)
        return fail(what + ": class entry is not a class record");
    const std::string name = nodeString(plist_dict_get_item(cls, "$classname"));
    bool matches = name == className;
    if (!matches) {
        plist_t classes = plist_dict_get_item(cls, "$classes");
        if (classes && plist_get_node_type(classes) == PLIST_ARRAY) {
            const uint32_t n = plist_array_get_size(classes);
            for (uint32_t i = 0; i < n && !matches; ++i)
                matches = nodeString(plist_array_get_item(classes, i)) == className;
        }
    }
    if (!matches)
        return fail(what + ": expected a " + className + ", found an object " +
                    printableName(name));
    if (std::find(stack_.begin(), stack_.end(), uid) != stack_.end())
        return fail("cyclic reference at " + what + ": object " + std::to_string(uid) +
                    " contains itself");
    if (static_cast<int>(stack_.size()) >= kMaxDepth)
        return fail(what + ": objects nested too deeply");
    if (++recordVisits_ > 4 * objectCount_ + 1024)
        return fail(what + ": shared objects would be decoded too many times");
    stack_.push_back(uid);
    KeyedDecoder coder(*this, node, className);
    const bool ok = initWithCoder(coder);
    stack_.pop_back();
    if (!ok) return fail(what + ": could not decode the " + className);
    return !failed();
}

// ---------------------------------------------------------------------------

plist_t KeyedDecoder::value(std::string_view key) const {
    return plist_dict_get_item(dict_, std::string(key).c_str());
}

std::string KeyedDecoder::where(std::string_view key) const {
    return className_ + "." + std::string(key);
}

bool KeyedDecoder::containsValue(std::string_view key) const {
    return value(key) != nullptr;
}

int64_t KeyedDecoder::decodeInt64(std::string_view key) {
    plist_t v = value(key);
    if (!v || failed()) return 0;
    switch (plist_get_node_type(v)) {
        case PLIST_UINT: {
            uint64_t u = 0;
            plist_get_uint_val(v, &u);
            return static_cast<int64_t>(u);
        }
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(v, &b);
            return b ? 1 : 0;
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(v, &d);
            if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e18)
                return static_cast<int64_t>(d);
            break;
        }
        default:
            break;
    }
    unarchiver_.fail(where(key) + ": expected an integer, found " + typeName(v));
    return 0;
}

int32_t KeyedDecoder::decodeInt32(std::string_view key) {
    const int64_t v = decodeInt64(key);
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        unarchiver_.fail(where(key) + ": " + std::to_string(v) + " does not fit a 32-bit integer");
        return 0;
    }
    return static_cast<int32_t>(v);
}

double KeyedDecoder::decodeDouble(std::string_view key) {
    plist_t v = value(key);
    if (!v || failed()) return 0;
    if (plist_get_node_type(v) == PLIST_REAL) {
        double d = 0;
        plist_get_real_val(v, &d);
        return d;
    }
    if (plist_get_node_type(v) == PLIST_UINT) {
        uint64_t u = 0;
        plist_get_uint_val(v, &u);
        return static_cast<double>(static_cast<int64_t>(u));
    }
    unarchiver_.fail(where(key) + ": expected a number, found " + typeName(v));
    return 0;
}

float KeyedDecoder::decodeFloat(std::string_view key) {
    return static_cast<float>(decodeDouble(key));
}

bool KeyedDecoder::decodeBool(std::string_view key) {
    plist_t v = value(key);
    if (!v || failed()) return false;
    if (plist_get_node_type(v) == PLIST_BOOLEAN) {
        uint8_t b = 0;
        plist_get_bool_val(v, &b);
        return b != 0;
    }
    if (plist_get_node_type(v) == PLIST_UINT) {
        uint64_t u = 0;
        plist_get_uint_val(v, &u);
        return u != 0;
    }
    unarchiver_.fail(where(key) + ": expected a boolean, found " + typeName(v));
    return false;
}

std::optional<KeyedUid> KeyedDecoder::decodeObject(std::string_view key) {
    plist_t v = value(key);
    if (!v || failed()) return std::nullopt;
    KeyedUid uid = 0;
    if (!keyedUidValue(v, &uid)) {
        unarchiver_.fail(where(key) + ": expected an object reference, found " + typeName(v));
        return std::nullopt;
    }
    if (uid >= unarchiver_.objectCount()) {
        unarchiver_.fail("dangling reference at " + where(key) + ": object " + std::to_string(uid) +
                         " of " + std::to_string(unarchiver_.objectCount()));
        return std::nullopt;
    }
    if (uid == kKeyedNull) return std::nullopt;
    return uid;
}

std::optional<std::string> KeyedDecoder::decodeString(std::string_view key) {
    auto uid = decodeObject(key);
    if (!uid) return std::nullopt;
    return unarchiver_.stringAt(*uid, where(key));
}

}  // namespace krt
