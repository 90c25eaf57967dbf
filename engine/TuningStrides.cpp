// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "engine/TuningStrides.h"

#include <cmath>
#include <mutex>

namespace {

// Calls visit(state, note) for every play instruction of the player's singles
// (by their note) and legato transitions (by the note they end on).
template <typename Visit>
void forEachInstruction(const KRNoteMappingController& mapping, Visit&& visit) {
    auto each = [&](KRNoteDes* des, int32_t to) {
        if (des == nullptr || des == mapping.emptyNoteDes || des->endNote == 0) return;
        for (int32_t v = 0; v < des->velocityCount; ++v) {
            const KRPlayVelocity& layer = des->velocities[v];
            for (int32_t i = 0; i < layer.instructionCount; ++i)
                if (KRPlayState* state = layer.instructions[i].state) visit(state, to);
        }
    };
    for (int32_t category = 0; category < mapping.categoryCount; ++category) {
        for (int32_t channel = 0; channel < mapping.totalChannel; ++channel) {
            for (int32_t to = 0; to < 128; ++to) {
                each(KRNoteMapping_getNoteDes(&mapping, category, channel, to, to, false), to);
                for (int32_t interval = 1; interval <= mapping.maxLegatoRange; ++interval) {
                    for (const int32_t from : {to - interval, to + interval}) {
                        if (from < 0 || from > 127) continue;
                        each(KRNoteMapping_getNoteDes(&mapping, category, channel, from, to, true),
                             to);
                    }
                }
            }
        }
    }
}

}  // namespace

float KRTuningStrides_noteRatio(const krt::TuningSystem& system, int32_t note) {
    const double cents = system.centsFromEqual(note);
    if (std::isnan(cents)) return 0.0f;
    // Ratios a float cannot hold (a scale far beyond hearing) silence the key too.
    const double ratio = std::exp2(cents / 1200.0);
    return ratio < 1e30 ? static_cast<float>(ratio) : 0.0f;
}

int KRTuningStrides_apply(KRTuningStrides* strides, KRSamplerPlayer* player,
                          const krt::TuningSystem& system) {
    // Key operations copy an instruction's state into a voice under this lock.
    const std::lock_guard<std::mutex> keys(player->keyLock);
    float ratios[128];
    for (int32_t note = 0; note < 128; ++note) ratios[note] = KRTuningStrides_noteRatio(system, note);
    int count = 0;
    forEachInstruction(player->noteMapping, [&](KRPlayState* state, int32_t note) {
        // The first sight of a state keeps its own ratio; a state shared by
        // two descriptors is retuned once.
        const auto it = strides->original.try_emplace(state, state->pitchShiftStride).first;
        state->pitchShiftStride = it->second * ratios[note];
        ++count;
    });
    return count;
}

void KRTuningStrideTable_capture(KRTuningStrideTable* table, KRSamplerPlayer* player) {
    const std::lock_guard<std::mutex> keys(player->keyLock);
    table->entries.clear();
    // A state shared by several descriptors appears once, with the note it
    // was last met under (as KRTuningStrides_apply leaves it).
    std::unordered_map<KRPlayState*, size_t> seen;
    forEachInstruction(player->noteMapping, [&](KRPlayState* state, int32_t note) {
        const auto [it, first] = seen.try_emplace(state, table->entries.size());
        if (first)
            table->entries.push_back({state, state->pitchShiftStride, note});
        else
            table->entries[it->second].note = note;
    });
}

void KRTuningStrideTable_apply(const KRTuningStrideTable& table,
                               const float* ratios) noexcept {
    for (const KRTuningStrideTable::Entry& e : table.entries)
        e.state->pitchShiftStride = e.original * ratios[e.note];
}
