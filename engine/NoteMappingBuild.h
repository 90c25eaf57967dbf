// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Builds the player's note-mapping tables from a library analysis: every
// category and MIDI channel gets its own copy of the descriptors; every sample
// file is memory-mapped and opened once, and every (file, preload id) head is
// decoded into memory once, however many descriptors refer to it. OFF: run it
// before audio starts (it replaces any tables and sample files built before).

#include <cstdint>
#include <string>

#include "engine/SamplerPlayer.h"
#include "library/KRAnalyzeModel.h"

// Counts of what one build did (for tests and progress lines).
struct KRNoteMappingBuildStats {
    int32_t filesOpened = 0;
    int32_t filesFailed = 0;
    int32_t preloadsRead = 0;
};

// `sampleRoot` is the folder the instructions' folder names are relative to
// (the resources folder joined with the result's root name).
KRNoteMappingBuildStats KRNoteMapping_setupFromAnalyzeData(KRSamplerPlayer* player,
                                                           const KRAnalyzeResult& result,
                                                           int32_t totalChannel,
                                                           const std::string& sampleRoot);

// Loads "mappingInstruction.kr" from `sampleRoot` and builds the tables. When the
// archive is missing or unreadable the tables stay empty (nothing sounds) and
// false is returned with `error` set.
bool KRSamplerPlayer_loadLibrary(KRSamplerPlayer* player, const std::string& sampleRoot,
                                 std::string* error, KRNoteMappingBuildStats* stats = nullptr);
