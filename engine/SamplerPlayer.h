// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The disk-streaming sample player: the sampler core (voice slots with their
// ring buffers, ramps, modulators and voice filters, the loader thread), the
// note-mapping tables, the key state of each MIDI channel, and the three
// effects that follow the voices (early reflections, static delay, reverb).
//
// Threads: set-up and teardown OFF (no audio running); key operations CT (any
// event thread: they serialise on the player's key lock, which the render
// thread never takes); KRSamplerCore_render RT; the loader thread reads files.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>

#include "effects/KREarlyReflections.h"
#include "effects/KRMultiTapDelay.h"
#include "effects/KRReverb.h"
#include "effects/KRStaticDelay.h"
#include "engine/EngineSetting.h"
#include "library/NoteMappingTables.h"
#include "platform/Log.h"
#include "platform/RingBuffer.h"

// Sine modulator with a slowly swaying rate and depth (vibrato and tremolo).
struct KRModulator {
    float phase = 0;
    float ratePhase = 0;
    float rate = 0;
    float rateModRate = 0;
    float rateModDepth = 0;
    float depthModDepth = 0;
    float depth = 0;
    std::atomic<float> pendingDepth{0};
    float sampleRate = 0;
    float scale = 0;
    float elapsed = 0;
    float lastStep = 0;
    std::atomic<bool> depthChanged{false};
};

// RT: advances the modulator by the previous step and returns its ratio 2^(semitones/12).
float KRModulator_step(KRModulator* m, uint32_t frames) noexcept;
// CT: the depth taken over at the next step.
void KRModulator_setDepth(KRModulator* m, float depth) noexcept;

// A short random comb (single-channel multi-tap delay) that colours each
// round-robin repetition differently.
struct KRVoiceFilter {
    KRMultiTapDelay delay;
    uint32_t tapCount = 0;
    float sampleRate = 0;
    float divisor = 0;  // 500
    uint32_t longestDelay = 0;
    uint32_t spanMs = 0;
    uint64_t* delays = nullptr;  // tapCount + 1
    float* gains = nullptr;      // tapCount + 1
    float* times = nullptr;      // tapCount
};

// OFF: designs random taps and sets up the delay line.
void KRVoiceFilter_init(KRVoiceFilter* filter, uint32_t tapCount, float sampleRate, float divisor);
// CT (voice not active): clears the delay line and draws new taps.
void KRVoiceFilter_randomize(KRVoiceFilter* filter);
// OFF
void KRVoiceFilter_destroy(KRVoiceFilter* filter);

// Per-voice render hook: may lower *frames.
struct KRVoiceSlot;
using KRRenderHookCallback = void (*)(float** channelData, uint32_t* frames, uint32_t framesAsked,
                                      KRVoiceSlot* voice, void* context);
struct KRRenderHook {
    KRRenderHookCallback callback = nullptr;
    void* context = nullptr;
};

// Note hook: runs before the player acts on a key event and may change its values.
using KRNoteHookCallback = void (*)(int32_t* note, int32_t* velocity, int32_t* channel,
                                    int32_t* categoryIndex, int32_t event, void* context);
struct KRNoteHook {
    KRNoteHookCallback callback = nullptr;
    void* context = nullptr;
};

