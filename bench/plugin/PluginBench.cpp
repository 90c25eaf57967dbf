// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The LV2 plugin's run beside the sampler controller's output callback: 16
// voices of the default sample library, 256-frame buffers at 48 kHz, voices,
// master volume, early reflections, static delay and reverb in both.
//
//   BM_PluginRun16Voices            run of the bundle loaded through lilv, as
//                                   a host calls it (the MIDI events, controls
//                                   and the copy of the first channel included)
//   BM_AdapterRender16Voices        the plugin's adapter without the LV2 layer
//   BM_ControllerCallback16Voices   the sampler controller's output callback
//
// The loader thread refills between buffers (untimed), as it does while a
// device waits. Needs the default library: run from the build tree.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "PluginHost.h"
#include "engine/OfflineRender.h"
#include "host/SamplerController.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "plugin/AudioUnitExtensionController.h"

namespace {

// 16 held notes, three semitones apart.
std::vector<plugintest::MidiEvent> sixteenNotes() {
    std::vector<plugintest::MidiEvent> events;
    for (int k = 0; k < 16; ++k) events.push_back(plugintest::noteOn(48 + 3 * k, 100, k % 16));
    return events;
}
std::vector<plugintest::MidiEvent> sixteenOffs() {
    std::vector<plugintest::MidiEvent> events;
    for (int k = 0; k < 16; ++k) events.push_back(plugintest::noteOff(48 + 3 * k, k % 16));
    return events;
}

int voicesOf(const KRSamplerCore& core) {
    int n = 0;
    for (int32_t i = 0; i < core.voiceCount; ++i)
        if (!core.voices[i].free.load() && core.voices[i].active.load()) ++n;
    return n;
}

bool haveLibrary() {
    return krt::paths::isRegularFile(krt::paths::sampleLibraryDirectory() + "/mappingInstruction.kr");
}

// --- the bundle through lilv ------------------------------------------------

void BM_PluginRun16Voices(benchmark::State& state) {
    if (!haveLibrary()) {
        state.SkipWithError("no sample library (build default_sample_library)");
        return;
    }
    plugintest::LilvHost host;
    if (!host.open()) {
        state.SkipWithError("the bundle does not load");
        return;
    }
    host.setControl(krt::lv2::kPolyphonic, 1.0f);
    host.activate();
    host.run(256, sixteenNotes());
    int64_t buffers = 0;
    int sinceStart = 0;
    for (auto _ : state) {
        host.run(256);
        benchmark::DoNotOptimize(host.left());
        state.PauseTiming();
        // The loader thread looks for work every 10 ms; a live host calls
        // every 5.3 ms. Restrike the notes before the plucks die away.
        std::this_thread::sleep_for(std::chrono::milliseconds(6));
        if (++sinceStart == 150) {
            host.run(256, sixteenOffs());
            for (int i = 0; i < 20; ++i) host.run(256);
            host.run(256, sixteenNotes());
            sinceStart = 0;
        }
        state.ResumeTiming();
        ++buffers;
    }
    state.SetItemsProcessed(buffers * 256);
}
BENCHMARK(BM_PluginRun16Voices)->Unit(benchmark::kMicrosecond)->Iterations(1500);

// --- the adapter and the controller, with the core in reach -----------------

struct AdapterRig final : AudioUnitExtensionControllerDelegate {
    AudioUnitExtensionController adapter{this};
    std::vector<float> left = std::vector<float>(256), right = std::vector<float>(256);
    bool ready = false;
    AdapterRig() { ready = adapter.allocateRenderResources(48000.0, krt::paths::sampleLibraryDirectory()); }
    void AudioUnitExt_AMidiMessageIsReceivedOnChannel(int32_t, int32_t, int32_t*,
                                                      int32_t*) noexcept override {}
    void AudioUnitExt_Log(bool, const char*) override {}
    void fill() {
        adapter.setNeedPolyForAllChannel(true);
        adapter.removeAllNoteForAllChannel();
        for (int k = 0; k < 16; ++k) adapter.addNote(48 + 3 * k, 100, k % 16);
    }
};

void BM_AdapterRender16Voices(benchmark::State& state) {
    if (!haveLibrary()) {
        state.SkipWithError("no sample library (build default_sample_library)");
        return;
    }
    AdapterRig r;
    if (!r.ready || !r.adapter.libraryLoaded()) {
        state.SkipWithError("the adapter did not load the library");
        return;
    }
    r.fill();
    KRSamplerCore* core = &r.adapter.samplerPlayer()->core;
    int64_t buffers = 0, voiceSum = 0;
    double clock = 1000.0;
    for (auto _ : state) {
        r.adapter.renderBuffers(256, r.left.data(), r.right.data(), clock);
        benchmark::DoNotOptimize(r.left.data());
        state.PauseTiming();
        clock += 256.0 / 48000.0;
        KRSamplerCore_waitForRefills(core, 1.0);
        const int v = voicesOf(*core);
        voiceSum += v;
        if (v < 16) r.fill();
        state.ResumeTiming();
        ++buffers;
    }
    state.counters["voices_avg"] = buffers ? double(voiceSum) / double(buffers) : 0;
    state.SetItemsProcessed(buffers * 256);
}
BENCHMARK(BM_AdapterRender16Voices)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

class BenchEngine final : public AudioEngine {
  public:
    using AudioEngine::AudioEngine;
    bool start() override { return on_ = true; }
    void stop() override { on_ = false; }
    bool running() const override { return on_; }
    std::string description() const override { return "bench"; }

  private:
    bool on_ = false;
};

void BM_ControllerCallback16Voices(benchmark::State& state) {
    if (!haveLibrary()) {
        state.SkipWithError("no sample library (build default_sample_library)");
        return;
    }
    auto controller = std::make_unique<SamplerController>();
    controller->setMidiClient(
        std::make_shared<MidiBusClient>(std::make_unique<LoopbackMidiBackend>(), 0));
    controller->setEngineFactory([](const AudioStreamBasicDescription& f, bool input) {
        return std::make_unique<BenchEngine>(f, input);
    });
    controller->initControllerWithRootFolder("WaveFiles");
    std::vector<float> left(256), right(256);
    AudioBufferList list;
    list.mNumberBuffers = 2;
    list.mBuffers[0] = {1, 256 * 4, left.data()};
    list.mBuffers[1] = {1, 256 * 4, right.data()};
    auto fill = [&] {
        controller->setNeedPolyForAllChannel(true);
        controller->removeAllNoteForAllChannel();
        for (int k = 0; k < 16; ++k) controller->addNote(48 + 3 * k, 100, k % 2);
    };
    fill();
    KRSamplerCore* core = &controller->samplerPlayer()->core;
    int64_t buffers = 0, voiceSum = 0;
    for (auto _ : state) {
        controller->outputCallback(0, 256, &list);
        benchmark::DoNotOptimize(left.data());
        state.PauseTiming();
        KRSamplerCore_waitForRefills(core, 1.0);
        const int v = voicesOf(*core);
        voiceSum += v;
        if (v < 16) fill();
        state.ResumeTiming();
        ++buffers;
    }
    state.counters["voices_avg"] = buffers ? double(voiceSum) / double(buffers) : 0;
    state.SetItemsProcessed(buffers * 256);
    controller->shutdown();
}
BENCHMARK(BM_ControllerCallback16Voices)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    krt::setLogSink([](const std::string&) {});
    if (std::getenv("KRTUNER_RESOURCES") == nullptr)
        setenv("KRTUNER_RESOURCES", KRT_BENCH_RESOURCES, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
