// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Stored options of the tuner screen beside the ones of the Settings store:
// the readout's level gate and the circle trace's automatic level. A missing
// or malformed value reads as its default; reading never writes. CT.

#include "tuner/Settings.h"

namespace krt {

// "readoutgate": the level in dBFS (RMS over a tick's window) below which the
// readout says the input is too quiet; -60 by default, kept within -120..0.
double readoutGateDb(const Settings& settings);
void setReadoutGateDb(Settings& settings, double db);

// "autotracelevel": whether the trace scales its ripple to the input's level
// (true by default); off, the fixed gain and the input boost apply as they are.
bool autoTraceLevel(const Settings& settings);
void setAutoTraceLevel(Settings& settings, bool on);

}  // namespace krt
