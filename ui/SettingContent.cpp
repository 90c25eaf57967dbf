// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/SettingContent.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "platform/Log.h"
#include "settings/BuiltinPresets.h"
#include "tuner/NoteConverter.h"
#include "tuner/NoteNames.h"
#include "tuner/ReferencePitch.h"
#include "tuner/Settings.h"
#include "ui/ViewController.h"

namespace krt::ui {

SettingContent::SettingContent(Settings& settings, SettingContentView* view, Idiom idiom)
    : settings_(settings), view_(view), idiom_(idiom) {}

SettingContent::~SettingContent() = default;

std::string SettingContent::getView(Idiom idiom) {
    return idiom == Idiom::Tablet ? "SettingContent_iPad" : "SettingContent";
}

void SettingContent::initialize(ViewController* rootVC) {
    // 1.-4.
    rootVC_ = rootVC;
    if (view_) view_->setRPTitle(referencePitchCaption());
    setupUserSetting();
    updateRPLabel(settings_.getRP());
    initPickerView();
    // 5.
    if (view_)
        view_->setIntervalShiftSelected(
            getSegmentIndexBaseOnIntervalShift(settings_.getNoteIntervalShift()));
    intervalShiftSCValueChanged();
    // 6.
    const int32_t option = settings_.getNoteOption();
    if (view_ && option >= 0 && option < view_->noteOptionSegmentCount()) {
        view_->setNoteOptionSelected(option);
        noteOptionSCValueChanged();
        view_->setPaletteContainerHidden(option != 1);
        view_->setChromaticContainerHidden(option != 2);
    }
    // 7.
    if (view_) view_->setInputBoostOn(settings_.getInputBoost());
    inputBoostSwitchVC();
    // 8.
    reloadPalleteGraphics();
    if (view_) view_->setPaletteSelected(-1);
}

void SettingContent::setView(SettingContentView* view, Idiom idiom) {
    view_ = view;
    idiom_ = idiom;
}

void SettingContent::refreshView(int paletteSegment) {
    if (!view_) return;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f Hz", rp_);
    view_->setRPText(text);
    view_->setRPTitle(referencePitchCaption());
    view_->setIntervalShiftSelected(
        getSegmentIndexBaseOnIntervalShift(settings_.getNoteIntervalShift()));
    const int32_t option = settings_.getNoteOption();
    if (option >= 0 && option < view_->noteOptionSegmentCount())
        view_->setNoteOptionSelected(option);
    view_->setPaletteContainerHidden(option != 1);
    view_->setChromaticContainerHidden(option != 2);
    view_->setInputBoostOn(settings_.getInputBoost());
    reloadPalleteGraphics();
    view_->setPaletteSelected(paletteSegment);
    if (paletteSegment >= 0 && noteIdx_ >= 0 && noteIdx_ < noteCount_)
        view_->scrollPickerTo(noteIdx_, false);
}

void SettingContent::takeStoredSettings() {
    updateRPLabel(settings_.getRP());
    if (rootVC_) rootVC_->setInputBoost(settings_.getInputBoost());
    refreshView(view_ ? view_->paletteSelected() : -1);
    if (rootVC_) rootVC_->showBotIV();
}

void SettingContent::setupUserSetting() {
    logDebug("note %s", NoteConverter::sharedData().ConvertMidiToNoteName(24).c_str());
    usController_ = makePresetLibrary(this);
    setupUserSettingPreset();
    if (!popoverController_)
        popoverController_ =
            KRPopoverController::createPopoverControllerWithDataSource({}, {}, this);
    popoverController_->setView(popoverView_);
    popoverController_->setMyRootViewController(popoverRoot_);
}

void SettingContent::setupUserSettingPreset() {
    const std::string chosen = settings_.getPreset();
    krt::setupUserSettingPreset(*usController_, chosen);
    krt::startWorkingPreset(*usController_, chosen);
}

// ------------------------------------------------------------- reference pitch

void SettingContent::updateRPLabel(float x) {
    const float r = static_cast<float>(std::round(static_cast<double>(x) * 10.0) * 0.1);
    if (!isReferencePitch(r)) return;
    rp_ = r;
    if (view_) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f Hz", r);
        view_->setRPText(text);
    }
    settings_.setRP(r);
    if (rootVC_) rootVC_->changeReferencePitch(r);
}

void SettingContent::decreaseSBtnTouchUp() {
    updateRPLabel(static_cast<float>(static_cast<double>(rp_) - 0.1));
    if (rootVC_) rootVC_->resetCurrentNote();
}

void SettingContent::increaseSBtnTouchUp() {
    updateRPLabel(static_cast<float>(static_cast<double>(rp_) + 0.1));
    if (rootVC_) rootVC_->resetCurrentNote();
}

void SettingContent::decreaseDBtnTouchUp() {
    updateRPLabel(rp_ - 1.0f);
    if (rootVC_) rootVC_->resetCurrentNote();
}

void SettingContent::increaseDBtnTouchUp() {
    updateRPLabel(rp_ + 1.0f);
    if (rootVC_) rootVC_->resetCurrentNote();
}

