// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "platform/OutputSafety.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace krt {

namespace {

// The path with every link and "." or ".." resolved; for a name that does not
// exist yet, its folder resolved and the name appended. Empty when not even
// the folder exists.
std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer) != nullptr) return buffer;
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + (slash == 0));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || realpath(folder.c_str(), buffer) == nullptr)
        return "";
    const std::string base = buffer;
    return base == "/" ? "/" + name : base + "/" + name;
}

bool inside(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.empty()) return false;
    if (folder == "/") return true;
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

}  // namespace

std::string outputRefusal(const std::string& output, const std::vector<std::string>& inputFiles,
                          const std::vector<std::string>& inputFolders) {
    struct stat out {};
    const bool exists = stat(output.c_str(), &out) == 0;
    if (exists) {
        for (const std::string& input : inputFiles) {
            struct stat in {};
            if (stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
                return output + " is the input " + input + "; it is not replaced (choose another name)";
        }
    }
    const std::string where = resolved(output);
    for (const std::string& folder : inputFolders) {
        char buffer[PATH_MAX];
        if (realpath(folder.c_str(), buffer) == nullptr) continue;
        if (inside(where, buffer))
            return output + " lies inside " + folder +
                   ", which is being read; write it somewhere else";
    }
    // A regular file the user may not write (read-only mode, not the owner)
    // stays as it is, although its folder would allow replacing it.
    if (exists && S_ISREG(out.st_mode) && access(output.c_str(), W_OK) != 0 &&
        (errno == EACCES || errno == EPERM || errno == EROFS))
        return output + " is write-protected (" + std::strerror(errno) +
               "); it is not replaced";
    return "";
}

bool isSpecialFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

bool isStandardOutput(const std::string& path) {
    struct stat a {}, b {};
    return stat(path.c_str(), &a) == 0 && fstat(STDOUT_FILENO, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

}  // namespace krt
