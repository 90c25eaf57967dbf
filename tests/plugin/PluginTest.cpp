// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The krtuner.lv2 bundle loaded through lilv in-process, as a host loads it:
// its Turtle description against the shared object, pitch, MIDI handling,
// parameters, the player's lifecycle and a missing sample library.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "PluginHost.h"
#include "tuner/Temperaments.h"
#include "tuner/TuningSystem.h"

using namespace plugintest;

namespace {

// A library of stereo sines at notes 60, 67 and 72 (A4 borrows 67, pitch-shifted).
class Plugin : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        resources_ = new std::string(makeTempDir("lib"));
        writeSineLibrary(*resources_, {{"Sine", {60, 67, 72}}});
    }
    static void TearDownTestSuite() {
        fs::remove_all(*resources_);
        delete resources_;
        resources_ = nullptr;
    }
    void SetUp() override { env_ = std::make_unique<ScopedEnv>("KRTUNER_RESOURCES", *resources_); }
    void TearDown() override { env_.reset(); }

    // Opens and activates with the effects reduced to the dry signal (no
    // reverb, delay or early reflections) unless `dry` is false. The tests
    // render faster than real time, as a host does while it free-wheels.
    void start(LilvHost& host, bool dry = true, double rate = 48000.0) {
        ASSERT_NE(host.plugin(), nullptr) << "the bundle at " << KRT_LV2_BUNDLE_DIR
                                          << " has no plugin " << kPluginUri;
        ASSERT_TRUE(host.open(rate));
        host.setControl(kFreeWheeling, 1.0f);
        if (dry) {
            host.setControl(kReverbAmount, 0.0f);
            host.setControl(kReverbSize, 100.0f);  // no early reflections
            host.setControl(kDelayAmount, 0.0f);
        }
        host.activate();
    }

    static std::string* resources_;
    std::unique_ptr<ScopedEnv> env_;
};
std::string* Plugin::resources_ = nullptr;

float peak(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX) {
    float m = 0;
    for (size_t i = from; i < std::min(to, x.size()); ++i) m = std::max(m, std::fabs(x[i]));
    return m;
}

}  // namespace

// --- the Turtle description --------------------------------------------------

TEST_F(Plugin, TurtleDescribesThePortsOfTheSharedObject) {
    LilvHost host;
    const LilvPlugin* p = host.plugin();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(lilv_plugin_verify(p));
    LilvWorld* w = host.world();
    auto uri = [&](const char* u) { return lilv_new_uri(w, u); };

    LilvNode* name = lilv_plugin_get_name(p);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(lilv_node_as_string(name), "KRTuner Sampler");
    lilv_node_free(name);
    LilvNode* rdfType = uri("http://www.w3.org/1999/02/22-rdf-syntax-ns#type");
    LilvNode* instrument = uri(LV2_CORE__InstrumentPlugin);
    LilvNodes* types = lilv_plugin_get_value(p, rdfType);
    EXPECT_TRUE(lilv_nodes_contains(types, instrument));
    lilv_nodes_free(types);
    lilv_node_free(rdfType);
    lilv_node_free(instrument);
    LilvNode* mapFeature = uri(LV2_URID__map);
    LilvNodes* required = lilv_plugin_get_required_features(p);
    EXPECT_TRUE(lilv_nodes_contains(required, mapFeature));
    EXPECT_EQ(lilv_nodes_size(required), 1u);
    lilv_nodes_free(required);
    lilv_node_free(mapFeature);

    ASSERT_EQ(lilv_plugin_get_num_ports(p), static_cast<uint32_t>(kPortCount));
    LilvNode* input = uri(LV2_CORE__InputPort);
    LilvNode* output = uri(LV2_CORE__OutputPort);
    LilvNode* audio = uri(LV2_CORE__AudioPort);
    LilvNode* control = uri(LV2_CORE__ControlPort);
    LilvNode* atomPort = uri(LV2_ATOM__AtomPort);
    LilvNode* midiEvent = uri(LV2_MIDI__MidiEvent);
    LilvNode* integer = uri(LV2_CORE__integer);
    LilvNode* toggled = uri(LV2_CORE__toggled);
    LilvNode* unit = uri("http://lv2plug.in/ns/extensions/units#unit");

    const LilvPort* midi = lilv_plugin_get_port_by_index(p, kMidiIn);
    EXPECT_TRUE(lilv_port_is_a(p, midi, input) && lilv_port_is_a(p, midi, atomPort));
    EXPECT_TRUE(lilv_port_supports_event(p, midi, midiEvent));
    for (uint32_t out : {kOutLeft, kOutRight}) {
        const LilvPort* port = lilv_plugin_get_port_by_index(p, out);
        EXPECT_TRUE(lilv_port_is_a(p, port, output) && lilv_port_is_a(p, port, audio)) << out;
    }
    for (const ControlPort& c : kControls) {
        SCOPED_TRACE(c.symbol);
        const LilvPort* port = lilv_plugin_get_port_by_index(p, c.index);
        ASSERT_NE(port, nullptr);
        EXPECT_TRUE(lilv_port_is_a(p, port, input) && lilv_port_is_a(p, port, control));
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(p, port)), c.symbol);
        LilvNode* portName = lilv_port_get_name(p, port);
        ASSERT_NE(portName, nullptr);
        EXPECT_GT(std::string(lilv_node_as_string(portName)).size(), 3u);
        lilv_node_free(portName);
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(p, port, &def, &min, &max);
        ASSERT_TRUE(def && min && max);
        EXPECT_FLOAT_EQ(lilv_node_as_float(def), c.defaultValue);
        EXPECT_FLOAT_EQ(lilv_node_as_float(min), c.minimum);
        EXPECT_FLOAT_EQ(lilv_node_as_float(max), c.maximum);
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
        EXPECT_EQ(lilv_port_has_property(p, port, integer) ||
                      lilv_port_has_property(p, port, toggled),
                  c.integer);
        if (!c.integer) {
            LilvNodes* units = lilv_port_get_value(p, port, unit);
            EXPECT_EQ(lilv_nodes_size(units), 1u) << "a unit the host can show";
            lilv_nodes_free(units);
        }
    }
    for (LilvNode* n : {input, output, audio, control, atomPort, midiEvent, integer, toggled, unit})
        lilv_node_free(n);
}

