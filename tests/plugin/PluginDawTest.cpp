// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The plugin as a DAW session uses it: sustained sounds held for seconds,
// panic and sustain pedal, events at their frame of large blocks, renders
// called back to back without the free-wheeling port, 8192-frame live blocks,
// the same level at every host rate, the sound list and the host's log.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "PluginHost.h"
#include "library/NoteMappingHelper.h"
#include "platform/Paths.h"

using namespace plugintest;

namespace {

constexpr float kGuitar = 0.0f;  // plucked: its samples end
constexpr float kOrgan = 1.0f;   // sustained: its samples loop

class PluginDaw : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        resources_ = new std::string(makeTempDir("daw"));
        writeSineLibrary(*resources_, {{"Guitar", {57, 60, 67, 72}}, {"Organ", {57, 60, 67, 72}}},
                         1.5, {"Organ"});
    }
    static void TearDownTestSuite() {
        fs::remove_all(*resources_);
        delete resources_;
        resources_ = nullptr;
    }
    void SetUp() override { env_ = std::make_unique<ScopedEnv>("KRTUNER_RESOURCES", *resources_); }
    void TearDown() override { env_.reset(); }

    // Dry (no reverb, delay or early reflections), polyphonic, the given sound.
    static void start(LilvHost& host, float sound, bool freeWheeling = true, double rate = 48000,
                      uint32_t maxBlock = 4096, bool announce = true) {
        ASSERT_TRUE(host.open(rate, maxBlock, announce));
        host.setControl(kFreeWheeling, freeWheeling ? 1.0f : 0.0f);
        host.setControl(kReverbAmount, 0.0f);
        host.setControl(kReverbSize, 100.0f);
        host.setControl(kDelayAmount, 0.0f);
        host.setControl(kPolyphonic, 1.0f);
        host.setControl(kCategory, sound);
        host.activate();
    }

    static std::string* resources_;
    std::unique_ptr<ScopedEnv> env_;
};
std::string* PluginDaw::resources_ = nullptr;

size_t at(double seconds, double rate = 48000) { return static_cast<size_t>(seconds * rate); }
double db(double ratio) { return 20.0 * std::log10(ratio); }

// Index of the first sample from `from` on whose magnitude exceeds `level`.
size_t firstAbove(const std::vector<float>& x, size_t from, float level) {
    for (size_t i = from; i < x.size(); ++i)
        if (std::fabs(x[i]) > level) return i;
    return x.size();
}
// Index after the last sample whose magnitude exceeds `level`.
size_t endAbove(const std::vector<float>& x, float level) {
    for (size_t i = x.size(); i > 0; --i)
        if (std::fabs(x[i - 1]) > level) return i;
    return 0;
}

// Renders `seconds` in blocks of `block` frames with `events` at their times
// (seconds); `pace` sleeps until each block is due, as a live host's callbacks.
std::vector<float> renderTimed(LilvHost& host, double seconds, uint32_t block,
                               std::vector<std::pair<double, MidiEvent>> events, bool pace) {
    std::vector<std::vector<float>> out;
    const auto total = static_cast<uint64_t>(seconds * host.rate());
    auto next = std::chrono::steady_clock::now();
    const auto period = std::chrono::duration<double>(block / host.rate());
    for (uint64_t done = 0; done < total; done += block) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(block, total - done));
        std::vector<MidiEvent> now;
        for (auto& [t, e] : events) {
            const auto frame = static_cast<uint64_t>(t * host.rate());
            if (frame >= done && frame < done + n) {
                e.frame = static_cast<uint32_t>(frame - done);
                now.push_back(e);
            }
        }
        host.run(n, now, &out);
        if (pace) {
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(next);
        }
    }
    return out[0];
}

}  // namespace

// --- sustained sounds ----------------------------------------------------------

