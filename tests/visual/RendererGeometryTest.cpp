// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The band geometry and the colours of the circle-trace renderer, without GL.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "visual/KRRenderer.h"

using krt::AudioObject;
using krt::KRLineVertex;
using krt::KRRenderer;

namespace {

// S points on the unit circle.
std::vector<float> circlePoints(int size) {
    std::vector<float> p(2 * static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
        p[2 * size_t(i)] = float(std::cos(2 * M_PI * i / 500.0));
        p[2 * size_t(i) + 1] = float(std::sin(2 * M_PI * i / 500.0));
    }
    return p;
}

float fadedTwice(int index, int fade, int size) {
    float a = 1.0f;
    KRRenderer::calculateAlpha(&a, index, fade, size);
    KRRenderer::calculateAlpha(&a, index, fade, size);
    return a;
}

}  // namespace

TEST(RendererGeometry, SizeChangeSetsRadiusAndBandWidth) {
    KRRenderer r(nullptr);
    EXPECT_EQ(r.viewportWidth(), 540u);
    EXPECT_EQ(r.viewportHeight(), 960u);
    EXPECT_EQ(r.circleRadius(), 100.0f);
    EXPECT_FALSE(r.enableMultiSampling());
    r.drawableSizeWillChange(1125, 2436);
    EXPECT_EQ(r.viewportWidth(), 1125u);
    EXPECT_EQ(r.viewportHeight(), 2436u);
    EXPECT_FLOAT_EQ(r.circleRadius(), 393.75f);
    // The edges lie 100 / 393.75 point units either side of the line, 200 pixels apart.
    const auto p = circlePoints(1000);
    std::vector<KRLineVertex> v(8000);
    ASSERT_EQ(r.writeBands(p.data(), 1000, 0, v.data()), 4000);
    const float d = 100.0f / 393.75f;
    for (int i : {0, 1, 400, 999}) {
        const float* c = p.data() + 2 * i;
        EXPECT_NEAR(std::hypot(r.innerLine()[2 * i] - c[0], r.innerLine()[2 * i + 1] - c[1]), d,
                    1e-5);
        EXPECT_NEAR(std::hypot(r.outerLine()[2 * i] - c[0], r.outerLine()[2 * i + 1] - c[1]), d,
                    1e-5);
        // The offset is the tangent turned clockwise: on a counter-clockwise
        // circle the inner line (P + n) lies outside, the outer line inside.
        EXPECT_NEAR(std::hypot(r.innerLine()[2 * i], r.innerLine()[2 * i + 1]), 1 + d, 1e-4);
        EXPECT_NEAR(std::hypot(r.outerLine()[2 * i], r.outerLine()[2 * i + 1]), 1 - d, 1e-4);
    }
    // Vertices are in pixels: the centre line at radius 393.75.
    EXPECT_NEAR(std::hypot(v[400 * 4].x, v[400 * 4].y), 393.75, 1e-2);
    EXPECT_NEAR(std::hypot(v[400 * 4 + 1].x, v[400 * 4 + 1].y), 393.75 + 100, 1e-2);
    EXPECT_NEAR(std::hypot(v[4000 + 400 * 4 + 1].x, v[4000 + 400 * 4 + 1].y), 393.75 - 100, 1e-2);
}

