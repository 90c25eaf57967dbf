// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// A sound file played as the microphone, looping, at the pace of a sound card
// (256-frame blocks at 48000 Hz) on its own thread.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/SamplerController.h"

namespace krt::ui::qt {

class FileInput {
  public:
    FileInput() = default;
    ~FileInput() { stop(); }
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;

    // Decodes the file (first channel, 48000 Hz); false with `error`.
    bool open(const std::string& path, std::string* error);
    // Hands the blocks to `delegate` until stop().
    void start(SamplerControllerDelegate* delegate);
    void stop();
    uint64_t framesPlayed() const { return played_.load(); }

  private:
    std::vector<float> samples_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> played_{0};
};

}  // namespace krt::ui::qt