// --- pitch ---------------------------------------------------------------------

TEST_F(Plugin, A4SoundsAt440HzOnBothOutputsAtEveryHostRate) {
    for (double rate : {48000.0, 44100.0, 96000.0}) {
        SCOPED_TRACE(rate);
        LilvHost host;
        start(host, false, rate);
        const auto out = host.render(1.0, {noteOn(69, 100)});
        ASSERT_EQ(out.size(), 2u);
        for (int c = 0; c < 2; ++c) {
            const double hz = zeroCrossingHz(out[c], static_cast<size_t>(0.3 * rate),
                                             static_cast<size_t>(0.9 * rate), rate);
            std::printf("host rate %.0f, output %d: A4 at %.4f Hz (%+.3f cents)\n", rate, c, hz,
                        cents(hz, 440.0));
            EXPECT_NEAR(cents(hz, 440.0), 0.0, 1.0) << "output " << c << ": " << hz << " Hz";
            EXPECT_GT(rms(out[c], static_cast<size_t>(0.3 * rate), static_cast<size_t>(0.9 * rate)),
                      0.05);
        }
    }
}

TEST_F(Plugin, PitchBendMovesTheSoundingNote) {
    LilvHost host;
    start(host);
    host.render(0.1, {noteOn(69, 100)});
    // 16383 is two semitones up.
    const auto out = host.render(0.6, {pitchBend(16383)});
    const double hz = zeroCrossingHz(out[0], 4800, 28800, 48000);
    EXPECT_NEAR(cents(hz, 440.0 * std::pow(2.0, 2.0 / 12.0)), 0.0, 1.0) << hz;
}

// --- tuning systems ------------------------------------------------------------

TEST_F(Plugin, TemperamentControlPlaysTheNotesAtTheirTemperedPitch) {
    // Quarter-comma meantone on C keeps A at 440 Hz and places E 3.42 cents
    // below equal temperament (about 328.98 Hz); Werckmeister III on D moves
    // the same E (the second note of the row laid on D) elsewhere again.
    const double equalE = 440.0 * std::pow(2.0, -5.0 / 12.0);
    const krt::Temperament* werck = krt::findTemperament("werckmeister-iii");
    const krt::Temperament* meantone = krt::findTemperament("quarter-comma-meantone");
    ASSERT_TRUE(werck && meantone);
    struct Case {
        float temperament, root;
        int note;
        double centsFromEqual;
    } cases[] = {
        {3, 0, 64, krt::TuningSystem::fromTemperament(*meantone, 0).centsFromEqual(64)},
        {3, 0, 69, 0.0},
        {5, 2, 64, krt::TuningSystem::fromTemperament(*werck, 2).centsFromEqual(64)},
    };
    EXPECT_NEAR(cases[0].centsFromEqual, -3.42, 0.01);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "temperament " << c.temperament << " root " << c.root
                                        << " note " << c.note);
        LilvHost host;
        start(host);
        host.setControl(kTemperament, c.temperament);
        host.setControl(kTemperamentRoot, c.root);
        const auto out = host.render(1.0, {noteOn(c.note, 100)});
        const double equal = 440.0 * std::pow(2.0, (c.note - 69) / 12.0);
        const double hz = zeroCrossingHz(out[0], 14400, 43200, 48000);
        std::printf("note %d: %.4f Hz, %+.3f cents from equal temperament (table %+.3f)\n",
                    c.note, hz, cents(hz, equal), c.centsFromEqual);
        EXPECT_NEAR(cents(hz, equal), c.centsFromEqual, 0.3) << hz << " Hz";
    }
    EXPECT_NEAR(equalE * std::pow(2.0, cases[0].centsFromEqual / 1200.0), 328.98, 0.01);
}