TEST(RendererGeometry, EndFadeOfAThousandPoints) {
    KRRenderer r(nullptr);
    const auto p = circlePoints(1000);
    std::vector<KRLineVertex> v(8000);
    ASSERT_EQ(r.writeBands(p.data(), 1000, 0, v.data()), 4000);  // F = 150, M = 4000
    auto centreAlpha = [&](int point) { return v[size_t(4 * point)].alpha; };
    EXPECT_EQ(centreAlpha(0), 0.0f);
    for (int i = 150; i <= 849; ++i) ASSERT_EQ(centreAlpha(i), 1.0f) << i;
    EXPECT_LT(centreAlpha(140), 1.0f);
    EXPECT_LT(centreAlpha(860), 1.0f);
    // The last point: d = 1, faded twice: (1 - u^4)^2 with u = 1 - 1/150.
    const double u = 1.0 - 1.0 / 150.0;
    EXPECT_NEAR(centreAlpha(999), std::pow(1 - std::pow(u, 4), 2), 1e-6);
    EXPECT_GT(centreAlpha(999), 0.0f);
    // Rising from the start; the edges always transparent.
    for (int i = 1; i < 150; ++i) ASSERT_GT(centreAlpha(i), centreAlpha(i - 1)) << i;
    for (int q = 0; q < 1000; ++q) {
        ASSERT_EQ(v[size_t(4 * q + 1)].alpha, 0.0f);
        ASSERT_EQ(v[size_t(4 * q + 3)].alpha, 0.0f);
    }
    // Both bands carry the same fade.
    for (int i : {0, 10, 500, 999}) EXPECT_EQ(v[size_t(4000 + 4 * i)].alpha, centreAlpha(i));
}

