// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "midi/JackMidiBackend.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "midi/JackServer.h"

namespace {

constexpr int kMaxOutPorts = 17;        // the own output and 16 other destinations
constexpr size_t kRingBytes = 1 << 16;  // queued outgoing messages
constexpr size_t kMaxMessage = 1024;
constexpr auto kStuckAfter = std::chrono::milliseconds(1500);

class JackMidiBackend final : public MidiBusBackend {
  public:
    ~JackMidiBackend() override { close(); }

    std::string apiName() const override { return "jack"; }
    // Input arrives in the JACK process callback.
    bool receivesOnRealTimeThread() const override { return true; }

    bool open(const std::string& appName, Receiver* receiver, std::string* error) override {
        close();
        std::lock_guard<std::mutex> lock(mutex_);
        appName_ = appName;
        receiver_ = receiver;
        auto fail = [&](const std::string& why) {
            if (error) *error = why;
            closeLocked();
            return false;
        };
        if (krt::jackDeadClientsPending())
            return fail("the clients of the previous JACK server are still closing");
        {
            krt::QuietJack quiet;
            jack_status_t status{};
            in_ = jack_client_open(appName.c_str(), JackNoStartServer, &status);
            if (in_) out_ = jack_client_open(appName.c_str(), JackNoStartServer, &status);
        }
        if (!in_ || !out_) return fail("no JACK server is running");

        inPort_ =
            jack_port_register(in_, appName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        outPorts_[0] =
            jack_port_register(out_, appName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (!inPort_ || !outPorts_[0])
            return fail("the JACK server did not register the ports \"" + appName + "\"");
        outPortCount_.store(1, std::memory_order_release);
        ring_ = jack_ringbuffer_create(kRingBytes);
        if (!ring_) return fail("out of memory");
        jack_ringbuffer_mlock(ring_);

        dead_.store(false, std::memory_order_release);
        diedCounted_.store(false, std::memory_order_release);
        shutdowns_.store(0, std::memory_order_release);
        inCycles_.store(0, std::memory_order_release);
        outCycles_.store(0, std::memory_order_release);
        jack_set_process_callback(in_, &JackMidiBackend::inProcess, this);
        jack_set_process_callback(out_, &JackMidiBackend::outProcess, this);
        jack_on_shutdown(in_, &JackMidiBackend::onShutdown, this);
        jack_on_shutdown(out_, &JackMidiBackend::onShutdown, this);
        if (jack_activate(in_) != 0 || jack_activate(out_) != 0)
            return fail("the JACK server refused to activate the MIDI clients");
        activated_ = true;
        if (!krt::jackWaitForCycles(inCycles_) || !krt::jackWaitForCycles(outCycles_))
            return fail(krt::kJackClientNotRun);
        ownInput_ = jack_port_name(inPort_);
        lastSeen_ = {inCycles_.load(), outCycles_.load()};
        lastChange_ = std::chrono::steady_clock::now();
        return true;
    }

    void close() override {
        std::lock_guard<std::mutex> lock(mutex_);
        closeLocked();
    }

    bool alive() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return aliveLocked();
    }

    std::vector<Port> ports() override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Port> result;
        if (!in_ || dead_.load(std::memory_order_acquire)) return result;
        for (const bool source : {true, false}) {
            const char** names = jack_get_ports(in_, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                                source ? JackPortIsOutput : JackPortIsInput);
            for (size_t i = 0; names && names[i]; ++i) {
                const std::string name = names[i];
                if (isOwn(name)) continue;
                bool merged = false;
                for (auto& p : result)
                    if (p.name == name) {
                        (source ? p.source : p.destination) = true;
                        merged = true;
                    }
                if (!merged) result.push_back(Port{name, source, !source});
            }
            if (names) jack_free(names);
        }
        return result;
    }

