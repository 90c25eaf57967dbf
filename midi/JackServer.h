// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Small helpers around a JACK server (CT).

#include <atomic>
#include <cstdint>

namespace krt {

// True when a JACK server answers (a client opens without starting a server).
bool jackServerRunning();

// Turns libjack's error and information lines off (true) or back to the
// log at debug level, where they go from the start (false); process-wide.
void silenceJackMessages(bool quiet);

// Keeps libjack quiet for its lifetime (a probe, or a client of a server
// that is gone, would otherwise print "cannot connect" and socket lines).
struct QuietJack {
    QuietJack() { silenceJackMessages(true); }
    ~QuietJack() { silenceJackMessages(false); }
    QuietJack(const QuietJack&) = delete;
    QuietJack& operator=(const QuietJack&) = delete;
};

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

}  // namespace krt
