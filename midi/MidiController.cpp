// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "midi/MidiController.h"

#include <cstdio>

#include "platform/Log.h"
#include "platform/Object.h"

namespace {

// 1 ... 16 for a mask with exactly one bit set, else 0.
int singleChannel(uint16_t mask) {
    if (mask == 0 || (mask & (mask - 1)) != 0) return 0;
    int ch = 1;
    while (!(mask & 1)) {
        mask >>= 1;
        ++ch;
    }
    return ch;
}

std::string twoDigits(int ch) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", ch);
    return text;
}

}  // namespace

MidiController::MidiController(const std::string& appName, MidiControllerDelegate* delegate,
                               std::shared_ptr<MidiBusClient> client, const std::string& api)
    : delegate_(delegate), appName_(appName), client_(std::move(client)) {
    CurrentInPortIndex_ = kMidiBusInterfaceAll;
    // The library may report its interfaces before the choices below are
    // applied: until then no interface is chosen for output.
    CurrentOutPortIndex_ = kMidiBusInterfaceNone;
    buildDataForUI();
    if (!client_) {
        std::string error;
        auto backend = createSystemMidiBackend(api, &error);
        if (!backend) krt::log("MIDI: %s; running without MIDI", error.c_str());
        client_ = std::make_shared<MidiBusClient>(std::move(backend));
    }
    client_->startWithApp(appName_, this);
    setIncomingChannel(0xFFFF);
    setEnableIncomingInterface(kMidiBusInterfaceAll);
    setOutcomingChannel(1);
    setEnableOutcomingInterface(kMidiBusInterfaceNone);
}

MidiController::~MidiController() {
    stop();
}

void MidiController::stop() {
    if (client_) client_->stop();
}

void MidiController::buildDataForUI() {
    std::vector<MidiChannelStatePtr> in, out;
    in.push_back(std::make_shared<MidiChannelState>("All channels", 0xFFFF));
    in.push_back(std::make_shared<MidiChannelState>("None", 0));
    out.push_back(std::make_shared<MidiChannelState>("None", 0));
    for (int ch = 1; ch <= 16; ++ch) {
        const auto mask = static_cast<uint16_t>(1u << (ch - 1));
        in.push_back(std::make_shared<MidiChannelState>(twoDigits(ch), mask));
        out.push_back(std::make_shared<MidiChannelState>(twoDigits(ch), mask));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    availableMidiInChannelsForUI_ = std::move(in);
    availableMidiOutChannelsForUI_ = std::move(out);
    availableMidiInterfacesForUI_.clear();
}

void MidiController::setIncomingChannel(uint16_t mask) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (mask == 0)
            CurrentInChannelName_ = "None";
        else if (mask == 0xFFFF)
            CurrentInChannelName_ = "All";
        else if (const int ch = singleChannel(mask))
            CurrentInChannelName_ = twoDigits(ch);
    }
    client_->setMidiBusChannels(mask);
}

void MidiController::setOutcomingChannel(uint16_t mask) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (mask == 0) {
        CurrentOutChannelIndex_ = 0;
        CurrentOutChannelName_ = "None";
    } else if (mask == 0xFFFF) {
        CurrentOutChannelIndex_ = -1;
        CurrentOutChannelName_ = "All outputs";
    } else if (const int ch = singleChannel(mask)) {
        CurrentOutChannelIndex_ = ch;
        CurrentOutChannelName_ = twoDigits(ch);
    }
}

void MidiController::setIncomingInterface(uint8_t index, bool flag) {
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& s : availableMidiInterfaces_)
            if (s->index == index) {
                s->needMidiIn = flag;
                found = true;
                break;
            }
    }
    if (found) client_->enableMidiBusInterface(index, flag);
}

void MidiController::setOutcomingInterface(uint8_t index, bool flag) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& s : availableMidiInterfaces_)
        if (s->index == index) {
            s->needMidiOut = flag;
            break;
        }
}

void MidiController::applyIncomingChoiceLocked(int32_t index,
                                               std::vector<std::pair<uint8_t, bool>>* enable) {
    CurrentInPortIndex_ = index;
    if (index == kMidiBusInterfaceAll) CurrentInPortName_ = "All inputs";
    if (index == kMidiBusInterfaceNone) CurrentInPortName_ = "None";
    for (auto& s : availableMidiInterfaces_) {
        bool on;
        if (index == kMidiBusInterfaceAll) {
            on = true;
        } else if (index == kMidiBusInterfaceNone) {
            on = false;
        } else if (s->index == index) {
            CurrentInPortName_ = s->name;
            on = true;
        } else {
            on = s->index == OurAppPortIndex_;
        }
        s->needMidiIn = on;
        enable->emplace_back(s->index, on);
    }
}

void MidiController::applyOutgoingChoiceLocked(int32_t index) {
    CurrentOutPortIndex_ = index;
    if (index == kMidiBusInterfaceAll) CurrentOutPortName_ = "All outputs";
    if (index == kMidiBusInterfaceNone) CurrentOutPortName_ = "None";
    for (auto& s : availableMidiInterfaces_) {
        if (index == kMidiBusInterfaceAll) {
            s->needMidiOut = true;
        } else if (index == kMidiBusInterfaceNone) {
            s->needMidiOut = false;
        } else if (s->index == index) {
            CurrentOutPortName_ = s->name;
            s->needMidiOut = true;
        } else {
            s->needMidiOut = s->index == OurAppPortIndex_;
        }
    }
}

