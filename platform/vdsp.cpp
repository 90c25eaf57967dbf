// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "platform/vdsp.h"

#include <algorithm>
#include <limits>

namespace krt::vdsp {


void vclr(float* c, ptrdiff_t sc, Length n) noexcept { vfill(0.0f, c, sc, n); }

void vfill(float a, float* __restrict c, ptrdiff_t sc, Length n) noexcept {
    if (sc == 1) {
        for (Length i = 0; i < n; ++i) c[i] = a;
        return;
    }
    for (Length i = 0; i < n; ++i) c[i * sc] = a;
}

void mmov(const float* __restrict a, float* __restrict c, Length n) noexcept {
    for (Length i = 0; i < n; ++i) c[i] = a[i];
}

void vsq(const float* __restrict a, ptrdiff_t sa, float* __restrict c, ptrdiff_t sc,
         Length n) noexcept {
    if (sa == 1 && sc == 1) {
        for (Length i = 0; i < n; ++i) c[i] = a[i] * a[i];
        return;
    }
    for (Length i = 0; i < n; ++i) c[i * sc] = a[i * sa] * a[i * sa];
}

void vadd(const float* __restrict a, ptrdiff_t sa, const float* __restrict b, ptrdiff_t sb,
          float* __restrict c, ptrdiff_t sc, Length n) noexcept {
    if (sa == 1 && sb == 1 && sc == 1) {
        for (Length i = 0; i < n; ++i) c[i] = a[i] + b[i];
        return;
    }
    for (Length i = 0; i < n; ++i) c[i * sc] = a[i * sa] + b[i * sb];
}

void vsub(const float* __restrict a, ptrdiff_t sa, const float* __restrict b, ptrdiff_t sb,
          float* __restrict c, ptrdiff_t sc, Length n) noexcept {
    if (sa == 1 && sb == 1 && sc == 1) {
        for (Length i = 0; i < n; ++i) c[i] = a[i] - b[i];
        return;
    }
    for (Length i = 0; i < n; ++i) c[i * sc] = a[i * sa] - b[i * sb];
}

void vmul(const float* __restrict a, ptrdiff_t sa, const float* __restrict b, ptrdiff_t sb,
          float* __restrict c, ptrdiff_t sc, Length n) noexcept {
    if (sa == 1 && sb == 1 && sc == 1) {
        for (Length i = 0; i < n; ++i) c[i] = a[i] * b[i];
        return;
    }
    for (Length i = 0; i < n; ++i) c[i * sc] = a[i * sa] * b[i * sb];
}

void vsmul(const float* a, ptrdiff_t sa, float b, float* c, ptrdiff_t sc, Length n) noexcept {
    // In place is allowed (a == c), so no restrict here; the unit-stride loop still vectorises.
    if (sa == 1 && sc == 1) {
        for (Length i = 0; i < n; ++i) c[i] = a[i] * b;
        return;
    }
    for (Length i = 0; i < n; ++i) c[i * sc] = a[i * sa] * b;
}

void vsadd(const float* a, ptrdiff_t sa, float b, float* c, ptrdiff_t sc, Length n) noexcept {
    if (sa == 1 && sc == 1) {
        for (Length i = 0; i < n; ++i) c[i] = a[i] + b;
        return;
    }
    for (Length i = 0; i < n; ++i) c[i * sc] = a[i * sa] + b;
}

void vsma(const float* a, ptrdiff_t sa, float b, const float* c, ptrdiff_t sc, float* d,
          ptrdiff_t sd, Length n) noexcept {
    if (sa == 1 && sc == 1 && sd == 1) {
        for (Length i = 0; i < n; ++i) d[i] = a[i] * b + c[i];
        return;
    }
    for (Length i = 0; i < n; ++i) d[i * sd] = a[i * sa] * b + c[i * sc];
}

void vma(const float* a, ptrdiff_t sa, const float* b, ptrdiff_t sb, const float* c,
         ptrdiff_t sc, float* d, ptrdiff_t sd, Length n) noexcept {
    if (sa == 1 && sb == 1 && sc == 1 && sd == 1) {
        for (Length i = 0; i < n; ++i) d[i] = a[i] * b[i] + c[i];
        return;
    }
    for (Length i = 0; i < n; ++i) d[i * sd] = a[i * sa] * b[i * sb] + c[i * sc];
}

float sve(const float* __restrict a, ptrdiff_t sa, Length n) noexcept {
    // Eight partial sums: vectorisable without -ffast-math and a little more exact.
    if (sa == 1) {
        float acc[8] = {};
        Length i = 0;
        for (; i + 8 <= n; i += 8)
            for (int k = 0; k < 8; ++k) acc[k] += a[i + k];
        float s = ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
        for (; i < n; ++i) s += a[i];
        return s;
    }
    float s = 0.0f;
    for (Length i = 0; i < n; ++i) s += a[i * sa];
    return s;
}

float svesq(const float* __restrict a, ptrdiff_t sa, Length n) noexcept {
    if (sa == 1) {
        float acc[8] = {};
        Length i = 0;
        for (; i + 8 <= n; i += 8)
            for (int k = 0; k < 8; ++k) acc[k] += a[i + k] * a[i + k];
        float s = ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
        for (; i < n; ++i) s += a[i] * a[i];
        return s;
    }
    float s = 0.0f;
    for (Length i = 0; i < n; ++i) s += a[i * sa] * a[i * sa];
    return s;
}

float maxv(const float* a, ptrdiff_t sa, Length n) noexcept {
    float m = -std::numeric_limits<float>::infinity();
    for (Length i = 0; i < n; ++i) m = std::max(m, a[i * sa]);
    return m;
}

float maxmgv(const float* a, ptrdiff_t sa, Length n) noexcept {
    float m = 0.0f;
    for (Length i = 0; i < n; ++i) {
        const float v = a[i * sa] < 0 ? -a[i * sa] : a[i * sa];
        m = std::max(m, v);
    }
    return m;
}

void vramp(float a, float b, float* c, ptrdiff_t sc, Length n) noexcept {
    for (Length i = 0; i < n; ++i) c[i * sc] = a + static_cast<float>(i) * b;
}

void vclip(const float* a, ptrdiff_t sa, float lo, float hi, float* c, ptrdiff_t sc,
           Length n) noexcept {
    for (Length i = 0; i < n; ++i) c[i * sc] = std::clamp(a[i * sa], lo, hi);
}

void vqint(const float* __restrict a, const float* __restrict b, ptrdiff_t sb,
           float* __restrict c, ptrdiff_t sc, Length n, Length m) noexcept {
    // With j = max(trunc(p), 1) (and at most m - 2) and f = p - j:
    // C = (A[j-1] (f^2 - f) + A[j] (2 - 2 f^2) + A[j+1] (f^2 + f)) / 2
    const ptrdiff_t top = static_cast<ptrdiff_t>(m) - 2;
    for (Length k = 0; k < n; ++k) {
        const float p = b[k * sb];
        ptrdiff_t j = static_cast<ptrdiff_t>(p);
        j = j < 1 ? 1 : (j > top ? top : j);
        const float f = p - static_cast<float>(j);
        const float f2 = f * f;
        c[k * sc] = (a[j - 1] * (f2 - f) + a[j] * (2.0f - 2.0f * f2) + a[j + 1] * (f2 + f)) * 0.5f;
    }
}

}  // namespace krt::vdsp
