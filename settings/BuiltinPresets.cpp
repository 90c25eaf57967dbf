// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "settings/BuiltinPresets.h"

#include "platform/Object.h"
#include "settings/UserSettingController.h"
#include "settings/UserSettingHelper.h"
#include "tuner/NoteNames.h"

namespace krt {

const std::array<BuiltinTuning, 38>& builtinTunings() {
    static const std::array<BuiltinTuning, 38> table = {{
        {"Brass Instruments", {"Bb3", "Eb4", "F4", "Bb4", "Eb5", "F5"}},
        {"Guitar - Drop D", {"D2", "A2", "D3", "G3", "B3", "E4"}},
        {"Guitar - Drop C", {"C2", "G2", "C3", "F3", "A3", "D4"}},
        {"Guitar - Drop B", {"B1", "F#2", "B2", "E3", "Ab3", "Db4"}},
        {"Guitar - Double Drop D", {"D2", "A2", "D3", "G3", "B3", "D4"}},
        {"Guitar - Standard tuning", {"E2", "A2", "D3", "G3", "B3", "E4"}},
        {"Guitar - Open A", {"E2", "A2", "Db3", "E3", "A3", "E4"}},
        {"Guitar - Slide Open A", {"E2", "A2", "E3", "A3", "Db4", "E4"}},
        {"Guitar - Open C", {"C2", "G2", "C3", "G3", "C4", "E4"}},
        {"Guitar - Open D", {"D2", "A2", "D3", "F#3", "A3", "D4"}},
        {"Guitar - Open E", {"E2", "B2", "E3", "Ab3", "B3", "E4"}},
        {"Guitar - Open C6", {"D2", "G2", "D3", "G3", "B4", "D4"}},
        {"Guitar - Open G", {"D2", "G2", "D3", "G3", "B3", "D4"}},
        {"Guitar - DAD-GAD", {"D2", "A2", "D3", "G3", "A3", "D4"}},
        {"Guitar - DAD-ADD", {"D2", "A2", "D3", "A3", "D3", "D4"}},
        {"Guitar - Standard D", {"D2", "G2", "C3", "F3", "A3", "D4"}},
        {"Guitar - All Fourths", {"E2", "A2", "D3", "G3", "C4", "F4"}},
        {"Guitar - All Fifths", {"C2", "G2", "D3", "A3", "E4", "B4"}},
        {"Strings - Violin", {"G3", "D4", "A4", "E5", nullptr, nullptr}},
        {"Strings - Viola", {"C3", "G3", "D4", "A4", nullptr, nullptr}},
        {"Strings - Cello", {"C2", "G2", "D3", "A3", nullptr, nullptr}},
        {"Ukelele - Standard C", {"G4", "C4", "E4", "A4", nullptr, nullptr}},
        {"Ukelele - Standard D", {"A4", "D4", "F#4", "B4", nullptr, nullptr}},
        {"Ukelele - Tenor C", {"G3", "C4", "E4", "A4", nullptr, nullptr}},
        {"Ukelele - Baritone G", {"D3", "G3", "B3", "E4", nullptr, nullptr}},
        {"Ukelele - Tenor G", {"D4", "G3", "B3", "E4", nullptr, nullptr}},
        {"Ukelele - 5 String(Doubled 4th)", {"G4", "G3", "C4", "E4", "A4", nullptr}},
        {"Ukelele - 5 String(Doubled 3th)", {"G4", "C4", "C3", "E4", "A4", nullptr}},
        {"Ukelele - 5 String(Doubled 1st)", {"G4", "C4", "E4", "A3", "A4", nullptr}},
        {"Bass - BEADGC", {"B0", "E1", "A1", "D2", "G2", "C3"}},
        {"Banjo - Open G", {"G4", "D3", "G3", "B3", "D4", nullptr}},
        {"Banjo - C", {"G4", "C3", "G3", "B3", "D4", nullptr}},
        {"Banjo - Standard Plectrum", {"C3", "G3", "B3", "D4", nullptr, nullptr}},
        {"Banjo - Standard Tenor Jazz", {"C3", "G3", "D4", "A4", nullptr, nullptr}},
        {"Banjo - Irish Tenor", {"G2", "D3", "A3", "E4", nullptr, nullptr}},
        {"Banjo - Open String", {"G4", "B2", "E3", "Ab3", "B3", nullptr}},
        {"Banjo - Bass", {"E1", "A1", "D2", "G2", nullptr, nullptr}},
        {"Banjo - Cello", {"C2", "G2", "D3", "A3", nullptr, nullptr}},
    }};
    return table;
}

std::string presetNoteKey(int index) {
    return "note" + std::to_string(index + 1);
}

std::vector<std::string> presetDescriptors() {
    const auto& helper = UserSettingHelper::sharedInstance();
    std::vector<std::string> out;
    for (int i = 0; i < kPresetNoteCount; ++i)
        out.push_back(helper.GenerateEnumVariableDes(presetNoteKey(i), "midinote(0>>103)",
                                                     "midinote(25)", "root"));
    return out;
}

std::string presetMetaData() {
    return UserSettingHelper::sharedInstance().GenerateMetaData(kPresetGroupIdentifier, "Veltaro",
                                                                1);
}

std::unique_ptr<UserSettingController> makePresetLibrary(UserSettingControllerDelegate* delegate) {
    return std::make_unique<UserSettingController>(presetDescriptors(), presetMetaData(), delegate);
}

void setupUserSettingPreset(UserSettingController& library, const std::string& chosenPresetName) {
    // 1. first run: every built-in tuning the library does not have yet
    if (library.isFirstTimeRun()) {
        for (const BuiltinTuning& row : builtinTunings()) {
            if (library.ListPreset().count(row.name)) continue;
            library._newPreset(row.name);
            library.setActivePresetName(row.name);
            for (int i = 0; i < kPresetNoteCount; ++i) {
                const int32_t note = row.notes[i] ? convertNameToNote(row.notes[i]) : 0;
                library._setBaseValue(makeInteger(note), presetNoteKey(i));
            }
        }
        // 2. later edits and copies go to the working preset
        library.setActivePresetName(kWorkingPresetName);
    }
    // 3.
    library.UnManagedStorage()->set(kChosenPresetKey, makeString(chosenPresetName));
}

void startWorkingPreset(UserSettingController& library, const std::string& chosenPresetName) {
    if (!library.isFirstTimeRun()) return;
    const std::string source =
        chosenPresetName != kWorkingPresetName && library.preset(chosenPresetName)
            ? chosenPresetName
            : std::string(kStandardTuningName);
    if (library.preset(source)) library._copyPresetToCurrentPreset(source);
}

}  // namespace krt
