// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The oscilloscope buffers: turn length, skip pattern, placement of the points,
// the swap between writer and reader, the reader's copy and the hardening of
// the feed (read-only input, long callbacks, a full buffer).

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "visual/AudioObject.h"

using krt::AudioObject;

namespace {

std::vector<float> sine(float hz, int frames, float amplitude, int start = 0) {
    std::vector<float> x(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        x[static_cast<size_t>(i)] = amplitude * float(std::sin(2 * M_PI * hz * double(start + i) / 48000.0));
    return x;
}

void feedSilence(AudioObject& a, int frames) {
    std::vector<float> x(static_cast<size_t>(frames), 0.0f);
    a.feedMono(x.data(), uint32_t(frames));
}

}  // namespace

TEST(AudioObject, StartsWithTurnLength500) {
    auto a = std::make_unique<AudioObject>();
    EXPECT_EQ(a->glBufferLength(), 500);
    EXPECT_EQ(a->oscilloCount(), 5);  // ceil(4.8)
    EXPECT_EQ(a->skipRate(), 0.0f);
    EXPECT_EQ(a->generateNumber(), 774.0f);
    EXPECT_FLOAT_EQ(a->cutoff(), 2500.0f / 3.0f);
    EXPECT_FALSE(a->shouldSwapBuffers());
}

TEST(AudioObject, TurnLengthSetsSlotsSkipRateAndCutoff) {
    struct Case {
        float length;
        int32_t n;
        int32_t slots;
        float skipRate;
        float cutoff;  // 0: unchanged from the previous length (500: 833.3 Hz)
    };
    const Case cases[] = {
        {1200.25f, 1200, 2, 193.5f, 2500.0f / 7},
        {218.18182f, 218, 10, 774.0f * (218.18182f - 218.0f), 2500.0f},
        {160.0f, 160, 10, 0.0f, 2500.0f},
        {159.5f, 159, 10, 387.0f, 0},
        {2400.0f, 2400, 1, 0.0f, 2500.0f / 15},
        {4096.0f, 4096, 1, 0.0f, 2500.0f / 25},
        {9000.0f, 4096, 1, 0.0f, 2500.0f / 25},  // clamped to the circle table
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        auto a = std::make_unique<AudioObject>();
        a->updateBufferLength(c.length);
        EXPECT_EQ(a->glBufferLength(), c.n);
        EXPECT_EQ(a->oscilloCount(), c.slots);
        EXPECT_FLOAT_EQ(a->skipRate(), c.skipRate);
        EXPECT_FLOAT_EQ(a->cutoff(), c.cutoff > 0 ? c.cutoff : 2500.0f / 3.0f);
        EXPECT_EQ(a->feedBufferIdx(), 0);
        EXPECT_EQ(a->bi_currentIdx(), 0);
        EXPECT_EQ(a->newestOscilloBufferIdx(), 0);
        EXPECT_EQ(a->skipCount(), 0);
        // The circle: N steps of 2 pi / N from angle 0.
        const float* circle = a->circleBuffers();
        for (int k : {0, 1, c.n / 4, c.n - 1}) {
            const double angle = 2 * M_PI * k / c.n;
            EXPECT_NEAR(circle[2 * k], std::cos(angle), 1e-5);
            EXPECT_NEAR(circle[2 * k + 1], std::sin(angle), 1e-5);
        }
    }
}

TEST(AudioObject, UnusableTurnLengthsStopTheTrace) {
    for (float length : {0.0f, 0.5f, -3.0f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(length);
        auto a = std::make_unique<AudioObject>();
        a->updateBufferLength(length);
        EXPECT_EQ(a->glBufferLength(), 0);
        feedSilence(*a, 256);
        EXPECT_EQ(a->feedBufferIdx(), 0);
        EXPECT_EQ(a->droppedCallbacks(), 1u);
        // A usable length brings it back.
        a->updateBufferLength(300);
        feedSilence(*a, 256);
        EXPECT_EQ(a->feedBufferIdx(), 256);
    }
}

// Over 774 turns exactly the turns c with fmod(c x 7559, 774) < skipRate drop
// their first sample, so a turn spans L input samples on average.
TEST(AudioObject, SkipPatternDropsTheSpreadTurns) {
    auto a = std::make_unique<AudioObject>();
    a->updateBufferLength(1200.25f);
    ASSERT_FLOAT_EQ(a->skipRate(), 193.5f);
    std::vector<int> expected;
    for (int c = 0; c < 774; ++c)
        expected.push_back(std::fmod(float(c * 7559), 774.0f) < 193.5f ? 1 : 0);
    int expectedDrops = 0;
    for (int e : expected) expectedDrops += e;
    EXPECT_NEAR(expectedDrops, 193.5, 0.5);

    const float one = 0.0f;
    std::vector<int> seen;
    long consumed = 0;
    int turns = 0;
    while (turns < 774) {
        const int32_t slot = a->newestOscilloBufferIdx();
        a->feedMono(&one, 1);
        ++consumed;
        if (consumed % 1000 == 0) a->requestSwapBuffers();
        if (a->newestOscilloBufferIdx() != slot) {
            // A turn completed: the decision for the next turn was just made.
            seen.push_back(a->skipAudioStartPos());
            ++turns;
        }
    }
    ASSERT_EQ(seen.size(), expected.size());
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(a->skipCount(), 0);  // back to 0 after 774 turns
    // The first turn never drops; the dropping turns c consume one sample more.
    // 774 turns consumed 774 x 1200 samples plus one per dropping turn decided
    // before the last turn: 1200.25 samples a turn on average.
    EXPECT_EQ(consumed, 774L * 1200 + (expectedDrops - expected.back()));
    EXPECT_EQ(a->droppedCallbacks(), 0u);
}

TEST(AudioObject, TurnCompletesOnTheSecondCallback) {
    auto a = std::make_unique<AudioObject>();  // N = 500
    feedSilence(*a, 256);
    EXPECT_EQ(a->newestOscilloBufferIdx(), 0);
    EXPECT_EQ(a->oscilloBuffer(0).fillIndex, 256);
    EXPECT_TRUE(a->oscilloBuffer(0).ready);
    feedSilence(*a, 256);
    EXPECT_EQ(a->newestOscilloBufferIdx(), 1);
    EXPECT_EQ(a->oscilloBuffer(0).fillIndex, 500);
    EXPECT_EQ(a->oscilloBuffer(1).fillIndex, 12);
    EXPECT_TRUE(a->oscilloBuffer(1).ready);
    EXPECT_EQ(a->feedBufferIdx(), 512);
    // Slots wrap at oscilloCount (5).
    feedSilence(*a, 2000);
    EXPECT_EQ(a->newestOscilloBufferIdx(), 0);
    EXPECT_EQ(a->oscilloBuffer(0).fillIndex, 12);
}

TEST(AudioObject, EmptyFeedPlacesNothing) {
    auto a = std::make_unique<AudioObject>();
    a->requestSwapBuffers();
    const float x = 0.5f;
    a->feedMono(&x, 0);
    a->feedData(0, nullptr, 0);
    EXPECT_EQ(a->feedBufferIdx(), 0);
    EXPECT_FALSE(a->oscilloBuffer(0).ready);
    EXPECT_EQ(a->bi_currentIdx(), 0);  // no swap either
    EXPECT_TRUE(a->shouldSwapBuffers());
}

TEST(AudioObject, PointsLieOnTheCircleAtTheFilteredRadius) {
    auto a = std::make_unique<AudioObject>();
    a->setAutoLevel(false);
    a->updateBufferLength(400);
    // A constant input settles at radius 1 + 8/3 x value (the low pass passes DC).
    std::vector<float> x(4000, 0.15f);
    a->feedMono(x.data(), uint32_t(x.size()));
    const float* p = a->vBuffer(0);
    const double radius = 1.0 + 8.0 / 3.0 * 0.15;
    for (int i = 3600; i < 4000; ++i) {
        const int k = i % 400;
        EXPECT_NEAR(p[2 * i], radius * std::cos(2 * M_PI * k / 400), 1e-4) << i;
        EXPECT_NEAR(p[2 * i + 1], radius * std::sin(2 * M_PI * k / 400), 1e-4) << i;
    }
}

TEST(AudioObject, LowPassFollowsTheTurnLength) {
    // Radius swing of a 2 kHz sine against a 100 Hz one, with the cut-off at
    // 2500 Hz (N < 320 → g = 1) and at 2500 / 10 Hz (N = 1600).
    auto swing = [](float length, float hz) {
        auto a = std::make_unique<AudioObject>();
        a->setAutoLevel(false);
        a->updateBufferLength(length);
        const auto x = sine(hz, 9600, 0.1f);
        for (int i = 0; i < 9600; i += 480) a->feedMono(x.data() + i, 480);
        const float* p = a->vBuffer(0);
        double peak = 0;
        for (int i = 4800; i < 9600; ++i)
            peak = std::max(peak, std::fabs(std::hypot(p[2 * i], p[2 * i + 1]) - 1.0));
        return peak;
    };
    const double full = 8.0 / 3.0 * 0.1;
    EXPECT_NEAR(swing(300, 100), full, 0.02 * full);
    EXPECT_GT(swing(300, 2000), 0.7 * full);
    EXPECT_NEAR(swing(1600, 100), full, 0.05 * full);
    EXPECT_LT(swing(1600, 2000), 0.03 * full);
}

TEST(AudioObject, FirstSwapAfterResetMovesTheWriterToBufferOne) {
    auto a = std::make_unique<AudioObject>();
    a->updateBufferLength(300);
    const auto x = sine(220, 256, 0.2f);
    a->feedMono(x.data(), 256);
    const float lastX = a->vBuffer(0)[2 * 255];
    const float lastY = a->vBuffer(0)[2 * 255 + 1];
    a->requestSwapBuffers();
    EXPECT_TRUE(a->shouldSwapBuffers());
    a->feedMono(x.data(), 256);  // placed in buffer 0, then the swap
    EXPECT_FALSE(a->shouldSwapBuffers());
    EXPECT_EQ(a->bi_currentIdx(), 1);
    EXPECT_EQ(a->feedBufferIdx(), 1);
    EXPECT_EQ(a->vBufferSize(0), 512);
    EXPECT_EQ(a->bi_drawIdx(), 6);
    EXPECT_EQ(a->vBuffer(1)[0], a->vBuffer(0)[2 * 511]);
    EXPECT_EQ(a->vBuffer(1)[1], a->vBuffer(0)[2 * 511 + 1]);
    EXPECT_NE(a->vBuffer(1)[0], lastX + lastY * 0);  // not a stale point
    // Nothing drawable yet: buffer 6 and the ones before it are empty.
    std::vector<float> d(2 * AudioObject::kMaxDrawPoints);
    int32_t size = -1, skip = -1;
    a->copyToDrawBuffer(d.data(), &size, &skip);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(skip, 4);
}

TEST(AudioObject, BufferIndicesWrapInTheRing) {
    struct Case {
        int32_t index, count, next, previous;
    };
    for (const Case& c : {Case{0, 1, 1, 6}, Case{6, 1, 0, 5}, Case{3, 4, 0, 6}, Case{2, 7, 2, 2}}) {
        EXPECT_EQ(AudioObject::getNextBufferIndex(c.index, c.count), c.next);
        EXPECT_EQ(AudioObject::getPreviousBufferIndex(c.index, c.count), c.previous);
    }
}

// Writes `points` points per buffer and swaps `swaps` times.
void fillBuffers(AudioObject& a, int points, int swaps) {
    const auto x = sine(110, points, 0.2f);
    for (int s = 0; s < swaps; ++s) {
        a.feedMono(x.data(), uint32_t(points - (s == 0 ? 0 : 1)));
        a.requestSwapBuffers();
        a.feedMono(x.data(), 1);
    }
}

TEST(AudioObject, ReaderTakesOneFullBufferAndCutsToThreeTurns) {
    auto a = std::make_unique<AudioObject>();  // N = 500, 3N = 1500
    fillBuffers(*a, 2000, 2);                  // buffers 0 and 1 finished, draw index 0
    ASSERT_EQ(a->bi_drawIdx(), 0);
    ASSERT_EQ(a->vBufferSize(0), 2001);
    std::vector<float> d(2 * AudioObject::kMaxDrawPoints);
    int32_t size = 0, skip = -1;
    a->copyToDrawBuffer(d.data(), &size, &skip);
    EXPECT_EQ(skip, 0);
    EXPECT_EQ(a->drawBuffers(), 1);
    EXPECT_EQ(size, 1500);  // 2001 / 500 = 4 > 3: the oldest 3N points
    for (int i : {0, 1, 1499}) {
        EXPECT_EQ(d[2 * i], a->vBuffer(0)[2 * i]);
        EXPECT_EQ(d[2 * i + 1], a->vBuffer(0)[2 * i + 1]);
    }
}

TEST(AudioObject, ReaderJoinsFiveShortBuffersWithoutRepeatedPoints) {
    auto a = std::make_unique<AudioObject>();
    a->updateBufferLength(4000);  // 3N = 12000
    fillBuffers(*a, 257, 7);      // seven swaps: draw index 5
    ASSERT_EQ(a->bi_drawIdx(), 5);
    std::vector<float> d(2 * AudioObject::kMaxDrawPoints);
    int32_t size = 0, skip = -1;
    a->copyToDrawBuffer(d.data(), &size, &skip);
    EXPECT_EQ(skip, 4);
    // Buffers 1..5 hold 258 points each (the first is the previous one's last).
    EXPECT_EQ(size, 258 + 4 * 257);
    for (int i = 1; i < size; ++i)
        EXPECT_FALSE(d[2 * i] == d[2 * i - 2] && d[2 * i + 1] == d[2 * i - 1]) << i;
    EXPECT_EQ(d[0], a->vBuffer(1)[0]);
    EXPECT_EQ(d[2 * (size - 1)], a->vBuffer(5)[2 * 257]);
}

TEST(AudioObject, ReaderGathersUntilThreeTurns) {
    auto a = std::make_unique<AudioObject>();
    a->updateBufferLength(500);
    fillBuffers(*a, 600, 5);  // draw index 3, each buffer about 600 points
    std::vector<float> d(2 * AudioObject::kMaxDrawPoints);
    int32_t size = 0, skip = -1;
    a->copyToDrawBuffer(d.data(), &size, &skip);
    EXPECT_EQ(skip, 2);  // 601 + 601 < 1500 ≤ 3 x 601
    EXPECT_EQ(size, 601 + 600 + 600);
}

TEST(AudioObject, LongCallbacksArePlacedInPieces) {
    auto a = std::make_unique<AudioObject>();
    a->updateBufferLength(1000);
    const auto x = sine(96, 8192, 0.2f);
    a->feedMono(x.data(), 8192);
    EXPECT_EQ(a->feedBufferIdx(), 8192);
    EXPECT_EQ(a->droppedCallbacks(), 0u);
    // The same as two 4096-frame callbacks.
    auto b = std::make_unique<AudioObject>();
    b->updateBufferLength(1000);
    b->feedMono(x.data(), 4096);
    b->feedMono(x.data() + 4096, 4096);
    for (int i = 0; i < 8192; ++i) ASSERT_EQ(a->vBuffer(0)[2 * i], b->vBuffer(0)[2 * i]) << i;
}

TEST(AudioObject, FullBufferIsHandedOverWhenTheReaderReturns) {
    auto a = std::make_unique<AudioObject>();
    feedSilence(*a, 256);
    // No reader for a while: the buffer fills and the feed drops callbacks.
    for (int i = 0; i < 200; ++i) feedSilence(*a, 256);
    EXPECT_GT(a->droppedCallbacks(), 0u);
    const int32_t full = a->feedBufferIdx();
    EXPECT_LE(full, AudioObject::kBufferPoints - 1);
    // The reader asks again: the next feed hands the full buffer over and is placed.
    const uint64_t dropped = a->droppedCallbacks();
    a->requestSwapBuffers();
    feedSilence(*a, 256);
    EXPECT_EQ(a->droppedCallbacks(), dropped);
    EXPECT_EQ(a->bi_currentIdx(), 1);
    EXPECT_EQ(a->vBufferSize(0), full);
    EXPECT_EQ(a->feedBufferIdx(), 1 + 256);
}

TEST(AudioObject, FeedNeverWritesItsInput) {
    // The audio server's buffer: mapped read-only, so any write would fault.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t bytes = (8192 * sizeof(float) + page - 1) / page * page;
    void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    auto* x = static_cast<float*>(mem);
    const auto s = sine(330, 8192, 0.3f);
    std::copy(s.begin(), s.end(), x);
    ASSERT_EQ(mprotect(mem, bytes, PROT_READ), 0);
    auto a = std::make_unique<AudioObject>();
    const float* list[1] = {x};
    a->feedData(256, list, 1);
    a->feedData(8192, list, 1);
    EXPECT_EQ(a->feedBufferIdx(), 256 + 8192);
    munmap(mem, bytes);
}

TEST(AudioObject, ResetClearsTheRing) {
    auto a = std::make_unique<AudioObject>();
    fillBuffers(*a, 2000, 3);
    a->updateBufferLength(700.5f);
    for (int b = 0; b < AudioObject::kBufferCount; ++b) EXPECT_EQ(a->vBufferSize(b), 0) << b;
    EXPECT_EQ(a->bi_currentIdx(), 0);
    EXPECT_EQ(a->feedBufferIdx(), 0);
    EXPECT_EQ(a->vBuffer(0)[0], 0.0f);
    std::vector<float> d(2 * AudioObject::kMaxDrawPoints);
    int32_t size = -1, skip = -1;
    a->copyToDrawBuffer(d.data(), &size, &skip);
    EXPECT_EQ(size, 0);
}

namespace {

// Radii of the points placed while a tone of `dbfs` (peak) plays for `seconds`,
// in 256-frame callbacks; the last second's range of radii.
struct Ripple {
    double lowest = 1e9, highest = -1e9;
};
Ripple rippleOf(AudioObject& a, double dbfs, double seconds, double hz = 110) {
    const float amplitude = float(std::pow(10.0, dbfs / 20.0));
    const int total = int(seconds * 48000);
    Ripple r;
    int start = 0;
    for (; start < total; start += 256) {
        const auto x = sine(float(hz), 256, amplitude, start);
        a.requestSwapBuffers();  // keeps the ring moving, as the drawing loop does
        a.feedMono(x.data(), 256);
        if (start < total - 48000) continue;
        std::vector<float> d(2 * AudioObject::kMaxDrawPoints);
        int32_t size = 0, skip = 0;
        a.copyToDrawBuffer(d.data(), &size, &skip);
        for (int i = 0; i < size; ++i) {
            const double rho = std::hypot(d[2 * i], d[2 * i + 1]);
            r.lowest = std::min(r.lowest, rho);
            r.highest = std::max(r.highest, rho);
        }
    }
    return r;
}

}  // namespace

TEST(AudioObject, AutomaticLevelKeepsTheRippleVisibleAndTheRadiusPositive) {
    for (double db : {-50.0, -30.0, -10.0, -3.0}) {
        SCOPED_TRACE(db);
        auto a = std::make_unique<AudioObject>();
        EXPECT_TRUE(a->autoLevel());  // on unless turned off
        a->updateBufferLength(2 * 48000.0f / 110.0f);
        const Ripple r = rippleOf(*a, db, 2.0);
        // Clearly visible, never beyond the set ripple, never through the centre.
        EXPECT_GT(r.highest - 1.0, 0.8 * AudioObject::kAutoRipple);
        EXPECT_LE(r.highest - 1.0, AudioObject::kAutoRipple + 1e-4);
        EXPECT_GE(r.lowest, 1.0 - AudioObject::kAutoRipple - 1e-4);
        EXPECT_GT(r.lowest, 0.0);
    }
}

TEST(AudioObject, AutomaticLevelFollowsALoudToneGoingQuiet) {
    auto a = std::make_unique<AudioObject>();
    a->updateBufferLength(2 * 48000.0f / 110.0f);
    rippleOf(*a, -3, 1.0);
    // Just after a drop of 40 dB the ripple shrinks, then grows back within seconds.
    const Ripple after = rippleOf(*a, -43, 4.0);
    EXPECT_GT(after.highest - 1.0, 0.8 * AudioObject::kAutoRipple);
    // Silence (below -60 dBFS) is not raised into a ripple.
    const Ripple hiss = rippleOf(*a, -95, 8.0);
    EXPECT_LT(hiss.highest - 1.0, 0.01);
}

TEST(AudioObject, FixedLevelWithoutTheAutomaticOne) {
    // Off: the radius moves by 8/3 of the filtered input, however loud.
    for (double db : {-30.0, -3.0}) {
        SCOPED_TRACE(db);
        auto a = std::make_unique<AudioObject>();
        a->setAutoLevel(false);
        a->updateBufferLength(2 * 48000.0f / 110.0f);
        const Ripple r = rippleOf(*a, db, 1.0);
        const double want = 8.0 / 3.0 * std::pow(10.0, db / 20.0);
        EXPECT_NEAR(r.highest - 1.0, want, 0.05 * want);
    }
}
