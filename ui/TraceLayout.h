// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Where the circle trace may draw on the main screen: the annulus around the
// window's centre that the ring and its band keep to, chosen so that they
// never run through the note pictures and the readout. The widgets give their
// rectangles; the renderer takes the result as shares of the smaller side.
// No toolkit here: plain arithmetic, on the main thread (CT).

#include <vector>

namespace krt::ui {

struct LayoutRect {
    float x = 0, y = 0, width = 0, height = 0;
};

// How the renderer sizes the ring within an annulus (all as shares): the ring
// radius is ringShare of the smaller side unless the outer radius asks for
// less, outer / (1 + ripple + band); the band's half-width is band x radius.
struct RingProportions {
    float ringShare = 0.35f;
    float ripple = 0.15f;
    float band = 100.0f / 393.75f;
    // The inner disc kept free at least (the renderer's default), and the
    // outer radius at most (the window's edge).
    float innerShare = 0.2f;
    float outerShare = 0.5f;
};

struct TraceAnnulus {
    // The ring's centre in window coordinates, and the trace view around it:
    // the largest rectangle centred there inside the window.
    float centreX = 0, centreY = 0;
    float viewWidth = 0, viewHeight = 0;
    // Radii from the centre, as shares of the view's smaller side.
    float innerShare = 0.2f;
    float outerShare = 0.5f;
    // The ring's radius the renderer will draw, as a share of the view's smaller side.
    float ringShare = 0.35f;
    // False when no ring clears every rectangle; the whole window and the
    // renderer's defaults are given then.
    bool clear = true;
    float ringRadius() const { return ringShare * viewSide(); }
    float innerRadius() const { return innerShare * viewSide(); }
    float outerRadius() const { return outerShare * viewSide(); }
    float viewSide() const { return viewWidth < viewHeight ? viewWidth : viewHeight; }
};

// Pixels kept between the band and a rectangle.
inline constexpr float kTraceClearance = 4.0f;

// The ring of a window `width` x `height` that keeps clear of `keepClear`
// (window coordinates): of the rings that fit, centred across the window at
// its middle or in the middle of a free band between the rectangles, the
// largest. A rectangle may lie inside the inner disc or outside the outer
// circle, never across the annulus.
TraceAnnulus traceAnnulus(float width, float height, const std::vector<LayoutRect>& keepClear,
                          const RingProportions& ring = {});

// The radii (pixels from the window's centre) nearest and farthest of a rectangle.
float nearestDistance(float cx, float cy, const LayoutRect& r);
float farthestDistance(float cx, float cy, const LayoutRect& r);

}  // namespace krt::ui
