// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The audio engine on a sound server: our own client under JACK, RtAudio for
// PulseAudio and ALSA.

#include <alsa/asoundlib.h>
#include <rtaudio/RtAudio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>

#include "host/AudioEngine.h"
#include "host/JackStream.h"
#include "midi/JackServer.h"
#include "platform/Log.h"

namespace {

RtAudio::Api apiByName(const std::string& name) {
    if (name == "jack") return RtAudio::UNIX_JACK;
    if (name == "pulse") return RtAudio::LINUX_PULSE;
    if (name == "alsa") return RtAudio::LINUX_ALSA;
    return RtAudio::UNSPECIFIED;
}

std::string displayName(const std::string& api) {
    if (api == "jack") return "JACK";
    if (api == "pulse") return "PulseAudio";
    if (api == "alsa") return "ALSA";
    return api;
}

bool compiled(RtAudio::Api api) {
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    return std::find(apis.begin(), apis.end(), api) != apis.end();
}

bool pulseServerRunning() {
    if (const char* server = std::getenv("PULSE_SERVER"); server && *server) return true;
    std::string runtime;
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir)
        runtime = dir;
    else
        runtime = "/run/user/" + std::to_string(getuid());
    struct stat st {};
    return stat((runtime + "/pulse/native").c_str(), &st) == 0;
}

// The ALSA library prints its configuration complaints ("cannot find card 0")
// on standard error; our own messages say what failed.
void quietAlsaLib(const char*, int, const char*, int, const char*, ...) {}

void silenceAlsaLib() {
    static const bool done = [] {
        snd_lib_error_set_handler(quietAlsaLib);
        return true;
    }();
    (void)done;
}

