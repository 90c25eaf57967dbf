// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "tuner/ScreenSettings.h"

#include <algorithm>
#include <cmath>

#include "tuner/TuningReadout.h"

namespace krt {

namespace {

constexpr const char* kReadoutGate = "readoutgate";
constexpr const char* kAutoTraceLevel = "autotracelevel";

ObjectPtr stored(const Settings& settings, const char* key) {
    const DictionaryPtr& d = settings.settings();
    return d ? d->get(key) : nullptr;
}

}  // namespace

double readoutGateDb(const Settings& settings) {
    const ObjectPtr v = stored(settings, kReadoutGate);
    if (!v || !v->isNumber()) return ReadoutFilter::kDefaultGateDb;
    const double db = v->doubleValue();
    return std::isfinite(db) ? std::clamp(db, -120.0, 0.0) : ReadoutFilter::kDefaultGateDb;
}

void setReadoutGateDb(Settings& settings, double db) {
    if (const DictionaryPtr& d = settings.settings()) d->set(kReadoutGate, makeReal(db));
}

bool autoTraceLevel(const Settings& settings) {
    const ObjectPtr v = stored(settings, kAutoTraceLevel);
    return v && v->isNumber() ? v->boolValue() : true;
}

void setAutoTraceLevel(Settings& settings, bool on) {
    if (const DictionaryPtr& d = settings.settings()) d->set(kAutoTraceLevel, makeBoolean(on));
}

}  // namespace krt
