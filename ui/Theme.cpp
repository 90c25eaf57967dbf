// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/Theme.h"

#include <algorithm>
#include <cmath>

namespace krt::ui {

namespace {

double linear(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

struct Hsl {
    double h, s, l;
};

Hsl toHsl(const KRColor& c) {
    const double r = c.red, g = c.green, b = c.blue;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const double l = (mx + mn) / 2;
    const double d = mx - mn;
    if (d <= 0) return {0, 0, l};
    const double s = d / (1 - std::fabs(2 * l - 1));
    return {getHueColor(c), std::clamp(s, 0.0, 1.0), l};
}

KRColor fromHsl(const Hsl& x, float alpha) {
    const double c = (1 - std::fabs(2 * x.l - 1)) * x.s;
    const double hp = x.h * 6;
    const double y = c * (1 - std::fabs(std::fmod(hp, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(hp) % 6) {
        case 0: r = c, g = y; break;
        case 1: r = y, g = c; break;
        case 2: g = c, b = y; break;
        case 3: g = y, b = c; break;
        case 4: r = y, b = c; break;
        default: r = c, b = y; break;
    }
    const double m = x.l - c / 2;
    auto channel = [m](double v) { return static_cast<float>(std::clamp(v + m, 0.0, 1.0)); };
    return {channel(r), channel(g), channel(b), alpha};
}

// The contrast is checked against a slightly higher aim so that 8-bit
// rounding on the screen cannot take it below the minimum.
constexpr double kMargin = 0.05;

const KRColor kBlack = colorWithWhite(0);
const KRColor kWhite = colorWithWhite(1);

}  // namespace

double relativeLuminance(const KRColor& c) {
    return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
}

double contrastRatio(const KRColor& a, const KRColor& b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

KRColor composite(const KRColor& top, const KRColor& bottom) {
    const float a = top.alpha;
    return {top.red * a + bottom.red * (1 - a), top.green * a + bottom.green * (1 - a),
            top.blue * a + bottom.blue * (1 - a), 1.0f};
}

KRColor withContrast(const KRColor& text, const KRColor& background, double minimum) {
    if (contrastRatio(text, background) >= minimum) return text;
    const double aim = minimum + kMargin;
    const Hsl start = toHsl(text);
    // Away from the background first: lighter on a dark one, darker on a light one.
    const bool away = relativeLuminance(background) < relativeLuminance(text);
    for (const bool lighter : {away, !away}) {
        const double end = lighter ? 1.0 : 0.0;
        Hsl x = start;
        x.l = end;
        if (contrastRatio(fromHsl(x, text.alpha), background) < aim) continue;
        // Luminance grows with lightness: bisect for the smallest move.
        double near = start.l, far = end;
        for (int i = 0; i < 40; ++i) {
            x.l = (near + far) / 2;
            (contrastRatio(fromHsl(x, text.alpha), background) >= aim ? far : near) = x.l;
        }
        x.l = far;
        return fromHsl(x, text.alpha);
    }
    // Not reachable by lightness alone: the extreme of the better direction.
    return contrastRatio(kBlack, background) > contrastRatio(kWhite, background)
               ? KRColor{0, 0, 0, text.alpha}
               : KRColor{1, 1, 1, text.alpha};
}

Theme makeTheme(const KRColor& light, const KRColor& strong, const KRColor& base) {
    Theme t;
    t.light = light;
    t.strong = strong;
    t.base = base;
    // The plate behind text over the trace: dark enough that the note's own
    // colour reads on it even where the trace is at its brightest.
    t.overlayBacking = KRColor{0, 0, 0, 0.8f};
    const KRColor plateOnWhite = composite(t.overlayBacking, kWhite);
    t.overlayText = withContrast(base, plateOnWhite);
    t.messageText = withContrast(KRColor{1.0f, 0.69f, 0.63f, 1}, plateOnWhite);

    // Segmented controls: strong for the button colour, light for the titles.
    t.segments = setSegmentControlColor(strong, light);
    t.segments.title = withContrast(
        withContrast(light, t.segments.selectedTint), t.segments.background);
    t.noteSC = t.segments;

    t.panelBackground = kBlack;
    t.caption = withContrast(light, t.panelBackground);
    t.buttonBackground = t.segments.background;
    t.buttonTitle = withContrast(strong, t.buttonBackground);
    t.presetButtonBackground = strong;
    t.presetButtonTitle = withContrast(kBlack, strong);
    t.pickerBackground = kBlack;
    t.pickerSelectedBackground = strong;
    t.pickerSelectedText = withContrast(kBlack, strong);
    t.switchOn = strong;

    // The popover's colours: list on strong with the grey row text, the menu
    // bar and the selected row on light with black titles.
    t.listBackground = strong;
    t.listText = withContrast(colorWithWhite(73.0f / 255.0f), strong);
    t.listSelectedBackground = light;
    t.listSelectedText = withContrast(kBlack, light);
    t.menuBackground = light;
    t.menuButtonTitle = withContrast(kBlack, light);

    t.dialogBackground = colorWithWhite(0.125f);
    t.dialogText = withContrast(light, t.dialogBackground);
    return t;
}

Theme themeForPitchClass(int32_t pitchClass) {
    const float h = noteHue(pitchClass);
    return makeTheme(bHSVToRGB(h, 0.2f, 1.0f), bHSVToRGB(h, 0.45f, 1.0f),
                     bHSVToRGB(h, 0.4f, 1.0f));
}

std::vector<ThemePair> textPairs(const Theme& t) {
    const KRColor plateOnBlack = composite(t.overlayBacking, kBlack);
    const KRColor plateOnWhite = composite(t.overlayBacking, kWhite);
    return {
        {"readout and main-screen buttons over the trace", t.overlayText, plateOnWhite},
        {"readout and main-screen buttons over black", t.overlayText, plateOnBlack},
        {"message line", t.messageText, plateOnWhite},
        {"segment titles", t.segments.title, t.segments.background},
        {"selected segment title", t.segments.title, t.segments.selectedTint},
        {"captions", t.caption, t.panelBackground},
        {"pitch, Done and Help buttons", t.buttonTitle, t.buttonBackground},
        {"preset button", t.presetButtonTitle, t.presetButtonBackground},
        {"picker rows", t.caption, t.pickerBackground},
        {"picker selected row", t.pickerSelectedText, t.pickerSelectedBackground},
        {"device lists", t.caption, t.buttonBackground},
        {"preset list rows", t.listText, t.listBackground},
        {"preset list selected row", t.listSelectedText, t.listSelectedBackground},
        {"preset list buttons", t.menuButtonTitle, t.menuBackground},
        {"dialogs", t.dialogText, t.dialogBackground},
        {"dialog buttons", t.dialogText, t.buttonBackground},
    };
}

}  // namespace krt::ui
