// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "platform/Plist.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/FileIO.h"
#include "platform/NumberText.h"
#include "platform/StringHelper.h"

namespace krt::plist {

namespace {

constexpr int kMaxDepth = 256;

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

ObjectPtr convert(plist_t node, int depth, std::string* error) {
    if (depth > kMaxDepth) {
        setError(error, "property list nested too deeply");
        return nullptr;
    }
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t v = 0;
            plist_get_bool_val(node, &v);
            return makeBoolean(v != 0);
        }
        case PLIST_UINT: {
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            // libplist keeps negative integers as their two's complement.
            return makeInteger(static_cast<int64_t>(v));
        }
        case PLIST_REAL: {
            double v = 0;
            plist_get_real_val(node, &v);
            return makeReal(v);
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            return makeReal(sec + usec / 1e6);
        }
        case PLIST_STRING:
        case PLIST_KEY: {
            if (plist_get_node_type(node) == PLIST_STRING) {
                // plist_get_string_val aborts on a string with a NUL inside.
                uint64_t length = 0;
                const char* p = plist_get_string_ptr(node, &length);
                return makeString(p ? std::string(p, static_cast<size_t>(length)) : std::string());
            }
            char* s = nullptr;
            plist_get_key_val(node, &s);
            std::string text = s ? s : "";
            std::free(s);
            return makeString(std::move(text));
        }
        case PLIST_DATA: {
            char* d = nullptr;
            uint64_t len = 0;
            plist_get_data_val(node, &d, &len);
            std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(d),
                                       reinterpret_cast<uint8_t*>(d) + (d ? len : 0));
            std::free(d);
            return makeData(std::move(bytes));
        }
        case PLIST_UID: {
            uint64_t v = 0;
            plist_get_uid_val(node, &v);
            auto dict = makeDictionary();
            dict->set("CF$UID", makeInteger(static_cast<int64_t>(v)));
            return dict;
        }
        case PLIST_ARRAY: {
            auto array = makeArray();
            const uint32_t n = plist_array_get_size(node);
            for (uint32_t i = 0; i < n; ++i) {
                ObjectPtr item = convert(plist_array_get_item(node, i), depth + 1, error);
                if (!item) return nullptr;
                array->add(std::move(item));
            }
            return array;
        }
        case PLIST_DICT: {
            auto dict = makeDictionary();
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, it, &key, &value);
                if (!value) {
                    std::free(key);
                    break;
                }
                ObjectPtr item = convert(value, depth + 1, error);
                if (!item) {
                    std::free(key);
                    std::free(it);
                    return nullptr;
                }
                dict->set(key ? key : "", std::move(item));
                std::free(key);
            }
            std::free(it);
            return dict;
        }
        default:
            setError(error, "unsupported property-list node");
            return nullptr;
    }
}

bool startsWith(const char* p, size_t left, const char* text) {
    const size_t n = std::strlen(text);
    return left >= n && std::memcmp(p, text, n) == 0;
}

const char* findText(const char* p, const char* end, const char* text) {
    const size_t n = std::strlen(text);
    for (; static_cast<size_t>(end - p) >= n; ++p) {
        p = static_cast<const char*>(std::memchr(p, text[0], static_cast<size_t>(end - p)));
        if (!p || static_cast<size_t>(end - p) < n) return nullptr;
        if (std::memcmp(p, text, n) == 0) return p;
    }
    return nullptr;
}

// Counts the open <array> and <dict> elements. Comments, CDATA sections and
// declarations are stepped over; anything odd is counted rather than
// skipped, so the count is never lower than what libplist would build.
bool checkXmlNesting(const char* p, size_t length, std::string* error) {
    const char* end = p + length;
    int depth = 0;
    while (p < end) {
        const char* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        if (!lt) break;
        p = lt + 1;
        const size_t left = static_cast<size_t>(end - p);
        if (startsWith(p, left, "!--")) {
            const char* close = findText(p + 3, end, "-->");
            if (!close) break;
            p = close + 3;
            continue;
        }
        if (startsWith(p, left, "![CDATA[")) {
            const char* close = findText(p + 8, end, "]]>");
            if (!close) break;
            p = close + 3;
            continue;
        }
        const bool closing = p < end && *p == '/';
        if (closing) ++p;
        const char* name = p;
        while (p < end && std::isalnum(static_cast<unsigned char>(*p))) ++p;
        const std::string_view tag(name, static_cast<size_t>(p - name));
        if (tag != "array" && tag != "dict") continue;
        if (closing) {
            if (depth > 0) --depth;
            continue;
        }
        const char* gt = static_cast<const char*>(std::memchr(p, '>', static_cast<size_t>(end - p)));
        if (gt && gt[-1] == '/') continue;  // <array/>
        if (++depth > kMaxNesting) {
            setError(error, "property list nested too deeply (more than " +
                                std::to_string(kMaxNesting) + " levels)");
            return false;
        }
    }
    return true;
}

