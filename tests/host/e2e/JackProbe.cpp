// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// krt-jack-probe: a separate JACK client that drives krtuner-cli from outside
// in the end-to-end checks.
//
//   krt-jack-probe note --midi-to PORT --record-from PORT [--note N] [--seconds S]
//                       [--max-cents C]
//       sends a note-on to PORT, records the audio port, and checks that the
//       recording is not silent and has the note's pitch (A = 440 Hz) within C
//       cents (default 50). Prints
//       the level, the pitch and the time from the note-on to the first
//       non-silent sample.
//   krt-jack-probe tone --to PORT [--hz F] [--seconds S]
//       plays a sine into PORT.
//
// Exit status 0 when the check passes, 1 when it fails, 2 on usage errors.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <string>
#include <thread>
#include <vector>

namespace {

struct State {
    jack_client_t* client = nullptr;
    jack_port_t* midiOut = nullptr;
    jack_port_t* audioIn = nullptr;
    jack_port_t* audioOut = nullptr;
    // note mode
    std::atomic<int> note{69};
    std::atomic<bool> sendNoteOn{false};
    std::atomic<bool> sendNoteOff{false};
    std::atomic<bool> recording{false};
    std::atomic<jack_nframes_t> noteFrame{0};
    std::atomic<bool> noteSent{false};
    std::vector<float> recorded;
    std::atomic<size_t> recordedFrames{0};
    // Where the recording jumps in time (a loaded machine skipped this
    // client's cycles): the recorded index and the server's frame time there.
    // The first entry is the recording's start.
    static constexpr size_t kMaxRuns = 256;
    size_t runIndex[kMaxRuns] = {};
    jack_nframes_t runFrame[kMaxRuns] = {};
    std::atomic<size_t> runs{0};
    jack_nframes_t nextFrame = 0;
    // tone mode
    double phase = 0;
    double phaseStep = 0;
    std::atomic<bool> shutdown{false};
};

State g;

int process(jack_nframes_t frames, void*) {
    const jack_nframes_t cycleStart = jack_last_frame_time(g.client);
    if (g.midiOut) {
        void* buffer = jack_port_get_buffer(g.midiOut, frames);
        jack_midi_clear_buffer(buffer);
        if (g.sendNoteOn.exchange(false)) {
            const unsigned char on[3] = {0x90, static_cast<unsigned char>(g.note.load()), 100};
            jack_midi_event_write(buffer, 0, on, 3);
            g.noteFrame.store(cycleStart);
            g.noteSent.store(true);
        }
        if (g.sendNoteOff.exchange(false)) {
            const unsigned char off[3] = {0x80, static_cast<unsigned char>(g.note.load()), 0};
            jack_midi_event_write(buffer, 0, off, 3);
        }
    }
    if (g.audioIn && g.recording.load()) {
        auto* in = static_cast<const float*>(jack_port_get_buffer(g.audioIn, frames));
        size_t done = g.recordedFrames.load();
        const size_t runs = g.runs.load();
        if ((done == 0 || cycleStart != g.nextFrame) && runs < State::kMaxRuns) {
            g.runIndex[runs] = done;
            g.runFrame[runs] = cycleStart;
            g.runs.store(runs + 1);
        }
        g.nextFrame = cycleStart + frames;
        const size_t n = std::min<size_t>(frames, g.recorded.size() - done);
        std::memcpy(g.recorded.data() + done, in, n * sizeof(float));
        g.recordedFrames.store(done + n);
        if (done + n >= g.recorded.size()) g.recording.store(false);
    }
    if (g.audioOut) {
        auto* out = static_cast<float*>(jack_port_get_buffer(g.audioOut, frames));
        for (jack_nframes_t i = 0; i < frames; ++i) {
            out[i] = 0.5f * static_cast<float>(std::sin(g.phase));
            g.phase += g.phaseStep;
            if (g.phase > 2 * M_PI) g.phase -= 2 * M_PI;
        }
    }
    return 0;
}

void onShutdown(void*) {
    g.shutdown.store(true);
}

const char* option(int argc, char** argv, const char* name, const char* fallback) {
    for (int i = 0; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], name)) return argv[i + 1];
    return fallback;
}

bool openClient() {
    jack_status_t status{};
    g.client = jack_client_open("krt-probe", JackNoStartServer, &status);
    if (!g.client) {
        std::fprintf(stderr, "krt-jack-probe: no JACK server\n");
        return false;
    }
    jack_set_process_callback(g.client, process, nullptr);
    jack_on_shutdown(g.client, onShutdown, nullptr);
    return true;
}

