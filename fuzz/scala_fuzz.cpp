// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Fuzzes the Scala readers: the input is read as a scale and as a keyboard
// mapping; when it holds a NUL byte, the text before it is the scale and the
// text after it the mapping, and a parsed pair is built into a tuning system
// whose every note is asked for its frequency and nearest note.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tuner/ScalaFile.h"
#include "tuner/TuningSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    (void)krt::parseScalaScale(text, &error);
    (void)krt::parseKeyboardMapping(text, &error);

    const size_t nul = text.find('\0');
    const auto scale = krt::parseScalaScale(text.substr(0, nul), &error);
    if (!scale) return 0;
    std::optional<krt::KeyboardMapping> mapping;
    if (nul != std::string::npos) {
        mapping = krt::parseKeyboardMapping(text.substr(nul + 1), &error);
        if (!mapping) return 0;
    }
    for (int32_t root = 0; root < 12; root += 5) {
        auto system = krt::TuningSystem::fromScale(*scale, mapping ? &*mapping : nullptr, root,
                                                   "fuzz", &error);
        if (!system) continue;
        for (bool stretch : {false, true}) {
            system->setStretch(stretch);
            for (int32_t n = -1; n <= 128; ++n) {
                const float f = system->frequency(n, 440.0f);
                if (f < 0 || std::isnan(f)) std::abort();  // 0 is unmapped, never negative
                if (f > 0 && std::isfinite(f)) {
                    const auto nearest = system->nearestNote(f, 440.0f);
                    if (!nearest) std::abort();  // a mapped note exists
                }
            }
        }
    }
    return 0;
}
