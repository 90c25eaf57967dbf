// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Keyed archives: an object graph stored as a property list
//   { "$archiver": "NSKeyedArchiver", "$version": 100000,
//     "$top": { "root": UID }, "$objects": [ "$null", ... ] }
// where every object is an entry of "$objects" and references are UIDs. Strings
// and numbers are plain entries; records are dictionaries with their keyed
// values and "$class" (a UID of {"$classname", "$classes"}); dictionaries store
// "NS.keys"/"NS.objects", arrays and sets "NS.objects". Written in binary form,
// read from binary or XML, so archives of the original platform load too.
// CT/OFF; one archiver or unarchiver per thread.

#include <plist/plist.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace krt {

// A reference into "$objects"; 0 is "$null".
using KeyedUid = uint64_t;
inline constexpr KeyedUid kKeyedNull = 0;

class KeyedEncoder;

// Builds the object table, then the archive.
class KeyedArchiver {
  public:
    KeyedArchiver();
    ~KeyedArchiver();
    KeyedArchiver(const KeyedArchiver&) = delete;
    KeyedArchiver& operator=(const KeyedArchiver&) = delete;

    // Plain entries; equal strings and numbers share one entry.
    KeyedUid encodeString(const std::string& text);
    KeyedUid encodeInteger(int64_t value);
    KeyedUid encodeReal(double value);
    KeyedUid encodeBoolean(bool value);
    // Collections of references (NSMutableArray, NSMutableSet, NSMutableDictionary).
    KeyedUid encodeArray(const std::vector<KeyedUid>& items);
    KeyedUid encodeSet(const std::vector<KeyedUid>& items);
    KeyedUid encodeDictionary(const std::vector<KeyedUid>& keys,
                              const std::vector<KeyedUid>& objects);
    // A record of class `className` (whose ancestors are `superclasses`, nearest
    // first): `encodeWithCoder` stores its keyed values. Class records are shared.
    KeyedUid encodeRecord(const std::string& className,
                          const std::function<void(KeyedEncoder&)>& encodeWithCoder,
                          const std::vector<std::string>& superclasses = {"NSObject"});

    // The archive with `root` under "$top"/"root", as a binary property list.
    std::vector<uint8_t> archivedData(KeyedUid root);

  private:
    KeyedUid add(plist_t node);
    KeyedUid classUid(const std::vector<std::string>& classes);
    KeyedUid collection(const char* className, const char* baseName,
                        std::vector<std::pair<const char*, const std::vector<KeyedUid>*>> lists);

    std::vector<plist_t> objects_;  // the "$objects" entries under construction
    std::map<std::string, KeyedUid> strings_;
    std::map<int64_t, KeyedUid> integers_;
    std::map<std::string, KeyedUid> classes_;
};

// The keyed values of one record being written.
class KeyedEncoder {
  public:
    KeyedEncoder(KeyedArchiver& archiver, plist_t dict) : archiver_(archiver), dict_(dict) {}
    KeyedArchiver& archiver() { return archiver_; }

    void encodeInt32(int32_t value, std::string_view key);
    void encodeInt64(int64_t value, std::string_view key);
    void encodeFloat(float value, std::string_view key);
    void encodeDouble(double value, std::string_view key);
    void encodeBool(bool value, std::string_view key);
    // A reference made by the archiver (kKeyedNull stores "$null").
    void encodeObject(KeyedUid object, std::string_view key);
    // Shorthand for encodeObject(archiver().encodeString(text), key).
    void encodeString(const std::string& text, std::string_view key);

  private:
    KeyedArchiver& archiver_;
    plist_t dict_;
};

class KeyedDecoder;

// Reads an archive. Every reader checks bounds and types; the first problem is
// kept as error() (with where it was found) and every later read returns a
// neutral value, so a decoding routine runs to its end and checks failed() once.
class KeyedUnarchiver {
  public:
    // Limits against absurd input.
    static constexpr size_t kMaxArchiveBytes = 256u << 20;
    static constexpr size_t kMaxObjects = 1u << 24;
    static constexpr int kMaxDepth = 64;

