// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The audio engine's own JACK client: output ports "outport 0" and
// "outport 1", an input port "inport 0", connected to the chosen device's
// ports. The engine talks to libjack directly rather than through RtAudio so
// that it decides what happens when the server goes away: the client is
// marked dead on libjack's shutdown notice and closed by the next start or
// stop, before any new client of this process opens (libjack keeps per-process
// tables by client number, and a dead client left open there would shadow the
// new client that gets its number).

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace krt::host {

// A JACK "device": a client that has audio ports (its name is the part of a
// port name before the colon), like "system".
struct JackDevice {
    std::string name;
    std::vector<std::string> playbackPorts;  // its audio input ports (we play into them)
    std::vector<std::string> capturePorts;   // its audio output ports (we record from them)
    bool physical = false;
};

// CT: the devices of the running server, in the server's port order; false
// with `error` when no server answers.
bool jackListDevices(std::vector<JackDevice>* devices, std::string* error,
                     uint32_t* sampleRate = nullptr);

class JackStream {
  public:
    // RT: one period; `out` has `outChannels` buffers, `in` has `inChannels`.
    // `in` is the server's port buffer, which other clients may read too: it
    // is never written.
    using ProcessFn = void (*)(void* user, float* const* out, uint32_t outChannels,
                               const float* const* in, uint32_t inChannels, uint32_t frames,
                               double seconds) noexcept;

    struct Request {
        std::string clientName;
        uint32_t sampleRate = 48000;  // 0: whatever rate the server runs at
        uint32_t outChannels = 2;  // 0: no output
        bool input = false;        // one input channel
        std::string outputDevice;  // empty: the physical playback ports
        std::string inputDevice;   // empty: the physical capture ports
    };

    JackStream() = default;
    ~JackStream();
    JackStream(const JackStream&) = delete;
    JackStream& operator=(const JackStream&) = delete;

    // CT, before the client is activated: the server's rate, so that the
    // user sets up what depends on it before the first process call.
    using PrepareFn = void (*)(void* user, uint32_t sampleRate);

    // CT: opens, activates and connects; false with `why` (nothing left open).
    bool open(const Request& request, ProcessFn process, void* user, std::string* why,
              PrepareFn prepare = nullptr);
    uint32_t sampleRate() const { return rate_; }
    // CT: closes the client, also after the server went away.
    void close();
    bool isOpen() const { return client_ != nullptr; }
    // Any thread: false once the server shut the client down.
    bool alive() const { return alive_.load(std::memory_order_acquire); }
    uint32_t bufferFrames() const { return frames_.load(std::memory_order_acquire); }
    // Process calls since the open (any thread).
    uint32_t cycles() const { return cycles_.load(std::memory_order_acquire); }
    uint32_t outChannels() const { return outCount_; }
    bool hasInput() const { return inPort_ != nullptr; }
    const std::string& outputDeviceName() const { return outDevice_; }
    const std::string& inputDeviceName() const { return inDevice_; }

  private:
    static int onProcess(uint32_t frames, void* self) noexcept;
    static int onBufferSize(uint32_t frames, void* self) noexcept;
    static void onShutdown(void* self) noexcept;

    void* client_ = nullptr;  // jack_client_t*
    void* outPorts_[2] = {nullptr, nullptr};
    void* inPort_ = nullptr;
    uint32_t outCount_ = 0;
    uint32_t rate_ = 48000;
    ProcessFn process_ = nullptr;
    void* user_ = nullptr;
    uint64_t framesDone_ = 0;  // RT only
    std::atomic<uint32_t> frames_{0};
    std::atomic<bool> alive_{false};
    std::atomic<bool> diedCounted_{false};
    std::atomic<uint32_t> cycles_{0};  // process calls since open
    std::string outDevice_, inDevice_;
};

}  // namespace krt::host
