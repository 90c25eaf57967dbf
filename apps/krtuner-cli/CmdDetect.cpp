// krtuner-cli detect: finds the notes of recordings exactly as the tuner does
// live. The first channel goes through the tuning loop's microphone path in
// 256-frame buffers at 48000 Hz, and the 0.1 s analysis tick runs after every
// 4800 input samples, so a recording gives the same notes as playing it into
// the microphone.

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "apps/krtuner-cli/Args.h"
#include "apps/krtuner-cli/Commands.h"
#include "platform/AudioFileReader.h"
#include "platform/Log.h"
#include "platform/NumberText.h"
#include "tuner/NoteNames.h"
#include "tuner/Settings.h"
#include "tuner/TuningLoop.h"

namespace cli {

namespace {

constexpr double kRate = 48000.0;
constexpr uint32_t kBuffer = 256;
constexpr size_t kTickSamples = 4800;  // 0.1 s
constexpr float kLowestReference = 400.0f;
constexpr float kHighestReference = 453.0f;

void printHelp(std::FILE* to) {
    std::fprintf(
        to,
        "usage: krtuner-cli detect [--json] [--reference HZ] FILE...\n\n"
        "Finds the notes of recordings (WAV, FLAC, OGG, MP3, ...) the way the tuner does\n"
        "live: the first channel, converted to 48000 Hz, is fed as 256-frame microphone\n"
        "buffers and analysed every 0.1 s of audio; a note becomes current after four\n"
        "identical detections in a row. Notes are named as on the tuner's screen\n"
        "(MIDI 69 is A5).\n\n"
        "output: one line per change of the current note, for example\n"
        "  0.40 s  A5  (MIDI 69)  440.0 Hz  -0.3 cents\n"
        "(time of the tick, note, refined frequency, deviation from the note at the\n"
        "reference pitch).\n\n"
        "options:\n"
        "  --json           one JSON object per tick and line instead:\n"
        "                   {\"t\":0.4,\"period\":109.0,\"note\":69,\"count\":3,\"current\":69,\n"
        "                    \"name\":\"A5\",\"hz\":440.02,\"cents\":0.08}\n"
        "                   t: seconds of audio consumed; period: the detector's result in\n"
        "                   samples (0 for none); note: MIDI note of this tick's detection\n"
        "                   (null for none); count: stability count; current: the current\n"
        "                   MIDI note (null before the first); name: its name; hz, cents:\n"
        "                   refined frequency and deviation (null without a detection)\n"
        "  --reference HZ   reference pitch A4, %.1f to %.1f Hz; default: the stored\n"
        "                   setting (440.0 on a fresh installation)\n"
        "  --help           this text\n\n"
        "A file that cannot be read is reported on standard error and skipped; the exit\n"
        "status is then 1.\n",
        kLowestReference, kHighestReference);
}

// Rounded to `decimals` places, without a "-0".
double rounded(double v, int decimals) {
    const double scale = std::pow(10.0, decimals);
    const double r = std::round(v * scale) / scale;
    return r == 0.0 ? 0.0 : r;
}

std::string jsonNumber(double v, int decimals) {
    v = rounded(v, decimals);
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (char ch : s) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (static_cast<unsigned char>(ch) < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", ch);
            out += esc;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// Runs one recording, read block by block, through a fresh tuning loop.
// False when the file could not be read to its end (error() of the stream).
bool detectNotes(krt::AudioInputStream& input, float referencePitch, bool json,
                 krt::Settings& settings) {
    krt::FixedReferencePitch frequencies(referencePitch);
    krt::TuningCollaborators collaborators;
    collaborators.frequencies = &frequencies;
    krt::TuningLoop loop(settings, collaborators);
    loop.setPlaySound(false);

    std::vector<float> buffer(kBuffer);
    std::vector<std::vector<float>> block;
    std::vector<float> samples;  // the current block of the first channel
    size_t at = 0;
    size_t consumed = 0;
    size_t ticks = 0;
    std::optional<int32_t> shown;
    for (;;) {
        if (at == samples.size()) {
            if (input.read(kTickSamples, &block) == 0) break;
            samples = std::move(block[0]);
            at = 0;
        }
        // Buffers of 256 frames, cut where a tick falls.
        const size_t untilTick = kTickSamples - consumed % kTickSamples;
        const size_t n = std::min({static_cast<size_t>(kBuffer), untilTick, samples.size() - at});
        std::copy(samples.begin() + at, samples.begin() + at + n, buffer.begin());
        float* buffers[] = {buffer.data()};
        loop.micInputReceived(static_cast<uint32_t>(n), buffers, 1);
        consumed += n;
        at += n;
        if (consumed % kTickSamples != 0) continue;

        ++ticks;
        loop.findNewPitch();
        const krt::TuningTick& tick = loop.lastTick();
        const std::optional<int32_t> current = loop.currentNote();
        const double t = static_cast<double>(ticks) / 10.0;
        if (json) {
            std::string line = "{\"t\":" + krt::formatDouble(t);
            line += ",\"period\":" + jsonNumber(tick.period, 1);
            line += ",\"note\":" + (tick.note ? std::to_string(*tick.note) : "null");
            line += ",\"count\":" + std::to_string(loop.newNoteCount());
            line += ",\"current\":" + (current ? std::to_string(*current) : "null");
            line += ",\"name\":" +
                    (current ? jsonString(krt::getNoteNameByNote(*current)) : std::string("null"));
            line += ",\"hz\":" + (tick.note ? jsonNumber(tick.hz, 2) : "null");
            line += ",\"cents\":" + (tick.note ? jsonNumber(tick.cents, 2) : "null");
            line += "}";
            std::printf("%s\n", line.c_str());
        } else if (current && current != shown) {
            std::printf("%.2f s  %s  (MIDI %d)  %.1f Hz  %.1f cents\n", t,
                        krt::getNoteNameByNote(*current).c_str(), *current, rounded(tick.hz, 1),
                        rounded(tick.cents, 1));
        }
        shown = current;
    }
    std::fflush(stdout);
    return input.error().empty() && consumed > 0;
}

}  // namespace

int runDetect(int argc, char** argv) {
    Args args(argc, argv, {"reference"}, {"json"});
    if (args.has("help")) {
        printHelp(stdout);
        return 0;
    }
    const std::optional<double> reference = args.number("reference");
    if (!args.ok()) {
        std::fprintf(stderr, "krtuner-cli detect: %s\n", args.error().c_str());
        return 2;
    }
    if (args.positional().empty()) {
        std::fprintf(stderr, "krtuner-cli detect: no file given\n\n");
        printHelp(stderr);
        return 2;
    }
    if (reference && !(*reference >= kLowestReference && *reference <= kHighestReference)) {
        std::fprintf(stderr,
                     "krtuner-cli detect: --reference must lie between %.1f and %.1f Hz (got %g)\n",
                     kLowestReference, kHighestReference, *reference);
        return 2;
    }

    // The stored options; the note option is set to detect in memory only
    // (this command never saves).
    krt::Settings& settings = krt::Settings::sharedSettings();
    float referencePitch = 0;
    if (reference) {
        referencePitch = static_cast<float>(*reference);
    } else {
        referencePitch = settings.getRP();
        if (!(referencePitch >= kLowestReference && referencePitch <= kHighestReference)) {
            std::fprintf(
                stderr,
                "krtuner-cli detect: stored reference pitch %g Hz is unusable, using 440.0 Hz\n",
                referencePitch);
            referencePitch = 440.0f;
        }
    }
    settings.setNoteOption(0);

    const bool json = args.has("json");
    const bool several = args.positional().size() > 1;
    int status = 0;
    for (const std::string& path : args.positional()) {
        krt::AudioInputStream input;
        std::string error;
        if (!input.open(path, kRate, &error)) {
            std::fprintf(stderr, "krtuner-cli detect: %s: %s\n", path.c_str(), error.c_str());
            status = 1;
            continue;
        }
        if (input.expectedFrames() == 0) {
            std::fprintf(stderr, "krtuner-cli detect: %s: contains no audio\n", path.c_str());
            status = 1;
            continue;
        }
        if (several && !json) std::printf("%s:\n", path.c_str());
        // The loop's per-tick log lines ("new note ...") are the app's
        // diagnostics; here the result is the output.
        const krt::LogSink previous = krt::setLogSink([](const std::string&) {});
        const bool complete = detectNotes(input, referencePitch, json, settings);
        krt::setLogSink(previous);
        if (!complete) {
            std::fprintf(stderr, "krtuner-cli detect: %s: %s\n", path.c_str(),
                         input.error().empty() ? "contains no audio" : input.error().c_str());
            status = 1;
        }
    }
    return status;
}

}  // namespace cli