    KeyedUnarchiver() = default;
    ~KeyedUnarchiver();
    KeyedUnarchiver(const KeyedUnarchiver&) = delete;
    KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;

    // Parses the bytes and checks the container; false with error() set.
    bool load(const void* data, size_t length);
    // The object under "$top"/"root" (or the only entry of "$top").
    KeyedUid root() const { return root_; }
    size_t objectCount() const { return objectCount_; }

    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    // Records a failure (the first one wins); returns false for convenience.
    bool fail(const std::string& message);

    bool isNull(KeyedUid uid) const { return uid == kKeyedNull; }
    // The class name of a record or collection entry; empty for plain entries.
    std::string className(KeyedUid uid);
    // Typed readers of one entry; `what` names the place for messages.
    std::optional<std::string> stringAt(KeyedUid uid, const std::string& what);
    // Integers, and reals/booleans that hold a whole number.
    std::optional<int64_t> integerAt(KeyedUid uid, const std::string& what);
    std::optional<int32_t> int32At(KeyedUid uid, const std::string& what);
    std::optional<double> realAt(KeyedUid uid, const std::string& what);
    std::optional<std::vector<KeyedUid>> arrayAt(KeyedUid uid, const std::string& what);
    std::optional<std::vector<KeyedUid>> setAt(KeyedUid uid, const std::string& what);
    std::optional<std::vector<std::pair<KeyedUid, KeyedUid>>> dictionaryAt(KeyedUid uid,
                                                                           const std::string& what);
    // Decodes a record of class `className` (its own name or one of its
    // "$classes"): runs `initWithCoder` on its keyed values. Rejects a record that
    // is already being decoded further up (a cycle), nesting deeper than
    // kMaxDepth and graphs that would be decoded far more often than they hold
    // records (shared sub-graphs used as a multiplier).
    bool decodeRecord(KeyedUid uid, const std::string& className,
                      const std::function<bool(KeyedDecoder&)>& initWithCoder,
                      const std::string& what);

  private:
    friend class KeyedDecoder;
    // The entry node, or null (with a failure) when the reference dangles.
    plist_t entry(KeyedUid uid, const std::string& what);
    std::optional<std::vector<KeyedUid>> uidList(plist_t dict, const char* key,
                                                 const std::string& what);

    plist_t rootNode_ = nullptr;
    plist_t objects_ = nullptr;
    std::vector<plist_t> entries_;  // the children of objects_, for constant-time access
    size_t objectCount_ = 0;
    KeyedUid root_ = kKeyedNull;
    std::string error_;
    std::vector<KeyedUid> stack_;  // records being decoded
    size_t recordVisits_ = 0;
};

// The keyed values of one record being read. Absent keys read as 0 / false /
// nothing, as the platform's coder does; a value of the wrong type fails.
class KeyedDecoder {
  public:
    KeyedDecoder(KeyedUnarchiver& unarchiver, plist_t dict, std::string className)
        : unarchiver_(unarchiver), dict_(dict), className_(std::move(className)) {}
    KeyedUnarchiver& unarchiver() { return unarchiver_; }
    const std::string& className() const { return className_; }
    bool failed() const { return unarchiver_.failed(); }

    bool containsValue(std::string_view key) const;
    int32_t decodeInt32(std::string_view key);
    int64_t decodeInt64(std::string_view key);
    float decodeFloat(std::string_view key);
    double decodeDouble(std::string_view key);
    bool decodeBool(std::string_view key);
    // The reference under the key; nothing when absent or "$null".
    std::optional<KeyedUid> decodeObject(std::string_view key);
    // A string object under the key; nothing when absent or "$null".
    std::optional<std::string> decodeString(std::string_view key);
    // "KRAnalyzeNoteDes.startNote" for messages.
    std::string where(std::string_view key) const;

  private:
    plist_t value(std::string_view key) const;
    KeyedUnarchiver& unarchiver_;
    plist_t dict_;
    std::string className_;
};

// Reads a UID node, also in the XML form {"CF$UID": n}; false for anything else.
bool keyedUidValue(plist_t node, KeyedUid* uid);

}  // namespace krt
