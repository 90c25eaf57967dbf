// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Plays a player's notes in a tuning system: every play instruction's pitch
// ratio (the resampling stride of its sample) is multiplied by the ratio
// between the note's target and its equal-tempered frequency, so the samples
// of the library sound at the tempered pitches with no new samples. The
// reference pitch stays with the render's reference-pitch stride. A note the
// system leaves unmapped gets a ratio of 0, which the render ends at once
// (the key stays silent).

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/SamplerPlayer.h"
#include "tuner/TuningSystem.h"

// The instructions' own ratios, kept so that a later tuning starts from them.
// Belongs to one set of tables: reset it when the tables are rebuilt.
struct KRTuningStrides {
    std::unordered_map<KRPlayState*, float> original;
};

// CT, takes the key lock (a sounding voice keeps its ratio; the next notes take the new one):
// retunes the player's singles (by their note) and legato transitions (by the
// note they end on). Returns the number of play instructions retuned.
int KRTuningStrides_apply(KRTuningStrides* strides, KRSamplerPlayer* player,
                          const krt::TuningSystem& system);

// The ratio of MIDI `note`'s target in `system` to its equal-tempered
// frequency (1 exactly in equal temperament); 0 when the note is unmapped.
float KRTuningStrides_noteRatio(const krt::TuningSystem& system, int32_t note);

// Retuning on the audio thread (the plugin's Temperament control): every play
// instruction with its own ratio and the note it sounds, taken once when the
// tables are built, so that a new tuning is a walk over a flat list.
struct KRTuningStrideTable {
    struct Entry {
        KRPlayState* state;
        float original;
        int32_t note;
    };
    std::vector<Entry> entries;
};

// CT, takes the key lock: takes the player's instructions as they are now
// (their own ratios). Again after the tables are rebuilt.
void KRTuningStrideTable_capture(KRTuningStrideTable* table, KRSamplerPlayer* player);
// RT (no allocation, no lock): each instruction's own ratio times the ratio
// of its note in `ratios` (128 of them, by MIDI note). Call it where key operations run (the render thread when
// keys are played there), so that no voice copies a state half retuned.
void KRTuningStrideTable_apply(const KRTuningStrideTable& table, const float* ratios) noexcept;
