// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "midi/MidiBusClient.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/Log.h"
#include "platform/Object.h"

bool midibus_parseMessage(const uint8_t* bytes, size_t size, midibus_midi_event* event) noexcept {
    if (!event) return false;
    event->identity = midibus_midi_identity{};
    if (!bytes || size == 0) return false;
    const uint8_t status = bytes[0];
    // Data byte first (running status) or a system message: nothing to play.
    if (status < 0x80 || status >= 0xF0) return false;
    const uint8_t kind = status >> 4;
    const size_t expected = (kind == 0xC || kind == 0xD) ? 2 : 3;
    if (size != expected) return false;
    for (size_t i = 1; i < size; ++i)
        if (bytes[i] >= 0x80) return false;

    uint8_t copy[3] = {0, 0, 0};
    std::memcpy(copy, bytes, size);
    std::memset(event->inlineData, 0, sizeof event->inlineData);
    std::memcpy(event->inlineData, copy, size);
    event->data = event->inlineData;
    event->length = static_cast<uint16_t>(size);

    uint32_t type = midibus_type_none;
    switch (kind) {
        case 0x8:
            type = midibus_type_note_off;
            break;
        case 0x9:
            type = copy[2] == 0 ? midibus_type_note_off : midibus_type_note_on;
            break;
        case 0xA:
            type = midibus_type_poly_pressure;
            break;
        case 0xB:
            type = midibus_type_control_change;
            break;
        case 0xC:
            type = midibus_type_program_change;
            break;
        case 0xD:
            type = midibus_type_channel_pressure;
            break;
        case 0xE:
            type = midibus_type_pitch_bend;
            break;
        default:
            return false;
    }
    event->identity.type = type;
    event->identity.eventClass = midibus_class_channel_voice;
    event->identity.channel = static_cast<uint8_t>((status & 0x0F) + 1);
    event->identity.length = static_cast<uint16_t>(size);
    return true;
}

bool midibus_parseEvent(midibus_midi_event* event) noexcept {
    if (!event) return false;
    if (!event->data || event->length == 0 || event->length > 3) {
        event->identity = midibus_midi_identity{};
        return false;
    }
    uint8_t bytes[3];
    const size_t n = event->length;
    std::memcpy(bytes, event->data, n);
    return midibus_parseMessage(bytes, n, event);
}

// ---------------------------------------------------------------- client

MidiBusClient::MidiBusClient(std::unique_ptr<MidiBusBackend> backend, int pollIntervalMs)
    : backend_(std::move(backend)), pollIntervalMs_(pollIntervalMs), connected_(256) {}

MidiBusClient::~MidiBusClient() {
    stop();
}

bool MidiBusClient::startWithApp(const std::string& appName, MidiBusClientDelegate* delegate) {
    if (started_.load(std::memory_order_acquire)) {
        // Already running: only the delegate changes.
        delegate_.store(delegate, std::memory_order_release);
        return true;
    }
    if (!backend_) {
        krt::log("MIDI: no MIDI system available");
        return false;
    }
    appName_ = appName;
    delegate_.store(delegate, std::memory_order_release);
    if (backend_->receivesOnRealTimeThread()) {
        // Anything left from an earlier run is stale.
        queueTail_.store(queueHead_.load(std::memory_order_acquire), std::memory_order_release);
        queueing_.store(true, std::memory_order_release);
        if (!deliveryThread_.joinable()) {
            stopDelivery_.store(false, std::memory_order_release);
            deliveryThread_ = std::thread([this] { deliveryLoop(); });
        }
    }
    std::string error;
    if (!backend_->open(appName, this, &error)) {
        stopDelivery();
        krt::log("MIDI: cannot open the ports \"%s\" (%s): %s", appName.c_str(),
                 backend_->apiName().c_str(), error.c_str());
        return false;
    }
    started_.store(true, std::memory_order_release);
    if (pollIntervalMs_ > 0) {
        stopPolling_ = false;
        pollThread_ = std::thread([this] { pollLoop(); });
    }
    return true;
}

void MidiBusClient::stop() {
    if (pollThread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(pollMutex_);
            stopPolling_ = true;
        }
        pollWake_.notify_all();
        pollThread_.join();
    }
    // Before any lock: a message being delivered may be waiting for one.
    stopDelivery();
    if (started_.exchange(false, std::memory_order_acq_rel)) {
        delegate_.store(nullptr, std::memory_order_release);
        std::lock_guard<std::mutex> lock(mutex_);
        backend_->close();
        for (auto& name : connected_) name.clear();
    }
}

