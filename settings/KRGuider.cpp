// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "settings/KRGuider.h"

#include <limits>

#include "platform/Log.h"
#include "settings/UserSettingHelper.h"

namespace krt {

namespace {
std::string descriptorText(const DictionaryPtr& descriptor, const char* name) {
    const std::string* s = descriptor ? descriptor->getString(name) : nullptr;
    return s ? *s : std::string();
}
}  // namespace

// Base guider

KRGuider::KRGuider(UserDataFolders* userData, const DictionaryPtr& descriptor)
    : userData_(userData), keyName_(descriptorText(descriptor, "key")) {
    if (userData_) rootFolder_ = userData_->valueFolder(descriptorText(descriptor, "folder"));
    if (rootFolder_) objValue_ = rootFolder_->getDictionary(keyName_);
}

bool KRGuider::setObjectValue(const DictionaryPtr& record) {
    if (!record || !rootFolder_) return false;
    rootFolder_->set(keyName_, record);
    objValue_ = record;
    return true;
}

bool KRGuider::setObjectValue(const DictionaryPtr& record, bool) {
    return KRGuider::setObjectValue(record);
}

bool KRGuider::setBaseValue(const ObjectPtr& value) {
    if (!value || !objValue_) return false;
    objValue_->set("value", value);
    refreshWithValue(value, currentType());
    return true;
}

bool KRGuider::setBaseValue(const ObjectPtr& value, const std::string& type) {
    if (!value || !objValue_) return false;
    objValue_->set("value", value);
    objValue_->set("type", makeString(type));
    refreshWithValue(value, type);
    return true;
}

void KRGuider::refreshWithValue(const ObjectPtr& value, const std::string& type) {
    if (!objValue_) return;
    const auto& helper = UserSettingHelper::sharedInstance();
    objValue_->set("hash", makeInteger(helper.TranslateValueToHash(value, type)));
    objValue_->set("displayvalue", makeString(helper.TranslateValueToString(value, type)));
}

ObjectPtr KRGuider::getBaseValue() const {
    return objValue_ ? objValue_->get("value") : nullptr;
}

std::string KRGuider::getBaseValueAndType() const {
    if (!objValue_) return {};
    return UserSettingHelper::sharedInstance().TranslateValueToString(objValue_->get("value"),
                                                                      currentType());
}

std::string KRGuider::currentType() const {
    const std::string* t = objValue_ ? objValue_->getString("type") : nullptr;
    return t ? *t : std::string();
}

// Enum guider

KRGuiderEnum::KRGuiderEnum(UserDataFolders* userData, const DictionaryPtr& descriptor)
    : KRGuider(userData, descriptor) {
    std::string error;
    valueSet_ = UserSettingHelper::sharedInstance().ParseValueSet(
        descriptorText(descriptor, "valueset"), &error);
    if (!error.empty()) log("KRGuiderEnum: value set of '%s': %s", keyName_.c_str(), error.c_str());
    // A default inside the set takes the set's own record (and its label).
    if (objValue_) setObjectValue(objValue_);
}

bool KRGuiderEnum::checkHashValueInRange(int32_t hash) const {
    return getValueSetWithHash(hash) != nullptr;
}

DictionaryPtr KRGuiderEnum::getValueSetWithHash(int32_t hash) const {
    for (const auto& item : valueSet_->items()) {
        DictionaryPtr record = asDictionary(item);
        if (record && intReading(record->get("hash")) == hash) return record;
    }
    return nullptr;
}

bool KRGuiderEnum::storeSetRecordWithHash(int32_t hash) {
    DictionaryPtr record = getValueSetWithHash(hash);
    if (!record) return false;
    return KRGuider::setObjectValue(record);
}

bool KRGuiderEnum::setObjectValue(const DictionaryPtr& record) {
    if (!record) return false;
    const std::string* type = record->getString("type");
    return storeSetRecordWithHash(UserSettingHelper::sharedInstance().TranslateValueToHash(
        record->get("value"), type ? *type : std::string()));
}

bool KRGuiderEnum::setObjectValue(const DictionaryPtr& record, bool checkRange) {
    return checkRange ? setObjectValue(record) : KRGuider::setObjectValue(record);
}

bool KRGuiderEnum::setBaseValue(const ObjectPtr& value) {
    if (!value || !objValue_) return false;
    return storeSetRecordWithHash(
        UserSettingHelper::sharedInstance().TranslateValueToHash(value, currentType()));
}

bool KRGuiderEnum::setBaseValue(const ObjectPtr& value, const std::string& type) {
    if (!value) return false;
    return storeSetRecordWithHash(
        UserSettingHelper::sharedInstance().TranslateValueToHash(value, type));
}

// Primitive guider

KRGuiderPrimitive::KRGuiderPrimitive(UserDataFolders* userData, const DictionaryPtr& descriptor)
    : KRGuider(userData, descriptor),
      lowestValue_(std::numeric_limits<float>::quiet_NaN()),
      highestValue_(std::numeric_limits<float>::quiet_NaN()) {
    const std::string range = descriptorText(descriptor, "range");
    const std::vector<float> r = UserSettingHelper::sharedInstance().ParseRangeValue(range);
    if (r.size() == 2) {
        lowestValue_ = r[0];
        highestValue_ = r[1];
    } else {
        log("KRGuiderPrimitive: range of '%s' is not [low, high]: '%s'", keyName_.c_str(),
            range.c_str());
    }
}

bool KRGuiderPrimitive::setObjectValue(const DictionaryPtr& record) {
    if (!record || !inRange(floatReading(record->get("value")))) return false;
    return KRGuider::setObjectValue(record);
}

bool KRGuiderPrimitive::setObjectValue(const DictionaryPtr& record, bool checkRange) {
    return checkRange ? setObjectValue(record) : KRGuider::setObjectValue(record);
}

bool KRGuiderPrimitive::setBaseValue(const ObjectPtr& value) {
    if (!value || !inRange(floatReading(value))) return false;
    return KRGuider::setBaseValue(value);
}

bool KRGuiderPrimitive::setBaseValue(const ObjectPtr& value, const std::string& type) {
    if (!objValue_ || type != currentType()) return false;
    return setBaseValue(value);
}

}  // namespace krt