// Errors RtAudio reports through its callback rather than by throwing.
void quietErrors(RtAudioError::Type, const std::string&) {}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A device by index or by a part of its name; -1 when none matches.
int findDevice(const std::vector<AudioDeviceDescription>& devices, const std::string& wanted,
               bool output) {
    if (wanted.empty()) return -1;
    const bool numeric = std::all_of(wanted.begin(), wanted.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
    for (const auto& d : devices) {
        const unsigned channels = output ? d.outputChannels : d.inputChannels;
        if (channels == 0) continue;
        if (numeric ? std::to_string(d.id) == wanted
                    : lower(d.name).find(lower(wanted)) != std::string::npos)
            return static_cast<int>(d.id);
    }
    return -1;
}

bool listDevices(RtAudio& audio, std::vector<AudioDeviceDescription>* devices) {
    const unsigned count = audio.getDeviceCount();
    for (unsigned id = 0; id < count; ++id) {
        RtAudio::DeviceInfo info;
        try {
            info = audio.getDeviceInfo(id);
        } catch (const RtAudioError&) {
            continue;
        }
        if (!info.probed) continue;
        AudioDeviceDescription d;
        d.id = id;
        d.name = info.name;
        d.inputChannels = info.inputChannels;
        d.outputChannels = info.outputChannels;
        d.isDefaultInput = info.isDefaultInput;
        d.isDefaultOutput = info.isDefaultOutput;
        d.sampleRates = info.sampleRates;
        devices->push_back(d);
    }
    return true;
}

class RtAudioEngine final : public AudioEngine {
  public:
    RtAudioEngine(const AudioStreamBasicDescription& format, bool inputEnabled,
                  AudioEngineOptions options)
        : AudioEngine(format, inputEnabled), options_(std::move(options)) {
        silenceAlsaLib();
    }

    ~RtAudioEngine() override {
        stop();
        stopMonitor();
    }

    bool start() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_.load(std::memory_order_acquire)) return true;
        // A restart after a lost server stays with the API that worked: the
        // default order would otherwise fall through to another API (and its
        // unrelated error) while the user waits for the same server to return.
        api_ = options_.api.empty() && !workedApi_.empty() ? workedApi_
                                                            : audioEngineResolveApi(options_.api);
        const RtAudio::Api api = apiByName(api_);
        if (api == RtAudio::UNIX_JACK) return startJack();  // our own client
        if (api == RtAudio::UNSPECIFIED || !compiled(api)) {
            return fail("audio: the API \"" + options_.api + "\" is not available (use " +
                        joinedApis() + ")");
        }
        // RtAudio's streams run at the format's rate (the server converts).
        setDeviceSampleRate(format_.mSampleRate);
        try {
            audio_ = std::make_unique<RtAudio>(api);
            audio_->showWarnings(false);
        } catch (const RtAudioError& e) {
            return fail("audio: " + displayName(api_) + " cannot be used: " + e.getMessage());
        }
        std::vector<AudioDeviceDescription> devices;
        try {
            listDevices(*audio_, &devices);
        } catch (const RtAudioError& e) {
            return fail("audio: cannot list the " + displayName(api_) +
                        " devices: " + e.getMessage());
        }

        int outId = findDevice(devices, options_.outputDevice, true);
        int inId = findDevice(devices, options_.inputDevice, false);
        if (!options_.outputDevice.empty() && outId < 0)
            return fail("audio: no " + displayName(api_) + " output device matches \"" +
                        options_.outputDevice + "\" (see 'krtuner-cli devices')");
        if (!options_.inputDevice.empty() && inId < 0)
            return fail("audio: no " + displayName(api_) + " input device matches \"" +
                        options_.inputDevice + "\" (see 'krtuner-cli devices')");
        if (outId < 0) outId = defaultDevice(devices, true);
        if (inId < 0 && inputEnabled_) inId = defaultDevice(devices, false);

        // Both directions if possible, else what works: the tuner runs without
        // sound and the player without input.
        std::string why;
        const bool wantIn = inputEnabled_ && inId >= 0;
        const bool wantOut = outId >= 0;
        bool opened = false;
        if (wantIn && wantOut) opened = open(devices, outId, inId, &why);
        if (!opened && wantOut) {
            std::string w;
            opened = open(devices, outId, -1, &w);
            if (opened && inputEnabled_)
                report("audio: no input (" + (why.empty() ? std::string("no input device") : why) +
                       "); running without the microphone");
            if (!opened) why = w;
        }
        if (!opened && wantIn) {
            std::string w;
            opened = open(devices, -1, inId, &w);
            if (opened)
                report("audio: no output (" +
                       (why.empty() ? std::string("no output device") : why) +
                       "); running without sound");
            if (!opened && why.empty()) why = w;
        }
        if (!opened) {
            audio_.reset();
            if (why.empty()) why = "no audio device found";
            return fail("audio: cannot start " + displayName(api_) + ": " + why);
        }
        try {
            audio_->startStream();
        } catch (const RtAudioError& e) {
            closeQuietly();
            return fail("audio: cannot start " + displayName(api_) + ": " + e.getMessage());
        }
        setLastError("");
        deviceFrames_.store(0, std::memory_order_release);
        lastDeviceFrames_ = 0;
        lastRateCheck_ = std::chrono::steady_clock::now();
        running_.store(true, std::memory_order_release);
        workedApi_ = api_;
        startMonitor();
        return true;
    }

    void stop() override {
        std::lock_guard<std::mutex> lock(mutex_);
        running_.store(false, std::memory_order_release);
        jack_.close();
        if (audio_) closeQuietly();
    }

    bool running() const override { return running_.load(std::memory_order_acquire); }
    bool hasInput() const override { return openIn_; }
    bool hasOutput() const override { return openOut_ > 0; }
    uint32_t bufferFrames() const override {
        if (!running()) return 0;
        return jack_.isOpen() ? jack_.bufferFrames() : frames_;
    }

    std::string description() const override {
        std::string text = displayName(api_);
        if (!outName_.empty()) text += ", output \"" + outName_ + "\"";
        if (!inName_.empty()) text += ", input \"" + inName_ + "\"";
        const uint32_t frames = jack_.isOpen() ? jack_.bufferFrames() : frames_;
        text += ", " + std::to_string(rate_) + " Hz, " + std::to_string(frames) + " frames";
        return text;
    }

  private:
    // Any length: a callback longer than the engine's largest period is
    // processed in pieces (AudioEngine::process), so every sample is written.
    static int callback(void* out, void* in, unsigned frames, double time, RtAudioStreamStatus,
                        void* user) {
        auto* self = static_cast<RtAudioEngine*>(user);
        self->deviceFrames_.fetch_add(frames, std::memory_order_relaxed);
        self->processDeviceBuffers(static_cast<float*>(out), out ? self->openOut_ : 0,
                                   static_cast<const float*>(in), frames, time);
        return 0;
    }

    static void jackCallback(void* user, float* const* out, uint32_t outChannels,
                             const float* const* in, uint32_t inChannels, uint32_t frames,
                             double seconds) noexcept {
        auto* self = static_cast<RtAudioEngine*>(user);
        float* outs[AudioBufferList::kMaxBuffers] = {};
        const uint32_t channels = std::min<uint32_t>(self->format_.mChannelsPerFrame, 2);
        for (uint32_t c = 0; c < channels; ++c) outs[c] = c < outChannels ? out[c] : nullptr;
        self->process(outs, channels, in, inChannels, frames, seconds);
    }

    // Before a JACK client is activated: the server's rate.
    static void prepareJack(void* user, uint32_t rate) {
        static_cast<RtAudioEngine*>(user)->setDeviceSampleRate(static_cast<double>(rate));
    }

    // JACK through our own client (see JackStream.h): both directions if
    // possible, else what works.
    bool startJack() {
        krt::host::JackStream::Request request;
        request.clientName = options_.clientName;
        request.sampleRate = 0;  // the server's: input resampled, output at its rate
        request.outChannels = std::min<uint32_t>(format_.mChannelsPerFrame, 2);
        request.input = inputEnabled_;
        request.outputDevice = options_.outputDevice;
        request.inputDevice = options_.inputDevice;
        std::string why;
        bool opened =
            jack_.open(request, &RtAudioEngine::jackCallback, this, &why, &prepareJack);
        if (!opened && why == "no JACK server is running")
            return fail(
                "audio: no JACK server is running; start one (jackd or PipeWire) or "
                "choose another API with --api");
        if (!opened && request.input) {
            auto outOnly = request;
            outOnly.input = false;
            std::string w;
            opened = jack_.open(outOnly, &RtAudioEngine::jackCallback, this, &w, &prepareJack);
            if (opened)
                report("audio: no input (" + why + "); running without the microphone");
            else
                why = w;
        }
        if (!opened && request.input) {
            auto inOnly = request;
            inOnly.outChannels = 0;
            std::string w;
            opened = jack_.open(inOnly, &RtAudioEngine::jackCallback, this, &w, &prepareJack);
            if (opened) report("audio: no output (" + why + "); running without sound");
        }
        if (!opened) return fail("audio: cannot start JACK: " + why);
        rate_ = jack_.sampleRate();
        lastCycles_ = jack_.cycles();
        lastCycleChange_ = std::chrono::steady_clock::now();
        openOut_ = jack_.outChannels();
        openIn_ = jack_.hasInput();
        outName_ = jack_.outputDeviceName();
        inName_ = jack_.inputDeviceName();
        setLastError("");
        running_.store(true, std::memory_order_release);
        workedApi_ = api_;
        startMonitor();
        return true;
    }

    int defaultDevice(const std::vector<AudioDeviceDescription>& devices, bool output) {
        for (const auto& d : devices)
            if ((output ? d.isDefaultOutput : d.isDefaultInput) &&
                (output ? d.outputChannels : d.inputChannels) > 0)
                return static_cast<int>(d.id);
        for (const auto& d : devices)
            if ((output ? d.outputChannels : d.inputChannels) > 0) return static_cast<int>(d.id);
        return -1;
    }

    bool open(const std::vector<AudioDeviceDescription>& devices, int outId, int inId,
              std::string* why) {
        RtAudio::StreamParameters outParams, inParams;
        unsigned outChannels = 0;
        if (outId >= 0) {
            for (const auto& d : devices)
                if (static_cast<int>(d.id) == outId) {
                    outChannels = std::min<unsigned>(d.outputChannels, format_.mChannelsPerFrame);
                    outName_ = d.name;
                }
            outParams.deviceId = static_cast<unsigned>(outId);
            outParams.nChannels = outChannels;
        } else {
            outName_.clear();
        }
        if (inId >= 0) {
            inParams.deviceId = static_cast<unsigned>(inId);
            inParams.nChannels = 1;
            for (const auto& d : devices)
                if (static_cast<int>(d.id) == inId) inName_ = d.name;
        } else {
            inName_.clear();
        }
        RtAudio::StreamOptions streamOptions;
        streamOptions.flags = RTAUDIO_NONINTERLEAVED | RTAUDIO_SCHEDULE_REALTIME;
        if (automaticLatency_) streamOptions.flags |= RTAUDIO_MINIMIZE_LATENCY;
        streamOptions.streamName = options_.clientName;
        streamOptions.numberOfBuffers = 2;
        unsigned frames = preferredBufferFrames();
        try {
            audio_->openStream(outId >= 0 ? &outParams : nullptr, inId >= 0 ? &inParams : nullptr,
                               RTAUDIO_FLOAT32, static_cast<unsigned>(format_.mSampleRate), &frames,
                               &RtAudioEngine::callback, this, &streamOptions, quietErrors);
        } catch (const RtAudioError& e) {
            *why = e.getMessage();
            if (audio_->isStreamOpen()) audio_->closeStream();
            return false;
        }
        frames_ = frames;
        rate_ = static_cast<unsigned>(format_.mSampleRate);
        openOut_ = outId >= 0 ? outChannels : 0;
        openIn_ = inId >= 0;
        return true;
    }

    bool fail(const std::string& message) {
        report(message);
        return false;
    }

    void closeQuietly() {
        try {
            if (audio_->isStreamRunning()) audio_->stopStream();
            if (audio_->isStreamOpen()) audio_->closeStream();
        } catch (const RtAudioError&) {
        }
        audio_.reset();
    }

    bool serverGone() const { return jack_.isOpen() && !jack_.alive(); }

    // Monitor thread, engine lock held: whether the RtAudio stream has run far
    // faster than real time over the last half second or more. RtAudio's
    // PulseAudio stream does that once the server has gone away: every write
    // fails at once and the callbacks follow each other without pause.
    bool deviceRunsAway() {
        const auto now = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(now - lastRateCheck_).count();
        if (elapsed < 0.5) return false;
        const uint64_t frames = deviceFrames_.load(std::memory_order_relaxed);
        const double rate = static_cast<double>(frames - lastDeviceFrames_) / elapsed;
        lastDeviceFrames_ = frames;
        lastRateCheck_ = now;
        return rate > 4.0 * std::max(format_.mSampleRate, 8000.0);
    }

    std::string joinedApis() const {
        std::string text;
        for (const auto& a : audioEngineAvailableApis()) text += (text.empty() ? "" : ", ") + a;
        return text;
    }

    void startMonitor() {
        if (monitor_.joinable()) return;
        monitorStop_ = false;
        monitor_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(monitorMutex_);
            while (!monitorStop_) {
                monitorWake_.wait_for(lock, std::chrono::milliseconds(100));
                if (monitorStop_) break;
                if (!running_.load(std::memory_order_acquire)) continue;
                bool lost = serverGone();
                bool stuck = false;
                if (!lost) {
                    std::unique_lock<std::mutex> engineLock(mutex_, std::try_to_lock);
                    if (engineLock.owns_lock() && audio_ && !audio_->isStreamRunning()) lost = true;
                    if (engineLock.owns_lock() && audio_ && !lost) lost = deviceRunsAway();
                    // A JACK client the server has stopped running (see
                    // JackServer.h) is closed and opened again like a lost one.
                    if (engineLock.owns_lock() && jack_.isOpen()) {
                        const uint32_t cycles = jack_.cycles();
                        const auto now = std::chrono::steady_clock::now();
                        if (cycles != lastCycles_) {
                            lastCycles_ = cycles;
                            lastCycleChange_ = now;
                        } else if (now - lastCycleChange_ > std::chrono::milliseconds(1500)) {
                            stuck = true;
                        }
                    }
                }
                if (stuck) {
                    running_.store(false, std::memory_order_release);
                    {
                        std::lock_guard<std::mutex> engineLock(mutex_);
                        jack_.close();
                    }
                    report(
                        "audio: the JACK server stopped running the audio client; it is "
                        "opened again");
                } else if (lost) {
                    running_.store(false, std::memory_order_release);
                    // A dead JACK client is closed at once, before anything in
                    // this process opens a new one (see JackStream.h).
                    // The PulseAudio stream of a vanished server spins on
                    // failing writes: it is closed at once too.
                    {
                        std::lock_guard<std::mutex> engineLock(mutex_);
                        if (api_ == "jack") jack_.close();
                        if (audio_) closeQuietly();
                    }
                    report("audio: the " + displayName(api_) +
                           " server went away; the audio stream stopped (it can be started "
                           "again once the server is back)");
                }
            }
        });
    }

    void stopMonitor() {
        {
            std::lock_guard<std::mutex> lock(monitorMutex_);
            monitorStop_ = true;
        }
        monitorWake_.notify_all();
        if (monitor_.joinable()) monitor_.join();
    }

    AudioEngineOptions options_;
    std::mutex mutex_;
    std::unique_ptr<RtAudio> audio_;
    krt::host::JackStream jack_;
    uint32_t lastCycles_ = 0;  // monitor's view of jack_.cycles()
    std::atomic<uint64_t> deviceFrames_{0};  // frames of RtAudio callbacks since the start
    uint64_t lastDeviceFrames_ = 0;          // monitor's view of deviceFrames_
    std::chrono::steady_clock::time_point lastRateCheck_{};
    std::chrono::steady_clock::time_point lastCycleChange_{};
    std::string api_;
    std::string workedApi_;  // the API of the last successful start
    std::string outName_, inName_;
    unsigned frames_ = 0;
    unsigned rate_ = 0;
    unsigned openOut_ = 0;
    bool openIn_ = false;
    std::atomic<bool> running_{false};

    std::mutex monitorMutex_;
    std::condition_variable monitorWake_;
    bool monitorStop_ = false;
    std::thread monitor_;
};

}  // namespace

