// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// A small settings store in the application-group container whose one
// structured entry ("1004") maps sampler parameters ("1".."5") to lists of MIDI
// controller numbers. Stored values of keys marked take-default are always
// replaced by their defaults; a stored mapping gains every parameter of the
// defaults it lacks. Main thread only (CT).

#include <cstdint>
#include <string>

#include "platform/Object.h"

namespace krt {

class UsersSetting {
  public:
    // Loads "<product>UserSetting.plist" from the container, or takes the defaults.
    UsersSetting();

    // Key -> [default value, take-default flag (Integer 0/1)]; built once.
    static const Dictionary& defaulUserData();
    // Every default value (a fresh copy).
    static DictionaryPtr getDefaultUserData();
    // Location of the container of the "1001" group identifier; computed once
    // per store.
    const std::string& defaultGroupURL() const { return defaultGroupURL_; }
    // Full path of the settings file.
    std::string settingsFilePath() const;

    // The dictionary stored in `fileName` in the container, or null.
    DictionaryPtr getUserDataFromFile(const std::string& fileName) const;
    // Writes UserData atomically; false (and a log line) on failure.
    bool saveToFile() const;

    void setObjectData(const std::string& key, ObjectPtr value);
    ObjectPtr getObjectData(const std::string& key) const;
    int32_t getIntData(const std::string& key) const;
    float getFloatData(const std::string& key) const;
    bool getBoolData(const std::string& key) const;
    std::string getStringData(const std::string& key) const;
    ArrayPtr getArrayData(const std::string& key) const;
    DictionaryPtr getDictionaryData(const std::string& key) const;

    // First controller number mapped to the parameter, -1 when none.
    int32_t getMappingCC(const std::string& parameterKey) const;
    // "CC 07", or "None" when unmapped.
    std::string getMappingCCForUI(const std::string& parameterKey) const;
    // The first parameter whose list holds the controller number, -1 when none.
    int32_t getMappingBackCC(int32_t controllerNumber) const;
    void setMappingCC(const std::string& parameterKey, ArrayPtr controllers);
    // Appends the controller number to the parameter's list when it lacks it.
    // Deliberately keyed by the parameter's decimal text ("5"), like the defaults
    // and the stored file: a number key would never be found by the readers
    // above, so the change would be lost and a second entry written.
    void addMappingCC(int32_t parameter, int32_t controllerNumber);
    // Empties the parameter's list (under its decimal key, as above).
    void clearMappingCC(int32_t parameter);

    bool isLocalExist() const { return isLocalExist_; }
    void setIsLocalExist(bool v) { isLocalExist_ = v; }
    bool isUpdadedFromPrevious() const { return isUpdadedFromPrevious_; }
    void setIsUpdadedFromPrevious(bool v) { isUpdadedFromPrevious_ = v; }
    const DictionaryPtr& UserData() const { return userData_; }
    void setUserData(DictionaryPtr data) { userData_ = data ? std::move(data) : makeDictionary(); }

  private:
    DictionaryPtr mapping() const;

    std::string defaultGroupURL_;
    bool isLocalExist_ = false;
    bool isUpdadedFromPrevious_ = false;
    DictionaryPtr userData_;
};

}  // namespace krt
