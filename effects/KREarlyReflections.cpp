// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "effects/KREarlyReflections.h"

#include <cmath>
#include <utility>

#include "effects/KRRandom.h"
#include "platform/KRAssert.h"

namespace {

constexpr const char* kSource = "KREarlyReflections";

// Taps of one channel, drawing from `random` in a fixed order.
void designChannel(KREarlyReflectionsSetting* s, uint64_t c, KRRandom* random) {
    const uint64_t N = s->numTaps;
    // 1.
    const float step = (s->maxTime - s->minTime) / static_cast<float>(N);
    for (uint64_t j = 0; j < N; ++j) s->scratchTimes[j] = s->minTime + static_cast<float>(j) * step;
    // 2. each tap in its own slice of [minTime, maxTime)
    const float samplesPerMs = s->sampleRate * 0.001f;
    for (uint64_t j = 0; j < N; ++j) {
        const float ms =
            std::fma(step * 0x1p-31f, static_cast<float>(random->next()), s->scratchTimes[j]);
        const float t = samplesPerMs * ms;
        s->scratchTimes[j] = t;
        s->delays[c][j + 1] = static_cast<uint64_t>(t);
    }
    // 3.
    s->delays[c][0] = 0;
    // 4. half positive, half negative, shuffled
    float* g = s->gains[c] + 1;
    for (uint64_t j = 0; j < N; ++j) g[j] = j < N / 2 ? 1.0f : -1.0f;
    for (uint64_t k = 0; k < N; ++k) std::swap(g[k], g[random->next() % N]);
    // 5.
    const float scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(N)));
    for (uint64_t j = 0; j < N; ++j) g[j] *= scale;
    s->gains[c][0] = 0.0f;
}

}  // namespace

bool KREarlyReflections_init(KREarlyReflections* reflections, uint64_t numTaps, float minTime,
                             float maxTime, float sampleRate, float wetAmount) {
    KREarlyReflectionsSetting* s = &reflections->setting;
    // 1.
    s->numChannels = 2;
    s->numTaps = numTaps;
    s->sampleRate = sampleRate;
    s->minTime = minTime;
    s->maxTime = maxTime;
    // 2.
    for (uint64_t c = 0; c < 2; ++c) {
        s->delays[c] = new uint64_t[numTaps + 1]();
        s->gains[c] = new float[numTaps + 1]();
        reflections->wetTapGains[c] = new float[numTaps + 1]();
    }
    s->scratchTimes = new float[numTaps > 0 ? numTaps : 1]();
    // 3.
    KRRandom random;
    random.seed(0);
    designChannel(s, 0, &random);
    designChannel(s, 1, &random);
    // 4. the left channel reaches exactly maxTime: the longest delay of all
    s->delays[0][numTaps] = static_cast<uint64_t>(maxTime * sampleRate * 0.001f);
    // 5.
    if (!KRMultiTapDelay_init(&reflections->multiTap, true, s->delays[0], s->delays[1], s->gains[0],
                              s->gains[1], numTaps + 1)) {
        KREarlyReflections_destroy(reflections);
        return false;
    }
    // 6.
    KREarlyReflections_setWetAmount(reflections, wetAmount);
    return true;
}

void KREarlyReflections_destroy(KREarlyReflections* reflections) {
    KREarlyReflectionsSetting* s = &reflections->setting;
    KRMultiTapDelay_destroy(&reflections->multiTap);
    for (uint64_t c = 0; c < 2; ++c) {
        delete[] s->delays[c];
        delete[] s->gains[c];
        delete[] reflections->wetTapGains[c];
        s->delays[c] = nullptr;
        s->gains[c] = nullptr;
        reflections->wetTapGains[c] = nullptr;
    }
    delete[] s->scratchTimes;
    s->scratchTimes = nullptr;
}

void KREarlyReflections_setWetAmount(KREarlyReflections* reflections, float wetAmount) {
    // 1.
    KR_DSP_ASSERT(kSource, wetAmount <= 1.0f);
    KR_DSP_ASSERT(kSource, wetAmount >= 0.0f);
    KREarlyReflectionsSetting* s = &reflections->setting;
    // 2.
    s->wetAmount = wetAmount;
    s->dryAmount = std::sqrt(1.0f - wetAmount * wetAmount);
    // 3.
    for (uint64_t c = 0; c < 2; ++c) {
        s->delays[c][0] = 0;
        reflections->wetTapGains[c][0] = s->dryAmount;
        for (uint64_t j = 1; j <= s->numTaps; ++j)
            reflections->wetTapGains[c][j] = s->gains[c][j] * wetAmount;
    }
    // 4. one hand-over for both tables
    KRMultiTapDelay_setPendingTaps(&reflections->multiTap, s->delays[0], s->delays[1],
                                   reflections->wetTapGains[0], reflections->wetTapGains[1]);
}
