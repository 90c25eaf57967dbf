// krtuner-cli instrument: the sample player as a MIDI instrument on the
// virtual "KRTuner" port, until Ctrl-C.

#include <cstdio>
#include <mutex>
#include <string>

#include "apps/krtuner-cli/Args.h"
#include "apps/krtuner-cli/Commands.h"
#include "host/HostSupport.h"
#include "host/SamplerController.h"
#include "platform/Paths.h"
#include "tuner/NoteNames.h"

namespace cli {

namespace {

const char* kHelp =
    "usage: krtuner-cli instrument [--api A] [--device D] [--midi-api M] [--reference HZ]\n"
    "                              [--verbose]\n\n"
    "Runs the sample player as a MIDI instrument: connect a keyboard or a\n"
    "sequencer to the MIDI port \"KRTuner\" (JACK MIDI or ALSA sequencer) and play.\n"
    "It plays note on/off, pitch bend and all-notes-off (controller 123) on every\n"
    "channel. Ctrl-C ends it.\n\n"
    "options:\n"
    "  --api A         audio API: jack, pulse or alsa (default: JACK when a JACK\n"
    "                  server runs, else PulseAudio, else ALSA)\n"
    "  --device D      output device number or part of its name (see 'devices')\n"
    "  --midi-api M    MIDI API: jack or alsa (default: JACK when a JACK server\n"
    "                  runs, else ALSA)\n"
    "  --reference HZ  reference pitch of A (MIDI 69), 400 to 453 (default 440)\n"
    "  --verbose       print every MIDI message that arrives\n"
    "  --help          this text\n";

// Prints incoming messages from the MIDI thread (only with --verbose).
class Monitor : public SamplerControllerDelegate {
  public:
    explicit Monitor(bool verbose) : verbose_(verbose) {}
    void micInputReceived(uint32_t, const AudioBufferList*) noexcept override {}
    void aMidiMessageIsReceivedOnChannel(int32_t ch, int32_t type, int32_t* d1,
                                         int32_t* d2) override {
        if (!verbose_) return;
        std::lock_guard<std::mutex> lock(mutex_);
        switch (type) {
            case midibus_type_note_on:
                std::printf("ch %2d note on  %3d %-8s vel %d\n", ch + 1, *d1,
                            krt::getNoteNameByNote(*d1).c_str(), *d2);
                break;
            case midibus_type_note_off:
                std::printf("ch %2d note off %3d %s\n", ch + 1, *d1,
                            krt::getNoteNameByNote(*d1).c_str());
                break;
            case midibus_type_pitch_bend:
                std::printf("ch %2d pitch bend %d\n", ch + 1, *d1 + 128 * *d2);
                break;
            case midibus_type_control_change:
                std::printf("ch %2d controller %d = %d\n", ch + 1, *d1, *d2);
                break;
            default:
                break;
        }
        std::fflush(stdout);
    }
    void aMidiWorldHasChanged() override {}
    void appHasGoneInBackground() override {}
    void appHasGoneForeground() override {}

  private:
    bool verbose_;
    std::mutex mutex_;
};

}  // namespace

int runInstrument(int argc, char** argv) {
    Args args(argc, argv, {"api", "device", "midi-api", "reference"}, {"verbose"});
    if (args.has("help")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    const auto reference = args.number("reference");
    if (!args.ok()) {
        std::fprintf(stderr, "krtuner-cli instrument: %s\n", args.error().c_str());
        return 2;
    }
    if (!args.positional().empty()) {
        std::fprintf(stderr, "krtuner-cli instrument: unexpected argument '%s'\n",
                     args.positional()[0].c_str());
        return 2;
    }
    const double refHz = reference.value_or(440.0);
    if (refHz < 400.0 || refHz > 453.0) {
        std::fprintf(stderr,
                     "krtuner-cli instrument: --reference must be between 400 and 453 Hz\n");
        return 2;
    }

    krt::host::installInterruptHandlers();
    AudioEngineOptions options;
    options.api = krt::host::chosenAudioApi(args.value("api").value_or(""));
    options.outputDevice = args.value("device").value_or("");
    SamplerController controller;
    controller.setMidiApi(krt::host::chosenMidiApi(args.value("midi-api").value_or("")));
    const AudioEngine::StatusHandler tell = [](const std::string& message) {
        std::fprintf(stderr, "krtuner-cli instrument: %s\n", message.c_str());
    };
    controller.setEngineFactory([&](const AudioStreamBasicDescription& f, bool) {
        auto engine = createRtAudioEngine(f, false, options);
        engine->setStatusHandler(tell);
        return engine;
    });
    controller.initControllerWithRootFolder("WaveFiles");
    if (!controller.libraryLoaded())
        std::fprintf(stderr,
                     "krtuner-cli instrument: no sample library in %s; notes will be silent\n",
                     krt::paths::sampleLibraryDirectory().c_str());
    controller.setReferencePitch(static_cast<float>(refHz));
    Monitor monitor(args.has("verbose"));
    controller.registerDelegate(&monitor);

    AudioEngine* engine = controller.audioEngine();
    MidiController* midi = controller.midiController();
    std::printf("KRTuner instrument\n  audio: %s\n",
                engine->running() ? engine->description().c_str() : "not running (see above)");
    if (midi->midiAvailable())
        std::printf("  MIDI:  %s port \"KRTuner\"\n", midi->client()->apiName().c_str());
    else
        std::printf("  MIDI:  not available (see above)\n");
    std::printf("Ctrl-C ends.\n");
    std::fflush(stdout);

    // A lost audio server is tried again every two seconds.
    int ticks = 0;
    while (krt::host::sleepUnlessInterrupted(0.2)) {
        if (engine->running() || ++ticks % 10 != 0) continue;
        if (krt::host::restartQuietly(*engine, tell)) {
            std::fprintf(stderr, "krtuner-cli instrument: audio running again: %s\n",
                         engine->description().c_str());
        }
    }
    std::printf("\nstopping\n");
    controller.unregisterDelegate(&monitor);
    controller.shutdown();
    return 0;
}

}  // namespace cli
