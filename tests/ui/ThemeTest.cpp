// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The interface's colours without a display: WCAG contrast, the lightness
// move that makes a text colour readable, and every text of the theme for the
// twelve note colours.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tuner/NoteNames.h"
#include "ui/Theme.h"

using namespace krt::ui;

namespace {

// HSL saturation and lightness of a colour.
std::pair<double, double> saturationLightness(const KRColor& c) {
    const double mx = std::max({c.red, c.green, c.blue}), mn = std::min({c.red, c.green, c.blue});
    const double l = (mx + mn) / 2;
    const double s = mx == mn ? 0 : (mx - mn) / (1 - std::fabs(2 * l - 1));
    return {s, l};
}

}  // namespace

TEST(Theme, ContrastRatioFollowsWcag) {
    struct Case {
        KRColor a, b;
        double want;
    };
    const Case cases[] = {
        {colorWithWhite(0), colorWithWhite(1), 21.0},
        {colorWithWhite(1), colorWithWhite(0), 21.0},  // order does not matter
        {colorWithWhite(0.5f), colorWithWhite(0.5f), 1.0},
        {colorWithWhite(119 / 255.0f), colorWithWhite(1), 4.48},  // #777 on white
        {{0, 0, 1, 1}, colorWithWhite(1), 8.59},
        {colorWithWhite(73 / 255.0f), colorWithWhite(17 / 255.0f), 2.10},  // grey 73 on #111
    };
    for (const auto& c : cases) EXPECT_NEAR(contrastRatio(c.a, c.b), c.want, 0.02);
    // A translucent plate: half black over white is mid grey.
    const KRColor half = composite({0, 0, 0, 0.5f}, colorWithWhite(1));
    EXPECT_NEAR(half.red, 0.5, 1e-6);
    EXPECT_EQ(half.alpha, 1.0f);
}

TEST(Theme, TooFaintTextMovesItsLightnessJustEnoughAndKeepsItsHue) {
    struct Case {
        KRColor text, background;
        bool lighter;
    };
    const Case cases[] = {
        {{0.3f, 0.3f, 0.6f, 1}, colorWithWhite(0), true},      // dark blue on black
        {{0.6f, 0.7f, 1.0f, 1}, colorWithWhite(0.9f), false},  // pastel blue on light grey
        {colorWithWhite(73 / 255.0f), {0.55f, 0.6f, 1.0f, 1}, false},  // grey row on a blue list
        {{1.0f, 0.5f, 0.2f, 1}, {0.5f, 0.25f, 0.1f, 1}, true},  // orange on brown
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(contrastRatio(c.text, c.background));
        ASSERT_LT(contrastRatio(c.text, c.background), kMinimumContrast);
        const KRColor got = withContrast(c.text, c.background);
        const double ratio = contrastRatio(got, c.background);
        EXPECT_GE(ratio, kMinimumContrast);
        EXPECT_LT(ratio, kMinimumContrast + 0.15);  // just enough
        EXPECT_NEAR(getHueColor(got), getHueColor(c.text), 0.01);
        const auto [s0, l0] = saturationLightness(c.text);
        const auto [s1, l1] = saturationLightness(got);
        if (l1 > 0.02 && l1 < 0.98) {
            EXPECT_NEAR(s1, s0, 0.02);
        }
        EXPECT_EQ(l1 > l0, c.lighter);
    }
    // A text that reads already stays exactly as it is.
    const KRColor fine{0.9f, 0.8f, 1.0f, 1};
    EXPECT_EQ(withContrast(fine, colorWithWhite(0)), fine);
}

TEST(Theme, EveryTextReadsForTheTwelveNoteColours) {
    for (int32_t pc = 0; pc < 12; ++pc) {
        SCOPED_TRACE(krt::getNoteNameByNote(60 + pc));
        const Theme t = themeForPitchClass(pc);
        const auto pairs = textPairs(t);
        ASSERT_GE(pairs.size(), 12u);
        for (const auto& p : pairs)
            EXPECT_GE(contrastRatio(p.text, p.background), kMinimumContrast) << p.name;
        // The Parts' assignments where they read: captions light, pitch
        // buttons strong, segment titles light (all pastels on near-black).
        EXPECT_EQ(t.caption, t.light);
        EXPECT_EQ(t.buttonTitle, t.strong);
        EXPECT_EQ(t.segments.title, t.light);
        EXPECT_EQ(t.listBackground, t.strong);
        EXPECT_EQ(t.menuBackground, t.light);
        // The plate over the trace stays translucent.
        EXPECT_GT(t.overlayBacking.alpha, 0.5f);
        EXPECT_LT(t.overlayBacking.alpha, 1.0f);
    }
    // The Part's grey row text falls short on some strong colours: those rows
    // get a darker grey (a grey has no hue to keep).
    int darkened = 0;
    for (int32_t pc = 0; pc < 12; ++pc) {
        const Theme t = themeForPitchClass(pc);
        EXPECT_EQ(t.listText.red, t.listText.green);
        EXPECT_LE(t.listText.red, 73 / 255.0f + 1e-6f);
        if (t.listText.red < 73 / 255.0f - 1e-4f) ++darkened;
    }
    EXPECT_GT(darkened, 0);
}
