// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "midi/MidiHelper.h"

#include <cstdio>

#include "platform/Object.h"

namespace {

// Channel and data bytes are kept inside their fields so that an argument out
// of range never turns into a different message type.
MidiEventPtr build(uint32_t type, uint8_t kind, int32_t channel, uint32_t d1, uint32_t d2) {
    MidiEventPtr e(MidiBusClient::setupSmallEvent());
    const uint8_t ch = static_cast<uint8_t>((channel - 1) & 0x0F);
    e->length = 3;
    e->timestamp = 0;
    e->identity.type = type;
    e->identity.eventClass = midibus_class_channel_voice;
    e->identity.channel = static_cast<uint8_t>(ch + 1);
    e->identity.length = 3;
    e->data[0] = static_cast<uint8_t>(kind | ch);
    e->data[1] = static_cast<uint8_t>(d1 & 0x7F);
    e->data[2] = static_cast<uint8_t>(d2 & 0x7F);
    e->userData = new krt::Integer(channel);
    return e;
}

}  // namespace

MidiEventPtr MidiHelper::createNoteOnEvent(int32_t note, int32_t channel1To16, int32_t) {
    return build(midibus_type_note_on, 0x90, channel1To16, static_cast<uint32_t>(note), 127);
}

MidiEventPtr MidiHelper::createNoteOffEvent(int32_t note, int32_t channel1To16, int32_t) {
    return build(midibus_type_note_off, 0x80, channel1To16, static_cast<uint32_t>(note), 0);
}

MidiEventPtr MidiHelper::createSustainPedalEvent(bool down, int32_t channel1To16) {
    return build(midibus_type_control_change, 0xB0, channel1To16, 64, down ? 127 : 63);
}

MidiEventPtr MidiHelper::createAllNoteOffEventForChannel1To16(int32_t channel1To16) {
    return build(midibus_type_control_change, 0xB0, channel1To16, 123, 0);
}

MidiEventPtr MidiHelper::createPitchBendEvent(uint32_t value, int32_t channel1To16) {
    return build(midibus_type_pitch_bend, 0xE0, channel1To16, value & 0x7F, value >> 7);
}

const std::vector<MidiCCStatePtr>& MidiHelper::createCCMappingArrayForUI() {
    static const std::vector<MidiCCStatePtr> list = [] {
        std::vector<MidiCCStatePtr> v;
        v.push_back(std::make_shared<MidiCCState>("None", -1));
        for (int cc = 1; cc <= 127; ++cc) {
            char name[16];
            std::snprintf(name, sizeof name, "CC %02d", cc);
            v.push_back(std::make_shared<MidiCCState>(name, cc));
        }
        return v;
    }();
    return list;
}

const std::vector<MidiCCStatePtr>& MidiHelper::createCCMappingSustainPedalArrayForUI() {
    static const std::vector<MidiCCStatePtr> list = {std::make_shared<MidiCCState>("None", -1),
                                                     std::make_shared<MidiCCState>("CC 64", 64)};
    return list;
}
