// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "settings/UserData.h"

namespace krt {

GuiderPtr GuiderMap::get(std::string_view name) const {
    for (const auto& [k, g] : entries_)
        if (k == name) return g;
    return nullptr;
}

void GuiderMap::set(std::string_view name, GuiderPtr guider) {
    for (auto& entry : entries_) {
        if (entry.first == name) {
            entry.second = std::move(guider);
            return;
        }
    }
    entries_.emplace_back(std::string(name), std::move(guider));
}

std::vector<std::string> GuiderMap::keys() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
}

DictionaryPtr UserDataFolders::valueFolder(std::string_view name) const {
    if (name != kRoot && name != kCCMapping) return nullptr;
    return folder(name);
}

}  // namespace krt
