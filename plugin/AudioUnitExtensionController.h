// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The sample player hosted inside a plugin: the host drives the render,
// delivers MIDI as events of the buffer being rendered and owns the parameter
// tree (here: the LV2 plugin's control ports, KRTunerLV2.cpp). It mirrors the
// sampler controller with one delegate instead of a delegate list, one channel
// state for every MIDI channel, no audio engine and no MIDI controller. Events
// act at their frame of the buffer; the sustain pedal, all notes off and all
// sound off are honoured.
//
// Threads: construction, allocateRenderResources, deallocateRenderResources
// and destruction on the host's instantiation thread (OFF, never while a
// render runs); every other operation on the host's audio thread (RT), between
// renders: key operations, MIDI events and the sound-parameter setters then
// share that one thread, so nothing here takes a lock.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/SamplerPlayer.h"
#include "midi/MidiBusClient.h"
#include "platform/Log.h"

class AudioUnitExtensionController;

class AudioUnitExtensionControllerDelegate {
  public:
    virtual ~AudioUnitExtensionControllerDelegate() = default;
    // RT: sees every MIDI channel message before it plays and may change its data bytes.
    virtual void AudioUnitExt_AMidiMessageIsReceivedOnChannel(int32_t channel, int32_t eventType,
                                                              int32_t* data1,
                                                              int32_t* data2) noexcept = 0;
    // OFF: a line for the host's log (error: the plugin cannot do what it should).
    virtual void AudioUnitExt_Log(bool error, const char* text) = 0;
};

class AudioUnitExtensionController {
  public:
    explicit AudioUnitExtensionController(AudioUnitExtensionControllerDelegate* delegate = nullptr);
    ~AudioUnitExtensionController();
    AudioUnitExtensionController(const AudioUnitExtensionController&) = delete;
    AudioUnitExtensionController& operator=(const AudioUnitExtensionController&) = delete;

    // The engine defaults with one channel state.
    void initAudioSetting();

    // OFF: builds the player (and its loader thread) for the host's sample rate
    // from the sample folder `sampleRoot` (absolute; empty: no library). A
    // player from an earlier allocation is stopped, joined and freed first.
    // Without a readable library the player stays silent. False only when the
    // sample rate is unusable. `maxBlock`: the most frames the host renders in
    // one call (0: not known); the voices' rings and preloads are sized so
    // that live blocks of that length (and at least kMinRingBlock) never
    // starve. `loaderLog`: where the loader thread's log lines go.
    bool allocateRenderResources(double sampleRate, const std::string& sampleRoot,
                                 uint32_t maxBlock = 0, krt::LogSink loaderLog = {});
    static constexpr uint32_t kMinRingBlock = 8192;
    // Frames assumed for a host that does not say how many it renders at once.
    static constexpr uint32_t kUnknownMaxBlock = 8192;
    // Seconds a live host can be ahead of real time: one block (it may render
    // a whole period at once) plus scheduling jitter.
    double liveLeadLimit() const { return liveLeadLimit_; }
    // OFF: stops and joins the loader thread and frees the player.
    void deallocateRenderResources();

    // RT: renders `frames` frames into the two outputs: the voices, the first
    // channel copied to both sides, the master volume, then early reflections,
    // static delay and reverb. Silence without a player. `now`: the host time
    // in seconds.
    void renderBuffers(uint32_t frames, float* left, float* right, double now) noexcept;
    // RT: the same in steps, so that events act at their frame: beginBuffer
    // clears the outputs; renderUntil(f) renders the voices up to frame f (MIDI
    // events for frame f go after it); endBuffer renders the rest and runs the
    // effects.
    void beginBuffer(uint32_t frames, float* left, float* right, double now) noexcept;
    void renderUntil(uint32_t frame) noexcept;
    void endBuffer() noexcept;
    // Blocks until the loader thread has served every pending refill (at most
    // `timeoutSeconds`): for a host that renders faster than real time, never
    // for a live one.
    bool catchUpLoader(double timeoutSeconds);
    // RT: one MIDI message (its identity filled by the MIDI library's parser).
    void processMidiBusEvent(midibus_midi_event* event) noexcept;

