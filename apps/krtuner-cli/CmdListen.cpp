// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// krtuner-cli listen: the live tuner in the terminal. The microphone runs
// through the sampler controller's input callback into the same tuning loop
// as the app; a 0.1 s tick analyses and shows the current note.

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "apps/krtuner-cli/Commands.h"
#include "midi/MidiBusClient.h"
#include "apps/krtuner-cli/NoteNaming.h"
#include "apps/krtuner-cli/TuningOptions.h"
#include "host/HostSupport.h"
#include "host/SamplerController.h"
#include "platform/Log.h"
#include "tuner/NoteNames.h"
#include "tuner/Settings.h"
#include "tuner/TunedFrequencies.h"
#include "tuner/TuningLoop.h"

namespace cli {

namespace {

const char* const kDescription =
    "The live tuner: listens to the microphone and shows the current note (in the\n"
    "tuner's display numbering, where A5 is MIDI 69), the measured frequency, the\n"
    "deviation in cents and a strobe-like bar that stands still when the note is\n"
    "in tune and drifts right when sharp, left when flat. A note becomes current\n"
    "after four equal detections in a row (0.3 s). The frequency and the cents are\n"
    "those of the note each tick detects, shown once the pitch holds for two ticks;\n"
    "below the \"readoutgate\" level (default -60 dBFS) the line says \"too quiet\",\n"
    "on noise \"no steady pitch\", without numbers. Ctrl-C ends.";

const char* const kFooter =
    "When standard output is not a terminal, one line is printed per new note.\n"
    "Exit status: 0 done (Ctrl-C ends the live tuner), 1 no audio input or an\n"
    "unreadable file, 2 bad arguments, 130 (128 + the signal) when Ctrl-C or a\n"
    "signal stops --input before the file's end.";

// Hands the controller's microphone buffers to the tuning loop.
class LoopFeeder final : public SamplerControllerDelegate {
  public:
    explicit LoopFeeder(krt::TuningLoop* loop) : loop_(loop) {}
    void micInputReceived(uint32_t frames, const AudioBufferList* audio) noexcept override {
        if (!audio || audio->mNumberBuffers == 0) return;
        const float* buffers[AudioBufferList::kMaxBuffers];
        for (uint32_t i = 0; i < audio->mNumberBuffers; ++i)
            buffers[i] = static_cast<const float*>(audio->mBuffers[i].mData);
        loop_->micInputReceived(frames, buffers, audio->mNumberBuffers);
    }
    void aMidiMessageIsReceivedOnChannel(int32_t, int32_t, int32_t*, int32_t*) override {}
    void aMidiWorldHasChanged() override {}
    void appHasGoneInBackground() override {}
    void appHasGoneForeground() override {}

  private:
    krt::TuningLoop* loop_;
};

// Reference notes of the loop go to the controller's MIDI controller.
class MidiSink final : public krt::TuningMidiSink {
  public:
    explicit MidiSink(SamplerController* c) : controller_(c) {}
    void receivedMidiBusClientEvent(uint8_t status, uint8_t d1, uint8_t d2) override {
        midibus_midi_event* e = MidiBusClient::setupSmallEvent();
        const uint8_t bytes[3] = {status, d1, d2};
        if (midibus_parseMessage(bytes, 3, e))
            controller_->midiController()->receivedMidiBusClientEvent(e);
        MidiBusClient::disposeSmallEvent(e);
    }

  private:
    SamplerController* controller_;
};

class Host final : public krt::TuningHost {
  public:
    explicit Host(SamplerController* c) : controller_(c) {}
    void setReferencePitch(float hz) override { controller_->setReferencePitch(hz); }
    void startAudioEngine() override { controller_->audioEngine()->start(); }
    void stopAudioEngine() override { controller_->audioEngine()->stop(); }

  private:
    SamplerController* controller_;
};

// The display: a status line on a terminal, one line per new note elsewhere.
class Display {
  public:
    explicit Display(bool terminal) : terminal_(terminal) {}

