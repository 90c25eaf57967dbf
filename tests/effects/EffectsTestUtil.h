// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Small signal helpers shared by the effects tests.

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace fxtest {

inline std::vector<float> sine(double freq, double rate, size_t n, double amp = 1.0) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] =
            static_cast<float>(amp * std::sin(2.0 * M_PI * freq * static_cast<double>(i) / rate));
    return v;
}

inline std::vector<float> noise(size_t n, uint32_t seed, float amp = 0.5f) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-amp, amp);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(gen);
    return v;
}

inline double rms(const float* x, size_t n) {
    double s = 0;
    for (size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / static_cast<double>(n));
}

inline double energy(const float* x, size_t n) {
    double s = 0;
    for (size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
    return s;
}

inline double peak(const float* x, size_t n) {
    double p = 0;
    for (size_t i = 0; i < n; ++i) p = std::max(p, static_cast<double>(std::fabs(x[i])));
    return p;
}

// Escapes a literal for the regular expressions of death tests.
inline std::string escapeRegex(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// The message of a failed DSP assertion, as a regular expression.
inline std::string assertionMessage(const std::string& condition, const std::string& source) {
    return "Assertion failed: \\(" + escapeRegex(condition) + "\\), function [A-Za-z_0-9]+, file " +
           source + ", line [0-9]+\\.";
}

}  // namespace fxtest
