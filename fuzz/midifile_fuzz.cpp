// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Standard MIDI File reading for the render command: the structure check must
// keep every damaged file away from the MIDI file library, which stops the
// program on some of them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/OfflineRender.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::vector<KRRenderEvent> events;
    std::string error;
    if (KRParseMidiFileEvents(data, size, &events, &error)) {
        for (const KRRenderEvent& e : events)
            if (e.data1 < 0 || e.data1 > 16383 || e.channel < 0 || e.channel > 15 || !(e.time >= 0))
                __builtin_trap();
    }
    return 0;
}
