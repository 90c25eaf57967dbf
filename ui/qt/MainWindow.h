// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The program's window: the main screen with the circle trace behind the note
// pictures, the palette, the note-stepping buttons, the menu and a readout of
// the frequency and the deviation in cents; the settings panel, the preset
// popover and the help pages over it. It drives ViewController: the 0.1 s
// analysis tick, mouse presses, keys, the application's state.

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>

#include "host/AudioEngine.h"
#include "host/FileMicrophone.h"
#include "ui/KRPopoverController.h"
#include "ui/SettingsStoreKeeper.h"
#include "ui/ViewController.h"

class QFileSystemWatcher;
class QLabel;
class QPushButton;

namespace krt {
class Settings;
}

namespace krt::ui::qt {

class TraceView;
class KRSegmentControl;
class SettingViewWidget;
class HelpViewWidget;
class PopoverWidget;
class ScreenSaverInhibitor;

// Whether an OpenGL 3.3 core context can be made; `problem` says why not.
bool openGL33Available(QString* problem);

struct AppOptions {
    std::string api;  // audio API ("jack", "pulse", "alsa"; empty: the remembered or default one)
    std::string device;  // input and output device
    std::string midiApi;
    std::string inputFile;  // played as the microphone, looping
    // The size class at start; it then follows the window's size unless fixed.
    Idiom idiom = Idiom::Phone;
    bool followWindowSize = true;
    // Tests: configures the sampler controller instead of the real audio and MIDI.
    std::function<void(SamplerController&)> samplerSetup;
};

class MainWindow : public QWidget, public MainScreenView, public PopoverRoot {
    Q_OBJECT
  public:
    MainWindow(Settings& settings, AppOptions options, QWidget* parent = nullptr);
    ~MainWindow() override;

    // MainScreenView
    void setTopImage(const std::string& name) override;
    void setBotImage(const std::string& name) override;
    void setBotImageHidden(bool hidden) override;
    void setNoteSCHidden(bool hidden) override;
    void setSteppingButtonsHidden(bool hidden) override;
    bool isMenuHidden() const override;
    void setMenuHidden(bool hidden) override;
    void setNoteSCSegment(int segment, const std::string& title, bool enabled) override;
    void setNoteSCSelected(int segment) override;
    int noteSCSelected() const override;
    void setNoteSCColors(const SegmentColors& colors) override;
    void setHelpViewHidden(bool hidden) override;
    void setBaseColor(const KRColor& color) override;
    void setTheme(const Theme& theme) override;
    // PopoverRoot
    float rootViewHeight() const override { return float(height()); }

    ViewController& viewController() { return *vc_; }
    TraceView* traceView() const { return trace_; }
    SettingViewWidget* settingView() const { return settingView_; }
    HelpViewWidget* helpView() const { return helpView_; }
    PopoverWidget* popover() const { return popover_; }
    KRSegmentControl* noteSC() const { return noteSC_; }
    QWidget* mainScreen() const { return overlay_; }
    // The message line ("" when all is well).
    QString message() const;
    // The size class in use (compact: Phone, regular: Tablet).
    Idiom idiom() const { return idiom_; }
    // One analysis tick now (tests).
    void tick();
    // Going to the background and back (minimised or hidden).
    void enterBackground();
    void enterForeground();

  signals:
    void firstFrameDrawn();

  protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildMainScreen(Idiom idiom);
    // The window crossed the size-class threshold: the main screen and the
    // settings panel are made again from the other interface files.
    void switchIdiom(Idiom idiom);
    void updateReadout();
    // The ring keeps clear of the note pictures and the readout (ui/TraceLayout.h).
    void updateTraceAnnulus();
    // A picture no taller than this share of the window's height.
    void showPicture(QLabel* label, const std::string& name, double heightShare);
    static constexpr double kTopPictureShare = 0.2;
    static constexpr double kBotPictureShare = 0.12;
    // The sample library finished loading (main thread).
    void libraryReady();
    void applyThemeToMainScreen();
    void writeWidgetMap();
    void checkAudio();
    void refreshMessage();
    void audioStatus(const QString& text);
    // The settings file may have changed: take its values and show them.
    void settingsFileMayHaveChanged();
    void watchSettingsFile();
    void saveSettings();
    // The file given with --input, opened once the window is up (a slow or
    // odd file never keeps the window from appearing).
    void openFileInput();

    Settings& settings_;
    AppOptions options_;
    std::unique_ptr<ViewController> vc_;
    std::unique_ptr<ScreenSaverInhibitor> inhibitor_;
    std::unique_ptr<FileMicrophone> fileInput_;
    SettingsStoreKeeper settingsKeeper_;
    QFileSystemWatcher* settingsWatcher_ = nullptr;
    TraceView* trace_ = nullptr;  // null without OpenGL 3.3
    QWidget* traceArea_ = nullptr;
    QWidget* overlay_ = nullptr;
    SettingViewWidget* settingView_ = nullptr;
    HelpViewWidget* helpView_ = nullptr;
    PopoverWidget* popover_ = nullptr;
    KRSegmentControl* noteSC_ = nullptr;
    QLabel* topIV_ = nullptr;
    QLabel* botIV_ = nullptr;
    QLabel* readout_ = nullptr;
    QLabel* messageLbl_ = nullptr;
    QWidget* stepView_ = nullptr;
    QWidget* menuView_ = nullptr;
    QTimer analysisTimer_;
    AudioEngine::StatusHandler statusHandler_;
    QString audioMessage_, glMessage_, libraryMessage_, inputMessage_, settingsMessage_;
    bool appeared_ = false;
    bool background_ = false;
    int ticks_ = 0;
    KRColor baseColor_;
    std::string topImage_, botImage_;
    Idiom idiom_ = Idiom::Phone;
};

}  // namespace krt::ui::qt
