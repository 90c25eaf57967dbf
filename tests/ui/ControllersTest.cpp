// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The interface controllers without a display: colours, the tap rule, the
// palette, the reference pitch, presets, the popover, the help pages, the
// re-tap rule, interface-file choice, and the main screen's tuning loop.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Plist.h"
#include "settings/BuiltinPresets.h"
#include "tests/ui/UiFakes.h"
#include "host/MidiInputChoice.h"
#include "ui/DeviceSettingsController.h"
#include "ui/ScreenOptions.h"
#include "tuner/ScreenSettings.h"
#include "tests/host/HostFixture.h"

#include <chrono>
#include <thread>

using namespace uitest;
using namespace krt::host;
namespace fs = std::filesystem;

TEST(Colors, NoteColourFormula) {
    struct Case {
        float h, s;
        KRColor want;
    };
    const Case cases[] = {
        {0.7916667f, 0.4f, {0.95f, 0.6f, 1.0f, 1.0f}},    // C
        {6.0416667f, 0.4f, {1.0f, 0.7402f, 0.6f, 1.0f}},  // A, h not wrapped
        {noteHue(0), 0.4f, {0.95f, 0.6f, 1.0f, 1.0f}},    // C from the hue rule
        {noteHue(9), 0.4f, {1.0f, 0.7402f, 0.6f, 1.0f}},  // A from the hue rule
    };
    for (const auto& c : cases) {
        const KRColor got = bHSVToRGB(c.h, c.s, 1.0f);
        EXPECT_NEAR(got.red, c.want.red, 1e-3) << c.h;
        EXPECT_NEAR(got.green, c.want.green, 1e-3) << c.h;
        EXPECT_NEAR(got.blue, c.want.blue, 1e-3) << c.h;
        EXPECT_EQ(got.alpha, 1.0f);
    }
    // The segmented control keeps the button colour's hue.
    const KRColor strong = bHSVToRGB(noteHue(9), 0.45f, 1.0f);
    const SegmentColors sc = setSegmentControlColor(strong, colorWithWhite(1));
    EXPECT_NEAR(getHueColor(sc.background), getHueColor(strong), 1e-3);
    EXPECT_NEAR(getHueColor(sc.selectedTint), getHueColor(strong), 1e-3);
    EXPECT_NEAR(std::max({sc.background.red, sc.background.green, sc.background.blue}), 0.11, 1e-4);
    EXPECT_NEAR(std::max({sc.selectedTint.red, sc.selectedTint.green, sc.selectedTint.blue}), 0.31,
                1e-4);
}

TEST(MainScreen, TapTogglesMenuOnlyInTheMiddleThreeFifths) {
    FakeMainView view;
    krt::Settings settings;
    ViewController vc(settings, Idiom::Phone);
    vc.setView(&view);
    vc.touchesBegan(100, 1000);  // 10 %
    EXPECT_FALSE(view.menuHidden);
    vc.touchesBegan(500, 1000);
    EXPECT_TRUE(view.menuHidden);
    vc.touchesBegan(500, 1000);
    EXPECT_FALSE(view.menuHidden);
    for (float y : {200.0f, 800.0f}) EXPECT_TRUE(touchTogglesMenu(y, 1000)) << y;
    for (float y : {199.0f, 801.0f, 0.0f, 1000.0f}) EXPECT_FALSE(touchTogglesMenu(y, 1000)) << y;
}

TEST(MainScreen, PaletteSegmentsFollowTheNotes) {
    TempHome home;
    FakeMainView view;
    krt::Settings settings;
    settings.setPaletteNote(57);
    ViewController vc(settings, Idiom::Phone);
    vc.setView(&view);
    const int32_t notes[6] = {52, 57, 62, 67, 0, 0};
    vc.updateNoteSC(notes);
    const std::array<std::string, 6> titles = {"E4", "A4", "D5", "G5", "None", "None"};
    EXPECT_EQ(view.titles, titles);
    const std::array<bool, 6> enabled = {true, true, true, true, false, false};
    EXPECT_EQ(view.enabled, enabled);
    EXPECT_EQ(view.selected, 1);
    EXPECT_EQ(vc.selectedNotes(), notes);
}

