// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/qt/FileInput.h"

#include <chrono>

#include "platform/AudioFileReader.h"

namespace krt::ui::qt {

bool FileInput::open(const std::string& path, std::string* error) {
    DecodedAudio audio;
    if (!decodeAudioFile(path, 48000.0, &audio, error)) return false;
    if (audio.frames() == 0) {
        if (error) *error = path + ": no audio in the file";
        return false;
    }
    samples_ = std::move(audio.channels[0]);
    return true;
}

void FileInput::start(SamplerControllerDelegate* delegate) {
    stop();
    if (samples_.empty() || !delegate) return;
    stop_ = false;
    thread_ = std::thread([this, delegate] {
        constexpr uint32_t kBlock = 256;
        std::vector<float> block(kBlock);
        size_t position = 0;
        auto next = std::chrono::steady_clock::now();
        const auto period = std::chrono::nanoseconds(1'000'000'000LL * kBlock / 48000);
        while (!stop_.load()) {
            for (uint32_t i = 0; i < kBlock; ++i) {
                block[i] = samples_[position];
                position = (position + 1) % samples_.size();
            }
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

void FileInput::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

}  // namespace krt::ui::qt
