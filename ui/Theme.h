// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The interface's colours for the current note, in one record: every control
// takes its text and background from here. The note's three colours (light,
// strong and base, Part of the main screen's recolouring) go where the panels
// put them; a text colour that would read at less than a WCAG contrast of
// 4.5:1 on its background has its lightness moved just enough, its hue kept.
// Plain values, any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "ui/KRColor.h"

namespace krt::ui {

inline constexpr double kMinimumContrast = 4.5;

struct Theme {
    // The note's colours: light (saturation 0.2), strong (0.45), base (0.4).
    KRColor light, strong, base;

    // Main screen, over the circle trace: the readout, the menu and stepping
    // buttons sit on a translucent dark plate so a large trace does not drown them.
    KRColor overlayText;
    KRColor overlayBacking;  // with alpha
    KRColor messageText;
    SegmentColors noteSC;

    // Settings panel and help pages (black).
    KRColor panelBackground;
    KRColor caption;  // labels, reference pitch, picker rows, lists' text
    KRColor buttonTitle;  // pitch buttons, Done and Help
    KRColor buttonBackground;
    KRColor presetButtonTitle, presetButtonBackground;
    KRColor pickerBackground, pickerSelectedText, pickerSelectedBackground;
    KRColor switchOn;
    SegmentColors segments;

    // Preset popover: list on the strong colour, the menu bar on the light one.
    KRColor listText, listBackground, listSelectedText, listSelectedBackground;
    KRColor menuBackground, menuButtonTitle;

    // Name prompt and confirmations.
    KRColor dialogText, dialogBackground;
};

// The theme of a note's colours.
Theme makeTheme(const KRColor& light, const KRColor& strong, const KRColor& base);
// The theme the main screen uses for pitch class 0..11 (the hue rule of the note colours).
Theme themeForPitchClass(int32_t pitchClass);

// WCAG 2 relative luminance of an sRGB colour (alpha ignored) and the contrast
// ratio of two colours, 1 to 21.
double relativeLuminance(const KRColor& c);
double contrastRatio(const KRColor& a, const KRColor& b);
// `top` (with its alpha) over an opaque `bottom`.
KRColor composite(const KRColor& top, const KRColor& bottom);
// `text` with its HSL lightness moved the least that gives `minimum` contrast
// on the opaque `background` (hue and saturation kept); unchanged when it
// already reads.
KRColor withContrast(const KRColor& text, const KRColor& background,
                     double minimum = kMinimumContrast);

// Every pair of text and opaque background colour a theme puts on the screen,
// named after the controls that show it. Over the trace, the plate is
// counted on black and on white (the brightest trace).
struct ThemePair {
    std::string name;
    KRColor text, background;
};
std::vector<ThemePair> textPairs(const Theme& theme);

}  // namespace krt::ui