TEST(MainScreen, PicturesByIdiomAndOption) {
    for (auto [idiom, top, chromatic] :
         {std::tuple{Idiom::Phone, "ip_Top_A.png", "ip_A5"}, {Idiom::Tablet, "Top_A.png", "A5"}}) {
        Screen s(idiom);
        s.settings->setNoteOption(2);
        s.settings->setChromaticNote(69);
        s.vc->showBotIV();
        EXPECT_EQ(s.view.top, top);
        EXPECT_EQ(s.view.bot, chromatic);
        EXPECT_TRUE(s.view.noteSCHidden);
        EXPECT_FALSE(s.view.steppersHidden);
        s.settings->setNoteOption(0);
        s.vc->showBotIV();
        EXPECT_EQ(s.view.bot, std::string(idiom == Idiom::Phone ? "ip_" : "") + "Bot_A.png");
        EXPECT_TRUE(s.view.steppersHidden);
    }
}

TEST(MainScreen, A440BecomesCurrentAndRecolours) {
    Screen s;
    ASSERT_NE(s.engine, nullptr);
    s.renderer.changes.clear();
    size_t offset = 0;
    int ticks = 0;
    // 0.1 s of audio per tick, as the timer sees it.
    for (; ticks < 12 && s.vc->loop().currentNote() != 69; ++ticks) {
        for (int b = 0; b < 4800 / 256 + 1; ++b, offset += 256)
            s.engine->cycle(sine(440, 256, offset));
        s.vc->findNewPitch();
    }
    ASSERT_EQ(s.vc->loop().currentNote(), 69);
    EXPECT_LE(ticks, 8);
    ASSERT_FALSE(s.renderer.changes.empty());
    EXPECT_EQ(s.renderer.changes.back().first, 9);
    EXPECT_NEAR(s.renderer.changes.back().second, 2 * 48000.0 / 440.0, 0.01);
    EXPECT_EQ(s.view.top, "ip_Top_A.png");
    EXPECT_NEAR(s.view.base.red, 1.0, 1e-3);
    EXPECT_NEAR(s.view.base.green, 0.7402, 1e-3);
    EXPECT_NEAR(s.view.base.blue, 0.6, 1e-3);
}

TEST(MainScreen, InputBoostReachesOnlyTheOscilloscope) {
    Screen s;
    const auto tone = sine(440, 256);
    s.vc->setInputBoost(true);
    s.scope.samples.clear();
    s.engine->cycle(tone);
    ASSERT_EQ(s.scope.samples.size(), tone.size());
    for (size_t i = 0; i < tone.size(); i += 17)
        EXPECT_FLOAT_EQ(s.scope.samples[i], tone[i] * 3.1622777f);
    // The detector's newest samples are the plain signal.
    KRPitchDetection& det = s.vc->loop().pitchDetection();
    KRPitchDetection_findPeriod(&det);  // takes the snapshot of the newest window
    const float* newest = det.processBuffer + det.storeSize - tone.size();
    for (size_t i = 0; i < tone.size(); ++i) ASSERT_FLOAT_EQ(newest[i], tone[i]) << i;
    s.vc->setInputBoost(false);
    s.scope.samples.clear();
    s.engine->cycle(tone);
    for (size_t i = 0; i < tone.size(); i += 17) EXPECT_FLOAT_EQ(s.scope.samples[i], tone[i]);
}

