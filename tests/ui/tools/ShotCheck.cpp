// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// krt-shot-check: properties of a screenshot of the main screen. The circle
// trace lies around the window's centre at 0.35 x its smaller side, and the
// coloured pixels carry the current note's hue.
//
//   krt-shot-check IMAGE X Y W H HUE
// prints the measured radius and hue; exit 0 when both are right, 1 when not,
// 2 on usage errors.

#include <QColor>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::printf("usage: krt-shot-check IMAGE X Y W H HUE\n"
                    "Checks a screenshot of the main screen in the window X Y W H: the circle\n"
                    "trace at 0.35 x the smaller side and the coloured pixels at hue HUE (0..1).\n");
        return 0;
    }
    if (argc != 7) {
        std::fprintf(stderr, "usage: krt-shot-check IMAGE X Y W H HUE\n");
        return 2;
    }
    const QImage shot(QString::fromLocal8Bit(argv[1]));
    if (shot.isNull()) {
        std::fprintf(stderr, "krt-shot-check: cannot read %s\n", argv[1]);
        return 2;
    }
    const int x0 = std::atoi(argv[2]), y0 = std::atoi(argv[3]), w = std::atoi(argv[4]),
              h = std::atoi(argv[5]);
    const double wantHue = std::atof(argv[6]);
    const double side = std::min(w, h);
    const double cx = x0 + w / 2.0, cy = y0 + h / 2.0;
    std::vector<double> radii, hues;
    for (int y = std::max(0, y0); y < std::min(shot.height(), y0 + h); ++y) {
        for (int x = std::max(0, x0); x < std::min(shot.width(), x0 + w); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.hsvSaturationF() < 0.15 || c.valueF() < 0.35) continue;
            hues.push_back(std::max(0.0f, c.hsvHueF()));
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            // The trace's area; the pictures and controls lie further out.
            if (d > 0.12 * side && d < 0.49 * side) radii.push_back(d);
        }
    }
    if (radii.size() < 200 || hues.empty()) {
        std::printf("no trace found (%zu trace pixels, %zu coloured)\n", radii.size(), hues.size());
        return 1;
    }
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    const double radius = median(radii), want = 0.35 * side;
    // Hue distance on the circle.
    const double hue = median(hues);
    double dh = std::fabs(hue - wantHue);
    dh = std::min(dh, 1.0 - dh);
    const bool ringOk = std::fabs(radius / want - 1.0) < 0.2;
    const bool hueOk = dh < 0.05;
    std::printf("ring radius %.1f px (expected %.1f = 0.35 x %.0f)%s; hue %.3f (expected %.3f)%s\n",
                radius, want, side, ringOk ? "" : " WRONG", hue, wantHue, hueOk ? "" : " WRONG");
    return ringOk && hueOk ? 0 : 1;
}
