// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Synthesis of the default sample library: a plucked string (Karplus-Strong,
// tuned exactly through the phase delay of its loop filters, with a guitar-like
// body resonance) and a sustained organ tone (additive, strictly periodic after
// its attack so that it loops without a click). OFF.

#include <cstdint>
#include <string>
#include <vector>

namespace synth {

constexpr double kSampleRate = 48000.0;

double noteFrequency(double note);  // A4 = 69 = 440 Hz

// A plucked note that starts on `startNote` and, for a legato transition, glides
// to `endNote` after `glideAt` seconds over `glideTime` seconds.
struct PluckParams {
    double startNote = 60;
    double endNote = 60;
    double glideAt = 0.3;
    double glideTime = 0.06;
    double seconds = 1.4;
    int velocity = 100;  // 1..127: loudness and brightness
    uint32_t seed = 1;   // round-robin take
};
std::vector<float> pluck(const PluckParams& p);
// How long a plucked single of `note` rings: its decay to -60 dB (several
// seconds, longer for low strings), between 2.5 and 8 seconds.
double pluckRingSeconds(double note);

struct OrganParams {
    double startNote = 60;
    double endNote = 60;
    double glideAt = 0.35;
    double glideTime = 0.08;
    double seconds = 1.8;
    int velocity = 100;
    uint32_t seed = 1;
};
// The tone; `loopStart`/`loopEnd` (frames) receive a seamless loop of the steady
// part (whole periods) when the note does not glide.
std::vector<float> organ(const OrganParams& p, int32_t* loopStart, int32_t* loopEnd);

// Frequency of the strongest spectral peak within +-30 cents of `expected`,
// measured precisely (Hann-windowed transform maximised over frequency) on the
// window [start, start + length) of the samples.
double measureFrequency(const std::vector<float>& x, double expected, size_t start, size_t length);
// Deviation of a single from its note in cents, measured after the attack.
double centsOff(const std::vector<float>& x, double note);

// Writes mono 16-bit PCM WAV; false with `error`.
bool writeWav16(const std::string& path, const std::vector<float>& x, std::string* error);

}  // namespace synth
