// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The parts every krtuner-cli command shares: how a command joins the
// command line, its help layout, number options checked while parsing, the
// options that hold for every command (--verbose, --names), and the one way
// errors are reported.
//
// A command is one Cmd*.cpp file with an `addX(CLI::App&)` function listed in
// Commands.h and main.cpp: it adds its subcommand with addCommand(), declares
// its options on it, and returns the function that runs it after a successful
// parse. That function returns the exit status: 0 done, 1 a file could not be
// read or written, 2 bad arguments.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace cli {

struct Command {
    CLI::App* app = nullptr;
    std::function<int()> run;
};

// Adds the subcommand `name`. `synopsis` follows "usage: krtuner-cli NAME" in
// its help; `description` is the text under it; `footer` ends the help.
CLI::App* addCommand(CLI::App& cli, const std::string& name, const std::string& summary,
                     const std::string& synopsis, const std::string& description,
                     const std::string& footer = "");

// The top level's help in the same layout.
void setTopLevel(CLI::App& cli, const std::string& synopsis);

// The help of an app in the program's layout (usage line first, lower-case
// headings), for printing it on request or after a usage error.
std::string helpText(const CLI::App* app);

// A number option: its text must be a whole number in the C locale ("1e3",
// "-0.5"; not "12abc", "nan" or "inf"), checked while parsing.
struct Number {
    double value = 0;
    bool given = false;
    std::optional<double> get() const {
        return given ? std::optional<double>(value) : std::nullopt;
    }
    double valueOr(double fallback) const { return given ? value : fallback; }
};
CLI::Option* addNumber(CLI::App* app, const std::string& name, Number* out, const std::string& help,
                       const std::string& typeName = "X");

// A text option; `given` tells an empty value from a missing option.
struct Text {
    std::string value;
    bool given = false;
    std::optional<std::string> get() const {
        return given ? std::optional<std::string>(value) : std::nullopt;
    }
    std::string valueOr(const std::string& fallback) const { return given ? value : fallback; }
};
CLI::Option* addText(CLI::App* app, const std::string& name, Text* out, const std::string& help,
                     const std::string& typeName = "TEXT");

// The options of the commands that play or listen: --api, --midi-api and
// --sound. An API must be one this build can use ("jack", "pulse", "alsa";
// "jack", "alsa"), else it is a usage error.
void addAudioApiOption(CLI::App* app, Text* out);
void addMidiApiOption(CLI::App* app, Text* out);
void addSoundOption(CLI::App* app, Text* out);

// Options of every command, set before the command runs.
struct GlobalOptions {
    bool verbose = false;  // the debug log on standard error
    std::string names;     // "display", "scientific" or empty (the stored setting)
};
const GlobalOptions& globalOptions();
// Adds the options of every command to the top level (they are also taken
// after the command's name).
void addGlobalOptions(CLI::App& cli);
// Applies them (log level, note naming) after parsing.
void applyGlobalOptions();

// The device a command uses: --device when given, else the stored
// "audioinput"/"audiooutput" (`key`) when the audio API in use is the stored
// one (a device name belongs to its API), else the API's default ("").
std::string chosenDevice(const Text& device, const Text& api, const char* key);

// The stored reference pitch ("referencepitch"), 440 when unset; a stored value
// outside 400..453 Hz is reported (for `command`) and replaced by 440.
double storedReferencePitch(const std::string& command);

// "krtuner-cli COMMAND: message" on standard error; returns `status`.
int fail(const std::string& command, int status, const std::string& message);

}  // namespace cli
