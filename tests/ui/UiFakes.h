// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Views that record what the controllers tell them, an audio engine the test
// drives by hand, and a main screen wired to them without a display.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/AudioEngine.h"
#include "host/SamplerController.h"
#include "midi/MidiBusClient.h"
#include "tests/support/TempHome.h"
#include "tuner/Settings.h"
#include "ui/HelpView.h"
#include "ui/KRPopoverController.h"
#include "ui/SettingContent.h"
#include "ui/ViewController.h"

namespace uitest {

using namespace krt::ui;

struct FakeMainView final : MainScreenView {
    std::string top, bot;
    bool botHidden = false, noteSCHidden = false, steppersHidden = false, menuHidden = false,
         helpHidden = true;
    std::array<std::string, 6> titles;
    std::array<bool, 6> enabled{};
    int selected = -1;
    SegmentColors colors;
    KRColor base;
    void setTopImage(const std::string& n) override { top = n; }
    void setBotImage(const std::string& n) override { bot = n; }
    void setBotImageHidden(bool h) override { botHidden = h; }
    void setNoteSCHidden(bool h) override { noteSCHidden = h; }
    void setSteppingButtonsHidden(bool h) override { steppersHidden = h; }
    bool isMenuHidden() const override { return menuHidden; }
    void setMenuHidden(bool h) override { menuHidden = h; }
    void setNoteSCSegment(int i, const std::string& t, bool e) override {
        titles[i] = t;
        enabled[i] = e;
    }
    void setNoteSCSelected(int i) override { selected = i; }
    int noteSCSelected() const override { return selected; }
    void setNoteSCColors(const SegmentColors& c) override { colors = c; }
    void setHelpViewHidden(bool h) override { helpHidden = h; }
    void setBaseColor(const KRColor& c) override { base = c; }
};

struct FakeSettingView final : SettingContentView {
    std::string rpText, rpTitle, presetTitle;
    int noteOption = -1, intervalShift = -1, palette = -1, pickerRow = -1, popovers = 0;
    bool paletteHidden = false, chromaticHidden = false, boost = false;
    std::array<std::string, 6> titles;
    std::array<bool, 6> enabled{};
    std::function<void()> pendingYes;
    std::string confirmTitle, confirmMessage;
    void setRPText(const std::string& t) override { rpText = t; }
    void setRPTitle(const std::string& t) override { rpTitle = t; }
    void setPresetTitle(const std::string& t) override { presetTitle = t; }
    int noteOptionSegmentCount() const override { return 3; }
    void setNoteOptionSelected(int s) override { noteOption = s >= 0 && s < 3 ? s : -1; }
    int noteOptionSelected() const override { return noteOption; }
    void setIntervalShiftSelected(int s) override { intervalShift = s; }
    int intervalShiftSelected() const override { return intervalShift; }
    void setPaletteContainerHidden(bool h) override { paletteHidden = h; }
    void setChromaticContainerHidden(bool h) override { chromaticHidden = h; }
    void setInputBoostOn(bool on) override { boost = on; }
    bool inputBoostOn() const override { return boost; }
    void setPaletteSegmentTitle(int i, const std::string& t) override { titles[i] = t; }
    void setPaletteSegmentEnabled(int i, bool e) override { enabled[i] = e; }
    void setPaletteSelected(int i) override { palette = i; }
    int paletteSelected() const override { return palette; }
    void reloadPicker() override {}
    void scrollPickerTo(int row, bool) override { pickerRow = row; }
    void applyColors(const SettingColors&) override {}
    void presentPopover() override { ++popovers; }
    SourceView presetButtonSource() const override { return {this, 300}; }
    void presentConfirm(const std::string& title, const std::string& message, const std::string&,
                        const std::string&, std::function<void()> yes) override {
        confirmTitle = title;
        confirmMessage = message;
        pendingYes = std::move(yes);
    }
};

struct FakePopoverView final : PopoverView {
    bool menuHidden = false, editing = false, promptShown = false, okEnabled = false;
    std::string deleteTitle = "Delete";
    int selectedRow = -2, dismissals = 0;
    ArrowDirection arrow = ArrowDirection::Up;
    void setMenuHidden(bool h) override { menuHidden = h; }
    void setButtonHidden(PopoverButton, bool) override {}
    void setTableBottomConstraint(float) override {}
    void setSaveButtonConstraint(float) override {}
    void setArrowDirection(ArrowDirection d) override { arrow = d; }
    void reloadList() override {}
    void selectRow(int32_t row) override { selectedRow = row; }
    void setEditing(bool e) override { editing = e; }
    void setDeleteTitle(const std::string& t) override { deleteTitle = t; }
    void dismiss(bool) override { ++dismissals; }
    void presentNamePrompt(const NamePrompt&) override {
        promptShown = true;
        okEnabled = false;
    }
    void setNamePromptOkEnabled(bool e) override { okEnabled = e; }
    std::string confirmMessage;
    std::function<void()> pendingDelete;
    void presentDeleteConfirm(const std::string&, const std::string& message, const std::string&,
                              const std::string&, std::function<void()> yes) override {
        confirmMessage = message;
        pendingDelete = std::move(yes);
    }
    void applyColors(const PopoverColors&) override {}
};

struct FakeRoot final : PopoverRoot {
    float height = 800;
    float rootViewHeight() const override { return height; }
};

struct RecordingRenderer final : krt::TuningRenderer {
    std::vector<std::pair<int32_t, float>> changes;
    void changeNote(int32_t note, float spp) override { changes.emplace_back(note, spp); }
};

struct RecordingScope final : krt::TuningOscilloscope {
    std::vector<float> samples;
    bool autoLevel = true;
    void setAutoLevel(bool on) noexcept override { autoLevel = on; }
    void feedData(uint32_t frames, const float* const* buffers, uint32_t) noexcept override {
        samples.insert(samples.end(), buffers[0], buffers[0] + frames);
    }
};

// An engine the test drives by hand.
class HandEngine final : public AudioEngine {
  public:
    using AudioEngine::AudioEngine;
    bool start() override { return isRunning = true; }
    void stop() override { isRunning = false; }
    bool running() const override { return isRunning.load(); }
    std::string description() const override { return "hand"; }
    // One period with `input` on the microphone; returns the left output.
    std::vector<float> cycle(const std::vector<float>& input) {
        const auto frames = static_cast<uint32_t>(input.size());
        std::vector<float> left(frames), right(frames), in = input;
        float* outs[2] = {left.data(), right.data()};
        float* ins[1] = {in.data()};
        process(outs, 2, ins, 1, frames, 0.0);
        return left;
    }
    std::atomic<bool> isRunning{false};
};

inline std::vector<float> sine(double hz, size_t frames, size_t offset = 0, float level = 0.5f) {
    std::vector<float> x(frames);
    for (size_t i = 0; i < frames; ++i)
        x[i] = level * static_cast<float>(std::sin(2 * M_PI * hz * double(i + offset) / 48000.0));
    return x;
}

inline double rms(const std::vector<float>& x) {
    double s = 0;
    for (float v : x) s += double(v) * v;
    return x.empty() ? 0 : std::sqrt(s / double(x.size()));
}

// The main screen, the settings panel and the help pages wired to fakes,
// started as the program starts them, in a private home.
struct Screen {
    // `before` sees the settings before the start (a remembered choice).
    explicit Screen(Idiom idiom = Idiom::Phone,
                    const std::function<void(krt::Settings&)>& before = {}) {
        settings = std::make_unique<krt::Settings>();
        if (before) before(*settings);
        vc = std::make_unique<ViewController>(*settings, idiom);
        content = std::make_unique<SettingContent>(*settings, &settingView, idiom);
        content->setPopoverView(&popoverView);
        content->setPopoverRoot(&root);
        panel = std::make_unique<SettingView>(nullptr, content.get());
        help = std::make_unique<HelpView>(*settings, nullptr);
        vc->setView(&view);
        vc->setSettingView(panel.get());
        vc->setHelpView(help.get());
        vc->setRenderer(&renderer);
        vc->setAudioObject(&scope);
        vc->setSamplerSetup([this](SamplerController& c) {
            auto backend = std::make_unique<LoopbackMidiBackend>(midiBus);
            midiClient = std::make_shared<MidiBusClient>(std::move(backend), 0);
            c.setMidiClient(midiClient);
            c.setEngineFactory([this](const AudioStreamBasicDescription& f, bool input) {
                auto e = std::make_unique<HandEngine>(f, input);
                engine = e.get();
                return e;
            });
        });
        vc->viewDidLoad();
        panel->initVariable(vc.get());
        vc->viewDidAppear();
    }
    ~Screen() { vc->shutdown(); }

    TempHome home;
    // The MIDI system: ports added by the test; refreshed by hand.
    std::shared_ptr<LoopbackMidiBackend::Bus> midiBus = std::make_shared<LoopbackMidiBackend::Bus>();
    std::shared_ptr<MidiBusClient> midiClient;
    FakeMainView view;
    FakeSettingView settingView;
    FakePopoverView popoverView;
    FakeRoot root;
    RecordingRenderer renderer;
    RecordingScope scope;
    HandEngine* engine = nullptr;
    std::unique_ptr<krt::Settings> settings;
    std::unique_ptr<ViewController> vc;
    std::unique_ptr<SettingContent> content;
    std::unique_ptr<SettingView> panel;
    std::unique_ptr<HelpView> help;
};

}  // namespace uitest
