// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Where KRTuner keeps its files (CT).
//  - settings home: $KRTUNER_HOME/Settings, else $XDG_CONFIG_HOME/krtuner, else ~/.config/krtuner
//  - data home: $KRTUNER_HOME, else $XDG_DATA_HOME/krtuner, else ~/.local/share/krtuner
//  - documents directory (saved analyses): the data home
//  - application-group container of group G: the data home for the application's
//    own group, else <data home>/groups/G
//  - resources: $KRTUNER_RESOURCES, else <prefix>/share/krtuner, else the build tree's resources
// XDG variables that are empty or not absolute are ignored. The first time a
// home is asked for, files that earlier versions kept elsewhere move into it
// (see FileMigration.h).

#include <string>

namespace krt::paths {

// The application's own group, whose container is the data home itself.
inline constexpr const char* kApplicationGroup = "group.org.krtuner.KRTuner";

std::string settingsDirectory();
std::string dataHome();
std::string documentsDirectory();
std::string groupContainer(const std::string& groupIdentifier);
std::string resourcesDirectory();
// The sample library folder of the resources ("WaveFiles").
std::string sampleLibraryDirectory();

// The roots without the move from earlier places (used by the move itself).
std::string settingsDirectoryUnmoved();
std::string dataHomeUnmoved();

// Joins two path pieces with one slash.
std::string join(const std::string& a, const std::string& b);
std::string lastComponent(const std::string& path);
std::string parentDirectory(const std::string& path);

// Creates the folder and its parents; true when it exists afterwards.
bool createDirectories(const std::string& path);
bool isDirectory(const std::string& path);
bool isRegularFile(const std::string& path);
bool exists(const std::string& path);

}  // namespace krt::paths
