// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "platform/vdsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace krt::vdsp;

namespace {
std::vector<float> randomVector(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = d(g);
    return v;
}
}  // namespace

// Every element-wise operation against its scalar definition, at unit and
// non-unit strides and at lengths around the vector width.
TEST(Vdsp, ElementwiseOperationsMatchScalarReference) {
    for (size_t n : {0u, 1u, 7u, 8u, 9u, 33u, 2048u}) {
        for (ptrdiff_t s : {1, 3}) {
            const size_t m = n * static_cast<size_t>(s) + 1;
            auto a = randomVector(m, 1), b = randomVector(m, 2), c = randomVector(m, 3);
            std::vector<float> out(m, 0.0f);
            vsq(a.data(), s, out.data(), s, n);
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i * s], a[i * s] * a[i * s]);
            vadd(a.data(), s, b.data(), s, out.data(), s, n);
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i * s], a[i * s] + b[i * s]);
            vsub(a.data(), s, b.data(), s, out.data(), s, n);
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i * s], a[i * s] - b[i * s]);
            vmul(a.data(), s, b.data(), s, out.data(), s, n);
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i * s], a[i * s] * b[i * s]);
            vsmul(a.data(), s, 0.5f, out.data(), s, n);
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i * s], a[i * s] * 0.5f);
            vsadd(a.data(), s, 0.25f, out.data(), s, n);
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i * s], a[i * s] + 0.25f);
            vma(a.data(), s, b.data(), s, c.data(), s, out.data(), s, n);
            for (size_t i = 0; i < n; ++i) ASSERT_FLOAT_EQ(out[i * s], a[i * s] * b[i * s] + c[i * s]);
            vsma(a.data(), s, 2.0f, c.data(), s, out.data(), s, n);
            for (size_t i = 0; i < n; ++i) ASSERT_FLOAT_EQ(out[i * s], a[i * s] * 2.0f + c[i * s]);

            double sum = 0, sumsq = 0;
            float mx = -INFINITY, mg = 0;
            for (size_t i = 0; i < n; ++i) {
                sum += a[i * s];
                sumsq += a[i * s] * a[i * s];
                mx = std::max(mx, a[i * s]);
                mg = std::max(mg, std::fabs(a[i * s]));
            }
            EXPECT_NEAR(sve(a.data(), s, n), sum, 1e-4);
            EXPECT_NEAR(svesq(a.data(), s, n), sumsq, 1e-3);
            EXPECT_EQ(maxv(a.data(), s, n), mx);
            EXPECT_EQ(maxmgv(a.data(), s, n), mg);
        }
    }
}

TEST(Vdsp, InPlaceScalarMultiply) {
    std::vector<float> v = {1, 2, 3, 4, 5};
    vsmul(v.data(), 1, 3.0f, v.data(), 1, v.size());
    EXPECT_EQ(v, (std::vector<float>{3, 6, 9, 12, 15}));
}

TEST(Vdsp, RampAndFillAndClip) {
    std::vector<float> r(5);
    vramp(1.0f, 0.5f, r.data(), 1, 5);
    EXPECT_EQ(r, (std::vector<float>{1.0f, 1.5f, 2.0f, 2.5f, 3.0f}));
    vfill(7.0f, r.data(), 2, 3);
    EXPECT_EQ(r, (std::vector<float>{7.0f, 1.5f, 7.0f, 2.5f, 7.0f}));
    vclip(r.data(), 1, 2.0f, 5.0f, r.data(), 1, 5);
    EXPECT_EQ(r, (std::vector<float>{5.0f, 2.0f, 5.0f, 2.5f, 5.0f}));
    vclr(r.data(), 1, 5);
    EXPECT_EQ(r, std::vector<float>(5, 0.0f));
}

TEST(Vdsp, QuadraticInterpolationHitsSamplesAndFollowsAParabola) {
    // On a parabola the quadratic interpolation is exact.
    std::vector<float> a(16);
    for (size_t i = 0; i < a.size(); ++i) a[i] = 0.5f * i * i - 2.0f * i + 1.0f;
    std::vector<float> pos = {1.0f, 2.5f, 7.25f, 13.9f, 0.5f};
    std::vector<float> out(pos.size());
    vqint(a.data(), pos.data(), 1, out.data(), 1, pos.size(), a.size());
    for (size_t k = 0; k < 4; ++k) {
        const float p = pos[k];
        EXPECT_NEAR(out[k], 0.5f * p * p - 2.0f * p + 1.0f, 1e-4) << p;
    }
    // Below 1 the index is held at 1 and the fraction goes negative: still on the parabola.
    EXPECT_NEAR(out[4], 0.5f * 0.25f - 1.0f + 1.0f, 1e-4);
}
