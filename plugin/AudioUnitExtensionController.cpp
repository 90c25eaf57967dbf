// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "plugin/AudioUnitExtensionController.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "effects/EffectsChain.h"
#include "engine/NoteMappingBuild.h"
#include "platform/vdsp.h"

AudioUnitExtensionController::AudioUnitExtensionController(
    AudioUnitExtensionControllerDelegate* delegate)
    : delegate_(delegate) {
    initAudioSetting();
}

AudioUnitExtensionController::~AudioUnitExtensionController() { deallocateRenderResources(); }

void AudioUnitExtensionController::initAudioSetting() {
    KRSetting_initDefaults(&setting_);
    // One channel state: every MIDI channel plays on it. No reference-pitch
    // setter: the reference-pitch stride stays 1.
    setting_.sp_maxMidiChannel = 1;
    setting_.file_referencePitch = 0;
    masterVolume_ = 1.0f;
}

bool AudioUnitExtensionController::allocateRenderResources(double sampleRate,
                                                           const std::string& sampleRoot) {
    deallocateRenderResources();
    if (!(sampleRate >= 1000.0 && sampleRate <= 1.0e6)) {
        if (delegate_) delegate_->AudioUnitExt_Log(true, "allocated FAIL");
        return false;
    }
    setting_.ao_sampleRate = static_cast<float>(sampleRate);
    setting_.audioAudioOutputDes.mSampleRate = static_cast<double>(setting_.ao_sampleRate);
    sampleRateStride_ = setting_.audioCacheDes.mSampleRate / sampleRate;
    if (delegate_) {
        char line[128];
        std::snprintf(line, sizeof line, "sample rate of output: %f - stride = %f", sampleRate,
                      sampleRateStride_);
        delegate_->AudioUnitExt_Log(false, line);
    }

    auto* player = new KRSamplerPlayer();
    KRSamplerPlayer_init(player, &setting_);
    libraryLoaded_ = false;
    if (!sampleRoot.empty()) {
        std::string error;
        KRNoteMappingBuildStats stats;
        if (KRSamplerPlayer_loadLibrary(player, sampleRoot, &error, &stats) &&
            stats.filesOpened > 0) {
            libraryLoaded_ = true;
        } else if (delegate_) {
            const std::string line = "no sample library in " + sampleRoot + ": " +
                                     (error.empty() ? "no sound file could be opened" : error) +
                                     "; the plugin stays silent";
            delegate_->AudioUnitExt_Log(true, line.c_str());
        }
    }
    // From here on key operations run on the host's audio thread only.
    player->core.keysOnRenderThread = true;
    samplerPlayer_ = player;
    return true;
}

void AudioUnitExtensionController::deallocateRenderResources() {
    KRSamplerPlayer* player = samplerPlayer_;
    samplerPlayer_ = nullptr;
    libraryLoaded_ = false;
    if (player == nullptr) return;
    KRSamplerPlayer_destroy(player);  // stops and joins the loader thread
    delete player;
}

bool AudioUnitExtensionController::isSamplerPlaying() const noexcept {
    if (samplerPlayer_ == nullptr) return false;
    const KRSamplerCore& core = samplerPlayer_->core;
    for (int32_t i = 0; i < core.voiceCount; ++i)
        if (!core.voices[i].free.load(std::memory_order_acquire)) return true;
    return false;
}

// ------------------------------------------------------------------ render

void AudioUnitExtensionController::renderBuffers(uint32_t frames, float* left, float* right,
                                                 double now) noexcept {
    if (frames == 0 || left == nullptr || right == nullptr) return;
    if (samplerPlayer_ == nullptr) {
        std::memset(left, 0, frames * sizeof(float));
        std::memset(right, 0, frames * sizeof(float));
        return;
    }
    KRSamplerPlayer* player = samplerPlayer_;
    AudioBufferList list;
    list.mNumberBuffers = 2;
    list.mBuffers[0] = {1, static_cast<uint32_t>(frames * sizeof(float)), left};
    list.mBuffers[1] = {1, static_cast<uint32_t>(frames * sizeof(float)), right};
    KRSamplerCore_render(&player->core, &list, frames, now, sampleRateStride_, 1.0);
    // The output is the first channel on both sides.
    std::memcpy(right, left, frames * sizeof(float));
    krt::vdsp::vsmul(left, 1, masterVolume_, left, 1, frames);
    krt::vdsp::vsmul(right, 1, masterVolume_, right, 1, frames);
    KREffects_processChain(&player->earlyReflections, &player->staticDelay, &player->reverb, left,
                           right, frames);
    // Whatever went wrong upstream, the host's mix never receives a NaN or an infinity.
    float sum = 0.0f;
    for (uint32_t i = 0; i < frames; ++i) sum += left[i] * 0.0f + right[i] * 0.0f;
    if (sum != 0.0f) {  // only a NaN or an infinity times zero is not zero
        std::memset(left, 0, frames * sizeof(float));
        std::memset(right, 0, frames * sizeof(float));
    }
}

