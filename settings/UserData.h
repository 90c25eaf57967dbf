// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The in-memory content of one settings document: the folders "root",
// "ccmapping", "descriptor" and "system" in a shared dictionary, plus the
// guiders that guard its variables. Guiders refer back to their user data, so
// the two live and die together; hold user data through UserDataPtr only (CT).

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Object.h"

namespace krt {

class KRGuider;
using GuiderPtr = std::shared_ptr<KRGuider>;

// Variable name -> guider, in insertion order.
class GuiderMap {
  public:
    GuiderPtr get(std::string_view name) const;
    bool contains(std::string_view name) const { return get(name) != nullptr; }
    void set(std::string_view name, GuiderPtr guider);
    void clear() { entries_.clear(); }
    size_t count() const { return entries_.size(); }
    std::vector<std::string> keys() const;
    const std::vector<std::pair<std::string, GuiderPtr>>& entries() const { return entries_; }

  private:
    std::vector<std::pair<std::string, GuiderPtr>> entries_;
};

struct UserDataFolders {
    UserDataFolders() : content(makeDictionary()) {}
    UserDataFolders(const UserDataFolders&) = delete;
    UserDataFolders& operator=(const UserDataFolders&) = delete;

    // Folder names of the document file. "guider" is never part of `content`.
    static constexpr const char* kRoot = "root";
    static constexpr const char* kCCMapping = "ccmapping";
    static constexpr const char* kDescriptor = "descriptor";
    static constexpr const char* kSystem = "system";

    // The folder dictionary of that name, or null.
    DictionaryPtr folder(std::string_view name) const { return content->getDictionary(name); }
    // The folders that hold value records ("root" and "ccmapping"); null for any
    // other name, so a default never lands among descriptors or metadata.
    DictionaryPtr valueFolder(std::string_view name) const;

    DictionaryPtr content;
    GuiderMap guider;
};

using UserDataPtr = std::shared_ptr<UserDataFolders>;

}  // namespace krt
