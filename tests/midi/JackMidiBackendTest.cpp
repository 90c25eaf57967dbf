// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The JACK MIDI backend against a real JACK server: a private jackd (dummy
// driver, its own server name) started by the test, and a plain libjack
// client standing for another program's ports. Skipped when jackd is missing.

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "midi/JackMidiBackend.h"
#include "midi/JackServer.h"

namespace {

using namespace std::chrono_literals;

// Another program: one MIDI input and one MIDI output port.
struct Peer {
    jack_client_t* client = nullptr;
    jack_port_t* in = nullptr;
    jack_port_t* out = nullptr;
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> received;
    std::atomic<bool> sendNote{false};

    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Peer*>(arg);
        void* inBuffer = jack_port_get_buffer(self->in, frames);
        const uint32_t count = jack_midi_get_event_count(inBuffer);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t e;
            if (jack_midi_event_get(&e, inBuffer, i) != 0) continue;
            std::lock_guard<std::mutex> lock(self->mutex);  // test only
            self->received.emplace_back(e.buffer, e.buffer + e.size);
        }
        void* outBuffer = jack_port_get_buffer(self->out, frames);
        jack_midi_clear_buffer(outBuffer);
        if (self->sendNote.exchange(false)) {
            const uint8_t note[3] = {0x91, 64, 100};
            jack_midi_event_write(outBuffer, 0, note, 3);
        }
        return 0;
    }

    bool open() {
        client = jack_client_open("peer", JackNoStartServer, nullptr);
        if (!client) return false;
        in = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        out = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client, &Peer::process, this);
        return in && out && jack_activate(client) == 0;
    }
    ~Peer() {
        if (client) jack_client_close(client);
    }
    std::vector<std::vector<uint8_t>> messages() {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
};

struct Collector : MidiBusBackend::Receiver {
    std::mutex mutex;
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> got;
    void midiBytesReceived(uint8_t index, const uint8_t* bytes, size_t size) override {
        std::lock_guard<std::mutex> lock(mutex);
        got.emplace_back(index, std::vector<uint8_t>(bytes, bytes + size));
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return got.size();
    }
};

template <class F>
bool waitFor(F done) {
    for (int i = 0; i < 200; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

class JackMidiBackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        // Port buffers are handed between clients through the server's shared
        // memory and wake-up signals, which ThreadSanitizer cannot see.
        GTEST_SKIP() << "libjack's synchronisation is invisible to ThreadSanitizer";
#endif
        if (system("command -v jackd >/dev/null 2>&1") != 0) GTEST_SKIP() << "no jackd";
        serverName_ = "krt-midi-test-" + std::to_string(getpid());
        setenv("JACK_DEFAULT_SERVER", serverName_.c_str(), 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        server_ = fork();
        if (server_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a test that dies
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execlp("jackd", "jackd", "-n", serverName_.c_str(), "--no-realtime", "-d", "dummy",
                   "-r", "48000", "-p", "256", static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(server_, 0);
        ASSERT_TRUE(waitFor([] { return krt::jackServerRunning(); })) << "jackd did not start";
    }
    void TearDown() override {
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
        unsetenv("JACK_DEFAULT_SERVER");
    }

    std::string serverName_;
    pid_t server_ = -1;
};

// One round of the exchange with a fresh peer and backend; false with the
// step that did not come through.
bool exchangeRound(std::string* failed) {
    Peer peer;
    if (!peer.open()) return *failed = "peer did not open", false;
    Collector collector;
    auto backend = createJackMidiBackend();
    std::string error;
    if (!backend->open("KRTest", &collector, &error)) return *failed = "open: " + error, false;
    EXPECT_TRUE(backend->alive());

    // The peer's ports are listed, ours are not.
    bool source = false, destination = false;
    for (const auto& p : backend->ports()) {
        EXPECT_EQ(p.name.rfind("KRTest", 0), std::string::npos) << p.name;
        source = source || (p.name == "peer:out" && p.source);
        destination = destination || (p.name == "peer:in" && p.destination);
    }
    EXPECT_TRUE(source);
    EXPECT_TRUE(destination);

    // A source connected to our input arrives with the own index.
    EXPECT_TRUE(backend->connectInput(3, "peer:out", true));
    peer.sendNote = true;
    if (!waitFor([&] { return collector.count() > 0; })) return *failed = "receive", false;
    {
        std::lock_guard<std::mutex> lock(collector.mutex);
        EXPECT_EQ(collector.got[0].first, kMidiBusOwnInterfaceIndex);
        EXPECT_EQ(collector.got[0].second, (std::vector<uint8_t>{0x91, 64, 100}));
    }

    // Our own output, patched to the peer by hand, and a message to the peer
    // by name, which gets a port of its own.
    EXPECT_EQ(jack_connect(peer.client, "KRTest-01:KRTest", "peer:in"), 0);
    const uint8_t on[3] = {0x90, 60, 90};
    const uint8_t off[3] = {0x80, 60, 0};
    EXPECT_TRUE(backend->send(kMidiBusOwnInterfaceIndex, "KRTest", on, 3));
    EXPECT_TRUE(backend->send(7, "peer:in", off, 3));
    if (!waitFor([&] { return peer.messages().size() >= 2; })) return *failed = "send", false;
    const auto got = peer.messages();
    EXPECT_NE(std::find(got.begin(), got.end(), std::vector<uint8_t>(on, on + 3)), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), std::vector<uint8_t>(off, off + 3)), got.end());
    EXPECT_FALSE(backend->send(7, "nobody:here", off, 3));

    backend->close();
    EXPECT_FALSE(backend->alive());
    return true;
}

// libjack now and then leaves a freshly opened client of a process with
// several clients unrun (the product notices and reopens it, see
// JackMidiBackend.h); here the peer shares the test's process, so a round
// whose messages do not come through is repeated with fresh clients.
TEST_F(JackMidiBackendTest, ReceivesSendsAndListsPorts) {
    std::string failed;
    bool ok = false;
    for (int round = 0; round < 4 && !ok; ++round) {
        ok = exchangeRound(&failed);
        if (!ok)
            std::fprintf(stderr, "round %d: %s did not come through\n", round + 1, failed.c_str());
    }
    EXPECT_TRUE(ok) << failed;
}

TEST_F(JackMidiBackendTest, AVanishedServerIsNoticedAndTheClientsAreClosedBeforeAnyReopen) {
    Collector collector;
    auto backend = createJackMidiBackend();
    std::string error;
    ASSERT_TRUE(backend->open("KRTest", &collector, &error)) << error;
    kill(server_, SIGTERM);
    waitpid(server_, nullptr, 0);
    server_ = -1;
    ASSERT_TRUE(waitFor([&] { return !backend->alive(); }));
    // Until the dead clients are closed no client of this process may open.
    EXPECT_TRUE(krt::jackDeadClientsPending());
    auto other = createJackMidiBackend();
    std::string why;
    EXPECT_FALSE(other->open("KRTest2", &collector, &why));
    EXPECT_EQ(why, "the clients of the previous JACK server are still closing");
    backend->close();
    EXPECT_FALSE(krt::jackDeadClientsPending());
    EXPECT_FALSE(backend->open("KRTest", &collector, &error));
    EXPECT_EQ(error, "no JACK server is running");
}

}  // namespace
