// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// A settings document: one named set of typed variables (here one tuning
// preset) built from descriptor texts, with one guider per variable. Loading a
// file never trusts the file's structure: fresh user data is built from the
// current descriptors and the file's values are carried over through the
// guiders, after conversion through the delegate when the file is older.
// Main thread only (CT).

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/Object.h"
#include "settings/UserData.h"

namespace krt {

class UserSettingDelegate {
  public:
    virtual ~UserSettingDelegate() = default;
    // A value of variable `key` stored with format `previousVersion`; returns the
    // value record to store instead, or null to keep the value.
    virtual DictionaryPtr UserSetting_ValueIsConverting(const ObjectPtr& value,
                                                        int32_t previousVersion,
                                                        const std::string& key,
                                                        const std::string& userSettingName) = 0;
};

class UserSetting {
  public:
    // A new document with every variable at its default.
    UserSetting(const std::vector<std::string>& arrayDescriptor, const std::string& metaData,
                UserSettingDelegate* delegate);
    // A document loaded from a file: the file's name, the caller's bundle and
    // version, the current descriptors. An unreadable file leaves the defaults
    // (see loadError()).
    UserSetting(const std::string& path, const std::vector<std::string>& arrayDescriptor,
                const std::string& metaData, UserSettingDelegate* delegate);
    UserSetting(const UserSetting&) = delete;
    UserSetting& operator=(const UserSetting&) = delete;

    void loadArrayDescriptor(const std::vector<std::string>& arrayDescriptor,
                             const std::string& metaData);
    void loadSystemObjects();
    // Converts (older versions) and carries over the values of a loaded file.
    void loadPreviousUserData(const UserDataPtr& previous);

    // Writes through the variable's guider; false when it refuses or there is none.
    bool setObjectValue(const DictionaryPtr& record, const std::string& key);
    bool setBaseValue(const ObjectPtr& value, const std::string& key);
    bool setBaseValue(const ObjectPtr& value, const std::string& type, const std::string& key);
    DictionaryPtr getObjectValue(const std::string& key) const;
    ObjectPtr getBaseValue(const std::string& key) const;
    std::string getBaseValueAndType(const std::string& key) const;
    // The value set of an enum variable; empty for any other.
    ArrayPtr getValuesRangeForKey(const std::string& key) const;
    // Position of the current value in the value set; -1 when not an enum or not in it.
    int32_t getIndexOfObjectInValueSet(const std::string& key) const;

    // Names in the folder whose record has the hash of `record` / of value and type.
    std::set<std::string> findKeyWithValueInFolder(const DictionaryPtr& record,
                                                   const DictionaryPtr& folder) const;
    std::set<std::string> findKeyWithValueInFolderName(const DictionaryPtr& record,
                                                       const std::string& folderName) const;
    std::set<std::string> findKeyWithValueOfTypeInFolder(const ObjectPtr& value,
                                                         const std::string& type,
                                                         const DictionaryPtr& folder) const;
    std::set<std::string> findKeyWithValueOfTypeInFolderName(const ObjectPtr& value,
                                                             const std::string& type,
                                                             const std::string& folderName) const;
    // The first record of the variable's value set with the hash of value and type.
    DictionaryPtr findInValueRange(const ObjectPtr& value, const std::string& type,
                                   const std::string& key) const;

    // The document's name (metadata "name"; empty when it has none).
    std::string displayvalue() const;
    // Atomic write of the document file; false (and a log line) on failure.
    bool saveToFile(const std::string& path) const;
    // Drops the delegate, the user data and the folder references.
    void shouldDeallocate();

    UserSettingDelegate* delegate() const { return delegate_; }
    void setDelegate(UserSettingDelegate* delegate) { delegate_ = delegate; }
    const UserDataPtr& UserData() const { return userData_; }
    const GuiderMap* GuiderFolder() const { return userData_ ? &userData_->guider : nullptr; }
    const DictionaryPtr& MetaDataFolder() const { return metaDataFolder_; }
    const std::string& fileUrl() const { return fileUrl_; }
    void setFileUrl(std::string url) { fileUrl_ = std::move(url); }
    const DictionaryPtr& CCMappingFolder() const { return ccMappingFolder_; }
    const DictionaryPtr& RootFolder() const { return rootFolder_; }

    // Set by the loading constructor: the file was read (true) or not.
    bool loadedFromFile() const { return loadedFromFile_; }
    // Why the file could not be read; empty when it was.
    const std::string& loadError() const { return loadError_; }
    // The name stored inside the loaded file (empty when it has none).
    const std::string& storedName() const { return storedName_; }

  private:
    GuiderPtr guider(const std::string& key) const;

    UserSettingDelegate* delegate_ = nullptr;
    UserDataPtr userData_;
    DictionaryPtr metaDataFolder_;
    std::string fileUrl_;
    DictionaryPtr ccMappingFolder_;
    DictionaryPtr rootFolder_;
    bool loadedFromFile_ = false;
    std::string loadError_;
    std::string storedName_;
};

}  // namespace krt
