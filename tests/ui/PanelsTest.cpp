// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Without a display: the reference-pitch caption, the preset deletion (it asks
// first, and the preset button never names a preset that is gone), the
// window's first size and when the circle trace draws.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/ui/UiFakes.h"
#include "tuner/NoteNames.h"
#include "ui/TraceLayout.h"
#include "ui/TracePacing.h"

using namespace uitest;
namespace fs = std::filesystem;

namespace {

int rowOf(const KRPopoverController& pop, const std::string& name) {
    for (int i = 0; i < pop.numberOfRows(); ++i)
        if (pop.rowText(i) == name) return i;
    return -1;
}

}  // namespace

TEST(SettingsPanel, ReferencePitchCaptionNamesTheAAsTheScreenDoes) {
    Screen s;
    // MIDI 69 (440 Hz) is A5 on the screen, whose octave is the note / 12.
    EXPECT_EQ(s.settingView.rpTitle, "Reference pitch (A5)");
    EXPECT_EQ(s.settingView.rpTitle, "Reference pitch (" + krt::getNoteNameByNote(69) + ")");
}

TEST(SettingsPanel, DeletingAPresetAsksFirst) {
    Screen s;
    auto& c = *s.content;
    const std::string file = c.usController()->presetFilePath("Strings - Viola");
    ASSERT_TRUE(c.usController()->preset("Strings - Viola"));
    c.presetBtnTouchUp();
    KRPopoverController& pop = *c.popoverController();
    pop.delete_clicked();
    const int rows = pop.numberOfRows();
    const int viola = rowOf(pop, "Strings - Viola");
    ASSERT_GE(viola, 0);

    // A tap in editing mode only asks.
    pop.requestDelete(viola);
    EXPECT_NE(s.popoverView.confirmMessage.find("\"Strings - Viola\""), std::string::npos);
    ASSERT_TRUE(s.popoverView.pendingDelete);
    EXPECT_TRUE(c.usController()->preset("Strings - Viola"));
    EXPECT_EQ(pop.numberOfRows(), rows);

    // Cancel: the confirmation goes, nothing else happens. Asking again and
    // confirming removes the row, the preset and its file; the rows after
    // it move up meanwhile, the confirmation still takes the right one.
    s.popoverView.pendingDelete = nullptr;
    pop.requestDelete(viola);
    auto confirm = std::move(s.popoverView.pendingDelete);
    pop.commitDelete(0);  // another row went meanwhile
    confirm();
    EXPECT_EQ(pop.numberOfRows(), rows - 2);
    EXPECT_EQ(rowOf(pop, "Strings - Viola"), -1);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(c.usController()->preset("Strings - Viola"));
    // The chosen preset was another one: the button still names it.
    EXPECT_EQ(s.settingView.presetTitle, "Guitar - Standard tuning");

    // Out of range asks nothing.
    s.popoverView.pendingDelete = nullptr;
    pop.requestDelete(rows + 5);
    EXPECT_FALSE(s.popoverView.pendingDelete);
}

TEST(SettingsPanel, DeletingTheChosenPresetLeavesTheButtonWithoutIt) {
    Screen s;
    auto& c = *s.content;
    c.presetBtnTouchUp();
    KRPopoverController& pop = *c.popoverController();
    pop.didSelectRow(rowOf(pop, "Strings - Violin"));
    ASSERT_EQ(s.settingView.presetTitle, "Strings - Violin");
    const auto notes = c.selectedNotes();

    c.presetBtnTouchUp();
    pop.delete_clicked();
    pop.requestDelete(rowOf(pop, "Strings - Violin"));
    ASSERT_TRUE(s.popoverView.pendingDelete);
    s.popoverView.pendingDelete();
    EXPECT_EQ(s.settingView.presetTitle, SettingContent::kNoPresetTitle);
    EXPECT_EQ(s.settings->getPreset(), "");
    // The palette keeps its strings; a reload does not bring the name back.
    EXPECT_EQ(c.selectedNotes(), notes);
    c.reloadPalleteGraphics();
    EXPECT_EQ(s.settingView.presetTitle, SettingContent::kNoPresetTitle);
    // The list opens with nothing selected; Save has nothing to write into.
    c.presetBtnTouchUp();
    EXPECT_EQ(pop.selectedIndex(), -1);
    c.KRPopoverController_SaveIsClicked();
    ASSERT_TRUE(s.settingView.pendingYes);
    s.settingView.pendingYes();
    EXPECT_FALSE(c.usController()->preset("Strings - Violin"));
}

