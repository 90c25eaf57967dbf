// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The real widgets under a private X server: clicks on the palette sound the
// note through the sampler, a second click replays it, the name prompt's OK
// follows the library's answer, Delete toggles editing. With
// KRT_SCREENSHOT_DIR set, the main screen and the settings panel are saved
// there (the README's pictures).

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "midi/MidiBusClient.h"
#include "tests/support/TempHome.h"
#include "tests/ui/UiFakes.h"
#include "tuner/Settings.h"
#include "ui/MidiInputChoice.h"
#include "ui/qt/HelpViewWidget.h"
#include "ui/qt/KRSegmentControl.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/PopoverWidget.h"
#include "ui/qt/SettingViewWidget.h"
#include "ui/qt/TraceView.h"

using namespace krt::ui::qt;
using uitest::HandEngine;

namespace {

// The window with a hand-driven audio engine and an in-process MIDI bus.
struct App {
    App() {
        settings = std::make_unique<krt::Settings>();
        settings->setShowHelp(false);
        AppOptions options;
        options.samplerSetup = [this](SamplerController& c) {
            midiClient =
                std::make_shared<MidiBusClient>(std::make_unique<LoopbackMidiBackend>(midiBus), 0);
            c.setMidiClient(midiClient);
            c.setEngineFactory([this](const AudioStreamBasicDescription& f, bool input) {
                auto e = std::make_unique<HandEngine>(f, input);
                engine = e.get();
                return e;
            });
        };
        window = std::make_unique<MainWindow>(*settings, options);
        window->resize(480, 800);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // `seconds` of audio through the engine (silent input unless given a tone).
    std::vector<float> render(double seconds, double inputHz = 0) {
        std::vector<float> out;
        const int blocks = int(seconds * 48000 / 256);
        for (int b = 0; b < blocks; ++b, offset += 256) {
            auto in =
                inputHz > 0 ? uitest::sine(inputHz, 256, offset) : std::vector<float>(256, 0.0f);
            auto left = engine->cycle(in);
            out.insert(out.end(), left.begin(), left.end());
            // The loader thread refills the voices from disk meanwhile.
            QTest::qWait(0);
            std::this_thread::sleep_for(std::chrono::microseconds(1500));
        }
        return out;
    }
    SettingContentWidget* content() { return window->settingView()->contentWidget(); }
    void openSettings() {
        QTest::mouseClick(window->mainScreen()->findChild<QPushButton*>("settingBtn"),
                          Qt::LeftButton);
        QApplication::processEvents();
        ASSERT_TRUE(window->settingView()->isVisible());
    }
    void openPopover() {
        openSettings();
        QTest::mouseClick(content()->findChild<QPushButton*>("presetBtn"), Qt::LeftButton);
        QApplication::processEvents();
        ASSERT_TRUE(window->popover()->isVisible());
    }
    void choosePreset(const QString& name) {
        openPopover();
        QListWidget* list = window->popover()->list();
        auto items = list->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        list->scrollToItem(items[0]);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(items[0]).center());
        QApplication::processEvents();
    }

    TempHome home;
    std::shared_ptr<LoopbackMidiBackend::Bus> midiBus = std::make_shared<LoopbackMidiBackend::Bus>();
    std::shared_ptr<MidiBusClient> midiClient;
    std::unique_ptr<krt::Settings> settings;
    std::unique_ptr<MainWindow> window;
    HandEngine* engine = nullptr;
    size_t offset = 0;
};

// The strongest period between 200 and 2000 Hz (normalised autocorrelation).
double frequencyOf(const std::vector<float>& x) {
    const size_t n = std::min<size_t>(x.size() / 2, 8192);
    std::vector<double> r(241, 0.0);
    double best = 0;
    for (int lag = 24; lag <= 240; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = 0; i < n; ++i) {
            xy += double(x[i]) * x[i + lag];
            xx += double(x[i]) * x[i];
            yy += double(x[i + lag]) * x[i + lag];
        }
        r[lag] = xy / std::sqrt(xx * yy + 1e-30);
        best = std::max(best, r[lag]);
    }
    // The shortest lag near the best one (longer ones are its multiples).
    for (int lag = 25; lag < 240; ++lag)
        if (r[lag] >= 0.9 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1])
            return 48000.0 / lag;
    return 0;
}

void saveScreenshot(QWidget* w, const char* name) {
    const char* dir = std::getenv("KRT_SCREENSHOT_DIR");
    if (!dir) return;
    QApplication::processEvents();
    w->grab().save(QString("%1/%2").arg(dir, name));
}

}  // namespace

