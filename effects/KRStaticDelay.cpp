// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "effects/KRStaticDelay.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "platform/KRAssert.h"

namespace {

constexpr const char* kSource = "KRStaticDelay";

void freeLines(KRStaticDelay* This) {
    KRRingBuffer_cleanup(&This->bufferL);
    KRRingBuffer_cleanup(&This->bufferR);
    for (float** a : {&This->feedbackL, &This->feedbackR, &This->dryCopyL, &This->dryCopyR,
                      &This->pannedInputR, &This->pannedInputL}) {
        delete[] * a;
        *a = nullptr;
    }
}

bool createLine(KRRingBuffer* ring, int32_t delayTimeSamples) {
    const int64_t bytes = static_cast<int64_t>(delayTimeSamples) * 4 + 1024;
    if (bytes > INT32_MAX / 2) return false;
    return KRRingBuffer_init(ring, static_cast<int32_t>(bytes), false);
}

void fillWithSilence(KRRingBuffer* ring, int32_t delayTimeSamples) {
    const int32_t bytesWriting = delayTimeSamples * 4;
    int32_t bytesAvailableForWrite = 0;
    void* head = KRRingBuffer_head(ring, &bytesAvailableForWrite);
    KR_DSP_ASSERT(kSource, bytesAvailableForWrite > bytesWriting);
    std::memset(head, 0, static_cast<size_t>(bytesWriting));
    KRRingBuffer_produce(ring, bytesWriting);
}

// Everything that depends on the delay time; `rebuild` keeps the output filter
// (its design and owner-set values stay, its state restarts).
// `reuse`: the lines and arrays of a reservation hold the new time; they are
// cleared instead of allocated.
void setUp(KRStaticDelay* This, uint64_t numChannelsIn, uint64_t numChannelsOut, float delayTime,
           float decayTime, float wetAmount, float crossMixAmount, float lowpassFc,
           float sampleRate, bool rebuild, bool reuse = false) {
    // 1.
    KR_DSP_ASSERT(kSource, This->initComplete != KRSD_INIT_COMPLETED);
    // 2.
    KR_DSP_ASSERT(kSource, sampleRate > 0);
    This->sampleRate = sampleRate;
    // 3.
    KR_DSP_ASSERT(kSource, numChannelsOut <= 2);
    This->numChannelsOut = numChannelsOut;
    if (!rebuild) This->reinitRequested.store(false, std::memory_order_relaxed);
    // 4.
    KR_DSP_ASSERT(kSource, numChannelsIn <= numChannelsOut);
    This->numChannelsIn = numChannelsIn;
    // 5.
    This->delayTime.store(delayTime, std::memory_order_relaxed);
    const float samples = std::round(sampleRate * delayTime);
    This->delayTimeSamples =
        samples >= 1.0f && samples < 1.0e9f ? static_cast<int32_t>(samples) : 0;
    KR_DSP_ASSERT(kSource, This->delayTimeSamples > 0);
    // 6. (lines of a reservation are as long as its longest time)
    const int32_t capacity = std::max(This->delayTimeSamples, This->reservedSamples);
    if (reuse) {
        KRRingBuffer_clear(&This->bufferL);
        if (numChannelsOut == 2) KRRingBuffer_clear(&This->bufferR);
    } else {
        bool initSuccessful = createLine(&This->bufferL, capacity);
        KR_DSP_ASSERT(kSource, initSuccessful);
        if (numChannelsOut == 2) {
            initSuccessful = createLine(&This->bufferR, capacity);
            KR_DSP_ASSERT(kSource, initSuccessful);
        }
    }
    // 7.
    fillWithSilence(&This->bufferL, This->delayTimeSamples);
    if (numChannelsOut == 2) fillWithSilence(&This->bufferR, This->delayTimeSamples);
    // 8.
    This->crossMixAmount = numChannelsOut == 2 ? crossMixAmount : 0.0f;
    This->crossMixAngle = This->crossMixAmount * static_cast<float>(M_PI_2);
    const float s = std::sin(This->crossMixAngle);
    const float c = std::cos(This->crossMixAngle);
    // 9.
    This->decayTime = decayTime;
    This->feedbackGain = std::pow(10.0f, -3.0f * delayTime / decayTime);
    This->feedbackMatrix[0] = This->feedbackGain * c;
    This->feedbackMatrix[1] = This->feedbackGain * -s;
    This->feedbackMatrix[2] = This->feedbackGain * s;
    This->feedbackMatrix[3] = This->feedbackGain * c;
    // 10.
    if (!rebuild) KRStaticDelay_setWetMix(This, wetAmount);
    // 11.
    const size_t n = static_cast<size_t>(capacity);
    if (reuse) {
        for (float* a : {This->feedbackL, This->dryCopyL, This->feedbackR, This->pannedInputL,
                         This->pannedInputR, This->dryCopyR})
            if (a != nullptr) std::memset(a, 0, n * sizeof(float));
    } else {
        This->feedbackL = new float[n]();
        This->dryCopyL = new float[n]();
        if (numChannelsOut == 2) {
            This->feedbackR = new float[n]();
            This->pannedInputL = new float[n]();
            This->pannedInputR = new float[n]();
        }
        if (numChannelsIn == 2) This->dryCopyR = new float[n]();
    }
    if (numChannelsOut == 2) {
        const float phi = static_cast<float>(M_PI) / sampleRate;  // one turn every two seconds
        KRQuadratureOscillator& osc = This->panOscillator;
        osc.rotation[0] = std::cos(phi);
        osc.rotation[1] = -std::sin(phi);
        osc.rotation[2] = std::sin(phi);
        osc.rotation[3] = std::cos(phi);
        osc.state[0] = 1.0f;
        osc.state[1] = 0.0f;
    }
    // 12.-13.
    if (rebuild) {
        KRMultiLevelBiquad_reset(&This->filter);
    } else {
        KRMultiLevelBiquad_init(&This->filter, 1, sampleRate, numChannelsOut == 2, false);
        KRStaticDelay_setLowpassFc(This, lowpassFc);
    }
    // 14.
    This->initComplete = KRSD_INIT_COMPLETED;
}

// Serves a delay-time change: all echoes in flight are dropped.
// Within a reservation nothing is allocated or freed.
void rebuild(KRStaticDelay* This) {
    const float delayTime = This->delayTime.load(std::memory_order_acquire);
    const float samples = std::round(This->sampleRate * delayTime);
    const bool reuse = This->reservedSamples > 0 && samples >= 1.0f &&
                       samples <= static_cast<float>(This->reservedSamples);
    This->initComplete = 0;
    if (!reuse) freeLines(This);
    setUp(This, 2, 2, delayTime, This->decayTime, This->wetAmount.load(std::memory_order_relaxed),
          This->crossMixAmount, This->lowpassFc.load(std::memory_order_relaxed), This->sampleRate,
          true, reuse);
}

}  // namespace

