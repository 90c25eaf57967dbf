// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "host/HostSupport.h"

#include <csignal>
#include <cstdlib>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Object.h"
#include "platform/Paths.h"
#include "platform/Plist.h"

namespace krt::host {

namespace {

std::atomic<bool> gInterrupted{false};
std::atomic<int> gSignal{0};

void onSignal(int signal) {
    gSignal.store(signal, std::memory_order_relaxed);
    gInterrupted.store(true, std::memory_order_release);
}

}  // namespace

ObjectPtr storedSetting(const char* key) {
    const std::string path = krt::paths::join(krt::paths::settingsDirectory(), "main.plist");
    if (!krt::paths::isRegularFile(path)) return nullptr;
    auto dict = krt::asDictionary(krt::plist::readFile(path));
    return dict ? dict->get(key) : nullptr;
}

void installInterruptHandlers() {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool interrupted() {
    return gInterrupted.load(std::memory_order_acquire);
}

int interruptSignal() {
    return interrupted() ? gSignal.load(std::memory_order_relaxed) : 0;
}

bool sleepUnlessInterrupted(double seconds) {
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::duration_cast<clock::duration>(
                                        std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
    while (seconds < 0 || clock::now() < end) {
        if (interrupted()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !interrupted();
}

bool restartQuietly(AudioEngine& engine, const AudioEngine::StatusHandler& handler) {
    if (engine.running()) return true;
    engine.setStatusHandler([](const std::string&) {});
    const bool ok = engine.start();
    engine.setStatusHandler(handler);
    return ok;
}

}  // namespace krt::host
