// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// A sound file played as the microphone of the window, looping, at the pace
// of a sound card on its own thread (CT: open, start, stop).

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "host/FileInputSource.h"
#include "host/SamplerController.h"

// Plays a FileInputSource, looping, into a delegate's micInputReceived at the
// pace of a sound card (256-frame blocks at 48000 Hz).
class FileMicrophone {
  public:
    FileMicrophone() = default;
    ~FileMicrophone() { stop(); }
    FileMicrophone(const FileMicrophone&) = delete;
    FileMicrophone& operator=(const FileMicrophone&) = delete;

    // Opens the file, looping; only regular files (a FIFO or a device cannot
    // be played again from the start, and could block the window's thread).
    bool open(const std::string& path, std::string* error);
    // Hands blocks to `delegate` until stop().
    void start(SamplerControllerDelegate* delegate);
    void stop();
    uint64_t framesPlayed() const { return played_.load(); }

  private:
    FileInputSource source_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> played_{0};
};
