#pragma once
// Where KRTuner keeps its files (CT).
//  - data home: $KRTUNER_HOME, else $XDG_DATA_HOME/krtuner, else ~/.local/share/krtuner
//  - documents directory (settings, saved analyses): the data home
//  - application-group container of group G: <data home>/groups/G
//  - resources: $KRTUNER_RESOURCES, else <prefix>/share/krtuner, else the build tree's resources

#include <string>

namespace krt::paths {

std::string dataHome();
std::string documentsDirectory();
std::string groupContainer(const std::string& groupIdentifier);
std::string resourcesDirectory();
// The sample library folder of the resources ("WaveFiles").
std::string sampleLibraryDirectory();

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
