// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/TraceLayout.h"

#include <algorithm>
#include <cmath>

namespace krt::ui {

float nearestDistance(float cx, float cy, const LayoutRect& r) {
    const float dx = std::max({r.x - cx, 0.0f, cx - (r.x + r.width)});
    const float dy = std::max({r.y - cy, 0.0f, cy - (r.y + r.height)});
    return std::hypot(dx, dy);
}

float farthestDistance(float cx, float cy, const LayoutRect& r) {
    const float dx = std::max(std::fabs(r.x - cx), std::fabs(r.x + r.width - cx));
    const float dy = std::max(std::fabs(r.y - cy), std::fabs(r.y + r.height - cy));
    return std::hypot(dx, dy);
}

namespace {

// The best ring around (cx, cy), or a negative radius when none fits.
TraceAnnulus ringAround(float width, float height, float cx, float cy,
                        const std::vector<LayoutRect>& rects, const RingProportions& ring,
                        float* radiusOut) {
    TraceAnnulus best;
    best.centreX = cx;
    best.centreY = cy;
    best.viewWidth = 2 * std::min(cx, width - cx);
    best.viewHeight = 2 * std::min(cy, height - cy);
    *radiusOut = -1;
    const float side = std::min(best.viewWidth, best.viewHeight);
    if (!(side > 0)) return best;
    // The outer circle stops at the view's edge or just short of a
    // rectangle; everything nearer than it must then lie in the inner disc.
    const float cap = ring.outerShare * side;
    std::vector<float> outers{cap};
    for (const LayoutRect& r : rects) {
        const float o = nearestDistance(cx, cy, r) - kTraceClearance;
        if (o > 0 && o < cap) outers.push_back(o);
    }
    for (const float outer : outers) {
        const float radius = std::min(ring.ringShare * side, outer / (1 + ring.ripple + ring.band));
        // The inner disc: what the rectangles need, and at most what the
        // plain ring's band leaves (a small ring keeps a small disc).
        float inner = std::min(ring.innerShare * side, radius * (1 - ring.band));
        for (const LayoutRect& r : rects)
            if (nearestDistance(cx, cy, r) - kTraceClearance < outer)
                inner = std::max(inner, farthestDistance(cx, cy, r) + kTraceClearance);
        if (radius * (1 - ring.band) < inner || radius <= *radiusOut) continue;
        *radiusOut = radius;
        best.innerShare = inner / side;
        best.outerShare = outer / side;
        best.ringShare = radius / side;
    }
    return best;
}

}  // namespace

TraceAnnulus traceAnnulus(float width, float height, const std::vector<LayoutRect>& keepClear,
                          const RingProportions& ring) {
    TraceAnnulus fallback;
    fallback.centreX = width / 2;
    fallback.centreY = height / 2;
    fallback.viewWidth = std::max(width, 0.0f);
    fallback.viewHeight = std::max(height, 0.0f);
    fallback.innerShare = ring.innerShare;
    fallback.outerShare = ring.outerShare;
    fallback.ringShare = ring.ringShare;
    std::vector<LayoutRect> rects;
    for (const LayoutRect& r : keepClear)
        if (r.width > 0 && r.height > 0) rects.push_back(r);
    if (!(width > 0 && height > 0)) return fallback;

    // Centres tried: the window's, and the middle of every band across the
    // window that no rectangle reaches into.
    std::vector<float> centres{height / 2};
    std::vector<std::pair<float, float>> spans;
    for (const LayoutRect& r : rects) spans.push_back({r.y, r.y + r.height});
    std::sort(spans.begin(), spans.end());
    float freeFrom = 0;
    for (const auto& [top, bottom] : spans) {
        if (top > freeFrom) centres.push_back((freeFrom + top) / 2);
        freeFrom = std::max(freeFrom, bottom);
    }
    if (height > freeFrom) centres.push_back((freeFrom + height) / 2);

    float bestRadius = -1;
    TraceAnnulus best = fallback;
    for (const float cy : centres) {
        float radius = -1;
        const TraceAnnulus a = ringAround(width, height, width / 2, cy, rects, ring, &radius);
        if (radius > bestRadius) {
            bestRadius = radius;
            best = a;
        }
    }
    if (bestRadius <= 0) {
        fallback.clear = rects.empty();
        return fallback;
    }
    best.clear = true;
    return best;
}

}  // namespace krt::ui
