// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "settings/UserSetting.h"

#include "platform/Log.h"
#include "settings/KRGuider.h"
#include "settings/UserSettingHelper.h"

namespace krt {

namespace {
std::string metaText(const DictionaryPtr& meta, const char* name) {
    const std::string* s = meta ? meta->getString(name) : nullptr;
    return s ? *s : std::string();
}
}  // namespace

UserSetting::UserSetting(const std::vector<std::string>& arrayDescriptor,
                         const std::string& metaData, UserSettingDelegate* delegate)
    : delegate_(delegate) {
    loadArrayDescriptor(arrayDescriptor, metaData);
}

UserSetting::UserSetting(const std::string& path, const std::vector<std::string>& arrayDescriptor,
                         const std::string& metaData, UserSettingDelegate* delegate)
    : delegate_(delegate) {
    const auto& helper = UserSettingHelper::sharedInstance();
    // 2. the caller's bundle and version
    DictionaryPtr meta = helper.MetaDataToDictionary(metaData);
    // 3. the file's user data with guiders from its own descriptors
    UserDataPtr previous = helper.LoadUserDataFromFile(path, &loadError_);
    loadedFromFile_ = previous != nullptr;
    // 4. the name stored in the file
    if (previous) storedName_ = metaText(previous->folder(UserDataFolders::kSystem), "name");
    // 5.-6. fresh user data from the current descriptors under the file's name
    const std::string mergedMeta = helper.GenerateMetaData(metaText(meta, "bundle"), storedName_,
                                                           intReading(meta->get("version")));
    loadArrayDescriptor(arrayDescriptor, mergedMeta);
    // 7.
    loadPreviousUserData(previous);
}

void UserSetting::loadArrayDescriptor(const std::vector<std::string>& arrayDescriptor,
                                      const std::string& metaData) {
    userData_ = UserSettingHelper::sharedInstance().CreateUserDataWithArrayDescriptor(
        arrayDescriptor, metaData);
    loadSystemObjects();
}

void UserSetting::loadSystemObjects() {
    if (!userData_) {
        metaDataFolder_ = ccMappingFolder_ = rootFolder_ = nullptr;
        return;
    }
    metaDataFolder_ = userData_->folder(UserDataFolders::kSystem);
    ccMappingFolder_ = userData_->folder(UserDataFolders::kCCMapping);
    rootFolder_ = userData_->folder(UserDataFolders::kRoot);
}

void UserSetting::loadPreviousUserData(const UserDataPtr& previous) {
    // 1. nothing read: the defaults stay
    if (!previous || !userData_) return;
    const auto& helper = UserSettingHelper::sharedInstance();
    // 2.
    DictionaryPtr previousSystem = previous->folder(UserDataFolders::kSystem);
    const std::string name = metaText(previousSystem, "name");
    const int64_t fileVersion =
        intReading(previousSystem ? previousSystem->get("version") : nullptr);
    const int64_t currentVersion =
        intReading(metaDataFolder_ ? metaDataFolder_->get("version") : nullptr);
    // 3. conversion counts upward one version at a time; a file from a newer
    // program (or with a version no program writes) is carried over unconverted.
    if (fileVersion > currentVersion || fileVersion < 0) {
        log("UserSetting: '%s' has format version %lld, this program writes %lld; "
            "loading it without conversion",
            name.c_str(), static_cast<long long>(fileVersion),
            static_cast<long long>(currentVersion));
    } else if (delegate_) {
        for (int64_t step = fileVersion; step < currentVersion; ++step) {
            for (const auto& [key, g] : previous->guider.entries()) {
                if (!g) continue;
                DictionaryPtr converted = delegate_->UserSetting_ValueIsConverting(
                    g->getBaseValue(), static_cast<int32_t>(step), key, name);
                if (converted) g->setObjectValue(converted, false);
            }
        }
    }
    // 4. carry-over through the checked writes of the current guiders
    for (const auto& [key, g] : userData_->guider.entries()) {
        GuiderPtr old = previous->guider.get(key);
        if (!g || !old) continue;
        DictionaryPtr record = old->getObjectValue();
        if (!record) continue;
        const std::string* type = record->getString("type");
        ObjectPtr value = record->get("value");
        // Only numbers and texts are values; anything else in a file is ignored.
        if (!type || !value || !(value->isNumber() || value->isString())) continue;
        g->setObjectValue(helper.CreateValue(*type, value));
    }
}

GuiderPtr UserSetting::guider(const std::string& key) const {
    return userData_ ? userData_->guider.get(key) : nullptr;
}

bool UserSetting::setObjectValue(const DictionaryPtr& record, const std::string& key) {
    GuiderPtr g = guider(key);
    return g && g->setObjectValue(record);
}

bool UserSetting::setBaseValue(const ObjectPtr& value, const std::string& key) {
    GuiderPtr g = guider(key);
    return g && g->setBaseValue(value);
}

bool UserSetting::setBaseValue(const ObjectPtr& value, const std::string& type,
                               const std::string& key) {
    GuiderPtr g = guider(key);
    return g && g->setBaseValue(value, type);
}

DictionaryPtr UserSetting::getObjectValue(const std::string& key) const {
    GuiderPtr g = guider(key);
    return g ? g->getObjectValue() : nullptr;
}

ObjectPtr UserSetting::getBaseValue(const std::string& key) const {
    GuiderPtr g = guider(key);
    return g ? g->getBaseValue() : nullptr;
}

std::string UserSetting::getBaseValueAndType(const std::string& key) const {
    GuiderPtr g = guider(key);
    return g ? g->getBaseValueAndType() : std::string();
}

ArrayPtr UserSetting::getValuesRangeForKey(const std::string& key) const {
    auto* e = dynamic_cast<KRGuiderEnum*>(guider(key).get());
    return e ? e->ValueSet() : makeArray();
}

int32_t UserSetting::getIndexOfObjectInValueSet(const std::string& key) const {
    GuiderPtr g = guider(key);
    auto* e = dynamic_cast<KRGuiderEnum*>(g.get());
    if (!e || !e->getObjectValue()) return -1;
    const int32_t hash = intReading(e->getObjectValue()->get("hash"));
    const auto& items = e->ValueSet()->items();
    for (size_t i = 0; i < items.size(); ++i) {
        DictionaryPtr r = asDictionary(items[i]);
        if (r && intReading(r->get("hash")) == hash) return static_cast<int32_t>(i);
    }
    return -1;
}

std::set<std::string> UserSetting::findKeyWithValueInFolder(const DictionaryPtr& record,
                                                            const DictionaryPtr& folder) const {
    std::set<std::string> out;
    if (!record || !folder) return out;
    const int32_t hash = intReading(record->get("hash"));
    for (const auto& [name, item] : folder->entries()) {
        DictionaryPtr r = asDictionary(item);
        if (r && r->get("hash") && intReading(r->get("hash")) == hash) out.insert(name);
    }
    return out;
}

std::set<std::string> UserSetting::findKeyWithValueInFolderName(
    const DictionaryPtr& record, const std::string& folderName) const {
    return findKeyWithValueInFolder(record, userData_ ? userData_->folder(folderName) : nullptr);
}

std::set<std::string> UserSetting::findKeyWithValueOfTypeInFolder(
    const ObjectPtr& value, const std::string& type, const DictionaryPtr& folder) const {
    std::set<std::string> out;
    if (!folder) return out;
    const int32_t hash = UserSettingHelper::sharedInstance().TranslateValueToHash(value, type);
    for (const auto& [name, item] : folder->entries()) {
        DictionaryPtr r = asDictionary(item);
        if (r && r->get("hash") && intReading(r->get("hash")) == hash) out.insert(name);
    }
    return out;
}

std::set<std::string> UserSetting::findKeyWithValueOfTypeInFolderName(
    const ObjectPtr& value, const std::string& type, const std::string& folderName) const {
    return findKeyWithValueOfTypeInFolder(value, type,
                                          userData_ ? userData_->folder(folderName) : nullptr);
}

DictionaryPtr UserSetting::findInValueRange(const ObjectPtr& value, const std::string& type,
                                            const std::string& key) const {
    const int32_t hash = UserSettingHelper::sharedInstance().TranslateValueToHash(value, type);
    const ArrayPtr valueSet = getValuesRangeForKey(key);
    for (const auto& item : valueSet->items()) {
        DictionaryPtr r = asDictionary(item);
        if (r && intReading(r->get("hash")) == hash) return r;
    }
    return nullptr;
}

std::string UserSetting::displayvalue() const {
    return metaText(metaDataFolder_, "name");
}

bool UserSetting::saveToFile(const std::string& path) const {
    if (!userData_) return false;
    return UserSettingHelper::sharedInstance().SaveUserDataToFile(*userData_, path);
}

void UserSetting::shouldDeallocate() {
    delegate_ = nullptr;
    userData_ = nullptr;
    metaDataFolder_ = ccMappingFolder_ = rootFolder_ = nullptr;
}

}  // namespace krt
