// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The output chain after the voices (early reflections, static delay, reverb,
// processed in place in that order) and the sampler controller's mappings from
// its sound-parameter settings onto the effects.

#include <cstdint>

#include "effects/KREarlyReflections.h"
#include "effects/KRReverb.h"
#include "effects/KRStaticDelay.h"

// Start values of the sample player's effects.
constexpr float kKRDelayTimeStart = 0.4f;  // seconds
constexpr float kKRDelayDecayTime = 2.0f;  // seconds
constexpr float kKRDelayCrossMix = 0.9f;
constexpr float kKRDelayLowpassFc = 1500.0f;  // Hz
constexpr uint64_t kKRReflectionTaps = 12;
constexpr float kKRReflectionMinTime = 4.0f;          // ms
constexpr float kKRReflectionMaxTime = 15.0f;         // ms
constexpr float kKRReflectionWetStart = 0.42426407f;  // 0.3 x sqrt(2)

// Parameter mappings (pure functions, any thread).
// Reverb size x in 0 ... 1:
float KREffects_reverbDecayTimeForSize(float x);  // RT60 in seconds
float KREffects_reverbRoomSizeForSize(float x);   // seconds
float KREffects_reverbPreDelayForSize(float x);   // seconds
float KREffects_reflectionsWetForSize(float x);   // early reflections' wet amount
// Reverb amount a in 0 ... 1/0.35: the reverb's wet gain.
float KREffects_reverbWetGainForAmount(float a);
// Delay amount a in 0 ... 1: the delay's wet mix, (e^a - 1) / (e - 1).
float KREffects_delayWetMixForAmount(float a);
// Delay time t in 0 ... 1: seconds.
float KREffects_delayTimeForSetting(float t);

// CT: the controller's sound-parameter setters.
void KREffects_setReverbSize(KRReverb* reverb, KREarlyReflections* reflections, float x);
void KREffects_setReverbAmount(KRReverb* reverb, float a);
void KREffects_setDelayAmount(KRStaticDelay* delay, float a);
void KREffects_setDelayTime(KRStaticDelay* delay, float t);

// RT: the three effects in place, in the output callback's order. One bad
// sample must not silence the effects for good: a buffer that holds a NaN or an
// infinity anywhere (on either channel) is played as silence and the effects'
// state (delay lines, reverb network, filter memories) is cleared, so the next
// good buffer sounds again; the same happens when the effects' own output turns
// non-finite. Returns false for a buffer that was silenced.
bool KREffects_processChain(KREarlyReflections* reflections, KRStaticDelay* delay, KRReverb* reverb,
                            float* left, float* right, uint64_t frames) noexcept;
// RT: true when every sample of both channels is finite (one pass, no branch per sample).
bool KREffects_allFinite(const float* left, const float* right, uint64_t frames) noexcept;
// RT: clears what the three effects remember of earlier buffers; their settings stay.
void KREffects_clearState(KREarlyReflections* reflections, KRStaticDelay* delay,
                          KRReverb* reverb) noexcept;

// The three effects with the sample player's start values, for tools and tests.
struct KREffectsChain {
    KREarlyReflections reflections;
    KRStaticDelay delay;
    KRReverb reverb;
};
// OFF: false when memory for the delay lines cannot be set up.
bool KREffectsChain_init(KREffectsChain* chain, float sampleRate);
// OFF.
void KREffectsChain_destroy(KREffectsChain* chain);
// RT: see KREffects_processChain.
inline bool KREffectsChain_process(KREffectsChain* chain, float* left, float* right,
                                   uint64_t frames) noexcept {
    return KREffects_processChain(&chain->reflections, &chain->delay, &chain->reverb, left, right,
                                  frames);
}
