// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "engine/TuningStrides.h"

#include <cmath>
#include <mutex>

namespace {

// The ratio of the note's target to its equal-tempered frequency; 0 when unmapped.
float noteRatio(const krt::TuningSystem& system, int32_t note) {
    const double cents = system.centsFromEqual(note);
    if (std::isnan(cents)) return 0.0f;
    // Ratios a float cannot hold (a scale far beyond hearing) silence the key too.
    const double ratio = std::exp2(cents / 1200.0);
    return ratio < 1e30 ? static_cast<float>(ratio) : 0.0f;
}

int retune(KRTuningStrides* strides, KRNoteDes* des, const KRNoteMappingController& mapping,
           float ratio) {
    if (des == nullptr || des == mapping.emptyNoteDes || des->endNote == 0) return 0;
    int count = 0;
    for (int32_t v = 0; v < des->velocityCount; ++v) {
        const KRPlayVelocity& layer = des->velocities[v];
        for (int32_t i = 0; i < layer.instructionCount; ++i) {
            KRPlayState* state = layer.instructions[i].state;
            if (state == nullptr) continue;
            // The first sight of a state keeps its own ratio; a state shared by
            // two descriptors is retuned once.
            const auto [it, first] = strides->original.try_emplace(state, state->pitchShiftStride);
            (void)first;
            state->pitchShiftStride = it->second * ratio;
            ++count;
        }
    }
    return count;
}

}  // namespace

int KRTuningStrides_apply(KRTuningStrides* strides, KRSamplerPlayer* player,
                          const krt::TuningSystem& system) {
    // Key operations copy an instruction's state into a voice under this lock.
    const std::lock_guard<std::mutex> keys(player->keyLock);
    const KRNoteMappingController& mapping = player->noteMapping;
    int count = 0;
    for (int32_t category = 0; category < mapping.categoryCount; ++category) {
        for (int32_t channel = 0; channel < mapping.totalChannel; ++channel) {
            for (int32_t to = 0; to < 128; ++to) {
                const float ratio = noteRatio(system, to);
                count += retune(strides,
                                KRNoteMapping_getNoteDes(&mapping, category, channel, to, to, false),
                                mapping, ratio);
                for (int32_t interval = 1; interval <= mapping.maxLegatoRange; ++interval) {
                    for (const int32_t from : {to - interval, to + interval}) {
                        if (from < 0 || from > 127) continue;
                        count += retune(strides,
                                        KRNoteMapping_getNoteDes(&mapping, category, channel, from,
                                                                 to, true),
                                        mapping, ratio);
                    }
                }
            }
        }
    }
    return count;
}
