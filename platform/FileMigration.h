// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Earlier versions kept everything under the data home: the settings in
// Settings/main.plist and the application group's files (UserSetting/ with the
// presets, unmanagedstorage.plist with the chosen one, the MIDI mapping) in
// groups/group.org.krtuner.KRTuner/. Those move once to the settings home and
// to the data home itself. A file whose new place is already taken stays where
// it is, and the log says so: nothing is overwritten or lost.

#include <string>
#include <vector>

namespace krt::paths {

struct MovedFiles {
    // Files and folders moved, as (from, to).
    std::vector<std::pair<std::string, std::string>> moved;
    // Files left at the earlier place because the new place held one already.
    std::vector<std::string> kept;
    // Files that could not be moved (the reason is logged).
    std::vector<std::string> failed;
};

// Moves what is found at the earlier places under dataHome into dataHome and
// settingsDirectory, logging a notice for what moved. Finds nothing to do the
// second time.
MovedFiles moveEarlierFiles(const std::string& dataHome, const std::string& settingsDirectory);

// moveEarlierFiles for the current homes, once per pair of homes in a process.
void moveEarlierFilesOnce();

}  // namespace krt::paths