TEST(SettingsPanel, ReferencePitchRoundsFirstAndKeepsTheRange) {
    Screen s;
    struct Case {
        float in;
        const char* label;
        float stored;
    };
    const Case cases[] = {{439.96f, "440.0 Hz", 440.0f},
                          {453.04f, "453.0 Hz", 453.0f},
                          {453.06f, "453.0 Hz", 453.0f},   // ignored: label and value stay
                          {399.94f, "453.0 Hz", 453.0f}};  // ignored
    for (const auto& c : cases) {
        s.content->updateRPLabel(c.in);
        EXPECT_EQ(s.settingView.rpText, c.label) << c.in;
        EXPECT_FLOAT_EQ(s.content->rp(), c.stored) << c.in;
        EXPECT_FLOAT_EQ(s.settings->getRP(), c.stored) << c.in;
    }
    s.content->updateRPLabel(400.0f);
    s.content->decreaseSBtnTouchUp();
    EXPECT_FLOAT_EQ(s.content->rp(), 400.0f);
    s.content->increaseDBtnTouchUp();
    s.content->increaseSBtnTouchUp();
    EXPECT_EQ(s.settingView.rpText, "401.1 Hz");
}

TEST(SettingsPanel, PickerOffersC2ToG8) {
    Screen s;
    EXPECT_EQ(s.content->noteCount(), 80);
    EXPECT_EQ(s.content->startNote(), 24);
    EXPECT_EQ(s.content->noteAtRow(0), 24);
    EXPECT_EQ(s.content->pickerTitleForRow(0), "C2");
    EXPECT_EQ(s.content->noteAtRow(79), 103);
    EXPECT_EQ(s.content->pickerTitleForRow(79), "G8");
}

TEST(SettingsPanel, ChoosingViolinShowsItsFourStrings) {
    Screen s;
    s.content->presetBtnTouchUp();
    KRPopoverController& pop = *s.content->popoverController();
    EXPECT_EQ(pop.numberOfRows(), 38);
    EXPECT_EQ(s.settingView.popovers, 1);
    // The chosen preset of a fresh installation is selected in the list.
    ASSERT_GE(pop.selectedIndex(), 0);
    EXPECT_EQ(pop.rowText(pop.selectedIndex()), "Guitar - Standard tuning");
    int violin = -1;
    for (int i = 0; i < pop.numberOfRows(); ++i)
        if (pop.rowText(i) == "Strings - Violin") violin = i;
    ASSERT_GE(violin, 0);
    pop.didSelectRow(violin);
    const std::array<std::string, 6> titles = {"G5", "D6", "A6", "E7", "None", "None"};
    EXPECT_EQ(s.settingView.titles, titles);
    EXPECT_EQ(s.settingView.presetTitle, "Strings - Violin");
    EXPECT_EQ(s.view.titles, titles);
    EXPECT_FALSE(s.view.enabled[4]);
    EXPECT_FALSE(s.view.enabled[5]);
    EXPECT_EQ(s.settings->getPreset(), "Strings - Violin");
    EXPECT_EQ(s.settings->getNoteOption(), 1);
    // A new start shows the same palette.
    s.vc->shutdown();
    s.settings->saveSettingsToFile();
    krt::Settings again;
    auto library = krt::makePresetLibrary();
    krt::setupUserSettingPreset(*library, again.getPreset());
    EXPECT_EQ(library->getIntValue("note1"), 67);
    EXPECT_EQ(library->getIntValue("note5"), 0);
}

TEST(SettingsPanel, NewPresetNamesAreCheckedIgnoringCase) {
    Screen s;
    auto& c = *s.content;
    const SourceView none;
    EXPECT_FALSE(c.KRPopoverController_NewValueIsCreating("guitar - standard tuning", none));
    EXPECT_FALSE(c.KRPopoverController_NewValueIsCreating("DEFAULT", none));
    EXPECT_FALSE(c.KRPopoverController_NewValueIsCreating("", none));
    EXPECT_FALSE(c.KRPopoverController_NewValueIsCreating("a:b", none));  // not storable
    EXPECT_TRUE(c.KRPopoverController_NewValueIsCreating("My Guitar", none));
    c.KRPopoverController_NewValueIsCreated("My Guitar", none);
    EXPECT_FALSE(c.KRPopoverController_NewValueIsCreating("my guitar", none));
    EXPECT_EQ(s.settingView.presetTitle, "My Guitar");
    EXPECT_EQ(s.settings->getPreset(), "My Guitar");
    EXPECT_TRUE(fs::exists(c.usController()->presetFilePath("My Guitar")));
}

