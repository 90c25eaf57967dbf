// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Small fixtures for the library tests: a temporary folder and sound files.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/AudioFileReader.h"

namespace testsupport {

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "krt-lib-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  private:
    std::string path_;
};

// A mono WAV of `frames` samples (a quiet sine), creating the parent folders.
inline void writeWav(const std::string& path, size_t frames, double rate = 48000) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::vector<float> x(frames);
    for (size_t i = 0; i < frames; ++i) x[i] = 0.1f * static_cast<float>(std::sin(0.05 * i));
    std::string error;
    ASSERT_TRUE(krt::writeWavFile(path, {x}, rate, &error)) << error;
}

inline void writeText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace testsupport
