// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "host/DeviceChoice.h"

#include <cstdlib>

#include "host/HostSupport.h"
#include "host/MidiInputChoice.h"
#include "midi/MidiBusClient.h"
#include "platform/Object.h"
#include "tuner/Settings.h"

namespace krt::host {

namespace {

std::string stringIn(const Dictionary* d, const char* key) {
    const std::string* s = d ? d->getString(key) : nullptr;
    return s ? *s : std::string();
}

std::string stringOnDisk(const char* key) {
    const ObjectPtr v = storedSetting(key);
    return v && v->isString() ? v->stringValue() : std::string();
}

void storeString(Settings& settings, const char* key, const std::string& value) {
    if (const DictionaryPtr& d = settings.settings())
        d->set(key, value.empty() ? nullptr : makeString(value));
}

// The first of the command line, the environment and the stored value that is set.
std::string firstSet(const std::optional<std::string>& commandLine, const char* variable,
                     const std::string& stored, const Environment& environment) {
    if (commandLine && !commandLine->empty()) return *commandLine;
    const char* v = environment ? environment(variable) : std::getenv(variable);
    if (v && *v) return v;
    return stored;
}

std::string apiName(const std::string& api) {
    return api.empty() ? "the automatic choice" : api;
}

// The device of one direction: the command line's, else the stored one when
// it belongs to the API in use.
std::string device(const std::optional<std::string>& commandLine, const std::string& stored,
                   const char* what, const std::string& storedApi, const std::string& api,
                   std::vector<std::string>* notices) {
    if (commandLine) return *commandLine;
    if (stored.empty()) return {};
    if (storedApi == api) return stored;
    notices->push_back("the stored " + std::string(what) + " device \"" + stored +
                       "\" was chosen for " + apiName(storedApi) + ", not " + apiName(api) +
                       ": using the default " + what + " device");
    return {};
}

std::string apiProblem(const char* what, const std::string& api,
                       const std::vector<std::string>& known) {
    std::string names;
    for (const std::string& k : known) {
        if (k == api) return "";
        names += (names.empty() ? "" : ", ") + k;
    }
    return std::string("unknown ") + what + " '" + api + "' (use " + names + ")";
}

}  // namespace

std::string audioApiProblem(const std::string& api) {
    return apiProblem("audio API", api, audioEngineAvailableApis());
}

std::string midiApiProblem(const std::string& api) {
    return apiProblem("MIDI API", api, midiBusAvailableApis());
}

StoredDevices storedDevices(const Settings& settings) {
    const Dictionary* d = settings.settings().get();
    StoredDevices s;
    s.audioApi = stringIn(d, kAudioApiKey);
    s.audioInput = stringIn(d, kAudioInputKey);
    s.audioOutput = stringIn(d, kAudioOutputKey);
    s.midiApi = stringIn(d, kMidiApiKey);
    s.midiInput = storedMidiInput(settings);
    return s;
}

StoredDevices storedDevicesOnDisk() {
    StoredDevices s;
    s.audioApi = stringOnDisk(kAudioApiKey);
    s.audioInput = stringOnDisk(kAudioInputKey);
    s.audioOutput = stringOnDisk(kAudioOutputKey);
    s.midiApi = stringOnDisk(kMidiApiKey);
    if (const ObjectPtr v = storedSetting(kMidiInputKey); v && v->isString())
        s.midiInput = v->stringValue();
    return s;
}

void storeAudioApi(Settings& settings, const std::string& api) {
    storeString(settings, kAudioApiKey, api);
}
void storeAudioInput(Settings& settings, const std::string& device) {
    storeString(settings, kAudioInputKey, device);
}
void storeAudioOutput(Settings& settings, const std::string& device) {
    storeString(settings, kAudioOutputKey, device);
}
void storeMidiApi(Settings& settings, const std::string& api) {
    storeString(settings, kMidiApiKey, api);
}

EngineChoice chooseEngineOptions(const DeviceRequest& request, const StoredDevices& stored,
                                 const Environment& environment) {
    EngineChoice c;
    c.audio.api = firstSet(request.audioApi, "KRTUNER_AUDIO_API", stored.audioApi, environment);
    c.midiApi = firstSet(request.midiApi, "KRTUNER_MIDI_API", stored.midiApi, environment);
    c.audio.inputDevice = device(request.inputDevice, stored.audioInput, "input",
                                 stored.audioApi, c.audio.api, &c.notices);
    c.audio.outputDevice = device(request.outputDevice, stored.audioOutput, "output",
                                  stored.audioApi, c.audio.api, &c.notices);
    // A MIDI port name is looked up among the ports of whatever API runs;
    // one that is not there waits for its port (see MidiInputChoice.h).
    c.midiInput = stored.midiInput;
    return c;
}

}  // namespace krt::host
