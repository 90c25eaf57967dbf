// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "tuner/Stretch.h"

#include <algorithm>

namespace krt {

namespace {
constexpr double kBassSpan = 48.0;    // A4 down to A0
constexpr double kTrebleSpan = 39.0;  // A4 up to C8
constexpr double kEndStretch = 30.0;  // cents at either end
}  // namespace

double railsbackStretchCents(double semitonesFromA4) {
    const double d = std::clamp(semitonesFromA4, -kBassSpan, kTrebleSpan);
    const double x = d / (d < 0 ? kBassSpan : kTrebleSpan);
    return kEndStretch * x * x * x;
}

}  // namespace krt
