// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/qt/SettingViewWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSpinBox>
#include <QBoxLayout>
#include <memory>

#include "host/AudioEngine.h"
#include "platform/Log.h"
#include "tuner/Settings.h"
#include "ui/DeviceSettingsController.h"
#include "ui/ScreenOptions.h"
#include "ui/ViewController.h"
#include "ui/qt/Glowing.h"
#include "ui/qt/KRSegmentControl.h"
#include "ui/qt/PopoverWidget.h"
#include "ui/qt/ThemePalettes.h"
#include "ui/qt/TuningSystemRow.h"

namespace krt::ui::qt {

// ---------------------------------------------------------------- content

SettingContentWidget::SettingContentWidget(Idiom idiom, QWidget* parent) : QWidget(parent) {
    loadInterfaceFile(QString::fromStdString(SettingContent::getView(idiom)), this);
    noteOptionSC_ = findChild<KRSegmentControl*>("noteOptionSC");
    intervalShiftSC_ = findChild<KRSegmentControl*>("intervalShiftSC");
    palleteSC_ = findChild<KRSegmentControl*>("palleteSC");
    palletePV_ = findChild<QListWidget*>("palletePV");
    inputBoostSwitch_ = findChild<QCheckBox*>("inputBoostSwitch");
    presetBtn_ = findChild<QPushButton*>("presetBtn");
    rpLbl_ = findChild<QLabel*>("rpLbl");
    paletteContainer_ = findChild<QWidget*>("paletteContainer");
    chromaticContainer_ = findChild<QWidget*>("chromaticContainer");
    TuningSystemRow::insertInto(this, "audioTitleLbl");
    for (auto* w : findChildren<QWidget*>()) w->setFocusPolicy(Qt::NoFocus);
    palletePV_->setFocusPolicy(Qt::ClickFocus);
    fitNarrowPanels();

    // One slot per button, each calling its controller action directly.
    const auto button = [this](const char* name, auto action) {
        connect(findChild<QPushButton*>(name), &QPushButton::clicked, this, [this, action] {
            if (controller_) action(*controller_);
        });
    };
    button("decSBtn", [](SettingContent& c) { c.decreaseSBtnTouchUp(); });
    button("incSBtn", [](SettingContent& c) { c.increaseSBtnTouchUp(); });
    button("decDBtn", [](SettingContent& c) { c.decreaseDBtnTouchUp(); });
    button("incDBtn", [](SettingContent& c) { c.increaseDBtnTouchUp(); });
    button("presetBtn", [](SettingContent& c) { c.presetBtnTouchUp(); });
    connect(noteOptionSC_, &KRSegmentControl::valueChanged, this, [this] {
        if (controller_) controller_->noteOptionSCValueChanged();
    });
    connect(intervalShiftSC_, &KRSegmentControl::valueChanged, this, [this] {
        if (controller_) controller_->intervalShiftSCValueChanged();
    });
    connect(palleteSC_, &KRSegmentControl::valueChanged, this, [this] {
        if (controller_) controller_->noteSCValueChanged();
    });
    connect(inputBoostSwitch_, &QCheckBox::clicked, this, [this] {
        if (controller_) controller_->inputBoostSwitchVC();
    });
    // A click on a row picks its note (again when it is the current row).
    connect(palletePV_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (controller_ && !pickerReloading_)
            controller_->pickerDidSelectRow(palletePV_->row(item));
    });
}

void SettingContentWidget::setRPText(const std::string& t) {
    rpLbl_->setText(QString::fromStdString(t));
}

