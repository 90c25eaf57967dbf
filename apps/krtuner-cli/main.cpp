// krtuner-cli: the tuner, the sample player and their tools without a window.

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "apps/krtuner-cli/Commands.h"

namespace {

struct Command {
    const char* name;
    int (*run)(int, char**);
    const char* summary;
};

const Command kCommands[] = {
    {"detect", cli::runDetect, "find the notes of recordings (WAV, FLAC, OGG, MP3)"},
    {"listen", cli::runListen, "live tuner from the microphone"},
    {"play", cli::runPlay, "sound a reference note through the speakers"},
    {"devices", cli::runDevices, "list audio APIs, devices and MIDI ports"},
    {"instrument", cli::runInstrument, "play the sampler from MIDI on the \"KRTuner\" port"},
    {"render", cli::runRender, "render notes or a MIDI file through the sampler to a WAV file"},
    {"fx", cli::runFx, "run a stereo file through the effects chain"},
    {"analyze", cli::runAnalyze, "analyse a sample library folder into mappingInstruction.kr"},
    {"inspect", cli::runInspect, "print the content of an analysis archive"},
    {"presets", cli::runPresets, "list, show, select and edit tuning presets"},
    {"trace", cli::runTrace, "draw a recording's circle trace offscreen into PNG pictures"},
};

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: krtuner-cli COMMAND [OPTIONS] [ARGS]\n\n"
                 "KRTuner, a chromatic instrument tuner and reference-note sampler.\n\n"
                 "commands:\n");
    for (const auto& c : kCommands) std::fprintf(to, "  %-11s %s\n", c.name, c.summary);
    std::fprintf(to, "\nRun 'krtuner-cli COMMAND --help' for the options of a command.\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    const char* name = argv[1];
    if (!std::strcmp(name, "--help") || !std::strcmp(name, "-h") || !std::strcmp(name, "help")) {
        usage(stdout);
        return 0;
    }
    if (!std::strcmp(name, "--version")) {
        std::printf("krtuner-cli 0.1.0\n");
        return 0;
    }
    for (const auto& c : kCommands) {
        if (std::strcmp(name, c.name) != 0) continue;
        // Whatever a library throws ends the command with a message, never an abort.
        try {
            return c.run(argc - 2, argv + 2);
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "krtuner-cli %s: out of memory\n", name);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "krtuner-cli %s: %s\n", name, e.what());
        }
        return 1;
    }
    std::fprintf(stderr, "krtuner-cli: unknown command '%s'\n\n", name);
    usage(stderr);
    return 2;
}
