// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "host/FileInputSource.h"

#include <algorithm>

bool FileInputSource::open(const std::string& path, double sampleRate, bool loop,
                           std::string* error) {
    path_ = path;
    rate_ = sampleRate;
    loop_ = loop;
    ended_ = false;
    readError_.clear();
    open_ = reopen(error);
    if (open_) expected_ = stream_.expectedFrames();
    return open_;
}

bool FileInputSource::reopen(std::string* error) {
    block_.clear();
    position_ = 0;
    std::string why;
    if (!stream_.open(path_, rate_, &why)) {
        if (error) *error = path_ + ": " + why;
        return false;
    }
    return true;
}

size_t FileInputSource::read(float* out, size_t frames) {
    size_t done = 0;
    bool restarted = false;
    while (done < frames && open_ && !ended_) {
        if (block_.empty() || position_ >= block_[0].size()) {
            position_ = 0;
            if (stream_.read(4096, &block_) == 0) {
                block_.clear();
                if (!stream_.error().empty()) readError_ = path_ + ": " + stream_.error();
                // Again from the start, unless the file gave nothing since the last start.
                if (loop_ && readError_.empty() && !restarted && reopen(nullptr)) {
                    restarted = true;
                    continue;
                }
                ended_ = true;
                break;
            }
            restarted = false;
        }
        const size_t n = std::min(frames - done, block_[0].size() - position_);
        std::copy_n(block_[0].data() + position_, n, out + done);
        position_ += n;
        done += n;
    }
    std::fill(out + done, out + frames, 0.0f);
    return done;
}
