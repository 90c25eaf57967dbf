// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The audio engine: one engine with one output channel that renders through a
// callback and input receivers that get the microphone signal through a
// callback, both on the engine's real-time thread and both with one float
// buffer per channel (non-interleaved). Backends: RtAudio (JACK, PulseAudio,
// ALSA) and an offline file engine (input from a sound file, output to a WAV
// file). A failed start is reported, never fatal: the program keeps running
// and a later start may succeed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/EngineSetting.h"
#include "host/FileInputSource.h"

// Renders `frames` frames into every buffer of the list (RT).
class AudioOutputChannel {
  public:
    using RenderBlock =
        std::function<void(double timestamp, uint32_t frames, AudioBufferList* list)>;
    explicit AudioOutputChannel(RenderBlock block) : block_(std::move(block)) {}
    void render(double timestamp, uint32_t frames, AudioBufferList* list) noexcept {
        if (block_) block_(timestamp, frames, list);
    }

  private:
    RenderBlock block_;
};

// Receives `frames` frames of input, one float buffer per input channel (RT).
// The buffers are a read-only view: several receivers see the same samples, so
// one that changes them (a gain, a filter) works on a copy of its own.
class AudioInputReceiver {
  public:
    using ReceiveBlock = std::function<void(const void* source, double timestamp, uint32_t frames,
                                            const AudioBufferList* list)>;
    explicit AudioInputReceiver(ReceiveBlock block) : block_(std::move(block)) {}
    void receive(const void* source, double timestamp, uint32_t frames,
                 const AudioBufferList* list) noexcept {
        if (block_) block_(source, timestamp, frames, list);
    }

  private:
    ReceiveBlock block_;
};

class AudioEngine {
  public:
    // Told from a non-audio thread when the engine stops on its own (the
    // server went away) or cannot start; the text is ready to show.
    using StatusHandler = std::function<void(const std::string& message)>;

    AudioEngine(const AudioStreamBasicDescription& format, bool inputEnabled);
    virtual ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // CT: configuration, before start.
    void setPreferredHardwareBufferDuration(double seconds) { preferredDuration_ = seconds; }
    double preferredHardwareBufferDuration() const { return preferredDuration_; }
    void setAutomaticLatencyManagement(bool on) { automaticLatency_ = on; }
    // CT: the engine's only output channel / an input receiver (kept while running).
    void addChannels(std::shared_ptr<AudioOutputChannel> channel);
    void addInputReceiver(std::shared_ptr<AudioInputReceiver> receiver);
    void setAllowBluetoothInput(bool allow) { allowBluetoothInput_ = allow; }
    // CT: turns the input on or off; false with `error` when that cannot be done.
    virtual bool setInputEnabled(bool enabled, std::string* error);
    bool inputEnabled() const { return inputEnabled_; }

    // CT: starts; false with the reason in lastError() (and the status handler).
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool running() const = 0;
    // What runs: "JACK, device system, 48000 Hz, 256 frames, in+out".
    virtual std::string description() const = 0;
    // Whether the running engine has an input / an output stream.
    virtual bool hasInput() const { return inputEnabled_; }
    virtual bool hasOutput() const { return true; }
    // Frames per callback of the running stream (0 when stopped).
    virtual uint32_t bufferFrames() const { return 0; }
    // Whether a sound device paces the callbacks (true), so they come in real
    // time whatever their size and jitter, or they run as fast as they can
    // (an offline engine that is not paced).
    virtual bool pacedByDevice() const { return true; }

    // The largest period processed in one go; longer callbacks are processed
    // in pieces of this size.
    static constexpr uint32_t kMaxPeriodFrames = 8192;

    // The rate the device (the audio server) runs at; the engine's format
    // rate (48000 Hz) unless the device runs at another one. Any thread.
    double deviceSampleRate() const { return deviceRate_.load(std::memory_order_acquire); }

    std::string lastError() const;
    void setStatusHandler(StatusHandler handler);

    const AudioStreamBasicDescription& format() const { return format_; }
    uint32_t preferredBufferFrames() const;

  protected:
    // RT: one period of any length: the input first (so the tuner sees the
    // newest signal), then the output. `out` and `in` are non-interleaved
    // channel blocks of `frames` samples; a null output channel is rendered
    // into scratch memory and dropped (a mono device). The input is copied
    // before the receivers see it, so nothing they do reaches the device's or
    // the server's buffer. Every output sample is written.
    void process(float* const* out, uint32_t outChannels, const float* const* in,
                 uint32_t inChannels, uint32_t frames, double timestamp) noexcept;
    // RT: one device callback in RtAudio's non-interleaved layout: `out` holds
    // `outChannels` blocks of `frames` samples back to back (the device's
    // channels; a mono device gets the left one), `in` one block or null.
    void processDeviceBuffers(float* out, uint32_t outChannels, const float* in, uint32_t frames,
                              double timestamp) noexcept;
    void report(const std::string& message);
    void setLastError(const std::string& message);
    // CT, no stream running: the device's rate for the next stream. At a rate
    // other than the format's the input is resampled to the format's rate
    // before the receivers see it (streaming, no allocation once set up); the
    // output is rendered at the device's rate (the channel asks
    // deviceSampleRate()). False when the rate is out of range.
    bool setDeviceSampleRate(double rate);

