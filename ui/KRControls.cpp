// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/KRControls.h"

#include <algorithm>
#include <cmath>

namespace krt::ui {

InterfaceChoice chooseInterfaceFile(const std::string& typeName, Idiom idiom,
                                    const std::function<bool(const std::string&)>& hasFile) {
    const std::string tablet = typeName + "_iPad";
    if (idiom == Idiom::Tablet) return {tablet, false};
    if (hasFile && hasFile(typeName)) return {typeName, false};
    return {tablet, true};
}

WindowSize defaultWindowSize(Idiom idiom, int availableWidth, int availableHeight) {
    const bool regular = idiom == Idiom::Tablet;
    const WindowSize wanted = regular ? WindowSize{768, 1024} : WindowSize{480, 800};
    const WindowSize least = regular ? WindowSize{600, 600} : WindowSize{360, 640};
    const int width = std::clamp(availableWidth - kWindowFrameAllowance / 4, least.width, wanted.width);
    const int height = std::clamp(availableHeight - kWindowFrameAllowance, least.height, wanted.height);
    return {width, height};
}

Idiom idiomForWindowSize(int width, int height) {
    return width >= kRegularMinSide && height >= kRegularMinSide ? Idiom::Tablet : Idiom::Phone;
}

bool segmentRetapSendsValueChanged(float x, float width, int64_t count,
                                   const std::function<bool(int64_t)>& isEnabled,
                                   int64_t selectedAtBegin, int64_t selectedNow) {
    if (count <= 0 || !(width > 0)) return false;
    const float segmentWidth = width / static_cast<float>(count);
    const double position =
        std::min(static_cast<double>(x / segmentWidth), static_cast<double>(count - 1));
    if (position < 0) return false;  // outside the control
    const auto index = static_cast<int64_t>(position);
    return isEnabled(index) && selectedNow == selectedAtBegin;
}

bool touchTogglesMenu(float y, float viewHeight) {
    if (!(viewHeight > 0)) return false;
    const double h = viewHeight;
    return y >= h * 0.2 && y <= h * 0.8;
}

}  // namespace krt::ui
