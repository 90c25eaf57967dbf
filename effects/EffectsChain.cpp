// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "effects/EffectsChain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

float KREffects_reverbDecayTimeForSize(float x) {
    return static_cast<float>(15.0 * 0.5819767068693265 *
                              (std::exp2(1.3272794 * static_cast<double>(x) + 0.1154156) - 1.0));
}

float KREffects_reverbRoomSizeForSize(float x) {
    return 0.04f + 0.26f * std::min(1.5f * x, 1.0f);
}

float KREffects_reverbPreDelayForSize(float x) {
    return 0.002f + 0.007f * std::min(3.0f * x, 1.0f);
}

float KREffects_reflectionsWetForSize(float x) {
    return 0.42426407f * (1.0f - x);
}

float KREffects_reverbWetGainForAmount(float a) {
    return 0.35f * a;
}

float KREffects_delayWetMixForAmount(float a) {
    return (std::exp2(1.442695f * a) - 1.0f) * 0.5819767068693265f;
}

float KREffects_delayTimeForSetting(float t) {
    return 0.2f + 0.8f * t;
}

void KREffects_setReverbSize(KRReverb* reverb, KREarlyReflections* reflections, float x) {
    KRReverbSetRT60DecayTime(reverb, KREffects_reverbDecayTimeForSize(x));
    KRReverbSetRoomSize(reverb, KREffects_reverbRoomSizeForSize(x),
                        KREffects_reverbPreDelayForSize(x));
    KRReverbSetLowpassFc(reverb, 1500.0f);
    KREarlyReflections_setWetAmount(reflections, KREffects_reflectionsWetForSize(x));
}

void KREffects_setReverbAmount(KRReverb* reverb, float a) {
    KRReverbSetWetGain(reverb, KREffects_reverbWetGainForAmount(a));
}

void KREffects_setDelayAmount(KRStaticDelay* delay, float a) {
    KRStaticDelay_setWetMix(delay, KREffects_delayWetMixForAmount(a));
}

void KREffects_setDelayTime(KRStaticDelay* delay, float t) {
    KRStaticDelay_setDelayTime(delay, KREffects_delayTimeForSetting(t));
}

bool KREffects_allFinite(const float* left, const float* right, uint64_t frames) noexcept {
    // A sample is a NaN or an infinity exactly when all its exponent bits are
    // set; an integer OR over the buffer vectorises (a float sum would not).
    uint32_t bad = 0;
    for (uint64_t i = 0; i < frames; ++i) {
        uint32_t l, r;
        std::memcpy(&l, left + i, sizeof l);
        std::memcpy(&r, right + i, sizeof r);
        bad |= static_cast<uint32_t>((l & 0x7f800000u) == 0x7f800000u) |
               static_cast<uint32_t>((r & 0x7f800000u) == 0x7f800000u);
    }
    return bad == 0;
}

namespace {

void clearRing(KRRingBuffer* ring) noexcept {
    // The fill count stays: it is the line's delay.
    if (ring->buffer != nullptr && ring->length > 0)
        std::memset(ring->buffer, 0, static_cast<size_t>(ring->length));
}

void clearFloats(float* data, uint64_t count) noexcept {
    if (data != nullptr && count > 0) std::memset(data, 0, count * sizeof(float));
}

}  // namespace

void KREffects_clearState(KREarlyReflections* reflections, KRStaticDelay* delay,
                          KRReverb* reverb) noexcept {
    KRMultiTapDelay& taps = reflections->multiTap;
    for (uint64_t c = 0; taps.ringBuffers != nullptr && c < taps.numChannels; ++c)
        clearRing(&taps.ringBuffers[c]);
    clearRing(&delay->bufferL);
    clearRing(&delay->bufferR);
    if (delay->filter.delays != nullptr) KRMultiLevelBiquad_reset(&delay->filter);
    clearFloats(reverb->delayMemory, reverb->delayMemoryCapacity);
    clearFloats(reverb->mixVector, reverb->lineCapacity);
    clearFloats(reverb->mixScratch, reverb->lineCapacity);
    clearFloats(reverb->filterState, reverb->lineCapacity);
    if (reverb->wetFilter.delays != nullptr) KRMultiLevelBiquad_reset(&reverb->wetFilter);
    if (reverb->outputShelf.delays != nullptr) KRMultiLevelBiquad_reset(&reverb->outputShelf);
}

bool KREffects_processChain(KREarlyReflections* reflections, KRStaticDelay* delay, KRReverb* reverb,
                            float* left, float* right, uint64_t frames) noexcept {
    if (frames == 0) return true;
    if (KREffects_allFinite(left, right, frames)) {
        KRMultiTapDelay_processBufferStereo(&reflections->multiTap, left, right, left, right,
                                            frames);
        KRStaticDelay_processBufferStereo(delay, left, right, left, right, frames);
        KRReverbProcessBuffer(reverb, left, right, left, right, frames);
        if (KREffects_allFinite(left, right, frames)) return true;
    }
    clearFloats(left, frames);
    clearFloats(right, frames);
    KREffects_clearState(reflections, delay, reverb);
    return false;
}

bool KREffectsChain_init(KREffectsChain* chain, float sampleRate) {
    if (!KREarlyReflections_init(&chain->reflections, kKRReflectionTaps, kKRReflectionMinTime,
                                 kKRReflectionMaxTime, sampleRate, kKRReflectionWetStart))
        return false;
    KRStaticDelay_init(&chain->delay, 2, 2, kKRDelayTimeStart, kKRDelayDecayTime, 0.0f,
                       kKRDelayCrossMix, kKRDelayLowpassFc, sampleRate);
    KRReverbInit(&chain->reverb);
    return true;
}

void KREffectsChain_destroy(KREffectsChain* chain) {
    KREarlyReflections_destroy(&chain->reflections);
    KRStaticDelay_destroy(&chain->delay);
    KRReverbDestroy(&chain->reverb);
}
