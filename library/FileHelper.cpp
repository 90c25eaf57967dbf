// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "library/FileHelper.h"

#include <dirent.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/AudioFileReader.h"
#include "platform/M4aDecoder.h"
#include "platform/Paths.h"

namespace {

bool listFolder(const std::string& folderPath, std::vector<std::string>* names,
                std::string* error) {
    DIR* dir = opendir(folderPath.c_str());
    if (!dir) {
        if (error) *error = folderPath + ": " + std::strerror(errno);
        return false;
    }
    while (const dirent* e = readdir(dir)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        names->emplace_back(e->d_name);
    }
    closedir(dir);
    std::sort(names->begin(), names->end());
    return true;
}

bool endsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

bool FileHelper::canListFolder(const std::string& folderPath, std::string* error) {
    std::vector<std::string> names;
    return listFolder(folderPath, &names, error);
}

std::vector<std::string> FileHelper::getAllFolderNameInFolderPath(const std::string& folderPath) {
    std::vector<std::string> names, out;
    if (!listFolder(folderPath, &names, nullptr)) return out;
    for (auto& name : names)
        if (name.find('.') == std::string::npos) out.push_back(std::move(name));
    return out;
}

bool FileHelper::isAudioFileName(const std::string& name) {
    return endsWith(name, "wav") || endsWith(name, "flac") || endsWith(name, "m4a") ||
           endsWith(name, "caf");
}

std::vector<std::string> FileHelper::getAllAudioFilesPathInFolder(const std::string& folderPath) {
    std::vector<std::string> names, out;
    if (!listFolder(folderPath, &names, nullptr)) return out;
    for (const auto& name : names)
        if (isAudioFileName(name)) out.push_back(folderPath + "/" + name);
    return out;
}

int64_t FileHelper::getLengthInFramesOfAudioFile(const std::string& filePath, std::string* error) {
    if (krt::paths::isDirectory(filePath)) {
        if (error) *error = "is a folder, not a sound file";
        return -1;
    }
    // A FIFO would block the scan until something writes to it, a device
    // never ends: only regular files are samples.
    if (!krt::paths::isRegularFile(filePath)) {
        if (error) *error = "not a regular file (a FIFO, device or socket)";
        return -1;
    }
    if (krt::isM4aFileName(filePath)) return krt::m4aLengthInFrames(filePath, error);
    SF_INFO info{};
    SNDFILE* file = sf_open(filePath.c_str(), SFM_READ, &info);
    if (!file) {
        if (error) *error = sf_strerror(nullptr);
        return -1;
    }
    sf_close(file);
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0) {
        if (error) *error = "no audio channels";
        return -1;
    }
    // The player converts every sample to its own rate when it loads it: a
    // file declaring 1 Hz would grow 48000-fold.
    if (info.samplerate < krt::kLowestFileSampleRate ||
        info.samplerate > krt::kHighestFileSampleRate || info.channels > krt::kMostFileChannels) {
        if (error)
            *error = "unusable sample rate or channel count (" + std::to_string(info.samplerate) +
                     " Hz, " + std::to_string(info.channels) + " channels)";
        return -1;
    }
    return info.frames;
}
