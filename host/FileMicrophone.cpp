// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "host/FileMicrophone.h"

#include <chrono>
#include <vector>

#include "platform/Paths.h"

bool FileMicrophone::open(const std::string& path, std::string* error) {
    if (krt::paths::exists(path) && !krt::paths::isDirectory(path) &&
        !krt::paths::isRegularFile(path)) {
        if (error)
            *error = path + ": not a regular file (a FIFO or a device); the window plays a sound "
                            "file over and over";
        return false;
    }
    if (!source_.open(path, 48000.0, true, error)) return false;
    // A file without a single frame would loop on nothing.
    std::vector<float> probe(1);
    if (source_.read(probe.data(), 1) == 0) {
        if (error) *error = path + ": no audio in the file";
        return false;
    }
    return source_.open(path, 48000.0, true, error);
}

void FileMicrophone::start(SamplerControllerDelegate* delegate) {
    stop();
    if (!source_.isOpen() || !delegate) return;
    stop_ = false;
    thread_ = std::thread([this, delegate] {
        constexpr uint32_t kBlock = 256;
        std::vector<float> block(kBlock);
        auto next = std::chrono::steady_clock::now();
        const auto period = std::chrono::nanoseconds(1'000'000'000LL * kBlock / 48000);
        while (!stop_.load()) {
            source_.read(block.data(), kBlock);
            AudioBufferList list;
            list.mNumberBuffers = 1;
            list.mBuffers[0].mNumberChannels = 1;
            list.mBuffers[0].mDataByteSize = kBlock * sizeof(float);
            list.mBuffers[0].mData = block.data();
            delegate->micInputReceived(kBlock, &list);
            played_ += kBlock;
            next += period;
            std::this_thread::sleep_until(next);
        }
    });
}

void FileMicrophone::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}
