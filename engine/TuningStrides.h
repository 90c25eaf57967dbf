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

#include <unordered_map>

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
