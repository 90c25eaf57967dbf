#include "platform/Plist.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/FileIO.h"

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

}  // namespace

plist_t parseNode(const void* data, size_t length, std::string* error) {
    if (length == 0) {
        setError(error, "empty property list");
        return nullptr;
    }
    if (length > std::numeric_limits<uint32_t>::max()) {
        setError(error, "property list too large");
        return nullptr;
    }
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

std::vector<uint8_t> toBytes(const Object& object, Format format) {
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

bool writeFile(const std::string& path, const Object& object, Format format, std::string* error) {
    const std::vector<uint8_t> bytes = toBytes(object, format);
    if (bytes.empty()) {
        setError(error, path + ": could not encode the property list");
        return false;
    }
    return writeFileAtomically(path, bytes.data(), bytes.size(), error);
}

}  // namespace krt::plist
