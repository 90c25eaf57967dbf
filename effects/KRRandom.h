// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The effects' own pseudo-random generator for their fixed-seed designs: the
// "minimal standard" multiplicative congruential generator of Park & Miller
// (1988), computed with Schrage's method. Private state, so the designs never
// depend on or disturb the C library's rand() sequence.

#include <cstdint>

struct KRRandom {
    uint32_t state = 123459876;

    // Any thread: restarts the sequence. Seed 0 (not allowed by the recurrence)
    // is replaced by a fixed non-zero value.
    void seed(uint32_t s) noexcept {
        s %= 0x7fffffffu;
        state = s == 0 ? 123459876u : s;
    }
    // Next value in 1 ... 2^31 - 2.
    uint32_t next() noexcept {
        const int64_t hi = state / 127773;
        const int64_t lo = state % 127773;
        int64_t x = 16807 * lo - 2836 * hi;
        if (x < 0) x += 0x7fffffff;
        state = static_cast<uint32_t>(x);
        return state;
    }
};
