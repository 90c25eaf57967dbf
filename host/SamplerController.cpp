// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "host/SamplerController.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "effects/EffectsChain.h"
#include "engine/NoteMappingBuild.h"
#include "library/NoteMappingHelper.h"
#include "platform/Denormals.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/vdsp.h"

SamplerController::SamplerController() {
    KRSetting_initDefaults(&setting_);
}

SamplerController::~SamplerController() {
    shutdown();
    if (KRSamplerPlayer* player = samplerPlayer_.exchange(nullptr, std::memory_order_acq_rel)) {
        KRSamplerPlayer_destroy(player);
        delete player;
    }
}

void SamplerController::shutdown() {
    if (libraryThread_.joinable()) libraryThread_.join();
    if (serviceThread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(serviceMutex_);
            serviceStop_ = true;
        }
        serviceWake_.notify_all();
        serviceThread_.join();
    }
    if (midiController_) midiController_->stop();
    if (audioEngine_) audioEngine_->stop();
}

// ------------------------------------------------------------------ start-up

void SamplerController::initControllerWithRootFolder(const std::string& folder) {
    krt::logDebug("init controller");
    registerAppleServices();
    initAudioSetting();
    setupMidi();
    setupSamplerPlayer(folder);
    setupAE();
    setupDelegate();
}

void SamplerController::registerAppleServices() {
    isAppInBackground_.store(startsInBackground_, std::memory_order_release);
    // The application calls appHasGoneInBackground / appHasGoneForeground when
    // its state changes (Qt application state, or the command line).
}

void SamplerController::initAudioSetting() {
    KRSetting_initDefaults(&setting_);
    masterVolume_.store(1.0f, std::memory_order_release);
}

void SamplerController::setupMidi() {
    midiController_ = std::make_unique<MidiController>("KRTuner", this, midiClient_, midiApi_);
}

void SamplerController::setupSamplerPlayer(const std::string& folder) {
    if (!loadInBackground_) {
        loadSamplerPlayer(folder);
        return;
    }
    libraryThread_ = std::thread([this, folder] {
        loadSamplerPlayer(folder);
        if (libraryReadyHandler_) libraryReadyHandler_();
    });
}

void SamplerController::loadSamplerPlayer(const std::string& folder) {
    // MIDI runs already (step 4): the player is published only when it is
    // complete, so an early note finds no player rather than a half-built one.
    auto* player = new KRSamplerPlayer();
    KRSamplerPlayer_init(player, &setting_);
    const std::string resources =
        resourcesDirectory_.empty() ? krt::paths::resourcesDirectory() : resourcesDirectory_;
    const std::string root = krt::paths::join(resources, folder);
    std::string error;
    auto result = NoteMappingHelper::readAnalyzeFromFile(
        krt::paths::join(root, "mappingInstruction.kr"), &error);
    if (!result) {
        // Empty tables: the controller runs and no note sounds.
        krt::log("no sample library in %s: %s", root.c_str(), error.c_str());
        samplerPlayer_.store(player, std::memory_order_release);
        libraryReady_.store(true, std::memory_order_release);
        return;
    }
    listCategory_ = result->listCategories();
    const KRNoteMappingBuildStats stats = KRNoteMapping_setupFromAnalyzeData(
        player, *result, setting_.sp_maxMidiChannel, root);
    libraryLoaded_.store(stats.filesOpened > 0, std::memory_order_release);
    samplerPlayer_.store(player, std::memory_order_release);
    libraryReady_.store(true, std::memory_order_release);
}

void SamplerController::setupAE() {
    const bool input = true;
    if (engineFactory_)
        audioEngine_ = engineFactory_(setting_.audioAudioOutputDes, input);
    else
        audioEngine_ = createRtAudioEngine(setting_.audioAudioOutputDes, input, engineOptions_);
    audioEngine_->setPreferredHardwareBufferDuration(static_cast<double>(setting_.ao_bufferLength) /
                                                     static_cast<double>(setting_.ao_sampleRate));
    audioEngine_->setAutomaticLatencyManagement(true);
    sampleRateStride_.store(
        setting_.audioCacheDes.mSampleRate / setting_.audioAudioOutputDes.mSampleRate,
        std::memory_order_release);
    referencePitchStride_.store(1.0, std::memory_order_release);
    // A sound device paces the output: the player stays online at any buffer
    // size (offline mode is for rendering faster than real time).
    if (KRSamplerPlayer* player = samplerPlayer())
        KRSamplerCore_setPacedByDevice(&player->core, audioEngine_->pacedByDevice());
    outputChannel_ = std::make_shared<AudioOutputChannel>(
        [this](double t, uint32_t frames, AudioBufferList* list) {
            outputCallback(t, frames, list);
        });
    audioEngine_->addChannels(outputChannel_);
    inputReceiver_ = std::make_shared<AudioInputReceiver>(
        [this](const void* source, double t, uint32_t frames, const AudioBufferList* list) {
            inputCallback(source, t, frames, list);
        });
    audioEngine_->addInputReceiver(inputReceiver_);
    engineForEvents_.store(audioEngine_.get(), std::memory_order_release);
    if (!isAppInBackground()) audioEngine_->start();  // failures are reported by the engine
    serviceStop_ = false;
    serviceThread_ = std::thread([this] { serviceLoop(); });
}

