// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/KRColor.h"

#include <algorithm>
#include <cmath>

namespace krt::ui {

namespace {

float fract(float y) {
    return y - std::floor(y);
}

}  // namespace

double getHueColor(const KRColor& color) {
    const double r = color.red, g = color.green, b = color.blue;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const double d = mx - mn;
    if (d <= 0) return 0.0;
    double h;
    if (mx == r)
        h = (g - b) / d;
    else if (mx == g)
        h = 2.0 + (b - r) / d;
    else
        h = 4.0 + (r - g) / d;
    h /= 6.0;
    if (h < 0) h += 1.0;
    return h;
}

KRColor colorWithHSB(float hue, float saturation, float brightness, float alpha) {
    const float h = fract(hue) * 6.0f;
    const int sector = static_cast<int>(h) % 6;
    const float f = h - std::floor(h);
    const float v = brightness;
    const float p = v * (1 - saturation);
    const float q = v * (1 - saturation * f);
    const float t = v * (1 - saturation * (1 - f));
    switch (sector) {
        case 0:
            return {v, t, p, alpha};
        case 1:
            return {q, v, p, alpha};
        case 2:
            return {p, v, t, alpha};
        case 3:
            return {p, q, v, alpha};
        case 4:
            return {t, p, v, alpha};
        default:
            return {v, p, q, alpha};
    }
}

KRColor colorWithWhite(float white, float alpha) {
    return {white, white, white, alpha};
}

SegmentColors setSegmentControlColor(const KRColor& buttonColor, const KRColor& titleColor) {
    const float hue = static_cast<float>(getHueColor(buttonColor));
    SegmentColors out;
    out.title = titleColor;
    out.background = colorWithHSB(hue, 0.23f, 0.11f, 1.0f);
    out.selectedTint = colorWithHSB(hue, 0.27f, 0.31f, 1.0f);
    return out;
}

}  // namespace krt::ui