TEST_F(PluginDaw, AHeldNoteOfASustainedSoundLastsAsLongAsTheKey) {
    struct Case {
        const char* sound;
        float category;
        bool lasts;
    } cases[] = {{"Organ", kOrgan, true}, {"Guitar", kGuitar, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sound);
        LilvHost host;
        start(host, c.category);
        const auto held = host.render(4.0, {noteOn(67, 100)})[0];
        const double early = rms(held, at(0.4), at(0.6));
        const double late = rms(held, at(3.4), at(3.6));
        std::printf("%s held 4 s: level %.3f at 0.5 s, %.3f at 3.5 s\n", c.sound, early, late);
        EXPECT_GT(early, 0.1);
        if (c.lasts) {
            EXPECT_LT(std::fabs(db(late / early)), 3.0);
            // No dropout anywhere while it is held (10 ms windows).
            for (double t = 0.1; t < 3.99; t += 0.01)
                ASSERT_GT(rms(held, at(t), at(t + 0.01)), 0.5 * early) << "at " << t << " s";
            const auto released = host.render(0.3, {noteOff(67)})[0];
            EXPECT_LT(rms(released, at(0.1), at(0.3)), 1e-6) << "the release ends it";
        } else {
            EXPECT_LT(late, 1e-6) << "a plucked sample ends by itself";
        }
    }
}

// --- panic and pedal -------------------------------------------------------------