TEST(SettingsPanel, SaveConfirmWritesTheChosenPreset) {
    Screen s;
    auto& c = *s.content;
    // Change string 1 of the working preset through the picker.
    s.settingView.palette = 0;
    c.pickerDidSelectRow(64 - c.startNote());
    EXPECT_EQ(c.selectedNotes()[0], 64);
    c.KRPopoverController_SaveIsClicked();
    EXPECT_EQ(s.settingView.confirmTitle, "Confirm");
    EXPECT_EQ(s.settingView.confirmMessage, "Are you sure you want to save?");
    const std::string file = c.usController()->presetFilePath("Guitar - Standard tuning");
    ASSERT_TRUE(s.settingView.pendingYes);
    s.settingView.pendingYes();
    const std::string text = TempHome::read(file);
    ASSERT_FALSE(text.empty());
    auto reread = krt::makePresetLibrary();
    ASSERT_TRUE(reread->preset("Guitar - Standard tuning"));
    reread->setActivePresetName("Guitar - Standard tuning");
    EXPECT_EQ(reread->getIntValue("note1"), 64);
    EXPECT_EQ(reread->getIntValue("note2"), 57);
}

TEST(Popover, ResetSelectionArrowAndEditing) {
    KRPopoverController pop;
    FakePopoverView view;
    FakeRoot root;
    pop.setView(&view);
    pop.setMyRootViewController(&root);
    std::vector<PopoverItem> items = {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}};
    KRPopoverController::resetPopoverController(pop, items, {nullptr, 100}, -1, true, Idiom::Phone);
    EXPECT_EQ(view.selectedRow, -1);
    EXPECT_EQ(view.arrow, ArrowDirection::Up);
    KRPopoverController::resetPopoverController(pop, items, {nullptr, 500}, 3, true, Idiom::Phone);
    EXPECT_EQ(view.selectedRow, 3);
    EXPECT_EQ(view.arrow, ArrowDirection::Down);  // lower half: opens upwards
    pop.delete_clicked();
    EXPECT_TRUE(view.editing);
    EXPECT_EQ(view.deleteTitle, "Done");
    pop.delete_clicked();
    EXPECT_FALSE(view.editing);
    EXPECT_EQ(view.deleteTitle, "Delete");
    // Without a delegate a deletion still leaves the list.
    pop.commitDelete(0);
    EXPECT_EQ(pop.numberOfRows(), 4);
    EXPECT_EQ(pop.rowText(0), "b");
}

TEST(Popover, OkFollowsTheDelegate) {
    struct Names final : KRPopoverControllerDelegate {
        std::vector<std::string> created;
        void KRPopoverController_ValueIsSelectedAtIndex(int32_t, const PopoverItem&,
                                                        const SourceView&) override {}
        void KRPopoverController_ValueIsDeletedAtIndex(int32_t, const PopoverItem&,
                                                       const SourceView&) override {}
        bool KRPopoverController_NewValueIsCreating(const std::string& t,
                                                    const SourceView&) override {
            return t.size() >= 3;
        }
        void KRPopoverController_NewValueIsCreated(const std::string& t,
                                                   const SourceView&) override {
            created.push_back(t);
        }
        void KRPopoverController_SaveIsClicked() override {}
    } names;
    KRPopoverController pop;
    FakePopoverView view;
    FakeRoot root;
    pop.setView(&view);
    pop.setDelegate(&names);
    pop.new_clicked();
    EXPECT_FALSE(view.promptShown);  // no root view: no prompt
    pop.setMyRootViewController(&root);
    pop.new_clicked();
    EXPECT_TRUE(view.promptShown);
    EXPECT_FALSE(view.okEnabled);
    for (auto [text, ok] : {std::pair{"ab", false}, {"abc", true}, {"a", false}}) {
        pop.textDidChanged(text);
        EXPECT_EQ(view.okEnabled, ok) << text;
    }
    pop.textDidChanged("abcd");
    pop.okClicked("abcd");
    EXPECT_EQ(names.created, std::vector<std::string>{"abcd"});
}

