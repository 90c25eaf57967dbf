#pragma once
// State records of the MIDI controller: an interface with its input/output
// flags, a channel choice (mask) and a controller-number choice. Each can be
// stored in a keyed archive and describes itself by its name (CT).

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Object.h"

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

    // Keys "index", "name", "needMidiOut", "needClockOut", "needMidiIn", "needClockIn".
    krt::DictionaryPtr encodeWithCoder() const;
    static std::shared_ptr<MidiInterfaceState> initWithCoder(const krt::DictionaryPtr& coder);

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

    // Keys "channelMap", "name".
    krt::DictionaryPtr encodeWithCoder() const;
    static std::shared_ptr<MidiChannelState> initWithCoder(const krt::DictionaryPtr& coder);

    uint16_t channelMap = 0;
    std::string name;
};

class MidiCCState {
  public:
    MidiCCState() = default;
    // The name is also the description.
    MidiCCState(const std::string& name, int32_t ccMapping)
        : ccMapping(ccMapping), description(name), name(name) {}

    // Keys "ccMapping", "name"; decoding goes through the initialiser above.
    krt::DictionaryPtr encodeWithCoder() const;
    static std::shared_ptr<MidiCCState> initWithCoder(const krt::DictionaryPtr& coder);

    int32_t ccMapping = -1;
    std::string description;
    std::string name;
};

using MidiInterfaceStatePtr = std::shared_ptr<MidiInterfaceState>;
using MidiChannelStatePtr = std::shared_ptr<MidiChannelState>;
using MidiCCStatePtr = std::shared_ptr<MidiCCState>;