    void registerDelegate(AudioUnitExtensionControllerDelegate* delegate) { delegate_ = delegate; }
    void unregisterDelegate(AudioUnitExtensionControllerDelegate*) { delegate_ = nullptr; }

    // --- key and channel operations (RT; channels 0-based) -----------------
    void addNote(int32_t note, int32_t velocity, int32_t channel) noexcept;
    void removeNote(int32_t note, int32_t channel) noexcept;
    void removeAllNotesForChannel(int32_t channel) noexcept;
    void removeAllNoteForAllChannel() noexcept;
    void setPitchBendTo(int32_t value, int32_t channel) noexcept;
    void setNeedSustainPedal(bool down, int32_t channel) noexcept;
    void setNeedPolyForAllChannel(bool poly) noexcept;
    void setNeedLoopingForAllChannel(bool on) noexcept;
    void setNeedVibratoForAllChannel(bool on) noexcept;
    void setNeedTremoloForAllChannel(bool on) noexcept;
    // Also switches looping on for a sustained sound (its samples loop), off otherwise.
    void setCategoryForAllChannel(int32_t categoryIndex) noexcept;
    // Sustain pedal of one MIDI channel (0-based): while it is down, releases
    // of that channel's notes wait for it to lift.
    void setSustain(bool down, int32_t midiChannel) noexcept;
    // Releases every voice (all notes off) or cuts it with a short fade (all sound off).
    void allNotesOff() noexcept;
    void allSoundOff() noexcept;
    // A4 in Hz (400 ... 453) the notes are tuned to; the samples' own is 440.
    void setReferencePitch(float hz) noexcept;

    // --- sound parameters (RT; arguments within the ranges the effects accept) --
    void setMasterVolume(float v) noexcept { masterVolume_ = v; }
    void setReverbAmount(float a) noexcept;  // 0 ... 1/0.35
    void setReverbSize(float x) noexcept;    // 0 ... 1
    void setDelayAmount(float a) noexcept;   // 0 ... 1
    void setDelayTime(float t) noexcept;     // 0 ... 1 (0.2 ... 1.0 s)
    void setVibratoScaleWidth(float w) noexcept;
    void setTremoloScaleWidth(float w) noexcept;

    // OFF: serves the effects' pending rebuilds (new room size, delay time) now,
    // on a silent buffer, so that the host's audio thread does not have to.
    void settleEffects();

    // --- properties -----------------------------------------------------------
    KRSamplerPlayer* samplerPlayer() const { return samplerPlayer_; }
    const setting& audioSetting() const { return setting_; }
    double sampleRateStride() const { return sampleRateStride_; }
    float masterVolume() const { return masterVolume_; }
    bool libraryLoaded() const { return libraryLoaded_; }
    // The sounds (categories) of the library in use, in index order, and
    // whether each loops its samples.
    const std::vector<std::string>& soundNames() const { return soundNames_; }
    bool soundSustained(int32_t index) const noexcept;
    float referencePitchStride() const { return referencePitchStride_; }
    // True while any voice slot is taken.
    bool isSamplerPlaying() const noexcept;

  private:
    void releaseDeferred(int32_t midiChannel) noexcept;

    setting setting_;
    double sampleRateStride_ = 1.0;
    double referencePitchStride_ = 1.0;
    double liveLeadLimit_ = 0.25;
    std::vector<std::string> soundNames_;
    std::vector<char> soundSustained_;
    // Sustain pedal per MIDI channel, and the notes whose release waits for it.
    bool pedalDown_[16] = {};
    bool releaseWaits_[16][128] = {};
    // The buffer being rendered in steps.
    float* bufferLeft_ = nullptr;
    float* bufferRight_ = nullptr;
    uint32_t bufferFrames_ = 0;
    uint32_t bufferRendered_ = 0;
    float masterVolume_ = 1.0f;
    KRSamplerPlayer* samplerPlayer_ = nullptr;
    AudioUnitExtensionControllerDelegate* delegate_ = nullptr;
    bool libraryLoaded_ = false;
};
