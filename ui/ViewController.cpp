// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/ViewController.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "host/MidiInputChoice.h"
#include "midi/MidiBusClient.h"
#include "platform/Log.h"
#include "tuner/NoteNames.h"
#include "tuner/ScreenSettings.h"
#include "tuner/Settings.h"
#include "ui/HelpView.h"
#include "ui/SettingContent.h"

namespace krt::ui {

namespace {

std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}
ViewController* sharedInstance = nullptr;

// The player's note hook: key events pass unchanged.
void noteEvent(int32_t*, int32_t*, int32_t*, int32_t*, int32_t, void*) {}

}  // namespace

ViewController::ViewController(Settings& settings, Idiom idiom)
    : settings_(settings), idiom_(idiom) {
    TuningCollaborators c;
    c.renderer = this;
    c.appearance = this;
    c.frequencies = this;
    c.midi = this;
    c.host = this;
    // The oscilloscope comes with the trace (setAudioObject).
    loop_ = std::make_unique<TuningLoop>(settings_, c);
    tuningChoice_ = std::make_unique<TuningSystemChoice>(settings_);
    tuningChoice_->setOnChange([this](const TuningSystem&) { tuningSystemChanged(); });
    std::lock_guard<std::mutex> lock(sharedMutex());
    sharedInstance = this;
}

ViewController::~ViewController() {
    shutdown();
    std::lock_guard<std::mutex> lock(sharedMutex());
    if (sharedInstance == this) sharedInstance = nullptr;
}

ViewController* ViewController::rootViewController() {
    {
        std::lock_guard<std::mutex> lock(sharedMutex());
        if (sharedInstance) return sharedInstance;
    }
    // Lives until the process ends, like the main screen.
    return new ViewController(Settings::sharedSettings(), Idiom::Phone);
}

TuningLoop& ViewController::loop() {
    return *loop_;
}

// ------------------------------------------------------------------ life cycle

void ViewController::viewDidLoad() {
    // 2.
    loop_->setPlaySound(false);
    inputGain_ = 3.1622777f;
    // 3. the oscilloscope buffers come with the trace view (setAudioObject)
    // 4.
    setupSamplerController();
    // 5. the trace, with the stored choice of level
    setupMetalView();
    loop_->setTraceAutoLevel(autoTraceLevel(settings_));
    // 6.
    deviceSampleRate_ = logSampleRate();
    // 7. the screen stays on while the tuner runs
    if (idleTimer_) idleTimer_->setIdleTimerDisabled(true);
    // 8.
    applyIdiomMetrics();
    // 9. the detector (set up with the loop) now takes input; the owner
    // schedules findNewPitch every 0.1 s
    listening_.store(true, std::memory_order_release);
}

void ViewController::applyIdiomMetrics() {
    if (idiom_ == Idiom::Phone) {
        fontSize_ = 25;
        imgPrefix_ = "ip_";
        rowDistance_ = -24.0f;
    } else {
        fontSize_ = 40;
        imgPrefix_ = "";
        rowDistance_ = -6.0f;
    }
}

void ViewController::setIdiom(Idiom idiom) {
    idiom_ = idiom;
    applyIdiomMetrics();
    refreshScreen();
}

void ViewController::refreshScreen() {
    // As showBotIV, but the current note stays: nothing was chosen anew.
    const int32_t option = settings_.getNoteOption();
    if (view_) {
        view_->setBotImageHidden(option == 1);
        view_->setNoteSCHidden(option != 1);
        view_->setSteppingButtonsHidden(option != 2);
    }
    if (selectedNotes_) updateNoteSC(selectedNotes_);
    changeElementsColor();
}

