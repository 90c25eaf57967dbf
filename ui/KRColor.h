// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Colours of the interface: hue and HSB conversions as the platform's colour
// objects do them, and the colours a segmented control takes from a note
// colour (the note colour formula itself is in tuner/NoteColor.h). Plain
// values, any thread.

#include <cstdint>

#include "tuner/NoteColor.h"

namespace krt::ui {

// The note colours belong to the interface's vocabulary as well.
using krt::bHSVToRGB;
using krt::KRColor;
using krt::noteHue;

// The hue of a colour in [0, 1) (0 for a grey).
double getHueColor(const KRColor& color);
// Hue, saturation, brightness in [0, 1] to RGB, as the platform's colour does.
KRColor colorWithHSB(float hue, float saturation, float brightness, float alpha = 1.0f);
// Grey level.
KRColor colorWithWhite(float white, float alpha = 1.0f);

// What a segmented control shows for button colour b and title colour t.
struct SegmentColors {
    KRColor title;         // selected and normal segments
    KRColor background;    // hue of b, saturation 0.23, brightness 0.11
    KRColor selectedTint;  // hue of b, saturation 0.27, brightness 0.31
};
SegmentColors setSegmentControlColor(const KRColor& buttonColor, const KRColor& titleColor);

}  // namespace krt::ui
