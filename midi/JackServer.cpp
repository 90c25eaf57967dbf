// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "midi/JackServer.h"

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace krt {

namespace {
void silent(const char*) {}
std::atomic<int> deadClients{0};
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
    jack_set_error_function(quiet ? silent : nullptr);
    jack_set_info_function(quiet ? silent : nullptr);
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
