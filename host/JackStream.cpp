// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "host/JackStream.h"

#include <jack/jack.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "midi/JackServer.h"

namespace krt::host {

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void collectDevices(jack_client_t* client, std::vector<JackDevice>* devices) {
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0);
    for (size_t i = 0; ports && ports[i]; ++i) {
        const std::string port = ports[i];
        const size_t colon = port.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = port.substr(0, colon);
        auto it = std::find_if(devices->begin(), devices->end(),
                               [&](const JackDevice& d) { return d.name == name; });
        if (it == devices->end()) {
            devices->push_back(JackDevice{name, {}, {}, false});
            it = devices->end() - 1;
        }
        jack_port_t* handle = jack_port_by_name(client, ports[i]);
        const int flags = handle ? jack_port_flags(handle) : 0;
        if (flags & JackPortIsPhysical) it->physical = true;
        (flags & JackPortIsInput ? it->playbackPorts : it->capturePorts).push_back(port);
    }
    if (ports) jack_free(ports);
}

// The device by index or by a part of its name; the first physical one with
// ports of the wanted direction when nothing is asked for.
const JackDevice* chooseDevice(const std::vector<JackDevice>& devices, const std::string& wanted,
                               bool playback) {
    auto usable = [&](const JackDevice& d) {
        return !(playback ? d.playbackPorts : d.capturePorts).empty();
    };
    if (wanted.empty()) {
        for (const auto& d : devices)
            if (d.physical && usable(d)) return &d;
        return nullptr;
    }
    const bool numeric = std::all_of(wanted.begin(), wanted.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
    for (size_t i = 0; i < devices.size(); ++i) {
        const auto& d = devices[i];
        if (!usable(d)) continue;
        if (numeric ? std::to_string(i) == wanted
                    : lower(d.name).find(lower(wanted)) != std::string::npos)
            return &d;
    }
    return nullptr;
}

}  // namespace

bool jackListDevices(std::vector<JackDevice>* devices, std::string* error, uint32_t* sampleRate) {
    krt::QuietJack quiet;
    jack_status_t status{};
    jack_client_t* client = jack_client_open("KRTuner-list", JackNoStartServer, &status);
    if (!client) {
        if (error) *error = "no JACK server is running";
        return false;
    }
    collectDevices(client, devices);
    if (sampleRate) *sampleRate = jack_get_sample_rate(client);
    jack_client_close(client);
    return true;
}

JackStream::~JackStream() {
    close();
}

