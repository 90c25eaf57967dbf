// krtuner-cli play NOTE: a reference note through the speakers, sounded the way
// the tuner sounds it: an all-notes-off for channel 1, then the note-on.

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

#include "apps/krtuner-cli/Args.h"
#include "apps/krtuner-cli/Commands.h"
#include "host/HostSupport.h"
#include "host/SamplerController.h"
#include "midi/MidiHelper.h"
#include "platform/NumberText.h"
#include "platform/Paths.h"
#include "tuner/NoteNames.h"

namespace cli {

namespace {

const char* kHelp =
    "usage: krtuner-cli play NOTE [--duration S] [--reference HZ] [--api A] [--device D]\n\n"
    "Sounds a reference note through the speakers with the sample player.\n"
    "NOTE is a MIDI number (69) or a name in the tuner's display numbering, where\n"
    "the octave is MIDI note / 12: A5 is MIDI 69 (440 Hz), C5 is MIDI 60.\n"
    "Sharps and flats: C#5, Db5.\n\n"
    "options:\n"
    "  --duration S    seconds to hold the note (default 2)\n"
    "  --reference HZ  reference pitch of A (MIDI 69), 400 to 453 (default 440)\n"
    "  --api A         audio API: jack, pulse or alsa (default: JACK when a JACK\n"
    "                  server runs, else PulseAudio, else ALSA; also\n"
    "                  KRTUNER_AUDIO_API or the \"audioapi\" setting)\n"
    "  --device D      output device number or part of its name (see 'devices')\n"
    "  --help          this text\n";

// A MIDI number or a display name ("A5", "C#5", "Db5"); -1 when not a note.
int parseNote(const std::string& text) {
    if (auto n = krt::parseWholeDouble(text)) {
        if (*n != std::floor(*n) || *n < 0 || *n > 127) return -1;
        return static_cast<int>(*n);
    }
    if (text.size() < 2) return -1;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (letter < 'A' || letter > 'G') return -1;
    std::string name(1, letter);
    size_t i = 1;
    if (text[i] == '#' || text[i] == 'b') name += text[i++];
    if (i >= text.size()) return -1;
    const std::string octaveText = text.substr(i);
    for (char c : octaveText)
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    const int octave = std::stoi(octaveText);
    const int note = krt::getFullNoteFromNote(krt::getNoteByName(name), octave);
    return note >= 0 && note <= 127 ? note : -1;
}

}  // namespace

int runPlay(int argc, char** argv) {
    Args args(argc, argv, {"duration", "reference", "api", "device", "midi-api"}, {});
    if (args.has("help")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    const auto duration = args.number("duration");
    const auto reference = args.number("reference");
    if (!args.ok()) {
        std::fprintf(stderr, "krtuner-cli play: %s\n", args.error().c_str());
        return 2;
    }
    if (args.positional().size() != 1) {
        std::fprintf(stderr, "krtuner-cli play: give one NOTE (e.g. A5 or 69); see --help\n");
        return 2;
    }
    const int note = parseNote(args.positional()[0]);
    if (note < 0) {
        std::fprintf(stderr, "krtuner-cli play: '%s' is not a note (e.g. A5, C#5, 69)\n",
                     args.positional()[0].c_str());
        return 2;
    }
    const double seconds = duration.value_or(2.0);
    if (seconds <= 0 || seconds > 3600) {
        std::fprintf(stderr, "krtuner-cli play: --duration must be between 0 and 3600 seconds\n");
        return 2;
    }
    const double refHz = reference.value_or(440.0);
    if (refHz < 400.0 || refHz > 453.0) {
        std::fprintf(stderr, "krtuner-cli play: --reference must be between 400 and 453 Hz\n");
        return 2;
    }

    krt::host::installInterruptHandlers();
    AudioEngineOptions options;
    options.api = krt::host::chosenAudioApi(args.value("api").value_or(""));
    options.outputDevice = args.value("device").value_or("");
    SamplerController controller;
    controller.setAudioEngineOptions(options);
    controller.setMidiApi(krt::host::chosenMidiApi(args.value("midi-api").value_or("")));
    controller.setEngineFactory([&](const AudioStreamBasicDescription& f, bool) {
        // Output only: a reference note needs no microphone.
        return createRtAudioEngine(f, false, options);
    });
    controller.initControllerWithRootFolder("WaveFiles");
    if (!controller.libraryLoaded()) {
        std::fprintf(stderr,
                     "krtuner-cli play: no sample library in %s (build it with "
                     "'krtuner-cli analyze' or set KRTUNER_RESOURCES)\n",
                     krt::paths::sampleLibraryDirectory().c_str());
        return 1;
    }
    AudioEngine* engine = controller.audioEngine();
    if (!engine->running()) {
        std::fprintf(stderr, "krtuner-cli play: %s\n", engine->lastError().c_str());
        return 1;
    }
    controller.setReferencePitch(static_cast<float>(refHz));
    const double hz = refHz * std::pow(2.0, (note - 69) / 12.0);
    std::printf("playing %s (MIDI %d, %.2f Hz) for %.1f s on %s\n",
                krt::getNoteNameByNote(note).c_str(), note, hz, seconds,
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
    if (lost) {
        std::fprintf(stderr, "krtuner-cli play: %s\n", engine->lastError().c_str());
        return 1;
    }
    return 0;
}

}  // namespace cli
