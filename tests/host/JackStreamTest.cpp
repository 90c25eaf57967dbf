// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The JACK client gate: while a client of a vanished server is still open in
// this process, no new client may open (it could inherit the dead client's
// number and never be run). These checks need no JACK server.

#include <gtest/gtest.h>

#include "host/JackStream.h"
#include "midi/JackServer.h"

namespace {

void noProcess(void*, float* const*, uint32_t, const float* const*, uint32_t, uint32_t,
               double) noexcept {
}

TEST(JackClientGate, OpenersWaitUntilEveryDeadClientIsClosed) {
    ASSERT_FALSE(krt::jackDeadClientsPending());
    krt::jackClientDied();
    krt::jackClientDied();
    EXPECT_TRUE(krt::jackDeadClientsPending());

    krt::host::JackStream stream;
    krt::host::JackStream::Request request;
    request.clientName = "krt-gate-test";
    std::string why;
    EXPECT_FALSE(stream.open(request, noProcess, nullptr, &why));
    EXPECT_EQ(why, "the clients of the previous JACK server are still closing");
    EXPECT_FALSE(stream.isOpen());
    krt::host::JackStream other;
    EXPECT_FALSE(other.open(request, noProcess, nullptr, &why));

    krt::jackDeadClientClosed();
    EXPECT_TRUE(krt::jackDeadClientsPending());  // one is still open
    krt::jackDeadClientClosed();
    EXPECT_FALSE(krt::jackDeadClientsPending());
}

}  // namespace
