// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include <gtest/gtest.h>

#include <vector>

#include "midi/MidiController.h"
#include "midi/MidiHelper.h"
#include "platform/Log.h"
#include "platform/Object.h"

namespace {

std::vector<uint8_t> bytesOf(const midibus_midi_event& e) {
    return std::vector<uint8_t>(e.data, e.data + e.length);
}

struct HelperCase {
    const char* what;
    MidiEventPtr (*make)();
    std::vector<uint8_t> bytes;
    uint32_t type;
    uint8_t channel;
};

TEST(MidiHelperTest, BuildsTheMessages) {
    const HelperCase cases[] = {
        {"note on",
         [] { return MidiHelper::createNoteOnEvent(60, 1, 80); },
         {0x90, 60, 127},
         midibus_type_note_on,
         1},
        {"note off",
         [] { return MidiHelper::createNoteOffEvent(61, 16, 0); },
         {0x8F, 61, 0},
         midibus_type_note_off,
         16},
        {"pedal down",
         [] { return MidiHelper::createSustainPedalEvent(true, 2); },
         {0xB1, 64, 127},
         midibus_type_control_change,
         2},
        {"pedal up",
         [] { return MidiHelper::createSustainPedalEvent(false, 2); },
         {0xB1, 64, 63},
         midibus_type_control_change,
         2},
        {"all notes off",
         [] { return MidiHelper::createAllNoteOffEventForChannel1To16(1); },
         {0xB0, 123, 0},
         midibus_type_control_change,
         1},
        {"pitch bend centre",
         [] { return MidiHelper::createPitchBendEvent(8192, 1); },
         {0xE0, 0, 64},
         midibus_type_pitch_bend,
         1},
        {"pitch bend max",
         [] { return MidiHelper::createPitchBendEvent(16383, 3); },
         {0xE2, 127, 127},
         midibus_type_pitch_bend,
         3},
    };
    for (const auto& c : cases) {
        MidiEventPtr e = c.make();
        EXPECT_EQ(bytesOf(*e), c.bytes) << c.what;
        EXPECT_EQ(e->length, 3) << c.what;
        EXPECT_EQ(e->timestamp, 0u) << c.what;
        EXPECT_EQ(e->identity.type, c.type) << c.what;
        EXPECT_EQ(e->identity.channel, c.channel) << c.what;
        ASSERT_NE(e->userData, nullptr) << c.what;
        EXPECT_EQ(static_cast<krt::Integer*>(e->userData)->integerValue(), c.channel) << c.what;
        // The parser agrees with the builder's identity.
        midibus_midi_event parsed;
        ASSERT_TRUE(midibus_parseMessage(e->data, e->length, &parsed)) << c.what;
        EXPECT_EQ(parsed.identity.type, c.type) << c.what;
        EXPECT_EQ(parsed.identity.channel, c.channel) << c.what;
    }
}

TEST(MidiHelperTest, ControllerNumberLists) {
    const auto& all = MidiHelper::createCCMappingArrayForUI();
    ASSERT_EQ(all.size(), 128u);
    EXPECT_EQ(all[0]->name, "None");
    EXPECT_EQ(all[0]->ccMapping, -1);
    EXPECT_EQ(all[1]->name, "CC 01");
    EXPECT_EQ(all[127]->name, "CC 127");
    EXPECT_EQ(all[127]->description, "CC 127");
    EXPECT_EQ(&all, &MidiHelper::createCCMappingArrayForUI());  // built once
    const auto& pedal = MidiHelper::createCCMappingSustainPedalArrayForUI();
    ASSERT_EQ(pedal.size(), 2u);
    EXPECT_EQ(pedal[1]->name, "CC 64");
    EXPECT_EQ(pedal[1]->ccMapping, 64);
}

TEST(MidiStatesTest, KeyedArchiveRoundTrip) {
    krt::KeyedArchiver archiver;
    MidiInterfaceState s("Keyboard", 7, true, false, true, true);
    const krt::KeyedUid items[3] = {s.encode(archiver), MidiChannelState("03", 4).encode(archiver),
                                    MidiCCState("CC 64", 64).encode(archiver)};
    const std::vector<uint8_t> bytes =
        archiver.archivedData(archiver.encodeArray({items[0], items[1], items[2]}));

    krt::KeyedUnarchiver unarchiver;
    ASSERT_TRUE(unarchiver.load(bytes.data(), bytes.size())) << unarchiver.error();
    const auto list = unarchiver.arrayAt(unarchiver.root(), "root");
    ASSERT_TRUE(list && list->size() == 3);
    EXPECT_EQ(unarchiver.className((*list)[0]), "MidiInterfaceState");
    auto back = MidiInterfaceState::decode(unarchiver, (*list)[0]);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "Keyboard");
    EXPECT_EQ(back->index, 7);
    EXPECT_TRUE(back->needMidiIn);
    EXPECT_FALSE(back->needClockIn);
    EXPECT_TRUE(back->needMidiOut);
    EXPECT_TRUE(back->needClockOut);
    EXPECT_EQ(back->description(), "Keyboard");

