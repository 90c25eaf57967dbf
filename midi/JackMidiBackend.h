// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The JACK MIDI backend: our own two JACK clients, one with the virtual input
// port (named after the program: "KRTuner:KRTuner"), one with the virtual
// output port ("KRTuner-01:KRTuner") and one output port per other
// destination we send to. Owning the clients' process callbacks lets the
// backend see that the server really runs them: libjack can leave a new
// client of a process that has several without its wake-up signal when client
// numbers are reused quickly, and such a client stays deaf. A client that does
// not run is reported as lost and opened again.

#include <memory>

#include "midi/MidiBusClient.h"

std::unique_ptr<MidiBusBackend> createJackMidiBackend();
