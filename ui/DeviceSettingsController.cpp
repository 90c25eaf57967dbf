// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/DeviceSettingsController.h"

#include "platform/Log.h"
#include "tuner/Settings.h"

namespace krt::ui {

host::StoredDevices DeviceSettingsController::stored() const {
    return host::storedDevices(settings_);
}

bool DeviceSettingsController::setAudioApi(const std::string& api) {
    const host::StoredDevices before = stored();
    if (api == before.audioApi) return false;
    host::storeAudioApi(settings_, api);
    const bool forget = !before.audioInput.empty() || !before.audioOutput.empty();
    if (forget) {
        log("audio API %s: the stored devices of %s are forgotten",
            api.empty() ? "automatic" : api.c_str(),
            before.audioApi.empty() ? "the automatic API" : before.audioApi.c_str());
        host::storeAudioInput(settings_, "");
        host::storeAudioOutput(settings_, "");
    }
    return forget;
}

void DeviceSettingsController::setAudioInput(const std::string& device) {
    host::storeAudioInput(settings_, device);
}

void DeviceSettingsController::setAudioOutput(const std::string& device) {
    host::storeAudioOutput(settings_, device);
}

void DeviceSettingsController::setMidiApi(const std::string& api) {
    host::storeMidiApi(settings_, api);
}

}  // namespace krt::ui