// ---------------------------------------------------------------------- options

void SettingContent::intervalShiftSCValueChanged() {
    if (!view_) return;
    switch (view_->intervalShiftSelected()) {
        case 0:
            settings_.setNoteIntervalShift(12);
            break;
        case 1:
            settings_.setNoteIntervalShift(5);
            break;
        case 2:
            settings_.setNoteIntervalShift(7);
            break;
        default:
            break;
    }
}

int SettingContent::getSegmentIndexBaseOnIntervalShift(int32_t shift) {
    if (shift == 5) return 1;
    if (shift == 7) return 2;
    return 0;
}

void SettingContent::noteOptionSCValueChanged() {
    if (view_) setNoteOptionMode(view_->noteOptionSelected());
}

void SettingContent::setNoteOptionMode(int32_t mode) {
    if (mode == settings_.getNoteOption()) return;
    if (view_) {
        view_->setNoteOptionSelected(mode);
        settings_.setNoteOption(view_->noteOptionSelected());
    } else {
        settings_.setNoteOption(mode);
    }
    if (mode == 1) reloadPalleteGraphics();
    if (rootVC_) rootVC_->showBotIV();
    if (view_) {
        view_->setPaletteContainerHidden(mode != 1);
        view_->setChromaticContainerHidden(mode != 2);
    }
}

void SettingContent::inputBoostSwitchVC() {
    const bool on = view_ ? view_->inputBoostOn() : settings_.getInputBoost();
    settings_.setInputBoost(on);
    if (rootVC_) rootVC_->setInputBoost(on);
}

// -------------------------------------------------------------- palette, picker

void SettingContent::initPickerView() {
    noteCount_ = 0;
    startNote_ = getFullNoteFromNote(0, 2);
    for (int32_t octave = 2; octave <= 8; ++octave) {
        for (int32_t pc = 0; pc < 12; ++pc) {
            const int32_t note = pc + 12 * octave;
            notes_[12 * (octave - 2) + pc] = note;
            if (note < 104) ++noteCount_;
        }
    }
}

std::string SettingContent::pickerTitleForRow(int32_t row) const {
    if (row < 0 || row >= noteCount_) return "";
    return getNoteNameByNote(notes_[row]);
}

void SettingContent::reloadPalleteData() {
    if (!usController_) return;
    if (view_) view_->setPresetTitle(presetButtonTitle());
    for (int i = 0; i < kPaletteSize; ++i)
        selectedNotes_[i] = usController_->getIntValue(presetNoteKey(i));
}

void SettingContent::reloadPalleteSC() {
    for (int i = 0; i < kPaletteSize; ++i) {
        if (!view_) break;
        if (selectedNotes_[i] != 0) {
            view_->setPaletteSegmentEnabled(i, true);
            view_->setPaletteSegmentTitle(i, getNoteNameByNote(selectedNotes_[i]));
        } else {
            view_->setPaletteSegmentTitle(i, "None");
        }
    }
    if (rootVC_) rootVC_->updateNoteSC(selectedNotes_.data());
}

void SettingContent::reloadPalleteGraphics() {
    reloadPalleteData();
    reloadPalleteSC();
    if (view_) view_->reloadPicker();
}

void SettingContent::noteSCValueChanged() {
    const int segment = view_ ? view_->paletteSelected() : -1;
    if (segment < 0 || segment >= kPaletteSize) return;
    const int32_t a = selectedNotes_[segment];
    if (a == 0) return;
    noteIdx_ = a - startNote_;
    if (noteIdx_ < 0 || noteIdx_ >= noteCount_) return;
    if (view_) view_->scrollPickerTo(noteIdx_, true);
    if (rootVC_) rootVC_->playNote(a);
    setNoteOptionMode(1);
}

void SettingContent::pickerDidSelectRow(int32_t row) {
    if (row < 0 || row >= noteCount_) return;
    noteIdx_ = row;
    const int segment = view_ ? view_->paletteSelected() : -1;
    if (segment >= 0 && segment < kPaletteSize) selectedNotes_[segment] = notes_[row];
    saveSelectedNotes(segment, notes_[row]);
    reloadPalleteSC();
    if (rootVC_) rootVC_->playNote(notes_[row]);
    setNoteOptionMode(1);
}

void SettingContent::saveSelectedNotes(int index, int32_t value) {
    if (!usController_) return;
    if (index >= 0 && index < kPaletteSize)
        usController_->_setBaseValue(makeInteger(value), presetNoteKey(index));
    usController_->_save();
}

// ---------------------------------------------------------------------- presets

std::string SettingContent::chosenPresetName() const {
    if (!usController_) return "";
    const std::string* s = usController_->UnManagedStorage()->getString(kChosenPresetKey);
    return s ? *s : std::string();
}

std::string SettingContent::presetButtonTitle() const {
    const std::string name = chosenPresetName();
    if (name.empty() || name == kWorkingPresetName || !usController_->preset(name))
        return kNoPresetTitle;
    return name;
}

std::string SettingContent::referencePitchCaption() {
    return "Reference pitch (" + getNoteNameByNote(69) + ")";
}

