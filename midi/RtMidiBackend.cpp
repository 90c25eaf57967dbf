// The system MIDI backend over RtMidi: ALSA sequencer or JACK MIDI.

#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "midi/JackMidiBackend.h"
#include "midi/JackServer.h"
#include "midi/MidiBusClient.h"
#include "platform/Log.h"

namespace {

void quietErrors(RtMidiError::Type type, const std::string& text, void*) {
    // Warnings (no ports, server gone) are handled by the caller's checks;
    // real errors surface as exceptions.
    if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING)
        krt::log("MIDI: %s", text.c_str());
}

RtMidi::Api apiByName(const std::string& name) {
    if (name == "jack") return RtMidi::UNIX_JACK;
    if (name == "alsa") return RtMidi::LINUX_ALSA;
    return RtMidi::UNSPECIFIED;
}

bool compiled(RtMidi::Api api) {
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    for (auto a : apis)
        if (a == api) return true;
    return false;
}

class RtMidiBackend final : public MidiBusBackend {
  public:
    explicit RtMidiBackend(RtMidi::Api api) : api_(api) {}
    ~RtMidiBackend() override { close(); }

    std::string apiName() const override { return api_ == RtMidi::UNIX_JACK ? "jack" : "alsa"; }

    bool open(const std::string& appName, Receiver* receiver, std::string* error) override {
        close();
        std::lock_guard<std::mutex> lock(sendMutex_);
        appName_ = appName;
        receiver_ = receiver;
        try {
            if (api_ == RtMidi::UNIX_JACK && krt::jackDeadClientsPending()) {
                if (error) *error = "the clients of the previous JACK server are still closing";
                return false;
            }
            std::string why;
            if (api_ == RtMidi::UNIX_JACK && !watch_.open(appName + "-midi-watch", &why)) {
                if (error) *error = why;
                return false;
            }
            in_ = std::make_unique<RtMidiIn>(api_, appName);
            in_->setErrorCallback(quietErrors, nullptr);
            in_->ignoreTypes(true, true, true);
            ownTag_ = Tag{this, kMidiBusOwnInterfaceIndex};
            in_->setCallback(&RtMidiBackend::onMessage, &ownTag_);
            const std::set<std::string> before = ownNamedJackInputs();
            in_->openVirtualPort(appName);
            if (api_ == RtMidi::UNIX_JACK) {
                // Our virtual input is the port of that name that was not there before.
                for (const auto& name : ownNamedJackInputs())
                    if (!before.count(name)) ownJackInput_ = name;
                // RtMidi reports a failed registration only to the error
                // callback; without the port nothing could reach us, so the
                // open fails and is tried again later.
                if (ownJackInput_.empty()) {
                    if (error)
                        *error = "the JACK server did not register the port \"" + appName + "\"";
                    closeLocked();
                    return false;
                }
            }
            const std::set<std::string> outsBefore = ownNamedJackPorts(JackPortIsOutput);
            out_ = std::make_unique<RtMidiOut>(api_, appName);
            out_->setErrorCallback(quietErrors, nullptr);
            out_->openVirtualPort(appName);
            if (api_ == RtMidi::UNIX_JACK) {
                std::string ownOut;
                for (const auto& name : ownNamedJackPorts(JackPortIsOutput))
                    if (!outsBefore.count(name)) ownOut = name;
                if (!portsRun(ownOut)) {
                    if (error) *error = krt::kJackClientNotRun;
                    closeLocked();
                    return false;
                }
            } else {
                probeIn_ = std::make_unique<RtMidiIn>(api_, appName + "-list");
                probeIn_->setErrorCallback(quietErrors, nullptr);
                probeOut_ = std::make_unique<RtMidiOut>(api_, appName + "-list");
                probeOut_->setErrorCallback(quietErrors, nullptr);
            }
        } catch (const RtMidiError& e) {
            if (error) *error = e.getMessage();
            closeLocked();
            return false;
        }
        return true;
    }

