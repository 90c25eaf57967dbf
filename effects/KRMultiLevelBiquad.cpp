// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "effects/KRMultiLevelBiquad.h"

#include <cmath>
#include <cstring>

#include "platform/KRAssert.h"

namespace {

constexpr const char* kSource = "KRMultiLevelBiquad";

uint64_t setSize(const KRMultiLevelBiquad* bqf) {
    return 5 * bqf->numLevels * bqf->numChannels;
}

void setLevel(KRMultiLevelBiquad* bqf, uint64_t level, double b0, double b1, double b2, double a1,
              double a2) {
    for (uint64_t c = 0; c < bqf->numChannels; ++c) {
        double* k = bqf->coefficients + 5 * (level * bqf->numChannels + c);
        k[0] = b0;
        k[1] = b1;
        k[2] = b2;
        k[3] = a1;
        k[4] = a2;
    }
}

// Converts the whole design into the writer's slot and hands it over.
void publish(KRMultiLevelBiquad* bqf) {
    const uint64_t n = setSize(bqf);
    float* slot = bqf->coefficientsFloat + bqf->handover.back() * n;
    for (uint64_t i = 0; i < n; ++i) slot[i] = static_cast<float>(bqf->coefficients[i]);
    bqf->handover.publish();
}

// One channel through every level, direct form I.
void runChannel(const float* coeffs, uint64_t numLevels, uint64_t numChannels, uint64_t channel,
                float* state, const float* in, float* out, uint64_t n) noexcept {
    float px1 = state[0];
    float px2 = state[1];
    const float* src = in;
    for (uint64_t l = 0; l < numLevels; ++l) {
        const float* k = coeffs + 5 * (l * numChannels + channel);
        const float b0 = k[0], b1 = k[1], b2 = k[2], a1 = k[3], a2 = k[4];
        float* ys = state + 2 + 2 * l;
        float y1 = ys[0], y2 = ys[1];
        // This level's output history before the block is the next level's input history.
        const float nextX1 = y1, nextX2 = y2;
        float x1 = px1, x2 = px2;
        for (uint64_t i = 0; i < n; ++i) {
            const float x = src[i];
            const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            out[i] = y;
        }
        if (l == 0) {
            state[0] = x1;
            state[1] = x2;
        }
        ys[0] = y1;
        ys[1] = y2;
        px1 = nextX1;
        px2 = nextX2;
        src = out;
    }
    if (numLevels == 0 && out != in) std::memmove(out, in, n * sizeof(float));
}

void applyGain(float gain, float* out, uint64_t n) noexcept {
    if (gain == 1.0f) return;
    for (uint64_t i = 0; i < n; ++i) out[i] *= gain;
}

}  // namespace

void KRMultiLevelBiquad_init(KRMultiLevelBiquad* bqf, uint64_t numLevels, float sampleRate,
                             bool isStereo, bool monoRealTimeUpdate) {
    // 1.-2.
    bqf->sampleRate = static_cast<double>(sampleRate);
    bqf->numLevels = numLevels;
    bqf->numChannels = isStereo ? 2 : 1;
    bqf->useBiquadm = isStereo || monoRealTimeUpdate;
    // 3. Our cascade can always replace its coefficients in place.
    bqf->useRealTimeUpdate = bqf->useBiquadm;
    // 4.
    const uint64_t n = setSize(bqf);
    bqf->coefficients = new double[n]();
    bqf->coefficientsFloat = new float[3 * n]();
    bqf->delays = new float[bqf->numChannels * (2 * numLevels + 2)]();
    // 5.-6. Every level a pass-through, in all three slots, nothing pending.
    for (uint64_t l = 0; l < numLevels; ++l) setLevel(bqf, l, 1, 0, 0, 0, 0);
    for (uint64_t s = 0; s < 3; ++s)
        for (uint64_t i = 0; i < n; ++i)
            bqf->coefficientsFloat[s * n + i] = static_cast<float>(bqf->coefficients[i]);
    bqf->handover.reset();
    bqf->gain = 1.0f;
}

void KRMultiLevelBiquad_destroy(KRMultiLevelBiquad* bqf) {
    delete[] bqf->delays;
    delete[] bqf->coefficients;
    delete[] bqf->coefficientsFloat;
    bqf->delays = nullptr;
    bqf->coefficients = nullptr;
    bqf->coefficientsFloat = nullptr;
    bqf->numLevels = 0;
    bqf->numChannels = 0;
}

void KRMultiLevelBiquad_setBypass(KRMultiLevelBiquad* bqf, uint64_t level) {
    KR_DSP_ASSERT(kSource, level < bqf->numLevels);
    setLevel(bqf, level, 1, 0, 0, 0, 0);
    publish(bqf);
}

