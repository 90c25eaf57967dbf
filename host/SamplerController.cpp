#include "host/SamplerController.h"

#include <algorithm>
#include <chrono>
#include <cmath>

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
    if (samplerPlayer_) {
        KRSamplerPlayer_destroy(samplerPlayer_);
        delete samplerPlayer_;
        samplerPlayer_ = nullptr;
    }
}

void SamplerController::shutdown() {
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
    samplerPlayer_ = new KRSamplerPlayer();
    KRSamplerPlayer_init(samplerPlayer_, &setting_);
    const std::string resources =
        resourcesDirectory_.empty() ? krt::paths::resourcesDirectory() : resourcesDirectory_;
    const std::string root = krt::paths::join(resources, folder);
    std::string error;
    auto result = NoteMappingHelper::readAnalyzeFromFile(
        krt::paths::join(root, "mappingInstruction.kr"), &error);
    if (!result) {
        // Empty tables: the controller runs and no note sounds.
        krt::log("no sample library in %s: %s", root.c_str(), error.c_str());
        return;
    }
    listCategory_ = result->listCategories();
    const KRNoteMappingBuildStats stats = KRNoteMapping_setupFromAnalyzeData(
        samplerPlayer_, *result, setting_.sp_maxMidiChannel, root);
    libraryLoaded_ = stats.filesOpened > 0;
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
    outputChannel_ = std::make_shared<AudioOutputChannel>(
        [this](double t, uint32_t frames, AudioBufferList* list) {
            outputCallback(t, frames, list);
        });
    audioEngine_->addChannels(outputChannel_);
    inputReceiver_ = std::make_shared<AudioInputReceiver>(
        [this](const void* source, double t, uint32_t frames, AudioBufferList* list) {
            inputCallback(source, t, frames, list);
        });
    audioEngine_->addInputReceiver(inputReceiver_);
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
    while (walkers_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

template <class F>
void SamplerController::forEachDelegate(F&& f) noexcept {
    walkers_.fetch_add(1, std::memory_order_acq_rel);
    const int n = delegateCount_.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        if (auto* d = delegates_[i].load(std::memory_order_acquire)) f(d);
    walkers_.fetch_sub(1, std::memory_order_acq_rel);
}

// ------------------------------------------------------------------ keys

void SamplerController::addNote(int32_t note, int32_t velocity, int32_t channel) {
    if (samplerPlayer_) KRSamplerPlayer_noteOn(samplerPlayer_, note, velocity, channel);
}
void SamplerController::removeNote(int32_t note, int32_t channel) {
    if (samplerPlayer_) KRSamplerPlayer_noteOff(samplerPlayer_, note, channel);
}
void SamplerController::removeAllNotesForChannel(int32_t channel) {
    if (samplerPlayer_) KRSamplerPlayer_releaseChannel(samplerPlayer_, channel);
}
void SamplerController::removeAllNoteForAllChannel() {
    if (samplerPlayer_) KRSamplerPlayer_releaseAll(samplerPlayer_);
}
void SamplerController::setNeedSustainPedal(bool down, int32_t channel) {
    if (samplerPlayer_) KRSamplerPlayer_setSustainPedal(samplerPlayer_, down, channel);
}
void SamplerController::setNeedSustainPedalForAllChannel(bool down) {
    for (int32_t ch = 0; ch < setting_.sp_maxMidiChannel; ++ch) setNeedSustainPedal(down, ch);
}
void SamplerController::setNeedPoly(bool poly, int32_t channel) {
    if (samplerPlayer_) KRSamplerPlayer_setPoly(samplerPlayer_, poly, channel);
}
void SamplerController::setNeedPolyForAllChannel(bool poly) {
    for (int32_t ch = 0; ch < setting_.sp_maxMidiChannel; ++ch) setNeedPoly(poly, ch);
}
void SamplerController::setPitchBendTo(int32_t value, int32_t channel) {
    if (samplerPlayer_) KRSamplerPlayer_setPitchBend(samplerPlayer_, value, channel);
}
void SamplerController::setPitchBendForAllChannelTo(int32_t value) {
    if (samplerPlayer_) KRSamplerPlayer_setPitchBendForAllChannels(samplerPlayer_, value);
}

#define KRT_FLAG_SETTERS(Name, Flag)                                                    \
    void SamplerController::setNeed##Name(bool on, int32_t channel) {                   \
        if (samplerPlayer_) KRSamplerPlayer_setFlag(samplerPlayer_, Flag, on, channel); \
    }                                                                                   \
    void SamplerController::setNeed##Name##ForAllChannel(bool on) {                     \
        if (samplerPlayer_) KRSamplerPlayer_setFlag(samplerPlayer_, Flag, on, -1);      \
    }
