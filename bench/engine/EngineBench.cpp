// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// CPU cost of the sample player at 256-frame buffers, as a fraction of real
// time: per voice and for 16 voices with the effects chain, and beside it
// FluidSynth rendering the same note pattern to a file (its own reverb and
// chorus), timed in the same run.
//
//   engine_bench [--fluid-seconds S] [benchmark options]
//
// The default sample library is taken from the resources folder
// (KRTUNER_RESOURCES or the build tree); the SoundFont from KRT_SOUNDFONT or
// /usr/share/sounds/sf2/TimGM6mb.sf2.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/NoteMappingBuild.h"
#include "engine/OfflineRender.h"
#include "engine/SamplerPlayer.h"
#include "platform/Paths.h"

namespace {

constexpr uint32_t kBlock = 256;
constexpr double kRate = 48000.0;
constexpr double kBlockSeconds = kBlock / kRate;
// The note pattern: 16 notes, two octaves of a C major scale from C3.
const int kNotes[16] = {48, 50, 52, 53, 55, 57, 59, 60, 62, 64, 65, 67, 69, 71, 72, 74};

struct Player {
    setting config;
    std::unique_ptr<KRSamplerPlayer> p = std::make_unique<KRSamplerPlayer>();
    bool ok = false;
    Player() {
        KRSetting_initDefaults(&config);
        KRSamplerPlayer_init(p.get(), &config);
        std::string error;
        ok = KRSamplerPlayer_loadLibrary(p.get(), krt::paths::sampleLibraryDirectory(), &error);
        if (!ok) std::fprintf(stderr, "engine_bench: %s\n", error.c_str());
        KRSamplerPlayer_setPoly(p.get(), true, 0);
    }
    ~Player() { KRSamplerPlayer_destroy(p.get()); }
};

Player& sharedPlayer() {
    static Player player;
    return player;
}

void startVoices(KRSamplerPlayer* p, int count) {
    KRSamplerPlayer_releaseAll(p);
    // Let earlier voices end.
    std::vector<float> l(kBlock), r(kBlock);
    AudioBufferList list;
    list.mNumberBuffers = 2;
    list.mBuffers[0] = {1, kBlock * 4, l.data()};
    list.mBuffers[1] = {1, kBlock * 4, r.data()};
    for (int i = 0; i < 40; ++i)
        KRSamplerCore_render(&p->core, &list, kBlock, p->core.lastRenderTime + kBlockSeconds, 1.0,
                             1.0);
    KRSamplerCore_waitForRefills(&p->core, 5.0);
    KRSamplerPlayer_setFlag(p, KRChannelFlag::Looping, true,
                            0);  // voices sound for as long as we measure
    for (int i = 0; i < count; ++i) KRSamplerPlayer_noteOn(p, kNotes[i % 16], 100, 0);
}

// One render call of 256 frames on this thread, stamped as real time (online:
// the loader thread reads the files; we wait for it outside the timing).
void BM_Render(benchmark::State& state) {
    Player& player = sharedPlayer();
    if (!player.ok) {
        state.SkipWithError("no default sample library");
        return;
    }
    KRSamplerPlayer* p = player.p.get();
    const int voices = static_cast<int>(state.range(0));
    const bool effects = state.range(1) != 0;
    startVoices(p, voices);
    std::vector<float> l(kBlock), r(kBlock);
    AudioBufferList list;
    list.mNumberBuffers = 2;
    list.mBuffers[0] = {1, kBlock * 4, l.data()};
    list.mBuffers[1] = {1, kBlock * 4, r.data()};
    double clock = p->core.lastRenderTime;
    double spent = 0;
    for (auto _ : state) {
        clock += kBlockSeconds;
        const double start = KRHostTimeSeconds();
        if (effects)
            KRSamplerPlayer_renderWithEffects(p, &list, kBlock, clock, 1.0, 1.0, 1.0f);
        else
            KRSamplerCore_render(&p->core, &list, kBlock, clock, 1.0, 1.0);
        spent += KRHostTimeSeconds() - start;
        benchmark::DoNotOptimize(l.data());
        state.PauseTiming();
        KRSamplerCore_waitForRefills(&p->core, 5.0);
        state.ResumeTiming();
    }
    int sounding = 0;
    for (int32_t i = 0; i < p->core.voiceCount; ++i)
        sounding += p->core.voices[i].active.load() ? 1 : 0;
    state.counters["voices"] = sounding;
    // Share of one core that rendering in real time takes (256 frames = 5.33 ms).
    state.counters["rt_fraction"] =
        spent / (kBlockSeconds * static_cast<double>(state.iterations()));
    KRSamplerPlayer_releaseAll(p);
}
BENCHMARK(BM_Render)->Args({1, 0})->Args({16, 0})->Args({16, 1})->Args({0, 1})->Unit(
    benchmark::kMicrosecond);

// Reading a Standard MIDI File of N tracks of one note each: the time should
// grow with the number of events, not with tracks x events.
void BM_MidiFileTracks(benchmark::State& state) {
    const int tracks = static_cast<int>(state.range(0));
    std::vector<uint8_t> b = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    b.push_back(static_cast<uint8_t>(tracks >> 8));
    b.push_back(static_cast<uint8_t>(tracks & 0xFF));
    b.push_back(0);
    b.push_back(96);
    for (int t = 0; t < tracks; ++t) {
        const uint8_t body[] = {0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
        b.insert(b.end(), {'M', 'T', 'r', 'k', 0, 0, 0, sizeof body});
        b.insert(b.end(), body, body + sizeof body);
    }
    std::vector<KRRenderEvent> events;
    std::string error;
    for (auto _ : state) {
        KRParseMidiFileEvents(b.data(), b.size(), &events, &error);
        benchmark::DoNotOptimize(events.data());
    }
    state.counters["events_per_s"] = benchmark::Counter(
        static_cast<double>(2 * tracks), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MidiFileTracks)->Arg(1000)->Arg(16000)->Arg(65535)->Unit(benchmark::kMillisecond);

// --- the same pattern through FluidSynth and through the player -------------

void put16(std::string& s, int v) {
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v & 0xFF));
}
void put32(std::string& s, uint32_t v) {
    for (int k = 3; k >= 0; --k) s.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}
void putVar(std::string& s, uint32_t v) {
    char bytes[5];
    int n = 0;
    bytes[n++] = static_cast<char>(v & 0x7F);
    while ((v >>= 7) != 0) bytes[n++] = static_cast<char>((v & 0x7F) | 0x80);
    while (n > 0) s.push_back(bytes[--n]);
}

// 16 notes struck together and held `seconds` (120 bpm, 480 ticks per quarter).
void writePatternMidi(const std::string& path, double seconds) {
    std::string track;
    for (int n : kNotes) {
        putVar(track, 0);
        track += {static_cast<char>(0x90), static_cast<char>(n), static_cast<char>(100)};
    }
    const uint32_t ticks = static_cast<uint32_t>(seconds * 960);
    for (size_t i = 0; i < 16; ++i) {
        putVar(track, i == 0 ? ticks : 0);
        track += {static_cast<char>(0x80), static_cast<char>(kNotes[i]), 0};
    }
    putVar(track, 0);
    track += {static_cast<char>(0xFF), 0x2F, 0};
    std::string file = "MThd";
    put32(file, 6);
    put16(file, 0);
    put16(file, 1);
    put16(file, 480);
    file += "MTrk";
    put32(file, static_cast<uint32_t>(track.size()));
    file += track;
    std::ofstream(path, std::ios::binary) << file;
}

double childCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double selfCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

void compareWithFluidSynth(double seconds) {
    const char* sf = std::getenv("KRT_SOUNDFONT");
    const std::string soundfont = sf != nullptr ? sf : "/usr/share/sounds/sf2/TimGM6mb.sf2";
    char dir[] = "/tmp/krt-engine-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    const std::string midi = std::string(dir) + "/pattern.mid";
    const std::string wav = std::string(dir) + "/fluid.wav";
    writePatternMidi(midi, seconds);
    const double audio = seconds + 0.0;

    std::printf("\nSame pattern (16 notes held %.1f s, 48 kHz stereo, rendered to a file)\n",
                seconds);
    // FluidSynth, with its default reverb and chorus on.
    if (access(soundfont.c_str(), R_OK) == 0) {
        const double before = childCpuSeconds();
        const double wallStart = KRHostTimeSeconds();
        const pid_t pid = fork();
        if (pid == 0) {
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execlp("fluidsynth", "fluidsynth", "-F", wav.c_str(), "-r", "48000", "-ni",
                   soundfont.c_str(), midi.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const double wall = KRHostTimeSeconds() - wallStart;
        const double cpu = childCpuSeconds() - before;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            std::printf(
                "  fluidsynth %-28s cpu %.3f s wall %.3f s  = %.4f of real time, %.5f per voice\n",
                soundfont.substr(soundfont.rfind('/') + 1).c_str(), cpu, wall, cpu / audio,
                cpu / audio / 16);
        else
            std::printf("  fluidsynth could not run (exit %d)\n", WEXITSTATUS(status));
    } else {
        std::printf("  no SoundFont at %s: FluidSynth skipped\n", soundfont.c_str());
    }

    // The player through renderEvents: voices, effects, refills read on this thread.
    Player& player = sharedPlayer();
    if (player.ok) {
        KRSamplerPlayer* p = player.p.get();
        KRSamplerPlayer_releaseAll(p);
        KRSamplerPlayer_setFlag(p, KRChannelFlag::Looping, true, 0);
        std::vector<KRRenderEvent> events;
        std::string error;
        KRLoadMidiFileEvents(midi, &events, &error);
        for (int32_t c = 0; c < 16; ++c)
            events.push_back({seconds, KRRenderEvent::Type::AllNotesOff, c, 0, 0});
        KRRenderOptions options;
        options.offlinePath = true;
        std::vector<std::vector<float>> out;
        const double before = selfCpuSeconds();
        const double wallStart = KRHostTimeSeconds();
        KRSamplerPlayer_renderEvents(p, events, audio, options, &out);
        const double cpu = selfCpuSeconds() - before;
        const double wall = KRHostTimeSeconds() - wallStart;
        std::printf(
            "  KRTuner player + effects (render thread reads)  cpu %.3f s wall %.3f s  = %.4f of "
            "real time, "
            "%.5f per voice\n",
            cpu, wall, cpu / audio, cpu / audio / 16);
        KRSamplerPlayer_setFlag(p, KRChannelFlag::Looping, false, 0);
    }
    std::printf("\n");
    std::fflush(stdout);
    std::remove(midi.c_str());
    std::remove(wav.c_str());
    rmdir(dir);
}

}  // namespace

int main(int argc, char** argv) {
    double fluidSeconds = 20.0;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fluid-seconds") == 0 && i + 1 < argc) {
            fluidSeconds = std::atof(argv[++i]);
            continue;
        }
        rest.push_back(argv[i]);
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    std::fflush(stdout);
    if (fluidSeconds > 0) compareWithFluidSynth(fluidSeconds);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
