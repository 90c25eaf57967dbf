// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Helpers of the programs that run the audio host from a terminal (CT).

#include <string>

#include "host/AudioEngine.h"
#include "platform/Object.h"

namespace krt::host {

// Ctrl-C and SIGTERM set a flag instead of ending the process, so commands
// can stop their audio and MIDI cleanly. Safe to call more than once.
void installInterruptHandlers();
bool interrupted();
// The signal that interrupted (SIGINT, SIGTERM), 0 before any; a command that
// stops early for it exits with 128 + that number, as shells expect.
int interruptSignal();
// Sleeps up to `seconds` (forever when negative); false when interrupted.
bool sleepUnlessInterrupted(double seconds);

// Tries to start a stopped engine again without reporting the failure (a
// server that is still away); `handler` is the engine's status handler to put
// back. True when the engine runs again.
bool restartQuietly(AudioEngine& engine, const AudioEngine::StatusHandler& handler);

// One value of the settings file, read without creating the folder or the file
// (commands that only consult a setting leave a fresh home untouched); null
// when there is no file, no such key, or the file is not a dictionary.
ObjectPtr storedSetting(const char* key);

}  // namespace krt::host
