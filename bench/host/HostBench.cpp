// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Cost of the sampler controller's output callback (voices, master volume,
// early reflections, static delay, reverb) at 256-frame buffers, 48 kHz, with
// 16 voices sounding from the default sample library; and the in-process path
// from a MIDI note-on to the first non-silent output sample.
//
// Needs the default library: run from the build tree (or set KRTUNER_RESOURCES).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/OfflineRender.h"
#include "host/SamplerController.h"
#include "midi/MidiHelper.h"
#include "platform/Log.h"

namespace {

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

struct Rig {
    std::unique_ptr<SamplerController> controller;
    std::vector<float> left = std::vector<float>(256), right = std::vector<float>(256);
    AudioBufferList list;

    Rig() {
        auto backend = std::make_unique<LoopbackMidiBackend>();
        controller = std::make_unique<SamplerController>();
        controller->setMidiClient(std::make_shared<MidiBusClient>(std::move(backend), 0));
        controller->setEngineFactory([](const AudioStreamBasicDescription& f, bool input) {
            return std::make_unique<BenchEngine>(f, input);
        });
        controller->initControllerWithRootFolder("WaveFiles");
        list.mNumberBuffers = 2;
        list.mBuffers[0].mData = left.data();
        list.mBuffers[1].mData = right.data();
        list.mBuffers[0].mDataByteSize = list.mBuffers[1].mDataByteSize = 256 * 4;
    }
    void render() { controller->outputCallback(0, 256, &list); }
    int voices() const {
        const KRSamplerCore& core = controller->samplerPlayer()->core;
        int n = 0;
        for (int32_t i = 0; i < core.voiceCount; ++i)
            if (!core.voices[i].free.load() && core.voices[i].active.load()) ++n;
        return n;
    }
    // 8 held notes on each of the two channels: every voice slot in use.
    void fill() {
        controller->setNeedPolyForAllChannel(true);
        controller->removeAllNoteForAllChannel();
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 8; ++k) controller->addNote(48 + 3 * k + ch, 100, ch);
    }
};

Rig& rig() {
    static Rig* r = [] {
        krt::setLogSink([](const std::string&) {});
        return new Rig();
    }();
    return *r;
}

void BM_OutputCallback16Voices(benchmark::State& state) {
    Rig& r = rig();
    if (!r.controller->libraryLoaded()) {
        state.SkipWithError("no sample library (build default_sample_library)");
        return;
    }
    r.fill();
    KRSamplerCore* core = &r.controller->samplerPlayer()->core;
    int64_t buffers = 0;
    int64_t voiceSum = 0;
    for (auto _ : state) {
        r.render();
        benchmark::DoNotOptimize(r.left.data());
        state.PauseTiming();
        // The loader refills between callbacks, as it does while a device waits.
        KRSamplerCore_waitForRefills(core, 1.0);
        const int v = r.voices();
        voiceSum += v;
        if (v < 16) r.fill();
        state.ResumeTiming();
        ++buffers;
    }
    // Voices sounding after each callback (some end between refills); a
    // 256-frame buffer at 48 kHz lasts 5333 us.
    state.counters["voices_avg"] = buffers ? double(voiceSum) / double(buffers) : 0;
    state.SetItemsProcessed(buffers * 256);
}
BENCHMARK(BM_OutputCallback16Voices)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// A MIDI note-on through the MIDI controller and the sampler controller, then
// callbacks until the first non-silent sample: the frames counted are those of
// the buffer the note lands in (the voice starts at its first frame), so the
// device's buffer size bounds the latency.
void BM_NoteOnToFirstSound(benchmark::State& state) {
    Rig& r = rig();
    if (!r.controller->libraryLoaded()) {
        state.SkipWithError("no sample library");
        return;
    }
    MidiController* midi = r.controller->midiController();
    double framesToSound = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        r.controller->removeAllNoteForAllChannel();
        for (int k = 0; k < 40; ++k) r.render();  // let the release finish
        state.ResumeTiming();
        MidiEventPtr on = MidiHelper::createNoteOnEvent(69, 1, 80);
        midi->receivedMidiBusClientEvent(on.get());
        int frames = -1;
        for (int b = 0; b < 8 && frames < 0; ++b) {
            r.render();
            for (int i = 0; i < 256; ++i)
                if (std::fabs(r.left[i]) > 1e-6f) {
                    frames = b * 256 + i;
                    break;
                }
        }
        framesToSound += frames;
        ++runs;
    }
    state.counters["frames_to_sound"] = framesToSound / double(runs);
}
BENCHMARK(BM_NoteOnToFirstSound)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
