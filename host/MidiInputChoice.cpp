// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "host/MidiInputChoice.h"

#include <algorithm>

#include "midi/MidiController.h"
#include "platform/Log.h"
#include "platform/Object.h"
#include "tuner/Settings.h"

namespace krt::host {

std::optional<std::string> storedMidiInput(const Settings& settings) {
    const DictionaryPtr& store = settings.settings();
    const std::string* s = store ? store->getString(kMidiInputKey) : nullptr;
    if (!s) return std::nullopt;
    return *s;
}

void rememberMidiInput(Settings& settings, const std::optional<std::string>& value) {
    if (const DictionaryPtr& store = settings.settings())
        store->set(kMidiInputKey, value ? makeString(*value) : nullptr);
}

std::vector<MidiInputOption> midiInputOptions(const std::vector<std::string>& ports,
                                              const std::optional<std::string>& stored,
                                              int* selected) {
    std::vector<MidiInputOption> out;
    out.push_back({"All inputs", std::nullopt});
    out.push_back({"None", std::string()});
    std::vector<std::string> sorted;
    for (const auto& p : ports)
        if (!p.empty() && std::find(sorted.begin(), sorted.end(), p) == sorted.end())
            sorted.push_back(p);
    std::sort(sorted.begin(), sorted.end());
    for (const auto& p : sorted) out.push_back({p, p});
    int at = 0;
    if (stored) {
        const auto it = std::find_if(out.begin(), out.end(),
                                     [&](const MidiInputOption& o) { return o.value == stored; });
        if (it != out.end()) {
            at = static_cast<int>(it - out.begin());
        } else {
            out.push_back({*stored + " (not connected)", stored});
            at = static_cast<int>(out.size()) - 1;
        }
    }
    if (selected) *selected = at;
    return out;
}

std::vector<std::string> midiInputPorts(const MidiController& controller) {
    std::vector<std::string> out;
    if (!controller.midiAvailable()) return out;
    MidiBusInterfaceQuery query(controller.client(), kMidiBusFilterSources);
    for (const auto& i : query.getInterfaces()) out.emplace_back(i.name);
    return out;
}

namespace {

struct IgnoringReceiver final : MidiBusBackend::Receiver {
    void midiBytesReceived(uint8_t, const uint8_t*, size_t) override {}
};

}  // namespace

std::vector<std::string> midiInputPortsOfApi(const std::string& api) {
    std::vector<std::string> out;
    std::string error;
    auto backend = createSystemMidiBackend(api, &error);
    IgnoringReceiver receiver;
    if (!backend || !backend->open("KRTuner-ports", &receiver, &error)) {
        log("MIDI: cannot list the ports of %s: %s", api.empty() ? "the default API" : api.c_str(),
            error.c_str());
        return out;
    }
    for (const auto& p : backend->ports())
        if (p.source) out.push_back(p.name);
    backend->close();
    return out;
}

int32_t midiInputInterfaceIndex(const MidiController& controller,
                                const std::optional<std::string>& stored) {
    if (!stored) return kMidiBusInterfaceAll;
    if (stored->empty()) return kMidiBusInterfaceNone;
    for (const auto& s : controller.availableMidiInterfaces())
        if (s->name == *stored && s->index != controller.OurAppPortIndex()) return s->index;
    return kMidiInputAbsent;
}

void applyMidiInput(MidiController& controller, const std::optional<std::string>& stored) {
    const int32_t index = midiInputInterfaceIndex(controller, stored);
    if (index == controller.CurrentInPortIndex()) return;
    if (index == kMidiInputAbsent)
        log("MIDI: the input port \"%s\" is not there; listening to it when it appears",
            stored->c_str());
    controller.setEnableIncomingInterface(index);
}

}  // namespace krt::host
