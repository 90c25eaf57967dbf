// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Cost of one pitch analysis: KRPitchDetection_findPeriod on its full window of
// 3790 samples, next to aubio's "yinfft" and "yin" on a 4096-sample buffer at
// 48 kHz (the size aubio's own examples use for low notes).
//
// Google Benchmark picks the iteration count of every measurement (thousands
// of analyses each). For each signal the detector and yinfft are measured one
// right after the other, on the same signal, so that a change in the load of
// the machine hits both alike. At the end a table gives, per signal, the CPU
// time per analysis of both and their ratio; with --benchmark_repetitions=N it
// uses the median of the N repetitions (the "Iterations" column of the
// aggregate rows counts repetitions, not analyses).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tuner/KRPitchDetection.h"

#ifdef KRT_HAVE_AUBIO
#include <aubio/aubio.h>
#endif

namespace {

constexpr double kRate = 48000.0;

enum Signal { kGuitarA2, kSine440, kSine28, kNoise, kSignalCount };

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
            case kSignalCount:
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
        case kSignalCount:
            return "noise";
    }
    return "";
}

void analysis(benchmark::State& state, Signal which, bool plain) {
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

#ifdef KRT_HAVE_AUBIO
void aubioPitch(benchmark::State& state, Signal which, const char* method) {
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
#endif

// The fastest of several repetitions: the figure least disturbed by other
// work on the machine.
double fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

const char* const kOurs = "KRPitchDetection_findPeriod";
const char* const kYinFft = "aubio_yinfft";

// Prints as usual and keeps each benchmark's CPU time per analysis (the
// median when there are repetitions) for the comparison table.
class ComparingReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") median_[name] = run.GetAdjustedCPUTime();
            } else {
                single_[name] = run.GetAdjustedCPUTime();
            }
        }
    }
    // µs per analysis, or a negative value when not measured.
    double cpu(const std::string& name) const {
        if (auto it = median_.find(name); it != median_.end()) return it->second;
        if (auto it = single_.find(name); it != single_.end()) return it->second;
        return -1.0;
    }

  private:
    std::map<std::string, double> median_;
    std::map<std::string, double> single_;
};

std::string benchName(const char* family, Signal which) {
    return std::string(family) + "/" + signalName(which);
}

// `tuner_bench --profile <signal 0..3> <count>` runs only `count` analyses of
// one signal, for instruction counts under valgrind's callgrind
// (--toggle-collect='KRPitchDetection_findPeriod(*'), which are repeatable
// where timings on a loaded machine are not.
int profile(int which, int count) {
    if (which < 0 || which >= kSignalCount || count < 1) return 1;
    KRPitchDetection d{};
    KRPitchDetection_init(&d, 48000);
    const auto s = makeSignal(static_cast<Signal>(which), 3790);
    KRPitchDetection_writeInput(&d, s.data(), static_cast<uint32_t>(s.size()));
    float period = 0;
    // Also the fastest batch of 100 analyses, the figure least disturbed by
    // other work when two builds are timed in turn.
    double best = INFINITY;
    for (int i = 0; i < count; i += 100) {
        const auto start = std::chrono::steady_clock::now();
        for (int j = i; j < std::min(count, i + 100); ++j) {
            period = KRPitchDetection_findPeriod(&d);
            benchmark::DoNotOptimize(period);
        }
        const std::chrono::duration<double, std::micro> took =
            std::chrono::steady_clock::now() - start;
        if (i + 100 <= count) best = std::min(best, took.count() / 100.0);
    }
    std::printf("%s: period %g after %d analyses, fastest batch %.2f us per analysis\n",
                signalName(static_cast<Signal>(which)), period, count, best);
    KRPitchDetection_destroy(&d);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--profile")
        return profile(std::atoi(argv[2]), std::atoi(argv[3]));
    // Per signal: ours, then yinfft right after it.
    for (int i = 0; i < kSignalCount; ++i) {
        const auto which = static_cast<Signal>(i);
        benchmark::RegisterBenchmark(benchName(kOurs, which).c_str(),
                                     [which](benchmark::State& st) { analysis(st, which, false); })
            ->Unit(benchmark::kMicrosecond)
            ->ComputeStatistics("min", fastest);
#ifdef KRT_HAVE_AUBIO
        benchmark::RegisterBenchmark(
            benchName(kYinFft, which).c_str(),
            [which](benchmark::State& st) { aubioPitch(st, which, "yinfft"); })
            ->Unit(benchmark::kMicrosecond)
            ->ComputeStatistics("min", fastest);
#endif
    }
    benchmark::RegisterBenchmark(
        benchName("KRPitchDetection_findPeriodReference", kGuitarA2).c_str(),
        [](benchmark::State& st) { analysis(st, kGuitarA2, true); })
        ->Unit(benchmark::kMicrosecond);
#ifdef KRT_HAVE_AUBIO
    benchmark::RegisterBenchmark(benchName("aubio_yin", kGuitarA2).c_str(),
                                 [](benchmark::State& st) { aubioPitch(st, kGuitarA2, "yin"); })
        ->Unit(benchmark::kMicrosecond);
#endif

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ComparingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nCPU time per analysis (median of repetitions when repeated):\n");
    std::printf("%-14s %12s %12s %8s\n", "signal", "ours (us)", "yinfft (us)", "ratio");
    for (int i = 0; i < kSignalCount; ++i) {
        const auto which = static_cast<Signal>(i);
        const double ours = reporter.cpu(benchName(kOurs, which));
        const double yin = reporter.cpu(benchName(kYinFft, which));
        if (ours < 0 || yin < 0) continue;
        std::printf("%-14s %12.2f %12.2f %8.2f\n", signalName(which), ours, yin, ours / yin);
    }
    return 0;
}