    auto ch = MidiChannelState::decode(unarchiver, (*list)[1]);
    ASSERT_TRUE(ch);
    EXPECT_EQ(ch->channelMap, 4);
    EXPECT_EQ(ch->name, "03");
    auto cc = MidiCCState::decode(unarchiver, (*list)[2]);
    ASSERT_TRUE(cc);
    EXPECT_EQ(cc->ccMapping, 64);
    EXPECT_EQ(cc->description, "CC 64");  // through the initialiser

    // A record of another class is refused.
    krt::KeyedUnarchiver again;
    ASSERT_TRUE(again.load(bytes.data(), bytes.size()));
    EXPECT_EQ(MidiCCState::decode(again, (*list)[0]), nullptr);
    EXPECT_TRUE(again.failed());
}

struct FakeDelegate : MidiControllerDelegate {
    std::vector<std::vector<uint8_t>> events;
    std::vector<midibus_midi_identity> identities;
    int notifications = 0;
    void receivedMidiBusClientEvent(midibus_midi_event* e) override {
        events.push_back(bytesOf(*e));
        identities.push_back(e->identity);
    }
    void handleMidiBusClientNotification(uint8_t) override { ++notifications; }
};

class ControllerTest : public ::testing::Test {
  protected:
    void start(const std::string& clientName = "KRTuner") {
        auto backend = std::make_unique<LoopbackMidiBackend>();
        bus = backend->bus();
        client = std::make_shared<MidiBusClient>(std::move(backend), 0);
        LoopbackMidiBackend::addPort(*bus, "Keyboard", true, false);
        LoopbackMidiBackend::addPort(*bus, "Synth", true, true);
        if (clientName != "KRTuner") client->startWithApp(clientName, nullptr);
        controller = std::make_unique<MidiController>("KRTuner", &delegate, client);
        client->refreshInterfaces();
    }
    uint8_t indexOf(const std::string& name) {
        for (const auto& i : client->interfaces())
            if (name == i.name) return i.index;
        return 255;
    }
    std::shared_ptr<LoopbackMidiBackend::Bus> bus;
    std::shared_ptr<MidiBusClient> client;
    FakeDelegate delegate;
    std::unique_ptr<MidiController> controller;
};

