// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Readers of the Scala tuning formats: scales (.scl) and keyboard mappings
// (.kbm). Lines starting with '!' are comments. A scale is a description line,
// a note count and that many pitch lines, each a cents value (it holds a
// '.') or a ratio ("3/2", or a whole number n meaning n/1); text after the
// value is a label and ignored. The last pitch is the period the scale
// repeats at (2/1 for an octave scale). A keyboard mapping gives the map size,
// the first and last MIDI notes to retune, the middle note (where degree 0
// lies), the reference note, its frequency, the degree that is the formal
// octave, and one line per key of the pattern: a degree or 'x' (unmapped);
// keys left out at the end are unmapped. A refused file names the line and
// the reason. Any thread; no state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krt {

struct ScalaScale {
    std::string description;
    std::vector<double> cents;  // degrees 1..N in cents above 1/1; the last is the period
};

struct KeyboardMapping {
    int32_t size = 0;  // 0: every key the next degree (no pattern)
    int32_t firstNote = 0;
    int32_t lastNote = 127;
    int32_t middleNote = 60;
    int32_t referenceNote = 69;
    double referenceFrequency = 440.0;
    int32_t octaveDegree = 0;     // 0: the scale's period
    std::vector<int32_t> degrees;  // per key of the pattern; -1 unmapped (may be shorter than size)
};

// The parsed scale, or empty with `error` = "line N: reason".
std::optional<ScalaScale> parseScalaScale(std::string_view text, std::string* error);
// The parsed mapping, or empty with `error` = "line N: reason".
std::optional<KeyboardMapping> parseKeyboardMapping(std::string_view text, std::string* error);

// The same from files; `error` = "PATH: line N: reason" (or why it cannot be read).
std::optional<ScalaScale> loadScalaScale(const std::string& path, std::string* error);
std::optional<KeyboardMapping> loadKeyboardMapping(const std::string& path, std::string* error);

}  // namespace krt