KRT_FLAG_SETTERS(RoundRobin, KRChannelFlag::RoundRobin)
KRT_FLAG_SETTERS(Looping, KRChannelFlag::Looping)
KRT_FLAG_SETTERS(Vibrato, KRChannelFlag::Vibrato)
KRT_FLAG_SETTERS(Tremolo, KRChannelFlag::Tremolo)
KRT_FLAG_SETTERS(RoundRobinFilter, KRChannelFlag::RoundRobinFilter)
#undef KRT_FLAG_SETTERS

void SamplerController::setCategory(int32_t categoryIndex, int32_t channel) {
    if (samplerPlayer_) KRSamplerPlayer_setCategoryIndex(samplerPlayer_, categoryIndex, channel);
}
void SamplerController::setCategoryForAllChannel(int32_t categoryIndex) {
    if (samplerPlayer_) KRSamplerPlayer_setCategoryIndex(samplerPlayer_, categoryIndex, -1);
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
    if (samplerPlayer_) KRReverbSetWetGain(&samplerPlayer_->reverb, 0.35f * a);
}

void SamplerController::setReverbSize(float x) {
    if (!samplerPlayer_) return;
    const float rt60 =
        15.0f * 0.5819767068693265f * (std::exp2(1.3272794f * x + 0.1154156f) - 1.0f);
    KRReverbSetRT60DecayTime(&samplerPlayer_->reverb, rt60);
    KRReverbSetRoomSize(&samplerPlayer_->reverb, 0.04f + 0.26f * std::min(1.5f * x, 1.0f),
                        0.002f + 0.007f * std::min(3.0f * x, 1.0f));
    KRReverbSetLowpassFc(&samplerPlayer_->reverb, 1500.0f);
    KREarlyReflections_setWetAmount(&samplerPlayer_->earlyReflections, 0.42426407f * (1.0f - x));
}

void SamplerController::setDelayAmount(float a) {
    if (!samplerPlayer_) return;
    const float mix = (std::exp2(1.442695f * a) - 1.0f) * 0.5819767068693265f;
    KRStaticDelay_setWetMix(&samplerPlayer_->staticDelay, mix);
}

void SamplerController::setDelayTime(float t) {
    if (samplerPlayer_) KRStaticDelay_setDelayTime(&samplerPlayer_->staticDelay, 0.2f + 0.8f * t);
}

void SamplerController::setVibratoScaleWidth(float w) {
    if (samplerPlayer_) KRSamplerCore_setVibratoDepth(&samplerPlayer_->core, 2.0f * w);
}

void SamplerController::setTremoloScaleWidth(float w) {
    if (samplerPlayer_) KRSamplerCore_setTremoloDepth(&samplerPlayer_->core, w);
}

// ------------------------------------------------------------------ MIDI

void SamplerController::receivedMidiBusClientEvent(midibus_midi_event* event) {
    if (audioEngine_ && !audioEngine_->running()) requestEngineStart();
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
        startRequested_ = false;
        // A server that is gone is not hammered by every note.
        if (clock::now() - lastAttempt < std::chrono::seconds(2)) continue;
        lastAttempt = clock::now();
        lock.unlock();
        if (audioEngine_ && !audioEngine_->running()) audioEngine_->start();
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
    if (!list || list->mNumberBuffers < 2 || !samplerPlayer_) return;
    auto* left = static_cast<float*>(list->mBuffers[0].mData);
    auto* right = static_cast<float*>(list->mBuffers[1].mData);
    // 1. the player's voices
    KRSamplerCore_render(&samplerPlayer_->core, list, frames, KRHostTimeSeconds(),
                         sampleRateStride_.load(std::memory_order_acquire),
                         referencePitchStride_.load(std::memory_order_acquire));
    // 2. master volume
    const float volume = masterVolume_.load(std::memory_order_acquire);
    krt::vdsp::vsmul(left, 1, volume, left, 1, frames);
    krt::vdsp::vsmul(right, 1, volume, right, 1, frames);
    // 3. a broken voice must not reach the effects' state, nor the speakers
    if (std::isnan(left[0])) {
        krt::vdsp::vclr(left, 1, frames);
        krt::vdsp::vclr(right, 1, frames);
        return;
    }
    // 4.-6. early reflections, static delay, reverb, all in place
    KRMultiTapDelay_processBufferStereo(&samplerPlayer_->earlyReflections.multiTap, left, right,
                                        left, right, frames);
    KRStaticDelay_processBufferStereo(&samplerPlayer_->staticDelay, left, right, left, right,
                                      frames);
    KRReverbProcessBuffer(&samplerPlayer_->reverb, left, right, left, right, frames);
}

void SamplerController::inputCallback(const void*, double, uint32_t frames,
                                      AudioBufferList* list) noexcept {
    forEachDelegate([&](SamplerControllerDelegate* d) { d->micInputReceived(frames, list); });
}