// A reader for the plain XML form that this program and libplist write:
// the usual declaration, doctype and <plist>, then dict/array/key/string/integer/real/
// true/false elements with the five named entities. It builds the objects
// straight from the text in one pass. libplist's own XML reader inserts each
// key through a lookup in a hash table of fixed size, so a dictionary of n
// keys costs it n^2/256 comparisons; this one stays linear. Anything outside
// that plain form (comments, CDATA, numeric references, data, dates, odd
// spacing inside tags or numbers) returns null and the caller falls back to
// libplist, which gives every such file the reading it always had.
class PlainXmlReader {
  public:
    PlainXmlReader(const char* p, size_t length) : p_(p), end_(p + length) {}

    ObjectPtr read() {
        // libplist ends a text at a NUL byte; such files are left to it.
        if (std::memchr(p_, '\0', static_cast<size_t>(end_ - p_))) return nullptr;
        skipSpace();
        if (take("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") || take("<?xml version=\"1.0\"?>"))
            skipSpace();
        if (take("<!DOCTYPE")) {
            if (!take(" plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" ") &&
                !take(" plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "))
                return nullptr;
            if (!take("\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">")) return nullptr;
            skipSpace();
        }
        if (!take("<plist>") && !take("<plist version=\"1.0\">")) return nullptr;
        skipSpace();
        ObjectPtr root = value(0);
        if (!root) return nullptr;
        skipSpace();
        if (!take("</plist>")) return nullptr;
        skipSpace();
        return p_ == end_ ? root : nullptr;
    }

  private:
    void skipSpace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    bool take(std::string_view text) {
        if (static_cast<size_t>(end_ - p_) < text.size() || std::memcmp(p_, text.data(), text.size()) != 0)
            return false;
        p_ += text.size();
        return true;
    }
    // The character data up to the next '<', entities decoded.
    bool text(std::string* out) {
        const char* lt = static_cast<const char*>(std::memchr(p_, '<', static_cast<size_t>(end_ - p_)));
        if (!lt) return false;
        const std::string_view raw(p_, static_cast<size_t>(lt - p_));
        p_ = lt;
        if (raw.find('&') == std::string_view::npos) {
            if (raw.find('>') != std::string_view::npos) return false;
            out->assign(raw);
            return true;
        }
        out->clear();
        out->reserve(raw.size());
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '>') return false;
            if (raw[i] != '&') {
                out->push_back(raw[i]);
                continue;
            }
            static constexpr std::pair<std::string_view, char> kEntities[] = {
                {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
            bool known = false;
            for (const auto& [name, ch] : kEntities) {
                if (raw.substr(i, name.size()) == name) {
                    out->push_back(ch);
                    i += name.size() - 1;
                    known = true;
                    break;
                }
            }
            if (!known) return false;
        }
        return true;
    }
    // <name>text</name>, or <name/> (empty text).
    bool element(std::string_view name, std::string* out) {
        if (take("/>")) {
            out->clear();
            return true;
        }
        if (!take(">") || !text(out) || !take("</") || !take(name) || !take(">")) return false;
        return true;
    }
    ObjectPtr integer(std::string_view digits) {
        // Plain decimal only: libplist reads a leading 0 as octal and "0x" as hex.
        std::string_view d = digits;
        if (!d.empty() && d[0] == '-') d.remove_prefix(1);
        if (d.empty() || d.size() > 18 || (d.size() > 1 && d[0] == '0')) return nullptr;
        int64_t v = 0;
        for (char ch : d) {
            if (ch < '0' || ch > '9') return nullptr;
            v = v * 10 + (ch - '0');
        }
        return makeInteger(digits[0] == '-' ? -v : v);
    }
    ObjectPtr real(std::string_view digits) {
        // Sign, digits, point, digits, exponent: nothing else (no nan, inf, spaces).
        if (digits.empty() || digits.size() > 64) return nullptr;
        for (char ch : digits)
            if (!std::isdigit(static_cast<unsigned char>(ch)) && ch != '-' && ch != '+' && ch != '.' &&
                ch != 'e' && ch != 'E')
                return nullptr;
        const std::optional<double> v = parseWholeDouble(digits);
        return v ? makeReal(*v) : nullptr;
    }
    ObjectPtr value(int depth) {
        if (depth > kMaxDepth || !take("<")) return nullptr;
        std::string scratch;
        if (take("dict")) {
            auto dict = makeDictionary();
            if (take("/>")) return dict;
            if (!take(">")) return nullptr;
            std::string key;
            for (;;) {
                skipSpace();
                if (take("</dict>")) return dict;
                if (!take("<key>")) return nullptr;
                --p_;
                if (!element("key", &key)) return nullptr;
                skipSpace();
                ObjectPtr item = value(depth + 1);
                if (!item) return nullptr;
                dict->set(key, std::move(item));
            }
        }
        if (take("array")) {
            auto array = makeArray();
            if (take("/>")) return array;
            if (!take(">")) return nullptr;
            for (;;) {
                skipSpace();
                if (take("</array>")) return array;
                ObjectPtr item = value(depth + 1);
                if (!item) return nullptr;
                array->add(std::move(item));
            }
        }
        if (take("string")) {
            if (!element("string", &scratch)) return nullptr;
            return makeString(std::move(scratch));
        }
        if (take("integer>")) {
            --p_;
            if (!element("integer", &scratch)) return nullptr;
            return integer(scratch);
        }
        if (take("real>")) {
            --p_;
            if (!element("real", &scratch)) return nullptr;
            return real(scratch);
        }
        if (take("true/>")) return makeBoolean(true);
        if (take("false/>")) return makeBoolean(false);
        return nullptr;
    }

    const char* p_;
    const char* end_;
};

uint64_t readBigEndian(const uint8_t* p, size_t size) {
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i) v = (v << 8) | p[i];
    return v;
}

// Follows the object references of a binary property list from its top
// object, each object once: the deepest chain of containers, cycles, and how
// many nodes libplist would build (it copies an object for every reference).
bool checkBinaryNesting(const uint8_t* b, size_t length, std::string* error) {
    auto damaged = [&](const char* what) {
        setError(error, std::string("not a property list (damaged or truncated binary form: ") + what + ")");
        return false;
    };
    constexpr size_t kHeader = 8, kTrailer = 32;
    if (length < kHeader + kTrailer) return damaged("too short");
    const uint8_t* trailer = b + length - kTrailer;
    const size_t offsetSize = trailer[6];
    const size_t refSize = trailer[7];
    const uint64_t objects = readBigEndian(trailer + 8, 8);
    const uint64_t top = readBigEndian(trailer + 16, 8);
    const uint64_t table = readBigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8)
        return damaged("bad offset or reference size");
    if (objects == 0 || top >= objects) return damaged("bad object count");
    if (table >= length || objects > (length - table) / offsetSize)
        return damaged("offset table outside the file");

    auto offsetOf = [&](uint64_t index) {
        return readBigEndian(b + table + index * offsetSize, offsetSize);
    };
    // The references of a container, or none for any other object.
    struct Refs {
        uint64_t first = 0;  // byte position of the first reference
        uint64_t count = 0;
        bool dictionary = false;  // the first half of the references are keys
    };
    // An object's marker: its type (the high four bits), its length (the low
    // four, or an integer after them) and where its contents start.
    struct Marker {
        uint8_t type = 0;
        uint64_t count = 0;
        uint64_t contents = 0;
    };
    auto markerOf = [&](uint64_t index, const char* noun, Marker* m, std::string* why) {
        const uint64_t at = offsetOf(index);
        if (at >= length) {
            *why = "object outside the file";
            return false;
        }
        m->type = b[at] >> 4;
        m->count = b[at] & 0x0F;
        m->contents = at + 1;
        if (m->count != 0x0F) return true;
        const uint64_t pos = at + 1;
        if (pos >= length || (b[pos] >> 4) != 0x1 || (b[pos] & 0x0F) > 3) {
            *why = std::string("bad ") + noun + " size";
            return false;
        }
        const size_t size = size_t{1} << (b[pos] & 0x0F);
        if (pos + 1 + size > length) {
            *why = std::string(noun) + " size outside the file";
            return false;
        }
        m->count = readBigEndian(b + pos + 1, size);
        m->contents = pos + 1 + size;
        return true;
    };
    auto isContainer = [](uint8_t type) {
        return type == 0xA || type == 0xB || type == 0xC || type == 0xD;
    };
    auto refsOf = [&](uint64_t index, Refs* refs, std::string* why) {
        *refs = {};
        const uint64_t at = offsetOf(index);
        if (at < length && !isContainer(b[at] >> 4)) return true;
        Marker m;
        if (!markerOf(index, "container", &m, why)) return false;
        uint64_t count = m.count;
        if (m.type == 0xD) {
            if (count > length) {
                *why = "container larger than the file";
                return false;
            }
            count *= 2;  // keys, then values
            refs->dictionary = true;
        }
        if (count > (length - m.contents) / refSize) {
            *why = "container larger than the file";
            return false;
        }
        refs->first = m.contents;
        refs->count = count;
        return true;
    };
    // libplist stops the program (an assertion) on a dictionary key holding a
    // NUL character, so such a file is refused before it gets there.
    auto keyIsText = [&](uint64_t index, std::string* why) {
        const uint64_t at = offsetOf(index);
        if (at < length && (b[at] >> 4) != 0x5 && (b[at] >> 4) != 0x6)
            return true;  // libplist refuses other keys itself
        Marker m;
        if (!markerOf(index, "text", &m, why)) return false;
        const uint64_t unit = m.type == 0x6 ? 2 : 1;
        if (m.count > (length - m.contents) / unit) {
            *why = "text larger than the file";
            return false;
        }
        for (uint64_t i = 0; i < m.count; ++i) {
            const uint8_t* c = b + m.contents + i * unit;
            if (c[0] == 0 && (unit == 1 || c[1] == 0)) {
                *why = "a key holding a NUL character";
                return false;
            }
        }
        return true;
    };

    // Iterative depth-first walk; each object is expanded once and its
    // nesting level and node count are kept.
    enum : uint8_t { kUnseen, kOpen, kDone };
    std::vector<uint8_t> state(objects, kUnseen);
    std::vector<uint16_t> level(objects, 0);
    std::vector<uint64_t> nodes(objects, 0);
    const uint64_t nodeLimit = length;
    struct Frame {
        uint64_t index;
        Refs refs;
        uint64_t next;
        uint16_t level;
        uint64_t nodes;
    };
    std::vector<Frame> stack;
    std::string why;
    auto open = [&](uint64_t index) {
        Frame f{index, {}, 0, 0, 1};
        if (!refsOf(index, &f.refs, &why)) return false;
        if (f.refs.dictionary)
            for (uint64_t k = 0; k < f.refs.count / 2; ++k) {
                const uint64_t key = readBigEndian(b + f.refs.first + k * refSize, refSize);
                if (key >= objects) {
                    why = "reference to a missing object";
                    return false;
                }
                if (!keyIsText(key, &why)) return false;
            }
        state[index] = kOpen;
        stack.push_back(f);
        return true;
    };
    if (!open(top)) return damaged(why.c_str());
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next < f.refs.count) {
            const uint64_t child = readBigEndian(b + f.refs.first + f.next * refSize, refSize);
            ++f.next;
            if (child >= objects) return damaged("reference to a missing object");
            if (state[child] == kOpen) return damaged("an object contains itself");
            if (state[child] == kUnseen) {
                if (stack.size() > static_cast<size_t>(kMaxNesting)) {
                    setError(error, "property list nested too deeply (more than " +
                                        std::to_string(kMaxNesting) + " levels)");
                    return false;
                }
                if (!open(child)) return damaged(why.c_str());
                continue;
            }
            f.level = std::max<uint16_t>(f.level, level[child]);
            f.nodes = std::min(nodeLimit + 1, f.nodes + nodes[child]);
            continue;
        }
        const bool container = f.refs.first != 0;
        const uint16_t done = static_cast<uint16_t>(f.level + (container ? 1 : 0));
        const uint64_t index = f.index;
        const uint64_t count = f.nodes;
        stack.pop_back();
        state[index] = kDone;
        level[index] = done;
        nodes[index] = count;
        if (done > kMaxNesting) {
            setError(error, "property list nested too deeply (more than " +
                                std::to_string(kMaxNesting) + " levels)");
            return false;
        }
        if (!stack.empty()) {
            Frame& parent = stack.back();
            parent.level = std::max(parent.level, done);
            parent.nodes = std::min(nodeLimit + 1, parent.nodes + count);
        }
    }
    if (nodes[top] > nodeLimit) {
        setError(error, "property list whose shared containers expand beyond its size");
        return false;
    }
    return true;
}

}  // namespace

