// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The settings panel: the container (SettingView) and its content
// (SettingContent) with the reference pitch, note option, interval shift,
// input boost, the chosen tuning preset with its six-note palette, the note
// picker and the preset popover. Every change goes to the settings store or
// the preset library and to the main screen (CT). The widgets sit behind
// SettingContentView.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "settings/UserSettingController.h"
#include "tuner/TuningLoop.h"
#include "ui/KRColor.h"
#include "ui/KRControls.h"
#include "ui/KRPopoverController.h"

namespace krt {
class Settings;
}

namespace krt::ui {

class ViewController;

struct SettingColors {
    KRColor text;            // captions, labels, picker
    KRColor button;          // pitch buttons' titles, preset button, switch
    KRColor bar;             // done and help buttons
    SegmentColors segments;  // palette, note option, interval shift
};

class SettingContentView {
  public:
    virtual ~SettingContentView() = default;
    virtual void setRPText(const std::string& text) = 0;
    // The reference pitch's caption.
    virtual void setRPTitle(const std::string& text) = 0;
    virtual void setPresetTitle(const std::string& title) = 0;
    virtual int noteOptionSegmentCount() const = 0;
    virtual void setNoteOptionSelected(int segment) = 0;
    virtual int noteOptionSelected() const = 0;
    virtual void setIntervalShiftSelected(int segment) = 0;
    virtual int intervalShiftSelected() const = 0;
    virtual void setPaletteContainerHidden(bool hidden) = 0;
    virtual void setChromaticContainerHidden(bool hidden) = 0;
    virtual void setInputBoostOn(bool on) = 0;
    virtual bool inputBoostOn() const = 0;
    virtual void setPaletteSegmentTitle(int segment, const std::string& title) = 0;
    virtual void setPaletteSegmentEnabled(int segment, bool enabled) = 0;
    virtual void setPaletteSelected(int segment) = 0;  // -1: none
    virtual int paletteSelected() const = 0;
    virtual void reloadPicker() = 0;
    virtual void scrollPickerTo(int row, bool animated) = 0;
    virtual void applyColors(const SettingColors& colors) = 0;
    // Shows the popover pointing at the preset button.
    virtual void presentPopover() = 0;
    virtual SourceView presetButtonSource() const = 0;
    // An alert with a cancel action `no` and a default action `yes`.
    virtual void presentConfirm(const std::string& title, const std::string& message,
                                const std::string& no, const std::string& yes,
                                std::function<void()> onYes) = 0;
};

class SettingContent final : public KRPopoverControllerDelegate,
                             public UserSettingControllerDelegate,
                             public TuningFrequencySource {
  public:
    static constexpr int kPaletteSize = 6;

    SettingContent(Settings& settings, SettingContentView* view, Idiom idiom);
    ~SettingContent() override;
    SettingContent(const SettingContent&) = delete;
    SettingContent& operator=(const SettingContent&) = delete;

    // The interface file: "SettingContent_iPad" on a tablet, else "SettingContent".
    static std::string getView(Idiom idiom);

    void initialize(ViewController* rootVC);
    // The widgets were rebuilt for another size class: `view` takes the place
    // of the old ones and gets the state (nothing is chosen or played anew);
    // `paletteSegment` is the palette segment being edited (-1: none).
    void setView(SettingContentView* view, Idiom idiom);
    void refreshView(int paletteSegment);
    // Another program changed the stored settings: the panel and the main
    // screen show the stored reference pitch, options and input boost.
    void takeStoredSettings();
    Idiom idiom() const { return idiom_; }
    void setupUserSetting();
    void setupUserSettingPreset();

    // Reference pitch.
    void updateRPLabel(float x);
    void decreaseSBtnTouchUp();
    void increaseSBtnTouchUp();
    void decreaseDBtnTouchUp();
    void increaseDBtnTouchUp();

    // Options.
    void intervalShiftSCValueChanged();
    static int getSegmentIndexBaseOnIntervalShift(int32_t shift);
    void noteOptionSCValueChanged();
    void setNoteOptionMode(int32_t mode);
    void inputBoostSwitchVC();

    // Palette and picker.
    void reloadPalleteData();
    void reloadPalleteSC();
    void reloadPalleteGraphics();
    void noteSCValueChanged();
    void initPickerView();
    void saveSelectedNotes(int index, int32_t value);
    int numberOfComponentsInPickerView() const { return 1; }
    int32_t numberOfRowsInComponent() const { return noteCount_; }
    std::string pickerTitleForRow(int32_t row) const;
    void pickerDidSelectRow(int32_t row);

    // Presets.
    void presetBtnTouchUp();
    void KRPopoverController_ValueIsSelectedAtIndex(int32_t row, const PopoverItem& object,
                                                    const SourceView& view) override;
    void KRPopoverController_ValueIsDeletedAtIndex(int32_t row, const PopoverItem& object,
                                                   const SourceView& view) override;
    bool KRPopoverController_NewValueIsCreating(const std::string& text,
                                                const SourceView& view) override;
    void KRPopoverController_NewValueIsCreated(const std::string& text,
                                               const SourceView& view) override;
    void KRPopoverController_SaveIsClicked() override;
    // "YES" in the save confirmation: the chosen preset takes the palette's notes.
    void confirmSave();
    DictionaryPtr UserSettingController_ValueIsConverting(const ObjectPtr&, int32_t,
                                                          const std::string&,
                                                          const std::string&) override {
        return nullptr;
    }

    // Note names and frequencies.
    float convertToFrequency(float note, float octave) override;

    // Colours.
    void changeColor(const KRColor& c, const KRColor& b, const KRColor& bar);

    float rp() const { return rp_; }
    const std::array<int32_t, kPaletteSize>& selectedNotes() const { return selectedNotes_; }
    int32_t noteAtRow(int32_t row) const { return notes_.at(row); }
    int32_t noteIdx() const { return noteIdx_; }
    int32_t noteCount() const { return noteCount_; }
    int32_t startNote() const { return startNote_; }
    UserSettingController* usController() const { return usController_.get(); }
    KRPopoverController* popoverController() const { return popoverController_.get(); }
    std::string chosenPresetName() const;
    // The preset button's title: the chosen preset, or kNoPresetTitle when
    // none is chosen or the chosen one is gone.
    std::string presetButtonTitle() const;
    static constexpr const char* kNoPresetTitle = "No preset chosen";
    // The caption of the reference pitch, naming the A of 440 Hz as the screen names notes.
    static std::string referencePitchCaption();
    void setPopoverView(PopoverView* view) { popoverView_ = view; }
    void setPopoverRoot(PopoverRoot* root) { popoverRoot_ = root; }

  private:
    Settings& settings_;
    SettingContentView* view_;
    Idiom idiom_;
    std::unique_ptr<UserSettingController> usController_;
    ViewController* rootVC_ = nullptr;
    std::unique_ptr<KRPopoverController> popoverController_;
    PopoverView* popoverView_ = nullptr;
    PopoverRoot* popoverRoot_ = nullptr;
    float rp_ = 0;
    std::array<int32_t, 84> notes_{};
    int32_t noteIdx_ = 0;
    std::array<int32_t, kPaletteSize> selectedNotes_{};
    int32_t noteCount_ = 0;
    int32_t startNote_ = 0;
};

// The settings panel's container (CT).
class SettingViewContainer {
  public:
    virtual ~SettingViewContainer() = default;
    virtual void setHidden(bool hidden) = 0;
    virtual void setBarColor(const KRColor& bar) = 0;
};

class SettingView {
  public:
    SettingView(SettingViewContainer* container, SettingContent* content)
        : container_(container), content_(content) {}
    // First layout pass.
    void initVariable(ViewController* rootVC);
    void showSettingView(bool flag);
    void closeBtnTouchUp();
    void helpBtnTouchUp();
    void changeColor(const KRColor& c, const KRColor& b, const KRColor& bar);
    SettingContent* contentView() const { return content_; }
    KRUIControlState& controlState() { return state_; }
    bool hidden() const { return hidden_; }

  private:
    SettingViewContainer* container_;
    SettingContent* content_;
    ViewController* rootVC_ = nullptr;
    KRUIControlState state_;
    bool hidden_ = true;
};

}  // namespace krt::ui
