// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "plugin/AudioUnitExtensionController.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "effects/EffectsChain.h"
#include "engine/NoteMappingBuild.h"
#include "engine/OfflineRender.h"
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

namespace {

// Source frames a voice may take per output frame above the sample-rate
// stride: a sample shifted up to the note it stands in for, pitch bend and
// vibrato.
constexpr double kPitchHeadroom = 1.25;

}  // namespace

bool AudioUnitExtensionController::allocateRenderResources(double sampleRate,
                                                           const std::string& sampleRoot,
                                                           uint32_t maxBlock,
                                                           krt::LogSink loaderLog) {
    deallocateRenderResources();
    if (!(sampleRate >= 1000.0 && sampleRate <= 1.0e6)) {
        if (delegate_) delegate_->AudioUnitExt_Log(true, "allocated FAIL");
        return false;
    }
    const float volume = masterVolume_;
    initAudioSetting();  // sizes below start from the defaults again
    masterVolume_ = volume;
    setting_.ao_sampleRate = static_cast<float>(sampleRate);
    setting_.audioAudioOutputDes.mSampleRate = static_cast<double>(setting_.ao_sampleRate);
    sampleRateStride_ = setting_.audioCacheDes.mSampleRate / sampleRate;

    // Ring and preload sizes. A live host renders at most one block before the
    // loader thread gets time again: the refill threshold (half the ring) holds
    // what two of the largest blocks take (the loader has a whole period to
    // serve a request, even on a busy machine), and a new voice's preload what
    // a host can render before it is known to run faster than real time (then
    // the render waits for the loader). Preloads stay within half a second.
    const double cacheRate = setting_.audioCacheDes.mSampleRate;
    const double hostBlock = maxBlock > 0 ? maxBlock : kUnknownMaxBlock;
    const double ringBlock = std::max<double>(hostBlock, kMinRingBlock);
    const double pass = std::max(setting_.core_bufferLength, 1);
    liveLeadLimit_ = hostBlock / sampleRate + 0.05;
    const double ringNeed = kPitchHeadroom * (2 * ringBlock + pass) * cacheRate / sampleRate;
    // (half as much again: on a busy machine a host's calls take longer, and
    // its lead grows slower than the audio it asks for)
    double preloadNeed = 1.5 * kPitchHeadroom * (liveLeadLimit_ + pass / sampleRate) * cacheRate;
    preloadNeed = std::clamp(preloadNeed, static_cast<double>(KRSetting_preloadFrames(&setting_)),
                             0.5 * cacheRate);
    const double duration = std::max({static_cast<double>(setting_.core_circularBufferDuration),
                                      ringNeed / (setting_.core_activePreloadRatio * cacheRate),
                                      preloadNeed / (0.9 * cacheRate)});
    setting_.core_circularBufferDuration = static_cast<float>(duration) + 0.001f;
    setting_.core_preloadRatio = static_cast<float>(
        (preloadNeed + 1.0) / (cacheRate * setting_.core_circularBufferDuration));

    if (delegate_) {
        char line[160];
        std::snprintf(line, sizeof line, "sample rate of output: %f - stride = %f", sampleRate,
                      sampleRateStride_);
        delegate_->AudioUnitExt_Log(false, line);
    }

    auto* player = new KRSamplerPlayer();
    player->core.loaderLogSink = std::move(loaderLog);
    player->core.shareSampleFiles = true;  // other instances of this process play the same library
    KRSamplerPlayer_init(player, &setting_);
    // The longest delay time the controls reach, so that turning them never
    // allocates on the audio thread.
    KRStaticDelay_reserve(&player->staticDelay, KREffects_delayTimeForSetting(1.0f));
    libraryLoaded_ = false;
    soundNames_.clear();
    soundSustained_.clear();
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
    // The archive's object model and the build's scratch are gone: give their
    // pages back, so that an instance costs what it keeps.
    malloc_trim(0);
    // The sounds, and which of them loop (those last while a key is held).
    const KRNoteMappingController& mapping = player->noteMapping;
    for (int32_t k = 0; k < mapping.categoryCount; ++k) {
        const KRMappingCategory& category = mapping.categories[k];
        bool sustained = false;
        for (int32_t c = 0; c < category.channelCount && !sustained; ++c) {
            const KRSingleRange& singles = category.channels[c].singles;
            for (int32_t n = 0; singles.notes && n < singles.toNote - singles.fromNote; ++n) {
                const KRNoteDes& des = singles.notes[n];
                for (int32_t v = 0; v < des.velocityCount; ++v)
                    for (int32_t i = 0; i < des.velocities[v].instructionCount; ++i) {
                        const KRPlayState* st = des.velocities[v].instructions[i].state;
                        sustained = sustained ||
                                    (st != nullptr && st->loopEndFrame > st->loopStartFrame);
                    }
            }
        }
        soundNames_.push_back(category.name);
        soundSustained_.push_back(sustained ? 1 : 0);
    }
    for (auto& channel : releaseWaits_) std::fill(std::begin(channel), std::end(channel), false);
    std::fill(std::begin(pedalDown_), std::end(pedalDown_), false);
    // From here on key operations run on the host's audio thread only.
    player->core.keysOnRenderThread = true;
    samplerPlayer_ = player;
    return true;
}

