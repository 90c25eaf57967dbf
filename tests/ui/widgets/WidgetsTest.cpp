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
#include <QElapsedTimer>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QMessageBox>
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
#include "tuner/ScreenSettings.h"
#include <QCheckBox>
#include <QSpinBox>
#include "host/MidiInputChoice.h"
#include "ui/qt/HelpViewWidget.h"
#include "ui/qt/KRSegmentControl.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/PopoverWidget.h"
#include "ui/qt/SettingViewWidget.h"
#include "ui/qt/TraceView.h"
#include "ui/Theme.h"

using namespace krt::ui::qt;
using uitest::HandEngine;

namespace {

// The window with a hand-driven audio engine and an in-process MIDI bus.
struct App {
    explicit App(bool showHelp = false) {
        settings = std::make_unique<krt::Settings>();
        settings->setShowHelp(showHelp);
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
    // A click on a row asks first; only "Delete" in the question removes it.
    QListWidget* list = app.window->popover()->list();
    const int rows = list->count();
    auto clickRow = [list](int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(row)).center());
        QApplication::processEvents();
    };
    clickRow(1);
    QMessageBox* ask = app.window->popover()->deleteConfirm();
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(list->count(), rows);
    ask->reject();  // Esc: no
    QApplication::processEvents();
    EXPECT_EQ(list->count(), rows);
    clickRow(1);
    ask = app.window->popover()->deleteConfirm();
    ASSERT_NE(ask, nullptr);
    QTest::mouseClick(ask->findChild<QPushButton*>("yesButton"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(list->count(), rows - 1);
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
    EXPECT_EQ(krt::host::storedMidiInput(*app.settings), std::optional<std::string>("Pads"));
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
        if (step.idiom == krt::ui::Idiom::Tablet) {
            EXPECT_GT(picture, compactPicture);
        }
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

TEST(Widgets, EscOnTheFirstStartHelpStoresThatItWasSeen) {
    App app(true);
    ASSERT_TRUE(app.window->helpView()->isVisible());
    QTest::keyClick(app.window.get(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(app.window->helpView()->isVisible());
    EXPECT_FALSE(app.settings->getShowHelp());
}

namespace {

krt::ui::KRColor fromQColor(const QColor& c) {
    return {float(c.redF()), float(c.greenF()), float(c.blueF()), float(c.alphaF())};
}

// Contrast of a text colour on a background that may be translucent over `below`.
double contrastOn(const QColor& text, const QColor& background, const QColor& below = Qt::black) {
    const auto bg = krt::ui::composite(fromQColor(background), fromQColor(below));
    return krt::ui::contrastRatio(fromQColor(text), bg);
}

}  // namespace

TEST(Widgets, EveryTextReadsInTheNotesColoursFromTheWidgetsPalettes) {
    App app;
    MainWindow& w = *app.window;
    app.openPopover();  // builds the list; the palette option shows the picker
    QWidget* panel = w.settingView();
    const QColor panelBackground = panel->palette().color(QPalette::Window);
    // No style sheet anywhere: the palettes are what is drawn.
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    for (QWidget* child : w.findChildren<QWidget*>())
        EXPECT_TRUE(child->styleSheet().isEmpty()) << child->objectName().toStdString();

    for (int pc = 0; pc < 12; ++pc) {
        SCOPED_TRACE(pc);
        w.viewController().loop().noteChanged(pc, 4);
        QApplication::processEvents();
        std::vector<std::pair<std::string, double>> seen;
        // The preset list: rows and the selected row.
        const QPalette list = w.popover()->list()->palette();
        seen.emplace_back("preset rows", contrastOn(list.color(QPalette::Text), list.color(QPalette::Base)));
        seen.emplace_back("preset selected row", contrastOn(list.color(QPalette::HighlightedText),
                                                            list.color(QPalette::Highlight)));
        for (auto* b : w.popover()->frame()->findChildren<QPushButton*>())
            seen.emplace_back("popover " + b->objectName().toStdString(),
                              contrastOn(b->palette().color(QPalette::ButtonText),
                                         b->palette().color(QPalette::Button)));
        // Captions and labels on the panel's black.
        for (auto* l : panel->findChildren<QLabel*>())
            if (!l->text().isEmpty())
                seen.emplace_back("label " + l->objectName().toStdString(),
                                  contrastOn(l->palette().color(QPalette::WindowText), panelBackground));
        // Buttons, the picker and the device lists.
        for (auto* b : panel->findChildren<QPushButton*>())
            seen.emplace_back("button " + b->objectName().toStdString(),
                              contrastOn(b->palette().color(QPalette::ButtonText),
                                         b->palette().color(QPalette::Button)));
        const QPalette picker = app.content()->findChild<QListWidget*>("palletePV")->palette();
        seen.emplace_back("picker", contrastOn(picker.color(QPalette::Text), picker.color(QPalette::Base)));
        seen.emplace_back("picker selected", contrastOn(picker.color(QPalette::HighlightedText),
                                                        picker.color(QPalette::Highlight)));
        for (auto* c : panel->findChildren<QComboBox*>())
            seen.emplace_back("list " + c->objectName().toStdString(),
                              contrastOn(c->palette().color(QPalette::ButtonText),
                                         c->palette().color(QPalette::Button)));
        for (auto* sc : w.findChildren<KRSegmentControl*>()) {
            const auto& c = sc->colors();
            seen.emplace_back("segments " + sc->objectName().toStdString(),
                              krt::ui::contrastRatio(c.title, c.background));
            seen.emplace_back("selected segment " + sc->objectName().toStdString(),
                              krt::ui::contrastRatio(c.title, c.selectedTint));
        }
        // Over the trace: the readout and the buttons on their plates, with
        // the trace at its brightest (white) behind.
        auto* readout = w.mainScreen()->findChild<QLabel*>("readoutLbl");
        seen.emplace_back("readout", contrastOn(readout->palette().color(QPalette::WindowText),
                                                readout->palette().color(QPalette::Window), Qt::white));
        for (auto* b : w.mainScreen()->findChildren<QPushButton*>())
            seen.emplace_back("main " + b->objectName().toStdString(),
                              contrastOn(b->palette().color(QPalette::ButtonText),
                                         b->palette().color(QPalette::Button), Qt::white));
        ASSERT_GT(seen.size(), 25u);
        for (const auto& [name, ratio] : seen) EXPECT_GE(ratio, krt::ui::kMinimumContrast) << name;
        // The colours follow the note: the list is the note's strong colour.
        const auto strong = krt::ui::themeForPitchClass(pc).strong;
        EXPECT_NEAR(list.color(QPalette::Base).redF(), strong.red, 0.01);
        EXPECT_NEAR(list.color(QPalette::Base).blueF(), strong.blue, 0.01);
    }
    // The list's colours as drawn: a row's pixels hold its text colour.
    QListWidget* presets = w.popover()->list();
    const QImage shot = presets->viewport()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(2, 2).rgb(), presets->palette().color(QPalette::Base).rgb());
}

TEST(Widgets, TheTraceDrawsOnlyWhenSeenAndSounding) {
    App app;
    MainWindow& w = *app.window;
    TraceView* trace = w.traceView();
    ASSERT_NE(trace, nullptr);
    // Frames drawn over `seconds` of real time with a tone (or silence) as input.
    auto framesOver = [&](double seconds, double hz) {
        const uint64_t before = trace->framesDrawn();
        for (int i = 0; i < int(seconds * 20); ++i) {
            app.render(0.05, hz);
            w.tick();
            QTest::qWait(50);
        }
        return trace->framesDrawn() - before;
    };
    QElapsedTimer clock;
    clock.start();
    const uint64_t sounding = framesOver(1.0, 440);
    const double seconds = clock.elapsed() / 1000.0;
    EXPECT_GE(sounding, 8u);
    // Paced, not free-running: at most 30 frames a second.
    EXPECT_LE(double(sounding), 30.0 * seconds + 2) << seconds << " s";
    framesOver(0.8, 0);  // the ring comes to rest
    EXPECT_LE(framesOver(1.0, 0), 1u) << "silence";
    EXPECT_GE(framesOver(0.5, 440), 4u) << "sounding again";

    // Covered by the settings panel, then by the help pages.
    app.openSettings();
    framesOver(0.2, 440);
    EXPECT_EQ(framesOver(1.0, 440), 0u) << "under the settings panel";
    w.viewController().showSettingView(false);
    EXPECT_GE(framesOver(0.5, 440), 4u) << "panel closed";
    w.viewController().showHelpView(true);
    framesOver(0.2, 440);
    EXPECT_EQ(framesOver(1.0, 440), 0u) << "under the help pages";
    w.viewController().showHelpView(false);
    EXPECT_GE(framesOver(0.5, 440), 4u) << "help closed";

    // Minimised.
    w.showMinimized();
    ASSERT_TRUE(waitFor([&] { return w.isMinimized(); }));
    framesOver(0.3, 440);
    EXPECT_EQ(framesOver(1.0, 440), 0u) << "minimised";
    w.showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_GE(framesOver(0.5, 440), 4u) << "shown again";
}

namespace {

// Problems of the visible controls under `root` in window `w`: outside the
// window across, outside it downwards unless in a scroll area that reaches
// them, or narrower than their text needs.
QStringList layoutProblems(QWidget* w, QWidget* root) {
    QStringList problems;
    const QRect window = w->rect();
    for (QWidget* c : root->findChildren<QWidget*>()) {
        if (!c->isVisibleTo(w) || c->objectName().isEmpty() || c->objectName().startsWith("qt_"))
            continue;
        const bool control = qobject_cast<QAbstractButton*>(c) || qobject_cast<QLabel*>(c) ||
                             qobject_cast<KRSegmentControl*>(c) || qobject_cast<QComboBox*>(c) ||
                             qobject_cast<QListWidget*>(c);
        if (!control) continue;
        const QRect r(c->mapTo(w, QPoint(0, 0)), c->size());
        const QString name = c->objectName();
        if (r.left() < window.left() || r.right() > window.right())
            problems << QString("%1 across %2..%3 of %4").arg(name).arg(r.left()).arg(r.right()).arg(window.width());
        QScrollArea* scroll = nullptr;
        for (QWidget* p = c->parentWidget(); p && !scroll; p = p->parentWidget())
            scroll = qobject_cast<QScrollArea*>(p);
        if (scroll) {
            const QRect inContent(c->mapTo(scroll->widget(), QPoint(0, 0)), c->size());
            if (!scroll->widget()->rect().contains(inContent))
                problems << name + " outside the scrolled content";
        } else if (!window.contains(r)) {
            problems << QString("%1 at %2,%3 %4x%5 outside the window").arg(name).arg(r.x()).arg(r.y())
                            .arg(r.width()).arg(r.height());
        }
        auto* label = qobject_cast<QLabel*>(c);
        const int need = label && label->wordWrap() ? 0
                         : label && label->pixmap().isNull()
                             ? label->fontMetrics().horizontalAdvance(label->text())
                             : c->minimumSizeHint().width();
        if (c->width() < need)
            problems << QString("%1 clipped: %2 wide, needs %3").arg(name).arg(c->width()).arg(need);
    }
    for (auto* scroll : root->findChildren<QScrollArea*>())
        if (scroll->isVisibleTo(w) && scroll->horizontalScrollBar()->maximum() > 0)
            problems << scroll->objectName() + " scrolls across";
    return problems;
}

}  // namespace

TEST(Widgets, EveryControlFitsTheWindowFromTheSmallestSizes) {
    App app;
    MainWindow& w = *app.window;
    // A long preset name elides instead of widening the panel.
    app.openSettings();
    auto& content = w.settingView()->content();
    const std::string longName = "Guitar - Open D modal tuning for slide, with the sixth string lowered";
    content.KRPopoverController_NewValueIsCreated(longName, {});
    auto* presetBtn = app.content()->findChild<QPushButton*>("presetBtn");
    ASSERT_EQ(presetBtn->text().toStdString(), longName);
    struct Size {
        QSize size;
        krt::ui::Idiom idiom;
    };
    const Size sizes[] = {{{360, 640}, krt::ui::Idiom::Phone},
                          {{599, 1000}, krt::ui::Idiom::Phone},
                          {{600, 600}, krt::ui::Idiom::Tablet},
                          {{1366, 768}, krt::ui::Idiom::Tablet}};
    for (const auto& s : sizes) {
        w.resize(s.size);
        ASSERT_TRUE(waitFor([&] { return w.idiom() == s.idiom && w.size() == s.size; }));
        for (int option : {0, 2, 1}) {
            SCOPED_TRACE(QString("%1x%2 option %3").arg(s.size.width()).arg(s.size.height()).arg(option)
                             .toStdString());
            w.settingView()->content().setNoteOptionMode(option);
            w.viewController().showSettingView(false);
            QApplication::processEvents();
            QStringList problems = layoutProblems(&w, w.mainScreen());
            w.viewController().showSettingView(true);
            QApplication::processEvents();
            problems << layoutProblems(&w, w.settingView());
            EXPECT_TRUE(problems.isEmpty()) << problems.join("; ").toStdString();
        }
        // The preset row keeps its height in a tall panel.
        auto* row = app.content()->findChild<QWidget*>("presetRow");
        EXPECT_LE(row->height(), row->sizeHint().height() + 4) << s.size.width();
        if (s.size == QSize(600, 600)) saveScreenshot(&w, "settings-panel-regular.png");
    }
}

TEST(Widgets, TheTraceKeepsClearOfThePicturesAndRestsAsAWholeRing) {
    App app;
    MainWindow& w = *app.window;
    TraceView* trace = w.traceView();
    ASSERT_NE(trace, nullptr);
    // Silent from the start: what stays on the screen is the whole ring, lit
    // at every angle on its radius, dark in the middle.
    QTest::qWait(800);
    w.tick();
    QTest::qWait(300);
    {
        const QImage frame = trace->grabFramebuffer();
        ASSERT_FALSE(frame.isNull());
        const double ratio = frame.devicePixelRatio();
        const QPointF centre(frame.width() / 2.0, frame.height() / 2.0);
        const double r = trace->circleRadius();
        int dark = 0;
        for (int k = 0; k < 72; ++k) {
            const double a = 2 * M_PI * k / 72;
            const QColor c = frame.pixelColor(int(centre.x() + r * std::cos(a)),
                                              int(centre.y() + r * std::sin(a)));
            if (std::max({c.red(), c.green(), c.blue()}) < 128) ++dark;
        }
        EXPECT_EQ(dark, 0) << "of 72 points on the ring of radius " << r / ratio;
        const QColor middle = frame.pixelColor(int(centre.x()), int(centre.y()));
        EXPECT_LT(std::max({middle.red(), middle.green(), middle.blue()}), 16);
    }
    // The ring's band and annulus never reach the pictures or the readout.
    for (QSize size : {QSize(360, 640), QSize(480, 800), QSize(600, 600), QSize(1280, 800),
                       QSize(1366, 768)}) {
        w.resize(size);
        ASSERT_TRUE(waitFor([&] { return w.size() == size; }));
        for (int option : {0, 2, 1}) {
            SCOPED_TRACE(QString("%1x%2 option %3").arg(size.width()).arg(size.height()).arg(option)
                             .toStdString());
            w.settingView()->content().setNoteOptionMode(option);
            w.viewController().showSettingView(false);
            QApplication::processEvents();
            w.tick();
            QApplication::processEvents();
            const double ratio = trace->devicePixelRatioF();
            const QPointF centre = QRectF(trace->geometry()).center();
            const double r = trace->circleRadius() / ratio;
            const double hw = trace->bandHalfWidth() / ratio;
            const double low = std::min(double(trace->annulusInner()) / ratio, r - hw);
            const double high = std::max(double(trace->annulusOuter()) / ratio, r + hw);
            EXPECT_GE(2 * r, std::min(size.width(), size.height()) / 6.0);
            EXPECT_TRUE(w.rect().contains(trace->geometry()));
            for (const char* name : {"topIV", "readoutLbl", "botIV", "noteSC", "stepView"}) {
                QWidget* c = w.mainScreen()->findChild<QWidget*>(name);
                if (!c || !c->isVisibleTo(&w)) continue;
                const QRectF rect(c->mapTo(&w, QPoint(0, 0)), c->size());
                const double dx = std::max({rect.left() - centre.x(), 0.0, centre.x() - rect.right()});
                const double dy = std::max({rect.top() - centre.y(), 0.0, centre.y() - rect.bottom()});
                const double nearest = std::hypot(dx, dy);
                const double fx = std::max(std::fabs(rect.left() - centre.x()), std::fabs(rect.right() - centre.x()));
                const double fy = std::max(std::fabs(rect.top() - centre.y()), std::fabs(rect.bottom() - centre.y()));
                const double farthest = std::hypot(fx, fy);
                EXPECT_TRUE(farthest <= low || nearest >= high)
                    << name << " from " << nearest << " to " << farthest << ", band " << low << " to " << high;
            }
        }
        if (size == QSize(600, 600)) saveScreenshot(&w, "main-screen-regular.png");
    }
}

TEST(Widgets, TraceLevelAndReadoutGateFromThePanel) {
    App app;
    app.openSettings();
    auto* level = app.content()->findChild<QCheckBox*>("autoTraceLevelSwitch");
    auto* gate = app.content()->findChild<QSpinBox*>("readoutGateBox");
    ASSERT_NE(level, nullptr);
    ASSERT_NE(gate, nullptr);
    EXPECT_TRUE(level->isChecked());
    EXPECT_EQ(gate->value(), -60);
    QTest::mouseClick(level, Qt::LeftButton, {}, QPoint(level->width() / 2, level->height() / 2));
    EXPECT_FALSE(krt::autoTraceLevel(*app.settings));
    gate->setValue(-45);
    EXPECT_EQ(krt::readoutGateDb(*app.settings), -45.0);
}

int main(int argc, char** argv) {
    useOpenGL33Format();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
