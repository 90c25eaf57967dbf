#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace
