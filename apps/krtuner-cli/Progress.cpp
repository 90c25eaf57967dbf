// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "apps/krtuner-cli/Progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace cli {

Progress::Progress(double total, std::string unit)
    : total_(total), unit_(std::move(unit)), visible_(total > 0 && isatty(STDERR_FILENO)) {}

Progress::~Progress() { finish(); }

void Progress::update(double done, const std::string& detail) {
    if (!visible_) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && done < total_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    constexpr int kWidth = 30;
    const double part = std::clamp(done / total_, 0.0, 1.0);
    std::string bar(static_cast<size_t>(kWidth * part), '#');
    bar.resize(kWidth, '.');
    std::string name = detail;
    if (name.size() > 32) name = name.substr(0, 29) + "...";
    char counts[64];
    if (unit_.empty())
        std::snprintf(counts, sizeof counts, "%.0f/%.0f", done, total_);
    else
        std::snprintf(counts, sizeof counts, "%.0f/%.0f %s", done, total_, unit_.c_str());
    std::fprintf(stderr, "\r[%s] %s %-32s", bar.c_str(), counts, name.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::finish() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r%79s\r", "");
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace cli