    void close() override {
        std::lock_guard<std::mutex> lock(sendMutex_);
        closeLocked();
    }

    void closeLocked() {
        // Clients of a server that went away are closed as well (see
        // JackServerWatch::close); libjack's complaints about it stay quiet.
        const bool quiet = api_ == RtMidi::UNIX_JACK && in_ && !watch_.alive();
        if (quiet) krt::silenceJackMessages(true);
        inputs_.clear();
        outputs_.clear();
        in_.reset();
        out_.reset();
        probeIn_.reset();
        probeOut_.reset();
        ownJackInput_.clear();
        watch_.close();
        if (quiet) krt::silenceJackMessages(false);
    }

    bool alive() override { return api_ != RtMidi::UNIX_JACK || watch_.alive(); }

    std::vector<Port> ports() override {
        std::vector<Port> result;
        if (!alive()) return result;
        auto add = [&](const std::string& name, bool source) {
            if (isOwn(name)) return;
            for (auto& p : result)
                if (p.name == name) {
                    (source ? p.source : p.destination) = true;
                    return;
                }
            result.push_back(Port{name, source, !source});
        };
        if (api_ == RtMidi::UNIX_JACK) {
            // The watch client sees the graph: sources are output ports,
            // destinations input ports.
            auto* client = static_cast<jack_client_t*>(watch_.client());
            if (!client) return result;
            for (const bool source : {true, false}) {
                const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                                    source ? JackPortIsOutput : JackPortIsInput);
                for (size_t i = 0; names && names[i]; ++i) add(names[i], source);
                if (names) jack_free(names);
            }
            return result;
        }
        if (!probeIn_ || !probeOut_) return result;
        try {
            const unsigned nIn = probeIn_->getPortCount();
            for (unsigned i = 0; i < nIn; ++i) add(probeIn_->getPortName(i), true);
            const unsigned nOut = probeOut_->getPortCount();
            for (unsigned i = 0; i < nOut; ++i) add(probeOut_->getPortName(i), false);
        } catch (const RtMidiError&) {
        }
        return result;
    }

    bool connectInput(uint8_t index, const std::string& name, bool on) override {
        if (api_ == RtMidi::UNIX_JACK && !ownJackInput_.empty()) return patchJack(name, on);
        if (!on) {
            inputs_.erase(index);
            return true;
        }
        if (!alive()) return false;
        try {
            auto conn = std::make_unique<Connection>();
            conn->tag = Tag{this, index};
            conn->in = std::make_unique<RtMidiIn>(api_, appName_);
            conn->in->setErrorCallback(quietErrors, nullptr);
            conn->in->ignoreTypes(true, true, true);
            const int port = findPort(*conn->in, name);
            if (port < 0) return false;
            conn->in->setCallback(&RtMidiBackend::onMessage, &conn->tag);
            conn->in->openPort(static_cast<unsigned>(port), appName_ + " in");
            inputs_[index] = std::move(conn);
            return true;
        } catch (const RtMidiError& e) {
            krt::log("MIDI: cannot receive from \"%s\": %s", name.c_str(), e.getMessage().c_str());
            return false;
        }
    }

    bool send(uint8_t index, const std::string& name, const uint8_t* bytes, size_t size) override {
        std::lock_guard<std::mutex> lock(sendMutex_);
        if (!alive()) return false;
        try {
            if (index == kMidiBusOwnInterfaceIndex) {
                if (!out_) return false;
                out_->sendMessage(bytes, size);
                return true;
            }
            auto& out = outputs_[name];
            if (!out) {
                auto fresh = std::make_unique<RtMidiOut>(api_, appName_);
                fresh->setErrorCallback(quietErrors, nullptr);
                const int port = findPort(*fresh, name);
                if (port < 0) {
                    outputs_.erase(name);
                    return false;
                }
                fresh->openPort(static_cast<unsigned>(port), appName_ + " out");
                out = std::move(fresh);
            }
            out->sendMessage(bytes, size);
            return true;
        } catch (const RtMidiError&) {
            outputs_.erase(name);
            return false;
        }
    }

  private:
    struct Tag {
        RtMidiBackend* self = nullptr;
        uint8_t index = 0;
    };
    struct Connection {
        Tag tag;
        std::unique_ptr<RtMidiIn> in;
    };

    static void onMessage(double, std::vector<unsigned char>* message, void* user) {
        auto* tag = static_cast<Tag*>(user);
        if (!message || !tag) return;
        if (tag->index == kMidiBusOwnInterfaceIndex &&
            tag->self->isCheckMessage(message->data(), message->size())) {
            tag->self->checkSeen_.store(true, std::memory_order_release);
            return;
        }
        if (!tag->self->receiver_) return;
        tag->self->receiver_->midiBytesReceived(tag->index, message->data(), message->size());
    }

    // A port belongs to this program when its client is named after it
    // ("KRTuner:…", or "KRTuner-01:…" for the second JACK client of that name).
    bool isOwn(const std::string& name) const {
        if (name.compare(0, appName_.size(), appName_) != 0) return false;
        if (name.size() == appName_.size()) return true;
        const char next = name[appName_.size()];
        return next == ':' || next == '-';
    }

    // A new pair of virtual ports is checked to run (see kJackClientNotRun):
    // our output is patched to our input for a moment and a system-exclusive
    // message with a fresh number must come round; it is not passed on.
    bool portsRun(const std::string& ownOut) {
        auto* client = static_cast<jack_client_t*>(watch_.client());
        if (!client || ownOut.empty() || ownJackInput_.empty()) return false;
        static std::atomic<uint32_t> serial{0};
        const uint32_t n = serial.fetch_add(1) + static_cast<uint32_t>(getpid());
        const uint32_t nonce = n & 0x1FFFFF;
        const uint8_t check[kCheckSize] = {0xF0,
                                           0x7D,
                                           'K',
                                           'R',
                                           'T',
                                           static_cast<uint8_t>(nonce & 0x7F),
                                           static_cast<uint8_t>((nonce >> 7) & 0x7F),
                                           static_cast<uint8_t>((nonce >> 14) & 0x7F),
                                           0xF7};
        checkSeen_.store(false, std::memory_order_release);
        checkNonce_.store(nonce, std::memory_order_release);
        in_->ignoreTypes(false, true, true);
        const int rc = jack_connect(client, ownOut.c_str(), ownJackInput_.c_str());
        bool seen = false;
        if (rc == 0 || rc == EEXIST) {
            for (int attempt = 0; attempt < 10 && !seen; ++attempt) {
                out_->sendMessage(check, kCheckSize);
                for (int i = 0; i < 10 && !seen; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    seen = checkSeen_.load(std::memory_order_acquire);
                }
            }
            jack_disconnect(client, ownOut.c_str(), ownJackInput_.c_str());
        }
        in_->ignoreTypes(true, true, true);
        checkNonce_.store(kNoCheck, std::memory_order_release);
        return seen;
    }

    bool isCheckMessage(const uint8_t* m, size_t size) const noexcept {
        const uint32_t nonce = checkNonce_.load(std::memory_order_acquire);
        if (nonce == kNoCheck || size != kCheckSize) return false;
        return m[0] == 0xF0 && m[1] == 0x7D && m[2] == 'K' && m[3] == 'R' && m[4] == 'T' &&
               m[5] == (nonce & 0x7F) && m[6] == ((nonce >> 7) & 0x7F) &&
               m[7] == ((nonce >> 14) & 0x7F) && m[8] == 0xF7;
    }

    // JACK MIDI input ports named like our virtual input ("KRTuner:KRTuner",
    // "KRTuner-02:KRTuner").
    std::set<std::string> ownNamedJackInputs() { return ownNamedJackPorts(JackPortIsInput); }

    // Our JACK MIDI ports of one direction named after the program.
    std::set<std::string> ownNamedJackPorts(unsigned long direction) {
        std::set<std::string> names;
        auto* client = static_cast<jack_client_t*>(watch_.client());
        if (!client || !watch_.alive()) return names;
        const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, direction);
        for (size_t i = 0; ports && ports[i]; ++i) {
            const std::string name = ports[i];
            const std::string suffix = ":" + appName_;
            if (isOwn(name) && name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.insert(name);
        }
        if (ports) jack_free(ports);
        return names;
    }

    // Under JACK a source is received by connecting it to our virtual input:
    // a connection exists once, so a source the user also connected by hand
    // is not heard twice.
    bool patchJack(const std::string& source, bool on) {
        auto* client = static_cast<jack_client_t*>(watch_.client());
        if (!client || !watch_.alive()) return false;
        if (on) {
            const int rc = jack_connect(client, source.c_str(), ownJackInput_.c_str());
            return rc == 0 || rc == EEXIST;
        }
        jack_disconnect(client, source.c_str(), ownJackInput_.c_str());
        return true;
    }

    template <class Midi>
    static int findPort(Midi& midi, const std::string& name) {
        const unsigned n = midi.getPortCount();
        for (unsigned i = 0; i < n; ++i)
            if (midi.getPortName(i) == name) return static_cast<int>(i);
        return -1;
    }

    RtMidi::Api api_;
    std::string appName_;
    Receiver* receiver_ = nullptr;
    Tag ownTag_;
    krt::JackServerWatch watch_;
    std::unique_ptr<RtMidiIn> in_;
    std::unique_ptr<RtMidiOut> out_;
    std::unique_ptr<RtMidiIn> probeIn_;
    std::unique_ptr<RtMidiOut> probeOut_;
    std::map<uint8_t, std::unique_ptr<Connection>> inputs_;
    std::map<std::string, std::unique_ptr<RtMidiOut>> outputs_;
    std::string ownJackInput_;
    std::mutex sendMutex_;
    static constexpr size_t kCheckSize = 9;
    static constexpr uint32_t kNoCheck = 0xFFFFFFFF;
    std::atomic<uint32_t> checkNonce_{kNoCheck};
    std::atomic<bool> checkSeen_{false};
};

}  // namespace