bool checkStructure(const void* data, size_t length, std::string* error) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (length >= 8 && std::memcmp(bytes, "bplist00", 8) == 0)
        return checkBinaryNesting(bytes, length, error);
    return checkXmlNesting(static_cast<const char*>(data), length, error);
}

plist_t parseNode(const void* data, size_t length, std::string* error) {
    if (length == 0) {
        setError(error, "empty property list");
        return nullptr;
    }
    if (length > std::numeric_limits<uint32_t>::max()) {
        setError(error, "property list too large");
        return nullptr;
    }
    if (!checkStructure(data, length, error)) return nullptr;
    plist_t root = nullptr;
    const char* bytes = static_cast<const char*>(data);
    if (plist_is_binary(bytes, static_cast<uint32_t>(length)))
        plist_from_bin(bytes, static_cast<uint32_t>(length), &root);
    else
        plist_from_xml(bytes, static_cast<uint32_t>(length), &root);
    if (!root) setError(error, "not a property list");
    return root;
}

ObjectPtr fromNode(plist_t node, std::string* error) {
    if (!node) {
        setError(error, "no property list");
        return nullptr;
    }
    return convert(node, 0, error);
}

ObjectPtr fromBytes(const void* data, size_t length, std::string* error) {
    const auto* bytes = static_cast<const char*>(data);
    if (length > 0 && length <= std::numeric_limits<uint32_t>::max() &&
        !plist_is_binary(bytes, static_cast<uint32_t>(length))) {
        if (!checkStructure(data, length, error)) return nullptr;
        if (ObjectPtr plain = PlainXmlReader(bytes, length).read()) return plain;
    }
    plist_t root = parseNode(data, length, error);
    if (!root) return nullptr;
    ObjectPtr out = fromNode(root, error);
    plist_free(root);
    return out;
}

