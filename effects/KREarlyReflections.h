// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Early reflections: per channel, numTaps short echoes at pseudo-random delays
// between minTime and maxTime with gains of equal size and random sign (half
// positive, half negative), plus the direct sound, balanced by an equal-power
// wet amount. One stereo multi-tap delay does the work; process it with
// KRMultiTapDelay_processBufferStereo (&reflections->multiTap, ...).

#include <cstdint>

#include "effects/KRMultiTapDelay.h"

struct KREarlyReflectionsSetting {
    uint64_t* delays[2] = {};       // numTaps + 1 samples per channel; entry 0 is the direct sound
    float* gains[2] = {};           // numTaps + 1 per channel; entry 0 is 0, then +-1/sqrt(numTaps)
    float* scratchTimes = nullptr;  // numTaps, used while designing
    uint64_t numChannels = 2;
    uint64_t numTaps = 0;
    float sampleRate = 0;  // Hz
    float minTime = 0;     // ms
    float maxTime = 0;     // ms
    float wetAmount = 0;
    float dryAmount = 1;
};

struct KREarlyReflections {
    KRMultiTapDelay multiTap;    // stereo, numTaps + 1 taps per channel
    float* wetTapGains[2] = {};  // entry 0 the dry amount, then tap gains x wet amount
    KREarlyReflectionsSetting setting;

    KREarlyReflections() = default;
    KREarlyReflections(const KREarlyReflections&) = delete;
    KREarlyReflections& operator=(const KREarlyReflections&) = delete;
};

// OFF: designs the taps (fixed seed) and sets the delay up. Times in ms.
// False when the delay's ring memory cannot be set up.
bool KREarlyReflections_init(KREarlyReflections* reflections, uint64_t numTaps, float minTime,
                             float maxTime, float sampleRate, float wetAmount);
// OFF: frees everything.
void KREarlyReflections_destroy(KREarlyReflections* reflections);
// CT: wet amount 0 ... 1; dry amount sqrt(1 - wet^2). Heard from the next buffer.
void KREarlyReflections_setWetAmount(KREarlyReflections* reflections, float wetAmount);