TEST(HelpPages, PicturesInNameOrderAndPageRounding) {
    TempHome home;
    const std::string resources = home.path() + "/res";
    fs::create_directories(resources + "/HelpMenu");
    for (const char* n : {"02.png", "01.png", "10.png", "notes.txt"})
        TempHome::write(resources + "/HelpMenu/" + n, "x");
    krt::Settings settings;
    HelpView help(settings, nullptr);
    help.initVariable(resources);
    EXPECT_EQ(help.helpFiles(), (std::vector<std::string>{"01.png", "02.png", "10.png"}));
    EXPECT_EQ(HelpView::updateCurrentPage(500, 320), 2);  // 1.5625
    EXPECT_EQ(HelpView::updateCurrentPage(480, 320), 2);  // halves away from zero
    EXPECT_EQ(HelpView::updateCurrentPage(479, 320), 1);
    help.loadHelpMenu(home.path() + "/missing");
    EXPECT_TRUE(help.helpFiles().empty());
    EXPECT_TRUE(settings.getShowHelp());
    help.closeBtnTouchUp();
    EXPECT_FALSE(settings.getShowHelp());
}

TEST(Controls, InterfaceFileFallsBackToTheTabletFile) {
    auto has = [](const std::string& n) { return n == "SettingContent"; };
    auto a = chooseInterfaceFile("HelpView", Idiom::Phone, has);
    EXPECT_EQ(a.fileName, "HelpView_iPad");
    EXPECT_TRUE(a.IsUseIphoneInterface);
    auto b = chooseInterfaceFile("SettingContent", Idiom::Phone, has);
    EXPECT_EQ(b.fileName, "SettingContent");
    EXPECT_FALSE(b.IsUseIphoneInterface);
    auto c = chooseInterfaceFile("SettingContent", Idiom::Tablet, has);
    EXPECT_EQ(c.fileName, "SettingContent_iPad");
    EXPECT_FALSE(c.IsUseIphoneInterface);
    KRUIControlState state;
    EXPECT_EQ(state.layoutSubviews(), KRUIControlState::Pass::InitVariable);
    EXPECT_EQ(state.layoutSubviews(), KRUIControlState::Pass::ForceUpdateUI);
    EXPECT_EQ(state.initCount, 1);
}

TEST(Controls, RetapOfTheSelectedSegmentReportsAChange) {
    auto enabled = [](int64_t i) { return i != 4 && i != 5; };
    // Six segments 60 wide: x 70 is segment 1.
    EXPECT_TRUE(segmentRetapSendsValueChanged(70, 360, 6, enabled, 1, 1));  // re-tap
    EXPECT_FALSE(
        segmentRetapSendsValueChanged(70, 360, 6, enabled, 0, 1));  // a change: base sent it
    EXPECT_FALSE(segmentRetapSendsValueChanged(250, 360, 6, enabled, 4, 4));  // disabled
    EXPECT_TRUE(segmentRetapSendsValueChanged(
        1000, 360, 6, [](int64_t) { return true; }, 5, 5));
}

// ------------------------------------------------------------ MIDI input port