void SettingContentWidget::fitNarrowPanels() {
    // Captions wrap, the lists shrink to a few characters, the preset's name
    // elides: the panel is never wider than a 360-pixel window.
    for (auto* l : findChildren<QLabel*>())
        if (l != rpLbl_) l->setWordWrap(true);
    for (auto* c : findChildren<QComboBox*>()) {
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        c->setMinimumContentsLength(6);
        c->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    if (auto* g = qobject_cast<GlowingButton*>(presetBtn_)) g->setElided(true);
    presetBtn_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Rows keep their height in a tall panel; the space below takes the rest.
    for (auto* row : findChildren<QWidget*>(QRegularExpression("Row$")))
        row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    for (auto* container : {paletteContainer_, chromaticContainer_})
        container->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

void SettingContentWidget::setRPTitle(const std::string& t) {
    if (auto* l = findChild<QLabel*>("rpTitleLbl")) l->setText(QString::fromStdString(t));
}

void SettingContentWidget::setPresetTitle(const std::string& t) {
    presetBtn_->setText(QString::fromStdString(t));
    presetBtn_->setToolTip(presetBtn_->text());
}

int SettingContentWidget::noteOptionSegmentCount() const {
    return noteOptionSC_->numberOfSegments();
}
void SettingContentWidget::setNoteOptionSelected(int s) {
    noteOptionSC_->setSelectedSegmentIndex(s);
}
int SettingContentWidget::noteOptionSelected() const {
    return noteOptionSC_->selectedSegmentIndex();
}
void SettingContentWidget::setIntervalShiftSelected(int s) {
    intervalShiftSC_->setSelectedSegmentIndex(s);
}
int SettingContentWidget::intervalShiftSelected() const {
    return intervalShiftSC_->selectedSegmentIndex();
}
void SettingContentWidget::setPaletteContainerHidden(bool h) {
    paletteContainer_->setHidden(h);
}
void SettingContentWidget::setChromaticContainerHidden(bool h) {
    chromaticContainer_->setHidden(h);
}
void SettingContentWidget::setInputBoostOn(bool on) {
    inputBoostSwitch_->setChecked(on);
}
bool SettingContentWidget::inputBoostOn() const {
    return inputBoostSwitch_->isChecked();
}

void SettingContentWidget::setPaletteSegmentTitle(int s, const std::string& t) {
    palleteSC_->setTitle(s, QString::fromStdString(t));
}
void SettingContentWidget::setPaletteSegmentEnabled(int s, bool e) {
    palleteSC_->setEnabledForSegment(s, e);
}
void SettingContentWidget::setPaletteSelected(int s) {
    palleteSC_->setSelectedSegmentIndex(s);
}
int SettingContentWidget::paletteSelected() const {
    return palleteSC_->selectedSegmentIndex();
}

void SettingContentWidget::reloadPicker() {
    if (!controller_) return;
    pickerReloading_ = true;
    const int current = palletePV_->currentRow();
    palletePV_->clear();
    for (int32_t row = 0; row < controller_->noteCount(); ++row) {
        auto* item =
            new QListWidgetItem(QString::fromStdString(controller_->pickerTitleForRow(row)));
        item->setTextAlignment(Qt::AlignCenter);
        QFont f("Helvetica", 14);
        f.setBold(true);
        item->setFont(f);
        palletePV_->addItem(item);
    }
    if (current >= 0 && current < palletePV_->count()) palletePV_->setCurrentRow(current);
    pickerReloading_ = false;
}

void SettingContentWidget::scrollPickerTo(int row, bool) {
    if (row < 0 || row >= palletePV_->count()) return;
    pickerReloading_ = true;
    palletePV_->setCurrentRow(row);
    palletePV_->scrollToItem(palletePV_->item(row), QAbstractItemView::PositionAtCenter);
    pickerReloading_ = false;
}

void SettingContentWidget::applyColors(const SettingColors&) {
    // The window's theme colours the panel (applyTheme), contrast checked.
}

void SettingContentWidget::applyTheme(const Theme& t) {
    setPaletteTree(this, panelPalette(t));
    presetBtn_->setPalette(buttonPalette(t.presetButtonTitle, t.presetButtonBackground));
    for (auto* sc : {palleteSC_, noteOptionSC_, intervalShiftSC_}) sc->setColors(t.segments);
    palletePV_->setPalette(
        listPalette(t.caption, t.pickerBackground, t.pickerSelectedText, t.pickerSelectedBackground));
    for (auto* combo : findChildren<QComboBox*>()) {
        QPalette p = combo->palette();
        p.setColor(QPalette::ButtonText, toQColor(t.caption));
        p.setColor(QPalette::Text, toQColor(t.caption));
        combo->setPalette(p);
    }
    QPalette sw = inputBoostSwitch_->palette();
    sw.setColor(QPalette::Base, toQColor(t.buttonBackground));
    sw.setColor(QPalette::Text, toQColor(t.switchOn));
    sw.setColor(QPalette::Highlight, toQColor(t.switchOn));
    for (auto* box : findChildren<QCheckBox*>()) box->setPalette(sw);
    for (auto* box : findChildren<QAbstractSpinBox*>()) box->setPalette(sw);
}

void SettingContentWidget::presentPopover() {
    if (popover_) popover_->present(presetBtn_);
}

SourceView SettingContentWidget::presetButtonSource() const {
    const QPoint top = presetBtn_->mapTo(presetBtn_->window(), QPoint(0, 0));
    return SourceView{presetBtn_, float(top.y())};
}

void SettingContentWidget::presentConfirm(const std::string& title, const std::string& message,
                                          const std::string& no, const std::string& yes,
                                          std::function<void()> onYes) {
    if (confirm_) confirm_->deleteLater();
    confirm_ = openConfirmBox(window(), "confirmBox", title, message, no, yes, false, std::move(onYes));
}

// ------------------------------------------------------------------- panel

SettingViewWidget::SettingViewWidget(Settings& settings, Idiom idiom, QWidget* parent)
    : KRUIControl("SettingView", parent), settings_(settings) {
    setObjectName("settingView");
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    contentWidget_ = new SettingContentWidget(idiom);
    content_ = std::make_unique<SettingContent>(settings, contentWidget_, idiom);
    contentWidget_->setController(content_.get());
    panel_ = std::make_unique<SettingView>(this, content_.get());
    wireBar();
}

void SettingViewWidget::wireBar() {
    connect(outlet<QPushButton>("doneBtn"), &QPushButton::clicked, this,
            [this] { panel_->closeBtnTouchUp(); });
    connect(outlet<QPushButton>("helpBtn"), &QPushButton::clicked, this,
            [this] { panel_->helpBtnTouchUp(); });
    for (auto* w : KRUIControl::content()->findChildren<QPushButton*>())
        w->setFocusPolicy(Qt::NoFocus);
}

void SettingViewWidget::switchIdiom(Idiom idiom) {
    // The controllers stay (preset library, chosen notes, popover); only the
    // widgets are made again from the other interface files.
    const int paletteSegment = contentWidget_->paletteSelected();
    auto* fresh = new SettingContentWidget(idiom);
    fresh->setController(content_.get());
    fresh->setPopover(popover_);
    content_->setView(fresh, idiom);
    if (!contentWidget_->parent()) delete contentWidget_;  // else the scroll area's
    contentWidget_ = fresh;
    reloadInterface();
    wireBar();
    if (!initialized()) return;  // the first layout pass sets everything up
    auto* scroll = outlet<QScrollArea>("settingSV");
    scroll->setWidget(contentWidget_);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content_->refreshView(paletteSegment);
    setupAudioChoices();
    setupScreenOptions();
    if (auto* row = contentWidget_->findChild<TuningSystemRow*>(); row && rootVC_)
        row->setController(&rootVC_->tuningChoice());
    if (popover_ && popover_->isVisible())
        popover_->present(contentWidget_->findChild<QPushButton*>("presetBtn"));
}

SettingViewWidget::~SettingViewWidget() {
    // The content widget belongs to the scroll area once initialised.
    if (!contentWidget_->parent()) delete contentWidget_;
}

void SettingViewWidget::setPopover(PopoverWidget* popover, PopoverRoot* root) {
    popover_ = popover;
    contentWidget_->setPopover(popover);
    content_->setPopoverView(popover);
    content_->setPopoverRoot(root);
}

void SettingViewWidget::initVariable() {
    panel_->initVariable(rootVC_);
    if (popover_) popover_->setController(content_->popoverController());
    auto* scroll = outlet<QScrollArea>("settingSV");
    krt::logDebug("%dx%d %dx%d", contentWidget_->sizeHint().width(), contentWidget_->sizeHint().height(),
             width(), height());
    scroll->setWidget(contentWidget_);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setupAudioChoices();
    setupScreenOptions();
    if (auto* row = contentWidget_->findChild<TuningSystemRow*>(); row && rootVC_)
        row->setController(&rootVC_->tuningChoice());
}

void SettingViewWidget::setupScreenOptions() {
    // Two rows below the input boost: the trace's automatic level and the
    // readout's level gate. The controller stores and applies; these forward.
    QWidget* boostRow = contentWidget_->findChild<QWidget*>("boostRow");
    auto* column = boostRow && boostRow->parentWidget()
                       ? qobject_cast<QBoxLayout*>(boostRow->parentWidget()->layout())
                       : nullptr;
    if (!column || contentWidget_->findChild<QWidget*>("traceLevelRow")) return;
    auto options = std::make_shared<ScreenOptions>(settings_);
    options->setRootViewController(rootVC_);
    auto row = [&](const char* name, const char* caption, const char* labelName, QWidget* control) {
        auto* r = new QWidget(boostRow->parentWidget());
        r->setObjectName(name);
        auto* h = new QHBoxLayout(r);
        h->setContentsMargins(0, 0, 0, 0);
        auto* label = new GlowingLabel(r);
        label->setObjectName(labelName);
        label->setText(caption);
        label->setFont(contentWidget_->findChild<QLabel*>("inputBoostLbl")->font());
        h->addWidget(label);
        h->addStretch();
        control->setParent(r);
        control->setFocusPolicy(Qt::NoFocus);
        h->addWidget(control);
        column->insertWidget(column->indexOf(boostRow) + 1, r);
        return r;
    };
    auto* gate = new QSpinBox;
    gate->setObjectName("readoutGateBox");
    gate->setRange(int(ScreenOptions::kGateMinDb), int(ScreenOptions::kGateMaxDb));
    gate->setSuffix(" dBFS");
    gate->setValue(int(options->readoutGateDb()));
    row("gateRow", "Readout quiet below", "readoutGateLbl", gate);
    auto* level = new QCheckBox;
    level->setObjectName("autoTraceLevelSwitch");
    level->setChecked(options->autoTraceLevel());
    row("traceLevelRow", "Trace follows the input level", "traceLevelLbl", level);
    connect(level, &QCheckBox::toggled, this, [options](bool on) { options->setAutoTraceLevel(on); });
    connect(gate, &QSpinBox::valueChanged, this, [options](int db) { options->setReadoutGateDb(db); });
    contentWidget_->applyTheme(currentTheme());
}

void SettingViewWidget::setupAudioChoices() {
    auto* api = contentWidget_->findChild<QComboBox*>("apiCombo");
    auto* input = contentWidget_->findChild<QComboBox*>("inputCombo");
    auto* output = contentWidget_->findChild<QComboBox*>("outputCombo");
    auto* midi = contentWidget_->findChild<QComboBox*>("midiCombo");
    if (!api || !input || !output || !midi) return;
    // The stored choices and the rule for them are the controller's.
    auto devices = std::make_shared<DeviceSettingsController>(settings_);
    auto stored = [devices](std::string host::StoredDevices::*field) {
        return QString::fromStdString(devices->stored().*field);
    };
    // Each list: "Automatic" / "Default" first (stored as no value).
    auto fill = [](QComboBox* box, const QString& first, const QStringList& items,
                   const QString& current) {
        const QSignalBlocker block(box);
        box->clear();
        box->addItem(first, QString());
        for (const auto& item : items) box->addItem(item, item);
        const int at = box->findData(current);
        box->setCurrentIndex(at >= 0 ? at : 0);
    };
    QStringList apis;
    for (const auto& a : audioEngineAvailableApis()) apis << QString::fromStdString(a);
    fill(api, "Automatic", apis, stored(&host::StoredDevices::audioApi));
    fill(midi, "Automatic", {"jack", "alsa"}, stored(&host::StoredDevices::midiApi));
    auto fillDevices = [=, this] {
        const std::string chosen =
            audioEngineResolveApi(api->currentData().toString().toStdString());
        std::vector<AudioDeviceDescription> devices;
        std::string error;
        audioEngineListDevices(chosen, &devices, &error);
        QStringList ins, outs;
        for (const auto& d : devices) {
            if (d.inputChannels > 0) ins << QString::fromStdString(d.name);
            if (d.outputChannels > 0) outs << QString::fromStdString(d.name);
        }
        fill(input, "Default", ins, stored(&host::StoredDevices::audioInput));
        fill(output, "Default", outs, stored(&host::StoredDevices::audioOutput));
    };
    fillDevices();
    connect(api, &QComboBox::currentIndexChanged, this, [=, this] {
        devices->setAudioApi(api->currentData().toString().toStdString());
        fillDevices();
    });
    connect(input, &QComboBox::currentIndexChanged, this,
            [=] { devices->setAudioInput(input->currentData().toString().toStdString()); });
    connect(output, &QComboBox::currentIndexChanged, this,
            [=] { devices->setAudioOutput(output->currentData().toString().toStdString()); });
    connect(midi, &QComboBox::currentIndexChanged, this, [=, this] {
        devices->setMidiApi(midi->currentData().toString().toStdString());
        refreshMidiInputs();
    });
    if (auto* midiIn = contentWidget_->findChild<QComboBox*>("midiInputCombo")) {
        refreshMidiInputs();
        connect(midiIn, &QComboBox::currentIndexChanged, this, [this](int row) {
            if (row < 0 || size_t(row) >= midiInputs_.size() || !rootVC_) return;
            rootVC_->setMidiInput(midiInputs_[size_t(row)].value);
        });
    }
}

void SettingViewWidget::refreshMidiInputs() {
    auto* midi = contentWidget_->findChild<QComboBox*>("midiCombo");
    auto* midiIn = contentWidget_->findChild<QComboBox*>("midiInputCombo");
    if (!midi || !midiIn || !rootVC_) return;
    // The ports of the MIDI API chosen in the list: the running client's when
    // it is that one, else a short look at the other API.
    const std::string api = midi->currentData().toString().toStdString();
    SamplerController* sampler = rootVC_->samplerController();
    MidiController* running = sampler ? sampler->midiController() : nullptr;
    std::vector<std::string> ports;
    if (running && running->midiAvailable() &&
        (api.empty() || api == running->client()->apiName()))
        ports = host::midiInputPorts(*running);
    else if (!api.empty())
        ports = host::midiInputPortsOfApi(api);
    int selected = 0;
    midiInputs_ = host::midiInputOptions(ports, rootVC_->midiInput(), &selected);
    const QSignalBlocker block(midiIn);
    midiIn->clear();
    for (const auto& o : midiInputs_) midiIn->addItem(QString::fromStdString(o.title));
    midiIn->setCurrentIndex(selected);
}

void SettingViewWidget::setBarColor(const KRColor&) {
    // The window's theme colours the bar (applyTheme).
}

void SettingViewWidget::applyTheme(const Theme& t) {
    QPalette p = panelPalette(t);
    setPalette(p);
    setPaletteTree(KRUIControl::content(), p);
    contentWidget_->applyTheme(t);
}

}  // namespace krt::ui::qt
