// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The system MIDI backends: the ALSA sequencer over RtMidi here, JACK MIDI
// on our own clients (JackMidiBackend).

#include <rtmidi/RtMidi.h>

#include <unistd.h>
#include <map>
#include <memory>
#include <mutex>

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

    std::string apiName() const override { return "alsa"; }

    bool open(const std::string& appName, Receiver* receiver, std::string* error) override {
        close();
        std::lock_guard<std::mutex> lock(sendMutex_);
        appName_ = appName;
        receiver_ = receiver;
        try {
            in_ = std::make_unique<RtMidiIn>(api_, appName);
            in_->setErrorCallback(quietErrors, nullptr);
            in_->ignoreTypes(true, true, true);
            ownTag_ = Tag{this, kMidiBusOwnInterfaceIndex};
            in_->setCallback(&RtMidiBackend::onMessage, &ownTag_);
            in_->openVirtualPort(appName);
            out_ = std::make_unique<RtMidiOut>(api_, appName);
            out_->setErrorCallback(quietErrors, nullptr);
            out_->openVirtualPort(appName);
            probeIn_ = std::make_unique<RtMidiIn>(api_, appName + "-list");
            probeIn_->setErrorCallback(quietErrors, nullptr);
            probeOut_ = std::make_unique<RtMidiOut>(api_, appName + "-list");
            probeOut_->setErrorCallback(quietErrors, nullptr);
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
        inputs_.clear();
        outputs_.clear();
        in_.reset();
        out_.reset();
        probeIn_.reset();
        probeOut_.reset();
    }

    std::vector<Port> ports() override {
        std::vector<Port> result;
        auto add = [&](const std::string& name, bool source) {
            if (isOwn(name)) return;
            for (auto& p : result)
                if (p.name == name) {
                    (source ? p.source : p.destination) = true;
                    return;
                }
            result.push_back(Port{name, source, !source});
        };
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
        if (!on) {
            inputs_.erase(index);
            return true;
        }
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
        if (!message || !tag || !tag->self->receiver_) return;
        tag->self->receiver_->midiBytesReceived(tag->index, message->data(), message->size());
    }

    // A port belongs to this program when its client is named after it
    // ("KRTuner:…", or "KRTuner-01:…" for a second client of that name).
    bool isOwn(const std::string& name) const {
        if (name.compare(0, appName_.size(), appName_) != 0) return false;
        if (name.size() == appName_.size()) return true;
        const char next = name[appName_.size()];
        return next == ':' || next == '-';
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
    std::unique_ptr<RtMidiIn> in_;
    std::unique_ptr<RtMidiOut> out_;
    std::unique_ptr<RtMidiIn> probeIn_;
    std::unique_ptr<RtMidiOut> probeOut_;
    std::map<uint8_t, std::unique_ptr<Connection>> inputs_;
    std::map<std::string, std::unique_ptr<RtMidiOut>> outputs_;
    std::mutex sendMutex_;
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
    if (!compiled(chosen)) {
        if (error) *error = "this RtMidi has no ALSA support";
        return nullptr;
    }
    return std::make_unique<RtMidiBackend>(chosen);
}