namespace {

// The ports the program's MIDI input is connected to, sorted.
std::vector<std::string> connectedInputs(LoopbackMidiBackend::Bus& bus) {
    std::lock_guard<std::mutex> lock(bus.mutex);
    std::vector<std::string> names;
    for (const auto& [index, name] : bus.inputs) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(MidiInput, ListOffersAllNoneThePortsAndAMissingRememberedPort) {
    using V = std::vector<std::string>;
    struct Case {
        std::optional<std::string> stored;
        int selected;
        size_t count;
    };
    const Case cases[] = {
        {std::nullopt, 0, 4},  // nothing stored: every port
        {"", 1, 4},            // none
        {"Pads", 3, 4},
        {"Gone", 4, 5},  // still offered, so opening the panel keeps it
    };
    for (const auto& c : cases) {
        int selected = -1;
        const auto options = midiInputOptions(V{"Pads", "Keys", "Pads"}, c.stored, &selected);
        ASSERT_EQ(options.size(), c.count);
        EXPECT_EQ(selected, c.selected);
        EXPECT_EQ(options[size_t(selected)].value, c.stored);
        EXPECT_EQ(options[0], (MidiInputOption{"All inputs", std::nullopt}));
        EXPECT_EQ(options[1], (MidiInputOption{"None", std::string()}));
        EXPECT_EQ(options[2].title, "Keys");  // by name, once each
    }
    int selected = -1;
    EXPECT_EQ(midiInputOptions(V{"Keys"}, std::string("Gone"), &selected).back().title,
              "Gone (not connected)");
}

TEST(MidiInput, RememberedPortIsConnectedAtStartAndAChangeAtOnce) {
    Screen s(Idiom::Phone, [](krt::Settings& st) { rememberMidiInput(st, std::string("Pads")); });
    for (const char* p : {"Keys", "Pads"}) LoopbackMidiBackend::addPort(*s.midiBus, p, true, false);
    LoopbackMidiBackend::addPort(*s.midiBus, "Synth in", false, true);
    s.midiClient->refreshInterfaces();
    EXPECT_EQ(connectedInputs(*s.midiBus), std::vector<std::string>{"Pads"});
    MidiController& midi = *s.vc->samplerController()->midiController();
    EXPECT_EQ(midiInputPorts(midi), (std::vector<std::string>{"Keys", "Pads"}));  // sources only

    struct Step {
        std::optional<std::string> choice;
        std::vector<std::string> connected;
    };
    const Step steps[] = {
        {"Keys", {"Keys"}},
        {"", {}},
        {std::nullopt, {"Keys", "Pads"}},
        {"Pads", {"Pads"}},
    };
    for (const auto& step : steps) {
        s.vc->setMidiInput(step.choice);
        EXPECT_EQ(connectedInputs(*s.midiBus), step.connected) << step.choice.value_or("(all)");
        EXPECT_EQ(storedMidiInput(*s.settings), step.choice);
    }
    // Kept in the settings file with the other choices.
    s.settings->saveSettingsToFile();
    krt::Settings again;
    EXPECT_EQ(storedMidiInput(again), std::optional<std::string>("Pads"));
}

TEST(MidiInput, APortPluggedInLaterIsConnectedByItsName) {
    Screen s(Idiom::Phone, [](krt::Settings& st) { rememberMidiInput(st, std::string("Later")); });
    LoopbackMidiBackend::addPort(*s.midiBus, "Keys", true, false);
    std::atomic<int> told{0};
    s.vc->setMidiWorldHandler([&told] { ++told; });
    s.midiClient->refreshInterfaces();
    EXPECT_TRUE(connectedInputs(*s.midiBus).empty());
    EXPECT_EQ(told.load(), 1);
    LoopbackMidiBackend::addPort(*s.midiBus, "Later", true, false);
    s.midiClient->refreshInterfaces();
    EXPECT_EQ(connectedInputs(*s.midiBus), std::vector<std::string>{"Later"});
    // Unplugged and plugged again: the same port, connected again.
    LoopbackMidiBackend::removePort(*s.midiBus, "Later");
    s.midiClient->refreshInterfaces();
    EXPECT_TRUE(connectedInputs(*s.midiBus).empty());
    LoopbackMidiBackend::addPort(*s.midiBus, "Later", true, false);
    s.midiClient->refreshInterfaces();
    EXPECT_EQ(connectedInputs(*s.midiBus), std::vector<std::string>{"Later"});
    EXPECT_EQ(storedMidiInput(*s.settings), std::optional<std::string>("Later"));
}

// ------------------------------------------------------------------ size class

TEST(SizeClass, RegularWhenBothSidesReachTheThreshold) {
    struct Case {
        int w, h;
        Idiom want;
    };
    const Case cases[] = {
        {480, 800, Idiom::Phone},   {599, 1000, Idiom::Phone}, {1000, 599, Idiom::Phone},
        {600, 600, Idiom::Tablet},  {768, 1024, Idiom::Tablet}, {1280, 700, Idiom::Tablet},
        {0, 0, Idiom::Phone},
    };
    for (const auto& c : cases) EXPECT_EQ(idiomForWindowSize(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(SizeClass, NewWidgetsGetTheNoteThePaletteAndThePanelState) {
    Screen s(Idiom::Phone);
    s.content->presetBtnTouchUp();
    KRPopoverController& pop = *s.content->popoverController();
    for (int i = 0; i < pop.numberOfRows(); ++i)
        if (pop.rowText(i) == "Strings - Violin") pop.didSelectRow(i);
    s.content->increaseDBtnTouchUp();  // 441 Hz
    s.settingView.palette = 3;         // E7 being edited in the panel
    s.content->noteSCValueChanged();
    s.view.selected = 2;  // A6 chosen on the main screen
    s.vc->noteSCValueChanged();
    const auto note = s.vc->loop().currentNote();
    ASSERT_TRUE(note.has_value());
    ASSERT_EQ(*note % 12, 9);
    ASSERT_EQ(s.view.top, "ip_Top_A.png");

    // The window grew: every widget is new.
    FakeMainView main;
    FakeSettingView panel;
    s.vc->setView(&main);
    s.content->setView(&panel, Idiom::Tablet);
    s.content->refreshView(s.settingView.palette);
    s.vc->setIdiom(Idiom::Tablet);
    EXPECT_EQ(s.vc->loop().currentNote(), note);
    EXPECT_EQ(main.top, "Top_A.png");
    const std::array<std::string, 6> titles = {"G5", "D6", "A6", "E7", "None", "None"};
    EXPECT_EQ(main.titles, titles);
    EXPECT_EQ(main.selected, 2);
    EXPECT_FALSE(main.noteSCHidden);
    EXPECT_TRUE(main.botHidden);
    EXPECT_TRUE(main.steppersHidden);
    EXPECT_EQ(panel.presetTitle, "Strings - Violin");
    EXPECT_EQ(panel.titles, titles);
    EXPECT_EQ(panel.rpText, "441.0 Hz");
    EXPECT_EQ(panel.noteOption, 1);
    EXPECT_FALSE(panel.paletteHidden);
    EXPECT_TRUE(panel.chromaticHidden);
    EXPECT_EQ(panel.palette, 3);
    EXPECT_EQ(s.content->pickerTitleForRow(panel.pickerRow), "E7");
    EXPECT_EQ(s.content->idiom(), Idiom::Tablet);
    EXPECT_EQ(s.settings->getRP(), 441.0f);

    // And back: the compact pictures, the same note.
    s.vc->setIdiom(Idiom::Phone);
    EXPECT_EQ(main.top, "ip_Top_A.png");
    EXPECT_EQ(s.vc->loop().currentNote(), note);
    EXPECT_EQ(s.vc->imgPrefix(), "ip_");
}

TEST(SettingsPanel, ChangingTheAudioApiForgetsItsDevices) {
    struct Case {
        const char* from;
        const char* to;
        bool forgets;
    };
    const Case cases[] = {
        {"pulse", "jack", true},
        {"pulse", "", true},  // back to the automatic choice
        {"", "alsa", true},
        {"pulse", "pulse", false},  // the same API again keeps them
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        TempHome home;
        krt::Settings settings;
        DeviceSettingsController devices(settings);
        devices.setAudioApi(c.from);
        devices.setAudioInput("USB Mic");
        devices.setAudioOutput("USB Phones");
        devices.setMidiApi("alsa");
        EXPECT_EQ(devices.setAudioApi(c.to), c.forgets);
        const StoredDevices s = devices.stored();
        EXPECT_EQ(s.audioApi, c.to);
        EXPECT_EQ(s.audioInput, c.forgets ? "" : "USB Mic");
        EXPECT_EQ(s.audioOutput, c.forgets ? "" : "USB Phones");
        EXPECT_EQ(s.midiApi, "alsa");  // MIDI has its own choice
    }
}

TEST(MainScreen, ATapBeforeTheLibraryIsReadyPlaysWhenItIs) {
    TempHome home;
    const std::string resources = hosttest::makeLibrary();
    FakeMainView view;
    krt::Settings settings;
    ViewController vc(settings, Idiom::Phone);
    vc.setView(&view);
    auto bus = std::make_shared<LoopbackMidiBackend::Bus>();
    HandEngine* engine = nullptr;
    std::atomic<bool> loaded{false};
    vc.setLibraryReadyHandler([&] { loaded = true; });
    vc.setSamplerSetup([&](SamplerController& c) {
        c.setResourcesDirectory(resources);
        c.setMidiClient(
            std::make_shared<MidiBusClient>(std::make_unique<LoopbackMidiBackend>(bus), 0));
        c.setEngineFactory([&](const AudioStreamBasicDescription& f, bool input) {
            auto e = std::make_unique<HandEngine>(f, input);
            engine = e.get();
            return e;
        });
    });
    vc.viewDidLoad();
    ASSERT_NE(engine, nullptr);
    // The window is up before the library: a tap waits for it (the main
    // thread has not heard of it yet, even when the loader is done).
    EXPECT_TRUE(vc.libraryPending());
    vc.playNote(60);
    vc.playNote(69);  // a second tap replaces the first
    const std::vector<float> silence(256, 0.0f);
    double before = 0;
    for (int i = 0; i < 20; ++i) before += rms(engine->cycle(silence));
    EXPECT_EQ(before, 0.0);
    for (int i = 0; i < 500 && !loaded; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(loaded.load());
    vc.libraryDidLoad();
    EXPECT_FALSE(vc.libraryPending());
    std::vector<float> out;
    for (int i = 0; i < 40; ++i) {
        const auto block = engine->cycle(silence);
        out.insert(out.end(), block.begin(), block.end());
    }
    EXPECT_GT(rms(out), 0.01) << "the waiting tap sounds once the library is ready";
    // Only the latest tap: A (109 samples a period), not C.
    int crossings = 0;
    for (size_t i = 2400; i + 1 < out.size(); ++i) crossings += out[i] < 0 && out[i + 1] >= 0;
    const double hz = crossings * 48000.0 / double(out.size() - 2400);
    EXPECT_NEAR(hz, 440.0, 30.0);
    vc.shutdown();
    fs::remove_all(resources);
}

TEST(SettingsPanel, TraceLevelAndReadoutGateSwitches) {
    Screen s;
    ScreenOptions options(*s.settings);
    options.setRootViewController(s.vc.get());
    EXPECT_TRUE(options.autoTraceLevel());
    options.setAutoTraceLevel(false);
    EXPECT_FALSE(krt::autoTraceLevel(*s.settings));
    EXPECT_FALSE(s.scope.autoLevel);
    options.setAutoTraceLevel(true);
    EXPECT_TRUE(s.scope.autoLevel);
    // The gate: whole dB within the range.
    struct Case {
        double asked, stored;
    };
    for (const Case& c : {Case{-45.4, -45}, Case{-200, -120}, Case{10, 0}, Case{-60, -60}}) {
        EXPECT_EQ(options.setReadoutGateDb(c.asked), c.stored) << c.asked;
        EXPECT_EQ(krt::readoutGateDb(*s.settings), c.stored);
    }
    EXPECT_EQ(ScreenOptions::gateText(-60), "-60 dBFS");
    // The readout takes the new gate at its next tick: a -50 dBFS tone reads
    // under a -60 dBFS gate, and is too quiet under a -40 dBFS one.
    auto readoutFor = [&](double gate) {
        options.setReadoutGateDb(gate);
        size_t offset = 0;
        for (int tick = 0; tick < 10; ++tick) {
            for (int b = 0; b < 4800 / 256 + 1; ++b, offset += 256)
                s.engine->cycle(sine(440, 256, offset, 0.00447f));  // -50 dBFS RMS
            s.vc->findNewPitch();
        }
        return s.vc->readoutText();
    };
    EXPECT_NE(readoutFor(-60).find("Hz"), std::string::npos);
    EXPECT_EQ(readoutFor(-40).find("Hz"), std::string::npos);
}
