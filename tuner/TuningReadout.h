// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// What the tuner's text readout may honestly say about one 0.1 s tick: the
// note this tick detected, its frequency and its deviation in cents from that
// same note, or plainly that the input is too quiet or has no steady pitch.
// The current note of the tuning loop (the pictures, the trace) changes by its
// own rule; the readout only reports measurements. Shared by the app's main
// screen and the command line's live display. Main thread only (CT).

#include <cstdint>
#include <optional>
#include <string>

namespace krt {

enum class ReadoutState {
    Off,       // not listening (palette or chromatic option)
    Quiet,     // the window's level lies below the gate
    Unsteady,  // sound, but no pitch that held from one tick to the next
    Reading,   // note, hz and cents are measurements
};

struct TuningReadout {
    ReadoutState state = ReadoutState::Off;
    double levelDb = -200;  // RMS of the analysed window, dBFS
    int32_t note = 0;       // MIDI note detected this tick (Reading)
    double hz = 0;          // refined frequency of this tick (Reading)
    double cents = 0;       // deviation from `note` at the reference pitch, smoothed (Reading)
};

// The gate, the stability check and the smoothing, tick by tick.
class ReadoutFilter {
  public:
    static constexpr double kDefaultGateDb = -60.0;
    // Two neighbouring ticks of one steady tone differ by a few cents at most;
    // noise lands anywhere.
    static constexpr double kSteadyCents = 20.0;
    // Ticks averaged for the deviation, all of the same note.
    static constexpr int kSmoothing = 3;

    void setGateDb(double db) { gateDb_ = db; }
    double gateDb() const { return gateDb_; }

    // One tick: the window's level, and this tick's detection (none when the
    // detector found no period) with its frequency and its deviation from the
    // detected note. A tick that changes the detected note is reported as
    // Unsteady, so the numbers of a new note appear on its second tick.
    const TuningReadout& update(double levelDb, std::optional<int32_t> note, double hz,
                                double cents);
    // Not listening any more (another note option).
    const TuningReadout& off();
    const TuningReadout& readout() const { return readout_; }

  private:
    void forget() { run_ = 0; }

    double gateDb_ = kDefaultGateDb;
    TuningReadout readout_;
    // The run of consecutive detections of one note, newest last.
    int32_t runNote_ = 0;
    int run_ = 0;
    double runCents_[kSmoothing] = {};
    double previousCents_ = 0;
};

// dBFS of the RMS of `count` samples (-200 for silence or no samples).
double rmsDb(const float* samples, int32_t count);

// One line for a screen: "A5   440.02 Hz   +0.1 cents" while Reading, else a
// plain phrase without numbers ("too quiet", "no steady pitch"); empty when Off.
// `noteName` names readout.note in the caller's naming scheme.
std::string readoutText(const TuningReadout& readout, const std::string& noteName);

}  // namespace krt