bool AudioUnitExtensionController::soundSustained(int32_t index) const noexcept {
    return index >= 0 && static_cast<size_t>(index) < soundSustained_.size() &&
           soundSustained_[static_cast<size_t>(index)] != 0;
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
    beginBuffer(frames, left, right, now);
    endBuffer();
}

void AudioUnitExtensionController::beginBuffer(uint32_t frames, float* left, float* right,
                                               double now) noexcept {
    bufferRendered_ = 0;
    bufferFrames_ = 0;
    if (frames == 0 || left == nullptr || right == nullptr) return;
    bufferLeft_ = left;
    bufferRight_ = right;
    bufferFrames_ = frames;
    std::memset(left, 0, frames * sizeof(float));
    std::memset(right, 0, frames * sizeof(float));
    if (samplerPlayer_ != nullptr) KRSamplerCore_updateMode(&samplerPlayer_->core, now);
}

void AudioUnitExtensionController::renderUntil(uint32_t frame) noexcept {
    frame = std::min(frame, bufferFrames_);
    if (samplerPlayer_ == nullptr || frame <= bufferRendered_) return;
    KRSamplerCore* core = &samplerPlayer_->core;
    AudioBufferList list;
    list.mNumberBuffers = 2;
    list.mBuffers[0] = {1, static_cast<uint32_t>(bufferFrames_ * sizeof(float)), bufferLeft_};
    list.mBuffers[1] = {1, static_cast<uint32_t>(bufferFrames_ * sizeof(float)), bufferRight_};
    const uint32_t pass = static_cast<uint32_t>(std::max(setting_.core_bufferLength, 1));
    while (bufferRendered_ < frame) {
        const uint32_t n = std::min(frame - bufferRendered_, pass);
        KRSamplerCore_renderVoices(core, &list, n,
                                   bufferRendered_ * static_cast<uint32_t>(sizeof(float)),
                                   sampleRateStride_, referencePitchStride_);
        bufferRendered_ += n;
    }
}

void AudioUnitExtensionController::endBuffer() noexcept {
    const uint32_t frames = bufferFrames_;
    if (frames == 0 || samplerPlayer_ == nullptr) return;
    renderUntil(frames);
    float* left = bufferLeft_;
    float* right = bufferRight_;
    KRSamplerPlayer* player = samplerPlayer_;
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
    bufferFrames_ = 0;
}

bool AudioUnitExtensionController::catchUpLoader(double timeoutSeconds) {
    if (samplerPlayer_ == nullptr) return true;
    return KRSamplerCore_waitForRefills(&samplerPlayer_->core, timeoutSeconds);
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
    const int32_t note = d1 & 0x7F;
    const bool known = ch < 16;
    switch (type) {
        case midibus_type_note_off:
            // The pedal keeps the note until it lifts.
            if (known && pedalDown_[ch]) {
                releaseWaits_[ch][note] = true;
                break;
            }
            removeNote(d1, ch);
            break;
        case midibus_type_note_on:
            // A note the pedal keeps is struck anew.
            if (known && releaseWaits_[ch][note]) {
                releaseWaits_[ch][note] = false;
                removeNote(d1, ch);
            }
            addNote(d1, d2, ch);
            break;
        case midibus_type_pitch_bend:
            setPitchBendTo(d1 + 128 * d2, ch);
            break;
        case midibus_type_control_change:
            if (d1 == 64) {
                setSustain(d2 >= 64, ch);
            } else if (d1 == 120) {
                allSoundOff();
            } else if (d1 == 121) {  // reset all controllers: pedal up, bend centred
                setSustain(false, ch);
                setPitchBendTo(8192, ch);
            } else if (d1 == 123) {
                allNotesOff();
            }
            break;
        default:
            break;
    }
}

void AudioUnitExtensionController::setSustain(bool down, int32_t midiChannel) noexcept {
    if (midiChannel < 0 || midiChannel >= 16 || pedalDown_[midiChannel] == down) return;
    pedalDown_[midiChannel] = down;
    if (!down) releaseDeferred(midiChannel);
}

void AudioUnitExtensionController::releaseDeferred(int32_t midiChannel) noexcept {
    for (int32_t n = 0; n < 128; ++n) {
        if (!releaseWaits_[midiChannel][n]) continue;
        releaseWaits_[midiChannel][n] = false;
        removeNote(n, midiChannel);
    }
}

void AudioUnitExtensionController::allNotesOff() noexcept {
    for (auto& channel : releaseWaits_) std::fill(std::begin(channel), std::end(channel), false);
    if (samplerPlayer_) KRSamplerPlayer_releaseAllVoices(samplerPlayer_, false);
}

void AudioUnitExtensionController::allSoundOff() noexcept {
    for (auto& channel : releaseWaits_) std::fill(std::begin(channel), std::end(channel), false);
    if (samplerPlayer_) KRSamplerPlayer_releaseAllVoices(samplerPlayer_, true);
}

void AudioUnitExtensionController::setReferencePitch(float hz) noexcept {
    if (hz > 0.0f && std::isfinite(hz)) referencePitchStride_ = static_cast<double>(hz) / 440.0;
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
    if (!samplerPlayer_) return;
    KRSamplerPlayer_setCategoryIndex(samplerPlayer_, categoryIndex, -1);
    KRSamplerPlayer_setFlag(samplerPlayer_, KRChannelFlag::Looping, soundSustained(categoryIndex),
                            -1);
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