struct KRVoiceSlot {
    // Published flags (release/acquire): a slot is taken when free and not
    // loading; it is marked not free first, filled, and marked active last; a
    // finished voice is marked not active, then free.
    std::atomic<bool> offline{false};
    std::atomic<bool> free{true};
    std::atomic<bool> loading{false};
    std::atomic<bool> active{false};
    const void* owner = nullptr;
    const setting* config = nullptr;
    KRSampleRegion region{-1, 0, 0, 0, -1, -1};
    KRPlayState state{};
    KRSampleFileReader* fileReader = nullptr;
    std::atomic<uint32_t> framesPlayed{0};
    uint32_t noteLength = 0;
    bool fadeOutActive = false;
    uint32_t fadeOutFramesLeft = 0;
    bool fadeInActive = false;
    uint32_t fadeInFramesLeft = 0;
    bool releasing = false;
    uint32_t releaseFramesLeft = 0;
    float readCarry = 0;
    KRRingBuffer* rings = nullptr;  // one per channel
    std::atomic<bool> refillRequested{false};
    std::atomic<uint32_t> filePosition{0};
    AudioBufferList* streamBuffers = nullptr;
    const float* fadeOutRamp = nullptr;
    uint32_t fadeOutRampIndex = 0;
    const float* fadeInRamp = nullptr;
    uint32_t fadeInRampIndex = 0;
    float* positionScratch = nullptr;
    float** channelScratch = nullptr;
    KRVoiceFilter voiceFilter;
    KRModulator tremoloModulator;
    float tremoloGain = 1.0f;
    KRModulator vibratoModulator;

    // Hand-over from the key thread to the render thread, taken at the start of
    // the voice's next pass: a release length (0 = none) and a pitch-bend ratio.
    std::atomic<uint32_t> releaseRequest{0};
    // With a release request: fade over the core's short cut ramp instead.
    std::atomic<bool> cutRequest{false};
    std::atomic<float> bendRequest{0.0f};
    std::atomic<bool> bendChanged{false};
};

// Messages the render thread wants printed; the loader thread prints them, so
// the render thread itself never writes to a stream.
struct KREngineMessage {
    int32_t kind = 0;  // see SamplerCore.cpp, and the key path's below
    int32_t slot = 0;
    int32_t note = 0;
};
// Messages of the key path.
enum : int32_t {
    kKREngineMessageOutOfSlot = 4,
    kKREngineMessageNoLegato = 5,
    kKREngineMessageRemoveNote = 6,
    kKREngineMessageNotFound = 7,
};
// Prints one message now (a thread that may print).
void KREngineMessage_print(const KREngineMessage& message);

struct KRSamplerCore {
    const setting* config = nullptr;
    KRCacheSlot* cacheSlots = nullptr;
    KRRenderHook* renderHooks = nullptr;
    uint64_t mappedFileCount = 0;
    KRMappedFile* mappedFiles = nullptr;
    KRVoiceSlot* voices = nullptr;
    double lastRenderTime = 0;
    std::atomic<bool> offline{false};  // written by the render thread only
    // Set when a sound device paces the render calls (the live player): they
    // come in real time whatever their size or jitter, so the core stays
    // online; offline mode is for rendering faster than real time.
    std::atomic<bool> pacedByDevice{false};
    uint32_t onlineCountdownReload = 3;
    uint32_t onlineCountdown = 3;
    std::thread loaderThread;
    float* fadeOutRamp = nullptr;
    float* cutRamp = nullptr;  // 1 .. 0 over cutFrames, then 0: all sound off
    float** fadeInRamps = nullptr;
    AudioBufferList streamBuffers;   // offline refills on the render thread
    AudioBufferList preloadBuffers;  // the note-mapping build
    float* positionScratch = nullptr;
    float** channelScratch = nullptr;

    // Derived sizes, computed once at set-up.
    int32_t voiceCount = 0;
    int32_t channelCount = 0;
    uint32_t bytesPerFrame = 0;
    int32_t ringLength = 0;
    int32_t preloadFrames = 0;
    int32_t chunkFrames = 0;
    int32_t thresholdBytes = 0;
    int32_t fadeOutFrames = 0;
    int32_t fadeInFrames = 0;
    int32_t cutFrames = 0;
    int32_t cacheSlotCount = 0;

