#include "midi/JackServer.h"

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace krt {

namespace {
void silent(const char*) {}
}  // namespace

namespace {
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
    // The library prints "cannot connect to server" lines when no server runs;
    // a probe must stay quiet.
    jack_set_error_function(silent);
    jack_set_info_function(silent);
    jack_status_t status{};
    jack_client_t* client = jack_client_open("krtuner-probe", JackNoStartServer, &status);
    jack_set_error_function(nullptr);
    jack_set_info_function(nullptr);
    if (!client) return false;
    jack_client_close(client);
    return true;
}

JackServerWatch::~JackServerWatch() {
    close();
}

bool jackWaitForCycles(const std::atomic<uint32_t>& cycles) {
    for (int i = 0; i < 100; ++i) {
        if (cycles.load(std::memory_order_acquire) > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool JackServerWatch::open(const std::string& clientName, std::string* why) {
    close();
    if (jackDeadClientsPending()) {
        if (why) *why = "the clients of the previous JACK server are still closing";
        return false;
    }
    jack_set_error_function(silent);
    jack_set_info_function(silent);
    jack_status_t status{};
    auto* client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    jack_set_error_function(nullptr);
    jack_set_info_function(nullptr);
    if (!client) {
        if (why) *why = "no JACK server is running";
        return false;
    }
    cycles_.store(0, std::memory_order_release);
    jack_set_process_callback(client, &JackServerWatch::onProcess, this);
    jack_on_shutdown(client, &JackServerWatch::onShutdown, this);
    if (jack_activate(client) != 0) {
        jack_client_close(client);
        if (why) *why = "the JACK server refused to activate a client";
        return false;
    }
    client_ = client;
    alive_.store(true, std::memory_order_release);
    if (!jackWaitForCycles(cycles_)) {
        close();
        if (why) *why = kJackClientNotRun;
        return false;
    }
    return true;
}

int JackServerWatch::onProcess(uint32_t, void* arg) {
    static_cast<JackServerWatch*>(arg)->cycles_.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

void JackServerWatch::close() {
    if (!client_) return;
    auto* client = static_cast<jack_client_t*>(client_);
    client_ = nullptr;
    if (alive_.exchange(false, std::memory_order_acq_rel)) jack_deactivate(client);
    // A dead client is closed too: libjack keeps per-process tables by client
    // number, and one left open there would shadow a new client of this
    // process that gets the same number (it would never be woken). Its
    // complaints about the missing server are kept quiet.
    jack_set_error_function(silent);
    jack_set_info_function(silent);
    jack_client_close(client);
    jack_set_error_function(nullptr);
    jack_set_info_function(nullptr);
    // Counted only now: no shutdown notice can come after the close.
    if (diedCounted_.exchange(false, std::memory_order_acq_rel)) jackDeadClientClosed();
}

void JackServerWatch::onShutdown(void* arg) {
    auto* self = static_cast<JackServerWatch*>(arg);
    self->alive_.store(false, std::memory_order_release);
    if (!self->diedCounted_.exchange(true, std::memory_order_acq_rel)) jackClientDied();
}

}  // namespace krt
