// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Guiders guard one variable of a settings document: they know where its value
// record lives (folder and name), hand it out, and change it only as the
// variable's descriptor allows. An enum guider takes only values of its value
// set (by hash), a primitive guider only numbers inside its range. Writes
// return true when the value was stored; a refused write changes nothing.
// Main thread only (CT).

#include <cstdint>
#include <string>

#include "platform/Object.h"
#include "settings/UserData.h"

namespace krt {

class KRGuider {
  public:
    // Binds the guider to userData[descriptor "folder"][descriptor "key"].
    KRGuider(UserDataFolders* userData, const DictionaryPtr& descriptor);
    virtual ~KRGuider() = default;
    KRGuider(const KRGuider&) = delete;
    KRGuider& operator=(const KRGuider&) = delete;

    // Stores the record itself in the folder (no check in the base guider).
    virtual bool setObjectValue(const DictionaryPtr& record);
    // checkRange false stores the record unchecked in every kind of guider.
    virtual bool setObjectValue(const DictionaryPtr& record, bool checkRange);
    // Changes the current record in place: every holder of it sees the value.
    virtual bool setBaseValue(const ObjectPtr& value);
    virtual bool setBaseValue(const ObjectPtr& value, const std::string& type);

    // Recomputes hash and display text of the current record.
    void refreshWithValue(const ObjectPtr& value, const std::string& type);
    DictionaryPtr getObjectValue() const { return objValue_; }
    ObjectPtr getBaseValue() const;
    // The display text of the current value computed afresh (not a label).
    std::string getBaseValueAndType() const;

    UserDataFolders* userData() const { return userData_; }
    const DictionaryPtr& rootFolder() const { return rootFolder_; }
    const std::string& keyName() const { return keyName_; }

  protected:
    std::string currentType() const;

    UserDataFolders* userData_;  // not owned: the user data owns its guiders
    DictionaryPtr rootFolder_;
    DictionaryPtr objValue_;
    std::string keyName_;
};

class KRGuiderEnum final : public KRGuider {
  public:
    // Reads the value set; a current value inside it is replaced by the set's
    // own record (so its label applies), one outside it stays as it is.
    KRGuiderEnum(UserDataFolders* userData, const DictionaryPtr& descriptor);

    bool setObjectValue(const DictionaryPtr& record) override;
    bool setObjectValue(const DictionaryPtr& record, bool checkRange) override;
    bool setBaseValue(const ObjectPtr& value) override;
    bool setBaseValue(const ObjectPtr& value, const std::string& type) override;

    bool checkHashValueInRange(int32_t hash) const;
    // The first record of the value set with that hash, or null.
    DictionaryPtr getValueSetWithHash(int32_t hash) const;

    const ArrayPtr& ValueSet() const { return valueSet_; }
    void setValueSet(ArrayPtr valueSet) {
        valueSet_ = valueSet ? std::move(valueSet) : makeArray();
    }

  private:
    bool storeSetRecordWithHash(int32_t hash);
    ArrayPtr valueSet_;
};

class KRGuiderPrimitive final : public KRGuider {
  public:
    // Reads the range; the current value is not checked. An unreadable range
    // refuses every checked write.
    KRGuiderPrimitive(UserDataFolders* userData, const DictionaryPtr& descriptor);

    bool setObjectValue(const DictionaryPtr& record) override;
    bool setObjectValue(const DictionaryPtr& record, bool checkRange) override;
    bool setBaseValue(const ObjectPtr& value) override;
    bool setBaseValue(const ObjectPtr& value, const std::string& type) override;

    float LowestValue() const { return lowestValue_; }
    void setLowestValue(float v) { lowestValue_ = v; }
    float HighestValue() const { return highestValue_; }
    void setHighestValue(float v) { highestValue_ = v; }

  private:
    bool inRange(float x) const { return lowestValue_ <= x && !(x > highestValue_); }
    float lowestValue_;
    float highestValue_;
};

}  // namespace krt