void SamplerController::setupDelegate() {
    for (auto& d : delegates_) d.store(nullptr, std::memory_order_relaxed);
    delegateCount_.store(0, std::memory_order_release);
    delegatesReady_ = true;
}

void SamplerController::registerDelegate(SamplerControllerDelegate* delegate) {
    if (!delegate || !delegatesReady_) return;
    const int n = delegateCount_.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        if (delegates_[i].load(std::memory_order_acquire) == delegate) return;
    if (n >= kMaxDelegates) {
        krt::log("too many sampler controller delegates");
        return;
    }
    delegates_[n].store(delegate, std::memory_order_release);
    delegateCount_.store(n + 1, std::memory_order_release);
}

namespace {

// The controllers whose delegate lists this thread is walking now (nested
// walks included), so that a delegate may unregister from its own callback.
constexpr int kMaxNestedWalks = 8;
thread_local const SamplerController* tWalking[kMaxNestedWalks];
thread_local int tWalkingCount = 0;

int walksOnThisThread(const SamplerController* controller) {
    int n = 0;
    for (int i = 0; i < std::min(tWalkingCount, kMaxNestedWalks); ++i)
        if (tWalking[i] == controller) ++n;
    return n;
}

}  // namespace

void SamplerController::unregisterDelegate(SamplerControllerDelegate* delegate) {
    const int n = delegateCount_.load(std::memory_order_acquire);
    int at = -1;
    for (int i = 0; i < n; ++i)
        if (delegates_[i].load(std::memory_order_acquire) == delegate) at = i;
    if (at < 0) return;
    for (int i = at; i + 1 < n; ++i)
        delegates_[i].store(delegates_[i + 1].load(std::memory_order_acquire),
                            std::memory_order_release);
    delegates_[n - 1].store(nullptr, std::memory_order_release);
    delegateCount_.store(n - 1, std::memory_order_release);
    // A callback that already read the old list may still be calling the
    // delegate: wait for it, so the caller may destroy the delegate afterwards.
    // The walks of this very thread (a delegate unregistering from inside a
    // callback) cannot end while it waits, so they are not waited for.
    const int own = walksOnThisThread(this);
    while (walkers_.load(std::memory_order_acquire) > own) std::this_thread::yield();
}

template <class F>
void SamplerController::forEachDelegate(F&& f) noexcept {
    walkers_.fetch_add(1, std::memory_order_acq_rel);
    const int slot = tWalkingCount++;
    if (slot < kMaxNestedWalks) tWalking[slot] = this;
    const int n = delegateCount_.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        if (auto* d = delegates_[i].load(std::memory_order_acquire)) f(d);
    --tWalkingCount;
    walkers_.fetch_sub(1, std::memory_order_acq_rel);
}

// ------------------------------------------------------------------ keys

void SamplerController::addNote(int32_t note, int32_t velocity, int32_t channel) {
    if (KRSamplerPlayer* p = samplerPlayer()) KRSamplerPlayer_noteOn(p, note, velocity, channel);
}
void SamplerController::removeNote(int32_t note, int32_t channel) {
    if (KRSamplerPlayer* p = samplerPlayer()) KRSamplerPlayer_noteOff(p, note, channel);
}
void SamplerController::removeAllNotesForChannel(int32_t channel) {
    if (KRSamplerPlayer* p = samplerPlayer()) KRSamplerPlayer_releaseChannel(p, channel);
}
void SamplerController::removeAllNoteForAllChannel() {
    if (KRSamplerPlayer* p = samplerPlayer()) KRSamplerPlayer_releaseAll(p);
}
void SamplerController::setNeedSustainPedal(bool down, int32_t channel) {
    if (KRSamplerPlayer* p = samplerPlayer()) KRSamplerPlayer_setSustainPedal(p, down, channel);
}
void SamplerController::setNeedSustainPedalForAllChannel(bool down) {
    for (int32_t ch = 0; ch < setting_.sp_maxMidiChannel; ++ch) setNeedSustainPedal(down, ch);
}
void SamplerController::setNeedPoly(bool poly, int32_t channel) {
    if (KRSamplerPlayer* p = samplerPlayer()) KRSamplerPlayer_setPoly(p, poly, channel);
}
void SamplerController::setNeedPolyForAllChannel(bool poly) {
    for (int32_t ch = 0; ch < setting_.sp_maxMidiChannel; ++ch) setNeedPoly(poly, ch);
}
void SamplerController::setPitchBendTo(int32_t value, int32_t channel) {
    if (KRSamplerPlayer* p = samplerPlayer()) KRSamplerPlayer_setPitchBend(p, value, channel);
}
void SamplerController::setPitchBendForAllChannelTo(int32_t value) {
    if (KRSamplerPlayer* p = samplerPlayer()) KRSamplerPlayer_setPitchBendForAllChannels(p, value);
}

