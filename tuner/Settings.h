// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The tuner's own options (reference pitch, note option, palette and chromatic
// notes, interval shift, help flag, active preset, input boost), kept in
// main.plist of the settings folder (~/.config/krtuner). Getters fill in the default
// of a missing key (in memory); setters change memory only; saveSettingsToFile
// writes the whole dictionary atomically. Main thread only (CT).

#include <cstdint>
#include <string>

#include "platform/Object.h"

namespace krt {

class Settings {
  public:
    // The shared instance, loaded from the file on first use (creation is thread-safe).
    static Settings& sharedSettings();

    // Loads from <settings folder>/main.plist (tests make their own).
    Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    void loadSettingsFromFile();
    // Writes the dictionary as an XML property list; nothing when the store has no dictionary.
    // False when the file could not be written (or there is no dictionary to save).
    bool saveSettingsToFile();

    // Creates the folder and its parents; failures are ignored.
    static void createDirectoryIfNecessary(const std::string& path);
    static std::string documentsDirectory();

    float getRP();  // reference pitch, A4 in Hz (default 440.0)
    void setRP(float referencePitch);
    int32_t getPaletteNote();  // default 48
    void setPaletteNote(int32_t note);
    int32_t getChromaticNote();  // default 48
    void setChromaticNote(int32_t note);
    int32_t getNoteIntervalShift();  // 12, 5 or 7 (default 12)
    void setNoteIntervalShift(int32_t shift);
    int32_t getNoteOption();  // 0 detect, 1 palette, 2 chromatic (default 0)
    void setNoteOption(int32_t option);
    bool getShowHelp();  // default true
    void setShowHelp(bool show);
    std::string getPreset();  // default "Guitar - Standard tuning"
    void setPreset(const std::string& name);
    bool getInputBoost();  // default false
    void setInputBoost(bool boost);

    // The folder and file in use, and the dictionary (null when main.plist
    // exists but is not a dictionary: the store then runs without one).
    const std::string& directoryPath() const { return directoryPath_; }
    std::string filePath() const;
    const DictionaryPtr& settings() const { return settings_; }

  private:
    ObjectPtr lookUp(const char* key);

    std::string directoryPath_;
    DictionaryPtr settings_;
};

}  // namespace krt
