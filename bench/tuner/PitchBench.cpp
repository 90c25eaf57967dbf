// Cost of one pitch analysis: KRPitchDetection_findPeriod on its full window of
// 3790 samples, next to aubio's "yinfft" and "yin" on a 4096-sample buffer at
// 48 kHz (the size aubio's own examples use for low notes).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "tuner/KRPitchDetection.h"

#ifdef KRT_HAVE_AUBIO
#include <aubio/aubio.h>
#endif

namespace {

constexpr double kRate = 48000.0;

enum Signal { kGuitarA2, kSine440, kSine28, kNoise };

// A string-like tone (decaying partials) with a little noise, a pure sine or noise.
std::vector<float> makeSignal(Signal which, size_t frames) {
    std::vector<float> s(frames);
    std::mt19937 rng(42);
    std::normal_distribution<double> gauss(0.0, 1.0);
    for (size_t i = 0; i < frames; ++i) {
        const double t = i / kRate;
        double v = 0;
        switch (which) {
            case kGuitarA2:
                for (int h = 1; h <= 10; ++h) v += std::sin(2 * M_PI * 110.0 * h * t + h) / h;
                v = 0.2 * v + 0.005 * gauss(rng);
                break;
            case kSine440:
                v = 0.5 * std::sin(2 * M_PI * 440.0 * t);
                break;
            case kSine28:
                v = 0.5 * std::sin(2 * M_PI * 28.5 * t);
                break;
            case kNoise:
                v = 0.3 * gauss(rng);
                break;
        }
        s[i] = static_cast<float>(v);
    }
    return s;
}

const char* signalName(Signal which) {
    switch (which) {
        case kGuitarA2:
            return "string A2";
        case kSine440:
            return "sine 440 Hz";
        case kSine28:
            return "sine 28.5 Hz";
        case kNoise:
            return "noise";
    }
    return "";
}

void analysis(benchmark::State& state, bool plain) {
    const auto which = static_cast<Signal>(state.range(0));
    KRPitchDetection d{};
    KRPitchDetection_init(&d, 48000);
    const auto s = makeSignal(which, 3790);
    KRPitchDetection_writeInput(&d, s.data(), static_cast<uint32_t>(s.size()));
    float period = 0;
    for (auto _ : state) {
        period = plain ? KRPitchDetection_findPeriodReference(&d) : KRPitchDetection_findPeriod(&d);
        benchmark::DoNotOptimize(period);
    }
    state.SetLabel(std::string(signalName(which)) + ", period " + std::to_string(period));
    KRPitchDetection_destroy(&d);
}

void BM_KRPitchDetection_findPeriod(benchmark::State& state) {
    analysis(state, false);
}
void BM_KRPitchDetection_findPeriodReference(benchmark::State& state) {
    analysis(state, true);
}

// The fastest of several repetitions is the figure least disturbed by other
// work on the machine; compare those.
double fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

BENCHMARK(BM_KRPitchDetection_findPeriod)
    ->DenseRange(kGuitarA2, kNoise)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest);
BENCHMARK(BM_KRPitchDetection_findPeriodReference)->Arg(kGuitarA2)->Unit(benchmark::kMicrosecond);

#ifdef KRT_HAVE_AUBIO
void aubioPitch(benchmark::State& state, const char* method) {
    const auto which = static_cast<Signal>(state.range(0));
    const uint_t size = 4096;
    aubio_pitch_t* pitch = new_aubio_pitch(method, size, size, static_cast<uint_t>(kRate));
    fvec_t* in = new_fvec(size);
    fvec_t* out = new_fvec(1);
    const auto s = makeSignal(which, size);
    for (uint_t i = 0; i < size; ++i) in->data[i] = s[i];
    for (auto _ : state) {
        aubio_pitch_do(pitch, in, out);
        benchmark::DoNotOptimize(out->data[0]);
    }
    state.SetLabel(std::string(signalName(which)) + ", " + std::to_string(out->data[0]) + " Hz");
    del_fvec(out);
    del_fvec(in);
    del_aubio_pitch(pitch);
}

void BM_aubio_yinfft(benchmark::State& state) {
    aubioPitch(state, "yinfft");
}
void BM_aubio_yin(benchmark::State& state) {
    aubioPitch(state, "yin");
}

BENCHMARK(BM_aubio_yinfft)
    ->DenseRange(kGuitarA2, kNoise)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest);
BENCHMARK(BM_aubio_yin)->Arg(kGuitarA2)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
