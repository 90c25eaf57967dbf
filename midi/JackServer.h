#pragma once
// Small helpers around a JACK server (CT).

#include <atomic>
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

// A client without ports that notices when the JACK server goes away. Its
// death counts for the whole group of clients its owner closes with it: the
// owner closes the others first and the watch last.
class JackServerWatch {
  public:
    JackServerWatch() = default;
    ~JackServerWatch();
    JackServerWatch(const JackServerWatch&) = delete;
    JackServerWatch& operator=(const JackServerWatch&) = delete;

    // Opens the watch client; false when no server runs.
    bool open(const std::string& clientName);
    void close();
    // False once the server shut the client down (any thread).
    bool alive() const { return alive_.load(std::memory_order_acquire); }
    // The watch client's handle (jack_client_t*), for graph queries; null when closed.
    void* client() const { return client_; }

  private:
    static void onShutdown(void* self);
    void* client_ = nullptr;
    std::atomic<bool> alive_{false};
    std::atomic<bool> diedCounted_{false};
};

}  // namespace krt
