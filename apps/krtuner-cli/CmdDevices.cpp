// krtuner-cli devices: the audio APIs with their devices and the MIDI ports.

#include <algorithm>
#include <cstdio>
#include <memory>

#include "apps/krtuner-cli/Commands.h"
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

void listMidi() {
    std::printf("MIDI\n");
    for (const auto& api : midiBusAvailableApis()) {
        std::string error;
        auto backend = createSystemMidiBackend(api, &error);
        if (!backend) {
            std::printf("  %s: %s\n", api.c_str(), error.c_str());
            continue;
        }
        // Open under a listing name so the list is the system's, not ours.
        MidiBusClient client(std::move(backend), 0);
        if (!client.startWithApp("krtuner-devices", nullptr)) {
            std::printf("  %s: not available\n", api.c_str());
            continue;
        }
        client.refreshInterfaces();
        int shown = 0;
        std::printf("  %s:\n", api.c_str());
        for (const auto& i : client.interfaces()) {
            if (i.own) continue;
            std::printf("    [%3u] %-48s %s%s\n", i.index, i.name, i.source ? "in " : "",
                        i.destination ? "out" : "");
            ++shown;
        }
        if (shown == 0) std::printf("    (no ports)\n");
        client.stop();
    }
}

struct DevicesOptions {
    Text api;
};

int runDevices(const DevicesOptions& o) {
    const auto only = o.api.get();
    const auto apis = audioEngineAvailableApis();
    if (only && std::find(apis.begin(), apis.end(), *only) == apis.end()) {
        std::fprintf(stderr, "krtuner-cli devices: unknown audio API '%s'\n", only->c_str());
        return 2;
    }
    std::printf("audio APIs: ");
    for (size_t k = 0; k < apis.size(); ++k) std::printf("%s%s", k ? ", " : "", apis[k].c_str());
    std::printf(" (default now: %s)\n\n", audioEngineResolveApi("").c_str());
    for (const auto& api : apis) {
        if (only && *only != api) continue;
        std::vector<AudioDeviceDescription> devices;
        std::string error;
        std::printf("%s\n", api.c_str());
        if (!audioEngineListDevices(api, &devices, &error)) {
            std::printf("  not available: %s\n", error.c_str());
            continue;
        }
        if (devices.empty()) std::printf("  (no devices)\n");
        for (const auto& d : devices) {
            std::printf("  [%2u] %-40s in %u, out %u%s%s\n", d.id, d.name.c_str(), d.inputChannels,
                        d.outputChannels, d.isDefaultInput ? ", default input" : "",
                        d.isDefaultOutput ? ", default output" : "");
        }
    }
    std::printf("\n");
    listMidi();
    return 0;
}

}  // namespace

Command addDevices(CLI::App& cli) {
    auto o = std::make_shared<DevicesOptions>();
    CLI::App* app = addCommand(cli, "devices", "list audio APIs, devices and MIDI ports",
                               "[--api A]", kDescription, kFooter);
    addText(app, "--api", &o->api, "only this audio API: jack, pulse or alsa", "A");
    return {app, [o] { return runDevices(*o); }};
}

}  // namespace cli
