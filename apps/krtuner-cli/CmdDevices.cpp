// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// krtuner-cli devices: the audio APIs with their devices and the MIDI ports.

#include <algorithm>
#include <cstdio>
#include <memory>

#include "apps/krtuner-cli/Commands.h"
#include "apps/krtuner-cli/Json.h"
#include "host/AudioEngine.h"
#include "midi/MidiBusClient.h"

namespace cli {

namespace {

const char* const kDescription =
    "Lists the audio APIs this build can use, the input and output devices of\n"
    "each API whose server runs, and the MIDI ports (JACK MIDI or ALSA sequencer).";

const char* const kFooter =
    "Device numbers and names shown here are what 'listen', 'play' and\n"
    "'instrument' take with --device.";

// The MIDI ports of each MIDI API, as JSON: {"jack": {"ports": [...]}, ...}.
Json midiPorts() {
    Json out = Json::object();
    for (const auto& api : midiBusAvailableApis()) {
        std::string error;
        auto backend = createSystemMidiBackend(api, &error);
        if (!backend) {
            out[api] = Json{{"available", false}, {"error", error}};
            continue;
        }
        // Open under a listing name so the list is the system's, not ours.
        MidiBusClient client(std::move(backend), 0);
        if (!client.startWithApp("krtuner-devices", nullptr)) {
            out[api] = Json{{"available", false}, {"error", "not available"}};
            continue;
        }
        client.refreshInterfaces();
        Json ports = Json::array();
        for (const auto& i : client.interfaces()) {
            if (i.own) continue;
            ports.push_back(Json{{"index", i.index},
                                 {"name", std::string(i.name)},
                                 {"input", static_cast<bool>(i.source)},
                                 {"output", static_cast<bool>(i.destination)}});
        }
        client.stop();
        out[api] = Json{{"available", true}, {"ports", ports}};
    }
    return out;
}

void listMidi(const Json& midi) {
    std::printf("MIDI\n");
    for (auto it = midi.begin(); it != midi.end(); ++it) {
        const Json& api = it.value();
        if (!api["available"].get<bool>()) {
            std::printf("  %s: %s\n", it.key().c_str(), api["error"].get<std::string>().c_str());
            continue;
        }
        std::printf("  %s:\n", it.key().c_str());
        for (const Json& p : api["ports"])
            std::printf("    [%3u] %-48s %s%s\n", p["index"].get<unsigned>(),
                        p["name"].get<std::string>().c_str(), p["input"].get<bool>() ? "in " : "",
                        p["output"].get<bool>() ? "out" : "");
        if (api["ports"].empty()) std::printf("    (no ports)\n");
    }
}

struct DevicesOptions {
    Text api;
    bool json = false;
};

int runDevices(const DevicesOptions& o) {
    const auto only = o.api.get();
    const auto apis = audioEngineAvailableApis();
    if (only && std::find(apis.begin(), apis.end(), *only) == apis.end()) {
        const std::string message = "unknown audio API '" + *only + "'";
        if (o.json) printJson(Json{{"ok", false}, {"error", message}});
        return fail("devices", 2, message);
    }
    Json audio = Json::object();
    for (const auto& api : apis) {
        if (only && *only != api) continue;
        std::vector<AudioDeviceDescription> devices;
        std::string error;
        if (!audioEngineListDevices(api, &devices, &error)) {
            audio[api] = Json{{"available", false}, {"error", error}};
            continue;
        }
        Json list = Json::array();
        for (const auto& d : devices)
            list.push_back(Json{{"id", d.id},
                                {"name", d.name},
                                {"inputChannels", d.inputChannels},
                                {"outputChannels", d.outputChannels},
                                {"defaultInput", d.isDefaultInput},
                                {"defaultOutput", d.isDefaultOutput}});
        audio[api] = Json{{"available", true}, {"devices", list}};
    }
    const Json midi = midiPorts();
    if (o.json) {
        printJson(Json{{"ok", true},
                       {"apis", apis},
                       {"defaultApi", audioEngineResolveApi("")},
                       {"audio", audio},
                       {"midi", midi}});
        return 0;
    }
    std::printf("audio APIs: ");
    for (size_t k = 0; k < apis.size(); ++k) std::printf("%s%s", k ? ", " : "", apis[k].c_str());
    std::printf(" (default now: %s)\n\n", audioEngineResolveApi("").c_str());
    for (auto it = audio.begin(); it != audio.end(); ++it) {
        const Json& api = it.value();
        std::printf("%s\n", it.key().c_str());
        if (!api["available"].get<bool>()) {
            std::printf("  not available: %s\n", api["error"].get<std::string>().c_str());
            continue;
        }
        if (api["devices"].empty()) std::printf("  (no devices)\n");
        for (const Json& d : api["devices"])
            std::printf("  [%2u] %-40s in %u, out %u%s%s\n", d["id"].get<unsigned>(),
                        d["name"].get<std::string>().c_str(), d["inputChannels"].get<unsigned>(),
                        d["outputChannels"].get<unsigned>(),
                        d["defaultInput"].get<bool>() ? ", default input" : "",
                        d["defaultOutput"].get<bool>() ? ", default output" : "");
    }
    std::printf("\n");
    listMidi(midi);
    return 0;
}

}  // namespace

Command addDevices(CLI::App& cli) {
    auto o = std::make_shared<DevicesOptions>();
    CLI::App* app = addCommand(cli, "devices", "list audio APIs, devices and MIDI ports",
                               "[--api A] [--json]", kDescription, kFooter);
    addText(app, "--api", &o->api, "only this audio API: jack, pulse or alsa", "A");
    app->add_flag("--json", o->json, "one JSON object on standard output");
    return {app, [o] { return runDevices(*o); }};
}

}  // namespace cli