TEST_F(ControllerTest, StartChoicesAndRefreshWithOwnPort) {
    start();
    EXPECT_EQ(delegate.notifications, 1);
    EXPECT_EQ(controller->CurrentInPortIndex(), 251);
    EXPECT_EQ(controller->CurrentOutPortIndex(), 250);
    EXPECT_EQ(controller->CurrentOutChannelIndex(), 1);
    EXPECT_EQ(controller->CurrentInPortName(), "All inputs");
    EXPECT_EQ(controller->CurrentOutPortName(), "None");
    EXPECT_EQ(controller->CurrentInChannelName(), "All");
    EXPECT_EQ(controller->CurrentOutChannelName(), "01");
    EXPECT_EQ(controller->OurAppPortIndex(), kMidiBusOwnInterfaceIndex);

    const auto all = controller->availableMidiInterfaces();
    ASSERT_EQ(all.size(), 3u);
    for (const auto& s : all) {
        EXPECT_TRUE(s->needMidiIn) << s->name;
        EXPECT_FALSE(s->needMidiOut) << s->name;  // output "None" wins over the own port
        EXPECT_TRUE(client->isMidiBusInterfaceEnabled(s->index)) << s->name;
    }
    const auto ui = controller->availableMidiInterfacesForUI();
    ASSERT_EQ(ui.size(), 4u);
    EXPECT_EQ(ui[0]->name, "None");
    EXPECT_EQ(ui[0]->index, 250);
    EXPECT_EQ(ui[1]->name, "All");
    EXPECT_EQ(ui[1]->index, 251);
    EXPECT_EQ(ui[2]->name, "Keyboard");
    EXPECT_EQ(ui[3]->name, "Synth");

    // Events from any input reach the delegate and are sent nowhere.
    LoopbackMidiBackend::inject(*bus, "Keyboard", {0x90, 60, 100});
    LoopbackMidiBackend::inject(*bus, "KRTuner", {0x80, 60, 0});
    EXPECT_EQ(delegate.events.size(), 2u);
    EXPECT_TRUE(bus->sent.empty());

    // A refresh keeps the state objects of interfaces that stay.
    const auto keyboard = controller->getMidiOutStateByName("Keyboard");
    LoopbackMidiBackend::addPort(*bus, "Pads", true, false);
    client->refreshInterfaces();
    EXPECT_EQ(delegate.notifications, 2);
    EXPECT_EQ(controller->getMidiOutStateByName("Keyboard"), keyboard);
    EXPECT_EQ(controller->availableMidiInterfaces().size(), 4u);
    EXPECT_EQ(controller->getMidiOutStateByName("nothing"), nullptr);
}

TEST_F(ControllerTest, RefreshWithoutOwnPortDropsInterfaceZeroFromUI) {
    start("SomethingElse");
    EXPECT_EQ(controller->OurAppPortIndex(), 0);
    const auto ui = controller->availableMidiInterfacesForUI();
    ASSERT_EQ(ui.size(), 4u);  // None, All, Keyboard, Synth: index 0 ("SomethingElse") left out
    for (const auto& s : ui) EXPECT_NE(s->name, "SomethingElse");
}

TEST_F(ControllerTest, ChannelChoices) {
    start();
    controller->setIncomingChannel(3);
    EXPECT_EQ(controller->CurrentInChannelName(), "All");  // not a single channel: name kept
    EXPECT_EQ(client->midiBusChannels(), 3);
    controller->setIncomingChannel(0x0004);
    EXPECT_EQ(controller->CurrentInChannelName(), "03");
    controller->setIncomingChannel(0);
    EXPECT_EQ(controller->CurrentInChannelName(), "None");

    controller->setOutcomingChannel(0x8000);
    EXPECT_EQ(controller->CurrentOutChannelIndex(), 16);
    EXPECT_EQ(controller->CurrentOutChannelName(), "16");
    controller->setOutcomingChannel(5);  // ignored
    EXPECT_EQ(controller->CurrentOutChannelIndex(), 16);
    controller->setOutcomingChannel(0xFFFF);
    EXPECT_EQ(controller->CurrentOutChannelIndex(), -1);
    EXPECT_EQ(controller->CurrentOutChannelName(), "All outputs");
    controller->setOutcomingChannel(0);
    EXPECT_EQ(controller->CurrentOutChannelIndex(), 0);
    EXPECT_EQ(controller->CurrentOutChannelName(), "None");

    const auto in = controller->availableMidiInChannelsForUI();
    ASSERT_EQ(in.size(), 18u);
    EXPECT_EQ(in[0]->name, "All channels");
    EXPECT_EQ(in[0]->channelMap, 0xFFFF);
    EXPECT_EQ(in[17]->name, "16");
    EXPECT_EQ(in[17]->channelMap, 0x8000);
    EXPECT_EQ(controller->availableMidiOutChannelsForUI().size(), 17u);
}

