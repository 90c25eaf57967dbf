// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Fuzzes the descriptor language: descriptor and metadata texts, typed values,
// ranges and value sets, then builds user data from the descriptors so the
// guiders read every value set and range. The input is split at NUL bytes
// into a descriptor list; the first part is also read as a value set.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "settings/KRGuider.h"
#include "settings/UserSettingHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool silenced = [] {
        krt::setLogSink([](const std::string&) {});
        return true;
    }();
    (void)silenced;
    auto& helper = krt::UserSettingHelper::sharedInstance();
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\0') {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }

    std::string error;
    krt::ArrayPtr set = helper.ParseValueSet(parts[0], &error);
    if (set->count() > krt::UserSettingHelper::kMaxValueSetCount) __builtin_trap();
    for (const auto& item : set->items()) {
        auto record = krt::asDictionary(item);
        if (!record || record->count() != 4 || !record->getString("type") ||
            !record->getString("displayvalue"))
            __builtin_trap();
    }
    helper.ParseValue(parts[0]);
    helper.ParseRangeValue(parts[0]);
    helper.MetaDataToDictionary(parts[0]);

    auto userData = helper.CreateUserDataWithArrayDescriptor(parts, parts.back());
    for (const auto& [name, guider] : userData->guider.entries()) {
        guider->setBaseValue(krt::makeInteger(static_cast<int64_t>(size)));
        guider->setObjectValue(helper.ParseValue("int(3)"));
        guider->getBaseValueAndType();
    }
    helper.RegenerateGuiderForUserData(*userData);
    return 0;
}
