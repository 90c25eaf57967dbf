// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// A small LV2 host for the plugin tests: loads the krtuner.lv2 bundle through
// lilv as a host does, offers urid:map and log:log (collecting the log lines),
// connects every port, writes MIDI events into the atom sequence and renders.
// Also a small sample library made by the test itself.

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/log/log.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "library/NoteMappingHelper.h"
#include "platform/AudioFileReader.h"
#include "plugin/KRTunerPorts.h"

namespace plugintest {

namespace fs = std::filesystem;
using namespace krt::lv2;

#ifndef KRT_LV2_BUNDLE_DIR
#error "KRT_LV2_BUNDLE_DIR must name the built bundle"
#endif

inline std::string makeTempDir(const std::string& tag) {
    std::string pattern = (fs::temp_directory_path() / ("krt-plugin-" + tag + "-XXXXXX")).string();
    char* made = mkdtemp(pattern.data());
    return made != nullptr ? std::string(made) : std::string();
}

// resources/WaveFiles/<category>/single/<note>_v100.wav: stereo sines of the
// note's equal-tempered frequency (A4 = 440 Hz), `seconds` long, analysed into
// the archive. Notes without a file borrow the nearest sampled one.
// Categories named in `looped` loop each file from 0.25 s to a whole number of
// periods before its end (a sustained sound, as an organ's).
inline void writeSineLibrary(const std::string& resources,
                             const std::map<std::string, std::vector<int>>& categories,
                             double seconds = 2.0, const std::set<std::string>& looped = {}) {
    const std::string root = resources + "/WaveFiles";
    for (const auto& [category, notes] : categories) {
        for (int note : notes) {
            const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
            const size_t frames = static_cast<size_t>(seconds * 48000);
            std::vector<std::vector<float>> data(2, std::vector<float>(frames));
            for (size_t i = 0; i < frames; ++i)
                data[0][i] = data[1][i] =
                    0.25f * static_cast<float>(std::sin(2 * M_PI * hz * i / 48000.0));
            const std::string dir = root + "/" + category + "/single";
            fs::create_directories(dir);
            std::string name = std::to_string(note) + "_v100";
            if (looped.count(category)) {
                const double period = 48000.0 / hz;
                const int start = 12000;
                const int periods = static_cast<int>((static_cast<double>(frames) - 2000 - start) / period);
                name += "_ls" + std::to_string(start) + "_le" +
                        std::to_string(start + static_cast<int>(std::lround(periods * period)));
            }
            std::string error;
            ASSERT_TRUE(krt::writeWavFile(dir + "/" + name + ".wav", data, 48000, &error)) << error;
        }
    }
    NoteMappingHelper helper;
    KRAnalyzeResult result = helper.analyzeFolderAtPath(root);
    std::string error;
    ASSERT_TRUE(
        NoteMappingHelper::writeAnalyzeToFile(result, root + "/mappingInstruction.kr", &error))
        << error;
}

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// Sizes of /proc/self/task: the threads of this process.
inline int threadCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

struct MidiEvent {
    uint32_t frame;
    std::vector<uint8_t> bytes;
};

inline MidiEvent noteOn(int note, int velocity, int channel = 0, uint32_t frame = 0) {
    return {frame, {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(note),
                    static_cast<uint8_t>(velocity)}};
}
inline MidiEvent noteOff(int note, int channel = 0, uint32_t frame = 0) {
    return {frame, {static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(note), 0}};
}
inline MidiEvent controlChange(int controller, int value, int channel = 0, uint32_t frame = 0) {
    return {frame, {static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(controller),
                    static_cast<uint8_t>(value)}};
}
inline MidiEvent pitchBend(int value, int channel = 0, uint32_t frame = 0) {
    return {frame, {static_cast<uint8_t>(0xE0 | channel), static_cast<uint8_t>(value & 0x7F),
                    static_cast<uint8_t>(value >> 7)}};
}

class LilvHost {
  public:
    LilvHost() {
        world_ = lilv_world_new();
        std::string dir = KRT_LV2_BUNDLE_DIR;
        if (dir.back() != '/') dir += '/';
        LilvNode* bundle = lilv_new_file_uri(world_, nullptr, dir.c_str());
        lilv_world_load_bundle(world_, bundle);
        lilv_node_free(bundle);
        LilvNode* uri = lilv_new_uri(world_, kPluginUri);
        plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
        lilv_node_free(uri);

        map_.handle = this;
        map_.map = [](LV2_URID_Map_Handle h, const char* u) -> LV2_URID {
            return static_cast<LilvHost*>(h)->urid(u);
        };
        log_.handle = this;
        log_.printf = &LilvHost::logPrintf;
        log_.vprintf = [](LV2_Log_Handle h, LV2_URID type, const char* fmt, va_list ap) {
            return static_cast<LilvHost*>(h)->addLog(type, fmt, ap);
        };
        mapFeature_ = {LV2_URID__map, &map_};
        logFeature_ = {LV2_LOG__log, &log_};
        optionsFeature_ = {LV2_OPTIONS__options, options_};
        features_[0] = &mapFeature_;
        features_[1] = &logFeature_;
        features_[2] = nullptr;
        midiEvent_ = urid(LV2_MIDI__MidiEvent);
        sequenceType_ = urid(LV2_ATOM__Sequence);
        chunkType_ = urid(LV2_ATOM__Chunk);
    }
    ~LilvHost() {
        close();
        lilv_world_free(world_);
    }
    LilvHost(const LilvHost&) = delete;
    LilvHost& operator=(const LilvHost&) = delete;

