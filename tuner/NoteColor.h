// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The note colours: one pastel formula for the main screen's colours and the
// circle trace (the renderer hands the trace's colour to its fragment shader
// as a uniform, so no shader keeps a copy of the formula). Plain values, any
// thread.

#include <cstdint>

namespace krt {

// A colour in 0..1.
struct KRColor {
    float red = 0, green = 0, blue = 0, alpha = 1;
    friend bool operator==(const KRColor&, const KRColor&) = default;
};

// The note colour: a pastel of hue h (only its fractional parts count) at
// saturation s and value v, single precision where the formula says so.
KRColor bHSVToRGB(float h, float s, float v);

// Hue of the current note's colours: pitch classes 7/12 apart (the circle of
// fifths), C at 19/24; not wrapped.
float noteHue(int32_t pitchClass);

}  // namespace krt
