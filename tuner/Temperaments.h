// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The built-in twelve-note temperaments: for each, the cents of its twelve
// pitch classes above the root, laid on C (C, C#, D, ... B). A tuning system
// (TuningSystem.h) moves the table to its root and keeps A at the reference
// pitch. Pure data and look-ups (any thread).

#include <array>
#include <string_view>
#include <vector>

namespace krt {

struct Temperament {
    const char* name;   // what --temperament takes: "quarter-comma-meantone"
    const char* title;  // "Quarter-comma meantone"
    const char* about;  // one line: how it is built
    std::array<double, 12> cents;  // above the root, pitch classes from the root upward
};

// Equal first, then the historical ones in the order of their names' list.
const std::vector<Temperament>& builtInTemperaments();
// The built-in named `name` (letter case ignored); null when there is none.
const Temperament* findTemperament(std::string_view name);

}  // namespace krt
