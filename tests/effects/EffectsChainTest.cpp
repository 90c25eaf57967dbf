// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "effects/EffectsChain.h"
#include "tests/effects/EffectsTestUtil.h"

namespace {

TEST(EffectsChain, ControllerMappings) {
    EXPECT_NEAR(KREffects_reverbDecayTimeForSize(0), 15 * 0.5819767 * (std::exp2(0.1154156) - 1),
                1e-5);
    EXPECT_NEAR(KREffects_reverbDecayTimeForSize(1), 15 * 0.5819767 * (std::exp2(1.442695) - 1),
                1e-4);
    EXPECT_FLOAT_EQ(KREffects_reverbRoomSizeForSize(0), 0.04f);
    EXPECT_FLOAT_EQ(KREffects_reverbRoomSizeForSize(0.5f), 0.235f);
    EXPECT_FLOAT_EQ(KREffects_reverbRoomSizeForSize(1), 0.3f);
    EXPECT_FLOAT_EQ(KREffects_reverbPreDelayForSize(0.1f), 0.002f + 0.0021f);
    EXPECT_FLOAT_EQ(KREffects_reverbPreDelayForSize(1), 0.009f);
    EXPECT_FLOAT_EQ(KREffects_reflectionsWetForSize(0), 0.42426407f);
    EXPECT_FLOAT_EQ(KREffects_reflectionsWetForSize(1), 0.0f);
    EXPECT_FLOAT_EQ(KREffects_reverbWetGainForAmount(2), 0.7f);
    EXPECT_FLOAT_EQ(KREffects_delayWetMixForAmount(0), 0.0f);
    EXPECT_NEAR(KREffects_delayWetMixForAmount(0.5f), (std::exp(0.5) - 1) / (std::exp(1.0) - 1),
                1e-6);
    EXPECT_LE(KREffects_delayWetMixForAmount(1), 1.0f);
    EXPECT_NEAR(KREffects_delayWetMixForAmount(1), 1.0f, 1e-6);
    EXPECT_FLOAT_EQ(KREffects_delayTimeForSetting(0.5f), 0.6f);
    // The ends of the ranges pass the effects' argument checks.
    EXPECT_LE(KREffects_reverbWetGainForAmount(1.0f / 0.35f), 1.0f);
}

TEST(EffectsChain, AllWetAmountsZeroGiveTheInputExactly) {
    KREffectsChain chain;
    ASSERT_TRUE(KREffectsChain_init(&chain, 48000));
    KREarlyReflections_setWetAmount(&chain.reflections, 0);
    KREffects_setReverbAmount(&chain.reverb, 0);
    const auto l0 = fxtest::noise(256 * 188, 41), r0 = fxtest::noise(256 * 188, 42);
    auto l = l0, r = r0;
    for (size_t pos = 0; pos < l.size(); pos += 256)
        KREffectsChain_process(&chain, l.data() + pos, r.data() + pos, 256);
    EXPECT_EQ(l, l0);
    EXPECT_EQ(r, r0);
    KREffectsChain_destroy(&chain);
}

TEST(EffectsChain, SettingsApplyInOrderAndSoundWet) {
    KREffectsChain chain;
    ASSERT_TRUE(KREffectsChain_init(&chain, 48000));
    KREffects_setReverbSize(&chain.reverb, &chain.reflections, 1.0f);
    KREffects_setReverbAmount(&chain.reverb, 2.0f);
    KREffects_setDelayAmount(&chain.delay, 1.0f);
    KREffects_setDelayTime(&chain.delay, 0.0f);
    EXPECT_FLOAT_EQ(chain.reflections.setting.wetAmount, 0.0f);
    std::vector<float> l(48000 * 2, 0.0f), r(48000 * 2, 0.0f);
    l[256] = 1.0f;
    for (size_t pos = 0; pos < l.size(); pos += 256)
        KREffectsChain_process(&chain, l.data() + pos, r.data() + pos, 256);
    EXPECT_EQ(chain.delay.delayTimeSamples, 9600);
    EXPECT_FLOAT_EQ(chain.reverb.roomSize, 0.3f);
    EXPECT_GT(fxtest::energy(r.data(), r.size()), 1e-4);  // reverb and delay spread to the right
    for (float x : l) ASSERT_TRUE(std::isfinite(x));
    KREffectsChain_destroy(&chain);
}

// A NaN or an infinity anywhere in a buffer, on either channel, plays as
// silence for that buffer and does not stay in the delay lines or the reverb:
// a later impulse sounds with its echoes and its reverb tail.
TEST(EffectsChain, ANonFiniteSampleClearsTheEffectsAndTheNextBuffersSoundAgain) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        bool right;
        size_t at;
        float value;
    };
    const Case cases[] = {
        {"NaN first left", false, 0, nan},   {"NaN mid left", false, 1000, nan},
        {"NaN last right", true, 1279, nan}, {"+inf right", true, 600, inf},
        {"-inf left", false, 77, -inf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KREffectsChain chain;
        ASSERT_TRUE(KREffectsChain_init(&chain, 48000));
        KREffects_setDelayAmount(&chain.delay, 0.5f);
        KREffects_setDelayTime(&chain.delay, 0.0f);  // 0.2 s
        KREffects_setReverbAmount(&chain.reverb, 1.0f);
        // A signal before the bad sample, so the lines hold something to lose.
        const size_t bad = c.at / 256 * 256;
        std::vector<float> l = fxtest::noise(256 * 563, 7), r = fxtest::noise(256 * 563, 8);
        std::fill(l.begin() + static_cast<long>(bad), l.end(), 0.0f);
        std::fill(r.begin() + static_cast<long>(bad), r.end(), 0.0f);
        (c.right ? r : l)[c.at] = c.value;
        const size_t impulse = 48000 * 2;
        l[impulse] = 1.0f;
        r[impulse] = 1.0f;
        int silenced = 0;
        for (size_t pos = 0; pos < l.size(); pos += 256)
            silenced += KREffectsChain_process(&chain, l.data() + pos, r.data() + pos, 256) ? 0 : 1;
        EXPECT_EQ(silenced, 1);
        for (size_t i = bad; i < bad + 256; ++i) ASSERT_EQ(l[i], 0.0f) << i;
        for (size_t i = 0; i < l.size(); ++i) {
            ASSERT_TRUE(std::isfinite(l[i])) << i;
            ASSERT_TRUE(std::isfinite(r[i])) << i;
        }
        // Cleared state: nothing of the noise before the bad buffer comes back.
        EXPECT_EQ(fxtest::energy(l.data() + bad + 256, impulse - bad - 256), 0.0);
        EXPECT_GT(std::fabs(l[impulse]), 0.3f);
        const size_t echo = impulse + 9600;
        EXPECT_GT(fxtest::energy(l.data() + echo - 200, 800) +
                      fxtest::energy(r.data() + echo - 200, 800),
                  1e-4);
        EXPECT_GT(fxtest::energy(l.data() + impulse + 20000, 20000), 1e-6);  // the tail
        KREffectsChain_destroy(&chain);
    }
}

TEST(EffectsChain, FiniteCheckSeesEverySample) {
    std::vector<float> l(300, 0.25f), r(300, -0.5f);
    EXPECT_TRUE(KREffects_allFinite(l.data(), r.data(), 300));
    for (size_t at : {0u, 1u, 150u, 299u}) {
        for (float v : {std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity()}) {
            auto a = l, b = r;
            a[at] = v;
            EXPECT_FALSE(KREffects_allFinite(a.data(), b.data(), 300)) << at;
            EXPECT_FALSE(KREffects_allFinite(b.data(), a.data(), 300)) << at;
        }
    }
    const float big = std::numeric_limits<float>::max(), tiny = 1e-40f;
    std::vector<float> edge{big, -big, tiny, -tiny, 0.0f, -0.0f};
    EXPECT_TRUE(KREffects_allFinite(edge.data(), edge.data(), edge.size()));
}

}  // namespace
