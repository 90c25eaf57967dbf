// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The main screen: it creates the sampler controller, the oscilloscope feed
// and the circle trace, runs the tuning loop, colours the interface after the
// current note and shows the note pictures, the palette, the note-stepping
// buttons and the menu. One instance per process (rootViewController).
//
// Threads: micInputReceived runs on the audio thread (RT); everything else on
// the main thread (CT). The widgets sit behind MainScreenView.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/TuningStrides.h"
#include "host/SamplerController.h"
#include "tuner/TuningLoop.h"
#include "ui/KRColor.h"
#include "ui/KRControls.h"
#include "ui/Theme.h"
#include "ui/TuningSystemChoice.h"

namespace krt {
class Settings;
}

namespace krt::ui {

class SettingView;
class HelpView;

class MainScreenView {
  public:
    virtual ~MainScreenView() = default;
    // Picture file names of the resources ("ip_Top_A.png", "ip_A5"; ".png" may be left off).
    virtual void setTopImage(const std::string& name) = 0;
    virtual void setBotImage(const std::string& name) = 0;
    virtual void setBotImageHidden(bool hidden) = 0;
    virtual void setNoteSCHidden(bool hidden) = 0;
    virtual void setSteppingButtonsHidden(bool hidden) = 0;
    virtual bool isMenuHidden() const = 0;
    virtual void setMenuHidden(bool hidden) = 0;
    virtual void setNoteSCSegment(int segment, const std::string& title, bool enabled) = 0;
    virtual void setNoteSCSelected(int segment) = 0;  // -1: none
    virtual int noteSCSelected() const = 0;
    virtual void setNoteSCColors(const SegmentColors& colors) = 0;
    virtual void setHelpViewHidden(bool hidden) = 0;
    // The current note's colour (saturation 0.4), for everything else on the screen.
    virtual void setBaseColor(const KRColor&) {}
    // Every colour of the interface for the current note (ui/Theme.h).
    virtual void setTheme(const Theme&) {}
};

// Keeps the screen from blanking while the tuner runs.
class IdleTimer {
  public:
    virtual ~IdleTimer() = default;
    virtual void setIdleTimerDisabled(bool disabled) = 0;
};

class ViewController final : public SamplerControllerDelegate,
                             public TuningRenderer,
                             public TuningAppearance,
                             public TuningFrequencySource,
                             public TuningMidiSink,
                             public TuningHost {
  public:
    static constexpr double kLogSampleRate = 48000.0;
    static constexpr int kPaletteSize = 6;

    ViewController(Settings& settings, Idiom idiom);
    ~ViewController() override;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // The one main screen: the latest created, or a new one on first use.
    static ViewController* rootViewController();

    // --- collaborators, before viewDidLoad (CT) -------------------------------
    void setView(MainScreenView* view) { view_ = view; }
    void setSettingView(SettingView* view) { settingView_ = view; }
    void setHelpView(HelpView* view) { helpView_ = view; }
    // The circle trace; null when there is none.
    void setRenderer(TuningRenderer* renderer) { renderer_ = renderer; }
    // The oscilloscope buffers the trace draws from: the tuning loop feeds them.
    void setAudioObject(TuningOscilloscope* audioObject) { loop_->setOscilloscope(audioObject); }
    void setIdleTimer(IdleTimer* timer) { idleTimer_ = timer; }
    // Configures the sampler controller before its start-up (engine, MIDI, resources).
    void setSamplerSetup(std::function<void(SamplerController&)> setup) {
        samplerSetup_ = std::move(setup);
    }

    // Loads the sample library behind the window: `ready` is called on the
    // loader's thread when it is done, and should have libraryDidLoad run on
    // the main thread. Notes asked for meanwhile wait for it. Without a
    // handler the library loads during viewDidLoad.
    void setLibraryReadyHandler(std::function<void()> ready) { libraryReadyHandler_ = std::move(ready); }
    // CT: the library's loading ended: the player is set up and the notes
    // that waited sound.
    void libraryDidLoad();
    // CT: whether notes still wait for the library.
    bool libraryPending() const { return libraryPending_; }

    // Called on the MIDI library's thread when the MIDI ports change.
    void setMidiWorldHandler(std::function<void()> handler) { midiWorldHandler_ = std::move(handler); }

    // --- life cycle (CT) ---------------------------------------------------------
    void viewDidLoad();
    void viewDidAppear();
    void setupSamplerController();
    void setupMetalView();
    static double logSampleRate() { return kLogSampleRate; }
    // Ends audio and MIDI (program exit).
    void shutdown();

    // The window's size class changed (the views were rebuilt for it): the
    // pictures' variant and sizes follow, and the main screen gets its state
    // again (note, palette, colours) without a new start.
    void setIdiom(Idiom idiom);
    // Pushes the current state to the main screen (CT).
    void refreshScreen();

    // --- colours and pictures ----------------------------------------------------
    void changeElementsColor() override;
    void changeNoteSCColor(const KRColor& buttonColor, const KRColor& titleColor);
    void updateTopImage();
    void updateBotImage();
    std::string getImgNameByNote(int32_t pitchClass) const;
    KRColor baseColor() const { return baseColor_; }

    // --- views --------------------------------------------------------------------
    void showBotIV();
    void updateNoteSC(const int32_t* notes);
    void showSettingViewBtnTouchUp() { showSettingView(true); }
    void showSettingView(bool flag);
    void showHelpView(bool flag);
    // A mouse press at height y of a view `height` high.
    void touchesBegan(float y, float height);
    // A palette segment chosen on the main screen (also a re-tap).
    void noteSCValueChanged();

    // --- tuning loop ----------------------------------------------------------
    void findNewPitch();
    // The text readout after the latest tick. Detect option: the detected
    // note, its frequency and its deviation in cents from that same note, or a
    // plain phrase without numbers on silence, noise and unsteady input. The
    // other options: the current note and its reference frequency.
    std::string readoutText();
    void noteChanged(int32_t note, int32_t octave) { loop().noteChanged(note, octave); }
    void resetCurrentNote() { loop().resetCurrentNote(); }
    void changeReferencePitch(float hz);
    void playNote(int32_t note) { loop().playNote(note); }
    void setInputBoost(bool boost);
    // The trace's automatic level: stored ("autotracelevel") and applied.
    void setAutoTraceLevel(bool on);
    void increaseSBtnTouchUp() { loop().increaseSBtnTouchUp(); }
    void decreaseSBtnTouchUp() { loop().decreaseSBtnTouchUp(); }
    void increaseDBtnTouchUp() { loop().increaseDBtnTouchUp(); }
    void decreaseDBtnTouchUp() { loop().decreaseDBtnTouchUp(); }
    void noteBtnTouchUp() { loop().noteBtnTouchUp(); }

    // --- SamplerControllerDelegate --------------------------------------------
    void micInputReceived(uint32_t frames, const AudioBufferList* audio) noexcept override;
    void aMidiMessageIsReceivedOnChannel(int32_t, int32_t, int32_t*, int32_t*) override {}
    // Library thread: the MIDI ports changed; the chosen input is connected
    // again by its name, then the handler is told.
    void aMidiWorldHasChanged() override;
    void appHasGoneInBackground() override;
    void appHasGoneForeground() override;

    // --- the loop's collaborators ----------------------------------------------
    void changeNote(int32_t note, float spp) override;
    float convertToFrequency(float note, float octave) override;
    std::optional<int32_t> nearestNote(double hz) override;
    void receivedMidiBusClientEvent(uint8_t status, uint8_t data1, uint8_t data2) override;
    void setReferencePitch(float hz) override;
    void startAudioEngine() override;
    void stopAudioEngine() override;

    // --- MIDI input port (CT) ----------------------------------------------------
    // The chosen input port (see MidiInputChoice.h): remembered in the
    // settings and connected at once.
    void setMidiInput(const std::optional<std::string>& value);
    std::optional<std::string> midiInput() const;

    // --- state ------------------------------------------------------------------
    TuningLoop& loop();
    bool hasLoop() const { return loop_ != nullptr; }
    // The tuning system (settings panel row): the readout, the trace and the
    // reference notes follow it.
    TuningSystemChoice& tuningChoice() { return *tuningChoice_; }
    SamplerController* samplerController() const { return samplerController_.get(); }
    Settings& settings() const { return settings_; }
    Idiom idiom() const { return idiom_; }
    const std::string& imgPrefix() const { return imgPrefix_; }
    int32_t fontSize() const { return fontSize_; }
    const int32_t* selectedNotes() const { return selectedNotes_; }
    bool inputBoost() const { return loop_->inputBoost(); }
    float inputGain() const { return inputGain_; }
    SettingView* settingView() const { return settingView_; }
    HelpView* helpView() const { return helpView_; }
    // Whether the renderer exists (false: no drawing delegate).
    bool hasRenderer() const { return renderer_ != nullptr; }

  private:
    void applyIdiomMetrics();
    // The player's channel set-up and note hook, once it exists.
    void setupPlayer();
    static constexpr size_t kMaxPendingEvents = 16;

    Settings& settings_;
    Idiom idiom_;
    MainScreenView* view_ = nullptr;
    SettingView* settingView_ = nullptr;
    HelpView* helpView_ = nullptr;
    TuningRenderer* renderer_ = nullptr;
    IdleTimer* idleTimer_ = nullptr;
    std::function<void(SamplerController&)> samplerSetup_;
    std::function<void()> midiWorldHandler_;
    std::function<void()> libraryReadyHandler_;
    bool libraryPending_ = false;
    std::vector<std::array<uint8_t, 3>> pendingEvents_;
    // Guards the choice and its application (CT and the MIDI library's thread).
    mutable std::mutex midiInputMutex_;
    std::optional<std::string> midiInput_;
    std::unique_ptr<SamplerController> samplerController_;
    std::unique_ptr<TuningLoop> loop_;
    std::unique_ptr<TuningSystemChoice> tuningChoice_;
    KRTuningStrides tuningStrides_;  // the player's own pitch ratios
    void tuningSystemChanged();
    // Whether microphone buffers reach the tuning loop (from viewDidLoad to shutdown).
    std::atomic<bool> listening_{false};
    KRColor baseColor_;
    int32_t fontSize_ = 25;
    std::string imgPrefix_ = "ip_";
    float rowDistance_ = -24.0f;
    const int32_t* selectedNotes_ = nullptr;
    float inputGain_ = 0;
    double deviceSampleRate_ = 0;
};

}  // namespace krt::ui
