// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// A tuning system applied to the player's pitch ratios: tempered notes, a
// retuning that starts from the library's own ratios, unmapped keys silent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "EngineFixture.h"
#include "engine/TuningStrides.h"
#include "tuner/Temperaments.h"
#include "tuner/TuningSystem.h"

using namespace enginetest;

namespace {

// The pitch ratios of every instruction of the single note `note` (channel 0, category 0).
std::vector<float> ratios(KRSamplerPlayer* player, int32_t note) {
    std::vector<float> out;
    KRNoteDes* des = KRNoteMapping_getNoteDes(&player->noteMapping, 0, 0, note, note, false);
    if (des == nullptr || des->endNote == 0) return out;
    for (int32_t v = 0; v < des->velocityCount; ++v)
        for (int32_t i = 0; i < des->velocities[v].instructionCount; ++i)
            out.push_back(des->velocities[v].instructions[i].state->pitchShiftStride);
    return out;
}

float peak(const std::vector<std::vector<float>>& out) {
    float p = 0;
    for (const auto& ch : out)
        for (float x : ch) p = std::max(p, std::fabs(x));
    return p;
}

}  // namespace

TEST(EngineTuning, NotesTakeTheTuningSystemsRatiosAndUnmappedKeysStaySilent) {
    const std::string root = makeTempDir("tuning");
    writeSample(root + "/Strings/single/60_v100.wav", 48000, 0.5f, 261.63);
    writeSample(root + "/Strings/single/64_v100.wav", 48000, 0.5f, 329.63);
    writeArchive(root);
    PlayerHolder p(root);
    const std::vector<float> own60 = ratios(p.get(), 60), own64 = ratios(p.get(), 64);
    ASSERT_FALSE(own60.empty());
    ASSERT_FALSE(own64.empty());

    KRTuningStrides strides;
    const krt::TuningSystem meantone =
        krt::TuningSystem::fromTemperament(*krt::findTemperament("quarter-comma-meantone"), 0);
    EXPECT_GT(KRTuningStrides_apply(&strides, p.get(), meantone), 0);
    for (size_t i = 0; i < own64.size(); ++i)
        EXPECT_NEAR(ratios(p.get(), 64)[i], own64[i] * std::exp2(-3.4215 / 1200.0), 1e-6);
    for (size_t i = 0; i < own60.size(); ++i)
        EXPECT_NEAR(ratios(p.get(), 60)[i], own60[i] * std::exp2(meantone.centsFromEqual(60) / 1200.0),
                    1e-6);
    // Back to equal temperament: the library's own ratios, exactly.
    KRTuningStrides_apply(&strides, p.get(), krt::TuningSystem());
    EXPECT_EQ(ratios(p.get(), 60), own60);
    EXPECT_EQ(ratios(p.get(), 64), own64);

    // A keyboard mapping that leaves C (60) unmapped: C is silent, E sounds.
    std::string error;
    const auto scale = krt::parseScalaScale("twelve\n12\n100.\n200.\n300.\n400.\n500.\n600.\n"
                                            "700.\n800.\n900.\n1000.\n1100.\n2/1\n",
                                            &error);
    const auto mapping = krt::parseKeyboardMapping(
        "12\n0\n127\n60\n69\n440\n12\nx\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n", &error);
    ASSERT_TRUE(scale && mapping) << error;
    const auto holes = krt::TuningSystem::fromScale(*scale, &*mapping, 0, "holes", &error);
    ASSERT_TRUE(holes) << error;
    KRTuningStrides_apply(&strides, p.get(), *holes);
    for (const auto& [note, sounds] : {std::pair{60, false}, std::pair{64, true}}) {
        KRSamplerPlayer_noteOn(p.get(), note, 100, 0);
        const auto out = renderFrames(p.get(), 4800);
        KRSamplerPlayer_noteOff(p.get(), note, 0);
        renderFrames(p.get(), 48000);
        EXPECT_EQ(peak(out) > 0.1f, sounds) << note << " peak " << peak(out);
    }
    fs::remove_all(root);
}