    // A source is received by connecting it to our input: a connection exists
    // once, so a source the user also connected by hand is not heard twice.
    bool connectInput(uint8_t, const std::string& name, bool on) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!in_ || dead_.load(std::memory_order_acquire)) return false;
        if (on) {
            const int rc = jack_connect(in_, name.c_str(), ownInput_.c_str());
            return rc == 0 || rc == EEXIST;
        }
        jack_disconnect(in_, name.c_str(), ownInput_.c_str());
        return true;
    }

    bool send(uint8_t index, const std::string& name, const uint8_t* bytes, size_t size) override {
        if (size == 0 || size > kMaxMessage) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!out_ || !ring_ || dead_.load(std::memory_order_acquire)) return false;
        int port = 0;
        if (index != kMidiBusOwnInterfaceIndex) {
            port = destinationPort(name);
            if (port < 0) return false;
        }
        const uint8_t header[3] = {static_cast<uint8_t>(port), static_cast<uint8_t>(size & 0xFF),
                                   static_cast<uint8_t>(size >> 8)};
        if (jack_ringbuffer_write_space(ring_) < sizeof(header) + size) return false;
        jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(header), sizeof(header));
        jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(bytes), size);
        return true;
    }

  private:
    // Our ports: "KRTuner:…" or "KRTuner-01:…".
    bool isOwn(const std::string& name) const {
        if (name.compare(0, appName_.size(), appName_) != 0) return false;
        const char next = name.size() > appName_.size() ? name[appName_.size()] : ':';
        return next == ':' || next == '-';
    }

    // The output port patched to `name`, made on first use.
    int destinationPort(const std::string& name) {
        if (auto it = destinations_.find(name); it != destinations_.end()) return it->second;
        const int count = outPortCount_.load(std::memory_order_acquire);
        if (count >= kMaxOutPorts) return -1;
        const std::string portName = "to " + std::to_string(count);
        jack_port_t* port =
            jack_port_register(out_, portName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (!port) return -1;
        const int rc = jack_connect(out_, jack_port_name(port), name.c_str());
        if (rc != 0 && rc != EEXIST) {
            jack_port_unregister(out_, port);
            return -1;
        }
        outPorts_[count] = port;
        outPortCount_.store(count + 1, std::memory_order_release);
        destinations_[name] = count;
        return count;
    }

    bool aliveLocked() {
        if (!in_ || !out_ || dead_.load(std::memory_order_acquire)) return false;
        // A client the server has stopped running counts as lost.
        const std::pair<uint32_t, uint32_t> now = {inCycles_.load(), outCycles_.load()};
        const auto t = std::chrono::steady_clock::now();
        if (now.first != lastSeen_.first && now.second != lastSeen_.second) {
            lastSeen_ = now;
            lastChange_ = t;
            return true;
        }
        return t - lastChange_ < kStuckAfter;
    }

    void closeLocked() {
        const bool dead = dead_.load(std::memory_order_acquire);
        if (dead && activated_) {
            // libjack can deadlock when one client of a vanished server is
            // closed while the other is still handling its shutdown notice:
            // wait for both notices, and a moment more.
            const int clients = (in_ ? 1 : 0) + (out_ ? 1 : 0);
            for (int i = 0; i < 200 && shutdowns_.load(std::memory_order_acquire) < clients; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        {
            krt::QuietJack quiet;
            for (jack_client_t* c : {in_, out_}) {
                if (!c) continue;
                if (activated_ && !dead) jack_deactivate(c);
                jack_client_close(c);
            }
        }
        // Counted only now: no shutdown notice can come after the close.
        if (diedCounted_.exchange(false, std::memory_order_acq_rel)) krt::jackDeadClientClosed();
        in_ = out_ = nullptr;
        activated_ = false;
        inPort_ = nullptr;
        for (auto& p : outPorts_) p = nullptr;
        outPortCount_.store(0, std::memory_order_release);
        destinations_.clear();
        if (ring_) jack_ringbuffer_free(ring_);
        ring_ = nullptr;
        ownInput_.clear();
        dead_.store(true, std::memory_order_release);
    }

    static int inProcess(jack_nframes_t frames, void* arg) noexcept {
        auto* self = static_cast<JackMidiBackend*>(arg);
        self->inCycles_.fetch_add(1, std::memory_order_acq_rel);
        void* buffer = jack_port_get_buffer(self->inPort_, frames);
        const uint32_t count = jack_midi_get_event_count(buffer);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0) continue;
            if (self->receiver_)
                self->receiver_->midiBytesReceived(kMidiBusOwnInterfaceIndex, event.buffer,
                                                   event.size);
        }
        return 0;
    }

    static int outProcess(jack_nframes_t frames, void* arg) noexcept {
        auto* self = static_cast<JackMidiBackend*>(arg);
        self->outCycles_.fetch_add(1, std::memory_order_acq_rel);
        const int count = self->outPortCount_.load(std::memory_order_acquire);
        void* buffers[kMaxOutPorts] = {};
        for (int p = 0; p < count; ++p) {
            buffers[p] = jack_port_get_buffer(self->outPorts_[p], frames);
            jack_midi_clear_buffer(buffers[p]);
        }
        uint8_t data[kMaxMessage];
        for (;;) {
            uint8_t header[3];
            if (jack_ringbuffer_read_space(self->ring_) < sizeof(header)) break;
            jack_ringbuffer_peek(self->ring_, reinterpret_cast<char*>(header), sizeof(header));
            const size_t size = header[1] | (static_cast<size_t>(header[2]) << 8);
            if (jack_ringbuffer_read_space(self->ring_) < sizeof(header) + size) break;
            jack_ringbuffer_read_advance(self->ring_, sizeof(header));
            jack_ringbuffer_read(self->ring_, reinterpret_cast<char*>(data), size);
            const int port = header[0];
            // Messages that do not fit this cycle's buffer are dropped.
            if (port < count) jack_midi_event_write(buffers[port], 0, data, size);
        }
        return 0;
    }

    static void onShutdown(void* arg) noexcept {
        auto* self = static_cast<JackMidiBackend*>(arg);
        self->dead_.store(true, std::memory_order_release);
        if (!self->diedCounted_.exchange(true, std::memory_order_acq_rel)) krt::jackClientDied();
        self->shutdowns_.fetch_add(1, std::memory_order_acq_rel);
    }

    std::mutex mutex_;  // never taken by the process callbacks
    std::string appName_;
    Receiver* receiver_ = nullptr;
    jack_client_t* in_ = nullptr;
    jack_client_t* out_ = nullptr;
    bool activated_ = false;
    jack_port_t* inPort_ = nullptr;
    jack_port_t* outPorts_[kMaxOutPorts] = {};
    std::atomic<int> outPortCount_{0};
    std::map<std::string, int> destinations_;
    jack_ringbuffer_t* ring_ = nullptr;
    std::string ownInput_;
    std::atomic<bool> dead_{true};
    std::atomic<bool> diedCounted_{false};
    std::atomic<int> shutdowns_{0};  // shutdown notices received since the open
    std::atomic<uint32_t> inCycles_{0};
    std::atomic<uint32_t> outCycles_{0};
    std::pair<uint32_t, uint32_t> lastSeen_{0, 0};
    std::chrono::steady_clock::time_point lastChange_{};
};

}  // namespace

std::unique_ptr<MidiBusBackend> createJackMidiBackend() {
    return std::make_unique<JackMidiBackend>();
}
