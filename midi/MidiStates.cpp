// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "midi/MidiStates.h"

namespace {

template <class State>
std::shared_ptr<State> decodeAs(krt::KeyedUnarchiver& unarchiver, krt::KeyedUid uid,
                                const char* className) {
    std::shared_ptr<State> out;
    const bool ok = unarchiver.decodeRecord(
        uid, className,
        [&](krt::KeyedDecoder& coder) {
            out = State::initWithCoder(coder);
            return !coder.failed();
        },
        className);
    return ok && !unarchiver.failed() ? out : nullptr;
}

}  // namespace

void MidiInterfaceState::encodeWithCoder(krt::KeyedEncoder& coder) const {
    coder.encodeInt32(index, "index");
    coder.encodeString(name, "name");
    coder.encodeBool(needMidiOut, "needMidiOut");
    coder.encodeBool(needClockOut, "needClockOut");
    coder.encodeBool(needMidiIn, "needMidiIn");
    coder.encodeBool(needClockIn, "needClockIn");
}

std::shared_ptr<MidiInterfaceState> MidiInterfaceState::initWithCoder(krt::KeyedDecoder& coder) {
    auto s = std::make_shared<MidiInterfaceState>();
    s->index = static_cast<uint8_t>(coder.decodeInt32("index"));
    s->name = coder.decodeString("name").value_or("");
    s->needMidiOut = coder.decodeBool("needMidiOut");
    s->needClockOut = coder.decodeBool("needClockOut");
    s->needMidiIn = coder.decodeBool("needMidiIn");
    s->needClockIn = coder.decodeBool("needClockIn");
    return s;
}

krt::KeyedUid MidiInterfaceState::encode(krt::KeyedArchiver& archiver) const {
    return archiver.encodeRecord("MidiInterfaceState",
                                 [this](krt::KeyedEncoder& c) { encodeWithCoder(c); });
}

std::shared_ptr<MidiInterfaceState> MidiInterfaceState::decode(krt::KeyedUnarchiver& unarchiver,
                                                               krt::KeyedUid uid) {
    return decodeAs<MidiInterfaceState>(unarchiver, uid, "MidiInterfaceState");
}

void MidiChannelState::encodeWithCoder(krt::KeyedEncoder& coder) const {
    coder.encodeInt32(channelMap, "channelMap");
    coder.encodeString(name, "name");
}

std::shared_ptr<MidiChannelState> MidiChannelState::initWithCoder(krt::KeyedDecoder& coder) {
    return std::make_shared<MidiChannelState>(
        coder.decodeString("name").value_or(""),
        static_cast<uint16_t>(coder.decodeInt32("channelMap")));
}

krt::KeyedUid MidiChannelState::encode(krt::KeyedArchiver& archiver) const {
    return archiver.encodeRecord("MidiChannelState",
                                 [this](krt::KeyedEncoder& c) { encodeWithCoder(c); });
}

std::shared_ptr<MidiChannelState> MidiChannelState::decode(krt::KeyedUnarchiver& unarchiver,
                                                           krt::KeyedUid uid) {
    return decodeAs<MidiChannelState>(unarchiver, uid, "MidiChannelState");
}

void MidiCCState::encodeWithCoder(krt::KeyedEncoder& coder) const {
    coder.encodeInt32(ccMapping, "ccMapping");
    coder.encodeString(name, "name");
}

std::shared_ptr<MidiCCState> MidiCCState::initWithCoder(krt::KeyedDecoder& coder) {
    const int32_t cc = coder.decodeInt32("ccMapping");
    return std::make_shared<MidiCCState>(coder.decodeString("name").value_or(""), cc);
}

krt::KeyedUid MidiCCState::encode(krt::KeyedArchiver& archiver) const {
    return archiver.encodeRecord("MidiCCState",
                                 [this](krt::KeyedEncoder& c) { encodeWithCoder(c); });
}

std::shared_ptr<MidiCCState> MidiCCState::decode(krt::KeyedUnarchiver& unarchiver,
                                                 krt::KeyedUid uid) {
    return decodeAs<MidiCCState>(unarchiver, uid, "MidiCCState");
}
