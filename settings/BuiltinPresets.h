// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The tuning presets of the tuner: six note variables "note1".."note6"
// (MIDI 0..103, 0 marks a string the instrument does not have), the library's
// metadata, and the 38 built-in instrument tunings written on a first run (CT).

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace krt {

class UserSettingController;
class UserSettingControllerDelegate;

// Application-group identifier of the preset library (and of the CC mapping store).
inline constexpr const char* kPresetGroupIdentifier = "group.org.krtuner.KRTuner";
// Name of the working preset that the palette shows and choices are copied into.
inline constexpr const char* kWorkingPresetName = "default";
// Unmanaged-storage key of the name of the preset chosen last.
inline constexpr const char* kChosenPresetKey = "preset";
inline constexpr int kPresetNoteCount = 6;

struct BuiltinTuning {
    const char* name;
    // Preset-table note names ("E2" is MIDI 52); null where the instrument has no string.
    std::array<const char*, kPresetNoteCount> notes;
};

// The 38 built-in tunings, in the order they are written.
const std::array<BuiltinTuning, 38>& builtinTunings();
// "note1".."note6".
std::string presetNoteKey(int index);
// The six note descriptors.
std::vector<std::string> presetDescriptors();
// The library metadata (group identifier, "Veltaro", version 1).
std::string presetMetaData();
// The preset library with the tuner's descriptors and metadata.
std::unique_ptr<UserSettingController> makePresetLibrary(
    UserSettingControllerDelegate* delegate = nullptr);
// On a first run adds every built-in tuning that the library lacks (existing
// names keep their notes), then makes "default" active again; in every case
// records `chosenPresetName` in the unmanaged storage under "preset". Nothing
// is written to disk.
void setupUserSettingPreset(UserSettingController& library, const std::string& chosenPresetName);
// The tuning a first run starts with.
inline constexpr const char* kStandardTuningName = "Guitar - Standard tuning";
// On a first run (after setupUserSettingPreset) the working preset takes the
// notes of the chosen preset, or of the standard guitar tuning when the
// library has no preset of that name (a name that was damaged or never
// stored), so the palette never starts from the descriptors' placeholders.
// Nothing on later runs; nothing is written to disk.
void startWorkingPreset(UserSettingController& library, const std::string& chosenPresetName);

}  // namespace krt
