// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "platform/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace krt {
namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

LogSink& currentSink() {
    static LogSink sink;
    return sink;
}

LogLevel levelFromEnvironment() {
    const char* v = std::getenv("KRT_LOG");
    if (v == nullptr) return LogLevel::Info;
    if (std::strcmp(v, "quiet") == 0) return LogLevel::Quiet;
    if (std::strcmp(v, "debug") == 0) return LogLevel::Debug;
    return LogLevel::Info;
}

std::atomic<int>& levelSetting() {
    static std::atomic<int> level{static_cast<int>(levelFromEnvironment())};
    return level;
}

LogSink& threadSink() {
    thread_local LogSink sink;
    return sink;
}

void emit(const std::string& line, LogLevel level) {
    const LogLevel threshold = logLevel();
    if (level == LogLevel::Debug && threshold != LogLevel::Debug) return;
    if (threadSink()) {
        threadSink()(line);
        return;
    }
    std::lock_guard<std::mutex> lock(sinkMutex());
    if (currentSink()) {
        currentSink()(line);
        return;
    }
    if (threshold == LogLevel::Quiet) return;
    std::fprintf(stderr, "%s\n", line.c_str());
}

void emitFormatted(LogLevel level, const char* format, va_list args) {
    char stackBuffer[512];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, args);
    if (n < 0) {
        va_end(copy);
        return;
    }
    if (static_cast<size_t>(n) < sizeof stackBuffer) {
        va_end(copy);
        emit(std::string(stackBuffer, static_cast<size_t>(n)), level);
        return;
    }
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, copy);
    va_end(copy);
    text.resize(static_cast<size_t>(n));
    emit(text, level);
}

}  // namespace

LogLevel logLevel() {
    return static_cast<LogLevel>(levelSetting().load(std::memory_order_relaxed));
}

void setLogLevel(LogLevel level) {
    levelSetting().store(static_cast<int>(level), std::memory_order_relaxed);
}

bool logDebugEnabled() {
    return logLevel() == LogLevel::Debug;
}

void logLine(const std::string& line) {
    emit(line, LogLevel::Info);
}

void logDebugLine(const std::string& line) {
    emit(line, LogLevel::Debug);
}

void log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    emitFormatted(LogLevel::Info, format, args);
    va_end(args);
}

void logDebug(const char* format, ...) {
    if (!logDebugEnabled()) return;
    va_list args;
    va_start(args, format);
    emitFormatted(LogLevel::Debug, format, args);
    va_end(args);
}

LogSink setLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(sinkMutex());
    LogSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

LogSink setThreadLogSink(LogSink sink) {
    LogSink previous = std::move(threadSink());
    threadSink() = std::move(sink);
    return previous;
}

LogCapture::LogCapture() {
    previous_ = setLogSink([this](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    });
}

LogCapture::LogCapture(LogLevel level) : LogCapture() {
    previousLevel_ = logLevel();
    setLogLevel(level);
}

LogCapture::~LogCapture() {
    if (previousLevel_) setLogLevel(*previousLevel_);
    setLogSink(std::move(previous_));
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

bool LogCapture::contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& l : lines_)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace krt
