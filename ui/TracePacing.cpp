// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/TracePacing.h"

#include <algorithm>
#include <cmath>

namespace krt::ui {

void TracePacing::feed(const float* samples, uint32_t frames) noexcept {
    if (!samples || frames == 0) return;
    float peak = 0;
    for (uint32_t i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(samples[i]));
    if (peak >= kSoundingPeak) {
        silentFrames_.store(0, std::memory_order_relaxed);
        return;
    }
    const uint32_t silent = silentFrames_.load(std::memory_order_relaxed);
    silentFrames_.store(silent > UINT32_MAX - frames ? UINT32_MAX : silent + frames,
                        std::memory_order_relaxed);
}

bool TracePacing::sounding() const {
    return double(silentFrames_.load(std::memory_order_relaxed)) < kSettleSeconds * sampleRate_;
}

int TracePacing::nextFrameDelayMs(double sinceLastFrameMs, double refreshHz) {
    const double rate = refreshHz > 0 ? std::min(refreshHz, kMaxFramesPerSecond) : kMaxFramesPerSecond;
    const double wait = 1000.0 / rate - sinceLastFrameMs;
    return wait > 0 ? int(std::ceil(wait)) : 0;
}

}  // namespace krt::ui