void KRStaticDelay_init(KRStaticDelay* This, uint64_t numChannelsIn, uint64_t numChannelsOut,
                        float delayTime, float decayTime, float wetAmount, float crossMixAmount,
                        float lowpassFc, float sampleRate) {
    setUp(This, numChannelsIn, numChannelsOut, delayTime, decayTime, wetAmount, crossMixAmount,
          lowpassFc, sampleRate, false);
}

void KRStaticDelay_destroy(KRStaticDelay* This) {
    freeLines(This);
    KRMultiLevelBiquad_destroy(&This->filter);
    This->initComplete = 0;
    This->reservedSamples = 0;
}

void KRStaticDelay_reserve(KRStaticDelay* This, float maxDelayTime) {
    if (This->initComplete != KRSD_INIT_COMPLETED) return;
    const float samples = std::round(This->sampleRate * maxDelayTime);
    if (!(samples >= 1.0f && samples < 1.0e8f)) return;
    This->reservedSamples = std::max(static_cast<int32_t>(samples), This->delayTimeSamples);
    This->initComplete = 0;
    freeLines(This);
    setUp(This, This->numChannelsIn, This->numChannelsOut,
          This->delayTime.load(std::memory_order_relaxed), This->decayTime,
          This->wetAmount.load(std::memory_order_relaxed), This->crossMixAmount,
          This->lowpassFc.load(std::memory_order_relaxed), This->sampleRate, true);
}

void KRStaticDelay_setWetMix(KRStaticDelay* This, float amount) {
    KR_DSP_ASSERT(kSource, amount >= 0.0f && amount <= 1.0f);
    This->wetAmount.store(amount, std::memory_order_relaxed);
    const float angle = amount * static_cast<float>(M_PI_4);
    This->wetGain.store(std::sin(angle), std::memory_order_relaxed);
    This->dryGain.store(std::cos(angle), std::memory_order_relaxed);
}

void KRStaticDelay_setLowpassFc(KRStaticDelay* This, float fc) {
    KR_DSP_ASSERT(kSource, fc > 0.0f);
    This->lowpassFc.store(fc, std::memory_order_relaxed);
    KRMultiLevelBiquad_setLowPass12db(&This->filter, fc, 0);
}

void KRStaticDelay_setDelayTime(KRStaticDelay* This, float delayTime) {
    This->delayTime.store(delayTime, std::memory_order_relaxed);
    This->reinitRequested.store(true, std::memory_order_release);
}