void SettingContent::presetBtnTouchUp() {
    if (!usController_ || !popoverController_) return;
    std::vector<std::string> names;
    for (const auto& [name, preset] : usController_->ListPreset())
        if (name != kWorkingPresetName) names.push_back(name);
    std::sort(names.begin(), names.end());
    const std::string chosen = chosenPresetName();
    int32_t selected = -1;
    std::vector<PopoverItem> list;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == chosen) selected = static_cast<int32_t>(i);
        list.push_back(PopoverItem{names[i]});
    }
    const SourceView source = view_ ? view_->presetButtonSource() : SourceView{};
    KRPopoverController::resetPopoverController(*popoverController_, std::move(list), source,
                                                selected, true, idiom_);
    if (view_) view_->presentPopover();
    setNoteOptionMode(1);
}

void SettingContent::KRPopoverController_ValueIsSelectedAtIndex(int32_t, const PopoverItem& object,
                                                                const SourceView&) {
    const std::string& name = object.displayvalue;
    usController_->UnManagedStorage()->set(kChosenPresetKey, makeString(name));
    usController_->_copyPresetToCurrentPreset(name);
    reloadPalleteGraphics();
    settings_.setPreset(name);
    // The working preset now holds the chosen notes; without a write they would
    // be gone at the next start while the settings name the new preset.
    usController_->_save();
}

void SettingContent::KRPopoverController_ValueIsDeletedAtIndex(int32_t, const PopoverItem& object,
                                                               const SourceView&) {
    if (object.displayvalue == kWorkingPresetName) return;
    usController_->_deletePreset(object.displayvalue);
    // The button never names a preset that is gone: the palette keeps its
    // notes (the working preset), no preset is chosen any more.
    if (object.displayvalue == chosenPresetName()) {
        usController_->UnManagedStorage()->set(kChosenPresetKey, makeString(""));
        settings_.setPreset("");
        if (view_) view_->setPresetTitle(presetButtonTitle());
    }
}

bool SettingContent::KRPopoverController_NewValueIsCreating(const std::string& text,
                                                            const SourceView&) {
    if (text.empty() || !usController_) return false;
    // New ignoring case, and a name the library can store.
    return usController_->checkNewPresetName(text).empty();
}

void SettingContent::KRPopoverController_NewValueIsCreated(const std::string& text,
                                                           const SourceView&) {
    if (!usController_->_newPreset(text)) {
        log("cannot create the preset '%s'", text.c_str());
        return;
    }
    usController_->setActivePresetName(text);
    usController_->_copyPresetToCurrentPreset(kWorkingPresetName);
    usController_->UnManagedStorage()->set(kChosenPresetKey, makeString(text));
    usController_->setActivePresetName(kWorkingPresetName);
    usController_->_copyPresetToCurrentPreset(text);
    // The settings remember the choice too: the next start restores it from them.
    settings_.setPreset(text);
    usController_->_save();
    reloadPalleteGraphics();
}

void SettingContent::KRPopoverController_SaveIsClicked() {
    if (!view_) return;
    view_->presentConfirm("Confirm", "Are you sure you want to save?", "NO", "YES",
                          [this] { confirmSave(); });
}

void SettingContent::confirmSave() {
    const std::string name = chosenPresetName();
    // A chosen preset deleted meanwhile is not made again by a save.
    if (name.empty() || name == kWorkingPresetName || !usController_->preset(name)) {
        log("no preset '%s' to save into", name.c_str());
        return;
    }
    usController_->setActivePresetName(name);
    usController_->_copyPresetToCurrentPreset(kWorkingPresetName);
    usController_->setActivePresetName(kWorkingPresetName);
    usController_->_save();
}

// ------------------------------------------------------------------ names, colours

float SettingContent::convertToFrequency(float note, float octave) {
    return krt::convertToFrequency(note, octave, rp_);
}

void SettingContent::changeColor(const KRColor& c, const KRColor& b, const KRColor& bar) {
    if (view_) {
        SettingColors colors;
        colors.text = c;
        colors.button = b;
        colors.bar = bar;
        colors.segments = setSegmentControlColor(b, c);
        view_->applyColors(colors);
    }
    if (popoverController_) popoverController_->changeElementColors(c, b);
}

// ------------------------------------------------------------------- the panel

void SettingView::initVariable(ViewController* rootVC) {
    rootVC_ = rootVC;
    if (content_) content_->initialize(rootVC);
}

void SettingView::showSettingView(bool flag) {
    hidden_ = !flag;
    if (container_) container_->setHidden(!flag);
    if (flag && content_ && rootVC_ && rootVC_->settings().getNoteOption() == 1)
        content_->reloadPalleteGraphics();
}

void SettingView::closeBtnTouchUp() {
    if (rootVC_) rootVC_->showSettingView(false);
}

void SettingView::helpBtnTouchUp() {
    if (rootVC_) rootVC_->showHelpView(true);
}

void SettingView::changeColor(const KRColor& c, const KRColor& b, const KRColor& bar) {
    if (container_) container_->setBarColor(bar);
    if (content_) content_->changeColor(c, b, bar);
}

}  // namespace krt::ui