    void show(const krt::TuningLoop& loop) {
        const auto current = loop.currentNote();
        // The numbers are the readout's: gated by level, steady, measured
        // against the note this tick detected.
        const krt::TuningReadout& r = loop.readout();
        const bool reading = r.state == krt::ReadoutState::Reading;
        if (!terminal_) {
            // One line per new current note, once the readout confirms it.
            if (current && *current != printed_ && reading && r.note == *current) {
                printed_ = *current;
                std::printf("note %s (MIDI %d) %.2f Hz %+.1f cents\n", noteName(*current).c_str(),
                            *current, r.hz, r.cents);
                std::fflush(stdout);
            }
            return;
        }
        // The bar moves by the deviation: in tune it stands still.
        if (reading) phase_ += r.cents * 0.08;
        phase_ = std::fmod(phase_, 8.0);
        if (phase_ < 0) phase_ += 8.0;
        char bar[33];
        for (int i = 0; i < 32; ++i) {
            const int k = ((i - static_cast<int>(std::floor(phase_))) % 8 + 8) % 8;
            bar[i] = !reading ? '.' : (k < 4 ? '#' : ' ');
        }
        bar[32] = 0;
        if (reading)
            std::printf("\r  %-8s %8.2f Hz %+7.1f cents  [%s]   ", noteName(r.note).c_str(), r.hz,
                        r.cents, bar);
        else
            std::printf("\r  %-8s %-29s [%s]   ", "--", krt::readoutText(r, "").c_str(), bar);
        std::fflush(stdout);
    }
    bool printedAny() const { return printed_ >= 0; }
    void newline() {
        if (terminal_) std::printf("\n");
    }

