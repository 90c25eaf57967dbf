// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "midi/JackServer.h"

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Log.h"

namespace krt {

namespace {
void silent(const char*) {}
// libjack's own lines ("Cannot read socket fd", "CheckRes error" when a
// server goes away) are diagnostics: the program says what happened in its
// own words, and these go to the log at debug level.
void toLog(const char* message) {
    krt::logDebug("libjack: %s", message);
}
std::atomic<int> deadClients{0};
// From the start, not only after the first QuietJack.
const bool routed = [] {
    jack_set_error_function(toLog);
    jack_set_info_function(toLog);
    return true;
}();
}  // namespace

void jackClientDied() noexcept {
    deadClients.fetch_add(1, std::memory_order_acq_rel);
}

void jackDeadClientClosed() noexcept {
    deadClients.fetch_sub(1, std::memory_order_acq_rel);
}

bool jackDeadClientsPending() noexcept {
    return deadClients.load(std::memory_order_acquire) > 0;
}

void silenceJackMessages(bool quiet) {
    (void)routed;
    jack_set_error_function(quiet ? silent : toLog);
    jack_set_info_function(quiet ? silent : toLog);
}

bool jackServerRunning() {
    QuietJack quiet;
    jack_status_t status{};
    jack_client_t* client = jack_client_open("krtuner-probe", JackNoStartServer, &status);
    if (!client) return false;
    jack_client_close(client);
    return true;
}

bool jackWaitForCycles(const std::atomic<uint32_t>& cycles) {
    for (int i = 0; i < 100; ++i) {
        if (cycles.load(std::memory_order_acquire) > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace krt
