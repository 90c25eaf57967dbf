// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Drives the whole chain with random settings (within their documented ranges),
// random block sizes and random input, checking that the output stays finite
// and bounded; together with the sanitizer builds this catches reads outside
// the delay lines and unstable filter designs.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "effects/EffectsChain.h"
#include "tests/effects/EffectsTestUtil.h"

namespace {

TEST(EffectsRandomDrive, OutputStaysFiniteAndBounded) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 gen(seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        KREffectsChain chain;
        ASSERT_TRUE(KREffectsChain_init(&chain, seed == 2 ? 44100.0f : 48000.0f));
        std::vector<float> l(2048), r(2048);
        for (int step = 0; step < 150; ++step) {
            switch (gen() % 6) {
                case 0:
                    KREffects_setReverbSize(&chain.reverb, &chain.reflections, unit(gen));
                    break;
                case 1:
                    KREffects_setReverbAmount(&chain.reverb, unit(gen) / 0.35f);
                    break;
                case 2:
                    KREffects_setDelayAmount(&chain.delay, unit(gen));
                    break;
                case 3:
                    KREffects_setDelayTime(&chain.delay, unit(gen));
                    break;
                case 4:
                    KREarlyReflections_setWetAmount(&chain.reflections, unit(gen));
                    break;
                default:
                    break;
            }
            const size_t n = 1 + gen() % 2048;
            const float level = unit(gen);
            for (size_t i = 0; i < n; ++i) {
                l[i] = level * (2 * unit(gen) - 1);
                r[i] = level * (2 * unit(gen) - 1);
            }
            KREffectsChain_process(&chain, l.data(), r.data(), n);
            for (size_t i = 0; i < n; ++i) {
                ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << step << " " << i;
                ASSERT_LT(std::fabs(l[i]) + std::fabs(r[i]), 50.0f) << step << " " << i;
            }
        }
        KREffectsChain_destroy(&chain);
    }
}

TEST(EffectsRandomDrive, TinyRoomsAndDecayTimesStayFinite) {
    KRReverb reverb;
    KRReverbInit(&reverb);
    KRReverbSetWetGain(&reverb, 1.0f);
    struct Room {
        float size, preDelay, rt60;
    };
    for (const Room room : {Room{0.001f, 0.00001f, 0.5f}, Room{0.0005f, 0.0002f, 1e-6f},
                            Room{2.0f, 0.5f, 30.0f}, Room{0.05f, 0.001f, 0.0f}}) {
        KRReverbSetRoomSize(&reverb, room.size, room.preDelay);
        KRReverbSetRT60DecayTime(&reverb, room.rt60);
        std::vector<float> l = fxtest::noise(3000, 51), r = fxtest::noise(3000, 52);
        for (size_t pos = 0; pos < 3000; pos += 300)
            KRReverbProcessBuffer(&reverb, l.data() + pos, r.data() + pos, l.data() + pos,
                                  r.data() + pos, 300);
        for (uint64_t k = 0; k < reverb.numDelays; ++k) EXPECT_GE(reverb.delayLengths[k], 1u);
        for (size_t i = 0; i < 3000; ++i) ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i]));
    }
    KRReverbDestroy(&reverb);
}

}  // namespace
