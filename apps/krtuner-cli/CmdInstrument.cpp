// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// krtuner-cli instrument: the sample player as a MIDI instrument on the
// virtual "KRTuner" port, until Ctrl-C.

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "apps/krtuner-cli/Commands.h"
#include "apps/krtuner-cli/NoteNaming.h"
#include "apps/krtuner-cli/Sounds.h"
#include "apps/krtuner-cli/TuningOptions.h"
#include "engine/TuningStrides.h"
#include "host/HostSupport.h"
#include "host/SamplerController.h"
#include "platform/Paths.h"
#include "tuner/NoteNames.h"
#include "host/MidiInputChoice.h"

namespace cli {

namespace {

const char* const kDescription =
    "Runs the sample player as a MIDI instrument: connect a keyboard or a\n"
    "sequencer to the MIDI port \"KRTuner\" (JACK MIDI or ALSA sequencer) and play.\n"
    "It plays note on/off, pitch bend and all-notes-off (controller 123) on every\n"
    "channel. Ctrl-C ends it. With --verbose every MIDI message that arrives is\n"
    "printed as well.";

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
                            noteName(*d1).c_str(), *d2);
                break;
            case midibus_type_note_off:
                std::printf("ch %2d note off %3d %s\n", ch + 1, *d1,
                            noteName(*d1).c_str());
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

struct InstrumentOptions {
    Text api, device, midiApi, sound;
    Number reference;
    TuningChoice tuning;
};

int runInstrument(const InstrumentOptions& o) {
    const std::optional<double> chosenReference = chosenReferencePitch(o.reference, "instrument");
    if (!chosenReference) return 2;
    const double refHz = *chosenReference;

    int tuningStatus = 0;
    const std::optional<krt::TuningSystem> system =
        chosenTuningSystem(o.tuning, "instrument", &tuningStatus);
    if (!system) return tuningStatus;

    std::string problem;
    const std::optional<Sound> sound = chosenSound(o.sound.get(), "", "instrument", &problem);
    if (!sound) return fail("instrument", 2, problem);

    krt::host::installInterruptHandlers();
    const krt::host::EngineChoice choice =
        chosenEngineOptions("instrument", o.api, o.midiApi, o.device, false);
    AudioEngineOptions options = choice.audio;
    options.inputDevice.clear();
    SamplerController controller;
    controller.setMidiApi(choice.midiApi);
    const AudioEngine::StatusHandler tell =
        audioMessages("instrument", o.device, options.outputDevice, "audiooutput");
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
    controller.setCategoryForAllChannel(sound->index);
    controller.setNeedLoopingForAllChannel(sound->sustained);
    controller.setReferencePitch(static_cast<float>(refHz));
    if (!system->isDefault() && controller.libraryLoaded()) {
        KRTuningStrides strides;
        KRTuningStrides_apply(&strides, controller.samplerPlayer(), *system);
    }
    Monitor monitor(globalOptions().verbose);
    controller.registerDelegate(&monitor);

    AudioEngine* engine = controller.audioEngine();
    MidiController* midi = controller.midiController();
    // The MIDI input port chosen in the settings: every port unless one (or
    // none) is stored.
    if (choice.midiInput && midi->midiAvailable()) krt::host::applyMidiInput(*midi, choice.midiInput);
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

}  // namespace

Command addInstrument(CLI::App& cli) {
    auto o = std::make_shared<InstrumentOptions>();
    CLI::App* app = addCommand(cli, "instrument",
                               "play the sampler from MIDI on the \"KRTuner\" port",
                               "[--api A] [--device D] [--midi-api M] [--reference HZ]\n"
                               "                              [--sound NAME] [--verbose]",
                               kDescription);
    addAudioApiOption(app, &o->api);
    addText(app, "--device", &o->device,
            "output device number or part of its name (see 'devices'); default: the \"audiooutput\" "
            "setting when the stored audio API is the one in use",
            "D");
    addMidiApiOption(app, &o->midiApi);
    addReferenceOption(app, &o->reference);
    addSoundOption(app, &o->sound);
    addTuningOptions(app, &o->tuning);
    return {app, [o] { return runInstrument(*o); }};
}

}  // namespace cli