void MidiBusClient::pollLoop() {
    using clock = std::chrono::steady_clock;
    auto lastAttempt = clock::now();
    std::unique_lock<std::mutex> lock(pollMutex_);
    while (!stopPolling_) {
        lock.unlock();
        bool alive = backend_->alive();
        if (!alive && !reportedDead_) {
            reportedDead_ = true;
            lastAttempt = clock::now();
            {
                // The dead ports are closed at once, before anything in this
                // process connects to a new server.
                std::lock_guard<std::mutex> guard(mutex_);
                backend_->close();
                for (auto& name : connected_) name.clear();
            }
            krt::log("MIDI: the %s MIDI server went away; MIDI input and output stopped",
                     backend_->apiName().c_str());
        } else if (reportedDead_ &&
                   (alive || clock::now() - lastAttempt >= std::chrono::seconds(2))) {
            // Open the ports again once the server is back.
            lastAttempt = clock::now();
            std::string error;
            std::lock_guard<std::mutex> guard(mutex_);
            backend_->close();
            if (backend_->open(appName_, this, &error)) {
                interfaces_.clear();
                for (auto& name : connected_) name.clear();
                reportedDead_ = false;
                alive = true;
                krt::log("MIDI: the %s MIDI server is back; the ports \"%s\" are open again",
                         backend_->apiName().c_str(), appName_.c_str());
            } else {
                alive = false;
            }
        }
        if (alive) refreshInterfaces();
        lock.lock();
        pollWake_.wait_for(lock, std::chrono::milliseconds(pollIntervalMs_),
                           [this] { return stopPolling_; });
    }
}

void MidiBusClient::setMidiBusChannels(uint16_t mask) noexcept {
    channels_.store(mask, std::memory_order_release);
}

bool MidiBusClient::isMidiBusInterfaceEnabled(uint8_t index) const noexcept {
    return enabled_[index].load(std::memory_order_acquire);
}

void MidiBusClient::enableMidiBusInterface(uint8_t index, bool flag) {
    enabled_[index].store(flag, std::memory_order_release);
    if (index == kMidiBusOwnInterfaceIndex || !started_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find_if(interfaces_.begin(), interfaces_.end(),
                                 [&](const midibus_interface& i) { return i.index == index; });
    if (flag) {
        if (it == interfaces_.end() || !it->source || !connected_[index].empty()) return;
        if (backend_->connectInput(index, it->name, true)) connected_[index] = it->name;
    } else if (!connected_[index].empty()) {
        backend_->connectInput(index, connected_[index], false);
        connected_[index].clear();
    }
}

bool MidiBusClient::sendMidiBusEvent(uint8_t index, const midibus_midi_event* event) {
    if (!event || !event->data || event->length == 0 || !started_.load(std::memory_order_acquire))
        return false;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = std::find_if(interfaces_.begin(), interfaces_.end(),
                                     [&](const midibus_interface& i) { return i.index == index; });
        if (index == kMidiBusOwnInterfaceIndex) {
            name = appName_;
        } else {
            if (it == interfaces_.end() || !it->destination) return false;
            name = it->name;
        }
    }
    return backend_->send(index, name, event->data, event->length);
}

midibus_midi_event* MidiBusClient::setupSmallEvent() {
    auto* event = new midibus_midi_event();
    event->data = event->inlineData;
    return event;
}

void MidiBusClient::disposeSmallEvent(midibus_midi_event* event) {
    if (!event) return;
    delete static_cast<krt::Integer*>(event->userData);
    delete event;
}

std::vector<midibus_interface> MidiBusClient::interfaces() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return interfaces_;
}

std::string MidiBusClient::apiName() const {
    return backend_ ? backend_->apiName() : "none";
}

namespace {

midibus_interface makeInterface(uint8_t index, const std::string& name, bool source,
                                bool destination, bool own) {
    midibus_interface i;
    i.index = index;
    std::snprintf(i.name, sizeof i.name, "%s", name.c_str());
    i.source = source;
    i.destination = destination;
    i.own = own;
    return i;
}

bool sameInterfaces(const std::vector<midibus_interface>& a,
                    const std::vector<midibus_interface>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
        if (a[k].index != b[k].index || std::strcmp(a[k].name, b[k].name) != 0 ||
            a[k].source != b[k].source || a[k].destination != b[k].destination)
            return false;
    }
    return true;
}

}  // namespace

