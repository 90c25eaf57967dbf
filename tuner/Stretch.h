// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Stretch tuning for pianos: how far a well-tuned piano's notes lie from
// their unstretched pitch, in cents, after the Railsback curve (O. L.
// Railsback, 1938: the bass flat and the treble sharp, both by about 30 cents
// at the keyboard's ends, and nearly nothing through the middle octaves).
//
// KRTuner uses the "two-sided cubic" approximation of that curve, with d the
// distance from A4 in (equal) semitones:
//   stretch(d) = 30 * (d / 48)^3   below A4 (A0, d = -48, is 30 cents flat)
//   stretch(d) = 30 * (d / 39)^3   above A4 (C8, d = 39, is 30 cents sharp)
// Beyond the piano's keys the curve keeps the value of its end (A0, C8).
// A2 is -3.75 cents, C6 +1.71, C7 +9.95. Pure function (any thread).

namespace krt {

inline constexpr const char* kStretchCurveName = "Railsback, two-sided cubic";

// Cents to add at `semitonesFromA4` (fractional distances allowed).
double railsbackStretchCents(double semitonesFromA4);

}  // namespace krt