ObjectPtr readFile(const std::string& path, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, &bytes, error)) return nullptr;
    std::string why;
    ObjectPtr out = fromBytes(bytes.data(), bytes.size(), &why);
    if (!out) setError(error, path + ": " + why);
    return out;
}

plist_t toNode(const Object& object) {
    switch (object.kind()) {
        case ObjectKind::String:
            return plist_new_string(object.stringValue().c_str());
        case ObjectKind::Integer:
            return plist_new_uint(static_cast<uint64_t>(object.integerValue()));
        case ObjectKind::Real:
            return plist_new_real(object.doubleValue());
        case ObjectKind::Boolean:
            return plist_new_bool(object.boolValue() ? 1 : 0);
        case ObjectKind::Data: {
            const auto& bytes = static_cast<const Data&>(object).bytes();
            return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        case ObjectKind::Array: {
            plist_t a = plist_new_array();
            for (const auto& item : static_cast<const Array&>(object).items())
                plist_array_append_item(a, toNode(*item));
            return a;
        }
        case ObjectKind::Set: {
            plist_t a = plist_new_array();
            for (const auto& item : static_cast<const Set&>(object).items())
                plist_array_append_item(a, toNode(*item));
            return a;
        }
        case ObjectKind::Dictionary: {
            plist_t d = plist_new_dict();
            for (const auto& [key, value] : static_cast<const Dictionary&>(object).entries())
                plist_dict_set_item(d, key.c_str(), toNode(*value));
            return d;
        }
    }
    return plist_new_string("");
}

namespace {
// The XML form of plain documents (dictionaries, arrays, strings, numbers,
// booleans) written in one pass, byte for byte as libplist writes it:
// libplist builds its dictionaries through the same fixed-size hash table as
// when reading, so a store of n keys costs it n^2/256 comparisons to write.
// Data and sets return false, and libplist writes the whole document.
void appendEscaped(std::string& out, std::string_view text) {
    // libplist takes texts as C strings: a NUL ends them.
    for (char ch : text) {
        switch (ch) {
            case '\0': return;
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += ch;
        }
    }
}
void appendReal(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "nan";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "+infinity" : "-infinity";
        return;
    }
    if (v == 0) {
        out += "0.0";  // also -0
        return;
    }
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
    out.append(buf, r.ptr);
}
bool appendPlainXml(std::string& out, const Object& object, size_t depth) {
    const std::string indent(depth, '\t');
    out += indent;
    switch (object.kind()) {
        case ObjectKind::String:
            out += "<string>";
            appendEscaped(out, object.stringValue());
            out += "</string>\n";
            return true;
        case ObjectKind::Integer:
            out += "<integer>" + std::to_string(object.integerValue()) + "</integer>\n";
            return true;
        case ObjectKind::Real:
            out += "<real>";
            appendReal(out, object.doubleValue());
            out += "</real>\n";
            return true;
        case ObjectKind::Boolean:
            out += object.boolValue() ? "<true/>\n" : "<false/>\n";
            return true;
        case ObjectKind::Array: {
            const auto& items = static_cast<const Array&>(object).items();
            if (items.empty()) {
                out += "<array/>\n";
                return true;
            }
            out += "<array>\n";
            for (const auto& item : items)
                if (!item || !appendPlainXml(out, *item, depth + 1)) return false;
            out += indent + "</array>\n";
            return true;
        }
        case ObjectKind::Dictionary: {
            const auto& entries = static_cast<const Dictionary&>(object).entries();
            if (entries.empty()) {
                out += "<dict/>\n";
                return true;
            }
            out += "<dict>\n";
            for (const auto& [key, value] : entries) {
                out += indent + "\t<key>";
                appendEscaped(out, key);
                out += "</key>\n";
                if (!value || !appendPlainXml(out, *value, depth + 1)) return false;
            }
            out += indent + "</dict>\n";
            return true;
        }
        default:
            return false;
    }
}
}  // namespace

