// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The small view toolkit's rules that do not need a display: which interface
// file a control loads, the build-once-at-first-layout counter, and the
// segmented control's re-tap rule (CT).

#include <cstdint>
#include <functional>
#include <string>

namespace krt::ui {

// Phone: the compact interface files ("ip_" pictures); tablet: the regular ones.
enum class Idiom { Phone, Tablet };

// The size class of a window: regular when both sides reach kRegularMinSide
// pixels (a tablet-sized window), else compact.
inline constexpr int kRegularMinSide = 600;
Idiom idiomForWindowSize(int width, int height);

// The window's size at start: 480 x 800 (compact) or 768 x 1024 (regular),
// shortened to fit a screen whose free area is availableWidth x
// availableHeight with the window manager's frame, never below the smallest
// size its layout is made for (360 x 640 compact, 600 x 600 regular).
struct WindowSize {
    int width, height;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};
inline constexpr int kWindowFrameAllowance = 40;
WindowSize defaultWindowSize(Idiom idiom, int availableWidth, int availableHeight);

struct InterfaceChoice {
    std::string fileName;
    // A phone had to take the tablet file.
    bool IsUseIphoneInterface = false;
};

// The interface file of control type `typeName`: "<type>_iPad" on a tablet;
// on a phone "<type>" when `hasFile` knows it, else the tablet file.
InterfaceChoice chooseInterfaceFile(const std::string& typeName, Idiom idiom,
                                    const std::function<bool(const std::string&)>& hasFile);

// The base control's layout passes: the first builds the contents
// (initVariable), every later one refreshes them (forceUpdateUI).
class KRUIControlState {
  public:
    enum class Pass { InitVariable, ForceUpdateUI };
    Pass layoutSubviews() {
        if (initCount == 0) {
            ++initCount;
            return Pass::InitVariable;
        }
        return Pass::ForceUpdateUI;
    }
    int32_t initCount = 0;
};

// KRSegmentControl: after the base handling of a touch that ended at `x` in a
// control `width` wide with `count` segments, whether a value-changed event is
// sent again: when the touched segment is enabled and the selection is still
// the one remembered when the touch began (a re-tap of the selected segment).
bool segmentRetapSendsValueChanged(float x, float width, int64_t count,
                                   const std::function<bool(int64_t)>& isEnabled,
                                   int64_t selectedAtBegin, int64_t selectedNow);

// The menu of the main screen toggles on a touch from 20 % to 80 % of the
// view's height (inclusive); the top and bottom fifths do nothing.
bool touchTogglesMenu(float y, float viewHeight);

}  // namespace krt::ui
