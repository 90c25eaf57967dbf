// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "effects/KRMultiLevelBiquad.h"
#include "tests/effects/EffectsTestUtil.h"

namespace {

struct Filter {
    KRMultiLevelBiquad f;
    Filter(uint64_t levels, float rate, bool stereo, bool realTime = false) {
        KRMultiLevelBiquad_init(&f, levels, rate, stereo, realTime);
    }
    ~Filter() { KRMultiLevelBiquad_destroy(&f); }
};

// Steady-state gain of a one-level mono filter for a sine of `freq` Hz.
double sineGain(KRMultiLevelBiquad* f, double freq, double rate) {
    const size_t n = static_cast<size_t>(rate);  // one second
    std::vector<float> in = fxtest::sine(freq, rate, n);
    std::vector<float> out(n);
    KRMultiLevelBiquad_processBufferMono(f, in.data(), out.data(), n);
    const size_t skip = n / 2;
    return fxtest::rms(out.data() + skip, n - skip) / fxtest::rms(in.data() + skip, n - skip);
}

// Gain for a constant (0 Hz) or an alternating (Nyquist) input after settling.
double settledGain(KRMultiLevelBiquad* f, bool nyquist) {
    std::vector<float> in(20000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = nyquist && (i % 2) ? -1.0f : 1.0f;
    std::vector<float> out(in.size());
    KRMultiLevelBiquad_processBufferMono(f, in.data(), out.data(), in.size());
    return std::fabs(out.back());
}

TEST(MultiLevelBiquad, FreshFilterPassesTheSignalUnchanged) {
    for (uint64_t levels : {1u, 2u, 3u}) {
        Filter mono(levels, 48000, false), stereo(levels, 48000, true);
        const auto l = fxtest::noise(1000, 1), r = fxtest::noise(1000, 2);
        std::vector<float> outL(1000), outR(1000), outM(1000);
        KRMultiLevelBiquad_processBufferStereo(&stereo.f, l.data(), r.data(), outL.data(),
                                               outR.data(), 1000);
        KRMultiLevelBiquad_processBufferMono(&mono.f, l.data(), outM.data(), 1000);
        EXPECT_EQ(outL, l);
        EXPECT_EQ(outR, r);
        EXPECT_EQ(outM, l);
    }
}

TEST(MultiLevelBiquad, LowPassIsMinus3dBAtCutoffUnityAtDcZeroAtNyquist) {
    struct Case {
        float fc, rate;
    };
    for (const Case c :
         {Case{1500, 44100}, Case{1500, 48000}, Case{6000, 44100}, Case{200, 48000}}) {
        SCOPED_TRACE(testing::Message() << c.fc << " Hz at " << c.rate);
        Filter f(1, c.rate, false);
        KRMultiLevelBiquad_setLowPass12db(&f.f, c.fc, 0);
        EXPECT_NEAR(20 * std::log10(sineGain(&f.f, c.fc, c.rate)), -3.0103, 0.02);
        Filter dc(1, c.rate, false);
        KRMultiLevelBiquad_setLowPass12db(&dc.f, c.fc, 0);
        EXPECT_NEAR(settledGain(&dc.f, false), 1.0, 1e-4);
        Filter ny(1, c.rate, false);
        KRMultiLevelBiquad_setLowPass12db(&ny.f, c.fc, 0);
        EXPECT_NEAR(settledGain(&ny.f, true), 0.0, 1e-4);
    }
}

TEST(MultiLevelBiquad, HighShelfReachesItsGainAboveTheCornerAndOneAtDc) {
    struct Case {
        float gainDB;
        double expectedHigh;
    };
    for (const Case c : {Case{6, 1.99526}, Case{-20, 0.1}, Case{3, 1.41254}, Case{-6, 0.50119},
                         Case{12, 3.98107}}) {
        SCOPED_TRACE(c.gainDB);
        Filter ny(1, 44100, false);
        KRMultiLevelBiquad_setHighShelf(&ny.f, 1600, c.gainDB, 0);
        EXPECT_NEAR(settledGain(&ny.f, true), c.expectedHigh, 1e-3 * c.expectedHigh);
        Filter dc(1, 44100, false);
        KRMultiLevelBiquad_setHighShelf(&dc.f, 1600, c.gainDB, 0);
        EXPECT_NEAR(settledGain(&dc.f, false), 1.0, 1e-3);
        Filter high(1, 44100, false);
        KRMultiLevelBiquad_setHighShelf(&high.f, 1600, c.gainDB, 0);
        EXPECT_NEAR(sineGain(&high.f, 16000, 44100), c.expectedHigh, 0.03 * c.expectedHigh);
    }
}

TEST(MultiLevelBiquad, ShelfWithinAHundredthOfADecibelIsAPassThrough) {
    for (float g : {0.0f, 0.005f, -0.005f, 0.0099f}) {
        Filter f(1, 44100, true);
        KRMultiLevelBiquad_setLowPass12db(&f.f, 500, 0);  // something else first
        KRMultiLevelBiquad_setHighShelf(&f.f, 1600, g, 0);
        const auto in = fxtest::noise(512, 3);
        std::vector<float> l(512), r(512);
        KRMultiLevelBiquad_processBufferStereo(&f.f, in.data(), in.data(), l.data(), r.data(), 512);
        EXPECT_EQ(l, in);
        EXPECT_EQ(r, in);
    }
}

TEST(MultiLevelBiquad, TheLastOfTwoDesignsBeforeProcessingIsUsed) {
    Filter twice(1, 48000, false), once(1, 48000, false);
    KRMultiLevelBiquad_setLowPass12db(&twice.f, 300, 0);
    KRMultiLevelBiquad_setHighShelf(&twice.f, 2000, 6, 0);
    KRMultiLevelBiquad_setHighShelf(&once.f, 2000, 6, 0);
    const auto in = fxtest::noise(2048, 4);
    std::vector<float> a(2048), b(2048);
    KRMultiLevelBiquad_processBufferMono(&twice.f, in.data(), a.data(), 2048);
    KRMultiLevelBiquad_processBufferMono(&once.f, in.data(), b.data(), 2048);
    EXPECT_EQ(a, b);
}

// A per-sample direct-form-I reference over all levels.
TEST(MultiLevelBiquad, CascadeMatchesAReferenceWhateverTheBlockSizes) {
    Filter f(3, 48000, true);
    KRMultiLevelBiquad_setLowPass12db(&f.f, 3000, 0);
    KRMultiLevelBiquad_setHighShelf(&f.f, 800, -9, 1);
    KRMultiLevelBiquad_setLowPass12db(&f.f, 12000, 2);
    f.f.gain = 0.5f;
    const size_t n = 5000;
    auto l = fxtest::noise(n, 5), r = fxtest::noise(n, 6);
    std::vector<float> refL(l), refR(r);
    std::vector<double> design(f.f.coefficients, f.f.coefficients + 30);
    for (int c = 0; c < 2; ++c) {
        std::vector<float>& x = c == 0 ? refL : refR;
        for (int lvl = 0; lvl < 3; ++lvl) {
            const double* k = &design[5 * (lvl * 2 + c)];
            const float b0 = k[0], b1 = k[1], b2 = k[2], a1 = k[3], a2 = k[4];
            float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
            for (auto& s : x) {
                const float y = b0 * s + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
                x2 = x1;
                x1 = s;
                y2 = y1;
                y1 = y;
                s = y;
            }
        }
        for (auto& s : x) s *= 0.5f;
    }
    // In place, in uneven pieces.
    size_t pos = 0, piece = 1;
    while (pos < n) {
        const size_t m = std::min(piece, n - pos);
        KRMultiLevelBiquad_processBufferStereo(&f.f, l.data() + pos, r.data() + pos, l.data() + pos,
                                               r.data() + pos, m);
        pos += m;
        piece = piece * 3 % 701 + 1;
    }
    for (size_t i = 0; i < n; ++i) {
        ASSERT_NEAR(l[i], refL[i], 1e-6) << i;
        ASSERT_NEAR(r[i], refR[i], 1e-6) << i;
    }
}

TEST(MultiLevelBiquad, ACoefficientChangeWhileASineRunsLeavesNoStep) {
    Filter f(1, 48000, true);
    KRMultiLevelBiquad_setLowPass12db(&f.f, 2000, 0);
    const size_t n = 256 * 188;
    const auto in = fxtest::sine(440, 48000, n);
    std::vector<float> l(n), r(n);
    for (size_t pos = 0; pos < n; pos += 256) {
        if (pos == 256 * 40) KRMultiLevelBiquad_setLowPass12db(&f.f, 5000, 0);
        if (pos == 256 * 80) KRMultiLevelBiquad_setLowPass12db(&f.f, 1200, 0);
        KRMultiLevelBiquad_processBufferStereo(&f.f, in.data() + pos, in.data() + pos,
                                               l.data() + pos, r.data() + pos, 256);
    }
    // The largest sample-to-sample change of a unit sine at 440 Hz is 2 pi 440 / 48000.
    const double sineStep = 2 * M_PI * 440 / 48000;
    double largest = 0;
    for (size_t i = 2000; i < n; ++i)
        largest = std::max(largest, double(std::fabs(l[i] - l[i - 1])));
    EXPECT_LT(largest, 1.1 * sineStep);
    EXPECT_EQ(l, r);
}

TEST(MultiLevelBiquad, DesignsHandedOverWhileProcessingAreNeverTorn) {
    Filter f(2, 48000, true);
    Filter a(2, 48000, true), b(2, 48000, true);
    for (uint64_t lvl = 0; lvl < 2; ++lvl) {
        KRMultiLevelBiquad_setLowPass12db(&a.f, 1000, lvl);
        KRMultiLevelBiquad_setHighShelf(&b.f, 3000, 9, lvl);
    }
    float silence[4] = {};
    KRMultiLevelBiquad_processBufferStereo(&a.f, silence, silence, silence, silence, 4);
    KRMultiLevelBiquad_processBufferStereo(&b.f, silence, silence, silence, silence, 4);
    const std::vector<float> setA(KRMultiLevelBiquad_activeCoefficients(&a.f),
                                  KRMultiLevelBiquad_activeCoefficients(&a.f) + 20);
    const std::vector<float> setB(KRMultiLevelBiquad_activeCoefficients(&b.f),
                                  KRMultiLevelBiquad_activeCoefficients(&b.f) + 20);

    for (uint64_t lvl = 0; lvl < 2; ++lvl) KRMultiLevelBiquad_setLowPass12db(&f.f, 1000, lvl);
    KRMultiLevelBiquad_processBufferStereo(&f.f, silence, silence, silence, silence, 1);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            for (uint64_t lvl = 0; lvl < 2; ++lvl) {
                if (i % 2) {
                    KRMultiLevelBiquad_setLowPass12db(&f.f, 1000, lvl);
                } else {
                    KRMultiLevelBiquad_setHighShelf(&f.f, 3000, 9, lvl);
                }
            }
        }
    });
    int seenA = 0, seenB = 0, torn = 0;
    for (int i = 0; i < 200000; ++i) {
        KRMultiLevelBiquad_processBufferStereo(&f.f, silence, silence, silence, silence, 1);
        const float* k = KRMultiLevelBiquad_activeCoefficients(&f.f);
        const std::vector<float> active(k, k + 20);
        if (active == setA) {
            ++seenA;
        } else if (active == setB) {
            ++seenB;
        } else {
            // A writer mid-way through its two levels publishes a mixed design
            // legitimately; what must never happen is a set that is neither
            // level-wise A nor level-wise B.
            for (int lvl = 0; lvl < 2; ++lvl) {
                const std::vector<float> part(k + 10 * lvl, k + 10 * lvl + 10);
                const std::vector<float> pa(setA.begin() + 10 * lvl, setA.begin() + 10 * lvl + 10);
                const std::vector<float> pb(setB.begin() + 10 * lvl, setB.begin() + 10 * lvl + 10);
                if (part != pa && part != pb) ++torn;
            }
        }
    }
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(seenA + seenB, 0);
}

}  // namespace
