// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Builders of the MIDI events the program plays itself (any thread that may
// allocate: CT or the MIDI thread, never RT). Channels are 1 ... 16. Each event
// carries its channel as an integer in `userData`; free it with
// MidiBusClient::disposeSmallEvent once it has been delivered, or hold it in
// MidiEventPtr.

#include <cstdint>
#include <memory>
#include <vector>

#include "midi/MidiBusClient.h"
#include "midi/MidiStates.h"

struct MidiEventDisposer {
    void operator()(midibus_midi_event* e) const { MidiBusClient::disposeSmallEvent(e); }
};
using MidiEventPtr = std::unique_ptr<midibus_midi_event, MidiEventDisposer>;

class MidiHelper {
  public:
    // 0x90 + channel - 1, note, 127 (the velocity argument is not used).
    static MidiEventPtr createNoteOnEvent(int32_t note, int32_t channel1To16,
                                          int32_t velocity1To127);
    // 0x80 + channel - 1, note, 0.
    static MidiEventPtr createNoteOffEvent(int32_t note, int32_t channel1To16,
                                           int32_t velocity1To127);
    // 0xB0 + channel - 1, 64, 127 when down else 63.
    static MidiEventPtr createSustainPedalEvent(bool down, int32_t channel1To16);
    // 0xB0 + channel - 1, 123, 0.
    static MidiEventPtr createAllNoteOffEventForChannel1To16(int32_t channel1To16);
    // 0xE0 + channel - 1, value & 0x7F, value >> 7.
    static MidiEventPtr createPitchBendEvent(uint32_t value, int32_t channel1To16);

    // ("None", -1) and "CC 01" ... "CC 127"; built once and kept.
    static const std::vector<MidiCCStatePtr>& createCCMappingArrayForUI();
    // ("None", -1), ("CC 64", 64); built once and kept.
    static const std::vector<MidiCCStatePtr>& createCCMappingSustainPedalArrayForUI();
};
