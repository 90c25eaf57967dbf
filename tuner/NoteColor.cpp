// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "tuner/NoteColor.h"

#include <algorithm>
#include <cmath>

namespace krt {

namespace {

float fract(float y) {
    return y - std::floor(y);
}

}  // namespace

KRColor bHSVToRGB(float h, float s, float v) {
    // 1. channel shapes, offsets for red, green and blue
    const float offsets[3] = {0.5f, 1.1666666f, 0.8333333f};
    float c[3];
    for (int i = 0; i < 3; ++i) {
        const float x = fract(h + offsets[i]);
        const float ci = std::clamp(6.0f * std::fabs(x - 0.5f) - 1.0f, 0.0f, 1.0f);
        c[i] = ci * std::sqrt(ci);
    }
    // 2.-3. the value's exponent grows with the saturation
    const float f = fract(std::sqrt(h) + 0.5f);
    const double t = std::fabs(2.0 * static_cast<double>(f) - 1.0) * static_cast<double>(s);
    const float value = static_cast<float>(std::pow(static_cast<double>(v), t + 1.0));
    // 4.
    return {value - (c[0] * s) * value, value - (c[1] * s) * value, value - (c[2] * s) * value,
            1.0f};
}

float noteHue(int32_t pitchClass) {
    return static_cast<float>(pitchClass * 0.5833333333333334 + 0.7916666666666666);
}

}  // namespace krt
