// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Stereo feedback-delay-network reverb: sixteen delay lines of pseudo-random
// lengths between a pre-delay and a room size, mixed through a 4-by-4 block
// Hadamard stage and a one-place rotation, each line with a decay gain (RT60) and
// a first-order damping filter that lets the highs die faster. The wet signal is
// cross-mixed, band-limited (30 Hz high pass, adjustable low pass), balanced
// against the dry signal at equal power and shaped by a high shelf at 1600 Hz.
// The network always computes at 44100 Hz.
//
// Threads: the setters run on one control thread and only store values and
// raise flags; the audio thread owns every per-line array and serves the flags
// (decay gains at the start of its next buffer, the network rebuild at the end).

#include <atomic>
#include <cstdint>

#include "effects/KRMultiLevelBiquad.h"

struct KRReverb {
    // Per-line and block arrays (audio thread after init).
    float* delayMemory = nullptr;  // all lines back to back, totalDelayLength samples
    float* mixVector = nullptr;    // the network's signal, one value per line
    float* mixScratch = nullptr;
    float* mixBlocks[4] = {};      // quarters of mixVector
    float* scratchBlocks[4] = {};  // quarters of mixScratch
    float* filterState = nullptr;  // each line's damping-filter state (direct form II)
    float* dampA = nullptr;
    float* dampB = nullptr;
    float* dampC = nullptr;
    float* dampAltA = nullptr;
    float* dampAltB = nullptr;
    float* dampAltC = nullptr;
    float* delayTimes = nullptr;     // seconds
    float* decayGains = nullptr;     // 10^(-3 delay / rt60)
    float* decayGainsAlt = nullptr;  // 10^(-3 delay / rt60Alt)
    float* wetScratch = nullptr;     // 512 samples
    float* outputSigns = nullptr;    // +1 or -1 per line
    float* dryL = nullptr;           // 512 samples
    float* dryR = nullptr;
    uint64_t* delayLengths = nullptr;
    uint64_t* lineStarts = nullptr;
    uint64_t* lineEnds = nullptr;  // exclusive
    uint64_t* writeIndex = nullptr;

    float preDelay = 0;  // seconds, shortest line (network in use)
    float roomSize = 0;  // seconds, upper bound of the lines (network in use)
    float sampleRate = 44100;
    std::atomic<float> wetMix{0};
    std::atomic<float> dryMix{1};
    float inputGain = 0;  // 1 / sqrt(numDelaysPerChannel)
    float matrixAttenuation = 0.5f;
    float stereoMixDirect = 0;
    float stereoMixCross = 0;
    float hfDecayRatio = 6;
    float hfDecayRatioAlt = 12;
    float crossoverFc = 8000;
    std::atomic<float> rt60{1.2f};
    float rt60Alt = 8;
    float highPassFc = 30;
    std::atomic<float> lowPassFc{6000};

    uint64_t blockLength = 4;
    uint64_t blockLengthSetting = 4;
    uint64_t numDelays = 16;
    uint64_t numDelaysPerChannel = 8;
    uint64_t mixBlockLength = 4;
    uint64_t threeBlockLengths = 12;
    uint64_t samplesUntilWrap = 0;
    uint64_t totalDelayLength = 0;

    // Wet band-limiting cascade: section 0 the high pass, section 1 the low pass.
    float* filterBuffers[2] = {};
    KRMultiLevelBiquad wetFilter;
    KRMultiLevelBiquad outputShelf;
    double wetFilterCoefficients[20] = {};
    double* highPassL = nullptr;
    double* highPassR = nullptr;
    double* lowPassL = nullptr;
    double* lowPassR = nullptr;

    bool inputActive = false;
    std::atomic<bool> needsSetup{false};  // rebuild at the end of the next buffer
    bool levelGateEnabled = false;        // the alternate decay setting is never used
    bool outputShelfEnabled = true;

    // Control-thread side of the hand-over.
    std::atomic<uint64_t> requestedRoom{0};  // pre-delay and room size, packed
    std::atomic<bool> decayChanged{false};   // recompute decay gains and damping
    uint64_t lineCapacity = 0;               // lines the per-line arrays hold
    uint64_t delayMemoryCapacity = 0;        // samples delayMemory holds

    KRReverb() = default;
    KRReverb(const KRReverb&) = delete;
    KRReverb& operator=(const KRReverb&) = delete;
};

// OFF: sets everything up with the start values (allocates).
void KRReverbInit(KRReverb* reverb);
// OFF: frees everything.
void KRReverbDestroy(KRReverb* reverb);

// RT: processes one buffer; inputs and outputs may be the same buffers.
// Allocates only while serving a room-size or low-pass change, at the end.
void KRReverbProcessBuffer(KRReverb* reverb, const float* inL, const float* inR, float* outL,
                           float* outR, uint64_t numSamples) noexcept;

// CT: decay time in seconds; taken at the start of the next buffer.
void KRReverbSetRT60DecayTime(KRReverb* reverb, float rt60);
// CT: room size and pre-delay in seconds; the network is rebuilt (silent) at the
// end of the next processed buffer.
void KRReverbSetRoomSize(KRReverb* reverb, float roomSize_seconds, float preDelay_seconds);
// CT: wet gain 0 ... 1 (equal-power balance with the dry signal).
void KRReverbSetWetGain(KRReverb* reverb, float wetGain);
// CT: cut-off of the wet low pass; applied with a rebuild at the end of the next buffer.
void KRReverbSetLowpassFc(KRReverb* reverb, float fc);

// RT (rebuild) / OFF: (re)builds the delay lines from roomSize and preDelay.
void KRReverbUpdateDelayNetwork(KRReverb* reverb);
// RT / OFF: recomputes both damping-filter coefficient sets from the current rt60.
void KRReverbUpdateDampingFilters(KRReverb* reverb);