void processOneChannel(KRRingBuffer* ring, const float* input, float* output,
                       uint64_t numSamples) noexcept {
    const char* in = reinterpret_cast<const char*>(input);
    char* out = reinterpret_cast<char*>(output);
    int64_t bytesLeft = static_cast<int64_t>(numSamples) * 4;
    while (bytesLeft > 0) {
        int32_t bytesAvailableForWrite = 0;
        void* head = KRRingBuffer_head(ring, &bytesAvailableForWrite);
        const int32_t bytesProcessing =
            static_cast<int32_t>(std::min<int64_t>(bytesLeft, bytesAvailableForWrite));
        if (bytesProcessing <= 0) {
            // A full line cannot move anything through; give silence rather than spin.
            std::memset(out, 0, static_cast<size_t>(bytesLeft));
            return;
        }
        std::memcpy(head, in, static_cast<size_t>(bytesProcessing));
        KRRingBuffer_produce(ring, bytesProcessing);
        int32_t bytesAvailableForRead = 0;
        const void* tail = KRRingBuffer_tail(ring, &bytesAvailableForRead);
        KR_DSP_ASSERT(kSource, bytesAvailableForRead >= bytesProcessing);
        std::memcpy(out, tail, static_cast<size_t>(bytesProcessing));
        KRRingBuffer_consume(ring, bytesProcessing);
        in += bytesProcessing;
        out += bytesProcessing;
        bytesLeft -= bytesProcessing;
    }
}

void KRStaticDelay_processBufferStereo(KRStaticDelay* This, const float* inL, const float* inR,
                                       float* outL, float* outR, uint64_t numSamples) noexcept {
    // 1.
    KR_DSP_ASSERT(kSource, This->initComplete == KRSD_INIT_COMPLETED);
    KR_DSP_ASSERT(kSource, This->numChannelsIn == 2 && This->numChannelsOut == 2);
    // 2.
    if (numSamples == 0) return;
    if (std::isnan(inL[0]) || std::isnan(inR[0])) {
        std::memset(outL, 0, numSamples * sizeof(float));
        std::memset(outR, 0, numSamples * sizeof(float));
        return;
    }
    const float wetGain = This->wetGain.load(std::memory_order_relaxed);
    const float dryGain = This->dryGain.load(std::memory_order_relaxed);
    const float m0 = This->feedbackMatrix[0], m1 = This->feedbackMatrix[1];
    const float m2 = This->feedbackMatrix[2], m3 = This->feedbackMatrix[3];
    const bool aliased = outL == inL || outL == inR || outR == inL || outR == inR;
    float* fbL = This->feedbackL;
    float* fbR = This->feedbackR;
    float* panL = This->pannedInputL;
    float* panR = This->pannedInputR;
    KRQuadratureOscillator& osc = This->panOscillator;

    // 3.
    uint64_t left = numSamples;
    while (left > 0) {
        const uint64_t f = std::min<uint64_t>(left, static_cast<uint64_t>(This->delayTimeSamples));
        // 3.1 the dry path sees the block as it arrived
        const float* dryL = inL;
        const float* dryR = inR;
        if (aliased) {
            std::memcpy(This->dryCopyL, inL, f * sizeof(float));
            std::memcpy(This->dryCopyR, inR, f * sizeof(float));
            dryL = This->dryCopyL;
            dryR = This->dryCopyR;
        }
        // 3.2-3.5 mono sum panned by the oscillator, added to the pending feedback
        float r0 = osc.state[0], r1 = osc.state[1];
        const float c = osc.rotation[0], ns = osc.rotation[1], s = osc.rotation[2];
        for (uint64_t n = 0; n < f; ++n) {
            const float m = (inL[n] + inR[n]) * 0.70710677f;
            panL[n] = r0 * m;
            panR[n] = r1 * m;
            const float t0 = c * r0 + ns * r1;
            const float t1 = s * r0 + c * r1;
            r0 = t0;
            r1 = t1;
        }
        // Keep the oscillator on the unit circle: single-precision rotation steps
        // drift in amplitude by a few parts per billion per sample, which adds up
        // to a clearly louder or quieter delay after hours of running.
        const float norm = 1.0f / std::sqrt(r0 * r0 + r1 * r1);
        osc.state[0] = r0 * norm;
        osc.state[1] = r1 * norm;
        for (uint64_t n = 0; n < f; ++n) {
            fbL[n] += panL[n];
            fbR[n] += panR[n];
        }
        // 3.6 through the delay lines
        processOneChannel(&This->bufferL, fbL, outL, f);
        processOneChannel(&This->bufferR, fbR, outR, f);
        // 3.7 feedback for the next block, rotated between the channels
        for (uint64_t n = 0; n < f; ++n) {
            const float l = outL[n], r = outR[n];
            fbL[n] = m0 * l + m2 * r;
            fbR[n] = m3 * r + m1 * l;
        }
        // 3.8 output low pass
        KRMultiLevelBiquad_processBufferStereo(&This->filter, outL, outR, outL, outR, f);
        // 3.9 equal-power wet/dry
        for (uint64_t n = 0; n < f; ++n) {
            outL[n] = outL[n] * wetGain + dryL[n] * dryGain;
            outR[n] = outR[n] * wetGain + dryR[n] * dryGain;
        }
        // 3.10
        inL += f;
        inR += f;
        outL += f;
        outR += f;
        left -= f;
    }
    // 4.
    if (This->reinitRequested.exchange(false, std::memory_order_acquire)) rebuild(This);
}
