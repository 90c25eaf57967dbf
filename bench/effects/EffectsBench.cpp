// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Nanoseconds per stereo sample (frame) of each effect and of the whole output
// chain at 256-frame buffers, 48 kHz. "time_per_frame" is the CPU time of one
// stereo sample; "cpu_per_audio_s" the CPU time one second of audio takes (the
// chain's budget is 10 ms, 1 % of a core). BM_SoxReverb runs the Freeverb
// reverb of libsox (default settings, stereo) on the same input.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "effects/EffectsChain.h"
#include "platform/Denormals.h"

#ifdef KRT_HAVE_SOX
#include <sox.h>
#endif

namespace {

constexpr size_t kFrames = 256;
constexpr double kRate = 48000;

// One second of a plucked-string-like test signal with some noise, stereo.
struct Input {
    std::vector<float> left, right;
    Input() : left(48000), right(48000) {
        std::mt19937 gen(7);
        std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
        for (size_t i = 0; i < left.size(); ++i) {
            const double t = static_cast<double>(i % 12000) / kRate;
            const float tone =
                static_cast<float>(0.4 * std::exp(-t * 6) * std::sin(2 * M_PI * 220 * t));
            left[i] = tone + noise(gen);
            right[i] = 0.8f * tone + noise(gen);
        }
    }
};
const Input& input() {
    static const Input in;
    return in;
}

void setCounters(benchmark::State& state) {
    const double frames = static_cast<double>(state.iterations()) * kFrames;
    // Both print in seconds with an SI prefix: "53.7n" is 53.7 ns, "3.3m" 3.3 ms.
    state.counters["time_per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["cpu_per_audio_s"] = benchmark::Counter(
        frames / kRate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Runs `process` on consecutive 256-frame blocks of the input, in place.
template <typename F>
void runBlocks(benchmark::State& state, F&& process) {
    krt::ScopedNoDenormals noDenormals;
    const Input& in = input();
    float left[kFrames], right[kFrames];
    size_t pos = 0;
    for (auto _ : state) {
        std::memcpy(left, in.left.data() + pos, sizeof left);
        std::memcpy(right, in.right.data() + pos, sizeof right);
        process(left, right);
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
        pos = (pos + kFrames) % (in.left.size() - kFrames);
    }
    setCounters(state);
}

void BM_EarlyReflections(benchmark::State& state) {
    KREarlyReflections er;
    KREarlyReflections_init(&er, kKRReflectionTaps, kKRReflectionMinTime, kKRReflectionMaxTime,
                            static_cast<float>(kRate), kKRReflectionWetStart);
    runBlocks(state, [&](float* l, float* r) {
        KRMultiTapDelay_processBufferStereo(&er.multiTap, l, r, l, r, kFrames);
    });
    KREarlyReflections_destroy(&er);
}
BENCHMARK(BM_EarlyReflections);

void BM_StaticDelay(benchmark::State& state) {
    KRStaticDelay delay;
    KRStaticDelay_init(&delay, 2, 2, kKRDelayTimeStart, kKRDelayDecayTime, 0.6f, kKRDelayCrossMix,
                       kKRDelayLowpassFc, static_cast<float>(kRate));
    runBlocks(state, [&](float* l, float* r) {
        KRStaticDelay_processBufferStereo(&delay, l, r, l, r, kFrames);
    });
    KRStaticDelay_destroy(&delay);
}
BENCHMARK(BM_StaticDelay);

void BM_Reverb(benchmark::State& state) {
    KRReverb reverb;
    KRReverbInit(&reverb);
    KRReverbSetWetGain(&reverb, 0.35f);
    runBlocks(state,
              [&](float* l, float* r) { KRReverbProcessBuffer(&reverb, l, r, l, r, kFrames); });
    KRReverbDestroy(&reverb);
}
BENCHMARK(BM_Reverb);

void BM_Chain(benchmark::State& state) {
    KREffectsChain chain;
    KREffectsChain_init(&chain, static_cast<float>(kRate));
    KREffects_setReverbSize(&chain.reverb, &chain.reflections, 0.5f);
    KREffects_setReverbAmount(&chain.reverb, 1.0f);
    KREffects_setDelayAmount(&chain.delay, 0.5f);
    float l[1] = {0}, r[1] = {0};
    KREffectsChain_process(&chain, l, r, 1);  // serve the rebuild
    runBlocks(state, [&](float* left, float* right) {
        KREffectsChain_process(&chain, left, right, kFrames);
    });
    KREffectsChain_destroy(&chain);
}
BENCHMARK(BM_Chain);

#ifdef KRT_HAVE_SOX
void BM_SoxReverb(benchmark::State& state) {
    static const bool initialised = sox_init() == SOX_SUCCESS;
    if (!initialised) {
        state.SkipWithError("sox_init failed");
        return;
    }
    const sox_effect_handler_t* handler = sox_find_effect("reverb");
    if (handler == nullptr) {
        state.SkipWithError("libsox has no reverb effect");
        return;
    }
    sox_effect_t* effect = sox_create_effect(handler);
    if (sox_effect_options(effect, 0, nullptr) != SOX_SUCCESS) {
        state.SkipWithError("reverb options refused");
        return;
    }
    sox_signalinfo_t signal = {kRate, 2, 32, 0, nullptr};
    effect->in_signal = signal;
    effect->out_signal = signal;
    if (effect->handler.start(effect) != SOX_SUCCESS) {
        state.SkipWithError("reverb did not start");
        return;
    }
    // The same input as ours, interleaved 32-bit integers as libsox takes it.
    const Input& in = input();
    std::vector<sox_sample_t> interleaved(2 * in.left.size());
    for (size_t i = 0; i < in.left.size(); ++i) {
        interleaved[2 * i] = static_cast<sox_sample_t>(std::lrint(in.left[i] * 2147483647.0));
        interleaved[2 * i + 1] = static_cast<sox_sample_t>(std::lrint(in.right[i] * 2147483647.0));
    }
    std::vector<sox_sample_t> out(2 * kFrames);
    krt::ScopedNoDenormals noDenormals;
    size_t pos = 0;
    for (auto _ : state) {
        size_t isamp = 2 * kFrames, osamp = 2 * kFrames;
        effect->handler.flow(effect, interleaved.data() + 2 * pos, out.data(), &isamp, &osamp);
        benchmark::DoNotOptimize(out.data());
        if (isamp != 2 * kFrames || osamp != 2 * kFrames) {
            state.SkipWithError("reverb did not take a whole block");
            break;
        }
        pos = (pos + kFrames) % (in.left.size() - kFrames);
    }
    setCounters(state);
    effect->handler.stop(effect);
    sox_delete_effect(effect);
}
BENCHMARK(BM_SoxReverb);
#endif

}  // namespace

BENCHMARK_MAIN();