TEST_F(PluginDaw, AllNotesOffAndAllSoundOffEndSustainedNotes) {
    struct Case {
        const char* what;
        MidiEvent event;
        uint32_t endsWithin;  // frames after the event
        bool fades;           // still sounding 10 ms after the event
    } cases[] = {
        {"all notes off (CC 123)", controlChange(123, 0, 0, 100), 2879 + 1, true},
        {"all notes off on another channel", controlChange(123, 0, 9, 100), 2879 + 1, true},
        {"all sound off (CC 120)", controlChange(120, 0, 0, 100), 240 + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LilvHost host;
        start(host, kOrgan);
        host.render(0.5, {noteOn(60, 100), noteOn(67, 100), noteOn(72, 90)});
        std::vector<std::vector<float>> out;
        host.run(256, {c.event}, &out);
        for (int i = 0; i < 40; ++i) host.run(256, {}, &out);
        const auto& x = out[0];
        EXPECT_GT(rms(x, 0, 100), 0.1) << "the chord sounds up to the event";
        const size_t end = endAbove(x, 0.0f);
        EXPECT_LE(end, 100 + c.endsWithin) << "silent " << end - 100 << " frames after the event";
        EXPECT_EQ(rms(x, 100 + c.endsWithin, x.size()), 0.0);
        if (c.fades) {
            EXPECT_GT(rms(x, 100 + 480, 100 + 720), 0.01) << "a release fade, not a cut";
        }
        const auto again = host.render(0.3, {noteOn(60, 100)})[0];
        EXPECT_GT(rms(again, at(0.1), at(0.3)), 0.1) << "notes play again after the panic";
    }
}

TEST_F(PluginDaw, TheSustainPedalHoldsReleasedNotesUntilItLifts) {
    for (float poly : {1.0f, 0.0f}) {
        SCOPED_TRACE(poly > 0 ? "polyphonic" : "monophonic");
        LilvHost host;
        ASSERT_TRUE(host.open());
        host.setControl(kFreeWheeling, 1.0f);
        host.setControl(kReverbAmount, 0.0f);
        host.setControl(kReverbSize, 100.0f);
        host.setControl(kPolyphonic, poly);
        host.setControl(kCategory, kOrgan);
        host.activate();
        host.render(0.2, {noteOn(67, 100), controlChange(64, 127)});
        // Released while the pedal is down: it keeps sounding.
        auto held = host.render(1.0, {noteOff(67)})[0];
        EXPECT_GT(rms(held, at(0.8), at(1.0)), 0.1);
        // A pedal on another channel does not hold this channel's notes.
        held = host.render(0.5, {noteOn(60, 100, 2), controlChange(64, 127, 5), noteOff(60, 2)})[0];
        EXPECT_LT(toneLevel(held, at(0.3), at(0.5), 261.63, 48000), 1e-3);
        EXPECT_GT(toneLevel(held, at(0.3), at(0.5), 392.0, 48000), 0.1) << "67 still held";
        // Struck again and released under the pedal: still held.
        held = host.render(0.5, {noteOn(67, 100)})[0];
        held = host.render(0.5, {noteOff(67)})[0];
        EXPECT_GT(rms(held, at(0.3), at(0.5)), 0.1);
        // The pedal lifts: the note ends with its release.
        const auto lifted = host.render(0.5, {controlChange(64, 0)})[0];
        EXPECT_LT(rms(lifted, at(0.1), at(0.5)), 1e-6);
    }
}

// --- sample-accurate events ------------------------------------------------------

TEST_F(PluginDaw, ANoteOnAtFrame3072OfA4096FrameBlockStartsThere) {
    LilvHost host;
    start(host, kOrgan, true, 48000, 4096);
    std::vector<std::vector<float>> out;
    host.run(4096, {noteOn(67, 100, 0, 3072)}, &out);
    for (int i = 0; i < 4; ++i) host.run(4096, {}, &out);
    const auto& x = out[0];
    const size_t first = firstAbove(x, 0, 0.0f);
    std::printf("note-on at frame 3072: first sound at frame %zu\n", first);
    EXPECT_GE(first, 3072u);
    EXPECT_LE(first, 3073u);
    // The same note struck at the start of a block that begins at frame 3072.
    LilvHost other;
    start(other, kOrgan, true, 48000, 4096);
    std::vector<std::vector<float>> ref;
    other.run(3072, {}, &ref);
    other.run(1024, {noteOn(67, 100)}, &ref);
    for (int i = 0; i < 4; ++i) other.run(4096, {}, &ref);
    float differs = 0;
    for (size_t i = 0; i < x.size(); ++i) differs = std::max(differs, std::fabs(x[i] - ref[0][i]));
    EXPECT_LT(differs, 1e-4f);
}

// --- hosts that render faster than real time, and large live blocks ---------------

TEST_F(PluginDaw, ARenderCalledBackToBackWithoutTheFreeWheelingPortHasNoGap) {
    // A chord of the sustained sound (two notes pitch-shifted) for 6 s, and a
    // note struck at 3 s: the paced render is the reference.
    const std::vector<std::pair<double, MidiEvent>> events = {
        {0.0, noteOn(57, 100)}, {0.0, noteOn(62, 100)}, {0.0, noteOn(69, 100)},
        {0.0, noteOn(72, 100)}, {3.0, noteOn(60, 100)}, {5.5, noteOff(60)}};
    LilvHost paced;
    start(paced, kOrgan, false, 48000, 1024);
    const auto reference = renderTimed(paced, 6.0, 1024, events, true);
    struct Case {
        const char* host;
        uint32_t block;
        bool announce;
    } cases[] = {{"blocks of 1024, announced", 1024, true},
                 {"blocks of 512, not announced", 512, false},
                 {"blocks of 64, announced", 64, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        LilvHost host;
        start(host, kOrgan, false, 48000, c.block, c.announce);
        const auto t0 = std::chrono::steady_clock::now();
        const auto x = renderTimed(host, 6.0, c.block, events, false);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ASSERT_EQ(x.size(), reference.size());
        double silent = 0;
        for (double t = 0.01; t < 5.99; t += 0.01)
            if (rms(x, at(t), at(t + 0.01)) < 0.5 * rms(reference, at(t), at(t + 0.01))) silent += 0.01;
        float differs = 0;
        for (size_t i = 0; i < x.size(); ++i) differs = std::max(differs, std::fabs(x[i] - reference[i]));
        std::printf("%s: 6 s rendered in %.2f s, %.2f s silent, largest difference %.2e\n", c.host,
                    took, silent, differs);
        EXPECT_EQ(silent, 0.0);
        EXPECT_LT(differs, 1e-4f);
    }
}

TEST_F(PluginDaw, LiveBlocksOf8192FramesPlayWithoutGaps) {
    // Notes start at the beginning and in the middle of a block; the reference
    // is the same render free-wheeling in 256-frame blocks.
    const std::vector<std::pair<double, MidiEvent>> events = {
        {0.0, noteOn(57, 100)}, {0.0, noteOn(69, 100)}, {0.6, noteOn(72, 100)}};
    LilvHost ref;
    start(ref, kOrgan, true, 48000, 256);
    const auto reference = renderTimed(ref, 2.5, 256, events, false);
    LilvHost host;
    start(host, kOrgan, false, 48000, 8192, false);
    const auto x = renderTimed(host, 2.5, 8192, events, true);
    ASSERT_EQ(x.size(), reference.size());
    float differs = 0;
    for (size_t i = 0; i < x.size(); ++i) differs = std::max(differs, std::fabs(x[i] - reference[i]));
    for (double t = 0.01; t < 2.49; t += 0.01)
        ASSERT_GT(rms(x, at(t), at(t + 0.01)), 0.05) << "gap at " << t << " s";
    EXPECT_LT(differs, 1e-4f);
}

// --- level at every host rate ----------------------------------------------------

TEST_F(PluginDaw, ADryNoteHasTheSameLevelAtEveryHostRate) {
    // 57 is a sample of its own, 69 is 67 shifted up; at every rate below the
    // band limit. The level is taken over the note's first half second, its
    // start (where a fade-in acts) included.
    for (int note : {57, 69}) {
        double at48 = 0;
        for (double rate : {48000.0, 8000.0, 22050.0, 44100.0, 96000.0, 384000.0}) {
            SCOPED_TRACE(rate);
            LilvHost host;
            start(host, kGuitar, true, rate, 4096);
            const auto x = host.render(0.8, {noteOn(note, 100)})[0];
            const double level = rms(x, 0, at(0.5, rate));
            if (rate == 48000.0) at48 = level;
            std::printf("note %d at %6.0f Hz: level %.4f (%+.2f dB against 48 kHz)\n", note, rate,
                        level, db(level / at48));
            EXPECT_LT(std::fabs(db(level / at48)), 0.5);
        }
    }
}

// --- the sound list and the host's log ----------------------------------------------

TEST_F(PluginDaw, TheInstrumentControlListsTheSoundsOfTheShippedLibrary) {
    const std::string archive = krt::paths::join(
        krt::paths::join(KRT_DEFAULT_RESOURCES, "WaveFiles"), "mappingInstruction.kr");
    if (!krt::paths::isRegularFile(archive)) GTEST_SKIP() << "no default library at " << archive;
    std::string error;
    const auto library = NoteMappingHelper::readAnalyzeFromFile(archive, &error);
    ASSERT_TRUE(library) << error;
    std::vector<std::string> sounds(library->listCategories().size());
    for (const auto& k : library->listCategories())
        sounds.at(static_cast<size_t>(k.categoryIndex())) = k.categoryName();

    LilvHost host;
    const LilvPlugin* p = host.plugin();
    ASSERT_NE(p, nullptr);
    const LilvPort* port = lilv_plugin_get_port_by_index(p, kControls[kCategory].index);
    LilvNode* enumeration = lilv_new_uri(host.world(), LV2_CORE__enumeration);
    EXPECT_TRUE(lilv_port_has_property(p, port, enumeration));
    lilv_node_free(enumeration);
    LilvScalePoints* points = lilv_port_get_scale_points(p, port);
    std::vector<std::string> labels(sounds.size());
    size_t count = 0;
    LILV_FOREACH(scale_points, i, points) {
        const LilvScalePoint* sp = lilv_scale_points_get(points, i);
        const auto index = static_cast<size_t>(lilv_node_as_float(lilv_scale_point_get_value(sp)));
        ASSERT_LT(index, labels.size());
        labels[index] = lilv_node_as_string(lilv_scale_point_get_label(sp));
        ++count;
    }
    lilv_scale_points_free(points);
    EXPECT_EQ(count, sounds.size());
    EXPECT_EQ(labels, sounds);
    LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
    lilv_port_get_range(p, port, &def, &min, &max);
    EXPECT_EQ(lilv_node_as_int(min), 0);
    EXPECT_EQ(lilv_node_as_int(max), static_cast<int>(sounds.size()) - 1);
    lilv_node_free(def);
    lilv_node_free(min);
    lilv_node_free(max);
}

TEST_F(PluginDaw, SampleFileProblemsGoToTheHostsLogOnce) {
    // A library whose analysis names a file that is no sound file.
    const std::string dir = makeTempDir("badlib");
    writeSineLibrary(dir, {{"Sine", {60, 67}}});
    {
        std::FILE* f = std::fopen((dir + "/WaveFiles/Sine/single/67_v100.wav").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("not a sound file at all, just some text that is long enough", f);
        std::fclose(f);
    }
    ScopedEnv env("KRTUNER_RESOURCES", dir);
    // Standard error goes to a file while the plugin works.
    const std::string errPath = dir + "/stderr.txt";
    std::fflush(stderr);
    const int saved = dup(2);
    std::FILE* err = std::fopen(errPath.c_str(), "w");
    ASSERT_NE(err, nullptr);
    dup2(fileno(err), 2);
    LilvHost host;
    ASSERT_TRUE(host.open());
    host.setControl(kFreeWheeling, 1.0f);
    host.activate();
    host.render(0.5, {noteOn(67, 100), noteOn(60, 100)});
    host.deactivate();
    host.activate();  // the same problem again
    host.render(0.2, {noteOn(67, 100)});
    host.close();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(err);
    int mentions = 0;
    for (const std::string& line : host.logLines())
        if (line.find("67_v100.wav") != std::string::npos) ++mentions;
    EXPECT_EQ(mentions, 1) << "the broken file is named once in the host's log";
    std::FILE* in = std::fopen(errPath.c_str(), "r");
    ASSERT_NE(in, nullptr);
    char buffer[4096] = {};
    const size_t got = std::fread(buffer, 1, sizeof buffer - 1, in);
    std::fclose(in);
    EXPECT_EQ(got, 0u) << "standard error got: " << buffer;
    fs::remove_all(dir);
}

TEST_F(PluginDaw, AStateKeepsALibraryThatIsNotTheBundlesOwn) {
    // Saved with the test library (not the bundle's), restored in an instance
    // that found no library: it plays the saved one.
    LilvHost saver;
    start(saver, kOrgan);
    auto noValues = [](const char*, void*, uint32_t*, uint32_t*) -> const void* { return nullptr; };
    LilvState* state = lilv_state_new_from_instance(saver.plugin(), saver.instance(),
                                                    saver.uridMap(), nullptr, nullptr, nullptr,
                                                    nullptr, noValues, nullptr, 0, nullptr);
    ASSERT_NE(state, nullptr);
    const std::string empty = makeTempDir("nolib");
    {
        ScopedEnv none("KRTUNER_RESOURCES", empty);
        LilvHost host;
        start(host, kOrgan);
        EXPECT_EQ(rms(host.render(0.3, {noteOn(67, 100)})[0], 0, at(0.3)), 0.0) << "no library yet";
        host.render(0.1, {noteOff(67)});
        lilv_state_restore(state, host.instance(), nullptr, nullptr, 0, nullptr);
        const auto out = host.render(2.0, {noteOn(67, 100)})[0];
        EXPECT_GT(rms(out, at(1.6), at(2.0)), 0.1) << "the saved library's Organ sustains";
    }
    lilv_state_free(state);
    fs::remove_all(empty);
}

// --- instances in one process ---------------------------------------------------------

namespace {
double residentMegabytes() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}
}  // namespace

TEST_F(PluginDaw, InstancesInOneProcessShareTheLibrary) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers keep freed memory in quarantine and shadow every mapping, so "
                    "resident memory says nothing about sharing";
#endif
    const std::string resources = KRT_DEFAULT_RESOURCES;
    if (!krt::paths::isRegularFile(resources + "/WaveFiles/mappingInstruction.kr"))
        GTEST_SKIP() << "no default library in " << resources;
    ScopedEnv env("KRTUNER_RESOURCES", resources);
    const double base = residentMegabytes();
    std::vector<std::unique_ptr<LilvHost>> hosts;
    std::vector<double> resident;
    for (int i = 0; i < 8; ++i) {
        hosts.push_back(std::make_unique<LilvHost>());
        LilvHost& host = *hosts.back();
        ASSERT_TRUE(host.open(48000, 1024));
        host.setControl(kFreeWheeling, 1.0f);
        host.setControl(kPolyphonic, 1.0f);
        host.activate();
        // Every instance plays: its voices' rings are in use too.
        const auto out = host.render(0.5, {noteOn(45 + 3 * i, 100), noteOn(60 + i, 100)});
        ASSERT_GT(rms(out[0], 4800, 24000), 1e-3) << "instance " << i << " plays";
        resident.push_back(residentMegabytes() - base);
    }
    std::printf("resident memory added: 1 instance %.1f MB, 2 instances %.1f MB, 4 instances %.1f "
                "MB, 8 instances %.1f MB\n",
                resident[0], resident[1], resident[3], resident[7]);
    EXPECT_LT(resident[1] - resident[0], 10.0) << "a second instance adds under 10 MB";
    EXPECT_LT(resident[7] - resident[0], 70.0);
}
