// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Stereo feedback delay with one fixed delay time: the input is summed to mono,
// panned between two delay lines by a slow rotation oscillator, fed back through
// a cross-mixing rotation, low-pass filtered on the way out and balanced against
// the dry signal at equal power. A new delay time rebuilds the delay at the end
// of the next processed buffer.

#include <atomic>
#include <cstdint>

#include "effects/KRMultiLevelBiquad.h"
#include "platform/RingBuffer.h"

constexpr uint32_t KRSD_INIT_COMPLETED = 9913156;  // 0x974344

// Rotates (r0, r1) by a fixed angle per step: r0 follows cos, r1 sin of the
// accumulated angle when started at (1, 0).
struct KRQuadratureOscillator {
    float rotation[4] = {1, 0, 0, 1};  // cos, -sin, sin, cos
    float state[2] = {1, 0};
};

struct KRStaticDelay {
    KRRingBuffer bufferL;
    KRRingBuffer bufferR;
    uint64_t numChannelsIn = 0;
    uint64_t numChannelsOut = 0;
    int32_t delayTimeSamples = 0;
    float sampleRate = 0;
    float feedbackGain = 0;           // 10^(-3 delayTime / decayTime)
    std::atomic<float> delayTime{0};  // seconds; written by KRStaticDelay_setDelayTime
    float crossMixAngle = 0;          // crossMixAmount x pi/2
    std::atomic<float> wetGain{0};    // sin(wetAmount x pi/4)
    std::atomic<float> dryGain{1};    // cos(wetAmount x pi/4)
    std::atomic<float> wetAmount{0};  // 0 ... 1
    float crossMixAmount = 0;         // 0 ... 1, rotation per pass in quarter turns
    std::atomic<float> lowpassFc{0};  // Hz
    float decayTime = 0;              // seconds to fall by 60 dB
    float* feedbackL = nullptr;
    float* feedbackR = nullptr;
    float* dryCopyL = nullptr;
    float* dryCopyR = nullptr;
    float* pannedInputR = nullptr;
    float* pannedInputL = nullptr;
    float feedbackMatrix[4] = {0, 0, 0, 0};  // feedbackGain x (cos, -sin, sin, cos)
    KRMultiLevelBiquad filter;
    KRQuadratureOscillator panOscillator;
    uint32_t initComplete = 0;
    std::atomic<bool> reinitRequested{false};
    // Samples the lines and arrays were reserved for (KRStaticDelay_reserve); 0:
    // none, and every rebuild allocates anew.
    int32_t reservedSamples = 0;

    KRStaticDelay() = default;
    KRStaticDelay(const KRStaticDelay&) = delete;
    KRStaticDelay& operator=(const KRStaticDelay&) = delete;
};

// OFF: sets the delay up (allocates). Times in seconds, frequencies in Hz.
void KRStaticDelay_init(KRStaticDelay* This, uint64_t numChannelsIn, uint64_t numChannelsOut,
                        float delayTime, float decayTime, float wetAmount, float crossMixAmount,
                        float lowpassFc, float sampleRate);
// OFF: frees everything; the record may be initialised again.
void KRStaticDelay_destroy(KRStaticDelay* This);

// OFF: sets the lines and arrays up for delay times up to `maxDelayTime` seconds,
// so that serving a later delay-time change within it never allocates (the
// echoes in flight are dropped as at any change). The current delay time stays.
void KRStaticDelay_reserve(KRStaticDelay* This, float maxDelayTime);

// CT: wet/dry balance, 0 (dry only) ... 1 (both at sqrt(1/2)).
void KRStaticDelay_setWetMix(KRStaticDelay* This, float amount);
// CT: cut-off of the output low pass.
void KRStaticDelay_setLowpassFc(KRStaticDelay* This, float fc);
// CT: new delay time in seconds; the delay is rebuilt (silent) at the end of the
// next processed buffer.
void KRStaticDelay_setDelayTime(KRStaticDelay* This, float delayTime);

// RT: processes two channels; inputs and outputs may be the same buffers.
// Allocates only while serving a delay-time change, at the end of the buffer,
// and then only for a time beyond what KRStaticDelay_reserve set up.
void KRStaticDelay_processBufferStereo(KRStaticDelay* This, const float* inL, const float* inR,
                                       float* outL, float* outR, uint64_t numSamples) noexcept;
// RT: one channel's pass through its delay line: appends `numSamples` samples
// and takes as many from the oldest end.
void processOneChannel(KRRingBuffer* ring, const float* input, float* output,
                       uint64_t numSamples) noexcept;