TEST(RendererGeometry, AlphaFadeTable) {
    struct Case {
        int index, fade, size;
        float alpha;
    };
    const Case cases[] = {
        {0, 150, 1000, 0.0f},
        {150, 150, 1000, 1.0f},
        {849, 150, 1000, 1.0f},
        {0, 0, 6, 1.0f},  // S = 6: F = 0, nothing faded
        {5, 0, 6, 1.0f},
        {75, 150, 1000, float(std::pow(1 - std::pow(0.5, 4), 2))},
        {925, 150, 1000, float(std::pow(1 - std::pow(0.5, 4), 2))},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(fadedTwice(c.index, c.fade, c.size), c.alpha, 1e-6)
            << c.index << " of " << c.size << " fade " << c.fade;
}

TEST(RendererGeometry, SkipJoinsEveryThirdPoint) {
    KRRenderer r(nullptr);
    r.drawableSizeWillChange(1000, 1000);
    const auto p = circlePoints(1000);
    std::vector<KRLineVertex> v(2 * 4 * 1000, KRLineVertex{-1, -1, -1, -1});
    const int32_t m = r.writeBands(p.data(), 1000, 2, v.data());
    EXPECT_EQ(m, 4 * 333);
    const float radius = r.circleRadius();
    for (int q = 0; q < 333; ++q) {
        const int i = 3 * q;
        const int j = q == 332 ? 999 : i + 3;
        ASSERT_FLOAT_EQ(v[size_t(4 * q)].x, p[2 * size_t(i)] * radius) << q;
        ASSERT_FLOAT_EQ(v[size_t(4 * q + 2)].x, p[2 * size_t(j)] * radius) << q;
    }
    // The last quad joins points 996 and 999; nothing is written beyond 2M.
    EXPECT_FLOAT_EQ(v[4 * 332].y, p[2 * 996 + 1] * radius);
    EXPECT_FLOAT_EQ(v[4 * 332 + 2].y, p[2 * 999 + 1] * radius);
    EXPECT_EQ(v[size_t(2 * m)].alpha, -1.0f);
}

TEST(RendererGeometry, FewPointsAndStandingPoints) {
    KRRenderer r(nullptr);
    std::vector<KRLineVertex> v(128);
    // S = 6 with k = 0: F = 0, every centre vertex opaque.
    const auto p = circlePoints(6);
    ASSERT_EQ(r.writeBands(p.data(), 6, 0, v.data()), 24);
    for (int q = 0; q < 6; ++q) EXPECT_EQ(v[size_t(4 * q)].alpha, 1.0f);
    // One point or none: no band.
    EXPECT_EQ(r.writeBands(p.data(), 1, 0, v.data()), 0);
    EXPECT_EQ(r.writeBands(p.data(), 0, 0, v.data()), 0);
    // Points that do not move (a silent radius of 0) give finite vertices.
    const std::vector<float> still(2 * 10, 0.0f);
    ASSERT_EQ(r.writeBands(still.data(), 10, 0, v.data()), 40);
    for (int i = 0; i < 80; ++i) {
        ASSERT_TRUE(std::isfinite(v[size_t(i)].x) && std::isfinite(v[size_t(i)].y)) << i;
    }
}

TEST(RendererGeometry, ChangeNoteSetsHueAndTurnLength) {
    auto audio = std::make_unique<AudioObject>();
    KRRenderer r(audio.get());
    r.changeNote(0, 733.85f);
    EXPECT_FLOAT_EQ(r.baseHue(), 0.625f);
    EXPECT_EQ(audio->glBufferLength(), 733);
    r.changeNote(7, 218.18182f);
    EXPECT_FLOAT_EQ(r.baseHue(), 4.708333f);
    EXPECT_EQ(audio->glBufferLength(), 218);
}

TEST(RendererGeometry, UpdateStateTakesTheOscilloscopePoints) {
    auto audio = std::make_unique<AudioObject>();
    KRRenderer r(audio.get());
    r.changeNote(9, 218.18182f);
    std::vector<float> x(256, 0.0f);
    std::vector<KRLineVertex> v(size_t(KRRenderer::kMaxVertices));
    // Frames keep asking for swaps; a few callbacks later there is a band.
    int32_t m = 0;
    for (int i = 0; i < 20; ++i) {
        audio->feedMono(x.data(), 256);
        m = r.updateState(v.data());
    }
    EXPECT_GT(r.lastSize(), 2);
    EXPECT_EQ(m, 4 * (r.lastSize() / (r.lastSkipSample() + 1)));
    EXPECT_EQ(r.slVertexCount(), uint64_t(m));
}

TEST(RendererColour, MainScreenPastels) {
    struct Case {
        float h, s, v;
        float r, g, b;
    };
    const Case cases[] = {
        {0.7916667f, 0.4f, 1.0f, 0.95f, 0.6f, 1.0f},     // C
        {6.0416667f, 0.4f, 1.0f, 1.0f, 0.7402f, 0.6f},   // A
    };
    for (const Case& c : cases) {
        const auto color = krt::bHSVToRGB(c.h, c.s, c.v);
        EXPECT_NEAR(color.red, c.r, 1e-4) << c.h;
        EXPECT_NEAR(color.green, c.g, 1e-4) << c.h;
        EXPECT_NEAR(color.blue, c.b, 1e-4) << c.h;
        EXPECT_EQ(color.alpha, 1.0f);
    }
    // The trace of a note has the screen's colour for the same note.
    for (int note = 0; note < 12; ++note) {
        KRRenderer r(nullptr);
        r.changeNote(note, 0);
        const auto trace = KRRenderer::traceColor(r.baseHue());
        const auto screen =
            krt::bHSVToRGB(krt::noteHue(note), 0.4f, 1);
        EXPECT_NEAR(trace.red, screen.red, 1e-5) << note;
        EXPECT_NEAR(trace.green, screen.green, 1e-5) << note;
        EXPECT_NEAR(trace.blue, screen.blue, 1e-5) << note;
    }
}

TEST(RendererGeometry, BandWidthFollowsTheRingAndThePixelRatio) {
    struct Case {
        double width, height, ratio;
        float radius, halfWidth;  // device pixels
    };
    const Case cases[] = {
        {1125, 2436, 3, 393.75f, 100.0f},              // the phone the proportion comes from
        {480, 800, 1, 168.0f, 168.0f * 100 / 393.75f},  // a desktop window: a band of 85 pixels
        {960, 1600, 2, 336.0f, 336.0f * 100 / 393.75f},  // the same window at twice the pixels
        {1280, 800, 1, 280.0f, 280.0f * 100 / 393.75f},
        {30, 30, 2, 10.5f, 6.0f},  // a tiny ring keeps a band of 3 device-independent pixels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        KRRenderer r(nullptr);
        r.setPixelRatio(c.ratio);
        r.drawableSizeWillChange(c.width, c.height);
        EXPECT_FLOAT_EQ(r.circleRadius(), c.radius);
        EXPECT_NEAR(KRRenderer::bandHalfWidthPixels(r.circleRadius(), c.ratio), c.halfWidth, 1e-3);
        // The vertices of a circle of radius 1: edges at radius +- the half-width.
        const auto p = circlePoints(1000);
        std::vector<KRLineVertex> v(8000);
        ASSERT_EQ(r.writeBands(p.data(), 1000, 0, v.data()), 4000);
        EXPECT_NEAR(std::hypot(v[400 * 4].x, v[400 * 4].y), c.radius, 1e-2);
        if (c.width > 100) {
            EXPECT_NEAR(std::hypot(v[400 * 4 + 1].x, v[400 * 4 + 1].y), c.radius + c.halfWidth, 1e-2);
            EXPECT_NEAR(std::hypot(v[4000 + 400 * 4 + 1].x, v[4000 + 400 * 4 + 1].y),
                        c.radius - c.halfWidth, 1e-2);
        }
    }
    // The same window on a display of twice the density: twice the pixels, the same look.
    EXPECT_FLOAT_EQ(KRRenderer::bandHalfWidthPixels(336, 2) / 336,
                    KRRenderer::bandHalfWidthPixels(168, 1) / 168);
}

TEST(RendererGeometry, TheBandStaysInItsAnnulus) {
    // A ring whose ripple runs far too wide (a loud input at the fixed level):
    // radii from -0.5 (through the centre) to 2.5. The band never reaches into
    // the inner fifth of the smaller side, nor past the drawable's edge.
    for (auto [w, h] : {std::pair{480.0, 800.0}, {1280.0, 800.0}, {600.0, 600.0}}) {
        SCOPED_TRACE(w);
        KRRenderer r(nullptr);
        r.drawableSizeWillChange(w, h);
        const int size = 2000;
        std::vector<float> p(2 * size);
        for (int i = 0; i < size; ++i) {
            const double angle = 2 * M_PI * i / 500.0;
            const double rho = 1.0 + 1.5 * std::sin(2 * M_PI * i / 37.0);
            p[2 * size_t(i)] = float(rho * std::cos(angle));
            p[2 * size_t(i) + 1] = float(rho * std::sin(angle));
        }
        std::vector<KRLineVertex> v(size_t(8 * size));
        const int32_t m = r.writeBands(p.data(), size, 0, v.data());
        ASSERT_EQ(m, 4 * size);
        const double smaller = std::min(w, h);
        EXPECT_FLOAT_EQ(r.annulusInner(), float(0.2 * smaller));
        EXPECT_FLOAT_EQ(r.annulusOuter(), float(0.5 * smaller));
        double lowest = 1e9, highest = 0;
        for (int i = 0; i < 2 * m; ++i) {
            const double rho = std::hypot(v[size_t(i)].x, v[size_t(i)].y);
            lowest = std::min(lowest, rho);
            highest = std::max(highest, rho);
        }
        EXPECT_GE(lowest, r.annulusInner() - 0.5);
        EXPECT_LE(highest, r.annulusOuter() + 0.5);
        // Points that fit are drawn where they are (point 0 lies on the ring).
        EXPECT_NEAR(r.ringLine()[0], p[0], 1e-6);
        EXPECT_NEAR(r.ringLine()[1], p[1], 1e-6);
    }
}

TEST(RendererGeometry, VertexRoomMatchesTheLargestCopy) {
    // The reader's copy keeps fewer than four turns of the longest length, so
    // the vertex buffers hold 2 bands x 4 vertices x that many points, not the
    // five whole ring buffers the copy gathers from.
    EXPECT_EQ(AudioObject::kMaxFramePoints, 4 * AudioObject::kMaxTurnLength - 1);
    EXPECT_EQ(KRRenderer::kMaxVertices, 8 * AudioObject::kMaxFramePoints);
    EXPECT_LT(KRRenderer::kVertexBufferBytes, size_t(3) << 20);
    // A larger count than a copy can give draws its oldest points only.
    KRRenderer r(nullptr);
    r.drawableSizeWillChange(1280, 800);
    const int big = AudioObject::kMaxFramePoints + 500;
    const auto p = circlePoints(big);
    std::vector<KRLineVertex> v(size_t(KRRenderer::kMaxVertices));
    EXPECT_EQ(r.writeBands(p.data(), big, 0, v.data()), 4 * AudioObject::kMaxFramePoints);
}

TEST(RendererGeometry, ANarrowerAnnulusTakesASmallerRing) {
    // A wide window whose host keeps the top and bottom fifth for its text.
    KRRenderer r(nullptr);
    r.setAnnulus(0.2f, 0.3f);
    r.drawableSizeWillChange(1280, 800);
    const float outer = 0.3f * 800;
    EXPECT_FLOAT_EQ(r.annulusOuter(), outer);
    EXPECT_LT(r.circleRadius(), 0.35f * 800);
    // The widest automatic ripple with its band just fits.
    const float widest = r.circleRadius() * (1 + AudioObject::kAutoRipple) +
                         KRRenderer::bandHalfWidthPixels(r.circleRadius(), 1.0);
    EXPECT_NEAR(widest, outer, 0.5);
    // The default annulus keeps the ring of 0.35 x the smaller side.
    KRRenderer plain(nullptr);
    plain.drawableSizeWillChange(1280, 800);
    EXPECT_FLOAT_EQ(plain.circleRadius(), 280.0f);
    // Nonsense is refused.
    plain.setAnnulus(0.6f, 0.4f);
    EXPECT_FLOAT_EQ(plain.annulusOuter(), 400.0f);
}

TEST(RendererGeometry, TheRingAtRestIsAWholeStillCircle) {
    // Whatever part of a turn the buffers hold (here a quarter turn of a
    // fresh start), the frame at rest is the plain circle, opaque at every
    // angle: three turns whose end fades overlap.
    auto audio = std::make_unique<AudioObject>();
    audio->updateBufferLength(2.0f * 48000.0f / 440.0f);
    const int32_t n = audio->glBufferLength();
    std::vector<float> quarter(size_t(n / 4), 0.3f);
    const float* buffers[] = {quarter.data()};
    audio->feedData(uint32_t(quarter.size()), buffers, 1);
    KRRenderer r(audio.get());
    r.drawableSizeWillChange(480, 800);
    std::vector<KRLineVertex> v(size_t(KRRenderer::kMaxVertices));
    const int32_t m = r.updateState(v.data(), true);
    ASSERT_EQ(r.lastSize(), 3 * n + 1);
    ASSERT_EQ(m, 4 * (3 * n + 1));
    // Every opaque vertex (the line itself) lies on the ring.
    // In steps of 3.6 degrees (a turn has 218 points here).
    std::vector<bool> lit(100, false);
    for (int32_t i = 0; i < 2 * m; ++i) {
        const KRLineVertex& p = v[size_t(i)];
        if (p.alpha < 0.999f) continue;
        EXPECT_NEAR(std::hypot(p.x, p.y), r.circleRadius(), 0.01 * r.circleRadius());
        const double share = (std::atan2(p.y, p.x) + M_PI) / (2 * M_PI);
        lit[size_t(std::min(99, int(share * 100)))] = true;
    }
    int dark = 0;
    for (bool l : lit) dark += l ? 0 : 1;
    EXPECT_EQ(dark, 0) << "steps of the ring not drawn at full strength";
    // Two frames at rest are the same frame.
    std::vector<KRLineVertex> again(size_t(KRRenderer::kMaxVertices));
    ASSERT_EQ(r.updateState(again.data(), true), m);
    EXPECT_EQ(0, std::memcmp(v.data(), again.data(), size_t(2 * m) * sizeof(KRLineVertex)));
}
