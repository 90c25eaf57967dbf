#include "effects/EffectsChain.h"

#include <algorithm>
#include <cmath>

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

void KREffects_processChain(KREarlyReflections* reflections, KRStaticDelay* delay, KRReverb* reverb,
                            float* left, float* right, uint64_t frames) noexcept {
    if (frames == 0 || std::isnan(left[0])) return;
    KRMultiTapDelay_processBufferStereo(&reflections->multiTap, left, right, left, right, frames);
    KRStaticDelay_processBufferStereo(delay, left, right, left, right, frames);
    KRReverbProcessBuffer(reverb, left, right, left, right, frames);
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
