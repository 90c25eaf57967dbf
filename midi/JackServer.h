#pragma once
// Small helpers around a JACK server (CT).

#include <atomic>
#include <cstdint>
#include <string>

namespace krt {

// True when a JACK server answers (a client opens without starting a server).
bool jackServerRunning();

// Turns libjack's error and information lines off (true) or back to their
// default (false); process-wide.
void silenceJackMessages(bool quiet);

// Clients of this process whose server went away and that are not closed
// yet. libjack keeps per-process tables by client number: a new client that
// opens while a dead one is still open may get its number and then wait on
// the dead client's wake-up signal for ever. So every opener asks
// jackDeadClientsPending() first and tries again later while it is true; a
// shutdown notice counts up (jackClientDied), the close of that client counts
// down (jackDeadClientClosed). Any thread; the notice side is lock-free.
void jackClientDied() noexcept;
void jackDeadClientClosed() noexcept;
bool jackDeadClientsPending() noexcept;

// libjack can hand a new client of this process the wake-up signal of a
// client that has just left the server (a race in its per-process tables when
// client numbers are reused quickly): the server then waits for it every
// cycle and it never runs. So each client we open is checked to run once,
// and closed and opened again later when it does not; closing it clears the
// wrong entry. `jackWaitForCycles` waits up to a second for a process
// callback's counter to move.
bool jackWaitForCycles(const std::atomic<uint32_t>& cycles);
inline constexpr const char* kJackClientNotRun =
    "the JACK server did not run the new client (it will be opened again)";

// A client without ports that notices when the JACK server goes away. Its
// death counts for the whole group of clients its owner closes with it: the
// owner closes the others first and the watch last.
class JackServerWatch {
  public:
    JackServerWatch() = default;
    ~JackServerWatch();
    JackServerWatch(const JackServerWatch&) = delete;
    JackServerWatch& operator=(const JackServerWatch&) = delete;

    // Opens the watch client and waits until the server runs it; false with
    // `why` when no server runs or it does not run the client.
    bool open(const std::string& clientName, std::string* why = nullptr);
    void close();
    // False once the server shut the client down (any thread).
    bool alive() const { return alive_.load(std::memory_order_acquire); }
    // The watch client's handle (jack_client_t*), for graph queries; null when closed.
    void* client() const { return client_; }

  private:
    static void onShutdown(void* self);
    static int onProcess(uint32_t frames, void* self);
    void* client_ = nullptr;
    std::atomic<bool> alive_{false};
    std::atomic<bool> diedCounted_{false};
    std::atomic<uint32_t> cycles_{0};
};

}  // namespace krt
