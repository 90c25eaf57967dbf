// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The settings panel's switches for the tuner screen itself: whether the
// circle trace follows the input's level ("autotracelevel") and the level
// below which the readout says the input is too quiet ("readoutgate"). The
// widgets show what this says and forward what the user changes. CT.

#include <string>

namespace krt {
class Settings;
}

namespace krt::ui {

class ViewController;

class ScreenOptions {
  public:
    // The gate's range and step in the panel, in dBFS.
    static constexpr double kGateMinDb = -120.0;
    static constexpr double kGateMaxDb = 0.0;
    static constexpr double kGateStepDb = 1.0;

    explicit ScreenOptions(Settings& settings) : settings_(settings) {}
    // The main screen whose trace takes the automatic level (may be null).
    void setRootViewController(ViewController* root) { root_ = root; }

    bool autoTraceLevel() const;
    // Stored and applied to the trace at once.
    void setAutoTraceLevel(bool on);
    double readoutGateDb() const;
    // Stored in whole dB within the range; the readout takes it at its next
    // tick. Returns the level stored.
    double setReadoutGateDb(double db);
    // The caption of a level: "-60 dBFS".
    static std::string gateText(double db);

  private:
    Settings& settings_;
    ViewController* root_ = nullptr;
};

}  // namespace krt::ui
