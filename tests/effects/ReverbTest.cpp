// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "effects/KRReverb.h"
#include "tests/effects/EffectsTestUtil.h"

namespace {

struct Reverb {
    KRReverb r;
    Reverb() { KRReverbInit(&r); }
    ~Reverb() { KRReverbDestroy(&r); }
    void run(std::vector<float>& l, std::vector<float>& rr, size_t block = 256) {
        for (size_t pos = 0; pos < l.size(); pos += block) {
            const size_t n = std::min(block, l.size() - pos);
            KRReverbProcessBuffer(&r, l.data() + pos, rr.data() + pos, l.data() + pos,
                                  rr.data() + pos, n);
        }
    }
};

TEST(Reverb, SixteenLinesBetweenPreDelayAndRoomSizeAlwaysTheSame) {
    Reverb a, b;
    ASSERT_EQ(a.r.numDelays, 16u);
    ASSERT_EQ(a.r.numDelaysPerChannel, 8u);
    EXPECT_NEAR(a.r.inputGain, 0.35355339, 1e-7);
    uint64_t total = 0;
    for (uint64_t k = 0; k < 16; ++k) {
        EXPECT_GE(a.r.delayLengths[k], 309u);
        EXPECT_LE(a.r.delayLengths[k], 4410u);
        EXPECT_GE(a.r.delayTimes[k], 0.007f);
        EXPECT_LT(a.r.delayTimes[k], 0.1f);
        EXPECT_EQ(a.r.delayLengths[k], b.r.delayLengths[k]);
        EXPECT_EQ(a.r.outputSigns[k], b.r.outputSigns[k]);
        EXPECT_EQ(a.r.lineEnds[k] - a.r.lineStarts[k], a.r.delayLengths[k]);
        total += a.r.delayLengths[k];
    }
    EXPECT_EQ(total, a.r.totalDelayLength);
    // Each half: four +1 and four -1, both halves the same pattern.
    EXPECT_EQ(std::count(a.r.outputSigns, a.r.outputSigns + 8, 1.0f), 4);
    EXPECT_TRUE(std::equal(a.r.outputSigns, a.r.outputSigns + 8, a.r.outputSigns + 8));
    // Each half of the times spans the range: one time per step slice.
    for (int half = 0; half < 2; ++half) {
        std::vector<float> t(a.r.delayTimes + 8 * half, a.r.delayTimes + 8 * half + 8);
        std::sort(t.begin(), t.end());
        const float step = (0.1f - 0.007f) / 8;
        for (int k = 0; k < 8; ++k) {
            EXPECT_GE(t[k], 0.007f + k * step - 1e-6f);
            EXPECT_LE(t[k], 0.007f + (k + 1) * step + 1e-6f);
        }
    }
}

TEST(Reverb, RebuildingWithTheSameRoomGivesTheSameNetwork) {
    Reverb a;
    std::vector<uint64_t> before(a.r.delayLengths, a.r.delayLengths + 16);
    KRReverbSetRoomSize(&a.r, 0.2f, 0.01f);
    std::vector<float> l(64, 0.0f), r(64, 0.0f);
    a.run(l, r);
    EXPECT_NE(before, std::vector<uint64_t>(a.r.delayLengths, a.r.delayLengths + 16));
    KRReverbSetRoomSize(&a.r, 0.1f, 0.007f);
    a.run(l, r);
    EXPECT_EQ(before, std::vector<uint64_t>(a.r.delayLengths, a.r.delayLengths + 16));
}

TEST(Reverb, DecayGainsFollowTheDecayTime) {
    Reverb a;
    EXPECT_NEAR(std::pow(10.0, -3.0 * 0.05 / 1.2), 0.7499, 1e-4);
    for (float rt60 : {1.2f, 0.5f, 4.0f}) {
        KRReverbSetRT60DecayTime(&a.r, rt60);
        std::vector<float> l(16, 0.0f), r(16, 0.0f);
        a.run(l, r);
        for (uint64_t k = 0; k < 16; ++k)
            EXPECT_NEAR(a.r.decayGains[k], std::pow(10.0, -3.0 * a.r.delayTimes[k] / rt60), 1e-6);
    }
}

TEST(Reverb, WetGainZeroGivesTheInputExactly) {
    Reverb a;
    KRReverbSetWetGain(&a.r, 0.0f);
    const auto l0 = fxtest::noise(6000, 21), r0 = fxtest::noise(6000, 22);
    auto l = l0, r = r0;
    a.run(l, r, 700);
    EXPECT_EQ(l, l0);
    EXPECT_EQ(r, r0);
    std::vector<float> ol(6000), orr(6000);
    KRReverbProcessBuffer(&a.r, l0.data(), r0.data(), ol.data(), orr.data(), 6000);
    EXPECT_EQ(ol, l0);
    EXPECT_EQ(orr, r0);
}

TEST(Reverb, TailDecaysBelowMinus60dBAfterThreeDecayTimes) {
    for (float rt60 : {1.2f, 0.8f}) {
        SCOPED_TRACE(rt60);
        Reverb a;
        KRReverbSetWetGain(&a.r, 1.0f);
        KRReverbSetRT60DecayTime(&a.r, rt60);
        const size_t n = static_cast<size_t>(3.2 * rt60 * 44100);
        std::vector<float> l(n, 0.0f), r(n, 0.0f);
        l[0] = 1.0f;
        r[0] = 1.0f;
        a.run(l, r, 512);
        const size_t window = 4410;
        const size_t rt = static_cast<size_t>(rt60 * 44100);
        const double first = fxtest::energy(l.data(), rt) + fxtest::energy(r.data(), rt);
        const size_t late = static_cast<size_t>(3 * rt60 * 44100);
        const double tail =
            fxtest::energy(l.data() + late, window) + fxtest::energy(r.data() + late, window);
        EXPECT_LT(10 * std::log10(tail / first), -60.0);
        // ... and it decays at the rate the decay time asks for (60 dB per RT60),
        // measured on the late part where the low frequencies dominate.
        const size_t t1 = rt / 4, t2 = rt / 2;
        const double e1 =
            fxtest::energy(l.data() + t1, window) + fxtest::energy(r.data() + t1, window);
        const double e2 =
            fxtest::energy(l.data() + t2, window) + fxtest::energy(r.data() + t2, window);
        const double dbPerSecond = 10 * std::log10(e2 / e1) / ((t2 - t1) / 44100.0);
        EXPECT_NEAR(dbPerSecond, -60.0 / rt60, 0.25 * 60.0 / rt60);
        for (float x : l) ASSERT_TRUE(std::isfinite(x));
    }
}

TEST(Reverb, NanFirstSampleGivesSilenceAndLeavesTheNetworkAlone) {
    Reverb a, b;
    KRReverbSetWetGain(&a.r, 0.8f);
    KRReverbSetWetGain(&b.r, 0.8f);
    auto l = fxtest::noise(1024, 23), r = fxtest::noise(1024, 24);
    auto l2 = l, r2 = r;
    a.run(l, r);
    b.run(l2, r2);
    for (int which = 0; which < 2; ++which) {
        std::vector<float> nl(300, 0.25f), nr(300, 0.25f);
        (which == 0 ? nl : nr)[0] = std::numeric_limits<float>::quiet_NaN();
        a.run(nl, nr, 300);
        for (size_t i = 0; i < 300; ++i) ASSERT_TRUE(nl[i] == 0.0f && nr[i] == 0.0f);
    }
    std::vector<float> tl(3000, 0.0f), tr(3000, 0.0f), tl2(3000, 0.0f), tr2(3000, 0.0f);
    a.run(tl, tr);
    b.run(tl2, tr2);
    EXPECT_EQ(tl, tl2);
    EXPECT_EQ(tr, tr2);
}

TEST(Reverb, LongBlocksGiveTheSameResultAs512SamplePieces) {
    Reverb a, b;
    KRReverbSetWetGain(&a.r, 0.6f);
    KRReverbSetWetGain(&b.r, 0.6f);
    auto l = fxtest::noise(5000, 25), r = fxtest::noise(5000, 26);
    auto l2 = l, r2 = r;
    a.run(l, r, 5000);
    b.run(l2, r2, 512);
    EXPECT_EQ(l, l2);
    EXPECT_EQ(r, r2);
}

TEST(Reverb, RoomSizeChangeStopsTheTailAtTheEndOfTheNextBuffer) {
    Reverb a;
    KRReverbSetWetGain(&a.r, 1.0f);
    auto l = fxtest::noise(8820, 27), r = fxtest::noise(8820, 28);
    a.run(l, r);
    KRReverbSetRoomSize(&a.r, 0.25f, 0.01f);
    std::vector<float> zl(256, 0.0f), zr(256, 0.0f);
    a.run(zl, zr);
    EXPECT_GT(fxtest::peak(zl.data(), 256), 1e-3);  // the old tail still sounds in that buffer
    EXPECT_FALSE(a.r.needsSetup.load());
    EXPECT_NEAR(a.r.roomSize, 0.25f, 1e-7);
    for (uint64_t k = 0; k < 16; ++k) EXPECT_GE(a.r.delayLengths[k], 441u);
    // Only the output shelf's own short ringing remains.
    std::vector<float> ql(4096, 0.0f), qr(4096, 0.0f);
    a.run(ql, qr);
    EXPECT_LT(fxtest::peak(ql.data() + 256, 4096 - 256), 1e-6);
    EXPECT_LT(fxtest::peak(qr.data() + 256, 4096 - 256), 1e-6);
}

TEST(Reverb, LowPassAboveTheLimitLeavesTheWetSignalUnfiltered) {
    Reverb a;
    const double* lp = a.r.wetFilterCoefficients + 10;
    EXPECT_NE(lp[0], 1.0);  // 6000 Hz at start
    KRReverbSetLowpassFc(&a.r, 0.5f * 44100);
    std::vector<float> l(32, 0.0f), r(32, 0.0f);
    a.run(l, r);
    for (int set = 0; set < 2; ++set) {
        const double* k = lp + 5 * set;
        EXPECT_EQ(k[0], 1.0);
        EXPECT_EQ(k[1], 0.0);
        EXPECT_EQ(k[2], 0.0);
        EXPECT_EQ(k[3], 0.0);
        EXPECT_EQ(k[4], 0.0);
    }
    KRReverbSetLowpassFc(&a.r, 1500);
    a.run(l, r);
    EXPECT_NEAR(lp[0] + lp[1] + lp[2], 1.0 + lp[3] + lp[4], 1e-12);  // unity at 0 Hz
    EXPECT_LT(lp[0], 0.02);
}

TEST(Reverb, ZeroDecayTimeSilencesTheTailWithoutNotANumber) {
    Reverb a;
    KRReverbSetWetGain(&a.r, 1.0f);
    KRReverbSetRT60DecayTime(&a.r, 0.0f);
    auto l = fxtest::noise(4410, 29), r = fxtest::noise(4410, 30);
    a.run(l, r);
    for (size_t i = 0; i < l.size(); ++i) ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i]));
    std::vector<float> zl(8820, 0.0f), zr(8820, 0.0f);
    a.run(zl, zr);
    EXPECT_LT(fxtest::peak(zl.data() + 4410, 4410), 1e-6);
}

