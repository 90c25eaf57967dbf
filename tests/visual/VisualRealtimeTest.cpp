// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The feed of the oscilloscope buffers is real-time code: measured with the
// real-time probe (tests/support), which counts allocations, frees, locks,
// prints and system calls made while a feed runs (swaps, and turn-length
// resets handed to the audio thread, included).
// Also the threaded run for ThreadSanitizer: feeds on an audio thread, frames
// (swap request, copy, band geometry) on a drawing thread and note changes on
// the main thread, with every copied point checked for a torn read.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/RealtimeProbe.h"
#include "visual/KRRenderer.h"

namespace rtprobe = krt::rtprobe;

using krt::AudioObject;
using krt::KRLineVertex;
using krt::KRRenderer;

namespace {

struct Tone {
    double phase = 0;
    void fill(float* x, int frames, double hz, float amplitude) {
        for (int i = 0; i < frames; ++i) {
            x[i] = amplitude * float(std::sin(phase));
            phase = std::fmod(phase + 2 * M_PI * hz / 48000, 2 * M_PI);
        }
    }
};

}  // namespace

// Under a sanitizer the probe sees nothing; the threads still run.
TEST(VisualRealtime, FeedAllocatesLocksPrintsAndCallsNothing) {
    auto audio = std::make_unique<AudioObject>();
    KRRenderer renderer(audio.get());
    std::vector<KRLineVertex> vertices(size_t(KRRenderer::kMaxVertices));
    std::vector<float> x(8192);
    Tone tone;
    const int sizes[] = {64, 256, 1024, 4096, 8192, 1, 333};
    const float lengths[] = {218.18182f, 1200.25f, 733.85f, 100.5f, 3000.75f};
    // A drawing thread asks for swaps and copies; the main thread changes the
    // turn length, so some resets are handed to the feed.
    std::atomic<bool> stop{false};
    std::thread draw([&] {
        while (!stop.load()) {
            renderer.updateState(vertices.data());
            std::this_thread::yield();
        }
    });
    std::atomic<long> feeds{0};
    rtprobe::reset();
    std::thread feeder([&] {
        for (int round = 0; round < 4000; ++round) {
            const int frames = sizes[round % 7];
            tone.fill(x.data(), frames, 220, 0.1f);
            rtprobe::enter();
            audio->feedMono(x.data(), uint32_t(frames));
            rtprobe::leave();
            feeds.fetch_add(1);
        }
    });
    for (int i = 0; feeds.load() < 4000; ++i) {
        audio->updateBufferLength(lengths[i % 5]);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    feeder.join();
    stop = true;
    draw.join();
    const rtprobe::Counts counted = rtprobe::counts();
    EXPECT_TRUE(counted.none()) << "in the feeds: " << counted.text();
}

TEST(VisualRealtime, FeedDrawAndNoteChangesRunTogether) {
    auto audio = std::make_unique<AudioObject>();
    KRRenderer renderer(audio.get());
    renderer.drawableSizeWillChange(800, 600);
    std::vector<KRLineVertex> vertices(size_t(KRRenderer::kMaxVertices));
    std::atomic<bool> stop{false};
    std::atomic<long> torn{0};
    std::atomic<long> frames{0};
    std::atomic<long> feeds{0};

    std::thread feeder([&] {
        Tone tone;
        std::vector<float> x(8192);
        const int sizes[] = {256, 128, 512, 8192, 64};
        for (int round = 0; !stop.load(); ++round) {
            const int n = sizes[round % 5];
            tone.fill(x.data(), n, 196, 0.05f);
            audio->feedMono(x.data(), uint32_t(n));
            feeds.fetch_add(1);
            if (round % 64 == 0) std::this_thread::yield();
        }
    });
    std::thread drawer([&] {
        while (!stop.load()) {
            renderer.updateState(vertices.data());
            // Every copied point lies on the ring: radius 1 +- 8/3 x 0.05 (with
            // the filter's overshoot), never a cleared or half-written point.
            const float* p = renderer.drawBuffers();
            for (int i = 0; i < renderer.lastSize(); ++i) {
                const float r = std::hypot(p[2 * i], p[2 * i + 1]);
                if (!(r > 0.5f && r < 1.5f)) torn.fetch_add(1);
            }
            frames.fetch_add(1);
        }
    });
    const float lengths[] = {244.89796f, 489.79592f, 1200.25f, 160.5f};
    float last = 0;
    for (int i = 0; i < 200 || frames.load() < 100 || feeds.load() < 1000; ++i) {
        last = lengths[i % 4];
        renderer.changeNote(i % 12, last);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        if (i > 20000) break;
    }
    // The last length holds once the threads settle.
    stop = true;
    feeder.join();
    drawer.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(frames.load(), 0);
    EXPECT_EQ(audio->glBufferLength(), int32_t(std::floor(last)));
}