// The ports the server lists, with their direction and connections, for a
// failure message that shows what was there.
std::string portList() {
    std::string text;
    if (const char** ports = jack_get_ports(g.client, nullptr, nullptr, 0)) {
        for (const char** p = ports; *p; ++p) {
            jack_port_t* port = jack_port_by_name(g.client, *p);
            const bool input = port && (jack_port_flags(port) & JackPortIsInput);
            text += std::string(text.empty() ? "" : ", ") + *p + (input ? " (in" : " (out");
            if (const char** links = port ? jack_port_get_all_connections(g.client, port) : nullptr) {
                for (const char** l = links; *l; ++l) text += std::string(" -> ") + *l;
                jack_free(links);
            }
            text += ")";
        }
        jack_free(ports);
    }
    return text.empty() ? "(none)" : text;
}

// A port that another client has just registered may take a moment to show,
// so the connection is tried for up to two seconds. The program under test
// patches new MIDI sources to its input by itself, so a connection that is
// already there counts as made.
bool connect(const std::string& from, const std::string& to) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int rc = jack_connect(g.client, from.c_str(), to.c_str());
        if (rc == 0 || rc == EEXIST) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "krt-jack-probe: cannot connect %s -> %s; the server has: %s\n",
                 from.c_str(), to.c_str(), portList().c_str());
    return false;
}

