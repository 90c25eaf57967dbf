// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// A cascade of second-order filter sections ("levels"), mono or stereo. Each
// level is set to a pass-through, a 12 dB/octave Butterworth low pass or a high
// shelf. Sections evaluate
//   y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]
// in single precision (direct form I), with per-channel state kept across calls.
//
// Coefficient hand-over: the setters (one control thread) write the design into
// `coefficients`, convert the whole set into the inactive copy of a triple buffer
// and publish it atomically; the audio thread takes the newest complete set at
// the start of its next process call and keeps its filter state, so a change
// neither clicks, allocates nor mixes two designs.

#include <cstdint>

#include "effects/KRTripleBuffer.h"

struct KRMultiLevelBiquad {
    // Direct-form-I state, per channel 2 x numLevels + 2 floats: the last two
    // inputs of level 0, then the last two outputs of each level (the output of
    // level l is the input of level l + 1). Audio thread only.
    float* delays = nullptr;
    // The design, 5 x numLevels x numChannels doubles, section-major then channel:
    // b0, b1, b2, a1, a2 of level l, channel c at 5 x (l x numChannels + c).
    double* coefficients = nullptr;
    // Three single-precision copies of the design (hand-over slots).
    float* coefficientsFloat = nullptr;
    KRTripleBufferIndex handover;
    float gain = 1.0f;  // applied to every output sample after the cascade
    uint64_t numLevels = 0;
    uint64_t numChannels = 0;
    double sampleRate = 0;
    // Taking a new set keeps the state (true whenever useBiquadm); otherwise the
    // state restarts at zero with each new set.
    bool useRealTimeUpdate = false;
    bool useBiquadm = false;

    KRMultiLevelBiquad() = default;
    KRMultiLevelBiquad(const KRMultiLevelBiquad&) = delete;
    KRMultiLevelBiquad& operator=(const KRMultiLevelBiquad&) = delete;
};

// OFF: sets the record up with every level a pass-through and gain 1.
void KRMultiLevelBiquad_init(KRMultiLevelBiquad* bqf, uint64_t numLevels, float sampleRate,
                             bool isStereo, bool monoRealTimeUpdate);
// OFF: frees everything; the record may be initialised again.
void KRMultiLevelBiquad_destroy(KRMultiLevelBiquad* bqf);

// CT: level becomes a pass-through (1, 0, 0, 0, 0) on every channel.
void KRMultiLevelBiquad_setBypass(KRMultiLevelBiquad* bqf, uint64_t level);
// CT: level becomes a second-order Butterworth low pass at fc Hz on every channel.
void KRMultiLevelBiquad_setLowPass12db(KRMultiLevelBiquad* bqf, float fc, uint64_t level);
// CT: level becomes a second-order high shelf: gain 1 at 0 Hz, gainDB above fc.
void KRMultiLevelBiquad_setHighShelf(KRMultiLevelBiquad* bqf, float fc, float gainDB,
                                     uint64_t level);
// CT: replaces the whole design (5 x numLevels x numChannels doubles, layout above).
void KRMultiLevelBiquad_loadCoefficients(KRMultiLevelBiquad* bqf, const double* coefficients);

// RT: filters two channels; inputs and outputs may be the same buffers.
void KRMultiLevelBiquad_processBufferStereo(KRMultiLevelBiquad* bqf, const float* inL,
                                            const float* inR, float* outL, float* outR,
                                            uint64_t numSamples) noexcept;
// RT: filters one channel; in place allowed.
void KRMultiLevelBiquad_processBufferMono(KRMultiLevelBiquad* bqf, const float* input,
                                          float* output, uint64_t numSamples) noexcept;
// RT: takes the newest published design, if any (called by the process functions).
void KRMultiLevelBiquad_updateFilter(KRMultiLevelBiquad* bqf) noexcept;
// RT: clears the filter state (silence in, silence out).
void KRMultiLevelBiquad_reset(KRMultiLevelBiquad* bqf) noexcept;

// Any thread: a published design waits for the audio thread.
inline bool KRMultiLevelBiquad_needUpdate(const KRMultiLevelBiquad* bqf) noexcept {
    return bqf->handover.pending();
}
// RT: the single-precision set the cascade runs with.
inline const float* KRMultiLevelBiquad_activeCoefficients(const KRMultiLevelBiquad* bqf) noexcept {
    return bqf->coefficientsFloat + bqf->handover.front() * 5 * bqf->numLevels * bqf->numChannels;
}
