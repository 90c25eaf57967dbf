// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/SettingsStoreKeeper.h"

#include "platform/Paths.h"
#include "tuner/Settings.h"

namespace krt::ui {

SettingsStoreKeeper::SettingsStoreKeeper(Settings& settings) : settings_(settings) {
    update();
}

std::vector<std::string> SettingsStoreKeeper::fileMayHaveChanged() {
    std::vector<std::string> changed = settings_.takeChangesFromFile();
    update();
    return changed;
}

void SettingsStoreKeeper::saveIfChanged() {
    // A file that cannot be read is left alone; its message already stands.
    if (!settings_.loadProblem().empty() || !settings_.hasUnsavedChanges()) return;
    save();
}

bool SettingsStoreKeeper::save() {
    const bool saved = settings_.saveSettingsToFile();
    update();
    return saved;
}

void SettingsStoreKeeper::update() {
    const std::string file = settings_.filePath();
    if (!settings_.loadProblem().empty()) {
        message_ = "Settings file " + file + " cannot be read (" + settings_.loadProblem() +
                   "). The tuner runs on its default settings and leaves the file alone, so "
                   "changes made now are not kept: repair or remove the file.";
    } else if (!settings_.saveProblem().empty()) {
        message_ = "Settings cannot be saved to " + file + " (" + settings_.saveProblem() +
                   "). Changes made now are lost when the window closes: free disk space or "
                   "make " + paths::parentDirectory(file) + " writable.";
    } else {
        message_.clear();
    }
}

}  // namespace krt::ui
