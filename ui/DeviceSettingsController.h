// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The settings panel's audio and MIDI device choices: what is stored, and the
// rule that a device belongs to the API it was chosen under, so a change of
// audio API forgets the stored devices. The widgets only show and forward.
// Takes effect at the next start (see host/DeviceChoice.h). CT.

#include <string>

#include "host/DeviceChoice.h"

namespace krt {
class Settings;
}

namespace krt::ui {

class DeviceSettingsController {
  public:
    explicit DeviceSettingsController(Settings& settings) : settings_(settings) {}

    host::StoredDevices stored() const;
    // "" is the automatic API. True when stored devices were forgotten.
    bool setAudioApi(const std::string& api);
    // "" is the API's default device.
    void setAudioInput(const std::string& device);
    void setAudioOutput(const std::string& device);
    void setMidiApi(const std::string& api);

  private:
    Settings& settings_;
};

}  // namespace krt::ui
