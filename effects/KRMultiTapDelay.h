// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Multi-tap delay, mono or stereo: per channel a ring buffer of recent input and
// a table of taps (delay in samples, gain),
//   out[c][n] = sum over taps j of gain[c][j] x in[c][n - delay[c][j]],
// processed in blocks of up to 512 samples. New tap tables are handed from one
// control thread to the audio thread through a triple buffer: the setters fill
// the inactive copy and publish it atomically; the audio thread takes the newest
// complete table at the start of its next call.

#include <cstdint>

#include "effects/KRTripleBuffer.h"
#include "platform/RingBuffer.h"

struct KRMultiTapDelay {
    // Tables in use (audio thread): per channel, numTaps entries.
    uint64_t* tapDelays[2] = {};    // delays given at init
    uint64_t* readOffsets[2] = {};  // maxDelay - delay, counted from the oldest ring sample
    float* tapGains[2] = {};
    uint64_t blockSize = 512;
    bool isStereo = false;
    KRRingBuffer* ringBuffers = nullptr;  // numChannels rings
    float* outputBuffers[2] = {};         // blockSize floats each
    const float* inputs[2] = {};
    float* outputs[2] = {};
    float* zeroBuffer = nullptr;  // maxDelay + blockSize + 1 zeros
    uint64_t numChannels = 0;
    uint64_t numTaps = 0;
    uint64_t maxDelay = 0;
    // The control thread's newest tables (what the next publish hands over).
    uint64_t* pendingReadOffsets[2] = {};
    float* pendingGains[2] = {};
    // Three hand-over slots, each numChannels x numTaps offsets and gains.
    uint64_t* offsetSlots = nullptr;
    float* gainSlots = nullptr;
    KRTripleBufferIndex handover;

    KRMultiTapDelay() = default;
    KRMultiTapDelay(const KRMultiTapDelay&) = delete;
    KRMultiTapDelay& operator=(const KRMultiTapDelay&) = delete;
};

// OFF: sets the delay up; with isStereo false only delaysL and gainsL are read.
// The longest delay of all taps becomes maxDelay, the longest any later table may
// use. False (nothing allocated) when the ring memory cannot be set up.
bool KRMultiTapDelay_init(KRMultiTapDelay* delay, bool isStereo, const uint64_t* delaysL,
                          const uint64_t* delaysR, const float* gainsL, const float* gainsR,
                          uint64_t numTaps);
// OFF: frees everything.
void KRMultiTapDelay_destroy(KRMultiTapDelay* delay);

// CT: new delays for every tap (delaysR ignored when mono); delays beyond
// maxDelay are held at maxDelay. Gains stay as last set.
void KRMultiTapDelay_setPendingDelays(KRMultiTapDelay* delay, const uint64_t* delaysL,
                                      const uint64_t* delaysR);
// CT: new gains for every tap (gainsR ignored when mono).
void KRMultiTapDelay_setPendingGains(KRMultiTapDelay* delay, const float* gainsL,
                                     const float* gainsR);
// CT: new delays and gains, handed over together.
void KRMultiTapDelay_setPendingTaps(KRMultiTapDelay* delay, const uint64_t* delaysL,
                                    const uint64_t* delaysR, const float* gainsL,
                                    const float* gainsR);
// CT: hands pendingReadOffsets and pendingGains, as written by the caller, over.
void KRMultiTapDelay_publishPending(KRMultiTapDelay* delay);

// RT: two channels; in place allowed.
void KRMultiTapDelay_processBufferStereo(KRMultiTapDelay* delay, const float* inL, const float* inR,
                                         float* outL, float* outR, uint64_t numSamples) noexcept;
// RT: channel 0 only; in place allowed.
void KRMultiTapDelay_processBufferMono(KRMultiTapDelay* delay, const float* input, float* output,
                                       uint64_t numSamples) noexcept;
