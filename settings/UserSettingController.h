// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The library of presets: every settings document stored as a property-list
// file in "UserSetting" of the application-group container, plus a free-form
// dictionary of values outside the presets ("unmanagedstorage.plist" beside
// that folder). It loads all presets at start, creates, deletes and saves them,
// keeps one active (the working preset "default"), copies a preset's values
// into the active one and gives typed access to the active preset's values.
// Main thread only (CT).

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/Object.h"
#include "settings/UserSetting.h"

namespace krt {

class UserSettingControllerDelegate {
  public:
    virtual ~UserSettingControllerDelegate() = default;
    // A value of variable `key` of preset `fromUserSettingName` stored with an
    // older format version; returns the value record to store instead, or null.
    virtual DictionaryPtr UserSettingController_ValueIsConverting(
        const ObjectPtr& value, int32_t previousVersion, const std::string& key,
        const std::string& fromUserSettingName) = 0;
};

class UserSettingController final : public UserSettingDelegate {
  public:
    using PresetPtr = std::shared_ptr<UserSetting>;

    // Loads the library of the metadata's "bundle" group; "default" is created
    // in memory when missing (isFirstTimeRun) and made active.
    UserSettingController(std::vector<std::string> defaultDescriptor, std::string defaultMetaData,
                          UserSettingControllerDelegate* delegate);
    ~UserSettingController() override;
    UserSettingController(const UserSettingController&) = delete;
    UserSettingController& operator=(const UserSettingController&) = delete;

    // Why a name cannot be a preset name (empty when it can). Deliberately
    // stricter than plain text: the name must come back unchanged from the
    // document's metadata text, whose fields are split at '|' and ':' and
    // trimmed of blanks, so a name may not be empty, hold '|', ':' or control
    // characters, or begin or end with blanks; such names are refused rather
    // than stored under a name that would read back as another preset.
    static std::string checkPresetName(const std::string& name);
    // Why `name` cannot be the name of a new preset (empty when it can): a
    // name checkPresetName refuses, or one that equals a preset's name in the
    // library when case is ignored ("DEFAULT" beside the working preset).
    std::string checkNewPresetName(const std::string& name) const;

    void reloadUnManagedStorage();
    // Loads every "*.plist" of the preset folder. A file that is not a valid
    // document is skipped with a log line and never written over afterwards.
    void reloadAllUserSetting();
    // Creates a preset at its defaults, in memory only; false when the name
    // exists or cannot be a preset name.
    bool _newPreset(const std::string& name);
    // Removes the preset and its file; false when there is no such preset.
    bool _deletePreset(const std::string& name);
    // Writes the unmanaged storage and every preset, each atomically; false
    // (after logging each failure) when any write failed.
    bool _save();
    // Writes the unmanaged storage and only the named presets (those the
    // caller changed); false when any write failed.
    bool _savePresets(const std::vector<std::string>& names);
    // Copies the preset's values into the active preset through its guiders;
    // false when there is no such preset or no active preset.
    bool _copyPresetToCurrentPreset(const std::string& name);
    void setActivePresetName(const std::string& name);
    void setActivePreset(const PresetPtr& preset);
    DictionaryPtr _getDefaultDescriptor() const;
    DictionaryPtr UserSetting_ValueIsConverting(const ObjectPtr& value, int32_t previousVersion,
                                                const std::string& key,
                                                const std::string& userSettingName) override;
    void shouldDeallocate();

    const std::vector<std::string>& ListPresetName() const { return listPresetName_; }
    void setListPresetName(std::vector<std::string> names) { listPresetName_ = std::move(names); }
    const std::string& ActivePresetName() const { return activePresetName_; }
    const std::map<std::string, PresetPtr>& ListPreset() const { return listPreset_; }
    void setListPreset(std::map<std::string, PresetPtr> presets) {
        listPreset_ = std::move(presets);
    }
    PresetPtr preset(const std::string& name) const;
    const PresetPtr& ActivePreset() const { return activePreset_; }
    const DictionaryPtr& UnManagedStorage() const { return unManagedStorage_; }
    void setUnManagedStorage(DictionaryPtr storage) {
        unManagedStorage_ = storage ? std::move(storage) : makeDictionary();
    }
    bool isFirstTimeRun() const { return isFirstTimeRun_; }
    void setIsFirstTimeRun(bool v) { isFirstTimeRun_ = v; }

