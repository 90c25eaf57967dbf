// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The tuning-system options of the commands that detect or play:
// --temperament NAME|FILE.scl, --kbm FILE.kbm, --root NOTE and --stretch.

#include <optional>
#include <string>

#include "apps/krtuner-cli/Cli.h"
#include "platform/Object.h"
#include "tuner/Settings.h"
#include "tuner/TuningSystem.h"

namespace cli {

struct TuningChoice {
    Text temperament, keyboardMap, root;
    bool stretch = false, noStretch = false;
};

void addTuningOptions(CLI::App* app, TuningChoice* out);

// The chosen tuning system: the options given, else the stored settings
// "temperament", "temperamentroot" and "stretch" (a stored value that no
// longer works is reported and left out), else equal temperament. Empty
// after reporting the problem for `command`; `status` is then 2 for a bad
// argument, 1 for a Scala file that cannot be read or is refused.
std::optional<krt::TuningSystem> chosenTuningSystem(const TuningChoice& choice,
                                                    const std::string& command, int* status);

// The root as a pitch class: a letter name (C, C#, Db, ... B, letter case
// ignored) or a number 0-11; empty when the text is neither.
std::optional<int32_t> parseRoot(const std::string& text);
// The --root given (C when none); false after reporting a bad one for
// `command` (`status` 2).
bool chosenRoot(const Text& root, const std::string& command, int32_t* pitchClass, int* status);
// "C", "C#", ... "B".
const char* rootName(int32_t pitchClass);

// The stored settings of the tuning system, for `settings`: the value shown,
// and the check of a new one (the reason it is refused, or "" with `value`
// set; null: back to the default).
std::string showTemperamentSetting(krt::Settings& settings);
std::string parseTemperamentSetting(const std::string& text, krt::ObjectPtr* value);
std::string showRootSetting(krt::Settings& settings);
std::string parseRootSetting(const std::string& text, krt::ObjectPtr* value);
std::string showStretchSetting(krt::Settings& settings);
std::string parseStretchSetting(const std::string& text, krt::ObjectPtr* value);

// "quarter-comma-meantone on C, stretched", for the log.
std::string tuningDescription(const krt::TuningSystem& system);

}  // namespace cli
