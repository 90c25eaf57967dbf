// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The tuner's own options (reference pitch, note option, palette and chromatic
// notes, interval shift, help flag, active preset, input boost), kept in
// main.plist of the settings folder (~/.config/krtuner). Getters fill in the default
// of a missing key (in memory); setters change memory only.
//
// The window and the command line share the file. saveSettingsToFile writes
// only the keys this store changed since it read them, over what the file
// holds at that moment, under an advisory lock (flock on main.plist.lock
// beside it), so two savers never interleave and neither undoes the other's
// keys. takeChangesFromFile brings in what another program saved since. A
// default filled in by a getter is written only where the file has no value.
// A file that cannot be read is never overwritten; the getters then give the
// defaults. Main thread only (CT).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/Object.h"

namespace krt {

class Settings {
  public:
    // The shared instance, loaded from the file on first use (creation is thread-safe).
    static Settings& sharedSettings();

    // Loads from <settings folder>/main.plist (tests make their own).
    Settings();
    // For commands that only consult the options: reads main.plist when it
    // exists and never creates the folder or the file; saving is refused.
    struct ReadOnly {};
    explicit Settings(ReadOnly);
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // Settings files larger than this are refused unread (they hold about ten keys).
    static constexpr uint64_t kMaxFileBytes = 16u << 20;

    void loadSettingsFromFile();
    // Writes this store's changes into the file (XML property list); nothing
    // when the store has no dictionary. False when the file could not be
    // written (or there is no dictionary to save, or the file has become
    // unreadable since); saveProblem() then says why.
    bool saveSettingsToFile();
    // Reads the file again when it changed on disk since this store last read
    // or wrote it: keys another program changed take the file's value (its
    // change is the later one), the others keep this store's unsaved changes.
    // Returns the keys whose value in memory changed.
    std::vector<std::string> takeChangesFromFile();
    // Whether memory holds changes the file does not have yet (defaults
    // filled in by getters do not count).
    bool hasUnsavedChanges() const;

    // Why the file could not be read at the last load ("" when it was), and
    // why the last save failed ("" when it succeeded or none was tried).
    const std::string& loadProblem() const { return loadProblem_; }
    const std::string& saveProblem() const { return saveProblem_; }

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

    // The folder and file in use, and the dictionary in memory (defaults only
    // when main.plist cannot be read: see loadProblem()).
    const std::string& directoryPath() const { return directoryPath_; }
    std::string filePath() const;
    const DictionaryPtr& settings() const { return settings_; }

  private:
    // The stored value when it is of the kind the key holds (a number, a
    // string), else the default (entered into memory when the key is absent).
    ObjectPtr readable(const char* key, bool wantString, const ObjectPtr& fallback);
    void setValue(const char* key, ObjectPtr value);
    // The keys whose value in memory differs from `base_`.
    std::vector<std::string> changedKeys() const;
    // Reads the file: the dictionary, or null with `why`.
    DictionaryPtr readStored(std::string* why) const;
    // Identity of the file on disk (inode, size, time of change).
    std::string fileStamp() const;
    void replaceContents(const Dictionary& with);

    bool readOnly_ = false;
    std::string directoryPath_;
    DictionaryPtr settings_;
    DictionaryPtr base_;  // what the file held when last read or written
    // Keys filled in by getters, with the object entered: the key counts as
    // defaulted while memory holds that very object.
    std::map<std::string, ObjectPtr> defaulted_;
    std::string stamp_;
    std::string loadProblem_;
    std::string saveProblem_;
};

}  // namespace krt
