// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "tuner/TuningReadout.h"

#include <cmath>
#include <cstdio>

namespace krt {

const TuningReadout& ReadoutFilter::update(double levelDb, std::optional<int32_t> note, double hz,
                                           double cents) {
    readout_ = TuningReadout{};
    readout_.levelDb = levelDb;
    if (levelDb < gateDb_) {
        readout_.state = ReadoutState::Quiet;
        forget();
        return readout_;
    }
    if (!note || !(hz > 0) || !std::isfinite(cents)) {
        readout_.state = ReadoutState::Unsteady;
        forget();
        return readout_;
    }
    // A note held from the previous tick, with a deviation close to that tick's.
    const bool held = run_ > 0 && *note == runNote_ && std::fabs(cents - previousCents_) <= kSteadyCents;
    if (!held) run_ = 0;
    runNote_ = *note;
    previousCents_ = cents;
    // The newest kSmoothing deviations of the run.
    if (run_ < kSmoothing) {
        runCents_[run_++] = cents;
    } else {
        for (int i = 1; i < kSmoothing; ++i) runCents_[i - 1] = runCents_[i];
        runCents_[kSmoothing - 1] = cents;
    }
    if (run_ < 2) {
        readout_.state = ReadoutState::Unsteady;
        return readout_;
    }
    double sum = 0;
    for (int i = 0; i < run_; ++i) sum += runCents_[i];
    readout_.state = ReadoutState::Reading;
    readout_.note = *note;
    readout_.hz = hz;
    readout_.cents = sum / run_;
    return readout_;
}

const TuningReadout& ReadoutFilter::off() {
    readout_ = TuningReadout{};
    forget();
    return readout_;
}

double rmsDb(const float* samples, int32_t count) {
    if (!samples || count <= 0) return -200.0;
    double sum = 0;
    for (int32_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    const double rms = std::sqrt(sum / count);
    return rms > 1e-10 ? 20.0 * std::log10(rms) : -200.0;
}

std::string readoutText(const TuningReadout& r, const std::string& noteName) {
    switch (r.state) {
        case ReadoutState::Off:
            return {};
        case ReadoutState::Quiet:
            return "too quiet";
        case ReadoutState::Unsteady:
            return "no steady pitch";
        case ReadoutState::Reading:
            break;
    }
    char line[96];
    // One decimal; a deviation that rounds to zero shows without a sign's flicker.
    const double cents = std::round(r.cents * 10.0) / 10.0;
    std::snprintf(line, sizeof line, "   %.2f Hz   %+.1f cents", r.hz, cents == 0 ? 0.0 : cents);
    return noteName + line;
}

}  // namespace krt