std::vector<std::string> audioEngineAvailableApis() {
    std::vector<std::string> names;
    names.push_back("jack");  // our own client
    for (const char* n : {"pulse", "alsa"})
        if (compiled(apiByName(n))) names.push_back(n);
    return names;
}

std::string audioEngineResolveApi(const std::string& requested) {
    if (!requested.empty()) return requested;
    if (krt::jackServerRunning()) return "jack";
    if (compiled(RtAudio::LINUX_PULSE) && pulseServerRunning()) return "pulse";
    return "alsa";
}

bool audioEngineListDevices(const std::string& api, std::vector<AudioDeviceDescription>* devices,
                            std::string* error) {
    silenceAlsaLib();
    const RtAudio::Api a = apiByName(api);
    if (a == RtAudio::UNSPECIFIED || (a != RtAudio::UNIX_JACK && !compiled(a))) {
        if (error) *error = "the API \"" + api + "\" is not available";
        return false;
    }
    if (a == RtAudio::UNIX_JACK) {
        std::vector<krt::host::JackDevice> found;
        uint32_t rate = 0;
        if (!krt::host::jackListDevices(&found, error, &rate)) return false;
        bool defaultOut = false, defaultIn = false;
        for (size_t i = 0; i < found.size(); ++i) {
            const auto& j = found[i];
            AudioDeviceDescription d;
            d.id = static_cast<unsigned>(i);
            d.name = j.name;
            d.outputChannels = static_cast<unsigned>(j.playbackPorts.size());
            d.inputChannels = static_cast<unsigned>(j.capturePorts.size());
            d.isDefaultOutput = !defaultOut && j.physical && d.outputChannels > 0;
            d.isDefaultInput = !defaultIn && j.physical && d.inputChannels > 0;
            defaultOut = defaultOut || d.isDefaultOutput;
            defaultIn = defaultIn || d.isDefaultInput;
            d.sampleRates = {rate};
            devices->push_back(d);
        }
        return true;
    }
    if (a == RtAudio::LINUX_PULSE && !pulseServerRunning()) {
        if (error) *error = "no PulseAudio server is running";
        return false;
    }
    try {
        RtAudio audio(a);
        audio.showWarnings(false);
        return listDevices(audio, devices);
    } catch (const RtAudioError& e) {
        if (error) *error = e.getMessage();
        return false;
    }
}

std::unique_ptr<AudioEngine> createRtAudioEngine(const AudioStreamBasicDescription& format,
                                                 bool inputEnabled,
                                                 const AudioEngineOptions& options) {
    return std::make_unique<RtAudioEngine>(format, inputEnabled, options);
}
