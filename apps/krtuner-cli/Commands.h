// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The commands of krtuner-cli. Each adds its subcommand to the command line
// and returns what runs it (see Cli.h); main.cpp lists them in help order.

#include <optional>
#include <string>

#include "apps/krtuner-cli/Cli.h"
#include "tuner/TuningSystem.h"

namespace cli {

Command addDetect(CLI::App& cli);
Command addListen(CLI::App& cli);
Command addPlay(CLI::App& cli);
Command addDevices(CLI::App& cli);
Command addInstrument(CLI::App& cli);
Command addRender(CLI::App& cli);
Command addFx(CLI::App& cli);
Command addAnalyze(CLI::App& cli);
Command addInspect(CLI::App& cli);
Command addPresets(CLI::App& cli);
Command addTrace(CLI::App& cli);
Command addSettings(CLI::App& cli);
Command addSounds(CLI::App& cli);
Command addTemperaments(CLI::App& cli);

// What `trace` draws: frames of IN's circle trace at moments of the recording.
struct TraceOptions {
    std::string input;
    std::string output;  // OUT.png, or the pattern OUT-0001.png, ... for several frames
    int width = 1280;
    int height = 800;
    std::optional<double> at;  // default: 1 s, or the end of a shorter recording
    int frames = 1;
    double interval = 0.1;
    float referencePitch = 440.0f;
    krt::TuningSystem tuning;  // the targets the trace stands still at
};
// Runs IN through the tuning loop and writes the frames; the exit status.
int traceRecording(const TraceOptions& options);

}  // namespace cli