void KRMultiLevelBiquad_setLowPass12db(KRMultiLevelBiquad* bqf, float fc, uint64_t level) {
    KR_DSP_ASSERT(kSource, level < bqf->numLevels);
    const double k = std::tan(M_PI * static_cast<double>(fc) / bqf->sampleRate);
    const double k2 = k * k;
    const double g = 1.0 / (1.0 + M_SQRT2 * k + k2);
    setLevel(bqf, level, g * k2, 2.0 * g * k2, g * k2, g * (2.0 * k2 - 2.0),
             g * (1.0 - M_SQRT2 * k + k2));
    publish(bqf);
}

void KRMultiLevelBiquad_setHighShelf(KRMultiLevelBiquad* bqf, float fc, float gainDB,
                                     uint64_t level) {
    KR_DSP_ASSERT(kSource, level < bqf->numLevels);
    // 1. A vanishing gain is a pass-through (the design below divides by A^2 - G^2).
    if (std::fabs(gainDB) < 0.01f) {
        setLevel(bqf, level, 1, 0, 0, 0, 0);
        publish(bqf);
        return;
    }
    // 2. The linear gain reached above fc.
    const float A = static_cast<float>(std::pow(10.0, static_cast<double>(gainDB) * 0.05));
    // 3. The gain at the transition.
    float G;
    if (A > 2.0f) {
        G = A / static_cast<float>(M_SQRT2);
    } else if (A >= 0.5f) {
        G = std::sqrt(A);
    } else {
        G = A * static_cast<float>(M_SQRT2);
    }
    // 4.
    const float g = std::pow((G * G - 1.0f) / (A * A - G * G), 0.25f);
    const double F = static_cast<double>(g) * std::sqrt(static_cast<double>(A));
    // 5.
    const double k = std::tan(static_cast<float>(M_PI) * fc / static_cast<float>(bqf->sampleRate));
    const double k2 = k * k;
    const double gd = g;
    const double D = 1.0 / (k2 + gd * gd + M_SQRT2 * k * gd);
    setLevel(bqf, level, D * (k2 + F * F + M_SQRT2 * k * F), 2.0 * D * (k2 - F * F),
             D * (k2 + F * F - M_SQRT2 * k * F), 2.0 * D * (k2 - gd * gd),
             D * (k2 + gd * gd - M_SQRT2 * k * gd));
    // 6.
    publish(bqf);
}

void KRMultiLevelBiquad_loadCoefficients(KRMultiLevelBiquad* bqf, const double* coefficients) {
    std::memcpy(bqf->coefficients, coefficients, setSize(bqf) * sizeof(double));
    publish(bqf);
}

void KRMultiLevelBiquad_updateFilter(KRMultiLevelBiquad* bqf) noexcept {
    if (!bqf->handover.take()) return;
    // A cascade that cannot take coefficients in place starts again from silence.
    if (!bqf->useRealTimeUpdate) KRMultiLevelBiquad_reset(bqf);
}

void KRMultiLevelBiquad_reset(KRMultiLevelBiquad* bqf) noexcept {
    std::memset(bqf->delays, 0, bqf->numChannels * (2 * bqf->numLevels + 2) * sizeof(float));
}

void KRMultiLevelBiquad_processBufferStereo(KRMultiLevelBiquad* bqf, const float* inL,
                                            const float* inR, float* outL, float* outR,
                                            uint64_t numSamples) noexcept {
    KR_DSP_ASSERT(kSource, bqf->numChannels == 2);
    KRMultiLevelBiquad_updateFilter(bqf);
    const float* coeffs = KRMultiLevelBiquad_activeCoefficients(bqf);
    const uint64_t stateSize = 2 * bqf->numLevels + 2;
    runChannel(coeffs, bqf->numLevels, 2, 0, bqf->delays, inL, outL, numSamples);
    runChannel(coeffs, bqf->numLevels, 2, 1, bqf->delays + stateSize, inR, outR, numSamples);
    applyGain(bqf->gain, outL, numSamples);
    applyGain(bqf->gain, outR, numSamples);
}

void KRMultiLevelBiquad_processBufferMono(KRMultiLevelBiquad* bqf, const float* input,
                                          float* output, uint64_t numSamples) noexcept {
    KR_DSP_ASSERT(kSource, bqf->numChannels == 1);
    KRMultiLevelBiquad_updateFilter(bqf);
    runChannel(KRMultiLevelBiquad_activeCoefficients(bqf), bqf->numLevels, 1, 0, bqf->delays, input,
               output, numSamples);
    applyGain(bqf->gain, output, numSamples);
}