TEST(Widgets, PaletteTapSoundsTheNoteAndReTapReplaysIt) {
    App app;
    ASSERT_NE(app.engine, nullptr);
    app.choosePreset("Strings - Violin");
    KRSegmentControl* sc = app.window->noteSC();
    ASSERT_TRUE(sc->isVisible());
    EXPECT_EQ(sc->titleForSegment(2), "A6");
    EXPECT_FALSE(sc->isEnabledForSegment(4));
    QTest::keyClick(app.window.get(), Qt::Key_Escape);
    app.render(0.5);  // whatever played while choosing fades
    // A tap on A6 (MIDI 81, 880 Hz).
    QTest::mouseClick(sc, Qt::LeftButton, {}, sc->segmentCenter(2));
    auto first = app.render(0.6);
    ASSERT_GT(uitest::rms(first), 0.01);
    std::vector<float> body(first.begin() + 4800, first.end());
    EXPECT_NEAR(frequencyOf(body), 880.0, 880.0 * 0.03);
    // Let it decay, then tap the same segment again: it sounds anew.
    auto tail = app.render(1.5);
    std::vector<float> before(tail.end() - 4800, tail.end());
    QTest::mouseClick(sc, Qt::LeftButton, {}, sc->segmentCenter(2));
    auto again = app.render(0.3);
    std::vector<float> start(again.begin(), again.begin() + 4800);
    EXPECT_GT(uitest::rms(start), 2.0 * uitest::rms(before) + 1e-4);
    EXPECT_EQ(sc->selectedSegmentIndex(), 2);
    // A disabled segment sounds nothing new.
    QTest::mouseClick(sc, Qt::LeftButton, {}, sc->segmentCenter(5));
    EXPECT_EQ(sc->selectedSegmentIndex(), 2);
}

