#pragma once
// The system log: one plain text line per call on standard error (CT/OFF only,
// never on the audio thread). KRT_LOG=quiet silences it; tests may install a sink.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace krt {

// printf-style log line; a trailing newline is added.
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logLine(const std::string& line);

// Installs a sink that receives every line instead of standard error; pass an
// empty function to restore the default. Returns the previous sink.
using LogSink = std::function<void(const std::string&)>;
LogSink setLogSink(LogSink sink);

// Collects log lines for the lifetime of the object (tests). Lines may arrive
// from any thread; lines() returns a snapshot.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::vector<std::string> lines() const;
    bool contains(const std::string& text) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    LogSink previous_;
};

}  // namespace krt
