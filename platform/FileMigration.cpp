// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "platform/FileMigration.h"

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/Log.h"
#include "platform/Paths.h"

namespace krt::paths {

namespace {

namespace fs = std::filesystem;

// Moves one file or folder; falls back to copy and remove across file systems.
bool moveEntry(const fs::path& from, const fs::path& to, std::string* why) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return true;
    if (ec.value() != EXDEV) {
        *why = ec.message();
        return false;
    }
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        *why = ec.message();
        std::error_code ignored;
        fs::remove_all(to, ignored);
        return false;
    }
    fs::remove_all(from, ec);
    return true;
}

// Moves the content of folder `from` into folder `to`, entry by entry; a
// folder whose name is free moves whole. `from` is removed when it ends empty.
void mergeInto(const fs::path& from, const fs::path& to, MovedFiles* out) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (!fs::is_directory(to)) {
        out->failed.push_back(from.string());
        log("cannot move %s to %s: %s", from.c_str(), to.c_str(),
            ec ? ec.message().c_str() : "not a folder");
        return;
    }
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(from, ec)) entries.push_back(entry.path());
    for (const fs::path& entry : entries) {
        const fs::path target = to / entry.filename();
        const bool isFolder = fs::is_directory(fs::symlink_status(entry, ec));
        if (!fs::exists(fs::symlink_status(target, ec))) {
            std::string why;
            if (moveEntry(entry, target, &why)) {
                out->moved.emplace_back(entry.string(), target.string());
            } else {
                out->failed.push_back(entry.string());
                log("cannot move %s to %s: %s", entry.c_str(), target.c_str(), why.c_str());
            }
        } else if (isFolder && fs::is_directory(fs::symlink_status(target, ec))) {
            mergeInto(entry, target, out);
        } else {
            out->kept.push_back(entry.string());
            log("%s stays where it is: %s exists already", entry.c_str(), target.c_str());
        }
    }
    if (fs::is_empty(from, ec)) fs::remove(from, ec);
}

bool sameFolder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

}  // namespace

MovedFiles moveEarlierFiles(const std::string& dataHome, const std::string& settingsDirectory) {
    MovedFiles out;
    std::error_code ec;
    const fs::path data(dataHome);
    const fs::path earlierSettings = data / "Settings";
    const fs::path earlierGroups = data / "groups";
    const fs::path earlierGroup = earlierGroups / kApplicationGroup;

    if (fs::is_directory(earlierSettings, ec) && fs::path(settingsDirectory) != earlierSettings &&
        !sameFolder(earlierSettings, settingsDirectory)) {
        const size_t before = out.moved.size();
        mergeInto(earlierSettings, settingsDirectory, &out);
        if (out.moved.size() > before)
            log("KRTuner keeps its settings in %s now: moved them there from %s",
                settingsDirectory.c_str(), earlierSettings.c_str());
    }
    if (fs::is_directory(earlierGroup, ec)) {
        const size_t before = out.moved.size();
        mergeInto(earlierGroup, data, &out);
        if (out.moved.size() > before)
            log("KRTuner keeps its presets in %s now: moved them there from %s",
                join(dataHome, "UserSetting").c_str(), earlierGroup.c_str());
        if (fs::is_directory(earlierGroups, ec) && fs::is_empty(earlierGroups, ec))
            fs::remove(earlierGroups, ec);
    }
    return out;
}

void moveEarlierFilesOnce() {
    static std::mutex mutex;
    static std::set<std::string> done;
    const std::string data = dataHomeUnmoved();
    const std::string settings = settingsDirectoryUnmoved();
    std::lock_guard<std::mutex> lock(mutex);
    if (!done.insert(data + '\n' + settings).second) return;
    moveEarlierFiles(data, settings);
}

}  // namespace krt::paths
