// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "effects/KREarlyReflections.h"
#include "effects/KRMultiTapDelay.h"
#include "tests/effects/EffectsTestUtil.h"

namespace {

struct Reflections {
    KREarlyReflections e;
    Reflections(float rate, float wet) {
        EXPECT_TRUE(KREarlyReflections_init(&e, 12, 4, 15, rate, wet));
    }
    ~Reflections() { KREarlyReflections_destroy(&e); }
    void run(std::vector<float>& l, std::vector<float>& r, size_t block = 256) {
        for (size_t pos = 0; pos < l.size(); pos += block) {
            const size_t n = std::min(block, l.size() - pos);
            KRMultiTapDelay_processBufferStereo(&e.multiTap, l.data() + pos, r.data() + pos,
                                                l.data() + pos, r.data() + pos, n);
        }
    }
};

TEST(EarlyReflections, TapDesignAt44100) {
    Reflections er(44100, 0.42426407f);
    const KREarlyReflectionsSetting& s = er.e.setting;
    EXPECT_EQ(s.delays[0][12], 661u);
    EXPECT_EQ(er.e.multiTap.maxDelay, 661u);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(s.delays[c][0], 0u);
        int positive = 0, negative = 0;
        for (int j = 1; j <= 12; ++j) {
            EXPECT_GE(s.delays[c][j], 176u);
            EXPECT_LE(s.delays[c][j], 661u);
            // one tap per slice of (15 - 4) / 12 ms
            if (!(c == 0 && j == 12)) {
                const double lo = 44.1 * (4 + (j - 1) * 11.0 / 12), hi = 44.1 * (4 + j * 11.0 / 12);
                EXPECT_GE(s.delays[c][j], std::floor(lo) - 1);
                EXPECT_LE(s.delays[c][j], hi);
            }
            EXPECT_NEAR(std::fabs(s.gains[c][j]), 1 / std::sqrt(12.0), 1e-7);
            EXPECT_NEAR(std::fabs(er.e.wetTapGains[c][j]), 0.12247449, 1e-6);
            (s.gains[c][j] > 0 ? positive : negative)++;
        }
        EXPECT_EQ(positive, 6);
        EXPECT_EQ(negative, 6);
        EXPECT_NEAR(er.e.wetTapGains[c][0], 0.9055385, 1e-6);
    }
    EXPECT_NEAR(s.dryAmount, std::sqrt(0.82f), 1e-6);
    Reflections again(44100, 0.42426407f);
    for (int c = 0; c < 2; ++c)
        EXPECT_TRUE(std::equal(s.delays[c], s.delays[c] + 13, again.e.setting.delays[c]));
}

TEST(EarlyReflections, WetAmountZeroGivesTheInputExactly) {
    Reflections er(48000, 0.0f);
    const auto l0 = fxtest::noise(3000, 31), r0 = fxtest::noise(3000, 32);
    auto l = l0, r = r0;
    er.run(l, r);
    EXPECT_EQ(l, l0);
    EXPECT_EQ(r, r0);
}

TEST(EarlyReflections, ImpulseStaysOnItsChannelAndFullWetRemovesTheDirectSound) {
    for (int side = 0; side < 2; ++side) {
        Reflections er(48000, 1.0f);
        std::vector<float> l(1024, 0.0f), r(1024, 0.0f);
        (side == 0 ? l : r)[0] = 1.0f;
        er.run(l, r);
        const std::vector<float>& hit = side == 0 ? l : r;
        const std::vector<float>& other = side == 0 ? r : l;
        for (float x : other) ASSERT_EQ(x, 0.0f);
        EXPECT_EQ(hit[0], 0.0f);
        std::vector<float> expected(1024, 0.0f);
        for (int j = 1; j <= 12; ++j)
            expected[er.e.setting.delays[side][j]] += er.e.setting.gains[side][j];
        for (size_t i = 0; i < 1024; ++i) ASSERT_NEAR(hit[i], expected[i], 1e-7) << i;
    }
}

TEST(EarlyReflections, WetChangeIsHeardFromTheNextBuffer) {
    Reflections er(48000, 0.42426407f);
    auto l = fxtest::noise(1024, 33), r = fxtest::noise(1024, 34);
    er.run(l, r);
    KREarlyReflections_setWetAmount(&er.e, 0.0f);
    const auto l0 = fxtest::noise(256, 35), r0 = fxtest::noise(256, 36);
    auto l1 = l0, r1 = r0;
    er.run(l1, r1);
    EXPECT_EQ(l1, l0);
    EXPECT_EQ(r1, r0);
}

TEST(EarlyReflections, LongBlocksGiveTheSameResultAs512SamplePieces) {
    Reflections a(48000, 0.7f), b(48000, 0.7f);
    auto l = fxtest::noise(3000, 37), r = fxtest::noise(3000, 38);
    auto l2 = l, r2 = r;
    a.run(l, r, 3000);
    b.run(l2, r2, 512);
    EXPECT_EQ(l, l2);
    EXPECT_EQ(r, r2);
}

