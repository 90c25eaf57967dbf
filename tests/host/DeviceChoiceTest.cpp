// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// One rule for the audio and MIDI options of both programs: command line,
// then environment, then stored settings; a stored device only with its API.

#include <gtest/gtest.h>

#include <map>

#include "host/DeviceChoice.h"
#include "platform/Plist.h"
#include "tests/support/TempHome.h"
#include "tuner/Settings.h"

using krt::host::DeviceRequest;
using krt::host::EngineChoice;
using krt::host::StoredDevices;

namespace {

std::optional<std::string> none() {
    return std::nullopt;
}

TEST(DeviceChoice, CommandLineEnvironmentAndStoredSettings) {
    struct Case {
        const char* name;
        DeviceRequest request;
        std::map<std::string, std::string> environment;
        StoredDevices stored;
        std::string api, input, output, midiApi;
        size_t notices;
    };
    const StoredDevices pulseUsb{"pulse", "USB Mic", "USB Phones", "alsa", std::nullopt};
    const StoredDevices automaticUsb{"", "USB Mic", "USB Phones", "", std::nullopt};
    const Case cases[] = {
        {"nothing anywhere: the defaults", {}, {}, {}, "", "", "", "", 0},
        {"stored API and its devices", {}, {}, pulseUsb, "pulse", "USB Mic", "USB Phones", "alsa", 0},
        {"another API on the command line: the stored devices are left out, with a word each",
         {"jack", none(), none(), none()}, {}, pulseUsb, "jack", "", "", "alsa", 2},
        {"the same API named on the command line keeps them",
         {"pulse", none(), none(), none()}, {}, pulseUsb, "pulse", "USB Mic", "USB Phones", "alsa",
         0},
        {"the environment chooses another API",
         {}, {{"KRTUNER_AUDIO_API", "alsa"}, {"KRTUNER_MIDI_API", "jack"}}, pulseUsb, "alsa", "",
         "", "jack", 2},
        {"the command line wins over the environment",
         {"pulse", "alsa", none(), none()}, {{"KRTUNER_AUDIO_API", "alsa"}}, pulseUsb, "pulse",
         "USB Mic", "USB Phones", "alsa", 0},
        {"--device wins over any stored device, whatever the API",
         {"jack", none(), "system", "system"}, {}, pulseUsb, "jack", "system", "system", "alsa", 0},
        {"devices stored under the automatic API go with the automatic API",
         {}, {}, automaticUsb, "", "USB Mic", "USB Phones", "", 0},
        {"... and not with a named one",
         {"pulse", none(), none(), none()}, {}, automaticUsb, "pulse", "", "", "", 2},
        {"an empty environment variable counts as unset",
         {}, {{"KRTUNER_AUDIO_API", ""}}, pulseUsb, "pulse", "USB Mic", "USB Phones", "alsa", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto env = [&c](const char* name) -> const char* {
            const auto it = c.environment.find(name);
            return it == c.environment.end() ? nullptr : it->second.c_str();
        };
        const EngineChoice got = krt::host::chooseEngineOptions(c.request, c.stored, env);
        EXPECT_EQ(got.audio.api, c.api);
        EXPECT_EQ(got.audio.inputDevice, c.input);
        EXPECT_EQ(got.audio.outputDevice, c.output);
        EXPECT_EQ(got.midiApi, c.midiApi);
        ASSERT_EQ(got.notices.size(), c.notices);
        for (const std::string& n : got.notices) EXPECT_NE(n.find("USB "), std::string::npos) << n;
    }
}

TEST(DeviceChoice, StoredDevicesReadTheSameFromTheStoreAndFromTheFile) {
    TempHome home;
    {
        krt::Settings settings;
        EXPECT_EQ(krt::host::storedDevicesOnDisk().audioApi, "");
        krt::host::storeAudioApi(settings, "pulse");
        krt::host::storeAudioInput(settings, "USB Mic");
        krt::host::storeAudioOutput(settings, "USB Phones");
        krt::host::storeMidiApi(settings, "alsa");
        settings.settings()->set("midiinput", krt::makeString("Keys"));
        ASSERT_TRUE(settings.saveSettingsToFile());
        krt::host::storeAudioOutput(settings, "");  // empty: back to the default, key removed
        EXPECT_FALSE(settings.settings()->contains("audiooutput"));
    }
    krt::Settings loaded;
    const StoredDevices a = krt::host::storedDevices(loaded);
    const StoredDevices b = krt::host::storedDevicesOnDisk();
    for (const StoredDevices& s : {a, b}) {
        EXPECT_EQ(s.audioApi, "pulse");
        EXPECT_EQ(s.audioInput, "USB Mic");
        EXPECT_EQ(s.audioOutput, "USB Phones");
        EXPECT_EQ(s.midiApi, "alsa");
        EXPECT_EQ(s.midiInput, std::optional<std::string>("Keys"));
    }
    // A value of the wrong type reads as unset.
    loaded.settings()->set("audioapi", krt::makeInteger(3));
    EXPECT_EQ(krt::host::storedDevices(loaded).audioApi, "");
}

}  // namespace
