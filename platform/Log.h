// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The system log: one plain text line per call on standard error (CT/OFF only,
// never on the audio thread). Lines have a level: information (warnings and
// what a person wants to know) or debug (the engine's diagnostics). KRT_LOG
// chooses what is shown: quiet (nothing), info (the default) or debug; tests
// may install a sink, which receives the information lines whatever KRT_LOG
// says and the debug lines when the level is debug.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace krt {

enum class LogLevel { Quiet = 0, Info = 1, Debug = 2 };

// The level in force: set by setLogLevel, else from KRT_LOG (quiet, info,
// debug; anything else is info).
LogLevel logLevel();
void setLogLevel(LogLevel level);
bool logDebugEnabled();

// printf-style log line; a trailing newline is added.
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logLine(const std::string& line);
// The same at debug level.
void logDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logDebugLine(const std::string& line);

// Installs a sink that receives every line instead of standard error; pass an
// empty function to restore the default. Returns the previous sink.
using LogSink = std::function<void(const std::string&)>;
LogSink setLogSink(LogSink sink);
// The same for the calling thread only, ahead of the sink above (a plugin's
// threads write to their host's log). Returns the thread's previous sink.
LogSink setThreadLogSink(LogSink sink);

// Collects log lines for the lifetime of the object (tests). Lines may arrive
// from any thread; lines() returns a snapshot. Given a level, the capture
// runs at that level and restores the previous one when it ends.
class LogCapture {
  public:
    LogCapture();
    explicit LogCapture(LogLevel level);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::vector<std::string> lines() const;
    bool contains(const std::string& text) const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    LogSink previous_;
    std::optional<LogLevel> previousLevel_;
};

}  // namespace krt