void sleepSeconds(double s) {
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

// Frequency by normalised autocorrelation: the first lag whose correlation
// comes within 10 % of the best one (so a strong overtone does not win).
double estimateHz(const std::vector<float>& x, size_t from, size_t to, double rate) {
    const size_t window =
        std::min<size_t>(to > from ? to - from : 0, static_cast<size_t>(0.2 * rate));
    const size_t minLag = static_cast<size_t>(rate / 2000.0),
                 maxLag = static_cast<size_t>(rate / 40.0);
    if (window < 2 * maxLag) return 0;
    const size_t n = window - maxLag;
    std::vector<double> r(maxLag + 1, 0.0);
    double best = 0;
    for (size_t lag = minLag; lag <= maxLag; ++lag) {
        double num = 0, e0 = 0, e1 = 0;
        for (size_t i = 0; i < n; ++i) {
            const double a = x[from + i], b = x[from + i + lag];
            num += a * b;
            e0 += a * a;
            e1 += b * b;
        }
        r[lag] = (e0 > 0 && e1 > 0) ? num / std::sqrt(e0 * e1) : 0;
        best = std::max(best, r[lag]);
    }
    if (best < 0.5) return 0;
    auto correlation = [&](size_t lag, size_t count) {
        double num = 0, e0 = 0, e1 = 0;
        for (size_t i = 0; i < count; ++i) {
            const double a = x[from + i], b = x[from + i + lag];
            num += a * b;
            e0 += a * a;
            e1 += b * b;
        }
        return (e0 > 0 && e1 > 0) ? num / std::sqrt(e0 * e1) : 0.0;
    };
    for (size_t lag = minLag + 1; lag < maxLag; ++lag) {
        if (r[lag] >= 0.9 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
            // Parabolic interpolation around the peak.
            const double a = r[lag - 1], b = r[lag], c = r[lag + 1];
            const double d = (a - 2 * b + c) != 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0;
            const double period = static_cast<double>(lag) + d;
            // Refined on the peak many periods away, where one sample of
            // error is a far smaller part of the lag.
            const size_t span = std::min<size_t>(to - from, static_cast<size_t>(rate));
            const size_t k = static_cast<size_t>(0.5 * static_cast<double>(span) / period);
            if (k < 2) return rate / period;
            const size_t centre = static_cast<size_t>(std::lround(period * static_cast<double>(k)));
            const size_t count = span - centre - 2;
            const double p = correlation(centre - 1, count), q = correlation(centre, count),
                         u = correlation(centre + 1, count);
            const double e = (p - 2 * q + u) != 0 ? 0.5 * (p - u) / (p - 2 * q + u) : 0;
            return rate * static_cast<double>(k) / (static_cast<double>(centre) + e);
        }
    }
    return 0;
}

// The server's frame time of a recorded frame, across the recording's jumps.
long frameTimeOf(size_t index) {
    const size_t runs = g.runs.load();
    size_t k = 0;
    while (k + 1 < runs && g.runIndex[k + 1] <= index) ++k;
    return static_cast<long>(g.runFrame[k]) + static_cast<long>(index - g.runIndex[k]);
}

// The longest stretch of [from, to) that the server played without a jump.
std::pair<size_t, size_t> longestRun(size_t from, size_t to) {
    std::pair<size_t, size_t> best{from, from};
    const size_t runs = g.runs.load();
    for (size_t k = 0; k < runs; ++k) {
        const size_t a = std::max(from, g.runIndex[k]);
        const size_t b = std::min(to, k + 1 < runs ? g.runIndex[k + 1] : to);
        if (b > a && b - a > best.second - best.first) best = {a, b};
    }
    return best;
}

// The median of the estimates over three stretches, so that one glitch (a
// late period of a loaded machine) does not move the result.
double medianHz(const std::vector<float>& x, size_t from, size_t to, double rate) {
    std::vector<double> found;
    const size_t part = (to - from) / 3;
    for (int k = 0; k < 3; ++k) {
        const double hz = estimateHz(x, from + k * part, from + (k + 1) * part, rate);
        if (hz > 0) found.push_back(hz);
    }
    if (found.empty()) return 0;
    std::sort(found.begin(), found.end());
    return found[found.size() / 2];
}

int runNote(int argc, char** argv) {
    const char* midiTo = option(argc, argv, "--midi-to", "KRTuner:KRTuner");
    const char* recordFrom = option(argc, argv, "--record-from", "KRTuner-audio:outport 0");
    const int note = std::atoi(option(argc, argv, "--note", "69"));
    const double seconds = std::atof(option(argc, argv, "--seconds", "1.5"));
    const double maxCents = std::atof(option(argc, argv, "--max-cents", "50"));
    if (!openClient()) return 1;
    const double rate = jack_get_sample_rate(g.client);
    g.note.store(note);
    g.recorded.assign(static_cast<size_t>(seconds * rate), 0.0f);
    g.midiOut =
        jack_port_register(g.client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    g.audioIn = jack_port_register(g.client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (jack_activate(g.client) != 0) return 1;
    if (!connect(jack_port_name(g.midiOut), midiTo) ||
        !connect(recordFrom, jack_port_name(g.audioIn)))
        return 1;
    sleepSeconds(0.3);
    g.recording.store(true);
    sleepSeconds(0.1);
    g.sendNoteOn.store(true);
    while (g.recording.load() && !g.shutdown.load()) sleepSeconds(0.02);
    g.sendNoteOff.store(true);
    sleepSeconds(0.05);
    const std::string ports = portList();
    jack_client_close(g.client);

    const auto& x = g.recorded;
    const size_t n = g.recordedFrames.load();
    const jack_nframes_t noteAt = g.noteFrame.load();
    size_t firstLoud = n;
    for (size_t i = 0; i < n; ++i)
        if (std::fabs(x[i]) > 1e-4f) {
            firstLoud = i;
            break;
        }
    double sum = 0;
    for (size_t i = firstLoud; i < n; ++i) sum += double(x[i]) * x[i];
    const double rms = n > firstLoud ? std::sqrt(sum / double(n - firstLoud)) : 0.0;
    const double expected = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    // Skip the attack; measure the steady part.
    // A jump in the recording is a change of phase, not of pitch: the pitch is
    // measured on the longest stretch without one.
    const size_t from = std::min(n, firstLoud + static_cast<size_t>(0.1 * rate));
    const auto [runFrom, runTo] = longestRun(from, n);
    const double hz = medianHz(x, runFrom, runTo, rate);
    const double cents = hz > 0 ? 1200.0 * std::log2(hz / expected) : 0;
    std::printf("note %d: rms %.4f, pitch %.2f Hz (expected %.2f, %+.1f cents)", note, rms, hz,
                expected, cents);
    if (g.noteSent.load() && firstLoud < n) {
        const long latency = frameTimeOf(firstLoud) - static_cast<long>(noteAt);
        std::printf(", note-on to first sound %ld frames (%.2f ms)", latency,
                    latency * 1000.0 / rate);
    }
    if (g.runs.load() > 1)
        std::printf(", %zu jumps in the recording (pitch from %.2f s of it)", g.runs.load() - 1,
                    static_cast<double>(runTo - runFrom) / rate);
    std::printf("\n");
    const bool ok = rms > 0.001 && hz > 0 && std::fabs(cents) < maxCents;
    if (!ok)
        std::fprintf(stderr, "krt-jack-probe: the output is silent or off pitch%s; the server had: %s\n",
                     g.noteSent.load() ? "" : " (the note-on was never sent)", ports.c_str());
    return ok ? 0 : 1;
}

int runTone(int argc, char** argv) {
    const char* to = option(argc, argv, "--to", "KRTuner-audio:inport 0");
    const double hz = std::atof(option(argc, argv, "--hz", "440"));
    const double seconds = std::atof(option(argc, argv, "--seconds", "3"));
    if (!openClient()) return 1;
    g.phaseStep = 2 * M_PI * hz / jack_get_sample_rate(g.client);
    g.audioOut = jack_port_register(g.client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (jack_activate(g.client) != 0) return 1;
    if (!connect(jack_port_name(g.audioOut), to)) return 1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end && !g.shutdown.load()) sleepSeconds(0.02);
    jack_client_close(g.client);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help")) {
        std::fprintf(argc < 2 ? stderr : stdout,
                     "usage: krt-jack-probe note [--midi-to P] [--record-from P] [--note N] "
                     "[--seconds S] [--max-cents C]\n"
                     "       krt-jack-probe tone [--to P] [--hz F] [--seconds S]\n");
        return argc < 2 ? 2 : 0;
    }
    if (!std::strcmp(argv[1], "note")) return runNote(argc - 2, argv + 2);
    if (!std::strcmp(argv[1], "tone")) return runTone(argc - 2, argv + 2);
    std::fprintf(stderr, "krt-jack-probe: unknown mode %s\n", argv[1]);
    return 2;
}