TEST_F(Plugin, EqualTemperamentPlaysBitForBitAsBefore) {
    // The default, a temperament set and taken back, and equal temperament on
    // another root all play the same samples.
    auto play = [&](const std::vector<std::pair<float, float>>& settings) {
        LilvHost host;
        start(host);
        std::vector<float> all;
        for (const auto& [temperament, root] : settings) {
            host.setControl(kTemperament, temperament);
            host.setControl(kTemperamentRoot, root);
            host.render(0.01, {});
        }
        for (int note : {60, 64, 69, 71}) {
            const auto out = host.render(0.25, {noteOn(note, 100)});
            host.render(0.01, {noteOff(note)});
            all.insert(all.end(), out[0].begin(), out[0].end());
            all.insert(all.end(), out[1].begin(), out[1].end());
        }
        return all;
    };
    const std::vector<float> byDefault = play({});
    ASSERT_GT(peak(byDefault), 0.1f);
    EXPECT_EQ(play({{3, 0}, {6, 4}, {0, 0}}), byDefault) << "a temperament taken back";
    EXPECT_EQ(play({{0, 7}}), byDefault) << "equal temperament on G";
}

TEST_F(Plugin, TemperamentScalePointsNameTheBuiltInTemperaments) {
    LilvHost host;
    const LilvPlugin* p = host.plugin();
    ASSERT_NE(p, nullptr);
    const auto& temperaments = krt::builtInTemperaments();
    ASSERT_EQ(temperaments.size(), static_cast<size_t>(kTemperamentCount));
    EXPECT_FLOAT_EQ(kControls[kTemperament].maximum, static_cast<float>(kTemperamentCount - 1));
    struct Port {
        uint32_t control;
        std::vector<std::string> labels;
    };
    std::vector<std::string> titles;
    for (const krt::Temperament& t : temperaments) titles.emplace_back(t.title);
    for (const Port& port : {Port{kTemperament, titles},
                             Port{kTemperamentRoot, {"C", "C#", "D", "Eb", "E", "F", "F#", "G",
                                                     "G#", "A", "Bb", "B"}}}) {
        SCOPED_TRACE(kControls[port.control].symbol);
        const LilvPort* lp = lilv_plugin_get_port_by_index(p, kControls[port.control].index);
        ASSERT_NE(lp, nullptr);
        LilvScalePoints* points = lilv_port_get_scale_points(p, lp);
        ASSERT_NE(points, nullptr);
        std::vector<std::string> labels(port.labels.size());
        LILV_FOREACH(scale_points, i, points) {
            const LilvScalePoint* sp = lilv_scale_points_get(points, i);
            const int v = static_cast<int>(lilv_node_as_float(lilv_scale_point_get_value(sp)));
            ASSERT_TRUE(v >= 0 && v < static_cast<int>(labels.size())) << v;
            labels[static_cast<size_t>(v)] = lilv_node_as_string(lilv_scale_point_get_label(sp));
        }
        lilv_scale_points_free(points);
        EXPECT_EQ(labels, port.labels);
    }
}

// --- MIDI ----------------------------------------------------------------------

TEST_F(Plugin, NoteOnWithVelocityZeroEndsTheNoteLikeANoteOff) {
    struct Case {
        const char* what;
        std::vector<MidiEvent> release;
        bool ends;
    } cases[] = {
        {"note-on with velocity 0", {noteOn(67, 0)}, true},
        {"note-off", {noteOff(67)}, true},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LilvHost host;
        start(host);
        const auto before = host.render(0.2, {noteOn(67, 100)});
        ASSERT_GT(rms(before[0], 2400, 9600), 0.05);
        // A release fades in 60 ms; measured from 0.1 s on.
        const auto after = host.render(0.4, c.release);
        const double level = rms(after[0], 4800, 19200);
        if (c.ends)
            EXPECT_LT(level, 1e-6);
        else
            EXPECT_GT(level, 0.05);
    }
}

