// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The plugin's ports: indexes, and for the control ports their ranges, defaults
// and mappings onto the player's setters. The Turtle description
// (krtuner.ttl) states the same; the plugin tests compare the two.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace krt::lv2 {

inline constexpr const char* kPluginUri = "http://krtuner.org/lv2/sampler";
// State key of the sample library's folder (an atom:Path), saved when it is
// not the bundle's own.
inline constexpr const char* kLibraryKey = "http://krtuner.org/lv2/sampler#library";

enum PortIndex : uint32_t {
    kMidiIn = 0,
    kOutLeft = 1,
    kOutRight = 2,
    kFirstControlPort = 3,
    kPortCount = 16,
};

// Control ports in port order, starting at kFirstControlPort.
enum Control : uint32_t {
    kVolume,
    kReverbAmount,
    kReverbSize,
    kDelayAmount,
    kDelayTime,
    kVibratoWidth,
    kTremoloWidth,
    kCategory,
    kPolyphonic,
    kFreeWheeling,  // set by the host while it renders faster than real time
    kReferencePitch,
    kTemperament,      // a built-in temperament, by its place in the list
    kTemperamentRoot,  // the key it is laid on, 0 = C ... 11 = B
    kControlCount,
};

struct ControlPort {
    uint32_t index;
    const char* symbol;
    float minimum;
    float maximum;
    float defaultValue;
    bool integer;  // rounded to whole numbers
    bool settles;  // rebuilds delay lines: applied once the control rests
};

inline constexpr ControlPort kControls[kControlCount] = {
    {3, "volume", 0.0f, 2.0f, 1.0f, false, false},
    {4, "reverb_amount", 0.0f, 100.0f, 15.0f, false, false},
    {5, "reverb_size", 0.0f, 100.0f, 15.0f, false, true},
    {6, "delay_amount", 0.0f, 100.0f, 0.0f, false, false},
    {7, "delay_time", 0.2f, 1.0f, 0.4f, false, true},
    {8, "vibrato_width", 0.0f, 100.0f, 0.0f, false, false},
    {9, "tremolo_width", 0.0f, 12.0f, 0.0f, false, false},
    {10, "category", 0.0f, 1.0f, 0.0f, true, false},  // the sounds of the shipped library
    {11, "polyphonic", 0.0f, 1.0f, 0.0f, true, false},
    {12, "free_wheeling", 0.0f, 1.0f, 0.0f, true, false},
    {13, "reference_pitch", 400.0f, 453.0f, 440.0f, false, false},
    // Appended after the older ports, whose indexes saved sessions keep.
    {14, "temperament", 0.0f, 8.0f, 0.0f, true, false},
    {15, "temperament_root", 0.0f, 11.0f, 0.0f, true, false},
};

// The Temperament control's values: builtInTemperaments() in its order
// (0 = equal temperament), one scale point each in the Turtle description.
inline constexpr int kTemperamentCount = 9;

// Another library may have more sounds than the shipped one: a host that sends
// a larger number (by symbol, past the declared range) reaches them.
inline constexpr float kCategoryLimit = 15.0f;

// Seconds a rebuilding control must rest before it is applied.
inline constexpr double kSettleSeconds = 0.1;

// Reverb amount in percent of the reverb's wet gain -> the controller's amount
// (wet gain = 0.35 x amount).
// The reverb refuses a wet gain above 1, so the top of the range is pulled in
// by the float rounding of 1 / 0.35.
inline float reverbAmountForPercent(float percent) {
    float a = percent / 35.0f;
    while (0.35f * a > 1.0f) a = std::nextafter(a, 0.0f);
    return a;
}
// Delay time in seconds (0.2 ... 1.0) -> the controller's setting 0 ... 1.
inline float delaySettingForSeconds(float seconds) {
    return std::clamp((seconds - 0.2f) / 0.8f, 0.0f, 1.0f);
}
// Vibrato swing in cents -> the controller's width (depth 2 x width, 0.2
// semitones per unit of depth).
inline float vibratoWidthForCents(float cents) { return cents / 40.0f; }
// Tremolo swing in dB -> the controller's width (3 dB per unit).
inline float tremoloWidthForDecibels(float db) { return db / 3.0f; }

}  // namespace krt::lv2