void MidiController::setEnableIncomingInterface(int32_t index) {
    std::vector<std::pair<uint8_t, bool>> enable;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        applyIncomingChoiceLocked(index, &enable);
    }
    for (const auto& [i, on] : enable) client_->enableMidiBusInterface(i, on);
}

void MidiController::setEnableOutcomingInterface(int32_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    applyOutgoingChoiceLocked(index);
}

void MidiController::receivedMidiBusClientEvent(midibus_midi_event* event) {
    if (!event) return;
    if (delegate_) delegate_->receivedMidiBusClientEvent(event);
    forwardMidiEventToAllInterfaces(event);
}

void MidiController::forwardMidiEventToAllInterfaces(midibus_midi_event* event) {
    if (!event) return;
    std::vector<std::pair<uint8_t, std::string>> targets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (event->userData) {
            auto* channel = static_cast<krt::Integer*>(event->userData);
            const int32_t from = static_cast<int32_t>(channel->integerValue());
            delete channel;
            event->userData = nullptr;
            // Built events leave on the output channel; none means they stay in.
            if (CurrentOutChannelIndex_ == 0) return;
            // "All outputs" has no single channel to move to: the event keeps its own.
            if (CurrentOutChannelIndex_ > 0 && event->data && event->length > 0) {
                const int shifted = (event->data[0] & 0x0F) + (CurrentOutChannelIndex_ - from);
                if (shifted >= 0 && shifted <= 15)
                    event->data[0] = static_cast<uint8_t>((event->data[0] & 0xF0) | shifted);
            }
        }
        for (const auto& s : availableMidiInterfaces_)
            if (s->needMidiOut) targets.emplace_back(s->index, s->name);
    }
    for (const auto& [index, name] : targets) {
        krt::log("forward midi to interface %s", name.c_str());
        client_->sendMidiBusEvent(index, event);
    }
}

void MidiController::handleMidiBusClientNotification(uint8_t notification) {
    if (!query_) query_ = std::make_unique<MidiBusInterfaceQuery>(client_.get(), 31);
    const std::vector<midibus_interface> found = query_->getInterfaces();
    std::vector<std::pair<uint8_t, bool>> enable;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<MidiInterfaceStatePtr> collected;
        for (const auto& i : found) {
            const std::string name = i.name;
            MidiInterfaceStatePtr state;
            for (const auto& s : availableMidiInterfaces_)
                if (s->name == name) {
                    state = s;
                    break;
                }
            if (state)
                state->index = i.index;
            else
                state = std::make_shared<MidiInterfaceState>(name, i.index);
            if (name == appName_) {
                OurAppPortIndex_ = i.index;
                state->needMidiOut = true;
            }
            collected.push_back(state);
        }
        availableMidiInterfaces_ = collected;
        std::vector<MidiInterfaceStatePtr> forUI;
        forUI.push_back(std::make_shared<MidiInterfaceState>("None", kMidiBusInterfaceNone));
        forUI.push_back(std::make_shared<MidiInterfaceState>("All", kMidiBusInterfaceAll));
        bool skipped = false;
        for (const auto& s : collected) {
            if (!skipped && s->index == OurAppPortIndex_) {
                skipped = true;
                continue;
            }
            forUI.push_back(s);
        }
        availableMidiInterfacesForUI_ = std::move(forUI);
        applyIncomingChoiceLocked(CurrentInPortIndex_, &enable);
        applyOutgoingChoiceLocked(CurrentOutPortIndex_);
    }
    for (const auto& [i, on] : enable) client_->enableMidiBusInterface(i, on);
    if (delegate_) delegate_->handleMidiBusClientNotification(notification);
}

MidiInterfaceStatePtr MidiController::getMidiOutStateByName(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& s : availableMidiInterfaces_)
        if (s->name == name) return s;
    return nullptr;
}

#define KRT_GETTER(type, name)                    \
    type MidiController::name() const {           \
        std::lock_guard<std::mutex> lock(mutex_); \
        return name##_;                           \
    }
KRT_GETTER(int32_t, OurAppPortIndex)
KRT_GETTER(int32_t, CurrentInPortIndex)
KRT_GETTER(int32_t, CurrentOutPortIndex)
KRT_GETTER(int32_t, CurrentOutChannelIndex)
KRT_GETTER(std::string, CurrentInPortName)
KRT_GETTER(std::string, CurrentInChannelName)
KRT_GETTER(std::string, CurrentOutPortName)
KRT_GETTER(std::string, CurrentOutChannelName)
KRT_GETTER(std::vector<MidiInterfaceStatePtr>, availableMidiInterfaces)
KRT_GETTER(std::vector<MidiInterfaceStatePtr>, availableMidiInterfacesForUI)
KRT_GETTER(std::vector<MidiChannelStatePtr>, availableMidiInChannelsForUI)
KRT_GETTER(std::vector<MidiChannelStatePtr>, availableMidiOutChannelsForUI)
#undef KRT_GETTER