    AudioStreamBasicDescription format_;
    bool inputEnabled_;
    double preferredDuration_ = 256.0 / 48000.0;
    bool automaticLatency_ = false;
    bool allowBluetoothInput_ = false;
    std::shared_ptr<AudioOutputChannel> channel_;
    std::vector<std::shared_ptr<AudioInputReceiver>> receivers_;

  private:
    void processPiece(float* const* out, uint32_t outChannels, const float* const* in,
                      uint32_t inChannels, uint32_t frames, double timestamp) noexcept;

    static constexpr uint32_t kMaxInputChannels = 2;
    // Device rates from kMinDeviceRate up: a piece of kMaxPeriodFrames becomes
    // at most format rate / kMinDeviceRate times as many frames.
    static constexpr double kMinDeviceRate = 8000.0;
    static constexpr double kMaxDeviceRate = 384000.0;
    std::vector<float> inputCopy_[kMaxInputChannels];
    void* inputResampler_ = nullptr;  // soxr_t; only while the device rate differs
    std::atomic<double> deviceRate_{48000.0};
    std::vector<float> outputScratch_[AudioBufferList::kMaxBuffers];
    mutable std::mutex statusMutex_;
    std::string lastError_;
    StatusHandler statusHandler_;
};

// ------------------------------------------------------------------- RtAudio

struct AudioEngineOptions {
    // "jack", "pulse", "alsa" or empty: JACK when a JACK server runs, else
    // PulseAudio when its server runs, else ALSA.
    std::string api;
    // Device index or a part of its name; empty: the API's default devices.
    std::string outputDevice;
    std::string inputDevice;
    // The JACK client name of the audio streams.
    std::string clientName = "KRTuner-audio";
};

// The API names RtAudio was built with ("jack", "pulse", "alsa").
std::vector<std::string> audioEngineAvailableApis();
// The API the options choose (resolves the default).
std::string audioEngineResolveApi(const std::string& requested);

struct AudioDeviceDescription {
    unsigned id = 0;
    std::string name;
    unsigned inputChannels = 0;
    unsigned outputChannels = 0;
    bool isDefaultInput = false;
    bool isDefaultOutput = false;
    std::vector<unsigned> sampleRates;
};
// The devices of one API; false with `error` when the API cannot be asked.
bool audioEngineListDevices(const std::string& api, std::vector<AudioDeviceDescription>* devices,
                            std::string* error);

std::unique_ptr<AudioEngine> createRtAudioEngine(const AudioStreamBasicDescription& format,
                                                 bool inputEnabled,
                                                 const AudioEngineOptions& options);

// ------------------------------------------------------------------- offline

struct OfflineAudioOptions {
    std::string inputPath;   // sound file fed to the input (silence when empty)
    std::string outputPath;  // WAV file written at stop (nothing when empty)
    bool realTime = false;   // pace the callbacks like a sound card
    double seconds = -1;     // length to run; < 0: the input's length (or until stop)
    uint32_t bufferFrames = 256;
};

class OfflineAudioEngine final : public AudioEngine {
  public:
    OfflineAudioEngine(const AudioStreamBasicDescription& format, bool inputEnabled,
                       OfflineAudioOptions options);
    ~OfflineAudioEngine() override;

    bool start() override;
    void stop() override;
    bool running() const override { return running_.load(std::memory_order_acquire); }
    std::string description() const override;
    uint32_t bufferFrames() const override { return options_.bufferFrames; }
    bool pacedByDevice() const override { return options_.realTime; }

    // CT: opens the input file (start() does it too); false with the reason
    // reported. The input is read block by block as the engine runs.
    bool prepare();
    // Frames the input gives (0 when unknown or there is none).
    uint64_t inputFrames() const {
        return input_.expectedFrames() > 0 ? static_cast<uint64_t>(input_.expectedFrames()) : 0;
    }
    // CT: blocks until the set length has been processed (or stop()).
    void waitUntilFinished();
    // CT, engine stopped: runs `frames` frames on the calling thread.
    void processFrames(uint64_t frames);
    // The output rendered so far, one vector per channel (kept when there is
    // an output file or a length in seconds).
    const std::vector<std::vector<float>>& output() const { return output_; }
    uint64_t framesProcessed() const { return processed_.load(std::memory_order_acquire); }

  private:
    void run();
    bool step();
    bool writeOutput();

    OfflineAudioOptions options_;
    FileInputSource input_;
    bool inputEnded_ = false;
    bool keepOutput_ = false;
    std::vector<std::vector<float>> output_;
    std::vector<std::vector<float>> block_;
    std::vector<float> inBlock_;
    uint64_t totalFrames_ = 0;  // 0: unbounded
    std::atomic<uint64_t> processed_{0};
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};
    std::thread thread_;
    bool loaded_ = false;
};
