// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Loading a settings file with many keys: the store must read it in time
// linear in its size (200,000 keys well under a second).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/Plist.h"
#include "tuner/Settings.h"

namespace {

// A private KRTUNER_HOME holding Settings/main.plist with `keys` entries.
class SettingsHome {
  public:
    explicit SettingsHome(int64_t keys) {
        std::string pattern = (std::filesystem::temp_directory_path() / "krt-bench-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
        setenv("KRTUNER_HOME", path_.c_str(), 1);
        std::filesystem::create_directories(path_ + "/Settings");
        auto d = krt::makeDictionary();
        for (int64_t i = 0; i < keys; ++i)
            d->set("key" + std::to_string(i), krt::makeReal(440.0 + static_cast<double>(i % 13)));
        file_ = path_ + "/Settings/main.plist";
        krt::plist::writeFile(file_, *d, krt::plist::Format::Xml);
    }
    ~SettingsHome() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    uint64_t bytes() const { return std::filesystem::file_size(file_); }

  private:
    std::string path_, file_;
};

void BM_LoadSettingsFile(benchmark::State& state) {
    SettingsHome home(state.range(0));
    for (auto _ : state) {
        krt::Settings settings;
        benchmark::DoNotOptimize(settings.getRP());
        if (settings.settings()->count() < static_cast<size_t>(state.range(0)))
            state.SkipWithError("the file was not read whole");
    }
    state.counters["keys"] = static_cast<double>(state.range(0));
    state.counters["MB"] = static_cast<double>(home.bytes()) / (1 << 20);
}
BENCHMARK(BM_LoadSettingsFile)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A change saved into such a file: read again under the lock, merged, written whole.
void BM_SaveOneChange(benchmark::State& state) {
    SettingsHome home(state.range(0));
    krt::Settings settings;
    float pitch = 440.0f;
    for (auto _ : state) {
        pitch = pitch == 440.0f ? 441.0f : 440.0f;
        settings.setRP(pitch);
        if (!settings.saveSettingsToFile()) state.SkipWithError("the save failed");
    }
    state.counters["keys"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_SaveOneChange)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Building the dictionary alone (no file, no parser).
void BM_BuildDictionary(benchmark::State& state) {
    for (auto _ : state) {
        auto d = krt::makeDictionary();
        for (int64_t i = 0; i < state.range(0); ++i)
            d->set("key" + std::to_string(i), krt::makeInteger(i));
        benchmark::DoNotOptimize(d->count());
    }
}
BENCHMARK(BM_BuildDictionary)->Arg(10000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
