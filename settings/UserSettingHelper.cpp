// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "settings/UserSettingHelper.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "platform/Log.h"
#include "platform/NumberText.h"
#include "platform/Plist.h"
#include "platform/StringHelper.h"
#include "settings/KRGuider.h"
#include "tuner/NoteConverter.h"

namespace krt {

namespace {

// Patterns of the descriptor language (compiled case-insensitively by StringHelper).
const std::string kDescriptorSegmentPattern = R"(\s*([^\s\:]+)\s*\:\s*(.*?)\s*$)";
const std::string kMetaDataSegmentPattern = R"(\s*([^\s]+)\s*\:\s*(.*?)\s*$)";
const std::string kTypedValuePattern = R"(\s*(.*?)\s*\(\s*(.*?)\s*\))";
const std::string kRangePattern = R"(\s*\[\s*(.*?)\s*,\s*(.*?)\s*\]\s*)";
const std::string kValueRangeItemPattern = R"(\s*(.*?)\s*>>\s*(.*?)\s*(\:\s*(.*?)\s*)*$)";
const std::string kLabelledItemPattern = R"(^\s*(.*?)\s*:\s*(.*?)\s*$)";
const std::string kNoteNamePattern = R"([CDEFGAB](#*)\d)";

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Splits like a string's componentsSeparatedByString: "a;;b" gives three parts.
std::vector<std::string> split(const std::string& s, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t pos = s.find(separator, start);
        if (pos == std::string::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

int32_t saturate(int64_t v) {
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Fixed-point text with two decimals, independent of the process locale.
std::string formatTwoDecimals(float v) {
    char buf[64];
    const auto r =
        std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::fixed, 2);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("nan");
}

std::string formatInt(int32_t v, bool twoDigits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, twoDigits ? "%02d" : "%d", v);
    return buf;
}

// 32-bit FNV-1a: equal texts give equal hashes, which is all the hashes promise.
int32_t textHash(const std::string& text) {
    uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return static_cast<int32_t>(h);
}

void noteError(std::string* error, const std::string& text) {
    if (error && error->empty()) *error = text;
}

}  // namespace

// Readings

int32_t intReading(const ObjectPtr& value) {
    if (!value) return 0;
    switch (value->kind()) {
        case ObjectKind::Integer:
        case ObjectKind::Boolean:
        case ObjectKind::String:
            return saturate(value->integerValue());
        case ObjectKind::Real: {
            const double d = value->doubleValue();
            if (std::isnan(d)) return 0;
            if (d <= static_cast<double>(INT32_MIN)) return INT32_MIN;
            if (d >= static_cast<double>(INT32_MAX)) return INT32_MAX;
            return static_cast<int32_t>(d);
        }
        default:
            return 0;
    }
}

float floatReading(const ObjectPtr& value) {
    if (!value) return 0.0f;
    switch (value->kind()) {
        case ObjectKind::Integer:
        case ObjectKind::Boolean:
        case ObjectKind::Real:
            return static_cast<float>(value->doubleValue());
        case ObjectKind::String:
            return static_cast<float>(leadingDouble(value->stringValue()));
        default:
            return 0.0f;
    }
}

bool boolReading(const ObjectPtr& value) {
    if (!value) return false;
    switch (value->kind()) {
        case ObjectKind::Integer:
        case ObjectKind::Boolean:
            return value->integerValue() != 0;
        case ObjectKind::Real:
            return value->doubleValue() != 0.0;
        case ObjectKind::String: {
            const std::string& s = value->stringValue();
            size_t i = 0;
            while (i < s.size() && isBlank(s[i])) ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            while (i < s.size() && s[i] == '0') ++i;
            if (i >= s.size()) return false;
            const char c = s[i];
            return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
        }
        default:
            return false;
    }
}

std::string textReading(const ObjectPtr& value) {
    if (!value) return {};
    return value->isString() ? value->stringValue() : value->description();
}

// Helper

UserSettingHelper& UserSettingHelper::sharedInstance() {
    static UserSettingHelper instance;
    return instance;
}

std::string UserSettingHelper::GeneratePrimitiveVariableDes(const std::string& name,
                                                            const std::string& range,
                                                            const std::string& defaultValue,
                                                            const std::string& folder) const {
    return "key:" + name + "| type:primitive| range:" + range + "| default:" + defaultValue +
           "| folder:" + folder;
}

std::string UserSettingHelper::GenerateEnumVariableDes(const std::string& name,
                                                       const std::string& valueSet,
                                                       const std::string& defaultValue,
                                                       const std::string& folder) const {
    return "key:" + name + "| type:enum| valueset:" + valueSet + "| default:" + defaultValue +
           "| folder:" + folder;
}

std::string UserSettingHelper::GenerateMetaData(const std::string& bundle, const std::string& name,
                                                int32_t version) const {
    return "bundle:" + bundle + "| name:" + name + "| version:" + std::to_string(version);
}

DictionaryPtr UserSettingHelper::ArrayDescriptorToDictionary(
    const std::vector<std::string>& descriptors) const {
    auto& regex = StringHelper::sharedInstance();
    auto out = makeDictionary();
    for (const std::string& text : descriptors) {
        auto record = makeDictionary();
        for (const std::string& segment : split(text, '|')) {
            const auto r = regex.matchWholeString(segment, kDescriptorSegmentPattern, {1, 2});
            // A segment without a colon or without a value is not part of the language.
            if (r.size() == 2) record->set(r[0], makeString(r[1]));
        }
        const std::string* key = record->getString("key");
        if (key) out->set(*key, record);
    }
    return out;
}

DictionaryPtr UserSettingHelper::MetaDataToDictionary(const std::string& metaData) const {
    auto& regex = StringHelper::sharedInstance();
    auto out = makeDictionary();
    for (const std::string& segment : split(metaData, '|')) {
        const auto r = regex.matchWholeString(segment, kMetaDataSegmentPattern, {1, 2});
        if (r.size() == 2) out->set(r[0], makeString(r[1]));
    }
    return out;
}

DictionaryPtr UserSettingHelper::ParseValue(const std::string& typedText) const {
    const std::string text = TransformNoteNameToNoteNumber(typedText);
    const auto r =
        StringHelper::sharedInstance().matchWholeString(text, kTypedValuePattern, {1, 2});
    if (r.size() != 2) return nullptr;
    return ParseValue(r[0], r[1]);
}

DictionaryPtr UserSettingHelper::ParseValue(const std::string& type,
                                            const std::string& text) const {
    const auto textObject = makeString(text);
    ObjectPtr value;
    if (type == "string")
        value = textObject;
    else if (type == "float")
        value = makeReal(floatReading(textObject));
    else if (type == "bool")
        value = makeBoolean(boolReading(textObject));
    else
        value = makeInteger(intReading(textObject));
    return CreateValue(type, value);
}

DictionaryPtr UserSettingHelper::CreateValue(const std::string& type,
                                             const ObjectPtr& value) const {
    auto record = makeDictionary();
    record->set("type", makeString(type));
    if (value) record->set("value", value);
    record->set("displayvalue", makeString(TranslateValueToString(value, type)));
    record->set("hash", makeInteger(TranslateValueToHash(value, type)));
    return record;
}

std::string UserSettingHelper::TranslateValueToString(const ObjectPtr& value,
                                                      const std::string& type) const {
    std::string prefix;
    std::string text = "None";
    if (type == "int") {
        text = formatInt(intReading(value), true);
    } else if (type == "float") {
        text = formatTwoDecimals(floatReading(value));
    } else if (type == "bool") {
        text = boolReading(value) ? "True" : "False";
    } else if (type == "string") {
        text = textReading(value);
    } else if (intReading(value) < 0) {
        // stays "None"
    } else if (type == "midicc") {
        prefix = "CC";
        text = formatInt(intReading(value), true);
    } else if (type == "midinote") {
        text = NoteConverter::sharedData().ConvertMidiToNoteName(intReading(value));
    }
    return trimmed(prefix + " " + text);
}

int32_t UserSettingHelper::TranslateValueToHash(const ObjectPtr& value,
                                                const std::string& type) const {
    if (type == "int") return wrapAdd(intReading(value), 94);
    if (type == "float") {
        // The product is formed in single precision, then truncated and saturated.
        const float scaled = floatReading(value) * 1000000.0f;
        int32_t n = 0;
        if (std::isnan(scaled))
            n = 0;
        else if (scaled <= static_cast<float>(INT32_MIN))
            n = INT32_MIN;
        else if (scaled >= static_cast<float>(INT32_MAX))
            n = INT32_MAX;
        else
            n = static_cast<int32_t>(scaled);
        return wrapAdd(n, 141);
    }
    if (type == "bool") return boolReading(value) ? 236 : 235;
    if (type == "string") return wrapAdd(textHash(textReading(value)), 329);
    const int32_t i = intReading(value);
    if (i < 0) return 516;
    if (type == "midicc") return wrapAdd(i, 611);
    if (type == "midinote") return wrapAdd(i, 799);
    return 0;
}

std::string UserSettingHelper::TransformNoteNameToNoteNumber(const std::string& text) const {
    const auto matches = StringHelper::sharedInstance().matchPartString(text, kNoteNamePattern);
    if (matches.empty()) return text;
    const auto& converter = NoteConverter::sharedData();
    std::string s = text;
    // Each distinct name is replaced once, everywhere, in order of first appearance.
    std::unordered_set<std::string> done;
    for (const std::string& m : matches) {
        if (m.empty() || !done.insert(m).second) continue;
        const std::string number = converter.ConvertNoteNameToMidiString(m);
        std::string out;
        out.reserve(s.size());
        size_t start = 0;
        for (size_t pos; (pos = s.find(m, start)) != std::string::npos; start = pos + m.size()) {
            out.append(s, start, pos - start);
            out += number;
        }
        out.append(s, start, std::string::npos);
        s = std::move(out);
    }
    return s;
}

std::vector<float> UserSettingHelper::ParseRangeValue(const std::string& text) const {
    const auto r = StringHelper::sharedInstance().matchWholeString(text, kRangePattern, {1, 2});
    if (r.size() != 2 || r[0].empty()) return {};
    return {floatReading(makeString(r[0])), floatReading(makeString(r[1]))};
}

ArrayPtr UserSettingHelper::ParseValueSet(const std::string& text, std::string* error) const {
    auto& regex = StringHelper::sharedInstance();
    std::vector<ObjectPtr> out;
    const std::string s = TransformNoteNameToNoteNumber(text);
    for (const std::string& group : split(s, ';')) {
        const auto typed = regex.matchWholeString(group, kTypedValuePattern, {1, 2});
        if (typed.size() != 2) {
            if (!trimmed(group).empty()) noteError(error, "'" + group + "' is not type(values)");
            continue;
        }
        const std::string& type = typed[0];
        for (const std::string& rawItem : split(typed[1], ',')) {
            const std::string item = trimmed(rawItem);
            if (out.size() >= kMaxValueSetCount) {
                noteError(error, "more than " + std::to_string(kMaxValueSetCount) + " values");
                return makeArray(std::move(out));
            }
            // 1. a plain number
            if (parseWholeDouble(item)) {
                out.push_back(ParseValue(type, item));
                continue;
            }
            // 2. a range a>>b or a>>b:step
            const auto range = regex.matchWholeString(item, kValueRangeItemPattern, {1, 2, 4});
            if (!range.empty()) {
                if (range.size() < 2) {
                    noteError(error, "range '" + item + "' has no end");
                    continue;
                }
                const size_t room = kMaxValueSetCount - out.size();
                if (type == "float") {
                    const float a = floatReading(makeString(range[0]));
                    const float b = floatReading(makeString(range[1]));
                    const float step =
                        range.size() == 3 ? floatReading(makeString(range[2])) : 1.0f;
                    if (!(step > 0.0f)) {
                        noteError(error, "range '" + item + "' has a step of zero or less");
                        continue;
                    }
                    if (!(a <= b)) continue;
                    // Count first: a step lost in single precision would never end.
                    size_t n = 0;
                    bool stalls = false;
                    float x = a;
                    do {
                        ++n;
                        const float next = x + step;
                        if (!(next > x)) {
                            stalls = true;
                            break;
                        }
                        x = next;
                    } while (x <= b && n <= room);
                    if (stalls) {
                        noteError(error, "range '" + item + "' never reaches its end");
                        continue;
                    }
                    if (n > room) {
                        noteError(error,
                                  "more than " + std::to_string(kMaxValueSetCount) + " values");
                        continue;
                    }
                    x = a;
                    do {
                        out.push_back(ParseValue(type, formatTwoDecimals(x)));
                        x = x + step;
                    } while (x <= b);
                } else {
                    const int64_t a = intReading(makeString(range[0]));
                    const int64_t b = intReading(makeString(range[1]));
                    const int64_t step = range.size() == 3 ? intReading(makeString(range[2])) : 1;
                    if (step <= 0) {
                        noteError(error, "range '" + item + "' has a step of zero or less");
                        continue;
                    }
                    if (a > b) continue;
                    if ((b - a) / step + 1 > static_cast<int64_t>(room)) {
                        noteError(error,
                                  "more than " + std::to_string(kMaxValueSetCount) + " values");
                        continue;
                    }
                    for (int64_t x = a; x <= b; x += step)
                        out.push_back(ParseValue(type, formatInt(static_cast<int32_t>(x), false)));
                }
                continue;
            }
            // 3. a labelled value value:label
            const auto labelled = regex.matchWholeString(item, kLabelledItemPattern, {1, 2});
            if (labelled.size() == 2) {
                DictionaryPtr record = ParseValue(type, labelled[0]);
                record->set("displayvalue", makeString(labelled[1]));
                out.push_back(record);
                continue;
            }
            // 4. anything else is one value
            out.push_back(ParseValue(type, item));
        }
    }
    return makeArray(std::move(out));
}

void UserSettingHelper::CreateDefaultFoldersForUserData(UserDataFolders& userData,
                                                        const DictionaryPtr& metaData) const {
    userData.content->set(UserDataFolders::kRoot, makeDictionary());
    userData.content->set(UserDataFolders::kCCMapping, makeDictionary());
    userData.content->set(UserDataFolders::kDescriptor, makeDictionary());
    userData.guider.clear();
    userData.content->set(UserDataFolders::kSystem, metaData ? metaData : makeDictionary());
}

UserDataPtr UserSettingHelper::CreateUserDataWithArrayDescriptor(
    const std::vector<std::string>& descriptors, const std::string& metaData) const {
    return CreateUserDataWithDictionaryDescriptor(ArrayDescriptorToDictionary(descriptors),
                                                  MetaDataToDictionary(metaData));
}

UserDataPtr UserSettingHelper::CreateUserDataWithDictionaryDescriptor(
    const DictionaryPtr& descriptors, const DictionaryPtr& metaData) const {
    auto userData = std::make_shared<UserDataFolders>();
    CreateDefaultFoldersForUserData(*userData, metaData);
    if (!descriptors) return userData;
    for (const auto& [name, item] : descriptors->entries()) {
        DictionaryPtr d = asDictionary(item);
        if (!d) continue;
        const std::string* defaultText = d->getString("default");
        const std::string* folderName = d->getString("folder");
        DictionaryPtr value = defaultText ? ParseValue(*defaultText) : nullptr;
        DictionaryPtr folder = folderName ? userData->valueFolder(*folderName) : nullptr;
        if (value && folder) folder->set(name, value);
        GuiderPtr guider = makeGuider(*userData, d);
        AddDescriptorTo(*userData, name, d);
        if (guider) AddGuiderTo(*userData, name, guider);
    }
    return userData;
}

void UserSettingHelper::AddDescriptorTo(UserDataFolders& userData, const std::string& name,
                                        const DictionaryPtr& descriptor) const {
    DictionaryPtr folder = userData.folder(UserDataFolders::kDescriptor);
    if (!folder) {
        folder = makeDictionary();
        userData.content->set(UserDataFolders::kDescriptor, folder);
    }
    folder->set(name, descriptor);
}

void UserSettingHelper::AddGuiderTo(UserDataFolders& userData, const std::string& name,
                                    const GuiderPtr& guider) const {
    userData.guider.set(name, guider);
}

GuiderPtr UserSettingHelper::makeGuider(UserDataFolders& userData,
                                        const DictionaryPtr& descriptor) const {
    const std::string* type = descriptor->getString("type");
    if (!type) return nullptr;
    if (*type == "enum") return std::make_shared<KRGuiderEnum>(&userData, descriptor);
    if (*type == "primitive") return std::make_shared<KRGuiderPrimitive>(&userData, descriptor);
    return nullptr;
}

void UserSettingHelper::RegenerateGuiderForUserData(UserDataFolders& userData) const {
    userData.guider.clear();
    DictionaryPtr descriptors = userData.folder(UserDataFolders::kDescriptor);
    if (!descriptors) return;
    for (const auto& [name, item] : descriptors->entries()) {
        DictionaryPtr d = asDictionary(item);
        if (!d) continue;
        if (GuiderPtr guider = makeGuider(userData, d)) AddGuiderTo(userData, name, guider);
    }
}

bool UserSettingHelper::SaveUserDataToFile(const UserDataFolders& userData,
                                           const std::string& path) const {
    // The guiders are rebuilt from the descriptors on load, never stored.
    auto copy = makeDictionary();
    for (const auto& [name, folder] : userData.content->entries())
        if (name != "guider") copy->set(name, folder);
    std::string error;
    if (!plist::writeFile(path, *copy, plist::Format::Xml, &error)) {
        log("UserSettingHelper: could not save %s", error.c_str());
        return false;
    }
    return true;
}

UserDataPtr UserSettingHelper::LoadUserDataFromFile(const std::string& path,
                                                    std::string* error) const {
    std::string why;
    ObjectPtr root = plist::readFile(path, &why);
    DictionaryPtr content = asDictionary(root);
    if (!content) {
        if (error) *error = root ? path + ": not a dictionary" : why;
        return nullptr;
    }
    content->remove("guider");
    auto userData = std::make_shared<UserDataFolders>();
    userData->content = content;
    RegenerateGuiderForUserData(*userData);
    return userData;
}

void UserSettingHelper::DebugUserData(const UserDataFolders& userData) const {
    log(".......... BEGIN DEBUG ..........");
    DictionaryPtr system = userData.folder(UserDataFolders::kSystem);
    const std::string* name = system ? system->getString("name") : nullptr;
    log("-Name: [%s]", name ? name->c_str() : "");
    log("-Variable-");
    int index = 1;
    for (const auto& [key, guider] : userData.guider.entries()) {
        DictionaryPtr record = guider ? guider->getObjectValue() : nullptr;
        const std::string* type = record ? record->getString("type") : nullptr;
        const ObjectPtr value = record ? record->get("value") : nullptr;
        const std::string typeText = type ? *type : std::string();
        log("%2d. %15s  => %s(%s) - %s", index++, key.c_str(), typeText.c_str(),
            textReading(value).c_str(), TranslateValueToString(value, typeText).c_str());
    }
    log(".......... END DEBUG ..........");
}

}  // namespace krt
