// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/ScreenOptions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tuner/ScreenSettings.h"
#include "ui/ViewController.h"

namespace krt::ui {

bool ScreenOptions::autoTraceLevel() const {
    return krt::autoTraceLevel(settings_);
}

void ScreenOptions::setAutoTraceLevel(bool on) {
    if (root_)
        root_->setAutoTraceLevel(on);
    else
        krt::setAutoTraceLevel(settings_, on);
}

double ScreenOptions::readoutGateDb() const {
    return krt::readoutGateDb(settings_);
}

double ScreenOptions::setReadoutGateDb(double db) {
    const double level =
        std::isfinite(db) ? std::clamp(std::round(db / kGateStepDb) * kGateStepDb, kGateMinDb, kGateMaxDb)
                          : readoutGateDb();
    krt::setReadoutGateDb(settings_, level);
    return level;
}

std::string ScreenOptions::gateText(double db) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f dBFS", db);
    return text;
}

}  // namespace krt::ui