void ViewController::setupSamplerController() {
    // 1.
    samplerController_ = std::make_unique<SamplerController>();
    if (samplerSetup_) samplerSetup_(*samplerController_);
    // The library may load behind the window: the player's set-up waits for it.
    libraryPending_ = static_cast<bool>(libraryReadyHandler_);
    if (libraryPending_) samplerController_->setLoadLibraryInBackground(libraryReadyHandler_);
    samplerController_->initControllerWithRootFolder("WaveFiles");
    // 2.
    if (!libraryPending_) setupPlayer();
    // 3.
    samplerController_->registerDelegate(this);
    // The MIDI input port chosen in the settings (after registering, so that
    // a port list arriving meanwhile is not missed).
    if (MidiController* midi = samplerController_->midiController()) {
        std::lock_guard<std::mutex> lock(midiInputMutex_);
        midiInput_ = host::storedMidiInput(settings_);
        host::applyMidiInput(*midi, midiInput_);
    }
    tuningSystemChanged();  // the stored tuning system for the reference notes
    // 5.-6.
    if (AudioEngine* engine = samplerController_->audioEngine()) {
        engine->setAllowBluetoothInput(true);
        log("%s %s", engine->running() ? engine->description().c_str() : "audio engine",
            engine->running() ? "running" : "not running");
    }
}

void ViewController::setupPlayer() {
    samplerController_->setCategoryForAllChannel(0);
    samplerController_->setNeedPolyForAllChannel(true);
    samplerController_->setNeedLoopingForAllChannel(false);
    // 4.
    if (KRSamplerPlayer* player = samplerController_->samplerPlayer();
        player && player->noteHooks) {
        player->noteHooks[0] = KRNoteHook{noteEvent, this};
        if (player->noteHookCount == 0) player->noteHookCount = 1;
    }
}

void ViewController::libraryDidLoad() {
    if (!libraryPending_ || !samplerController_ || !samplerController_->libraryReady()) return;
    libraryPending_ = false;
    setupPlayer();
    tuningSystemChanged();  // the player's pitch ratios, now that it has its instruments
    // What was tapped meanwhile sounds now.
    const std::vector<std::array<uint8_t, 3>> pending = std::move(pendingEvents_);
    pendingEvents_.clear();
    for (const auto& e : pending) receivedMidiBusClientEvent(e[0], e[1], e[2]);
}

void ViewController::setMidiInput(const std::optional<std::string>& value) {
    host::rememberMidiInput(settings_, value);
    std::lock_guard<std::mutex> lock(midiInputMutex_);
    midiInput_ = value;
    if (MidiController* midi = samplerController_ ? samplerController_->midiController() : nullptr)
        host::applyMidiInput(*midi, midiInput_);
}

std::optional<std::string> ViewController::midiInput() const {
    std::lock_guard<std::mutex> lock(midiInputMutex_);
    return midiInput_;
}

void ViewController::aMidiWorldHasChanged() {
    {
        std::lock_guard<std::mutex> lock(midiInputMutex_);
        if (MidiController* midi =
                samplerController_ ? samplerController_->midiController() : nullptr)
            host::applyMidiInput(*midi, midiInput_);
    }
    if (midiWorldHandler_) midiWorldHandler_();
}

void ViewController::setupMetalView() {
    if (!renderer_) log("Renderer failed initialization");
}

void ViewController::viewDidAppear() {
    loop_->setPlaySound(false);
    if (settingView_ && settingView_->contentView())
        settingView_->contentView()->updateRPLabel(settings_.getRP());
    loop_->resetCurrentNote();
    showBotIV();
    loop_->setPlaySound(true);
}

void ViewController::shutdown() {
    listening_.store(false, std::memory_order_release);
    if (!samplerController_) return;
    samplerController_->unregisterDelegate(this);
    samplerController_->shutdown();
    samplerController_.reset();
}

// ------------------------------------------------------------ colours, pictures

