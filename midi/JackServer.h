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

// A client without ports that notices when the JACK server goes away.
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
};

}  // namespace krt
