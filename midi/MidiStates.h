// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// State records of the MIDI controller: an interface with its input/output
// flags, a channel choice (mask) and a controller-number choice. Each can be
// stored in a keyed archive (platform/KeyedArchive) and describes itself by its name (CT).

#include <cstdint>
#include <memory>
#include <string>

#include "platform/KeyedArchive.h"

class MidiInterfaceState {
  public:
    MidiInterfaceState() = default;
    // All flags false.
    MidiInterfaceState(const std::string& name, uint8_t index) : index(index), name(name) {}
    MidiInterfaceState(const std::string& name, uint8_t index, bool needMidiIn, bool needClockIn,
                       bool needMidiOut, bool needClockOut)
        : index(index),
          needClockIn(needClockIn),
          needClockOut(needClockOut),
          needMidiIn(needMidiIn),
          needMidiOut(needMidiOut),
          name(name) {}

    const std::string& description() const { return name; }

    // Keyed-archive coding: "index" (integer), "name", "needMidiOut", "needClockOut",
    // "needMidiIn", "needClockIn" (booleans).
    void encodeWithCoder(krt::KeyedEncoder& coder) const;
    static std::shared_ptr<MidiInterfaceState> initWithCoder(krt::KeyedDecoder& coder);
    // This record as an archive entry / the record of an entry (null when it fails).
    krt::KeyedUid encode(krt::KeyedArchiver& archiver) const;
    static std::shared_ptr<MidiInterfaceState> decode(krt::KeyedUnarchiver& unarchiver,
                                                      krt::KeyedUid uid);

    uint8_t index = 0;
    bool needClockIn = false;
    bool needClockOut = false;
    bool needMidiIn = false;
    bool needMidiOut = false;
    std::string name;
};

class MidiChannelState {
  public:
    MidiChannelState() = default;
    MidiChannelState(const std::string& name, uint16_t channelMap)
        : channelMap(channelMap), name(name) {}

    const std::string& description() const { return name; }

    // Keyed-archive coding: "channelMap" (integer), "name".
    void encodeWithCoder(krt::KeyedEncoder& coder) const;
    static std::shared_ptr<MidiChannelState> initWithCoder(krt::KeyedDecoder& coder);
    krt::KeyedUid encode(krt::KeyedArchiver& archiver) const;
    static std::shared_ptr<MidiChannelState> decode(krt::KeyedUnarchiver& unarchiver,
                                                    krt::KeyedUid uid);

    uint16_t channelMap = 0;
    std::string name;
};

class MidiCCState {
  public:
    MidiCCState() = default;
    // The name is also the description.
    MidiCCState(const std::string& name, int32_t ccMapping)
        : ccMapping(ccMapping), description(name), name(name) {}

    // Keyed-archive coding: "ccMapping" (integer), "name"; decoding goes through
    // the initialiser above.
    void encodeWithCoder(krt::KeyedEncoder& coder) const;
    static std::shared_ptr<MidiCCState> initWithCoder(krt::KeyedDecoder& coder);
    krt::KeyedUid encode(krt::KeyedArchiver& archiver) const;
    static std::shared_ptr<MidiCCState> decode(krt::KeyedUnarchiver& unarchiver, krt::KeyedUid uid);

    int32_t ccMapping = -1;
    std::string description;
    std::string name;
};

using MidiInterfaceStatePtr = std::shared_ptr<MidiInterfaceState>;
using MidiChannelStatePtr = std::shared_ptr<MidiChannelState>;
using MidiCCStatePtr = std::shared_ptr<MidiCCState>;