void ViewController::changeElementsColor() {
    // 1. the circle of fifths around the hue circle, C at 19/24
    const float h = noteHue(loop_->note());
    // 2.
    baseColor_ = bHSVToRGB(h, 0.4f, 1.0f);
    updateTopImage();
    updateBotImage();
    // 3.
    const KRColor light = bHSVToRGB(h, 0.2f, 1.0f);
    const KRColor strong = bHSVToRGB(h, 0.45f, 1.0f);
    // 4.
    changeNoteSCColor(strong, light);
    // 5.
    if (settingView_) settingView_->changeColor(light, strong, strong);
    if (helpView_) helpView_->changeColor(light, strong, strong);
    if (view_) {
        view_->setBaseColor(baseColor_);
        view_->setTheme(makeTheme(light, strong, baseColor_));
    }
}

void ViewController::changeNoteSCColor(const KRColor& buttonColor, const KRColor& titleColor) {
    if (view_) view_->setNoteSCColors(setSegmentControlColor(buttonColor, titleColor));
}

std::string ViewController::getImgNameByNote(int32_t pitchClass) const {
    return krt::getImgNameByNote(pitchClass);
}

void ViewController::updateTopImage() {
    if (view_) view_->setTopImage(imgPrefix_ + "Top_" + getImgNameByNote(loop_->note()) + ".png");
}

void ViewController::updateBotImage() {
    if (!view_) return;
    const int32_t option = settings_.getNoteOption();
    if (option == 0)
        view_->setBotImage(imgPrefix_ + "Bot_" + getImgNameByNote(loop_->note()) + ".png");
    else if (option == 2)
        view_->setBotImage(imgPrefix_ + getImgNameByNote(loop_->note()) +
                           std::to_string(loop_->octave()));
}

// ------------------------------------------------------------------------ views

void ViewController::showBotIV() {
    const int32_t option = settings_.getNoteOption();
    if (view_) {
        view_->setBotImageHidden(option == 1);
        view_->setNoteSCHidden(option != 1);
        view_->setSteppingButtonsHidden(option != 2);
    }
    if (option == 0)
        changeElementsColor();
    else if (option == 1 || option == 2)
        loop_->resetCurrentNote();
}

void ViewController::updateNoteSC(const int32_t* notes) {
    selectedNotes_ = notes;
    if (!view_ || !notes) return;
    const int32_t paletteNote = settings_.getPaletteNote();
    for (int i = 0; i < kPaletteSize; ++i) {
        if (notes[i] != 0) {
            view_->setNoteSCSegment(i, getNoteNameByNote(notes[i]), true);
            if (notes[i] == paletteNote) view_->setNoteSCSelected(i);
        } else {
            view_->setNoteSCSegment(i, "None", false);
        }
    }
}

void ViewController::showSettingView(bool flag) {
    if (settingView_) settingView_->showSettingView(flag);
}

void ViewController::showHelpView(bool flag) {
    if (view_) view_->setHelpViewHidden(!flag);
}

void ViewController::touchesBegan(float y, float height) {
    if (view_ && touchTogglesMenu(y, height)) view_->setMenuHidden(!view_->isMenuHidden());
}

void ViewController::noteSCValueChanged() {
    const int segment = view_ ? view_->noteSCSelected() : -1;
    const int32_t v =
        selectedNotes_ && segment >= 0 && segment < kPaletteSize ? selectedNotes_[segment] : 0;
    loop_->noteSCValueChanged(v);
}

// ------------------------------------------------------------------ tuning loop

void ViewController::findNewPitch() {
    loop_->findNewPitch();
}

std::string ViewController::readoutText() {
    if (settings_.getNoteOption() == 0) {
        const TuningReadout& r = loop_->readout();
        return krt::readoutText(r, r.state == ReadoutState::Reading ? getNoteNameByNote(r.note)
                                                                    : std::string());
    }
    const auto current = loop_->currentNote();
    if (!current) return {};
    char hz[32];
    std::snprintf(hz, sizeof hz, "   %.2f Hz", convertToFrequency(float(*current), 0));
    return getNoteNameByNote(*current) + hz;
}

void ViewController::changeReferencePitch(float hz) {
    loop_->changeReferencePitch(hz);
}

void ViewController::setInputBoost(bool boost) {
    loop_->setInputBoost(boost);
}