bool MidiBusClient::refreshInterfaces() {
    if (!started_.load(std::memory_order_acquire)) return false;
    const std::vector<MidiBusBackend::Port> ports = backend_->ports();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<midibus_interface> next;
        next.push_back(makeInterface(kMidiBusOwnInterfaceIndex, appName_, true, true, true));
        for (const auto& port : ports) {
            if (port.name.empty() || port.name == appName_) continue;
            auto known = std::find(knownNames_.begin(), knownNames_.end(), port.name);
            size_t position = static_cast<size_t>(known - knownNames_.begin());
            if (known == knownNames_.end()) {
                // Indexes stay with their name for the whole run; 250 and up are
                // the controller's special values.
                if (knownNames_.size() >= kMidiBusInterfaceNone - 1) continue;
                knownNames_.push_back(port.name);
                position = knownNames_.size() - 1;
            }
            const auto index = static_cast<uint8_t>(position + 1);
            auto same = std::find_if(next.begin(), next.end(),
                                     [&](const midibus_interface& i) { return i.index == index; });
            if (same != next.end()) {
                same->source = same->source || port.source;
                same->destination = same->destination || port.destination;
            } else {
                next.push_back(
                    makeInterface(index, port.name, port.source, port.destination, false));
            }
        }
        if (sameInterfaces(next, interfaces_)) return false;
        interfaces_ = std::move(next);

        // Keep the input connections in step with the enabled flags.
        for (size_t index = 1; index < connected_.size(); ++index) {
            const auto it =
                std::find_if(interfaces_.begin(), interfaces_.end(),
                             [&](const midibus_interface& i) { return i.index == index; });
            const bool wanted = it != interfaces_.end() && it->source &&
                                enabled_[index].load(std::memory_order_acquire);
            if (!wanted && !connected_[index].empty()) {
                backend_->connectInput(static_cast<uint8_t>(index), connected_[index], false);
                connected_[index].clear();
            } else if (wanted && connected_[index].empty()) {
                if (backend_->connectInput(static_cast<uint8_t>(index), it->name, true))
                    connected_[index] = it->name;
            }
        }
    }
    if (auto* delegate = delegate_.load(std::memory_order_acquire))
        delegate->handleMidiBusClientNotification(kMidiBusNotificationInterfacesChanged);
    return true;
}

void MidiBusClient::midiBytesReceived(uint8_t index, const uint8_t* bytes, size_t size) {
    if (!enabled_[index].load(std::memory_order_acquire)) return;
    if (!queueing_.load(std::memory_order_acquire)) {
        deliver(index, bytes, size);
        return;
    }
    // Real-time thread: no lock, no allocation, no system call. Only channel
    // messages (at most 3 bytes) are ever delivered; others are not queued.
    if (bytes == nullptr || size == 0 || size > 3) return;
    const uint32_t head = queueHead_.load(std::memory_order_relaxed);
    const uint32_t tail = queueTail_.load(std::memory_order_acquire);
    if (head - tail >= kQueueLength) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    QueuedMessage& m = queue_[head & (kQueueLength - 1)];
    m.index = index;
    m.size = static_cast<uint8_t>(size);
    for (size_t i = 0; i < size; ++i) m.bytes[i] = bytes[i];
    queueHead_.store(head + 1, std::memory_order_release);
}

void MidiBusClient::deliveryLoop() {
    uint64_t reportedDrops = 0;
    while (!stopDelivery_.load(std::memory_order_acquire)) {
        const uint32_t head = queueHead_.load(std::memory_order_acquire);
        uint32_t tail = queueTail_.load(std::memory_order_relaxed);
        if (tail == head) {
            // Polled, so that the real-time side never has to wake anybody.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        while (tail != head) {
            const QueuedMessage m = queue_[tail & (kQueueLength - 1)];
            queueTail_.store(++tail, std::memory_order_release);
            deliver(m.index, m.bytes, m.size);
        }
        const uint64_t drops = dropped_.load(std::memory_order_relaxed);
        if (drops != reportedDrops) {
            krt::log("MIDI: %llu incoming messages were dropped (too many at once)",
                     static_cast<unsigned long long>(drops - reportedDrops));
            reportedDrops = drops;
        }
    }
}

