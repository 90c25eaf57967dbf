// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// krtuner-cli detect: finds the notes of recordings exactly as the tuner does
// live. The first channel goes through the tuning loop's microphone path in
// 256-frame buffers at 48000 Hz, and the 0.1 s analysis tick runs after every
// 4800 input samples, so a recording gives the same notes as playing it into
// the microphone.

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/krtuner-cli/Commands.h"
#include "apps/krtuner-cli/Json.h"
#include "apps/krtuner-cli/NoteNaming.h"
#include "apps/krtuner-cli/TuningOptions.h"
#include "platform/AudioFileReader.h"
#include "platform/NumberText.h"
#include "tuner/NoteNames.h"
#include "tuner/Settings.h"
#include "tuner/TunedFrequencies.h"
#include "tuner/TuningLoop.h"

namespace cli {

namespace {

constexpr double kRate = 48000.0;
constexpr uint32_t kBuffer = 256;
constexpr size_t kTickSamples = 4800;  // 0.1 s

const char* const kDescription =
    "Finds the notes of recordings (WAV, FLAC, OGG, MP3, ...) the way the tuner does\n"
    "live: the first channel, converted to 48000 Hz, is fed as 256-frame microphone\n"
    "buffers and analysed every 0.1 s of audio; a note becomes current after four\n"
    "identical detections in a row. Notes are named as on the tuner's screen\n"
    "(MIDI 69 is A5) unless --names scientific is given.\n\n"
    "output: one line per change of the current note, for example\n"
    "  0.40 s  A5  (MIDI 69)  440.0 Hz  -0.3 cents\n"
    "(time of the tick, note, refined frequency, deviation from the note at the\n"
    "reference pitch). With --temperament the notes and deviations are measured\n"
    "against the tuning system's targets: A (MIDI 69) stays at the reference pitch\n"
    "and the other notes are placed from it.";

const char* const kFooter =
    "--json gives one JSON object per tick and line instead:\n"
    "  {\"file\":\"a.wav\",\"t\":0.4,\"period\":109.0,\"note\":69,\"count\":3,\"current\":69,\n"
    "   \"name\":\"A5\",\"hz\":440.02,\"cents\":0.08}\n"
    "file: the recording; t: seconds of audio consumed; period: the detector's result in samples (0 for\n"
    "none); note: MIDI note of this tick's detection (null for none); count:\n"
    "stability count; current: the current MIDI note (null before the first); name:\n"
    "its name; hz, cents: refined frequency and deviation (null without a detection).\n\n"
    "A file that cannot be read is reported on standard error (and with --json as\n"
    "{\"file\":...,\"error\":...} on standard output) and skipped; the exit status\n"
    "is then 1.";

// Rounded to `decimals` places, without a "-0".
double rounded(double v, int decimals) {
    const double scale = std::pow(10.0, decimals);
    const double r = std::round(v * scale) / scale;
    return r == 0.0 ? 0.0 : r;
}

// Runs one recording, read block by block, through a fresh tuning loop.
// False when the file could not be read to its end (error() of the stream).
bool detectNotes(const std::string& file, krt::AudioInputStream& input, float referencePitch,
                 const krt::TuningSystem& system, bool json, krt::Settings& settings) {
    krt::TunedFrequencies frequencies(system, referencePitch);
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
        const float* buffers[] = {buffer.data()};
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
            Json line;
            line["file"] = file;
            line["t"] = jsonRounded(t, 1);
            line["period"] = jsonRounded(tick.period, 1);
            line["note"] = tick.note ? Json(*tick.note) : Json();
            line["count"] = loop.newNoteCount();
            line["current"] = current ? Json(*current) : Json();
            line["name"] = current ? Json(noteName(*current)) : Json();
            line["hz"] = tick.note ? jsonRounded(tick.hz, 2) : Json();
            line["cents"] = tick.note ? jsonRounded(tick.cents, 2) : Json();
            printJson(line);
        } else if (current && current != shown) {
            std::printf("%.2f s  %s  (MIDI %d)  %.1f Hz  %.1f cents\n", t,
                        noteName(*current).c_str(), *current, rounded(tick.hz, 1),
                        rounded(tick.cents, 1));
        }
        shown = current;
    }
    std::fflush(stdout);
    return input.error().empty() && consumed > 0;
}

struct DetectOptions {
    bool json = false;
    Number reference;
    TuningChoice tuning;
    std::vector<std::string> files;
};

int runDetect(const DetectOptions& o, CLI::App* app) {
    if (o.files.empty()) {
        fail("detect", 2, "no file given");
        std::fprintf(stderr, "\n%s", helpText(app).c_str());
        return 2;
    }
    const std::optional<double> chosenReference = chosenReferencePitch(o.reference, "detect");
    if (!chosenReference) return 2;

    // The stored options; the note option is set to detect in memory only
    // (this command never saves).
    krt::Settings settings(krt::Settings::ReadOnly{});
    const float referencePitch = static_cast<float>(*chosenReference);
    settings.setNoteOption(0);
    int status = 0;
    const std::optional<krt::TuningSystem> system = chosenTuningSystem(o.tuning, "detect", &status);
    if (!system) return status;

    const bool json = o.json;
    const bool several = o.files.size() > 1;
    for (const std::string& path : o.files) {
        krt::AudioInputStream input;
        std::string error;
        const bool opened = input.open(path, kRate, &error);
        if (opened && input.expectedFrames() == 0) error = "contains no audio";
        if (!opened || !error.empty()) {
            if (error.empty()) error = "cannot be read";
            // With --json the error is a line of the output as well.
            if (json) printJson(Json{{"file", path}, {"error", error}});
            std::fprintf(stderr, "krtuner-cli detect: %s: %s\n", path.c_str(), error.c_str());
            status = 1;
            continue;
        }
        if (several && !json) std::printf("%s:\n", path.c_str());
        if (!detectNotes(path, input, referencePitch, *system, json, settings)) {
            error = input.error().empty() ? "contains no audio" : input.error();
            if (json) printJson(Json{{"file", path}, {"error", error}});
            std::fprintf(stderr, "krtuner-cli detect: %s: %s\n", path.c_str(), error.c_str());
            status = 1;
        }
    }
    return status;
}

}  // namespace

Command addDetect(CLI::App& cli) {
    auto o = std::make_shared<DetectOptions>();
    CLI::App* app = addCommand(cli, "detect", "find the notes of recordings (WAV, FLAC, OGG, MP3)",
                               "[--json] [--reference HZ] FILE...\n"
                               "                        [--temperament NAME|FILE.scl [--kbm FILE.kbm]] "
                               "[--root NOTE] [--stretch]",
                               kDescription, kFooter);
    app->add_flag("--json", o->json, "one JSON object per tick and line (below)");
    addReferenceOption(app, &o->reference);
    addTuningOptions(app, &o->tuning);
    app->add_option("FILE", o->files, "recordings to analyse")->type_name("FILE");
    return {app, [o, app] { return runDetect(*o, app); }};
}

}  // namespace cli