  private:
    bool terminal_;
    double phase_ = 0;
    int32_t printed_ = -1;
};

struct ListenOptions {
    Text api, device, input, midiApi;
    Number reference;
    TuningChoice tuning;
};

int runListen(const ListenOptions& o) {
    const std::optional<double> chosenReference = chosenReferencePitch(o.reference, "listen");
    if (!chosenReference) return 2;
    const std::string inputFile = o.input.valueOr("");
    int tuningStatus = 0;
    const std::optional<krt::TuningSystem> system =
        chosenTuningSystem(o.tuning, "listen", &tuningStatus);
    if (!system) return tuningStatus;

    krt::host::installInterruptHandlers();
    krt::Settings settings(krt::Settings::ReadOnly{});
    settings.setNoteOption(0);  // detect; in memory only
    const float refHz = static_cast<float>(*chosenReference);

    const krt::host::EngineChoice choice =
        chosenEngineOptions("listen", o.api, o.midiApi, o.device, true);
    AudioEngineOptions options = choice.audio;
    options.outputDevice.clear();
    OfflineAudioEngine* offline = nullptr;
    const AudioEngine::StatusHandler tell =
        audioMessages("listen", o.device, options.inputDevice, "audioinput", "\n");
    SamplerController controller;
    // Notes reach the player in process: no MIDI port is opened.
    controller.setMidiClient(
        std::make_shared<MidiBusClient>(std::make_unique<LoopbackMidiBackend>(), 0));
    controller.setEngineFactory(
        [&](const AudioStreamBasicDescription& f, bool input) -> std::unique_ptr<AudioEngine> {
            std::unique_ptr<AudioEngine> engine;
            if (!inputFile.empty()) {
                OfflineAudioOptions o;
                o.inputPath = inputFile;
                auto e = std::make_unique<OfflineAudioEngine>(f, true, o);
                offline = e.get();
                engine = std::move(e);
            } else {
                engine = createRtAudioEngine(f, input, options);
            }
            engine->setStatusHandler(tell);
            return engine;
        });
    // The file engine runs on this thread, tick by tick, not on its own.
    controller.setStartsInBackground(!inputFile.empty());
    controller.initControllerWithRootFolder("WaveFiles");

    krt::TunedFrequencies frequencies(*system, refHz);
    MidiSink midi(&controller);
    Host host(&controller);
    krt::TuningCollaborators collaborators;
    collaborators.frequencies = &frequencies;
    collaborators.midi = &midi;
    collaborators.host = &host;
    krt::TuningLoop loop(settings, collaborators);
    loop.changeReferencePitch(refHz);
    LoopFeeder feeder(&loop);
    controller.registerDelegate(&feeder);
    loop.setPlaySound(true);

    AudioEngine* engine = controller.audioEngine();
    const bool terminal = isatty(STDOUT_FILENO);
    Display display(terminal);
    int status = 0;
    if (offline) {
        // The audio clock drives the ticks: 4800 frames per 0.1 s.
        std::fprintf(stderr, "listening to %s (reference A = %.1f Hz)\n", inputFile.c_str(), refHz);
        if (!offline->prepare()) {
            status = 1;
        } else {
            const uint64_t total = offline->inputFrames();
            // On a terminal the file plays in real time under the live display.
            using clock = std::chrono::steady_clock;
            auto next = clock::now();
            while (offline->framesProcessed() < total && !krt::host::interrupted()) {
                offline->processFrames(4800);
                loop.findNewPitch();
                display.show(loop);
                if (terminal) {
                    next += std::chrono::milliseconds(100);
                    while (clock::now() < next && !krt::host::interrupted())
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            display.newline();
            if (krt::host::interrupted())
                status = 128 + krt::host::interruptSignal();
            else if (!terminal ? !display.printedAny() : !loop.currentNote())
                std::printf("no note found\n");
        }
    } else {
        if (!engine->running() || !engine->hasInput()) {
            // A failed start was reported by the engine's status handler.
            if (engine->running() || engine->lastError().empty())
                std::fprintf(stderr, "krtuner-cli listen: no microphone: the audio engine has "
                                     "no input\n");
            controller.unregisterDelegate(&feeder);
            controller.shutdown();
            return 1;
        }
        std::fprintf(stderr, "listening on %s (reference A = %.1f Hz); Ctrl-C ends\n",
                     engine->description().c_str(), refHz);
        using clock = std::chrono::steady_clock;
        auto next = clock::now();
        bool reportedLoss = false;
        int ticks = 0;
        while (!krt::host::interrupted()) {
            next += std::chrono::milliseconds(100);
            std::this_thread::sleep_until(next);
            loop.findNewPitch();
            display.show(loop);
            if (!engine->running() && !reportedLoss) {
                reportedLoss = true;
                display.newline();
                std::fprintf(stderr,
                             "krtuner-cli listen: no input any more; waiting for the audio "
                             "server (Ctrl-C ends)\n");
            }
            // A lost audio server is tried again every two seconds.
            if (reportedLoss && ++ticks % 20 == 0 && krt::host::restartQuietly(*engine, tell)) {
                reportedLoss = false;
                std::fprintf(stderr, "krtuner-cli listen: audio running again: %s\n",
                             engine->description().c_str());
            }
        }
        display.newline();
    }
    controller.unregisterDelegate(&feeder);
    controller.shutdown();
    return status;
}

}  // namespace

Command addListen(CLI::App& cli) {
    auto o = std::make_shared<ListenOptions>();
    CLI::App* app = addCommand(cli, "listen", "live tuner from the microphone",
                               "[--api A] [--device D] [--reference HZ] [--input FILE]",
                               kDescription, kFooter);
    addAudioApiOption(app, &o->api);
    addTuningOptions(app, &o->tuning);
    addText(app, "--device", &o->device,
            "input device number or part of its name (see 'devices'); default: the \"audioinput\" "
            "setting when the stored audio API is the one in use",
            "D");
    addReferenceOption(app, &o->reference);
    addText(app, "--input", &o->input,
            "listen to a sound file instead of the microphone: in real time under the live "
            "display on a terminal, else as fast as it decodes",
            "FILE");
    // Accepted as before, but the tuner needs no MIDI port: not listed.
    addMidiApiOption(app, &o->midiApi)->group("");
    return {app, [o] { return runListen(*o); }};
}

}  // namespace cli