TEST_F(Plugin, EventsActAtTheirFrameOfTheBuffer) {
    auto play = [&](const std::vector<std::vector<MidiEvent>>& buffers) {
        LilvHost host;
        start(host);
        host.setControl(kPolyphonic, 1.0f);
        std::vector<std::vector<float>> out;
        for (const auto& events : buffers) host.run(256, events, &out);
        for (int i = 0; i < 16; ++i) host.run(256, {}, &out);
        return out[0];
    };
    // 60 at frame 0 and 72 at frame 200 of one buffer: 72 starts at frame 200.
    const auto spread = play({{noteOn(60, 100, 0, 0), noteOn(72, 100, 0, 200)}});
    const auto together = play({{noteOn(60, 100, 0, 0), noteOn(72, 100, 0, 0)}});
    const auto firstOnly = play({{noteOn(60, 100, 0, 0)}});
    ASSERT_EQ(spread.size(), firstOnly.size());
    for (size_t i = 0; i <= 200; ++i) ASSERT_EQ(spread[i], firstOnly[i]) << "72 sounds early at " << i;
    float after = 0, differs = 0;
    for (size_t i = 201; i < 1000; ++i) after = std::max(after, std::fabs(spread[i] - firstOnly[i]));
    for (size_t i = 0; i < spread.size(); ++i)
        differs = std::max(differs, std::fabs(spread[i] - together[i]));
    EXPECT_GT(after, 1e-3f) << "72 sounds from frame 200 on";
    EXPECT_GT(differs, 0.01f) << "a note 200 frames later is not the same as one at frame 0";
}

TEST_F(Plugin, EveryMidiChannelPlaysOnTheOneChannelState) {
    // Monophonic (the start state), keys on four different channels act as on
    // one: a second key takes over from the first, releasing it returns to
    // the first key still held, and releasing that one ends the sound.
    auto level = [](const std::vector<std::vector<float>>& out, double hz) {
        return toneLevel(out[0], 7200, 14400, hz, 48000);
    };
    const double c5 = 261.63, c6 = 523.25;
    for (int channel = 0; channel < 16; ++channel) {
        SCOPED_TRACE(channel);
        LilvHost host;
        start(host);
        auto out = host.render(0.3, {noteOn(60, 100, channel)});
        EXPECT_GT(level(out, c5), 0.1);
        out = host.render(0.3, {noteOn(72, 100, (channel + 5) % 16)});
        EXPECT_LT(level(out, c5), 0.001) << "60 was released";
        EXPECT_GT(level(out, c6), 0.1);
        out = host.render(0.3, {noteOff(72, (channel + 9) % 16)});
        EXPECT_GT(level(out, c5), 0.1) << "back to 60";
        EXPECT_LT(level(out, c6), 0.001);
        out = host.render(0.3, {noteOff(60, (channel + 13) % 16)});
        EXPECT_LT(rms(out[0], 7200, 14400), 1e-6);
    }
}

TEST_F(Plugin, PolyphonicPlaysChordsAndCategoryChoosesTheInstrument) {
    LilvHost host;
    start(host);
    host.setControl(kPolyphonic, 1.0f);
    auto out = host.render(0.3, {noteOn(60, 100), noteOn(72, 100)});
    EXPECT_GT(toneLevel(out[0], 4800, 14400, 261.63, 48000), 0.1);
    EXPECT_GT(toneLevel(out[0], 4800, 14400, 523.25, 48000), 0.1);
    // The test library has one category: category 1 plays nothing.
    host.render(0.2, {noteOff(60), noteOff(72)});
    host.setControl(kCategory, 1.0f);
    out = host.render(0.3, {noteOn(60, 100)});
    EXPECT_EQ(peak(out[0]), 0.0f);
}

// --- parameters ----------------------------------------------------------------

TEST_F(Plugin, ReverbAmountZeroLeavesADryTail) {
    // The amount changes while a note plays: the change reaches the sound.
    auto tail = [&](float amount) {
        LilvHost host;
        start(host, false);
        host.setControl(kReverbAmount, 50.0f);
        host.render(0.3, {noteOn(67, 100)});
        host.setControl(kReverbAmount, amount);
        const auto out = host.render(1.0, {noteOff(67)});
        // The release takes 60 ms and the early reflections 15 ms more.
        return std::max(rms(out[0], 9600, 48000), rms(out[1], 9600, 48000));
    };
    const double wet = tail(50.0f);
    const double dry = tail(0.0f);
    std::printf("tail rms 0.2-1.0 s after the note-off: reverb 50 %% %.2e, reverb 0 %% %.2e\n",
                wet, dry);
    EXPECT_GT(wet, 1e-3);
    EXPECT_LT(dry, 1e-6);
}