bool JackStream::open(const Request& request, ProcessFn process, void* user, std::string* why,
                      PrepareFn prepare) {
    close();
    if (krt::jackDeadClientsPending()) {
        *why = "the clients of the previous JACK server are still closing";
        return false;
    }
    krt::QuietJack quiet;
    jack_status_t status{};
    auto* client = jack_client_open(request.clientName.c_str(), JackNoStartServer, &status);
    if (!client) {
        *why = "no JACK server is running";
        return false;
    }
    client_ = client;
    alive_.store(true, std::memory_order_release);
    auto fail = [&](const std::string& text) {
        *why = text;
        close();
        return false;
    };
    const uint32_t rate = jack_get_sample_rate(client);
    if (request.sampleRate != 0 && rate != request.sampleRate)
        return fail("the JACK server runs at " + std::to_string(rate) + " Hz; KRTuner plays at " +
                    std::to_string(request.sampleRate) + " Hz (start the server with -r " +
                    std::to_string(request.sampleRate) + ")");

    std::vector<JackDevice> devices;
    collectDevices(client, &devices);
    const JackDevice* outDevice = nullptr;
    const JackDevice* inDevice = nullptr;
    if (request.outChannels > 0) {
        outDevice = chooseDevice(devices, request.outputDevice, true);
        if (!outDevice)
            return fail(request.outputDevice.empty()
                            ? std::string("the JACK server has no playback ports")
                            : "no JACK output device matches \"" + request.outputDevice + "\"");
    }
    if (request.input) {
        inDevice = chooseDevice(devices, request.inputDevice, false);
        if (!inDevice)
            return fail(request.inputDevice.empty()
                            ? std::string("the JACK server has no capture ports")
                            : "no JACK input device matches \"" + request.inputDevice + "\"");
    }

    rate_ = rate;
    process_ = process;
    user_ = user;
    framesDone_ = 0;
    outCount_ = 0;
    if (outDevice) {
        const uint32_t count =
            std::min<uint32_t>(std::min<uint32_t>(request.outChannels, 2),
                               static_cast<uint32_t>(outDevice->playbackPorts.size()));
        for (uint32_t c = 0; c < count; ++c) {
            const std::string name = "outport " + std::to_string(c);
            outPorts_[c] = jack_port_register(client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                              JackPortIsOutput, 0);
            if (!outPorts_[c]) return fail("cannot register the port \"" + name + "\"");
        }
        outCount_ = count;
        outDevice_ = outDevice->name;
    }
    if (inDevice) {
        inPort_ =
            jack_port_register(client, "inport 0", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (!inPort_) return fail("cannot register the port \"inport 0\"");
        inDevice_ = inDevice->name;
    }
    frames_.store(jack_get_buffer_size(client), std::memory_order_release);
    if (prepare) prepare(user, rate);
    jack_set_process_callback(client, &JackStream::onProcess, this);
    jack_set_buffer_size_callback(client, &JackStream::onBufferSize, this);
    jack_on_shutdown(client, &JackStream::onShutdown, this);
    cycles_.store(0, std::memory_order_release);
    if (jack_activate(client) != 0) return fail("the JACK server refused to activate the client");
    if (!krt::jackWaitForCycles(cycles_)) return fail(krt::kJackClientNotRun);

    // Connections that fail leave the ports open for the user to patch.
    for (uint32_t c = 0; c < outCount_; ++c)
        jack_connect(client, jack_port_name(static_cast<jack_port_t*>(outPorts_[c])),
                     outDevice->playbackPorts[c].c_str());
    if (inPort_)
        jack_connect(client, inDevice->capturePorts.front().c_str(),
                     jack_port_name(static_cast<jack_port_t*>(inPort_)));
    return true;
}

void JackStream::close() {
    if (!client_) return;
    krt::QuietJack quiet;
    auto* client = static_cast<jack_client_t*>(client_);
    // After a shutdown notice the client's thread has ended; closing it still
    // releases what this process keeps for it (and fails quietly on the server
    // side, which is gone).
    if (alive()) jack_deactivate(client);
    jack_client_close(client);
    // Counted only now: no shutdown notice can come after the close.
    if (diedCounted_.exchange(false, std::memory_order_acq_rel)) krt::jackDeadClientClosed();
    client_ = nullptr;
    outPorts_[0] = outPorts_[1] = nullptr;
    inPort_ = nullptr;
    outCount_ = 0;
    frames_.store(0, std::memory_order_release);
    alive_.store(false, std::memory_order_release);
    outDevice_.clear();
    inDevice_.clear();
}

int JackStream::onProcess(uint32_t frames, void* arg) noexcept {
    auto* self = static_cast<JackStream*>(arg);
    float* outs[2] = {nullptr, nullptr};
    for (uint32_t c = 0; c < self->outCount_; ++c)
        outs[c] = static_cast<float*>(
            jack_port_get_buffer(static_cast<jack_port_t*>(self->outPorts_[c]), frames));
    self->cycles_.fetch_add(1, std::memory_order_acq_rel);
    const float* ins[1] = {nullptr};
    if (self->inPort_)
        ins[0] = static_cast<const float*>(
            jack_port_get_buffer(static_cast<jack_port_t*>(self->inPort_), frames));
    const double seconds = static_cast<double>(self->framesDone_) / self->rate_;
    self->framesDone_ += frames;
    self->process_(self->user_, outs, self->outCount_, self->inPort_ ? ins : nullptr,
                   self->inPort_ ? 1 : 0, frames, seconds);
    return 0;
}

int JackStream::onBufferSize(uint32_t frames, void* arg) noexcept {
    static_cast<JackStream*>(arg)->frames_.store(frames, std::memory_order_release);
    return 0;
}

void JackStream::onShutdown(void* arg) noexcept {
    auto* self = static_cast<JackStream*>(arg);
    self->alive_.store(false, std::memory_order_release);
    if (!self->diedCounted_.exchange(true, std::memory_order_acq_rel)) krt::jackClientDied();
}

}  // namespace krt::host