TEST(Reverb, LeavesTheCLibraryRandomSequenceAlone) {
    std::srand(4242);
    const int expected[3] = {std::rand(), std::rand(), std::rand()};
    std::srand(4242);
    {
        Reverb a;
        KRReverbSetRoomSize(&a.r, 0.3f, 0.009f);
        std::vector<float> l(512, 0.1f), r(512, 0.1f);
        a.run(l, r);
    }
    EXPECT_EQ(std::rand(), expected[0]);
    EXPECT_EQ(std::rand(), expected[1]);
    EXPECT_EQ(std::rand(), expected[2]);
}

}  // namespace

namespace {

// The network written out line by line, as plainly as it can be: injection,
// decay, damping, the delay lines, output signs, the block Hadamard mix, the
// one-place rotation and the stereo cross-mix; its coefficients are read from
// the reverb under test.
struct ReverbModel {
    const KRReverb& r;
    std::vector<std::vector<float>> lines;
    std::vector<size_t> pos;
    std::vector<float> v, state;
    explicit ReverbModel(const KRReverb& reverb)
        : r(reverb), lines(16), pos(16, 0), v(16, 0.0f), state(16, 0.0f) {
        for (int k = 0; k < 16; ++k) lines[k].assign(reverb.delayLengths[k], 0.0f);
    }
    void step(float inL, float inR, float* outL, float* outR) {
        float s[16];
        for (int k = 0; k < 16; ++k) {
            v[k] += r.inputGain * (k < 8 ? inL : inR);
            v[k] *= r.decayGains[k];
            const float w = v[k] + r.dampA[k] * state[k];
            const float y = r.dampB[k] * w + r.dampC[k] * state[k];
            state[k] = w;  // the recursive part (the output y would damp every frequency)
            lines[k][pos[k]] = y;
            pos[k] = (pos[k] + 1) % lines[k].size();
            v[k] = lines[k][pos[k]];
            s[k] = v[k] * r.outputSigns[k];
        }
        float left = 0, right = 0;
        for (int k = 0; k < 8; ++k) left += s[k];
        for (int k = 8; k < 16; ++k) right += s[k];
        for (int j = 0; j < 4; ++j) {
            const float v0 = v[j], v1 = v[4 + j], v2 = v[8 + j], v3 = v[12 + j];
            const float s0 = v0 + v2, s1 = v1 + v3, s2 = v2 - v0, s3 = v3 - v1;
            v[j] = 0.5f * (s0 + s1);
            v[4 + j] = 0.5f * (s1 - s0);
            v[8 + j] = 0.5f * (s2 + s3);
            v[12 + j] = 0.5f * (s3 - s2);
        }
        std::rotate(v.begin(), v.end() - 1, v.end());  // the last value moves to the front
        const float wetL = left * r.stereoMixDirect + right * r.stereoMixCross;
        const float wetR = right * r.stereoMixDirect + left * r.stereoMixCross;
        *outL = inL * r.dryMix.load() + wetL * r.wetMix.load();
        *outR = inR * r.dryMix.load() + wetR * r.wetMix.load();
    }
};

}  // namespace