    LilvWorld* world() const { return world_; }
    LV2_URID_Map* uridMap() { return &map_; }
    const LilvPlugin* plugin() const { return plugin_; }

    // Instantiates at `rate`, connects every port (controls at their defaults).
    // `announce`: offer the options feature with bufsz:maxBlockLength = maxBlock.
    bool open(double rate = 48000.0, uint32_t maxBlock = 4096, bool announce = true) {
        close();
        if (plugin_ == nullptr) return false;
        rate_ = rate;
        maxBlock_ = static_cast<int32_t>(maxBlock);
        options_[0] = {LV2_OPTIONS_INSTANCE, 0, urid(LV2_BUF_SIZE__maxBlockLength),
                       sizeof(int32_t), urid(LV2_ATOM__Int), &maxBlock_};
        options_[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        features_[2] = announce ? &optionsFeature_ : nullptr;
        features_[3] = nullptr;
        instance_ = lilv_plugin_instantiate(plugin_, rate, features_);
        if (instance_ == nullptr) return false;
        controls_.assign(kPortCount, 0.0f);
        for (const ControlPort& c : kControls) controls_[c.index] = c.defaultValue;
        left_.assign(maxBlock, 0.0f);
        right_.assign(maxBlock, 0.0f);
        sequence_.assign(64 * 1024 / sizeof(uint64_t), 0);
        for (uint32_t p = kFirstControlPort; p < kPortCount; ++p)
            lilv_instance_connect_port(instance_, p, &controls_[p]);
        lilv_instance_connect_port(instance_, kMidiIn, sequence_.data());
        lilv_instance_connect_port(instance_, kOutLeft, left_.data());
        lilv_instance_connect_port(instance_, kOutRight, right_.data());
        clearSequence();
        return true;
    }
    void activate() {
        lilv_instance_activate(instance_);
        active_ = true;
    }
    void deactivate() {
        lilv_instance_deactivate(instance_);
        active_ = false;
    }
    void close() {
        if (instance_ == nullptr) return;
        if (active_) deactivate();
        lilv_instance_free(instance_);
        instance_ = nullptr;
    }

    // cleanup straight after run, as a host may do when it closes.
    void freeWithoutDeactivate() {
        lilv_instance_free(instance_);
        instance_ = nullptr;
        active_ = false;
    }

    void setControl(uint32_t control, float value) { controls_[kControls[control].index] = value; }

    // One run of `frames` frames with these events; the output is appended to
    // `out` (two channels) when given.
    void run(uint32_t frames, const std::vector<MidiEvent>& events = {},
             std::vector<std::vector<float>>* out = nullptr) {
        writeEvents(events);
        lilv_instance_run(instance_, frames);
        if (out != nullptr) {
            out->resize(2);
            (*out)[0].insert((*out)[0].end(), left_.begin(), left_.begin() + frames);
            (*out)[1].insert((*out)[1].end(), right_.begin(), right_.begin() + frames);
        }
        clearSequence();
    }
    // Renders `seconds` in blocks of `block` frames; `events` go into the first block.
    std::vector<std::vector<float>> render(double seconds, const std::vector<MidiEvent>& events = {},
                                           uint32_t block = 256) {
        std::vector<std::vector<float>> out;
        const auto total = static_cast<uint32_t>(seconds * rate_);
        for (uint32_t done = 0; done < total; done += block)
            run(std::min(block, total - done), done == 0 ? events : std::vector<MidiEvent>{}, &out);
        return out;
    }

    // Writes events into the input sequence as a host does before run.
    void writeEvents(const std::vector<MidiEvent>& events) {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(sequence_.data());
        seq->atom.type = sequenceType_;
        seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
        seq->body.unit = 0;
        seq->body.pad = 0;
        const uint32_t capacity = static_cast<uint32_t>(sequence_.size() * sizeof(uint64_t));
        for (const MidiEvent& e : events) {
            struct {
                LV2_Atom_Event event;
                uint8_t bytes[8];
            } buffer{};
            buffer.event.time.frames = e.frame;
            buffer.event.body.type = midiEvent_;
            buffer.event.body.size = static_cast<uint32_t>(e.bytes.size());
            std::copy(e.bytes.begin(), e.bytes.end(), buffer.bytes);
            ASSERT_NE(lv2_atom_sequence_append_event(seq, capacity, &buffer.event), nullptr);
        }
    }

    std::vector<std::string> logLines() {
        std::lock_guard<std::mutex> lock(logMutex_);
        return log_lines_;
    }
    bool logContains(const std::string& text) {
        for (const std::string& l : logLines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    LilvInstance* instance() const { return instance_; }
    const float* left() const { return left_.data(); }
    double rate() const { return rate_; }

  private:
    static int logPrintf(LV2_Log_Handle h, LV2_URID type, const char* fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        const int n = static_cast<LilvHost*>(h)->addLog(type, fmt, ap);
        va_end(ap);
        return n;
    }
    LV2_URID urid(const char* uri) {
        std::lock_guard<std::mutex> lock(mapMutex_);
        auto it = urids_.find(uri);
        if (it != urids_.end()) return it->second;
        const LV2_URID id = static_cast<LV2_URID>(urids_.size() + 1);
        urids_.emplace(uri, id);
        return id;
    }
    int addLog(LV2_URID, const char* fmt, va_list ap) {
        char text[1024];
        const int n = std::vsnprintf(text, sizeof text, fmt, ap);
        std::lock_guard<std::mutex> lock(logMutex_);
        log_lines_.emplace_back(text);
        return n;
    }
    void clearSequence() {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(sequence_.data());
        seq->atom.type = sequenceType_;
        seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
    }

    LilvWorld* world_ = nullptr;
    const LilvPlugin* plugin_ = nullptr;
    LilvInstance* instance_ = nullptr;
    bool active_ = false;
    double rate_ = 48000.0;
    LV2_URID_Map map_{};
    LV2_Log_Log log_{};
    LV2_Feature mapFeature_{};
    LV2_Feature logFeature_{};
    LV2_Feature optionsFeature_{};
    LV2_Options_Option options_[2] = {};
    int32_t maxBlock_ = 0;
    const LV2_Feature* features_[4] = {};
    std::mutex mapMutex_;
    std::map<std::string, LV2_URID> urids_;
    std::mutex logMutex_;
    std::vector<std::string> log_lines_;
    LV2_URID midiEvent_ = 0, sequenceType_ = 0, chunkType_ = 0;
    std::vector<float> controls_;
    std::vector<float> left_, right_;
    std::vector<uint64_t> sequence_;
};

// Frequency of a (near) sine between two sample indexes from its rising zero
// crossings, interpolated linearly: the span of whole periods over their count.
inline double zeroCrossingHz(const std::vector<float>& x, size_t from, size_t to, double rate) {
    double first = -1, last = -1;
    int periods = -1;
    for (size_t i = from + 1; i < to && i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0) first = t;
            last = t;
            ++periods;
        }
    }
    return periods > 0 ? rate * periods / (last - first) : 0.0;
}

inline double cents(double f, double reference) { return 1200.0 * std::log2(f / reference); }

inline double rms(const std::vector<float>& x, size_t from, size_t to) {
    double s = 0;
    to = std::min(to, x.size());
    if (to <= from) return 0;
    for (size_t i = from; i < to; ++i) s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / static_cast<double>(to - from));
}

// Amplitude of the component at `hz` (Goertzel over a Hann window, so other
// notes do not leak in; normalised so a sine of amplitude A gives about A).
inline double toneLevel(const std::vector<float>& x, size_t from, size_t to, double hz,
                        double rate) {
    to = std::min(to, x.size());
    if (to <= from + 1) return 0;
    const double n = static_cast<double>(to - from);
    const double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0, windowSum = 0;
    for (size_t i = from; i < to; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i - from) / (n - 1));
        windowSum += hann;
        const double s0 = hann * x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / windowSum;
}

}  // namespace plugintest