#define KRT_FLAG_SETTERS(Name, Flag)                                                    \
    void SamplerController::setNeed##Name(bool on, int32_t channel) {                   \
        if (KRSamplerPlayer* p = samplerPlayer()) KRSamplerPlayer_setFlag(p, Flag, on, channel); \
    }                                                                                   \
    void SamplerController::setNeed##Name##ForAllChannel(bool on) {                     \
        if (KRSamplerPlayer* p = samplerPlayer()) KRSamplerPlayer_setFlag(p, Flag, on, -1);      \
    }
KRT_FLAG_SETTERS(RoundRobin, KRChannelFlag::RoundRobin)
KRT_FLAG_SETTERS(Looping, KRChannelFlag::Looping)
KRT_FLAG_SETTERS(Vibrato, KRChannelFlag::Vibrato)
KRT_FLAG_SETTERS(Tremolo, KRChannelFlag::Tremolo)
KRT_FLAG_SETTERS(RoundRobinFilter, KRChannelFlag::RoundRobinFilter)
#undef KRT_FLAG_SETTERS

void SamplerController::setCategory(int32_t categoryIndex, int32_t channel) {
    if (KRSamplerPlayer* p = samplerPlayer()) KRSamplerPlayer_setCategoryIndex(p, categoryIndex, channel);
}
void SamplerController::setCategoryForAllChannel(int32_t categoryIndex) {
    if (KRSamplerPlayer* p = samplerPlayer()) KRSamplerPlayer_setCategoryIndex(p, categoryIndex, -1);
}

// ------------------------------------------------------------------ sound parameters

void SamplerController::setMasterVolume(float v) {
    masterVolume_.store(v, std::memory_order_release);
}

void SamplerController::setReferencePitch(float hz) {
    const float stride = hz / setting_.file_referencePitch;
    referencePitchStride_.store(static_cast<double>(stride), std::memory_order_release);
}

void SamplerController::setReverbAmount(float a) {
    if (KRSamplerPlayer* p = samplerPlayer()) KRReverbSetWetGain(&p->reverb, 0.35f * a);
}

void SamplerController::setReverbSize(float x) {
    KRSamplerPlayer* p = samplerPlayer();
    if (!p) return;
    const float rt60 =
        15.0f * 0.5819767068693265f * (std::exp2(1.3272794f * x + 0.1154156f) - 1.0f);
    KRReverbSetRT60DecayTime(&p->reverb, rt60);
    KRReverbSetRoomSize(&p->reverb, 0.04f + 0.26f * std::min(1.5f * x, 1.0f),
                        0.002f + 0.007f * std::min(3.0f * x, 1.0f));
    KRReverbSetLowpassFc(&p->reverb, 1500.0f);
    KREarlyReflections_setWetAmount(&p->earlyReflections, 0.42426407f * (1.0f - x));
}

void SamplerController::setDelayAmount(float a) {
    KRSamplerPlayer* p = samplerPlayer();
    if (!p) return;
    const float mix = (std::exp2(1.442695f * a) - 1.0f) * 0.5819767068693265f;
    KRStaticDelay_setWetMix(&p->staticDelay, mix);
}

void SamplerController::setDelayTime(float t) {
    if (KRSamplerPlayer* p = samplerPlayer())
        KRStaticDelay_setDelayTime(&p->staticDelay, 0.2f + 0.8f * t);
}

void SamplerController::setVibratoScaleWidth(float w) {
    if (KRSamplerPlayer* p = samplerPlayer()) KRSamplerCore_setVibratoDepth(&p->core, 2.0f * w);
}

void SamplerController::setTremoloScaleWidth(float w) {
    if (KRSamplerPlayer* p = samplerPlayer()) KRSamplerCore_setTremoloDepth(&p->core, w);
}

// ------------------------------------------------------------------ MIDI

void SamplerController::receivedMidiBusClientEvent(midibus_midi_event* event) {
    AudioEngine* engine = engineForEvents_.load(std::memory_order_acquire);
    if (engine && !engine->running()) requestEngineStart();
    processMidiBusEvent(event);
}