    AudioBufferList loaderBuffers;  // the loader thread's own refill chunk
    std::atomic<bool> stopLoader{false};
    // The loader thread's idle sleep, which KRSamplerCore_wakeLoader cuts short.
    std::counting_semaphore<> loaderWake{0};
    std::atomic<bool> loaderSleeping{false};
    bool loaderRunning = false;
    // Set before a library is loaded: the sample files (mappings, readers,
    // preloads) of a library are shared read-only with the other players of
    // this process that load the same library with the same sizes.
    bool shareSampleFiles = false;
    std::shared_ptr<void> sharedSampleFiles;  // keeps the shared files while in use
    // Set before KRSamplerCore_init: where the loader thread's log lines go
    // (empty: the process's log).
    krt::LogSink loaderLogSink;
    KRRingBuffer messages;   // KREngineMessage records from the render thread
    std::mutex messageLock;  // printers (loader thread, flush) only
    // Set before the first key operation when every key operation runs on the
    // render thread itself, between renders (a plugin host's run call): there
    // is then a single key thread, the player's key lock is not taken and the
    // key path queues its messages like the render thread does.
    bool keysOnRenderThread = false;
};

struct KRChannelState {
    int32_t categoryIndex = 0;
    float pitchBend = 1.0f;
    bool sustainPedal = false;
    bool poly = false;
    bool roundRobin = false;
    bool looping = false;
    bool roundRobinFilter = false;
    bool vibrato = false;
    bool tremolo = false;
    KRPlayInstruction** heldKeys = nullptr;
    int32_t heldCapacity = 0;
    int32_t heldCount = 0;
    KRPlayInstruction** sustainedKeys = nullptr;
    int32_t sustainedCapacity = 0;
    int32_t sustainedCount = 0;
};

struct KRSamplerPlayer {
    const setting* config = nullptr;
    KRReverb reverb;
    KRStaticDelay staticDelay;
    KREarlyReflections earlyReflections;
    KRSamplerCore core;
    KRNoteMappingController noteMapping;
    KRChannelState* channelStates = nullptr;
    int32_t channelCount = 0;
    KRNoteHook* noteHooks = nullptr;
    int32_t noteHookCount = 0;
    std::mutex keyLock;  // key operations only; never taken by the render thread
};

// --- set-up and teardown (OFF) ---------------------------------------------

// Sets up a player: channel states, note hooks, effects, then the core (which
// starts the loader thread). `config` must outlive the player.
void KRSamplerPlayer_init(KRSamplerPlayer* player, const setting* config);
// Stops and joins the loader thread and frees everything the player, its core
// and its tables own (mapped files, readers, preloads, effects).
void KRSamplerPlayer_destroy(KRSamplerPlayer* player);
int32_t KRSamplerCore_init(KRSamplerCore* core, const setting* config);
void KRSamplerCore_destroy(KRSamplerCore* core);
// Frees the cache slots (readers, preloads) and mapped files the build made
// (shared ones: lets go of them; the last player frees them).
void KRSamplerCore_freeSampleFiles(KRSamplerCore* core);

// --- key handling (CT) -----------------------------------------------------

void KRSamplerPlayer_noteOn(KRSamplerPlayer* player, int32_t note, int32_t velocity,
                            int32_t channel);
void KRSamplerPlayer_noteOff(KRSamplerPlayer* player, int32_t note, int32_t channel);
void KRSamplerPlayer_setSustainPedal(KRSamplerPlayer* player, bool down, int32_t channel);
void KRSamplerPlayer_setPoly(KRSamplerPlayer* player, bool poly, int32_t channel);
void KRSamplerPlayer_releaseChannel(KRSamplerPlayer* player, int32_t channel);
void KRSamplerPlayer_releaseAll(KRSamplerPlayer* player);
// Every channel's keys and every sounding voice, also one no key list holds
// any more, fade out: over the release length, or with `cut` over a few
// milliseconds (all sound off). The pedal states stay.
void KRSamplerPlayer_releaseAllVoices(KRSamplerPlayer* player, bool cut);
void KRSamplerPlayer_setPitchBend(KRSamplerPlayer* player, int32_t value, int32_t channel);
void KRSamplerPlayer_setPitchBendForAllChannels(KRSamplerPlayer* player, int32_t value);
// Plain flag setters; channel -1 means every channel. They affect keys started afterwards.
enum class KRChannelFlag { RoundRobin, Looping, Vibrato, Tremolo, RoundRobinFilter };
void KRSamplerPlayer_setFlag(KRSamplerPlayer* player, KRChannelFlag flag, bool value,
                             int32_t channel);
