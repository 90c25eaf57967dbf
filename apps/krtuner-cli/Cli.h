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
#include <vector>

#include "host/DeviceChoice.h"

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

// An action of a command (`presets set`, `settings get`): its own --help in
// the same layout, "usage: krtuner-cli COMMAND NAME SYNOPSIS" first.
CLI::App* addAction(CLI::App* command, const std::string& name, const std::string& summary,
                    const std::string& synopsis, const std::string& description);

// The actions of a command (`presets`, `settings`): each has its own help
// with its operands, what they are and an example, and `more` after them.
// The chosen action's name goes to `*action`, its operands to `*operands`.
struct ActionHelp {
    const char* name;
    const char* summary;
    const char* operands;     // "" for none
    const char* operandHelp;  // what the operands are
    const char* example;
};
void addActions(CLI::App* command, const std::vector<ActionHelp>& actions, std::string* action,
                std::vector<std::string>* operands, const std::string& more = "");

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
CLI::Option* addMidiApiOption(CLI::App* app, Text* out);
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

// The engine options of a command (see host/DeviceChoice.h): --api, --midi-api
// and --device (of the input when `input`, else of the output) over the
// environment and the stored settings. A stored device of another API is left
// out, with a notice on standard error for `command`.
krt::host::EngineChoice chosenEngineOptions(const std::string& command, const Text& api,
                                            const Text& midiApi, const Text& device, bool input);

// Where the settings are stored (Settings/main.plist).
std::string settingsFilePath();
// Empty when the settings file can be read or does not exist yet; else why it
// cannot be read.
std::string settingsFileProblem();
// For a command that goes on with the defaults: says once (as a warning for
// `command`) that the settings file cannot be read, where it is and how to
// start afresh; false then.
bool settingsReadable(const std::string& command);
// The sentence that tells how to put a damaged settings file aside.
std::string settingsResetHint();

// What a command that plays or listens does with the audio engine's
// messages: "krtuner-cli COMMAND: message" (after `lead`, "\n" under a live
// display) on standard error. When `device` came from the stored setting
// `key` (no --device), the first message about it also names that setting.
std::function<void(const std::string&)> audioMessages(const std::string& command,
                                                      const Text& option,
                                                      const std::string& device, const char* key,
                                                      const std::string& lead = "");

// The stored reference pitch ("referencepitch"), 440 when unset or when the
// settings cannot be read; a stored value outside the range
// (tuner/ReferencePitch.h) is reported (for `command`) and replaced by 440.
double storedReferencePitch(const std::string& command);

// The --reference option of the commands that sound or measure notes.
CLI::Option* addReferenceOption(CLI::App* app, Number* out);
// The reference pitch a command uses: --reference when given, else the stored
// one. A given value outside the range is refused through fail() ("--reference
// must be from 400.0 to 453.0 Hz (got 300)") and gives nullopt; the command
// then ends with status 2.
std::optional<double> chosenReferencePitch(const Number& given, const std::string& command);

// "krtuner-cli COMMAND: message" on standard error; returns `status`.
int fail(const std::string& command, int status, const std::string& message);

// The message of the last fail() (empty before one).
const std::string& lastFailure();

// A warning, "krtuner-cli COMMAND: message" on standard error, unless the log
// is quiet (KRT_LOG=quiet shows results and errors only).
void warn(const std::string& command, const std::string& message);

// The warning of `fx` and `render` when a float output peaks above 0 dBFS
// (`peak` above 1).
void warnAboutPeaks(const std::string& command, float peak);

// The check of every command that writes a file the user named (see
// platform/OutputSafety.h): false, with the reason on standard error, when
// `output` is one of `inputFiles`, lies inside one of `inputFolders` or is a
// file the user may not write.
bool outputAllowed(const std::string& command, const std::string& output,
                   const std::vector<std::string>& inputFiles,
                   const std::vector<std::string>& inputFolders = {});

}  // namespace cli
