// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "platform/Paths.h"

#include "platform/FileMigration.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>


namespace krt::paths {

namespace {
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string();
}

std::string homeDirectory() {
    std::string home = env("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = getpwuid(getuid())) return pw->pw_dir;
    return "/tmp";
}


// An XDG base folder from its variable: empty or relative values are ignored.
std::string xdgHome(const char* variable, const char* fallbackInHome) {
    const std::string value = env(variable);
    if (!value.empty() && value.front() == '/') return value;
    return join(homeDirectory(), fallbackInHome);
}
}  // namespace

std::string settingsDirectoryUnmoved() {
    const std::string home = env("KRTUNER_HOME");
    if (!home.empty()) return join(home, "Settings");
    return join(xdgHome("XDG_CONFIG_HOME", ".config"), "krtuner");
}

std::string dataHomeUnmoved() {
    const std::string home = env("KRTUNER_HOME");
    if (!home.empty()) return home;
    return join(xdgHome("XDG_DATA_HOME", ".local/share"), "krtuner");
}

std::string settingsDirectory() {
    moveEarlierFilesOnce();
    return settingsDirectoryUnmoved();
}

std::string dataHome() {
    moveEarlierFilesOnce();
    return dataHomeUnmoved();
}

std::string documentsDirectory() { return dataHome(); }

std::string groupContainer(const std::string& groupIdentifier) {
    if (groupIdentifier == kApplicationGroup) return dataHome();
    return join(join(dataHome(), "groups"), groupIdentifier);
}

namespace {

// The folder of the running program ("" when it cannot be told).
std::string programDirectory() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

}  // namespace

// Resources: $KRTUNER_RESOURCES, else ../share/krtuner beside the program's
// folder (an installed tree), else the resources/ of the build tree the
// program runs from; never a path compiled in.
std::string resourcesDirectory() {
    std::string r = env("KRTUNER_RESOURCES");
    if (!r.empty()) return r;
    // Found from where the program is, so an installed tree works wherever it
    // was installed or moved: <prefix>/bin/program -> <prefix>/share/krtuner.
    const std::string programs = programDirectory();
    if (programs.empty()) return {};
    const std::string installed = join(parentDirectory(programs), "share/krtuner");
    if (isDirectory(installed)) return installed;
    // A program in the build tree (build/apps/krtuner-cli/krtuner-cli,
    // build/tests/x/x_tests): the resources/ folder beside the tree's CMakeCache.txt.
    std::string folder = programs;
    for (int up = 0; up < 4 && folder.size() > 1; ++up) {
        if (isRegularFile(join(folder, "CMakeCache.txt")) && isDirectory(join(folder, "resources")))
            return join(folder, "resources");
        folder = parentDirectory(folder);
    }
    return installed;
}

std::string sampleLibraryDirectory() { return join(resourcesDirectory(), "WaveFiles"); }

std::string join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    if (a.back() == '/') return b.front() == '/' ? a + b.substr(1) : a + b;
    return b.front() == '/' ? a + b : a + "/" + b;
}

std::string lastComponent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const auto slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string parentDirectory(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

bool createDirectories(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return isDirectory(path);
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace krt::paths