TEST_F(Plugin, MasterVolumeScalesTheOutput) {
    auto level = [&](float volume) {
        LilvHost host;
        start(host);
        host.setControl(kVolume, volume);
        const auto out = host.render(0.3, {noteOn(67, 100)});
        return rms(out[0], 4800, 14400);
    };
    const double unity = level(1.0f);
    EXPECT_NEAR(level(0.5f) / unity, 0.5, 1e-3);
    EXPECT_EQ(level(0.0f), 0.0);
}

TEST_F(Plugin, ControlsAtAndBeyondTheirEndsNeverStopTheHost) {
    // The effects stop the program on arguments outside their ranges; the
    // plugin keeps what a host sends within the declared ranges.
    for (float pick : {-1.0f, 0.0f, 1.0f, 2.0f, NAN, INFINITY}) {
        SCOPED_TRACE(pick);
        LilvHost host;
        ASSERT_TRUE(host.open());
        auto setAll = [&] {
            for (uint32_t c = 0; c < kControlCount; ++c) {
                const ControlPort& p = kControls[c];
                float v = pick;
                if (pick == 0.0f) v = p.minimum;
                if (pick == 1.0f) v = p.maximum;
                if (pick == -1.0f) v = p.minimum - 1000.0f;
                if (pick == 2.0f) v = p.maximum + 1000.0f;
                host.setControl(c, v);
            }
        };
        setAll();
        host.activate();
        auto out = host.render(0.3, {noteOn(67, 100)});
        setAll();
        const auto more = host.render(0.3, {noteOn(60, 100)});
        for (const auto& ch : {out[0], out[1], more[0], more[1]})
            for (float s : ch) ASSERT_TRUE(std::isfinite(s));
    }
}

// --- lifecycle and library -----------------------------------------------------

TEST_F(Plugin, EachActivationHasOneLoaderThread) {
    const int base = threadCount();
    LilvHost host;
    ASSERT_TRUE(host.open());
    EXPECT_EQ(threadCount(), base) << "instantiate starts no thread";
    host.activate();
    EXPECT_EQ(threadCount(), base + 1);
    host.render(0.1, {noteOn(67, 100)});
    host.deactivate();
    EXPECT_EQ(threadCount(), base) << "deactivate stops and joins the loader thread";
    host.activate();
    EXPECT_EQ(threadCount(), base + 1) << "a second activation leaves one loader thread";
    const auto out = host.render(0.3, {noteOn(67, 100)});
    EXPECT_GT(rms(out[0], 4800, 14400), 0.05) << "the new player plays";
    host.close();
    EXPECT_EQ(threadCount(), base);
}

TEST_F(Plugin, CleanupWithoutDeactivateStopsTheLoaderThread) {
    const int base = threadCount();
    LilvHost host;
    ASSERT_TRUE(host.open());
    host.activate();
    EXPECT_EQ(threadCount(), base + 1);
    host.freeWithoutDeactivate();
    EXPECT_EQ(threadCount(), base);
}

TEST_F(Plugin, MissingLibraryLogsAMessageAndStaysSilent) {
    const std::string empty = makeTempDir("empty");
    ScopedEnv env("KRTUNER_RESOURCES", empty);
    LilvHost host;
    ASSERT_TRUE(host.open());
    EXPECT_TRUE(host.logContains("no sample library")) << "a message through the host's log";
    bool namesThePlace = false;
    for (const std::string& l : host.logLines())
        if (l.find(empty) != std::string::npos) namesThePlace = true;
    EXPECT_TRUE(namesThePlace);
    host.activate();
    const auto out = host.render(0.5, {noteOn(67, 100), noteOn(60, 100)});
    EXPECT_EQ(peak(out[0]), 0.0f);
    EXPECT_EQ(peak(out[1]), 0.0f);
    host.close();
    fs::remove_all(empty);
}

TEST_F(Plugin, RunBeforeActivateIsSilent) {
    LilvHost host;
    ASSERT_TRUE(host.open());
    std::vector<std::vector<float>> out;
    host.run(256, {noteOn(67, 100)}, &out);
    EXPECT_EQ(peak(out[0]), 0.0f);
}
