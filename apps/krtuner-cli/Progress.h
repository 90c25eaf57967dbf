// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The one progress display of the command line: a bar on standard error that
// redraws in place, shown only when standard error is a terminal (a pipe or a
// log file gets nothing). Main thread only.

#include <chrono>
#include <string>

namespace cli {

class Progress {
  public:
    // `total` units of work; `unit` follows the counts ("s" for seconds of audio).
    Progress(double total, std::string unit = "");
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // `done` of the total; `detail` (a file name) follows the counts. Redraws at
    // most ten times a second.
    void update(double done, const std::string& detail = "");
    // Clears the line (also done by the destructor).
    void finish();
    bool visible() const { return visible_; }

  private:
    double total_;
    std::string unit_;
    bool visible_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace cli