void SamplerController::processMidiBusEvent(midibus_midi_event* event) {
    if (!event || !event->data || event->length < 2) return;
    // 1. the event counts channels from 1
    const int32_t ch = static_cast<int32_t>(event->identity.channel) - 1;
    int32_t d1 = event->data[1];
    int32_t d2 = event->length > 2 ? event->data[2] : 0;
    const int32_t t = static_cast<int32_t>(event->identity.type);
    // 2. delegates may change the data bytes
    forEachDelegate(
        [&](SamplerControllerDelegate* d) { d->aMidiMessageIsReceivedOnChannel(ch, t, &d1, &d2); });
    if (ch < 0) return;
    // 3. by type
    switch (t) {
        case midibus_type_note_off:
            removeNote(d1, ch);
            break;
        case midibus_type_note_on:
            addNote(d1, d2, ch);
            break;
        case midibus_type_pitch_bend:
            setPitchBendTo(d1 + 128 * d2, ch);
            break;
        case midibus_type_control_change:
            if (d1 == 123) removeAllNotesForChannel(ch);
            break;
        default:
            break;
    }
}

void SamplerController::handleMidiBusClientNotification(uint8_t) {
    forEachDelegate([](SamplerControllerDelegate* d) { d->aMidiWorldHasChanged(); });
}

void SamplerController::requestEngineStart() {
    {
        std::lock_guard<std::mutex> lock(serviceMutex_);
        startRequested_ = true;
    }
    serviceWake_.notify_all();
}

void SamplerController::serviceLoop() {
    using clock = std::chrono::steady_clock;
    auto lastAttempt = clock::now() - std::chrono::seconds(10);
    std::unique_lock<std::mutex> lock(serviceMutex_);
    while (!serviceStop_) {
        serviceWake_.wait(lock, [this] { return serviceStop_ || startRequested_; });
        if (serviceStop_) break;
        // A server that is gone is not hammered by every note: a request
        // within 2 s of the last attempt waits for the rest of that time.
        const auto next = lastAttempt + std::chrono::seconds(2);
        if (serviceWake_.wait_until(lock, next, [this] { return serviceStop_; })) break;
        startRequested_ = false;
        lastAttempt = clock::now();
        lock.unlock();
        AudioEngine* engine = engineForEvents_.load(std::memory_order_acquire);
        if (engine && !engine->running()) engine->start();
        lock.lock();
    }
}

// ------------------------------------------------------------------ application state

void SamplerController::appHasGoneInBackground() {
    krt::logDebug("to to => background");
    isAppInBackground_.store(true, std::memory_order_release);
    forEachDelegate([](SamplerControllerDelegate* d) { d->appHasGoneInBackground(); });
}

void SamplerController::appHasGoneForeground() {
    krt::logDebug("to go => foreground");
    isAppInBackground_.store(false, std::memory_order_release);
    if (audioEngine_ && !audioEngine_->running()) audioEngine_->start();
    forEachDelegate([](SamplerControllerDelegate* d) { d->appHasGoneForeground(); });
}

// ------------------------------------------------------------------ render

void SamplerController::outputCallback(double, uint32_t frames, AudioBufferList* list) noexcept {
    krt::ScopedNoDenormals noDenormals;
    KRSamplerPlayer* player = samplerPlayer();
    if (!list || list->mNumberBuffers < 2 || !player) return;
    auto* left = static_cast<float*>(list->mBuffers[0].mData);
    auto* right = static_cast<float*>(list->mBuffers[1].mData);
    // 1. the player's voices, at the device's rate: a server at 44100 Hz
    // plays the 48000 Hz samples with a stride of 48000 / 44100
    double stride = sampleRateStride_.load(std::memory_order_acquire);
    if (AudioEngine* engine = engineForEvents_.load(std::memory_order_acquire)) {
        const double deviceRate = engine->deviceSampleRate();
        if (deviceRate > 0) stride *= setting_.audioAudioOutputDes.mSampleRate / deviceRate;
    }
    KRSamplerCore_render(&player->core, list, frames, KRHostTimeSeconds(), stride,
                         referencePitchStride_.load(std::memory_order_acquire));
    // 2. master volume
    const float volume = masterVolume_.load(std::memory_order_acquire);
    krt::vdsp::vsmul(left, 1, volume, left, 1, frames);
    krt::vdsp::vsmul(right, 1, volume, right, 1, frames);
    // 3.-6. early reflections, static delay, reverb, in place; a buffer with a
    // NaN or an infinity anywhere plays as silence and clears the effects.
    KREffects_processChain(&player->earlyReflections, &player->staticDelay, &player->reverb, left,
                           right, frames);
}

void SamplerController::inputCallback(const void*, double, uint32_t frames,
                                      const AudioBufferList* list) noexcept {
    forEachDelegate([&](SamplerControllerDelegate* d) { d->micInputReceived(frames, list); });
}