std::vector<uint8_t> toBytes(const Object& object, Format format) {
    if (format == Format::Xml) {
        std::string text =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
            "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";
        if (appendPlainXml(text, object, 0)) {
            text += "</plist>\n";
            return std::vector<uint8_t>(text.begin(), text.end());
        }
    }
    plist_t node = toNode(object);
    char* out = nullptr;
    uint32_t length = 0;
    if (format == Format::Xml)
        plist_to_xml(node, &out, &length);
    else
        plist_to_bin(node, &out, &length);
    std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(out),
                               reinterpret_cast<uint8_t*>(out) + (out ? length : 0));
    if (format == Format::Xml)
        plist_to_xml_free(out);
    else
        plist_to_bin_free(out);
    plist_free(node);
    return bytes;
}

namespace {
// Texts that are not UTF-8 would make the XML form ill-formed (and the file
// unreadable afterwards).
bool textsAreUtf8(const Object& object) {
    switch (object.kind()) {
        case ObjectKind::String:
            return isValidUtf8(object.stringValue());
        case ObjectKind::Array:
            for (const auto& item : static_cast<const Array&>(object).items())
                if (!textsAreUtf8(*item)) return false;
            return true;
        case ObjectKind::Set:
            for (const auto& item : static_cast<const Set&>(object).items())
                if (!textsAreUtf8(*item)) return false;
            return true;
        case ObjectKind::Dictionary:
            for (const auto& [key, value] : static_cast<const Dictionary&>(object).entries())
                if (!isValidUtf8(key) || !textsAreUtf8(*value)) return false;
            return true;
        default:
            return true;
    }
}
}  // namespace

bool writeFile(const std::string& path, const Object& object, Format format, std::string* error) {
    if (!textsAreUtf8(object)) {
        setError(error, path + ": a text in it is not valid UTF-8; not written");
        return false;
    }
    const std::vector<uint8_t> bytes = toBytes(object, format);
    if (bytes.empty()) {
        setError(error, path + ": could not encode the property list");
        return false;
    }
    return writeFileAtomically(path, bytes.data(), bytes.size(), error);
}

}  // namespace krt::plist
