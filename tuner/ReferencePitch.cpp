// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "tuner/ReferencePitch.h"

#include <cstdio>

namespace krt {

std::string referencePitchRangeText() {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f to %.1f Hz", double(kLowestReferencePitch),
                  double(kHighestReferencePitch));
    return text;
}

}  // namespace krt
