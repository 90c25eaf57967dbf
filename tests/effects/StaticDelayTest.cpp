// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "effects/KRStaticDelay.h"
#include "tests/effects/EffectsTestUtil.h"

namespace {

struct Delay {
    KRStaticDelay d;
    Delay(float delayTime, float wet, float crossMix, float rate, float decay = 2.0f) {
        KRStaticDelay_init(&d, 2, 2, delayTime, decay, wet, crossMix, 1500, rate);
    }
    ~Delay() { KRStaticDelay_destroy(&d); }
    // In place, in blocks of `block`.
    void run(std::vector<float>& l, std::vector<float>& r, size_t block = 256) {
        for (size_t pos = 0; pos < l.size(); pos += block) {
            const size_t n = std::min(block, l.size() - pos);
            KRStaticDelay_processBufferStereo(&d, l.data() + pos, r.data() + pos, l.data() + pos,
                                              r.data() + pos, n);
        }
    }
};

// Impulse response of the delay's output low pass.
std::vector<float> lowPassResponse(float fc, float rate, size_t n) {
    KRMultiLevelBiquad f;
    KRMultiLevelBiquad_init(&f, 1, rate, false, false);
    KRMultiLevelBiquad_setLowPass12db(&f, fc, 0);
    std::vector<float> h(n, 0.0f);
    h[0] = 1.0f;
    KRMultiLevelBiquad_processBufferMono(&f, h.data(), h.data(), n);
    KRMultiLevelBiquad_destroy(&f);
    return h;
}

TEST(StaticDelay, DelayLengthAndFeedbackFollowTheTimes) {
    struct Case {
        float time, rate;
        int32_t samples;
    };
    for (const Case c : {Case{0.4f, 44100, 17640}, Case{0.4f, 48000, 19200},
                         Case{0.2f, 48000, 9600}, Case{1.0f, 48000, 48000}}) {
        Delay d(c.time, 0, 0.9f, c.rate);
        EXPECT_EQ(d.d.delayTimeSamples, c.samples);
    }
    Delay d(0.4f, 0, 0.9f, 48000);
    EXPECT_NEAR(d.d.feedbackGain, 0.251189, 1e-5);
    EXPECT_EQ(d.d.initComplete, KRSD_INIT_COMPLETED);
}

TEST(StaticDelay, DryOnlyAtWetAmountZeroGivesTheInputExactly) {
    Delay d(0.01f, 0, 0.9f, 48000);
    const auto l0 = fxtest::noise(5000, 7), r0 = fxtest::noise(5000, 8);
    std::vector<float> l(l0), r(r0);
    d.run(l, r);
    EXPECT_EQ(l, l0);
    EXPECT_EQ(r, r0);
    // Out of place as well.
    std::vector<float> ol(5000), orr(5000);
    KRStaticDelay_processBufferStereo(&d.d, l0.data(), r0.data(), ol.data(), orr.data(), 5000);
    EXPECT_EQ(ol, l0);
    EXPECT_EQ(orr, r0);
}

TEST(StaticDelay, FirstEchoArrivesAfterTheDelayWithHalfTheHeightOnTheLeftOnly) {
    const float rate = 48000;
    Delay d(0.05f, 1.0f, 0.0f, rate);
    const size_t D = static_cast<size_t>(d.d.delayTimeSamples);
    ASSERT_EQ(D, 2400u);
    const size_t n = 3 * D + 512;
    std::vector<float> l(n, 0.0f), r(n, 0.0f);
    l[0] = 1.0f;
    d.run(l, r);
    const auto h = lowPassResponse(1500, rate, D);
    EXPECT_FLOAT_EQ(l[0], std::sqrt(0.5f));  // the dry impulse at wet 1
    for (size_t i = 1; i < D; ++i) ASSERT_EQ(l[i], 0.0f) << i;
    for (size_t i = 0; i < 400; ++i) ASSERT_NEAR(l[D + i], 0.5 * h[i], 1e-6) << i;
    double area = 0;
    for (size_t i = D; i < 2 * D; ++i) area += l[i];
    EXPECT_NEAR(area, 0.5, 1e-3);
    // The feedback is written with the next block: the second echo follows one
    // delay plus one block later, weaker by the feedback gain.
    const size_t second = 2 * D + 256;
    for (size_t i = 2 * D; i < second; ++i) ASSERT_NEAR(l[i], 0.0, 1e-6) << i;
    for (size_t i = 0; i < 200; ++i)
        ASSERT_NEAR(l[second + i], 0.5 * d.d.feedbackGain * h[i], 1e-6) << i;
    for (float x : r) ASSERT_EQ(x, 0.0f);
}

// Each pass through the feedback rotates the stereo pair by crossMix x 90
// degrees: (L, R) -> g (cos t L + sin t R, cos t R - sin t L). An impulse
// starts on the left (the pan oscillator starts there); the area of each echo
// (the output low pass keeps it: its gain at 0 Hz is 1) gives its amount per channel.
TEST(StaticDelay, EachEchoIsRotatedByTheCrossMixAngle) {
    const float rate = 48000;
    const size_t block = 64;
    for (float crossMix : {0.5f, 1.0f, 1.0f / 3.0f}) {
        SCOPED_TRACE(crossMix);
        Delay d(0.01f, 1.0f, crossMix, rate);
        const size_t D = static_cast<size_t>(d.d.delayTimeSamples);
        ASSERT_EQ(D, 480u);
        const size_t n = 4 * (D + block) + D;
        std::vector<float> l(n, 0.0f), r(n, 0.0f);
        l[0] = 1.0f;
        d.run(l, r, block);
        const double theta = crossMix * M_PI / 2, g = d.d.feedbackGain;
        // Echo k (from 0) starts at D + k (D + block); 0.5 = sqrt(1/2) mono sum x sqrt(1/2) wet.
        double expectL = 0.5, expectR = 0.0;
        for (int k = 0; k < 4; ++k) {
            const size_t start = D + k * (D + block);
            double areaL = 0, areaR = 0;
            for (size_t i = start; i < start + D; ++i) {
                areaL += l[i];
                areaR += r[i];
            }
            EXPECT_NEAR(areaL, expectL, 2e-3) << "echo " << k;
            EXPECT_NEAR(areaR, expectR, 2e-3) << "echo " << k;
            const double nextL = g * (std::cos(theta) * expectL + std::sin(theta) * expectR);
            const double nextR = g * (std::cos(theta) * expectR - std::sin(theta) * expectL);
            expectL = nextL;
            expectR = nextR;
        }
    }
    // A full cross-mix swaps the channels, one of them inverted: the second echo
    // is on the right only and negative, the third on the left only and negative.
    Delay d(0.01f, 1.0f, 1.0f, rate);
    std::vector<float> l(3 * 544 + 480, 0.0f), r(l.size(), 0.0f);
    l[0] = 1.0f;
    d.run(l, r, block);
    double l2 = 0, r2 = 0, l3 = 0, r3 = 0;
    for (size_t i = 1024; i < 1504; ++i) l2 += l[i], r2 += r[i];
    for (size_t i = 1568; i < 2048; ++i) l3 += l[i], r3 += r[i];
    EXPECT_NEAR(l2, 0.0, 1e-3);
    EXPECT_LT(r2, -0.4);
    EXPECT_LT(l3, -0.4);
    EXPECT_NEAR(r3, 0.0, 1e-3);
}

TEST(StaticDelay, NanFirstSampleGivesSilenceAndLeavesTheLinesAlone) {
    Delay a(0.01f, 1.0f, 0.9f, 48000), b(0.01f, 1.0f, 0.9f, 48000);
    auto l = fxtest::noise(256, 9), r = fxtest::noise(256, 10);
    auto l2 = l, r2 = r;
    a.run(l, r);
    b.run(l2, r2);
    for (int which = 0; which < 2; ++which) {
        std::vector<float> nl(256, 1.0f), nr(256, 1.0f);
        (which == 0 ? nl : nr)[0] = std::numeric_limits<float>::quiet_NaN();
        a.run(nl, nr);
        for (size_t i = 0; i < 256; ++i) {
            ASSERT_EQ(nl[i], 0.0f);
            ASSERT_EQ(nr[i], 0.0f);
        }
    }
    // Afterwards the delay continues exactly as one that never saw the NaN buffers.
    auto tl = fxtest::noise(2048, 11), tr = fxtest::noise(2048, 12);
    auto tl2 = tl, tr2 = tr;
    a.run(tl, tr);
    b.run(tl2, tr2);
    EXPECT_EQ(tl, tl2);
    EXPECT_EQ(tr, tr2);
}

TEST(StaticDelay, DelayTimeChangeRebuildsSilentlyAfterTheNextBuffer) {
    Delay d(0.05f, 1.0f, 0.0f, 48000);
    auto l = fxtest::noise(4800, 13), r = fxtest::noise(4800, 14);
    d.run(l, r);
    KRStaticDelay_setDelayTime(&d.d, 0.01f);
    EXPECT_EQ(d.d.delayTimeSamples, 2400);  // nothing changes before a buffer ends
    std::vector<float> one(256, 0.0f), two(256, 0.0f);
    d.run(one, two);
    EXPECT_EQ(d.d.delayTimeSamples, 480);
    EXPECT_FALSE(d.d.reinitRequested.load());
    // No old echoes; the first echo after the new delay.
    std::vector<float> il(2000, 0.0f), ir(2000, 0.0f);
    il[0] = 1.0f;
    d.run(il, ir);
    const auto h = lowPassResponse(1500, 48000, 100);
    for (size_t i = 1; i < 480; ++i) ASSERT_EQ(il[i], 0.0f) << i;
    for (size_t i = 0; i < 100; ++i) ASSERT_NEAR(il[480 + i], 0.5 * h[i], 1e-6);
    for (float x : ir) ASSERT_EQ(x, 0.0f);
}

TEST(StaticDelay, AReservedDelaySoundsLikeAFreshOneAfterEveryChange) {
    // Changes within, at and beyond the reservation, on a delay with echoes in flight.
    for (float next : {0.1f, 0.3f, 1.0f, 1.5f}) {
        SCOPED_TRACE(next);
        Delay reserved(0.4f, 0.8f, 0.9f, 44100);
        Delay plain(0.4f, 0.8f, 0.9f, 44100);
        KRStaticDelay_reserve(&reserved.d, 1.0f);
        EXPECT_EQ(reserved.d.delayTimeSamples, plain.d.delayTimeSamples);
        auto l = fxtest::noise(30000, 3), r = fxtest::noise(30000, 4);
        auto l2 = l, r2 = r;
        reserved.run(l, r);
        plain.run(l2, r2);
        ASSERT_EQ(l, l2);
        KRStaticDelay_setDelayTime(&reserved.d, next);
        KRStaticDelay_setDelayTime(&plain.d, next);
        l = fxtest::noise(90000, 5), r = fxtest::noise(90000, 6);
        l2 = l, r2 = r;
        reserved.run(l, r, 300);
        plain.run(l2, r2, 300);
        EXPECT_EQ(reserved.d.delayTimeSamples, static_cast<int32_t>(std::lround(44100 * next)));
        EXPECT_EQ(l, l2);
        EXPECT_EQ(r, r2);
    }
}

TEST(StaticDelay, PanOscillatorStaysOnTheUnitCircle) {
    Delay d(0.4f, 0.5f, 0.9f, 48000);
    std::vector<float> l(19200, 0.0f), r(19200, 0.0f);
    for (int i = 0; i < 600; ++i)  // about 11.5 million samples, four minutes of audio
        KRStaticDelay_processBufferStereo(&d.d, l.data(), r.data(), l.data(), r.data(), l.size());
    const float* s = d.d.panOscillator.state;
    EXPECT_NEAR(std::hypot(s[0], s[1]), 1.0, 1e-6);
}

}  // namespace