void AudioUnitExtensionController::settleEffects() {
    if (samplerPlayer_ == nullptr) return;
    std::vector<float> l(64, 0.0f), r(64, 0.0f);
    KREffects_processChain(&samplerPlayer_->earlyReflections, &samplerPlayer_->staticDelay,
                           &samplerPlayer_->reverb, l.data(), r.data(), l.size());
}

// ------------------------------------------------------------------ MIDI

void AudioUnitExtensionController::processMidiBusEvent(midibus_midi_event* event) noexcept {
    if (event == nullptr || event->data == nullptr || event->length < 2) return;
    const int32_t ch = static_cast<int32_t>(event->identity.channel) - 1;
    int32_t d1 = event->data[1];
    int32_t d2 = event->length > 2 ? event->data[2] : 0;
    const int32_t type = static_cast<int32_t>(event->identity.type);
    if (delegate_) delegate_->AudioUnitExt_AMidiMessageIsReceivedOnChannel(ch, type, &d1, &d2);
    if (ch < 0) return;
    switch (type) {
        case midibus_type_note_off:
            removeNote(d1, ch);
            break;
        case midibus_type_note_on:
            addNote(d1, d2, ch);
            break;
        case midibus_type_pitch_bend:
            setPitchBendTo(d1 + 128 * d2, ch);
            break;
        default:
            break;  // control changes (123 too) and the rest play nothing
    }
}

// ------------------------------------------------------------------ keys

void AudioUnitExtensionController::addNote(int32_t note, int32_t velocity,
                                           int32_t channel) noexcept {
    if (samplerPlayer_) KRSamplerPlayer_noteOn(samplerPlayer_, note, velocity, channel);
}
void AudioUnitExtensionController::removeNote(int32_t note, int32_t channel) noexcept {
    if (samplerPlayer_) KRSamplerPlayer_noteOff(samplerPlayer_, note, channel);
}
void AudioUnitExtensionController::removeAllNotesForChannel(int32_t channel) noexcept {
    if (samplerPlayer_) KRSamplerPlayer_releaseChannel(samplerPlayer_, channel);
}
void AudioUnitExtensionController::removeAllNoteForAllChannel() noexcept {
    if (samplerPlayer_) KRSamplerPlayer_releaseAll(samplerPlayer_);
}
void AudioUnitExtensionController::setPitchBendTo(int32_t value, int32_t channel) noexcept {
    if (samplerPlayer_) KRSamplerPlayer_setPitchBend(samplerPlayer_, value, channel);
}
void AudioUnitExtensionController::setNeedSustainPedal(bool down, int32_t channel) noexcept {
    if (samplerPlayer_) KRSamplerPlayer_setSustainPedal(samplerPlayer_, down, channel);
}
void AudioUnitExtensionController::setNeedPolyForAllChannel(bool poly) noexcept {
    if (!samplerPlayer_) return;
    for (int32_t ch = 0; ch < samplerPlayer_->channelCount; ++ch)
        KRSamplerPlayer_setPoly(samplerPlayer_, poly, ch);
}
void AudioUnitExtensionController::setNeedLoopingForAllChannel(bool on) noexcept {
    if (samplerPlayer_) KRSamplerPlayer_setFlag(samplerPlayer_, KRChannelFlag::Looping, on, -1);
}
void AudioUnitExtensionController::setNeedVibratoForAllChannel(bool on) noexcept {
    if (samplerPlayer_) KRSamplerPlayer_setFlag(samplerPlayer_, KRChannelFlag::Vibrato, on, -1);
}
void AudioUnitExtensionController::setNeedTremoloForAllChannel(bool on) noexcept {
    if (samplerPlayer_) KRSamplerPlayer_setFlag(samplerPlayer_, KRChannelFlag::Tremolo, on, -1);
}
void AudioUnitExtensionController::setCategoryForAllChannel(int32_t categoryIndex) noexcept {
    if (samplerPlayer_) KRSamplerPlayer_setCategoryIndex(samplerPlayer_, categoryIndex, -1);
}

// ------------------------------------------------------------------ sound parameters

void AudioUnitExtensionController::setReverbAmount(float a) noexcept {
    if (samplerPlayer_) KREffects_setReverbAmount(&samplerPlayer_->reverb, a);
}
void AudioUnitExtensionController::setReverbSize(float x) noexcept {
    if (samplerPlayer_)
        KREffects_setReverbSize(&samplerPlayer_->reverb, &samplerPlayer_->earlyReflections, x);
}
void AudioUnitExtensionController::setDelayAmount(float a) noexcept {
    if (samplerPlayer_) KREffects_setDelayAmount(&samplerPlayer_->staticDelay, a);
}
void AudioUnitExtensionController::setDelayTime(float t) noexcept {
    if (samplerPlayer_) KREffects_setDelayTime(&samplerPlayer_->staticDelay, t);
}
void AudioUnitExtensionController::setVibratoScaleWidth(float w) noexcept {
    if (samplerPlayer_) KRSamplerCore_setVibratoDepth(&samplerPlayer_->core, 2.0f * w);
}
void AudioUnitExtensionController::setTremoloScaleWidth(float w) noexcept {
    if (samplerPlayer_) KRSamplerCore_setTremoloDepth(&samplerPlayer_->core, w);
}