// out[c][n] = sum_j g[c][j] in[c][n - d[c][j]], whatever the block sizes.
TEST(MultiTapDelay, MatchesTheTapSumForMonoAndStereoInAnyPieces) {
    for (bool stereo : {false, true}) {
        const std::vector<uint64_t> dl = {0, 3, 17, 600, 1200}, dr = {5, 5, 90, 1000, 1};
        const std::vector<float> gl = {0.5f, -0.25f, 0.125f, 1.0f, -0.75f},
                                 gr = {1, 0.5f, -1, 0.25f, 2};
        KRMultiTapDelay d;
        ASSERT_TRUE(
            KRMultiTapDelay_init(&d, stereo, dl.data(), dr.data(), gl.data(), gr.data(), 5));
        EXPECT_EQ(d.maxDelay, 1200u);
        const size_t n = 6000;
        const auto inL = fxtest::noise(n, 39), inR = fxtest::noise(n, 40);
        auto l = inL, r = inR;
        size_t pos = 0, piece = 7;
        while (pos < n) {
            const size_t m = std::min(piece, n - pos);
            if (stereo) {
                KRMultiTapDelay_processBufferStereo(&d, l.data() + pos, r.data() + pos,
                                                    l.data() + pos, r.data() + pos, m);
            } else {
                KRMultiTapDelay_processBufferMono(&d, l.data() + pos, l.data() + pos, m);
            }
            pos += m;
            piece = piece * 5 % 1500 + 1;
        }
        for (int c = 0; c < (stereo ? 2 : 1); ++c) {
            const auto& in = c == 0 ? inL : inR;
            const auto& out = c == 0 ? l : r;
            const auto& dd = c == 0 ? dl : dr;
            const auto& gg = c == 0 ? gl : gr;
            for (size_t i = 0; i < n; ++i) {
                float expected = 0.0f;
                for (size_t j = 0; j < 5; ++j)
                    if (i >= dd[j]) expected += gg[j] * in[i - dd[j]];
                ASSERT_NEAR(out[i], expected, 1e-5) << "channel " << c << " sample " << i;
            }
        }
        KRMultiTapDelay_destroy(&d);
    }
}

TEST(MultiTapDelay, NewTapsAreTakenAtTheNextCallAndHeldWithinTheRing) {
    const uint64_t delays[1] = {10};
    const float gains[1] = {1.0f};
    KRMultiTapDelay d;
    ASSERT_TRUE(KRMultiTapDelay_init(&d, false, delays, nullptr, gains, nullptr, 1));
    std::vector<float> ramp(100);
    for (size_t i = 0; i < 100; ++i) ramp[i] = float(i + 1);
    std::vector<float> out(100);
    KRMultiTapDelay_processBufferMono(&d, ramp.data(), out.data(), 50);
    const uint64_t shorter[1] = {4};
    KRMultiTapDelay_setPendingDelays(&d, shorter, nullptr);
    KRMultiTapDelay_processBufferMono(&d, ramp.data() + 50, out.data() + 50, 50);
    EXPECT_EQ(out[49], 40.0f);
    EXPECT_EQ(out[50], 47.0f);  // now 4 samples behind
    EXPECT_EQ(out[99], 96.0f);
    // Delays beyond the longest one set up are held at it.
    const uint64_t tooLong[1] = {100000};
    const float half[1] = {0.5f};
    KRMultiTapDelay_setPendingTaps(&d, tooLong, nullptr, half, nullptr);
    std::vector<float> more(20, 0.0f);
    KRMultiTapDelay_processBufferMono(&d, more.data(), more.data(), 20);
    EXPECT_EQ(more[0], 0.5f * 91.0f);
    KRMultiTapDelay_destroy(&d);
}

TEST(MultiTapDelay, TablesHandedOverWhileProcessingAreNeverTorn) {
    std::vector<uint64_t> d1(8, 100), d2(8, 200);
    std::vector<float> g1(8, 1.0f), g2(8, 2.0f);
    KRMultiTapDelay d;
    ASSERT_TRUE(KRMultiTapDelay_init(&d, true, d2.data(), d2.data(), g2.data(), g2.data(), 8));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            if (i % 2) {
                KRMultiTapDelay_setPendingTaps(&d, d1.data(), d1.data(), g1.data(), g1.data());
            } else {
                KRMultiTapDelay_setPendingTaps(&d, d2.data(), d2.data(), g2.data(), g2.data());
            }
        }
    });
    float buf[2] = {};
    int torn = 0;
    for (int i = 0; i < 200000; ++i) {
        KRMultiTapDelay_processBufferStereo(&d, buf, buf + 1, buf, buf + 1, 1);
        const uint64_t off = d.readOffsets[0][0];
        const float g = d.tapGains[0][0];
        const bool first = off == 100 && g == 1.0f;  // offsets are 200 - delay
        const bool second = off == 0 && g == 2.0f;
        if (!first && !second) ++torn;
        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < 8; ++j)
                if (d.readOffsets[c][j] != off || d.tapGains[c][j] != g) ++torn;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
    KRMultiTapDelay_destroy(&d);
}

}  // namespace