TEST(SettingsPanel, AChosenPresetDeletedElsewhereIsNotNamed) {
    // The settings name a preset that is no longer in the library (deleted
    // with the command line, say): the button does not name it.
    Screen s(Idiom::Phone, [](krt::Settings& settings) { settings.setPreset("Gone Preset"); });
    EXPECT_EQ(s.settingView.presetTitle, SettingContent::kNoPresetTitle);
}

TEST(SizeClass, TheWindowStartsAtASizeTheScreenHolds) {
    struct Case {
        Idiom idiom;
        int availableWidth, availableHeight;
        WindowSize want;
    };
    const Case cases[] = {
        {Idiom::Phone, 1920, 1050, {480, 800}},
        {Idiom::Phone, 1366, 740, {480, 700}},  // a 1366 x 768 screen with a panel
        {Idiom::Phone, 1366, 768, {480, 728}},
        {Idiom::Phone, 800, 560, {480, 640}},  // never below the compact layout's least
        {Idiom::Tablet, 1920, 1200, {768, 1024}},
        {Idiom::Tablet, 1366, 740, {768, 700}},
        {Idiom::Tablet, 620, 500, {610, 600}},
    };
    for (const auto& c : cases) {
        const WindowSize got = defaultWindowSize(c.idiom, c.availableWidth, c.availableHeight);
        EXPECT_EQ(got, c.want) << c.availableWidth << "x" << c.availableHeight;
        // The size class at that size is the one asked for.
        EXPECT_EQ(idiomForWindowSize(got.width, got.height), c.idiom);
    }
}

TEST(HelpPages, CloseStoresThatTheHelpWasSeen) {
    Screen s;
    s.settings->setShowHelp(true);
    s.help->closeBtnTouchUp();
    EXPECT_FALSE(s.settings->getShowHelp());
}

TEST(TracePacing, DrawsOnlyWhileShownUncoveredAndSounding) {
    TracePacing pacing(48000);
    EXPECT_FALSE(pacing.sounding());  // silence until a block sounds
    const std::vector<float> tone = sine(440, 256, 0, 0.01f);       // -40 dBFS
    const std::vector<float> hiss = sine(440, 256, 0, 0.0005f);     // below -60 dBFS
    pacing.feed(tone.data(), 256);
    struct Case {
        bool shown, covered, want;
    };
    const Case cases[] = {{true, false, true}, {false, false, false}, {true, true, false},
                          {false, true, false}};
    for (const auto& c : cases) EXPECT_EQ(pacing.shouldDraw(c.shown, c.covered), c.want);
    // Silence: frames go on for the settle time, then stop; a tone starts them again.
    for (int i = 0; i < 90; ++i) pacing.feed(hiss.data(), 256);  // 0.48 s
    EXPECT_TRUE(pacing.shouldDraw(true, false));
    for (int i = 0; i < 4; ++i) pacing.feed(hiss.data(), 256);
    EXPECT_FALSE(pacing.shouldDraw(true, false));
    for (int i = 0; i < 100000; ++i) pacing.feed(hiss.data(), 256);  // no overflow
    EXPECT_FALSE(pacing.sounding());
    pacing.feed(tone.data(), 256);
    EXPECT_TRUE(pacing.shouldDraw(true, false));
}

TEST(TracePacing, SilenceEndsWithOneFrameOfTheRingAtRest) {
    // Silent from the start: no live frames, one frame of the ring at rest
    // (never the part-filled turn the buffers hold), then nothing.
    TracePacing pacing(48000);
    EXPECT_FALSE(pacing.shouldDraw(true, false));
    EXPECT_FALSE(pacing.restFrameWanted(true, true));  // covered: nothing to show
    EXPECT_FALSE(pacing.restFrameWanted(false, false));
    EXPECT_TRUE(pacing.restFrameWanted(true, false));
    pacing.frameDrawn(true);
    EXPECT_FALSE(pacing.restFrameWanted(true, false));
    // A tone: live frames; no rest frame while it sounds.
    const std::vector<float> tone = sine(440, 256, 0, 0.1f);
    const std::vector<float> silence(256, 0.0f);
    pacing.feed(tone.data(), 256);
    EXPECT_TRUE(pacing.shouldDraw(true, false));
    EXPECT_FALSE(pacing.restFrameWanted(true, false));
    pacing.frameDrawn(false);
    // It falls silent: live frames through the settle time, then one at rest.
    for (int i = 0; i < 90; ++i) pacing.feed(silence.data(), 256);
    EXPECT_TRUE(pacing.shouldDraw(true, false));
    EXPECT_FALSE(pacing.restFrameWanted(true, false));
    pacing.frameDrawn(false);
    for (int i = 0; i < 4; ++i) pacing.feed(silence.data(), 256);
    EXPECT_FALSE(pacing.shouldDraw(true, false));
    EXPECT_TRUE(pacing.restFrameWanted(true, false));
    pacing.frameDrawn(true);
    EXPECT_FALSE(pacing.restFrameWanted(true, false));
    EXPECT_FALSE(pacing.shouldDraw(true, false));
}

