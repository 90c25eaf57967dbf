// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "settings/UsersSetting.h"

#include <cstdio>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "settings/BuiltinPresets.h"
#include "settings/UserSettingHelper.h"

namespace krt {

namespace {

const char* const kProductKey = "1000";
const char* const kGroupKey = "1001";
const char* const kMappingKey = "1004";

ObjectPtr entryDefault(const ObjectPtr& entry) {
    ArrayPtr a = asArray(entry);
    return a && a->count() > 0 ? a->at(0) : nullptr;
}

bool entryTakesDefault(const ObjectPtr& entry) {
    ArrayPtr a = asArray(entry);
    return a && a->count() > 1 && a->at(1)->integerValue() != 0;
}

ArrayPtr numbers(std::initializer_list<int64_t> values) {
    auto a = makeArray();
    for (int64_t v : values) a->add(makeInteger(v));
    return a;
}

}  // namespace

const Dictionary& UsersSetting::defaulUserData() {
    static const DictionaryPtr table = [] {
        auto t = makeDictionary();
        t->set(kProductKey, makeArray({makeString("Sorvanta"), makeInteger(1)}));
        t->set(kGroupKey, makeArray({makeString(kPresetGroupIdentifier), makeInteger(1)}));
        t->set("1002", makeArray({makeInteger(22022017), makeInteger(1)}));
        auto mapping = makeDictionary();
        mapping->set("1", numbers({2}));
        mapping->set("2", numbers({7}));
        mapping->set("3", numbers({}));
        mapping->set("4", numbers({}));
        mapping->set("5", numbers({64}));
        t->set(kMappingKey, makeArray({mapping, makeInteger(0)}));
        return t;
    }();
    return *table;
}

DictionaryPtr UsersSetting::getDefaultUserData() {
    auto out = makeDictionary();
    for (const auto& [key, entry] : defaulUserData().entries()) {
        ObjectPtr value = entryDefault(entry);
        // A copy, so changes to the settings never reach the defaults.
        if (value) out->set(key, value->deepCopy());
    }
    return out;
}

std::string UsersSetting::settingsFilePath() const {
    const std::string product = entryDefault(defaulUserData().get(kProductKey))->stringValue();
    return paths::join(defaultGroupURL(), product + "UserSetting.plist");
}

UsersSetting::UsersSetting()
    : defaultGroupURL_(
          paths::groupContainer(entryDefault(defaulUserData().get(kGroupKey))->stringValue())) {
    DictionaryPtr stored = getUserDataFromFile(paths::lastComponent(settingsFilePath()));
    // 1. no file: the defaults
    if (!stored) {
        userData_ = getDefaultUserData();
        isLocalExist_ = false;
        return;
    }
    // 2. the stored values, key by key over the defaults
    isLocalExist_ = true;
    userData_ = makeDictionary();
    for (const auto& [key, entry] : defaulUserData().entries()) {
        ObjectPtr fallback = entryDefault(entry);
        if (!fallback) continue;
        ObjectPtr value = stored->get(key);
        // A stored value of another kind than its default (a broken file) is
        // not used: the readers rely on the default's shape.
        if (entryTakesDefault(entry) || !value || value->kind() != fallback->kind()) {
            if (value && !entryTakesDefault(entry))
                log("UsersSetting: ignoring stored '%s' of the wrong kind", key.c_str());
            userData_->set(key, fallback->deepCopy());
            continue;
        }
        if (DictionaryPtr dict = asDictionary(value)) {
            for (const auto& [k, v] : asDictionary(fallback)->entries()) {
                if (!dict->contains(k)) {
                    dict->set(k, v->deepCopy());
                    isUpdadedFromPrevious_ = true;
                }
            }
        }
        userData_->set(key, value);
    }
}

DictionaryPtr UsersSetting::getUserDataFromFile(const std::string& fileName) const {
    const std::string path = paths::join(defaultGroupURL(), fileName);
    if (!paths::exists(path)) return nullptr;
    std::string error;
    DictionaryPtr d = asDictionary(plist::readFile(path, &error));
    if (!d)
        log("UsersSetting: ignoring unreadable %s", error.empty() ? path.c_str() : error.c_str());
    return d;
}

bool UsersSetting::saveToFile() const {
    paths::createDirectories(defaultGroupURL());
    std::string error;
    if (!plist::writeFile(settingsFilePath(), *userData_, plist::Format::Xml, &error)) {
        log("UsersSetting: could not save %s", error.c_str());
        return false;
    }
    return true;
}

void UsersSetting::setObjectData(const std::string& key, ObjectPtr value) {
    userData_->set(key, std::move(value));
}
ObjectPtr UsersSetting::getObjectData(const std::string& key) const {
    return userData_->get(key);
}
int32_t UsersSetting::getIntData(const std::string& key) const {
    return intReading(getObjectData(key));
}
float UsersSetting::getFloatData(const std::string& key) const {
    return floatReading(getObjectData(key));
}
bool UsersSetting::getBoolData(const std::string& key) const {
    return boolReading(getObjectData(key));
}
std::string UsersSetting::getStringData(const std::string& key) const {
    return textReading(getObjectData(key));
}
ArrayPtr UsersSetting::getArrayData(const std::string& key) const {
    return asArray(getObjectData(key));
}
DictionaryPtr UsersSetting::getDictionaryData(const std::string& key) const {
    return asDictionary(getObjectData(key));
}

DictionaryPtr UsersSetting::mapping() const {
    return userData_->getDictionary(kMappingKey);
}

int32_t UsersSetting::getMappingCC(const std::string& parameterKey) const {
    DictionaryPtr m = mapping();
    ArrayPtr list = m ? m->getArray(parameterKey) : nullptr;
    if (!list || list->count() == 0) return -1;
    return intReading(list->at(0));
}

std::string UsersSetting::getMappingCCForUI(const std::string& parameterKey) const {
    const int32_t cc = getMappingCC(parameterKey);
    if (cc == -1) return "None";
    char buf[32];
    std::snprintf(buf, sizeof buf, "CC %02d", cc);
    return buf;
}

int32_t UsersSetting::getMappingBackCC(int32_t controllerNumber) const {
    DictionaryPtr m = mapping();
    if (!m) return -1;
    const Integer wanted(controllerNumber);
    for (const auto& [key, item] : m->entries()) {
        ArrayPtr list = asArray(item);
        if (list && list->contains(wanted)) return intReading(makeString(key));
    }
    return -1;
}

void UsersSetting::setMappingCC(const std::string& parameterKey, ArrayPtr controllers) {
    DictionaryPtr m = mapping();
    if (!m) {
        m = makeDictionary();
        userData_->set(kMappingKey, m);
    }
    m->set(parameterKey, controllers ? std::move(controllers) : makeArray());
}

// Parameters are addressed by their decimal key, the form the defaults and the
// stored file use, so these changes are seen by the readers and can be saved.
void UsersSetting::addMappingCC(int32_t parameter, int32_t controllerNumber) {
    DictionaryPtr m = mapping();
    ArrayPtr list = m ? m->getArray(std::to_string(parameter)) : nullptr;
    if (!list || list->contains(Integer(controllerNumber))) return;
    auto copy = makeArray(list->items());
    copy->add(makeInteger(controllerNumber));
    m->set(std::to_string(parameter), copy);
}

void UsersSetting::clearMappingCC(int32_t parameter) {
    setMappingCC(std::to_string(parameter), makeArray());
}

}  // namespace krt
