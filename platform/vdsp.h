// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Vector operations named after the vDSP functions they replace. Plain loops
// over restrict-qualified pointers, written so that GCC vectorises them at -O2.
// All are RT-safe. Strides are in elements, as in vDSP; the _1 fast paths are
// taken when every stride is 1.

#include <cstddef>
#include <cstdint>

namespace krt::vdsp {

using Length = size_t;

// C[n] = 0
void vclr(float* c, ptrdiff_t sc, Length n) noexcept;
// C[n] = a
void vfill(float a, float* c, ptrdiff_t sc, Length n) noexcept;
// C[n] = A[n]
void mmov(const float* a, float* c, Length n) noexcept;
// C[n] = A[n]^2
void vsq(const float* a, ptrdiff_t sa, float* c, ptrdiff_t sc, Length n) noexcept;
// C[n] = A[n] + B[n]
void vadd(const float* a, ptrdiff_t sa, const float* b, ptrdiff_t sb, float* c, ptrdiff_t sc,
          Length n) noexcept;
// C[n] = A[n] - B[n]  (note: vDSP_vsub subtracts the first argument; this one does not)
void vsub(const float* a, ptrdiff_t sa, const float* b, ptrdiff_t sb, float* c, ptrdiff_t sc,
          Length n) noexcept;
// C[n] = A[n] * B[n]
void vmul(const float* a, ptrdiff_t sa, const float* b, ptrdiff_t sb, float* c, ptrdiff_t sc,
          Length n) noexcept;
// C[n] = A[n] * b
void vsmul(const float* a, ptrdiff_t sa, float b, float* c, ptrdiff_t sc, Length n) noexcept;
// C[n] = A[n] + b
void vsadd(const float* a, ptrdiff_t sa, float b, float* c, ptrdiff_t sc, Length n) noexcept;
// D[n] = A[n] * b + C[n]
void vsma(const float* a, ptrdiff_t sa, float b, const float* c, ptrdiff_t sc, float* d,
          ptrdiff_t sd, Length n) noexcept;
// D[n] = A[n] * B[n] + C[n]
void vma(const float* a, ptrdiff_t sa, const float* b, ptrdiff_t sb, const float* c,
         ptrdiff_t sc, float* d, ptrdiff_t sd, Length n) noexcept;
// returns sum of A[n]
float sve(const float* a, ptrdiff_t sa, Length n) noexcept;
// returns sum of A[n]^2
float svesq(const float* a, ptrdiff_t sa, Length n) noexcept;
// returns max of A[n]; -infinity when n is 0
float maxv(const float* a, ptrdiff_t sa, Length n) noexcept;
// returns max of |A[n]|; 0 when n is 0
float maxmgv(const float* a, ptrdiff_t sa, Length n) noexcept;
// C[n] = a + n * b  (single precision accumulation as in vDSP_vramp)
void vramp(float a, float b, float* c, ptrdiff_t sc, Length n) noexcept;
// C[n] = clamp(A[n], lo, hi)
void vclip(const float* a, ptrdiff_t sa, float lo, float hi, float* c, ptrdiff_t sc,
           Length n) noexcept;
// Quadratic interpolation, as vDSP_vqint: for each position p = B[n], with
// j = max(trunc(p), 1) clamped to m - 2 and f = p - j,
// C[n] = (A[j-1] (f^2 - f) + A[j] (2 - 2 f^2) + A[j+1] (f^2 + f)) / 2.
// m is the number of readable elements of A (at least 3).
void vqint(const float* a, const float* b, ptrdiff_t sb, float* c, ptrdiff_t sc, Length n,
           Length m) noexcept;

}  // namespace krt::vdsp
