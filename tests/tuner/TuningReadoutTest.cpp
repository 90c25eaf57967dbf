// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The tuner's text readout: level gate, stability check, smoothing, and the
// deviation always against the note the same tick detected.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "tests/support/TempHome.h"
#include "tuner/ScreenSettings.h"
#include "tuner/TuningLoop.h"
#include "tuner/TuningReadout.h"

namespace krt {
namespace {

using State = ReadoutState;

// The filter alone, tick by tick: what each tick's measurement makes of the readout.
TEST(ReadoutFilter, GateStabilityAndSmoothing) {
    struct Tick {
        double db;
        std::optional<int32_t> note;
        double cents;
        State want;
        double wantCents = 0;  // checked while Reading
    };
    struct Case {
        const char* name;
        std::vector<Tick> ticks;
    };
    const Case cases[] = {
        {"silence and hiss stay quiet whatever the detector says",
         {{-200, std::nullopt, 0, State::Quiet},
          {-95, 84, 30, State::Quiet},
          {-95, 84, 30, State::Quiet},
          {-61, 69, 0, State::Quiet}}},
        {"a steady note reads from its second tick, averaged over three",
         {{-30, 69, 3, State::Unsteady},
          {-30, 69, 5, State::Reading, 4},
          {-30, 69, 7, State::Reading, 5},
          {-30, 69, 9, State::Reading, 7}}},
        {"a new note shows its own cents one tick after the change, never the old note's",
         {{-20, 50, -2, State::Unsteady},
          {-20, 50, -2, State::Reading, -2},
          {-20, 55, 1, State::Unsteady},
          {-20, 55, 1, State::Reading, 1}}},
        {"detections that jump about are not steady",
         {{-25, 40, 10, State::Unsteady},
          {-25, 40, -30, State::Unsteady},
          {-25, 71, 0, State::Unsteady},
          {-25, std::nullopt, 0, State::Unsteady},
          {-25, 71, 0, State::Unsteady}}},
        {"a decay reads down to the gate and no further",
         {{-40, 64, 0, State::Unsteady},
          {-50, 64, 0, State::Reading, 0},
          {-59.9, 64, 0, State::Reading, 0},
          {-60.1, 64, 0, State::Quiet},
          {-45, 64, 0, State::Unsteady}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadoutFilter f;
        for (size_t i = 0; i < c.ticks.size(); ++i) {
            const Tick& t = c.ticks[i];
            const TuningReadout& r = f.update(t.db, t.note, 440.0, t.cents);
            EXPECT_EQ(r.state, t.want) << "tick " << i;
            if (t.want == State::Reading) {
                EXPECT_EQ(r.note, *t.note) << "tick " << i;
                EXPECT_NEAR(r.cents, t.wantCents, 1e-9) << "tick " << i;
            }
        }
    }
}

TEST(ReadoutFilter, TextHasNumbersOnlyWhileReading) {
    TuningReadout r;
    EXPECT_EQ(readoutText(r, "A5"), "");
    r.state = State::Quiet;
    EXPECT_EQ(readoutText(r, "A5"), "too quiet");
    r.state = State::Unsteady;
    EXPECT_EQ(readoutText(r, "A5"), "no steady pitch");
    r = {State::Reading, -20, 69, 440.0234, -0.04};
    EXPECT_EQ(readoutText(r, "A5"), "A5   440.02 Hz   +0.0 cents");
    r.cents = -12.345;
    EXPECT_EQ(readoutText(r, "A5"), "A5   440.02 Hz   -12.3 cents");
}

TEST(ReadoutFilter, StoredGateAndItsDefault) {
    TempHome home;
    Settings settings;
    EXPECT_EQ(readoutGateDb(settings), -60.0);
    setReadoutGateDb(settings, -45.5);
    EXPECT_EQ(readoutGateDb(settings), -45.5);
    setReadoutGateDb(settings, 12);  // out of range: clamped
    EXPECT_EQ(readoutGateDb(settings), 0.0);
    settings.settings()->set("readoutgate", makeString("loud"));
    EXPECT_EQ(readoutGateDb(settings), -60.0);
}

// The whole tuning loop on made-up microphone input, 0.1 s per tick.
class LoopReadout : public ::testing::Test {
  protected:
    LoopReadout() : frequencies(440.0f) { c.frequencies = &frequencies; }

    using Signal = std::function<float(long)>;
    // Feeds one tick of `signal` (sample index -> value) and analyses it.
    const TuningReadout& tick(TuningLoop& loop, const Signal& signal) {
        std::vector<float> block(256);
        for (int i = 0; i < 4800; i += 256) {
            const int n = std::min(256, 4800 - i);
            for (int k = 0; k < n; ++k) block[k] = signal(at++);
            const float* buffers[] = {block.data()};
            loop.micInputReceived(static_cast<uint32_t>(n), buffers, 1);
        }
        loop.findNewPitch();
        return loop.readout();
    }
    static Signal tone(double hz, double dbfs) {
        const double a = std::pow(10.0, dbfs / 20.0) * std::sqrt(2.0);  // RMS at dbfs
        return [=](long i) { return static_cast<float>(a * std::sin(2 * M_PI * hz * i / 48000.0)); };
    }
    Signal noise(double dbfs) {
        const double a = std::pow(10.0, dbfs / 20.0) * std::sqrt(3.0);  // uniform: RMS a/sqrt(3)
        return [this, a](long) { return static_cast<float>(a * uniform(rng)); };
    }

    TempHome home;
    Settings settings;
    FixedReferencePitch frequencies;
    TuningCollaborators c;
    long at = 0;
    std::mt19937 rng{7};
    std::uniform_real_distribution<double> uniform{-1.0, 1.0};
};

TEST_F(LoopReadout, NoiseAndSilenceShowNoNumbers) {
    struct Case {
        const char* name;
        std::function<Signal()> signal;
        State want;
    };
    const Case cases[] = {
        {"silence", [] { return Signal([](long) { return 0.0f; }); }, State::Quiet},
        {"microphone hiss at -95 dBFS", [this] { return noise(-95); }, State::Quiet},
        {"hiss at -65 dBFS", [this] { return noise(-65); }, State::Quiet},
        {"loud white noise at -20 dBFS", [this] { return noise(-20); }, State::Unsteady},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TuningLoop loop(settings, c);
        const Signal s = k.signal();
        int reading = 0;
        for (int t = 0; t < 50; ++t) {
            const TuningReadout& r = tick(loop, s);
            if (r.state == State::Reading) ++reading;
            if (t > 0 && k.want == State::Quiet) {
                EXPECT_EQ(r.state, State::Quiet) << t;
            }
        }
        EXPECT_EQ(reading, 0);
    }
}

TEST_F(LoopReadout, SteadyToneReadsItsOwnDeviation) {
    // A tone 10 cents sharp of A (MIDI 69) at guitar-like levels, down to just above the gate.
    for (double db : {-6.0, -30.0, -55.0}) {
        SCOPED_TRACE(db);
        TuningLoop loop(settings, c);
        const Signal s = tone(440.0 * std::pow(2.0, 10.0 / 1200), db);
        EXPECT_NE(tick(loop, s).state, State::Reading);  // one detection is no proof
        for (int t = 1; t < 8; ++t) {
            const TuningReadout& r = tick(loop, s);
            ASSERT_EQ(r.state, State::Reading) << t;
            EXPECT_EQ(r.note, 69);
            EXPECT_NEAR(r.cents, 10.0, 1.0);
            EXPECT_NEAR(r.levelDb, db, 0.5);
        }
        EXPECT_EQ(loop.currentNote(), 69);
    }
}

TEST_F(LoopReadout, NoteChangeIsMeasuredAgainstTheNewNote) {
    TuningLoop loop(settings, c);
    const double d = 440.0 * std::pow(2.0, (62 - 69) / 12.0);  // display D5, MIDI 62
    const double g = 440.0 * std::pow(2.0, (67 - 69) / 12.0);  // MIDI 67
    for (int t = 0; t < 8; ++t) tick(loop, tone(d, -20));
    ASSERT_EQ(loop.currentNote(), 62);
    ASSERT_EQ(loop.readout().state, State::Reading);
    // The string changes: the readout may pause one tick, and then reads the
    // new note in tune while the current note still follows the loop's rule.
    std::vector<State> states;
    for (int t = 0; t < 6; ++t) {
        const TuningReadout& r = tick(loop, tone(g, -20));
        states.push_back(r.state);
        if (r.state == State::Reading) {
            EXPECT_EQ(r.note, 67) << t;
            EXPECT_NEAR(r.cents, 0.0, 1.0) << t;
        }
        if (t < 3) {
            EXPECT_EQ(loop.currentNote(), 62) << t;
        }
    }
    EXPECT_EQ(states[1], State::Reading);
    EXPECT_EQ(loop.currentNote(), 67);
}

TEST_F(LoopReadout, TheStoredGateApplies) {
    setReadoutGateDb(settings, -20);
    TuningLoop loop(settings, c);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(tick(loop, tone(440, -30)).state, State::Quiet);
    settings.setNoteOption(1);
    EXPECT_EQ(tick(loop, tone(440, -10)).state, State::Off);
}

}  // namespace
}  // namespace krt
