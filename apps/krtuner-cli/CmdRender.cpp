// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// krtuner-cli render: plays notes or a Standard MIDI File through the sample
// player and its effects, faster than real time, into a stereo 48 kHz WAV file.

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "apps/krtuner-cli/Commands.h"
#include "apps/krtuner-cli/NoteNaming.h"
#include "apps/krtuner-cli/Progress.h"
#include "apps/krtuner-cli/Sounds.h"
#include "apps/krtuner-cli/TuningOptions.h"
#include "engine/NoteMappingBuild.h"
#include "engine/OfflineRender.h"
#include "engine/TuningStrides.h"
#include "platform/AudioFileReader.h"
#include "platform/NumberText.h"
#include "platform/Paths.h"

namespace cli {

namespace {

const char* const kDescription =
    "Plays notes, or a Standard MIDI File, through the sample player and its\n"
    "effects (early reflections, delay, reverb) and writes a stereo 48 kHz WAV.";

constexpr double kLongestRender = 3600.0;  // seconds

// A note the library has no sample for, or whose sample files cannot be
// read, renders as silence; say so rather than leave a silent file
// unexplained. False when nothing asked for can sound because of unreadable
// files: the render would only write silence.
bool checkNotes(const KRSamplerPlayer* player, const std::vector<KRRenderEvent>& events) {
    std::set<std::pair<int32_t, int32_t>> asked;  // (channel, note)
    for (const auto& e : events)
        if (e.type == KRRenderEvent::Type::NoteOn && e.data2 > 0) asked.insert({e.channel, e.data1});
    bool playable = false, unreadable = false;
    for (const auto& [channel, note] : asked) {
        switch (KRSamplerPlayer_noteSound(player, note, channel)) {
            case KRNoteSound::Playable:
                playable = true;
                break;
            case KRNoteSound::NoSample:
                std::fprintf(stderr,
                             "krtuner-cli render: warning: the library has no sample for note %d "
                             "(channel %d); it stays silent\n",
                             note, channel + 1);
                break;
            case KRNoteSound::Unreadable:
                unreadable = true;
                std::fprintf(stderr,
                             "krtuner-cli render: the sample files of note %d (channel %d) cannot "
                             "be read; it stays silent\n",
                             note, channel + 1);
                break;
        }
    }
    return playable || !unreadable;
}

bool parseNotes(const std::string& text, std::vector<int32_t>* notes, std::string* error) {
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string piece =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto value = parseNoteName(piece);
        if (!value) {
            *error = "--notes: '" + piece + "' is not a MIDI note number (0-127) or a note name (" +
                     noteSyntaxHint() + ")";
            return false;
        }
        notes->push_back(*value);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return !notes->empty();
}

struct RenderOptions {
    Text library, notes, midi, sound;
    Number velocity, duration, reference, tail;
    bool mono = false, dry = false, loaderThread = false;
    TuningChoice tuning;
    std::vector<std::string> outputs;
};

int runRender(const RenderOptions& o, CLI::App* app) {
    if (o.outputs.size() != 1) {
        std::fprintf(stderr, "krtuner-cli render: give exactly one output file (OUT.wav)\n\n%s",
                     helpText(app).c_str());
        return 2;
    }
    const std::string outPath = o.outputs[0];
    const double velocity = o.velocity.valueOr(100);
    const double duration = o.duration.valueOr(2.0);
    const double tail = o.tail.valueOr(1.5);
    if (velocity < 1 || velocity > 127 || velocity != std::floor(velocity)) {
        std::fprintf(stderr,
                     "krtuner-cli render: --velocity must be a whole number from 1 to 127\n");
        return 2;
    }
    if (!(duration > 0) || duration > kLongestRender) {
        std::fprintf(
            stderr,
            "krtuner-cli render: --duration must be more than 0 and at most 3600 seconds\n");
        return 2;
    }
    const std::optional<double> chosenReference = chosenReferencePitch(o.reference, "render");
    if (!chosenReference) return 2;
    const double reference = *chosenReference;
    if (!(tail >= 0) || tail > 60) {
        std::fprintf(stderr, "krtuner-cli render: --tail must lie between 0 and 60 seconds\n");
        return 2;
    }
    int tuningStatus = 0;
    const std::optional<krt::TuningSystem> system =
        chosenTuningSystem(o.tuning, "render", &tuningStatus);
    if (!system) return tuningStatus;
    if (o.midi.given && o.notes.given) {
        std::fprintf(stderr, "krtuner-cli render: give either --notes or --midi, not both\n");
        return 2;
    }

    std::vector<KRRenderEvent> events;
    double length = 0;
    if (auto midi = o.midi.get()) {
        std::string error;
        if (!KRLoadMidiFileEvents(*midi, &events, &error)) {
            std::fprintf(stderr, "krtuner-cli render: %s\n", error.c_str());
            return 1;
        }
        if (!error.empty()) warn("render", "warning: " + error);
        double end = 0;
        for (const auto& e : events) end = std::max(end, e.time);
        if (end + tail > kLongestRender) {
            std::fprintf(stderr,
                         "krtuner-cli render: %s lasts %.0f s; at most %.0f s can be rendered\n",
                         midi->c_str(), end, kLongestRender);
            return 1;
        }
        if (events.empty()) warn("render", *midi + " holds no notes");
        // Whatever still sounds at the end is released there.
        for (int32_t ch = 0; ch < 16; ++ch)
            events.push_back({end, KRRenderEvent::Type::AllNotesOff, ch, 0, 0});
        length = end + tail;
    } else {
        std::vector<int32_t> notes;
        std::string error;
        if (!parseNotes(o.notes.valueOr("69"), &notes, &error)) {
            std::fprintf(stderr, "krtuner-cli render: %s\n", error.c_str());
            return 2;
        }
        const bool mono = o.mono;
        const int32_t v = static_cast<int32_t>(velocity);
        if (mono) {
            // Legato line: each key goes down before the previous one comes up.
            const double step = duration / static_cast<double>(notes.size());
            for (size_t i = 0; i < notes.size(); ++i) {
                events.push_back(
                    {step * static_cast<double>(i), KRRenderEvent::Type::NoteOn, 0, notes[i], v});
                if (i > 0)
                    events.push_back({step * static_cast<double>(i), KRRenderEvent::Type::NoteOff,
                                      0, notes[i - 1], 0});
            }
            events.push_back({duration, KRRenderEvent::Type::NoteOff, 0, notes.back(), 0});
        } else {
            for (int32_t n : notes) events.push_back({0.0, KRRenderEvent::Type::NoteOn, 0, n, v});
            for (int32_t n : notes)
                events.push_back({duration, KRRenderEvent::Type::NoteOff, 0, n, 0});
        }
        length = duration + tail;
    }

    // Refuse an output path that cannot be written before rendering anything.
    const std::string outFolder = krt::paths::parentDirectory(outPath);
    if (!outFolder.empty() && !krt::paths::isDirectory(outFolder)) {
        std::fprintf(stderr, "krtuner-cli render: cannot write %s: folder %s does not exist\n",
                     outPath.c_str(), outFolder.c_str());
        return 1;
    }
    if (krt::paths::isDirectory(outPath)) {
        std::fprintf(stderr, "krtuner-cli render: cannot write %s: it is a folder\n",
                     outPath.c_str());
        return 1;
    }

    const std::string library =
        o.library.valueOr(krt::paths::sampleLibraryDirectory());
    if (!krt::paths::isDirectory(library)) {
        std::fprintf(stderr, "krtuner-cli render: sample library folder %s does not exist\n",
                     library.c_str());
        return 1;
    }

    // Never over the MIDI file or inside the library it reads.
    std::vector<std::string> inputs;
    if (o.midi.given) inputs.push_back(o.midi.value);
    if (!outputAllowed("render", outPath, inputs, {library})) return 1;

    std::string problem;
    const std::optional<Sound> sound = chosenSound(o.sound.get(), library, "render", &problem);
    if (!sound) return fail("render", 2, problem);

    setting config;
    KRSetting_initDefaults(&config);
    auto player = std::make_unique<KRSamplerPlayer>();
    KRSamplerPlayer_init(player.get(), &config);
    std::string error;
    KRNoteMappingBuildStats stats;
    const double loadStart = KRHostTimeSeconds();
    if (!KRSamplerPlayer_loadLibrary(player.get(), library, &error, &stats)) {
        std::fprintf(stderr, "krtuner-cli render: %s\n", error.c_str());
        KRSamplerPlayer_destroy(player.get());
        return 1;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "library %s: %d sample files, %d unreadable, loaded in %.2f s\n",
                 library.c_str(), stats.filesOpened, stats.filesFailed,
                 KRHostTimeSeconds() - loadStart);
    for (int32_t c = 0; c < player->channelCount; ++c) {
        KRSamplerPlayer_setCategoryIndex(player.get(), sound->index, c);
        KRSamplerPlayer_setFlag(player.get(), KRChannelFlag::Looping, sound->sustained, c);
    }
    if (!checkNotes(player.get(), events)) {
        KRSamplerPlayer_destroy(player.get());
        return 1;
    }
    // Every note at its tuning-system frequency, through the samples' pitch ratios.
    if (!system->isDefault()) {
        KRTuningStrides strides;
        KRTuningStrides_apply(&strides, player.get(), *system);
        std::fprintf(stderr, "tuning: %s\n", tuningDescription(*system).c_str());
    }
    // Poly for plain chords and MIDI files; mono legato on request.
    for (int32_t c = 0; c < player->channelCount; ++c)
        KRSamplerPlayer_setPoly(player.get(), !o.mono, c);

    // The output is written as it is rendered: memory does not grow with its length.
    const double rate = config.audioAudioOutputDes.mSampleRate;
    krt::WavWriter writer;
    if (!writer.open(outPath, 2, rate, &error, static_cast<int64_t>(length * rate))) {
        std::fprintf(stderr, "krtuner-cli render: %s\n", error.c_str());
        KRSamplerPlayer_destroy(player.get());
        return 1;
    }
    const double renderStart = KRHostTimeSeconds();
    KRRenderOptions options;
    options.referencePitch = reference;
    options.effects = !o.dry;
    options.offlinePath = !o.loaderThread;
    Progress progress(length, "s");
    options.progress = [&](double seconds) { progress.update(seconds, "rendered"); };
    const bool written = KRSamplerPlayer_renderEventsTo(
        player.get(), events, length, options,
        [&](const float* const* data, uint32_t count, uint32_t frames) {
            const float* stereo[2] = {data[0], count > 1 ? data[1] : data[0]};
            return writer.write(stereo, frames);
        });
    progress.finish();
    const double renderSeconds = KRHostTimeSeconds() - renderStart;
    const double teardownStart = KRHostTimeSeconds();
    KRSamplerPlayer_destroy(player.get());
    std::fprintf(stderr, "rendered in %.2f s, teardown %.2f s\n", renderSeconds,
                 KRHostTimeSeconds() - teardownStart);
    if (!written || !writer.commit(&error)) {
        std::fprintf(stderr, "krtuner-cli render: %s\n",
                     written ? error.c_str() : writer.error().c_str());
        return 1;
    }
    std::fprintf(stderr, "wrote %s: %.2f s, stereo 48000 Hz, peak %.3f\n", outPath.c_str(), length,
                 writer.peak());
    warnAboutPeaks("render", writer.peak());
    return 0;
}

}  // namespace

Command addRender(CLI::App& cli) {
    auto o = std::make_shared<RenderOptions>();
    CLI::App* app =
        addCommand(cli, "render", "render notes or a MIDI file through the sampler to a WAV file",
                   "OUT.wav [OPTIONS]", kDescription);
    addText(app, "--library", &o->library,
            "sample library folder holding mappingInstruction.kr (default: the library that "
            "comes with KRTuner)",
            "DIR");
    addText(app, "--notes", &o->notes,
            "notes as MIDI numbers or names, comma separated (default 69, A5); struck together",
            "LIST");
    addNumber(app, "--velocity", &o->velocity, "velocity 1-127 (default 100)", "V");
    addNumber(app, "--duration", &o->duration,
              "seconds the notes are held (default 2); with --midi, the length is the file's "
              "plus the release tail",
              "S");
    app->add_flag("--mono", o->mono,
                  "monophonic legato: the notes follow one another, each gliding from the "
                  "previous one");
    addText(app, "--midi", &o->midi, "play a Standard MIDI File instead of --notes", "FILE.mid");
    addReferenceOption(app, &o->reference);
    addNumber(app, "--tail", &o->tail, "seconds rendered after the last release (default 1.5)",
              "S");
    addSoundOption(app, &o->sound);
    addTuningOptions(app, &o->tuning);
    app->add_flag("--dry", o->dry, "leave out the effects");
    app->add_flag("--loader-thread", o->loaderThread,
                  "stamp every render call as real time, so the loader thread reads the sample "
                  "data as in live playback (slower; the same audio as the default, where the "
                  "render reads it)");
    app->add_option("OUT.wav", o->outputs, "the WAV file to write")->type_name("OUT.wav");
    return {app, [o, app] { return runRender(*o, app); }};
}

}  // namespace cli