void ViewController::setAutoTraceLevel(bool on) {
    krt::setAutoTraceLevel(settings_, on);
    loop_->setTraceAutoLevel(on);
}

void ViewController::micInputReceived(uint32_t frames, const AudioBufferList* audio) noexcept {
    // One path for the microphone: the tuning loop's, which gives the detector
    // the signal as it came and the oscilloscope its (boosted) copy.
    if (!listening_.load(std::memory_order_acquire) || !audio || audio->mNumberBuffers == 0)
        return;
    const float* buffers[AudioBufferList::kMaxBuffers];
    const uint32_t count = std::min<uint32_t>(audio->mNumberBuffers, AudioBufferList::kMaxBuffers);
    for (uint32_t i = 0; i < count; ++i)
        buffers[i] = static_cast<const float*>(audio->mBuffers[i].mData);
    loop_->micInputReceived(frames, buffers, count);
}

void ViewController::appHasGoneInBackground() {
    loop_->appHasGoneInBackground();
}

void ViewController::appHasGoneForeground() {
    loop_->appHasGoneForeground();
}

void ViewController::changeNote(int32_t note, float spp) {
    if (renderer_) renderer_->changeNote(note, spp);
}

float ViewController::convertToFrequency(float note, float octave) {
    if (!settingView_ || !settingView_->contentView()) return 0.0f;
    const TuningSystem& system = tuningChoice_->system();
    const float rp = settingView_->contentView()->rp();
    if (system.isDefault() || !(rp > 0)) return settingView_->contentView()->convertToFrequency(note, octave);
    return system.frequency(static_cast<int32_t>(note + 12.0f * octave), rp);
}

std::optional<int32_t> ViewController::nearestNote(double hz) {
    const TuningSystem& system = tuningChoice_->system();
    if (system.isDefault() || !settingView_ || !settingView_->contentView()) return std::nullopt;
    const float rp = settingView_->contentView()->rp();
    if (!(rp > 0)) return std::nullopt;
    return system.nearestNote(hz, rp);
}

void ViewController::tuningSystemChanged() {
    const TuningSystem& system = tuningChoice_->system();
    // The reference notes: the player's pitch ratios (the next notes take them).
    KRSamplerPlayer* player =
        samplerController_ && !libraryPending_ ? samplerController_->samplerPlayer() : nullptr;
    if (player && !(system.isDefault() && tuningStrides_.original.empty()))
        KRTuningStrides_apply(&tuningStrides_, player, system);
    // The trace winds at the current note's new target.
    if (settings_.getNoteOption() == 0)
        if (const auto current = loop_->currentNote())
            loop_->noteChanged(*current % 12, getOctaveFromNote(*current));
}

void ViewController::receivedMidiBusClientEvent(uint8_t status, uint8_t data1, uint8_t data2) {
    if (!samplerController_ || !samplerController_->midiController()) return;
    if (libraryPending_) {
        // All notes off starts a new tap: only the latest one is kept.
        if ((status & 0xF0) == 0xB0 && data1 == 123) pendingEvents_.clear();
        if (pendingEvents_.size() < kMaxPendingEvents) pendingEvents_.push_back({status, data1, data2});
        return;
    }
    midibus_midi_event* e = MidiBusClient::setupSmallEvent();
    const uint8_t bytes[3] = {status, data1, data2};
    if (midibus_parseMessage(bytes, 3, e))
        samplerController_->midiController()->receivedMidiBusClientEvent(e);
    MidiBusClient::disposeSmallEvent(e);
}

void ViewController::setReferencePitch(float hz) {
    if (samplerController_) samplerController_->setReferencePitch(hz);
}

void ViewController::startAudioEngine() {
    if (samplerController_ && samplerController_->audioEngine())
        samplerController_->audioEngine()->start();
}

void ViewController::stopAudioEngine() {
    if (samplerController_ && samplerController_->audioEngine())
        samplerController_->audioEngine()->stop();
}

}  // namespace krt::ui
