// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Which audio and MIDI APIs and devices a program uses, decided in one place
// for the desktop application and the command line: the command line first,
// then the environment (KRTUNER_AUDIO_API, KRTUNER_MIDI_API), then the stored
// settings. A device name belongs to the API it was chosen under: a stored
// device is used only with the stored API, and ignored with a notice when
// another API is in use. Main thread only (CT).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/AudioEngine.h"

namespace krt {
class Settings;
}

namespace krt::host {

// The keys of the device choices in the settings store.
inline constexpr const char* kAudioApiKey = "audioapi";
inline constexpr const char* kAudioInputKey = "audioinput";
inline constexpr const char* kAudioOutputKey = "audiooutput";
inline constexpr const char* kMidiApiKey = "midiapi";

// The stored device choices, typed. Missing or malformed values read as the
// defaults: empty API (automatic), empty device (the API's default), every
// MIDI input (nullopt; "" is none).
struct StoredDevices {
    std::string audioApi;
    std::string audioInput;
    std::string audioOutput;
    std::string midiApi;
    std::optional<std::string> midiInput;
};
// From a loaded settings store (the application).
StoredDevices storedDevices(const Settings& settings);
// From the settings file, without creating the folder or the file (commands).
StoredDevices storedDevicesOnDisk();

// Writers for the settings panel; an empty value removes the key (the default).
void storeAudioApi(Settings& settings, const std::string& api);
void storeAudioInput(Settings& settings, const std::string& device);
void storeAudioOutput(Settings& settings, const std::string& device);
void storeMidiApi(Settings& settings, const std::string& api);

// What the command line asked for; unset fields were not given.
struct DeviceRequest {
    std::optional<std::string> audioApi;
    std::optional<std::string> midiApi;
    std::optional<std::string> inputDevice;
    std::optional<std::string> outputDevice;
};

// The options the engines start with.
struct EngineChoice {
    AudioEngineOptions audio;  // api, inputDevice, outputDevice
    std::string midiApi;       // "" for the default
    std::optional<std::string> midiInput;
    // Stored choices left out, one sentence each, for the log or standard error.
    std::vector<std::string> notices;
};

// Whether the build has the API a person named: "" when it does, else what
// to tell them ("unknown audio API 'x' (use jack, pulse, alsa)"), the same
// words for the desktop application and the command line.
std::string audioApiProblem(const std::string& api);
std::string midiApiProblem(const std::string& api);

// The environment's variables (std::getenv unless a test gives its own).
using Environment = std::function<const char*(const char*)>;

EngineChoice chooseEngineOptions(const DeviceRequest& request, const StoredDevices& stored,
                                 const Environment& environment = {});

}  // namespace krt::host
