// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// krtuner-cli play NOTE: a reference note through the speakers, sounded the way
// the tuner sounds it: an all-notes-off for channel 1, then the note-on.

#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/krtuner-cli/Commands.h"
#include "midi/MidiBusClient.h"
#include "apps/krtuner-cli/NoteNaming.h"
#include "apps/krtuner-cli/Sounds.h"
#include "apps/krtuner-cli/TuningOptions.h"
#include "engine/TuningStrides.h"
#include "host/HostSupport.h"
#include "host/SamplerController.h"
#include "midi/MidiHelper.h"
#include "platform/NumberText.h"
#include "platform/Paths.h"
#include "tuner/NoteNames.h"

namespace cli {

namespace {

const char* const kDescription =
    "Sounds a reference note through the speakers with the sample player.\n"
    "NOTE is a MIDI number (69) or a note name: in the tuner's display numbering\n"
    "the octave is MIDI note / 12, so A5 is MIDI 69 (440 Hz) and C5 is MIDI 60\n"
    "(with --names scientific: A4, C4). Sharps and flats: C#5, Db5, C#/D\u266D5.";

struct PlayOptions {
    Number duration, reference;
    Text api, device, midiApi, sound;
    TuningChoice tuning;
    std::vector<std::string> notes;
};

int runPlay(const PlayOptions& o) {
    const auto duration = o.duration.get();
    if (o.notes.size() != 1) {
        std::fprintf(stderr, "krtuner-cli play: give one NOTE (e.g. A5 or 69); see --help\n");
        return 2;
    }
    const std::optional<int32_t> parsed = parseNoteName(o.notes[0]);
    if (!parsed) {
        std::fprintf(stderr, "krtuner-cli play: '%s' is not a note (%s)\n", o.notes[0].c_str(),
                     noteSyntaxHint().c_str());
        return 2;
    }
    const int32_t note = *parsed;
    const double seconds = duration.value_or(2.0);
    if (seconds <= 0 || seconds > 3600) {
        std::fprintf(stderr, "krtuner-cli play: --duration must be between 0 and 3600 seconds\n");
        return 2;
    }
    const std::optional<double> chosenReference = chosenReferencePitch(o.reference, "play");
    if (!chosenReference) return 2;
    const double refHz = *chosenReference;

    int tuningStatus = 0;
    const std::optional<krt::TuningSystem> system =
        chosenTuningSystem(o.tuning, "play", &tuningStatus);
    if (!system) return tuningStatus;
    const double hz = system->isDefault()
                          ? refHz * std::pow(2.0, (note - 69) / 12.0)
                          : static_cast<double>(system->frequency(note, static_cast<float>(refHz)));
    if (!(hz > 0))
        return fail("play", 2,
                    "the tuning system leaves note " + std::to_string(note) + " unmapped");

    std::string problem;
    const std::optional<Sound> sound = chosenSound(o.sound.get(), "", "play", &problem);
    if (!sound) return fail("play", 2, problem);

    krt::host::installInterruptHandlers();
    const krt::host::EngineChoice choice =
        chosenEngineOptions("play", o.api, o.midiApi, o.device, false);
    AudioEngineOptions options = choice.audio;
    options.inputDevice.clear();
    SamplerController controller;
    controller.setAudioEngineOptions(options);
    // Notes reach the player in process: no MIDI port is opened.
    controller.setMidiClient(
        std::make_shared<MidiBusClient>(std::make_unique<LoopbackMidiBackend>(), 0));
    const AudioEngine::StatusHandler tell =
        audioMessages("play", o.device, options.outputDevice, "audiooutput");
    controller.setEngineFactory([&](const AudioStreamBasicDescription& f, bool) {
        // Output only: a reference note needs no microphone.
        auto engine = createRtAudioEngine(f, false, options);
        engine->setStatusHandler(tell);
        return engine;
    });
    controller.initControllerWithRootFolder("WaveFiles");
    if (!controller.libraryLoaded()) {
        std::fprintf(stderr,
                     "krtuner-cli play: no sample library in %s (build it with "
                     "'krtuner-cli analyze' or set KRTUNER_RESOURCES)\n",
                     krt::paths::sampleLibraryDirectory().c_str());
        return 1;
    }
    controller.setCategoryForAllChannel(sound->index);
    controller.setNeedLoopingForAllChannel(sound->sustained);
    AudioEngine* engine = controller.audioEngine();
    if (!engine->running()) {
        // The status handler has said why.
        if (engine->lastError().empty())
            std::fprintf(stderr, "krtuner-cli play: the audio output did not start\n");
        return 1;
    }
    controller.setReferencePitch(static_cast<float>(refHz));
    if (!system->isDefault()) {
        // Before the note starts: its voice takes the retuned pitch ratio.
        KRTuningStrides strides;
        KRTuningStrides_apply(&strides, controller.samplerPlayer(), *system);
    }
    std::printf("playing %s (MIDI %d, %.2f Hz) for %.1f s on %s\n", noteName(note).c_str(),
                note, hz, seconds,
                engine->description().c_str());
    std::fflush(stdout);

    MidiController* midi = controller.midiController();
    MidiEventPtr off = MidiHelper::createAllNoteOffEventForChannel1To16(1);
    midi->receivedMidiBusClientEvent(off.get());
    MidiEventPtr on = MidiHelper::createNoteOnEvent(note, 1, 80);
    midi->receivedMidiBusClientEvent(on.get());
    const bool completed = krt::host::sleepUnlessInterrupted(seconds);
    MidiEventPtr release = MidiHelper::createNoteOffEvent(note, 1, 0);
    midi->receivedMidiBusClientEvent(release.get());
    if (completed) krt::host::sleepUnlessInterrupted(0.3);  // let the release fade
    const bool lost = !engine->running();
    controller.shutdown();
    if (lost) return 1;  // reported by the status handler when it happened
    if (!completed) return 128 + krt::host::interruptSignal();
    return 0;
}

}  // namespace

Command addPlay(CLI::App& cli) {
    auto o = std::make_shared<PlayOptions>();
    CLI::App* app =
        addCommand(cli, "play", "sound a reference note through the speakers",
                   "NOTE [--duration S] [--reference HZ] [--sound NAME] [--api A] [--device D]\n"
                   "                        [--temperament NAME|FILE.scl] [--root NOTE] [--stretch]",
                   kDescription);
    addNumber(app, "--duration", &o->duration, "seconds to hold the note (default 2)", "S");
    addReferenceOption(app, &o->reference);
    addAudioApiOption(app, &o->api);
    addText(app, "--device", &o->device,
            "output device number or part of its name (see 'devices'); default: the \"audiooutput\" "
            "setting when the stored audio API is the one in use",
            "D");
    // Accepted as before, but the note needs no MIDI port: not listed.
    addMidiApiOption(app, &o->midiApi)->group("");
    addSoundOption(app, &o->sound);
    addTuningOptions(app, &o->tuning);
    app->add_option("NOTE", o->notes, "the note: a MIDI number or a name")->type_name("NOTE");
    return {app, [o] { return runPlay(*o); }};
}

}  // namespace cli