// The real-time side keeps queueing (and drops once the queue is full) until
// the backend closes; nothing reaches the delegate after this.
void MidiBusClient::stopDelivery() {
    if (!deliveryThread_.joinable()) return;
    stopDelivery_.store(true, std::memory_order_release);
    deliveryThread_.join();
}

void MidiBusClient::deliver(uint8_t index, const uint8_t* bytes, size_t size) {
    if (!enabled_[index].load(std::memory_order_acquire)) return;
    midibus_midi_event event;
    if (!midibus_parseMessage(bytes, size, &event)) return;
    const uint16_t mask = channels_.load(std::memory_order_acquire);
    if (!(mask & (1u << (event.identity.channel - 1)))) return;
    if (auto* delegate = delegate_.load(std::memory_order_acquire))
        delegate->receivedMidiBusClientEvent(&event);
}

std::vector<midibus_interface> MidiBusInterfaceQuery::getInterfaces() const {
    std::vector<midibus_interface> out;
    if (!client_) return out;
    for (const auto& i : client_->interfaces()) {
        const bool pass = (i.own && (filter_ & kMidiBusFilterOwn)) ||
                          (!i.own && i.source && (filter_ & kMidiBusFilterSources)) ||
                          (!i.own && i.destination && (filter_ & kMidiBusFilterDestinations));
        if (pass) out.push_back(i);
    }
    return out;
}

// ---------------------------------------------------------------- loopback

void LoopbackMidiBackend::addPort(Bus& bus, const std::string& name, bool source,
                                  bool destination) {
    std::lock_guard<std::mutex> lock(bus.mutex);
    bus.ports.push_back(Port{name, source, destination});
}

void LoopbackMidiBackend::removePort(Bus& bus, const std::string& name) {
    std::lock_guard<std::mutex> lock(bus.mutex);
    std::erase_if(bus.ports, [&](const Port& p) { return p.name == name; });
}

bool LoopbackMidiBackend::inject(Bus& bus, const std::string& port,
                                 const std::vector<uint8_t>& bytes) {
    Receiver* receiver = nullptr;
    int index = -1;
    {
        std::lock_guard<std::mutex> lock(bus.mutex);
        if (!bus.open) return false;
        receiver = bus.receiver;
        if (port == bus.appName) {
            index = kMidiBusOwnInterfaceIndex;
        } else {
            for (const auto& [i, name] : bus.inputs)
                if (name == port) index = i;
        }
    }
    if (index < 0 || !receiver) return false;
    receiver->midiBytesReceived(static_cast<uint8_t>(index), bytes.data(), bytes.size());
    return true;
}

bool LoopbackMidiBackend::open(const std::string& appName, Receiver* receiver, std::string* error) {
    std::lock_guard<std::mutex> lock(bus_->mutex);
    if (bus_->failOpen || bus_->dead) {
        if (error) *error = "loopback refused to open";
        return false;
    }
    bus_->appName = appName;
    bus_->receiver = receiver;
    bus_->open = true;
    return true;
}

bool LoopbackMidiBackend::alive() {
    std::lock_guard<std::mutex> lock(bus_->mutex);
    return !bus_->dead;
}

void LoopbackMidiBackend::close() {
    std::lock_guard<std::mutex> lock(bus_->mutex);
    bus_->open = false;
    bus_->receiver = nullptr;
    bus_->inputs.clear();
}

std::vector<MidiBusBackend::Port> LoopbackMidiBackend::ports() {
    std::lock_guard<std::mutex> lock(bus_->mutex);
    return bus_->ports;
}

bool LoopbackMidiBackend::connectInput(uint8_t index, const std::string& name, bool on) {
    std::lock_guard<std::mutex> lock(bus_->mutex);
    std::erase_if(bus_->inputs, [&](const auto& c) { return c.first == index; });
    if (on) bus_->inputs.emplace_back(index, name);
    return true;
}

bool LoopbackMidiBackend::send(uint8_t, const std::string& name, const uint8_t* bytes,
                               size_t size) {
    std::lock_guard<std::mutex> lock(bus_->mutex);
    if (!bus_->open) return false;
    bus_->sent.push_back(Sent{name, std::vector<uint8_t>(bytes, bytes + size)});
    return true;
}
