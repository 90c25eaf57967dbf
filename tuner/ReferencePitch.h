// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The range of the reference pitch (A4, MIDI 69), in one place for the
// settings panel, the command line and the stored setting. Any thread.

#include <string>

namespace krt {

constexpr float kLowestReferencePitch = 400.0f;
constexpr float kHighestReferencePitch = 453.0f;
constexpr float kDefaultReferencePitch = 440.0f;

// True for a pitch within the range, both ends included (false for NaN).
constexpr bool isReferencePitch(double hz) {
    return hz >= kLowestReferencePitch && hz <= kHighestReferencePitch;
}

// The range as people read it: "400.0 to 453.0 Hz".
std::string referencePitchRangeText();

}  // namespace krt
