// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "apps/krtuner-cli/Json.h"

#include <cmath>
#include <cstdio>

namespace cli {

std::string jsonText(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {
bool errorPrinted = false;
}  // namespace

bool jsonErrorPrinted() {
    return errorPrinted;
}

void printJson(const Json& value) {
    if (value.is_object() && value.contains("error")) errorPrinted = true;
    std::printf("%s\n", jsonText(value).c_str());
    std::fflush(stdout);
}

Json jsonRounded(double value, int decimals) {
    if (!std::isfinite(value)) return nullptr;
    const double scale = std::pow(10.0, decimals);
    const double r = std::round(value * scale) / scale;
    return r == 0.0 ? 0.0 : r;
}

}  // namespace cli
