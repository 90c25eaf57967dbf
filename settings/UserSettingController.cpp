// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "settings/UserSettingController.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "platform/StringHelper.h"
#include "settings/PresetFileName.h"
#include "settings/UserSettingHelper.h"

namespace krt {

namespace {

const char* const kUserSettingFolder = "UserSetting";
const char* const kUnmanagedStorageFile = "unmanagedstorage.plist";
const char* const kPresetExtension = ".plist";

std::string metaText(const DictionaryPtr& meta, const char* name) {
    const std::string* s = meta ? meta->getString(name) : nullptr;
    return s ? *s : std::string();
}

}  // namespace

UserSettingController::UserSettingController(std::vector<std::string> defaultDescriptor,
                                             std::string defaultMetaData,
                                             UserSettingControllerDelegate* delegate)
    : defaultDescriptor_(std::move(defaultDescriptor)),
      defaultMetaData_(std::move(defaultMetaData)),
      delegate_(delegate),
      unManagedStorage_(makeDictionary()) {
    // 2. locations from the metadata's group identifier
    computeLocations();
    // 3. the preset folder
    if (!paths::exists(userSettingFolderURL_) && !paths::createDirectories(userSettingFolderURL_))
        log("UserSettingController: could not create %s", userSettingFolderURL_.c_str());
    // 4. an empty unmanaged storage on the first start
    if (!paths::exists(unmanagedstorageURL_)) {
        std::string error;
        if (!plist::writeFile(unmanagedstorageURL_, Dictionary(), plist::Format::Xml, &error))
            log("UserSettingController: could not create %s", error.c_str());
    }
    // 5.
    reloadUnManagedStorage();
    reloadAllUserSetting();
    // 6. no saved working preset means a first run
    isFirstTimeRun_ = _newPreset("default");
    // 7.
    setActivePresetName("default");
}

UserSettingController::~UserSettingController() {
    // Documents kept alive elsewhere must not call back into a dead controller.
    for (auto& [name, doc] : listPreset_)
        if (doc && doc->delegate() == this) doc->setDelegate(nullptr);
    if (activePreset_ && activePreset_->delegate() == this) activePreset_->setDelegate(nullptr);
}

void UserSettingController::computeLocations() {
    const auto meta = UserSettingHelper::sharedInstance().MetaDataToDictionary(defaultMetaData_);
    appGroupURL_ = paths::groupContainer(metaText(meta, "bundle"));
    userSettingFolderURL_ = paths::join(appGroupURL_, kUserSettingFolder);
    unmanagedstorageURL_ = paths::join(appGroupURL_, kUnmanagedStorageFile);
}

std::string UserSettingController::checkPresetName(const std::string& name) {
    if (name.empty()) return "a preset name must not be empty";
    // It becomes a file name and a text in XML property lists.
    if (!isValidUtf8(name)) return "a preset name must be valid UTF-8 text";
    for (unsigned char c : name) {
        if (c == '|' || c == ':') return "a preset name must not contain '|' or ':'";
        if (c < 0x20 || c == 0x7F) return "a preset name must not contain control characters";
    }
    // The name travels through the metadata text, which trims blanks.
    const auto& helper = UserSettingHelper::sharedInstance();
    const auto meta = helper.MetaDataToDictionary(helper.GenerateMetaData("b", name, 1));
    if (metaText(meta, "name") != name) return "a preset name must not begin or end with blanks";
    return {};
}

std::string UserSettingController::checkNewPresetName(const std::string& name) const {
    if (std::string problem = checkPresetName(name); !problem.empty()) return problem;
    auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    const std::string wanted = lower(name);
    for (const std::string& existing : listPresetName_)
        if (lower(existing) == wanted)
            return "a preset named '" + existing + "' exists already (names are compared "
                   "ignoring case)";
    return {};
}

void UserSettingController::reloadUnManagedStorage() {
    unManagedStorage_ = makeDictionary();
    if (!paths::exists(unmanagedstorageURL_)) return;
    std::string error;
    DictionaryPtr stored = asDictionary(plist::readFile(unmanagedstorageURL_, &error));
    if (!stored) {
        log("UserSettingController: ignoring unreadable %s",
            error.empty() ? unmanagedstorageURL_.c_str() : error.c_str());
        return;
    }
    for (const auto& [key, value] : stored->entries()) unManagedStorage_->set(key, value);
}

void UserSettingController::reloadAllUserSetting() {
    // 1.
    listPreset_.clear();
    listPresetName_.clear();
    skippedFiles_.clear();
    presetFiles_.clear();
    // 2. visible entries, in name order so every start sees the same order
    std::vector<std::string> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(userSettingFolderURL_, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string leaf = it->path().filename().string();
        if (leaf.empty() || leaf.front() == '.') continue;
        if (it->path().extension() != kPresetExtension) continue;
        files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    // 3. one document per file
    for (const std::string& path : files) {
        auto doc = std::make_shared<UserSetting>(path, defaultDescriptor_, defaultMetaData_, this);
        std::string problem;
        if (!doc->loadedFromFile())
            problem = doc->loadError();
        else if (doc->storedName().empty())
            problem = "it has no preset name";
        else if (doc->displayvalue() != doc->storedName())
            problem = "its preset name '" + doc->storedName() + "' cannot be kept";
        if (!problem.empty()) {
            log("UserSettingController: skipping preset file %s: %s", path.c_str(),
                problem.c_str());
            skippedFiles_.insert(path);
            doc->setDelegate(nullptr);
            continue;
        }
        doc->setFileUrl(path);
        const std::string name = doc->displayvalue();
        listPresetName_.push_back(name);
        presetFiles_[name].insert(path);
        // Two files can hold the same preset (a renamed file, a backup copy). A
        // save always writes the file named after the preset, so that file wins:
        // otherwise a copy that sorts later would hide every save.
        auto existing = listPreset_.find(name);
        if (existing != listPreset_.end() && existing->second &&
            existing->second->fileUrl() == presetFilePath(name) && path != presetFilePath(name)) {
            log("UserSettingController: preset '%s' of %s is also in %s; using the latter",
                name.c_str(), path.c_str(), existing->second->fileUrl().c_str());
            doc->setDelegate(nullptr);
            continue;
        }
        if (existing != listPreset_.end() && existing->second)
            log("UserSettingController: preset '%s' of %s is also in %s; using the former",
                name.c_str(), path.c_str(), existing->second->fileUrl().c_str());
        listPreset_[name] = doc;
    }
}

std::string UserSettingController::presetFilePath(const std::string& name) const {
    const std::string stem = presetFileStem(name);
    std::string path = paths::join(userSettingFolderURL_, stem + kPresetExtension);
    // A file we could not read may be the user's only copy of something: keep it.
    for (int n = 2; skippedFiles_.count(path); ++n)
        path =
            paths::join(userSettingFolderURL_, stem + "%%" + std::to_string(n) + kPresetExtension);
    return path;
}

UserSettingController::PresetPtr UserSettingController::preset(const std::string& name) const {
    auto it = listPreset_.find(name);
    return it == listPreset_.end() ? nullptr : it->second;
}

bool UserSettingController::_newPreset(const std::string& name) {
    // 1.
    if (listPreset_.count(name)) return false;
    const std::string problem = checkPresetName(name);
    if (!problem.empty()) {
        log("UserSettingController: cannot create preset: %s", problem.c_str());
        return false;
    }
    // 2. the library's bundle and version under the new name
    const auto& helper = UserSettingHelper::sharedInstance();
    const auto meta = helper.MetaDataToDictionary(defaultMetaData_);
    const std::string metaData =
        helper.GenerateMetaData(metaText(meta, "bundle"), name, intReading(meta->get("version")));
    // 3.-4.
    auto doc = std::make_shared<UserSetting>(defaultDescriptor_, metaData, this);
    doc->setFileUrl(presetFilePath(name));
    // 5.
    listPreset_[name] = doc;
    listPresetName_.push_back(name);
    return true;
}

bool UserSettingController::_deletePreset(const std::string& name) {
    // 1.
    PresetPtr doc = preset(name);
    if (!doc) return false;
    // 2. the file it was loaded from, and the file it would be saved to (else a
    // preset loaded from another file name comes back at the next start). A file
    // that holds another preset of the library stays.
    std::set<std::string> othersFiles;
    for (const auto& [other, otherDoc] : listPreset_)
        if (other != name && otherDoc) othersFiles.insert(otherDoc->fileUrl());
    // Every other file found holding this preset goes too: a copy left behind
    // would bring the deleted preset back at the next start.
    std::set<std::string> files = presetFiles_[name];
    files.insert(doc->fileUrl());
    files.insert(presetFilePath(name));
    for (const std::string& path : files) {
        if (path.empty() || othersFiles.count(path) || skippedFiles_.count(path)) continue;
        if (paths::isRegularFile(path)) ::unlink(path.c_str());
    }
    presetFiles_.erase(name);
    // 3.
    listPreset_.erase(name);
    listPresetName_.erase(std::remove(listPresetName_.begin(), listPresetName_.end(), name),
                          listPresetName_.end());
    return true;
}

bool UserSettingController::_save() {
    std::vector<std::string> names;
    names.reserve(listPreset_.size());
    for (const auto& entry : listPreset_) names.push_back(entry.first);
    return _savePresets(names);
}

bool UserSettingController::_savePresets(const std::vector<std::string>& names) {
    // 1.
    computeLocations();
    if (!paths::isDirectory(userSettingFolderURL_)) paths::createDirectories(userSettingFolderURL_);
    bool ok = true;
    // 2.
    std::string error;
    if (!plist::writeFile(unmanagedstorageURL_, *unManagedStorage_, plist::Format::Xml, &error)) {
        log("UserSettingController: could not save %s", error.c_str());
        ok = false;
    }
    // 3. each preset under its own name (the document logs a failure)
    for (const std::string& name : names) {
        const auto it = listPreset_.find(name);
        if (it == listPreset_.end() || !it->second) continue;
        if (!it->second->saveToFile(presetFilePath(name)))
            ok = false;
        else
            presetFiles_[name].insert(presetFilePath(name));
    }
    return ok;
}

bool UserSettingController::_copyPresetToCurrentPreset(const std::string& name) {
    PresetPtr source = preset(name);
    if (!source || !activePreset_ || !activePreset_->GuiderFolder()) return false;
    for (const std::string& key : activePreset_->GuiderFolder()->keys())
        activePreset_->setBaseValue(source->getBaseValue(key), key);
    return true;
}

void UserSettingController::setActivePresetName(const std::string& name) {
    PresetPtr doc = preset(name);
    if (!doc) return;
    activePresetName_ = name;
    activePreset_ = doc;
}

void UserSettingController::setActivePreset(const PresetPtr& doc) {
    if (!doc) return;
    activePresetName_ = doc->displayvalue();
    activePreset_ = doc;
}

DictionaryPtr UserSettingController::_getDefaultDescriptor() const {
    return UserSettingHelper::sharedInstance().ArrayDescriptorToDictionary(defaultDescriptor_);
}

DictionaryPtr UserSettingController::UserSetting_ValueIsConverting(
    const ObjectPtr& value, int32_t previousVersion, const std::string& key,
    const std::string& userSettingName) {
    if (!delegate_) return nullptr;
    return delegate_->UserSettingController_ValueIsConverting(value, previousVersion, key,
                                                              userSettingName);
}

void UserSettingController::shouldDeallocate() {
    if (activePreset_) activePreset_->shouldDeallocate();
    for (auto& [name, doc] : listPreset_)
        if (doc && doc->delegate() == this) doc->setDelegate(nullptr);
    listPreset_.clear();
    listPresetName_.clear();
    activePreset_ = nullptr;
    activePresetName_.clear();
    unManagedStorage_ = makeDictionary();
    delegate_ = nullptr;
}

// Active preset

bool UserSettingController::_setObjectValue(const DictionaryPtr& record, const std::string& key) {
    return activePreset_ && activePreset_->setObjectValue(record, key);
}
bool UserSettingController::_setBaseValue(const ObjectPtr& value, const std::string& key) {
    return activePreset_ && activePreset_->setBaseValue(value, key);
}
bool UserSettingController::_setBaseValue(const ObjectPtr& value, const std::string& type,
                                          const std::string& key) {
    return activePreset_ && activePreset_->setBaseValue(value, type, key);
}
DictionaryPtr UserSettingController::_getObjectValue(const std::string& key) const {
    return activePreset_ ? activePreset_->getObjectValue(key) : nullptr;
}
ObjectPtr UserSettingController::_getBaseValue(const std::string& key) const {
    return activePreset_ ? activePreset_->getBaseValue(key) : nullptr;
}
std::string UserSettingController::_getBaseValueAndType(const std::string& key) const {
    return activePreset_ ? activePreset_->getBaseValueAndType(key) : std::string();
}
ArrayPtr UserSettingController::getValuesRangeForKey(const std::string& key) const {
    return activePreset_ ? activePreset_->getValuesRangeForKey(key) : makeArray();
}
int32_t UserSettingController::getIndexOfObjectInValueSet(const std::string& key) const {
    return activePreset_ ? activePreset_->getIndexOfObjectInValueSet(key) : -1;
}
std::set<std::string> UserSettingController::findKeyWithValueInFolderName(
    const DictionaryPtr& record, const std::string& folderName) const {
    return activePreset_ ? activePreset_->findKeyWithValueInFolderName(record, folderName)
                         : std::set<std::string>();
}
std::set<std::string> UserSettingController::findKeyWithValueInFolder(
    const DictionaryPtr& record, const DictionaryPtr& folder) const {
    return activePreset_ ? activePreset_->findKeyWithValueInFolder(record, folder)
                         : std::set<std::string>();
}
std::set<std::string> UserSettingController::findKeysInRootWithValue(
    const DictionaryPtr& record) const {
    return activePreset_
               ? activePreset_->findKeyWithValueInFolder(record, activePreset_->RootFolder())
               : std::set<std::string>();
}
std::set<std::string> UserSettingController::findKeysInCCMappingWithValue(
    const DictionaryPtr& record) const {
    return activePreset_
               ? activePreset_->findKeyWithValueInFolder(record, activePreset_->CCMappingFolder())
               : std::set<std::string>();
}
std::set<std::string> UserSettingController::findKeysWithValueOfTypeInFolderName(
    const ObjectPtr& value, const std::string& type, const std::string& folderName) const {
    return activePreset_
               ? activePreset_->findKeyWithValueOfTypeInFolderName(value, type, folderName)
               : std::set<std::string>();
}
std::set<std::string> UserSettingController::findKeysInRootWithValueOfType(
    const ObjectPtr& value, const std::string& type) const {
    return activePreset_ ? activePreset_->findKeyWithValueOfTypeInFolder(
                               value, type, activePreset_->RootFolder())
                         : std::set<std::string>();
}
std::set<std::string> UserSettingController::findKeysInCCMappingWithValueOfType(
    const ObjectPtr& value, const std::string& type) const {
    return activePreset_ ? activePreset_->findKeyWithValueOfTypeInFolder(
                               value, type, activePreset_->CCMappingFolder())
                         : std::set<std::string>();
}
DictionaryPtr UserSettingController::findInValueRange(const ObjectPtr& value,
                                                      const std::string& type,
                                                      const std::string& key) const {
    return activePreset_ ? activePreset_->findInValueRange(value, type, key) : nullptr;
}

// Typed getters

float UserSettingController::getFloatValue(const std::string& key) const {
    return floatReading(_getBaseValue(key));
}
int32_t UserSettingController::getIntValue(const std::string& key) const {
    return intReading(_getBaseValue(key));
}
bool UserSettingController::getBoolValue(const std::string& key) const {
    return boolReading(_getBaseValue(key));
}
std::string UserSettingController::getStringValue(const std::string& key) const {
    return textReading(_getBaseValue(key));
}
std::string UserSettingController::getDisplayValue(const std::string& key) const {
    DictionaryPtr record = _getObjectValue(key);
    const std::string* text = record ? record->getString("displayvalue") : nullptr;
    return text ? *text : std::string();
}
int32_t UserSettingController::getHashValue(const std::string& key) const {
    DictionaryPtr record = _getObjectValue(key);
    return intReading(record ? record->get("hash") : nullptr);
}

}  // namespace krt
