// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The descriptor language of settings documents and the translation of typed
// values. A variable is described by one line such as
//   key:note1| type:enum| valueset:midinote(0>>103)| default:midinote(25)| folder:root
// and every value is held in a value record {"type", "value", "displayvalue",
// "hash"}; two records denote the same value when their hashes are equal.
// One shared, stateless instance; main thread only (CT).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Object.h"
#include "settings/UserData.h"

namespace krt {

// Readings of a value (a number or a text) shared by the settings classes.
// Integer: the number, or the leading decimal integer of a text, saturated to
// 32 bits. Float: the number, or the leading decimal number of a text, in
// single precision. Bool: the number is not zero, or a text that starts (after
// blanks, a sign and leading zeros) with Y, y, T, t or 1..9. Anything else
// reads 0 / false.
int32_t intReading(const ObjectPtr& value);
float floatReading(const ObjectPtr& value);
bool boolReading(const ObjectPtr& value);
// The value as text: a string itself, a number in decimal.
std::string textReading(const ObjectPtr& value);

class UserSettingHelper {
  public:
    // Upper bound on the records one value-set text may expand to; larger sets
    // are refused so a stored descriptor cannot exhaust memory or time.
    static constexpr size_t kMaxValueSetCount = 10000;

    static UserSettingHelper& sharedInstance();

    // "key:name| type:primitive| range:range| default:def| folder:folder"
    std::string GeneratePrimitiveVariableDes(const std::string& name, const std::string& range,
                                             const std::string& defaultValue,
                                             const std::string& folder) const;
    // "key:name| type:enum| valueset:set| default:def| folder:folder"
    std::string GenerateEnumVariableDes(const std::string& name, const std::string& valueSet,
                                        const std::string& defaultValue,
                                        const std::string& folder) const;
    // "bundle:bundle| name:name| version:version"
    std::string GenerateMetaData(const std::string& bundle, const std::string& name,
                                 int32_t version) const;

    // Variable name -> descriptor record (segment name -> text). Segments
    // without a name, colon or value and descriptors without "key" are left out.
    DictionaryPtr ArrayDescriptorToDictionary(const std::vector<std::string>& descriptors) const;
    // Metadata record ("bundle", "name", "version"); segment names may hold colons.
    DictionaryPtr MetaDataToDictionary(const std::string& metaData) const;

    // The value record of a typed value text "type(text)" after note names are
    // replaced; null when the text has no type(value) form or the value is empty.
    DictionaryPtr ParseValue(const std::string& typedText) const;
    // The value record of a value text read as the given type.
    DictionaryPtr ParseValue(const std::string& type, const std::string& text) const;
    // A new value record with display text and hash of the value.
    DictionaryPtr CreateValue(const std::string& type, const ObjectPtr& value) const;

    std::string TranslateValueToString(const ObjectPtr& value, const std::string& type) const;
    int32_t TranslateValueToHash(const ObjectPtr& value, const std::string& type) const;
    // Replaces every note name (C4, C#1; sharps only) by its MIDI number.
    std::string TransformNoteNameToNoteNumber(const std::string& text) const;

    // {low, high} of a range text "[low, high]"; empty when the text is not of
    // that form or a bound is empty.
    std::vector<float> ParseRangeValue(const std::string& text) const;
    // The records of a value-set text "type(item, ...); type(...)", in order.
    // Items the language does not define (a range without an end, a step of zero
    // or less, a range that never reaches its end, too many values) add nothing;
    // `error` then describes the first of them.
    ArrayPtr ParseValueSet(const std::string& text, std::string* error = nullptr) const;

    void CreateDefaultFoldersForUserData(UserDataFolders& userData,
                                         const DictionaryPtr& metaData) const;
    UserDataPtr CreateUserDataWithArrayDescriptor(const std::vector<std::string>& descriptors,
                                                  const std::string& metaData) const;
    UserDataPtr CreateUserDataWithDictionaryDescriptor(const DictionaryPtr& descriptors,
                                                       const DictionaryPtr& metaData) const;
    void AddDescriptorTo(UserDataFolders& userData, const std::string& name,
                         const DictionaryPtr& descriptor) const;
    void AddGuiderTo(UserDataFolders& userData, const std::string& name,
                     const GuiderPtr& guider) const;
    // Rebuilds every guider from the "descriptor" folder.
    void RegenerateGuiderForUserData(UserDataFolders& userData) const;

    // Writes the user data without its guiders as an XML property list,
    // atomically (the old file is replaced only by a complete new one). A
    // failure is logged and gives false.
    bool SaveUserDataToFile(const UserDataFolders& userData, const std::string& path) const;
    // The user data of a document file with its guiders rebuilt; null (with
    // `error`) when the file cannot be read or holds no dictionary.
    UserDataPtr LoadUserDataFromFile(const std::string& path, std::string* error = nullptr) const;

    // Dumps the variables to the log.
    void DebugUserData(const UserDataFolders& userData) const;

  private:
    UserSettingHelper() = default;
    // Creates the guider a descriptor asks for (null for an unknown type).
    GuiderPtr makeGuider(UserDataFolders& userData, const DictionaryPtr& descriptor) const;
};

}  // namespace krt