    const std::vector<std::string>& defaultDescriptor() const { return defaultDescriptor_; }
    const std::string& defaultMetaData() const { return defaultMetaData_; }
    UserSettingControllerDelegate* delegate() const { return delegate_; }
    const std::string& appGroupURL() const { return appGroupURL_; }
    const std::string& userSettingFolderURL() const { return userSettingFolderURL_; }
    const std::string& unmanagedstorageURL() const { return unmanagedstorageURL_; }
    // The file a preset of that name is saved to: "<name>.plist" in the preset
    // folder, or a safe encoded name (see PresetFileName.h), never a file that
    // was skipped as invalid.
    std::string presetFilePath(const std::string& name) const;
    // Files of the preset folder skipped as invalid at the last reload.
    const std::set<std::string>& skippedPresetFiles() const { return skippedFiles_; }

    // The active preset's variables (each passes to the same operation of it).
    bool _setObjectValue(const DictionaryPtr& record, const std::string& key);
    bool _setBaseValue(const ObjectPtr& value, const std::string& key);
    bool _setBaseValue(const ObjectPtr& value, const std::string& type, const std::string& key);
    DictionaryPtr _getObjectValue(const std::string& key) const;
    ObjectPtr _getBaseValue(const std::string& key) const;
    std::string _getBaseValueAndType(const std::string& key) const;
    ArrayPtr getValuesRangeForKey(const std::string& key) const;
    int32_t getIndexOfObjectInValueSet(const std::string& key) const;
    std::set<std::string> findKeyWithValueInFolderName(const DictionaryPtr& record,
                                                       const std::string& folderName) const;
    std::set<std::string> findKeyWithValueInFolder(const DictionaryPtr& record,
                                                   const DictionaryPtr& folder) const;
    std::set<std::string> findKeysInRootWithValue(const DictionaryPtr& record) const;
    std::set<std::string> findKeysInCCMappingWithValue(const DictionaryPtr& record) const;
    std::set<std::string> findKeysWithValueOfTypeInFolderName(const ObjectPtr& value,
                                                              const std::string& type,
                                                              const std::string& folderName) const;
    std::set<std::string> findKeysInRootWithValueOfType(const ObjectPtr& value,
                                                        const std::string& type) const;
    std::set<std::string> findKeysInCCMappingWithValueOfType(const ObjectPtr& value,
                                                             const std::string& type) const;
    DictionaryPtr findInValueRange(const ObjectPtr& value, const std::string& type,
                                   const std::string& key) const;

    // Typed readings of the active preset's values.
    float getFloatValue(const std::string& key) const;
    int32_t getIntValue(const std::string& key) const;
    bool getBoolValue(const std::string& key) const;
    std::string getStringValue(const std::string& key) const;
    std::string getDisplayValue(const std::string& key) const;
    int32_t getHashValue(const std::string& key) const;

  private:
    void computeLocations();

    std::vector<std::string> defaultDescriptor_;
    std::string defaultMetaData_;
    UserSettingControllerDelegate* delegate_ = nullptr;
    std::string appGroupURL_;
    std::string userSettingFolderURL_;
    std::string unmanagedstorageURL_;
    bool isFirstTimeRun_ = false;
    std::vector<std::string> listPresetName_;
    std::string activePresetName_;
    std::map<std::string, PresetPtr> listPreset_;
    PresetPtr activePreset_;
    DictionaryPtr unManagedStorage_;
    std::set<std::string> skippedFiles_;
    // Every file the last reload found holding each preset (usually one).
    std::map<std::string, std::set<std::string>> presetFiles_;
};

}  // namespace krt
