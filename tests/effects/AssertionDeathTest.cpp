// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <functional>
#include <string>

#include "effects/KREarlyReflections.h"
#include "effects/KRMultiLevelBiquad.h"
#include "effects/KRReverb.h"
#include "effects/KRStaticDelay.h"
#include "tests/effects/EffectsTestUtil.h"

namespace {

struct DeathCase {
    const char* name;
    const char* source;
    const char* condition;
    std::function<void()> run;
};

void initDelay(KRStaticDelay* d, uint64_t in, uint64_t out, float time, float rate) {
    KRStaticDelay_init(d, in, out, time, 2.0f, 0.0f, 0.9f, 1500.0f, rate);
}

const DeathCase kCases[] = {
    {"BypassLevelOutOfRange", "KRMultiLevelBiquad", "level < bqf->numLevels",
     [] {
         KRMultiLevelBiquad f;
         KRMultiLevelBiquad_init(&f, 1, 44100, false, false);
         KRMultiLevelBiquad_setBypass(&f, 1);
     }},
    {"LowPassLevelOutOfRange", "KRMultiLevelBiquad", "level < bqf->numLevels",
     [] {
         KRMultiLevelBiquad f;
         KRMultiLevelBiquad_init(&f, 1, 44100, true, false);
         KRMultiLevelBiquad_setLowPass12db(&f, 1000, 1);
     }},
    {"ShelfLevelOutOfRange", "KRMultiLevelBiquad", "level < bqf->numLevels",
     [] {
         KRMultiLevelBiquad f;
         KRMultiLevelBiquad_init(&f, 2, 44100, true, false);
         KRMultiLevelBiquad_setHighShelf(&f, 1000, 6, 2);
     }},
    {"StereoProcessingOfMonoFilter", "KRMultiLevelBiquad", "bqf->numChannels == 2",
     [] {
         KRMultiLevelBiquad f;
         KRMultiLevelBiquad_init(&f, 1, 44100, false, false);
         float x[4] = {};
         KRMultiLevelBiquad_processBufferStereo(&f, x, x, x, x, 4);
     }},
    {"MonoProcessingOfStereoFilter", "KRMultiLevelBiquad", "bqf->numChannels == 1",
     [] {
         KRMultiLevelBiquad f;
         KRMultiLevelBiquad_init(&f, 1, 44100, true, false);
         float x[4] = {};
         KRMultiLevelBiquad_processBufferMono(&f, x, x, 4);
     }},
    {"DelayInitialisedTwice", "KRStaticDelay", "This->initComplete != KRSD_INIT_COMPLETED",
     [] {
         KRStaticDelay d;
         initDelay(&d, 2, 2, 0.1f, 48000);
         initDelay(&d, 2, 2, 0.1f, 48000);
     }},
    {"DelaySampleRateZero", "KRStaticDelay", "sampleRate > 0",
     [] {
         KRStaticDelay d;
         initDelay(&d, 2, 2, 0.1f, 0);
     }},
    {"DelayThreeOutputs", "KRStaticDelay", "numChannelsOut <= 2",
     [] {
         KRStaticDelay d;
         initDelay(&d, 2, 3, 0.1f, 48000);
     }},
    {"DelayMoreInputsThanOutputs", "KRStaticDelay", "numChannelsIn <= numChannelsOut",
     [] {
         KRStaticDelay d;
         initDelay(&d, 2, 1, 0.1f, 48000);
     }},
    {"DelayTimeUnderOneSample", "KRStaticDelay", "This->delayTimeSamples > 0",
     [] {
         KRStaticDelay d;
         initDelay(&d, 2, 2, 0.00001f, 48000);
     }},
    {"DelayLineMemoryUnavailable", "KRStaticDelay", "initSuccessful",
     [] {
         // No file descriptor left for the delay line's memory.
         const rlimit none = {0, 0};
         setrlimit(RLIMIT_NOFILE, &none);
         KRStaticDelay d;
         initDelay(&d, 2, 2, 0.1f, 48000);
     }},
    {"DelayProcessedBeforeInit", "KRStaticDelay", "This->initComplete == KRSD_INIT_COMPLETED",
     [] {
         KRStaticDelay d;
         float x[4] = {};
         KRStaticDelay_processBufferStereo(&d, x, x, x, x, 4);
     }},
    {"DelayProcessedWithOneChannel", "KRStaticDelay",
     "This->numChannelsIn == 2 && This->numChannelsOut == 2",
     [] {
         KRStaticDelay d;
         initDelay(&d, 1, 1, 0.1f, 48000);
         float x[4] = {};
         KRStaticDelay_processBufferStereo(&d, x, x, x, x, 4);
     }},
    {"DelayWetAboveOne", "KRStaticDelay", "amount >= 0.0f && amount <= 1.0f",
     [] {
         KRStaticDelay d;
         initDelay(&d, 2, 2, 0.1f, 48000);
         KRStaticDelay_setWetMix(&d, 1.5f);
     }},
    {"DelayWetNegative", "KRStaticDelay", "amount >= 0.0f && amount <= 1.0f",
     [] {
         KRStaticDelay d;
         initDelay(&d, 2, 2, 0.1f, 48000);
         KRStaticDelay_setWetMix(&d, -0.01f);
     }},
    {"DelayLowPassAtZero", "KRStaticDelay", "fc > 0.0f",
     [] {
         KRStaticDelay d;
         initDelay(&d, 2, 2, 0.1f, 48000);
         KRStaticDelay_setLowpassFc(&d, 0.0f);
     }},
    {"ReverbNegativeDecay", "KRReverb", "rt60 >= 0.0",
     [] {
         KRReverb r;
         KRReverbInit(&r);
         KRReverbSetRT60DecayTime(&r, -1.0f);
     }},
    {"ReverbNoPreDelay", "KRReverb", "preDelay_seconds > 0.0",
     [] {
         KRReverb r;
         KRReverbInit(&r);
         KRReverbSetRoomSize(&r, 0.1f, 0.0f);
     }},
    {"ReverbRoomTooSmall", "KRReverb", "roomSize_seconds > 2.0 * preDelay_seconds",
     [] {
         KRReverb r;
         KRReverbInit(&r);
         KRReverbSetRoomSize(&r, 0.1f, 0.05f);
     }},
    {"ReverbWetAboveOne", "KRReverb", "wetGain >=0.0 && wetGain <=1.0",
     [] {
         KRReverb r;
         KRReverbInit(&r);
         KRReverbSetWetGain(&r, 1.5f);
     }},
    {"ReverbWetNegative", "KRReverb", "wetGain >=0.0 && wetGain <=1.0",
     [] {
         KRReverb r;
         KRReverbInit(&r);
         KRReverbSetWetGain(&r, -0.5f);
     }},
    {"ReflectionsWetAboveOne", "KREarlyReflections", "wetAmount <= 1.0f",
     [] {
         KREarlyReflections e;
         KREarlyReflections_init(&e, 12, 4, 15, 48000, 0.4f);
         KREarlyReflections_setWetAmount(&e, 1.2f);
     }},
    {"ReflectionsWetNegative", "KREarlyReflections", "wetAmount >= 0.0f",
     [] {
         KREarlyReflections e;
         KREarlyReflections_init(&e, 12, 4, 15, 48000, 0.4f);
         KREarlyReflections_setWetAmount(&e, -0.1f);
     }},
};

class EffectsAssertionDeathTest : public testing::TestWithParam<DeathCase> {};

TEST_P(EffectsAssertionDeathTest, StopsWithTheConditionText) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const DeathCase& c = GetParam();
    EXPECT_DEATH(c.run(), fxtest::assertionMessage(c.condition, c.source));
}

INSTANTIATE_TEST_SUITE_P(All, EffectsAssertionDeathTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DeathCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