void KRSamplerPlayer_setCategoryIndex(KRSamplerPlayer* player, int32_t categoryIndex,
                                      int32_t channel);
// The pitch-bend ratio of a 14-bit bend value with the configured range.
float KRSamplerPlayer_pitchBendRatio(const setting* config, int32_t value);
// CT: vibrato / tremolo depth for every voice (taken over at their next step).
void KRSamplerCore_setVibratoDepth(KRSamplerCore* core, float depth);
void KRSamplerCore_setTremoloDepth(KRSamplerCore* core, float depth);

// Starts a voice for a region in the first free slot; returns the slot index, or
// core_maxConcurrentNote (after printing "DAMN !!! OUT OF SLOT...") when none is free.
uint64_t KRSamplerCore_startVoice(KRSamplerCore* core, const KRSampleRegion* region,
                                  const KRPlayState* state, const void* owner);

// --- streaming -------------------------------------------------------------

// Copies a region's preload into the voice's rings (thread that starts the voice).
void KRSamplerCore_fillFromPreload(KRVoiceSlot* voice, const setting* config, KRCacheSlot* slot);
// Render thread, offline mode: reads `frames` frames from the voice's file
// position into its rings (a looping voice wraps at its loop end, as often as
// needed) and moves the position on; returns the frames that reached the rings.
uint32_t KRSamplerCore_readChunk(KRVoiceSlot* voice, const setting* config, uint32_t frames);
// RT: asks for (online) or performs (offline) a refill; returns the smallest ring fill in bytes.
uint32_t KRSamplerCore_refillCheck(KRSamplerCore* core, KRVoiceSlot* voice) noexcept;
// Loader thread: serves every pending refill request once, reading into
// `buffers`; returns the number of voices served.
int32_t KRSamplerCore_serveRefills(KRSamplerCore* core, AudioBufferList* buffers);
// Any thread but a live render thread (it may enter the kernel): ends the
// loader thread's idle sleep now, so that pending requests are served at once.
void KRSamplerCore_wakeLoader(KRSamplerCore* core) noexcept;
// RT: online/offline switch from the gap between render calls.
void KRSamplerCore_updateMode(KRSamplerCore* core, double now) noexcept;
// Prints the messages the render thread queued (any non-RT thread).
void KRSamplerCore_flushMessages(KRSamplerCore* core);
// RT: queues a message for printing off the render thread.
void KRSamplerCore_postMessage(KRSamplerCore* core, int32_t kind, int32_t slot,
                               int32_t note) noexcept;
// Messages of the render path.
enum : int32_t {
    kKREngineMessageStarved = 1,
    kKREngineMessageOffline = 2,
    kKREngineMessageOnline = 3,
};
// Any thread: whether a sound device paces the render calls (see pacedByDevice).
void KRSamplerCore_setPacedByDevice(KRSamplerCore* core, bool paced) noexcept;

// --- rendering (RT) --------------------------------------------------------

// Renders every active voice into `output` (one float buffer per channel, zeroed
// first) in passes of at most core_bufferLength frames.
void KRSamplerCore_render(KRSamplerCore* core, AudioBufferList* output, uint32_t frames, double now,
                          double sampleRateStride, double referencePitchStride) noexcept;
void KRSamplerCore_renderVoices(KRSamplerCore* core, AudioBufferList* output, uint32_t frames,
                                uint32_t byteOffset, double sampleRateStride,
                                double referencePitchStride) noexcept;

// Renders the player and runs its effects chain in the output callback's order:
// voices, master volume, early reflections, static delay, reverb.
void KRSamplerPlayer_renderWithEffects(KRSamplerPlayer* player, AudioBufferList* output,
                                       uint32_t frames, double now, double sampleRateStride,
                                       double referencePitchStride, float masterVolume) noexcept;

// Seconds of the steady clock (the host time the render takes).
double KRHostTimeSeconds() noexcept;