TEST(Widgets, NamePromptOkFollowsTheLibrary) {
    App app;
    app.openPopover();
    QTest::mouseClick(app.window->popover()->button(krt::ui::PopoverButton::New), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(app.window->popover()->isVisible());
    QDialog* prompt = app.window->popover()->namePrompt();
    ASSERT_NE(prompt, nullptr);
    auto* field = prompt->findChild<QLineEdit*>("nameField");
    auto* ok = prompt->findChild<QPushButton*>("okButton");
    ASSERT_TRUE(field && ok);
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClicks(field, "guitar - standard tuning");
    EXPECT_FALSE(ok->isEnabled());  // taken, ignoring case
    field->selectAll();
    QTest::keyClicks(field, "My Fiddle");
    EXPECT_TRUE(ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(app.content()->findChild<QPushButton*>("presetBtn")->text(), "My Fiddle");
    EXPECT_EQ(app.settings->getPreset(), "My Fiddle");
}

TEST(Widgets, DeleteTogglesDone) {
    App app;
    app.openPopover();
    QPushButton* del = app.window->popover()->button(krt::ui::PopoverButton::Delete);
    EXPECT_EQ(del->text(), "Delete");
    QTest::mouseClick(del, Qt::LeftButton);
    EXPECT_EQ(del->text(), "Done");
    EXPECT_TRUE(app.window->popover()->editing());
    QTest::mouseClick(del, Qt::LeftButton);
    EXPECT_EQ(del->text(), "Delete");
    EXPECT_FALSE(app.window->popover()->editing());
}

TEST(Widgets, A440ShowsAAndTheTraceDraws) {
    App app;
    for (int i = 0; i < 10 && app.window->viewController().loop().currentNote() != 69; ++i) {
        app.render(0.1, 440.0);
        app.window->tick();
    }
    ASSERT_EQ(app.window->viewController().loop().currentNote(), 69);
    for (int i = 0; i < 5; ++i) {
        app.render(0.1, 440.0);
        app.window->tick();
        QTest::qWait(20);
    }
    EXPECT_GT(app.window->traceView()->framesDrawn(), 0u);
    const QString readout = app.window->mainScreen()->findChild<QLabel*>("readoutLbl")->text();
    EXPECT_TRUE(readout.startsWith("A5")) << readout.toStdString();
    EXPECT_TRUE(readout.contains("440.")) << readout.toStdString();
    saveScreenshot(app.window.get(), "main-screen.png");
    app.openSettings();
    // The palette option shows the preset, its strings and the note picker.
    app.window->settingView()->content().setNoteOptionMode(1);
    EXPECT_FALSE(app.content()->findChild<QWidget*>("paletteContainer")->isHidden());
    saveScreenshot(app.window.get(), "settings-panel.png");
}

TEST(Widgets, MidiInputListFollowsThePortsAndConnectsTheChoice) {
    App app;
    for (const char* p : {"Keys", "Pads"}) LoopbackMidiBackend::addPort(*app.midiBus, p, true, false);
    app.midiClient->refreshInterfaces();
    app.openSettings();
    QApplication::processEvents();
    auto* combo = app.content()->findChild<QComboBox*>("midiInputCombo");
    ASSERT_NE(combo, nullptr);
    auto titles = [combo] {
        QStringList t;
        for (int i = 0; i < combo->count(); ++i) t << combo->itemText(i);
        return t.join(", ").toStdString();
    };
    EXPECT_EQ(titles(), "All inputs, None, Keys, Pads");
    EXPECT_EQ(combo->currentIndex(), 0);
    auto connected = [&app] {
        std::lock_guard<std::mutex> lock(app.midiBus->mutex);
        QStringList names;
        for (const auto& c : app.midiBus->inputs) names << QString::fromStdString(c.second);
        names.sort();
        return names.join(", ").toStdString();
    };
    EXPECT_EQ(connected(), "Keys, Pads");
    combo->setCurrentIndex(3);
    EXPECT_EQ(connected(), "Pads");
    EXPECT_EQ(krt::ui::storedMidiInput(*app.settings), std::optional<std::string>("Pads"));
    // A port plugged in while the panel is open joins the list; the choice stays.
    LoopbackMidiBackend::addPort(*app.midiBus, "Later", true, false);
    app.midiClient->refreshInterfaces();
    QApplication::processEvents();
    EXPECT_EQ(titles(), "All inputs, None, Keys, Later, Pads");
    EXPECT_EQ(combo->currentText(), "Pads");
    combo->setCurrentIndex(1);
    EXPECT_EQ(connected(), "");
}

// Waits up to 5 s for `done`, handling events meanwhile.
template <class F>
bool waitFor(F done) {
    for (int i = 0; i < 250 && !done(); ++i) QTest::qWait(20);
    return done();
}

TEST(Widgets, ResizingAcrossTheThresholdSwitchesTheLayoutAndKeepsTheState) {
    App app;
    MainWindow& w = *app.window;
    app.choosePreset("Strings - Violin");
    ASSERT_FALSE(w.popover()->isVisible());
    QTest::mouseClick(w.noteSC(), Qt::LeftButton, {}, w.noteSC()->segmentCenter(2));  // A6
    const auto note = w.viewController().loop().currentNote();
    ASSERT_EQ(note, 81);
    auto pointSize = [&w](const char* name) {
        auto* sc = w.settingView()->contentWidget()->findChild<KRSegmentControl*>(name);
        return sc ? sc->font().pointSize() : -1;
    };
    ASSERT_EQ(w.idiom(), krt::ui::Idiom::Phone);
    EXPECT_EQ(pointSize("noteOptionSC"), 11);
    const int compactPicture = w.mainScreen()->findChild<QLabel*>("topIV")->pixmap().width();
    KRSegmentControl* compactSC = w.noteSC();

    struct Step {
        QSize size;
        krt::ui::Idiom idiom;
        int fontSize;
    };
    const Step steps[] = {{{800, 1000}, krt::ui::Idiom::Tablet, 18},
                          {{480, 800}, krt::ui::Idiom::Phone, 11},
                          {{700, 640}, krt::ui::Idiom::Tablet, 18}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.size.width());
        w.resize(step.size);
        ASSERT_TRUE(waitFor([&] { return w.idiom() == step.idiom; }));
        QApplication::processEvents();
        // The other interface files, in use.
        EXPECT_EQ(pointSize("noteOptionSC"), step.fontSize);
        const int picture = w.mainScreen()->findChild<QLabel*>("topIV")->pixmap().width();
        if (step.idiom == krt::ui::Idiom::Tablet) EXPECT_GT(picture, compactPicture);
        // The state: the note, the palette, the open panel, the preset.
        EXPECT_EQ(w.viewController().loop().currentNote(), note);
        EXPECT_TRUE(w.settingView()->isVisible());
        EXPECT_EQ(app.content()->findChild<QPushButton*>("presetBtn")->text(), "Strings - Violin");
        KRSegmentControl* sc = w.noteSC();
        EXPECT_EQ(sc->titleForSegment(0) + sc->titleForSegment(3), "G5E7");
        EXPECT_EQ(sc->selectedSegmentIndex(), 2);
        EXPECT_EQ(w.mainScreen()->geometry(), w.rect());
    }
    EXPECT_NE(w.noteSC(), compactSC);
    // The new widgets work: the preset button opens the popover, Done closes the panel.
    QTest::mouseClick(app.content()->findChild<QPushButton*>("presetBtn"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(w.popover()->isVisible());
    QTest::keyClick(&w, Qt::Key_Escape);
    QTest::mouseClick(w.settingView()->findChild<QPushButton*>("doneBtn"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(w.settingView()->isVisible());
    // A palette tap on the new main screen still plays through the sampler.
    QTest::mouseClick(w.noteSC(), Qt::LeftButton, {}, w.noteSC()->segmentCenter(1));
    EXPECT_EQ(w.viewController().loop().currentNote(), 74);
}

TEST(Widgets, HelpPagesFromTheBuiltPictures) {
    TempHome home;
    krt::Settings settings;
    setCurrentIdiom(krt::ui::Idiom::Phone);  // a compact window (an earlier test may have grown one)
    HelpViewWidget help(settings);
    help.resize(400, 700);
    help.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&help));
    help.ensureInitialized();
    EXPECT_EQ(help.controller().helpFiles().size(), 4u);
    EXPECT_TRUE(help.IsUseIphoneInterface());  // compact window, regular file
    QTest::keyClick(&help, Qt::Key_Right);
    EXPECT_EQ(help.controller().currentPage(), 1);
    help.findChild<QPushButton*>("doneBtn")->click();
    EXPECT_TRUE(help.isHidden());
    EXPECT_FALSE(settings.getShowHelp());
}

int main(int argc, char** argv) {
    useOpenGL33Format();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