// With its filters set to pass everything, the reverb must give the plain
// network's output sample for sample: any change of a mixing sign, of the
// rotation's direction or of the stereo cross-mix shows.
TEST(Reverb, NetworkWiringMatchesThePlainNetwork) {
    Reverb a;
    KRReverbSetWetGain(&a.r, 1.0f);
    a.r.outputShelfEnabled = false;
    for (int set = 0; set < 4; ++set) {
        double* c = a.r.wetFilterCoefficients + 5 * set;
        c[0] = 1;
        c[1] = c[2] = c[3] = c[4] = 0;
    }
    KRMultiLevelBiquad_loadCoefficients(&a.r.wetFilter, a.r.wetFilterCoefficients);
    KRMultiLevelBiquad_reset(&a.r.wetFilter);
    ASSERT_GT(std::fabs(a.r.stereoMixCross), 0.1f);

    const size_t n = 20000;
    std::vector<float> l = fxtest::noise(n, 31), r = fxtest::noise(n, 32);
    std::fill(l.begin() + 3000, l.end(), 0.0f);  // then the tail alone
    std::fill(r.begin() + 2000, r.end(), 0.0f);
    ReverbModel model(a.r);
    std::vector<float> ml(n), mr(n);
    for (size_t i = 0; i < n; ++i) model.step(l[i], r[i], &ml[i], &mr[i]);
    a.run(l, r, 300);
    double energy = 0;
    for (size_t i = 0; i < n; ++i) {
        ASSERT_NEAR(l[i], ml[i], 1e-4f) << "left, sample " << i;
        ASSERT_NEAR(r[i], mr[i], 1e-4f) << "right, sample " << i;
        if (i > 5000) energy += ml[i] * ml[i] + mr[i] * mr[i];
    }
    EXPECT_GT(energy, 1.0);  // a tail to compare
}
