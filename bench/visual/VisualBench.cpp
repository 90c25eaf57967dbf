// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The circle trace per display frame:
// - updateState: the reader's copy from the oscilloscope buffers and the band
//   geometry of both bands into a vertex buffer, at three turns of the longest
//   turn (3 x 4096 points) and at the copy's 204800-point maximum;
// - the feed of one 256-frame input callback (audio thread);
// - whole frames drawn offscreen at 1280 x 800 (headless EGL; Mesa's software
//   rasteriser here), with and without reading the picture back.

#include <benchmark/benchmark.h>

#include <epoxy/gl.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "visual/KRRenderer.h"
#include "visual/OffscreenGL.h"

using krt::AudioObject;
using krt::KRLineVertex;
using krt::KRRenderer;

namespace {

std::vector<float> tone(double hz, int frames, float amplitude) {
    std::vector<float> x(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        x[size_t(i)] = amplitude * float(std::sin(2 * M_PI * hz * i / 48000.0));
    return x;
}

// A point line of `size` points winding around the circle with a wobble.
std::vector<float> ring(int size, int turnLength) {
    std::vector<float> p(2 * size_t(size));
    for (int i = 0; i < size; ++i) {
        const double a = 2 * M_PI * i / turnLength;
        const double r = 1 + 0.2 * std::sin(2 * a);
        p[2 * size_t(i)] = float(r * std::cos(a));
        p[2 * size_t(i) + 1] = float(r * std::sin(a));
    }
    return p;
}

// The whole updateState at three turns of the longest turn: the renderer asks
// for a swap, copies 3 x 4096 points and writes 2 x 4 x 12288 vertices.
void BM_UpdateStateThreeTurns(benchmark::State& state) {
    auto audio = std::make_unique<AudioObject>();
    KRRenderer renderer(audio.get());
    renderer.drawableSizeWillChange(1280, 800);
    std::vector<KRLineVertex> vertices(size_t(KRRenderer::kMaxVertices));
    audio->updateBufferLength(4096);
    const auto x = tone(23.4375, 4096, 0.1f);  // two periods per 4096 samples
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 4; ++i) audio->feedMono(x.data(), 4096);
        audio->requestSwapBuffers();
        audio->feedMono(x.data(), 1);
        state.ResumeTiming();
        benchmark::DoNotOptimize(renderer.updateState(vertices.data()));
        benchmark::ClobberMemory();
    }
    state.counters["points"] = renderer.lastSize();
    state.counters["skip"] = renderer.lastSkipSample();
    state.counters["vertices"] = double(2 * renderer.slVertexCount());
}
BENCHMARK(BM_UpdateStateThreeTurns)->Unit(benchmark::kMicrosecond);

// The band geometry alone for `size` points with skip k (range(1)); at 204800
// points k = 0 gives the largest vertex count, k = 4 what five full buffers get.
void BM_WriteBands(benchmark::State& state) {
    const int size = int(state.range(0));
    const int skip = int(state.range(1));
    KRRenderer renderer(nullptr);
    renderer.drawableSizeWillChange(1280, 800);
    const auto points = ring(size, 4096);
    std::vector<float> copy(points.size());
    std::vector<KRLineVertex> vertices(size_t(KRRenderer::kMaxVertices));
    for (auto _ : state) {
        // The reader's copy of the points is part of the frame.
        std::copy(points.begin(), points.end(), copy.begin());
        benchmark::DoNotOptimize(renderer.writeBands(copy.data(), size, skip, vertices.data()));
        benchmark::ClobberMemory();
    }
    state.counters["points"] = size;
}
BENCHMARK(BM_WriteBands)
    ->Args({3 * 4096, 0})
    ->Args({AudioObject::kMaxFramePoints, 0})
    ->Args({AudioObject::kMaxFramePoints, 4})
    ->Unit(benchmark::kMicrosecond);

// One 256-frame input callback on the audio thread.
void BM_Feed256(benchmark::State& state) {
    auto audio = std::make_unique<AudioObject>();
    audio->updateBufferLength(218.18182f);
    const auto x = tone(440, 256, 0.1f);
    long n = 0;
    for (auto _ : state) {
        audio->feedMono(x.data(), 256);
        if (++n % 100 == 0) audio->requestSwapBuffers();
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_Feed256)->Unit(benchmark::kMicrosecond);

// Whole offscreen frames at 1280 x 800: wait for a vertex buffer, updateState,
// both bands drawn, finished on the GPU (glFinish); range(0) = 1 also reads
// the picture back as krtuner-cli trace does.
void BM_OffscreenFrame(benchmark::State& state) {
    std::string error;
    auto context = krt::OffscreenContext::create(&error);
    if (!context) {
        state.SkipWithError(("no headless OpenGL context: " + error).c_str());
        return;
    }
    auto audio = std::make_unique<AudioObject>();
    KRRenderer renderer(audio.get());
    if (!renderer.initGL(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    krt::OffscreenTarget target(1280, 800);
    target.bind();
    renderer.drawableSizeWillChange(1280, 800);
    renderer.changeNote(9, float(2 * 48000 / 220.0));
    const auto x = tone(220, 800, 0.1f);
    const bool readBack = state.range(0) != 0;
    for (int i = 0; i < 10; ++i) {  // fill the ring first
        audio->feedMono(x.data(), 800);
        renderer.drawInView();
    }
    for (auto _ : state) {
        state.PauseTiming();
        audio->feedMono(x.data(), 800);  // 1/60 s of input between frames
        state.ResumeTiming();
        target.bind();
        renderer.drawInView();
        if (readBack)
            benchmark::DoNotOptimize(target.readPixels());
        else
            glFinish();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["points"] = renderer.lastSize();
    state.SetLabel(context->description());
    renderer.releaseGL();
}
BENCHMARK(BM_OffscreenFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