TEST(TracePacing, NextFrameWaitsForTheFrameInterval) {
    struct Case {
        double since, refresh;
        int want;
    };
    const Case cases[] = {
        {0, 60, 34},     // at most 30 frames a second on a 60 Hz display
        {20, 60, 14},
        {40, 60, 0},     // late already: at once
        {0, 24, 42},     // a slower display paces it
        {0, 0, 34},      // unknown rate
    };
    for (const auto& c : cases)
        EXPECT_EQ(TracePacing::nextFrameDelayMs(c.since, c.refresh), c.want) << c.since << " " << c.refresh;
}

namespace {

// Whether the ring's band (with its annulus) and the rectangle meet.
bool bandMeets(const TraceAnnulus& a, const LayoutRect& r, float bandShare) {
    const float radius = a.ringRadius();
    const float low = std::min(a.innerRadius(), radius * (1 - bandShare));
    const float high = std::max(a.outerRadius(), radius * (1 + bandShare));
    const float nearest = nearestDistance(a.centreX, a.centreY, r);
    const float farthest = farthestDistance(a.centreX, a.centreY, r);
    return !(farthest <= low || nearest >= high);
}

}  // namespace

TEST(TraceLayout, TheRingKeepsClearOfThePicturesAndTheReadout) {
    // The main screen's pictures and readout as the layouts place them
    // (top picture, readout, bottom picture), from the phone sizes to a
    // laptop's screen.
    struct Case {
        float width, height;
        std::vector<LayoutRect> rects;
    };
    const Case cases[] = {
        {360, 640, {{10, 10, 340, 108}, {10, 124, 340, 17}, {10, 476, 340, 66}}},
        {480, 800, {{10, 10, 460, 108}, {10, 124, 460, 19}, {10, 636, 460, 66}}},
        {600, 600, {{16, 16, 568, 120}, {16, 146, 568, 27}, {16, 381, 568, 72}}},
        {600, 600, {{16, 16, 568, 120}, {16, 146, 568, 27}, {16, 464, 568, 72}}},
        {1280, 800, {{16, 16, 1248, 160}, {16, 186, 1248, 27}, {16, 582, 1248, 96}}},
        {1366, 768, {{16, 16, 1334, 153}, {16, 179, 1334, 29}, {16, 554, 1334, 92}}},
    };
    const RingProportions ring;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.width)) + "x" + std::to_string(int(c.height)));
        const TraceAnnulus a = traceAnnulus(c.width, c.height, c.rects, ring);
        EXPECT_TRUE(a.clear);
        for (const LayoutRect& r : c.rects) EXPECT_FALSE(bandMeets(a, r, ring.band)) << r.y;
        // The view lies in the window, centred on the ring, and the ring and
        // its widest ripple stay in the view.
        EXPECT_GE(a.centreX - a.viewWidth / 2, -0.5f);
        EXPECT_GE(a.centreY - a.viewHeight / 2, -0.5f);
        EXPECT_LE(a.centreX + a.viewWidth / 2, c.width + 0.5f);
        EXPECT_LE(a.centreY + a.viewHeight / 2, c.height + 0.5f);
        EXPECT_LE(a.ringRadius() * (1 + ring.ripple + ring.band), a.viewSide() / 2 + 0.5f);
        // A ring a musician can read: a sixth of the smaller side across at least.
        EXPECT_GE(2 * a.ringRadius(), std::min(c.width, c.height) / 6);
    }
    // Nothing in the way: the whole window and the plain proportions.
    const TraceAnnulus open = traceAnnulus(480, 800, {});
    EXPECT_TRUE(open.clear);
    EXPECT_FLOAT_EQ(open.ringShare, 0.35f);
    EXPECT_FLOAT_EQ(open.viewWidth, 480);
    // A picture in the middle goes into the inner disc of a ring around it.
    const LayoutRect middle{220, 380, 40, 40};
    const TraceAnnulus around = traceAnnulus(480, 800, {middle});
    EXPECT_TRUE(around.clear);
    EXPECT_FALSE(bandMeets(around, middle, ring.band));
    EXPECT_GE(around.innerRadius(), farthestDistance(240, 400, middle));
    // A window full of controls leaves no room: said so, defaults given.
    const TraceAnnulus full = traceAnnulus(480, 800, {{0, 0, 480, 800}});
    EXPECT_FALSE(full.clear);
}