std::vector<std::string> midiBusAvailableApis() {
    std::vector<std::string> names;
    names.push_back("jack");  // our own JACK clients
    if (compiled(RtMidi::LINUX_ALSA)) names.push_back("alsa");
    return names;
}

std::unique_ptr<MidiBusBackend> createSystemMidiBackend(const std::string& api,
                                                        std::string* error) {
    if (!api.empty() && apiByName(api) == RtMidi::UNSPECIFIED) {
        if (error) *error = "unknown MIDI API \"" + api + "\" (use jack or alsa)";
        return nullptr;
    }
    RtMidi::Api chosen = apiByName(api);
    if (chosen == RtMidi::UNSPECIFIED)
        chosen = krt::jackServerRunning() ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA;
    // JACK MIDI runs on our own clients (see JackMidiBackend.h).
    if (chosen == RtMidi::UNIX_JACK) return createJackMidiBackend();
    if (chosen == RtMidi::LINUX_ALSA && access("/dev/snd/seq", F_OK) != 0) {
        if (error)
            *error = std::string("no ALSA sequencer (/dev/snd/seq is missing)") +
                     (api.empty() ? " and no JACK server is running" : "");
        return nullptr;
    }
    if (!compiled(chosen)) {  // ALSA here
        if (error)
            *error = "this RtMidi has no " +
                     std::string(chosen == RtMidi::UNIX_JACK ? "JACK" : "ALSA") + " support";
        return nullptr;
    }
    return std::make_unique<RtMidiBackend>(chosen);
}
