// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The settings panel's widgets: the container (bar with Help and Done, a
// scroll area) and the content loaded from "SettingContent" or
// "SettingContent_iPad". The logic is SettingView's and SettingContent's.

#include <QMessageBox>
#include <QPointer>
#include <memory>
#include <vector>

#include "host/MidiInputChoice.h"
#include "ui/SettingContent.h"
#include "ui/Theme.h"
#include "ui/qt/KRUIControl.h"

class QLabel;
class QListWidget;
class QCheckBox;
class QPushButton;
class QScrollArea;

namespace krt::ui::qt {

class KRSegmentControl;
class PopoverWidget;

class SettingContentWidget : public QWidget, public SettingContentView {
    Q_OBJECT
  public:
    SettingContentWidget(Idiom idiom, QWidget* parent = nullptr);
    void setController(SettingContent* c) { controller_ = c; }
    void setPopover(PopoverWidget* p) { popover_ = p; }

    void setRPText(const std::string& text) override;
    void setRPTitle(const std::string& text) override;
    void setPresetTitle(const std::string& title) override;
    int noteOptionSegmentCount() const override;
    void setNoteOptionSelected(int segment) override;
    int noteOptionSelected() const override;
    void setIntervalShiftSelected(int segment) override;
    int intervalShiftSelected() const override;
    void setPaletteContainerHidden(bool hidden) override;
    void setChromaticContainerHidden(bool hidden) override;
    void setInputBoostOn(bool on) override;
    bool inputBoostOn() const override;
    void setPaletteSegmentTitle(int segment, const std::string& title) override;
    void setPaletteSegmentEnabled(int segment, bool enabled) override;
    void setPaletteSelected(int segment) override;
    int paletteSelected() const override;
    void reloadPicker() override;
    void scrollPickerTo(int row, bool animated) override;
    void applyColors(const SettingColors& colors) override;
    void presentPopover() override;
    SourceView presetButtonSource() const override;
    void presentConfirm(const std::string& title, const std::string& message, const std::string& no,
                        const std::string& yes, std::function<void()> onYes) override;

    template <class T>
    T* outlet(const char* name) const {
        return findChild<T*>(name);
    }
    QMessageBox* confirmBox() const { return confirm_; }
    // Every colour of the panel's content from the window's theme.
    void applyTheme(const Theme& theme);

  private:
    void fitNarrowPanels();
    SettingContent* controller_ = nullptr;
    PopoverWidget* popover_ = nullptr;
    KRSegmentControl* noteOptionSC_;
    KRSegmentControl* intervalShiftSC_;
    KRSegmentControl* palleteSC_;
    QListWidget* palletePV_;
    QCheckBox* inputBoostSwitch_;
    QPushButton* presetBtn_;
    QLabel* rpLbl_;
    QWidget* paletteContainer_;
    QWidget* chromaticContainer_;
    QPointer<QMessageBox> confirm_;
    bool pickerReloading_ = false;
};

class SettingViewWidget : public KRUIControl, public SettingViewContainer {
    Q_OBJECT
  public:
    SettingViewWidget(Settings& settings, Idiom idiom, QWidget* parent = nullptr);
    ~SettingViewWidget() override;
    void setRootViewController(ViewController* vc) { rootVC_ = vc; }
    void setPopover(PopoverWidget* popover, PopoverRoot* root);

    void setHidden(bool hidden) override {
        QWidget::setHidden(hidden);
        if (!hidden) raise();
    }
    void setBarColor(const KRColor& bar) override;
    void applyTheme(const Theme& theme);

    // The window changed size class: the panel's widgets are made again from
    // that class's interface files and get the state of the old ones.
    void switchIdiom(Idiom idiom);
    // Lists the MIDI input ports again (the ports changed, or the MIDI API).
    void refreshMidiInputs();

    SettingView& controller() { return *panel_; }
    SettingContent& content() { return *content_; }
    SettingContentWidget* contentWidget() const { return contentWidget_; }

  protected:
    void initVariable() override;

  private:
    // Audio API, devices and MIDI API, remembered in the settings for the next start.
    void setupAudioChoices();
    // The trace's level and the readout's gate (ui/ScreenOptions.h).
    void setupScreenOptions();
    void wireBar();

    Settings& settings_;
    ViewController* rootVC_ = nullptr;
    PopoverWidget* popover_ = nullptr;
    SettingContentWidget* contentWidget_;
    std::unique_ptr<SettingContent> content_;
    std::unique_ptr<SettingView> panel_;
    // The MIDI input list's entries, by row.
    std::vector<host::MidiInputOption> midiInputs_;
};

}  // namespace krt::ui::qt