TEST_F(ControllerTest, SingleInputChoiceKeepsOwnPort) {
    start();
    const uint8_t kb = indexOf("Keyboard");
    controller->setEnableIncomingInterface(kb);
    EXPECT_EQ(controller->CurrentInPortName(), "Keyboard");
    EXPECT_TRUE(client->isMidiBusInterfaceEnabled(kb));
    EXPECT_TRUE(client->isMidiBusInterfaceEnabled(kMidiBusOwnInterfaceIndex));
    EXPECT_FALSE(client->isMidiBusInterfaceEnabled(indexOf("Synth")));
    LoopbackMidiBackend::inject(*bus, "Synth", {0x90, 1, 1});
    EXPECT_TRUE(delegate.events.empty());

    controller->setEnableIncomingInterface(250);
    EXPECT_FALSE(client->isMidiBusInterfaceEnabled(kMidiBusOwnInterfaceIndex));
    EXPECT_EQ(controller->CurrentInPortName(), "None");
    controller->setIncomingInterface(kb, true);
    EXPECT_TRUE(client->isMidiBusInterfaceEnabled(kb));
    controller->setIncomingInterface(200, true);  // unknown index: nothing
    EXPECT_FALSE(client->isMidiBusInterfaceEnabled(200));
}

TEST_F(ControllerTest, BuiltEventsLeaveOnTheOutputChannel) {
    start();
    krt::LogCapture log;
    const uint8_t synth = indexOf("Synth");
    controller->setEnableOutcomingInterface(synth);
    EXPECT_EQ(controller->CurrentOutPortName(), "Synth");

    // Built for channel 3, output channel 1: plays on channel 3, leaves on 1.
    MidiEventPtr e = MidiHelper::createNoteOnEvent(60, 3, 80);
    controller->receivedMidiBusClientEvent(e.get());
    ASSERT_EQ(delegate.identities.size(), 1u);
    EXPECT_EQ(delegate.identities[0].channel, 3);
    EXPECT_EQ(delegate.events[0][0], 0x92);
    EXPECT_EQ(e->userData, nullptr);
    // Output flag on Synth and on the own port (a single choice keeps it).
    ASSERT_EQ(bus->sent.size(), 2u);
    EXPECT_EQ(bus->sent[0].port, "KRTuner");
    EXPECT_EQ(bus->sent[1].port, "Synth");
    EXPECT_EQ(bus->sent[1].bytes, (std::vector<uint8_t>{0x90, 60, 127}));
    EXPECT_TRUE(log.contains("forward midi to interface Synth"));

    // Events from MIDI input are forwarded unchanged.
    bus->sent.clear();
    LoopbackMidiBackend::inject(*bus, "Keyboard", {0x94, 62, 30});
    ASSERT_EQ(bus->sent.size(), 2u);
    EXPECT_EQ(bus->sent[1].bytes, (std::vector<uint8_t>{0x94, 62, 30}));

    // Output channel "None": built events are played but not sent.
    bus->sent.clear();
    controller->setOutcomingChannel(0);
    MidiEventPtr off = MidiHelper::createNoteOffEvent(60, 3, 0);
    controller->receivedMidiBusClientEvent(off.get());
    EXPECT_EQ(delegate.events.size(), 3u);
    EXPECT_TRUE(bus->sent.empty());

    // "All outputs" keeps the event's own channel.
    controller->setOutcomingChannel(0xFFFF);
    MidiEventPtr on = MidiHelper::createNoteOnEvent(64, 5, 80);
    controller->receivedMidiBusClientEvent(on.get());
    ASSERT_EQ(bus->sent.size(), 2u);
    EXPECT_EQ(bus->sent[1].bytes[0], 0x94);
}

TEST(ControllerNoMidi, RunsWithoutAMidiSystem) {
    auto backend = std::make_unique<LoopbackMidiBackend>();
    backend->bus()->failOpen = true;
    auto client = std::make_shared<MidiBusClient>(std::move(backend), 0);
    FakeDelegate delegate;
    MidiController controller("KRTuner", &delegate, client);
    EXPECT_FALSE(controller.midiAvailable());
    MidiEventPtr e = MidiHelper::createNoteOnEvent(60, 1, 80);
    controller.receivedMidiBusClientEvent(e.get());  // the program's own notes still play
    EXPECT_EQ(delegate.events.size(), 1u);
}

}  // namespace
