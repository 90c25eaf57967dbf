// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Folder listings and sound-file lengths for the sample library. CT/OFF.
// Listings are sorted by name (byte order), so one folder always gives the same
// categories, cache slots and round-robin order on every machine.

#include <cstdint>
#include <string>
#include <vector>

class FileHelper {
  public:
    // Entry names of the folder that contain no "." (category folders); empty
    // when the folder cannot be read.
    static std::vector<std::string> getAllFolderNameInFolderPath(const std::string& folderPath);
    // "<folder>/<name>" of every entry whose name ends in "wav", "flac", "m4a" or
    // "caf" (case-sensitive, no dot needed); empty when the folder cannot be read.
    static std::vector<std::string> getAllAudioFilesPathInFolder(const std::string& folderPath);
    // True when the name counts as a sound file by the suffix test above.
    static bool isAudioFileName(const std::string& name);
    // Length in sample frames at the file's own rate; -1 when the file cannot be
    // opened or is not a sound file (`error`, when given, says why).
    static int64_t getLengthInFramesOfAudioFile(const std::string& filePath,
                                                std::string* error = nullptr);
    // The path as a zero-terminated byte string for the C file functions.
    static std::string _filepathToCharArray(const std::string& path) { return path; }

    // Whether the folder could be listed at all (for clear messages).
    static bool canListFolder(const std::string& folderPath, std::string* error = nullptr);
};
