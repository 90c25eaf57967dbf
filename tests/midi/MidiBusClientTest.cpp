// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "midi/MidiBusClient.h"
#include "platform/Log.h"

namespace {

struct ParseCase {
    const char* what;
    std::vector<uint8_t> bytes;
    bool ok;
    uint32_t type;
    uint8_t channel;
};

class ParserTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParserTest, FillsIdentityOrDrops) {
    const auto& c = GetParam();
    midibus_midi_event e;
    EXPECT_EQ(midibus_parseMessage(c.bytes.data(), c.bytes.size(), &e), c.ok) << c.what;
    EXPECT_EQ(e.identity.type, c.type) << c.what;
    EXPECT_EQ(e.identity.channel, c.channel) << c.what;
    if (c.ok) {
        ASSERT_EQ(e.data, e.inlineData);
        EXPECT_EQ(e.length, c.bytes.size());
        EXPECT_EQ(0, std::memcmp(e.data, c.bytes.data(), c.bytes.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ParserTest,
    ::testing::Values(
        ParseCase{"note on ch1", {0x90, 60, 100}, true, midibus_type_note_on, 1},
        ParseCase{"note on vel 0 is note off", {0x93, 60, 0}, true, midibus_type_note_off, 4},
        ParseCase{"note off ch16", {0x8F, 60, 64}, true, midibus_type_note_off, 16},
        ParseCase{"control change", {0xB1, 123, 0}, true, midibus_type_control_change, 2},
        ParseCase{"pitch bend", {0xE0, 0, 64}, true, midibus_type_pitch_bend, 1},
        ParseCase{"poly pressure", {0xA2, 60, 10}, true, midibus_type_poly_pressure, 3},
        ParseCase{"program change", {0xC5, 7}, true, midibus_type_program_change, 6},
        ParseCase{"channel pressure", {0xD0, 7}, true, midibus_type_channel_pressure, 1},
        ParseCase{"running status", {60, 100, 0}, false, 0, 0},
        ParseCase{"clock", {0xF8}, false, 0, 0},
        ParseCase{"sysex", {0xF0, 1, 2, 0xF7}, false, 0, 0},
        ParseCase{"truncated note on", {0x90, 60}, false, 0, 0},
        ParseCase{"oversized note on", {0x90, 60, 1, 2}, false, 0, 0},
        ParseCase{"3-byte program change", {0xC0, 1, 2}, false, 0, 0},
        ParseCase{"status in data", {0x90, 0x90, 1}, false, 0, 0},
        ParseCase{"empty", {}, false, 0, 0}));

TEST(ParserTest, ParseEventUsesItsOwnBytes) {
    midibus_midi_event* e = MidiBusClient::setupSmallEvent();
    ASSERT_EQ(e->data, e->inlineData);
    EXPECT_EQ(e->length, 0);
    EXPECT_FALSE(midibus_parseEvent(e));
    e->data[0] = 0x92;
    e->data[1] = 61;
    e->data[2] = 5;
    e->length = 3;
    EXPECT_TRUE(midibus_parseEvent(e));
    EXPECT_EQ(e->identity.type, midibus_type_note_on);
    EXPECT_EQ(e->identity.channel, 3);
    e->length = 200;  // a length past the inline storage never reads past it
    EXPECT_FALSE(midibus_parseEvent(e));
    MidiBusClient::disposeSmallEvent(e);
}

struct Recorder : MidiBusClientDelegate {
    std::vector<std::vector<uint8_t>> events;
    std::vector<midibus_midi_identity> identities;
    int notifications = 0;
    void receivedMidiBusClientEvent(midibus_midi_event* e) override {
        events.emplace_back(e->data, e->data + e->length);
        identities.push_back(e->identity);
    }
    void handleMidiBusClientNotification(uint8_t) override { ++notifications; }
};

class ClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto backend = std::make_unique<LoopbackMidiBackend>();
        bus = backend->bus();
        client = std::make_unique<MidiBusClient>(std::move(backend), 0);
        ASSERT_TRUE(client->startWithApp("KRTuner", &rec));
    }
    std::shared_ptr<LoopbackMidiBackend::Bus> bus;
    std::unique_ptr<MidiBusClient> client;
    Recorder rec;
};

TEST_F(ClientTest, ListsOwnPortFirstAndKeepsIndexesByName) {
    LoopbackMidiBackend::addPort(*bus, "Keyboard", true, false);
    LoopbackMidiBackend::addPort(*bus, "Synth", false, true);
    EXPECT_TRUE(client->refreshInterfaces());
    EXPECT_EQ(rec.notifications, 1);
    EXPECT_FALSE(client->refreshInterfaces());  // nothing changed: no notification
    EXPECT_EQ(rec.notifications, 1);

    auto list = client->interfaces();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_STREQ(list[0].name, "KRTuner");
    EXPECT_EQ(list[0].index, kMidiBusOwnInterfaceIndex);
    EXPECT_TRUE(list[0].own);
    EXPECT_STREQ(list[1].name, "Keyboard");
    EXPECT_STREQ(list[2].name, "Synth");
    const uint8_t synth = list[2].index;

    LoopbackMidiBackend::removePort(*bus, "Keyboard");
    EXPECT_TRUE(client->refreshInterfaces());
    EXPECT_EQ(rec.notifications, 2);
    list = client->interfaces();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].index, synth);  // a vanished port does not renumber the others

    EXPECT_EQ(MidiBusInterfaceQuery(client.get(), kMidiBusFilterOwn).getInterfaces().size(), 1u);
    EXPECT_EQ(MidiBusInterfaceQuery(client.get(), 31).getInterfaces().size(), 2u);
}

TEST_F(ClientTest, ReceivesOnlyFromEnabledInterfacesAndChannels) {
    LoopbackMidiBackend::addPort(*bus, "Keyboard", true, false);
    client->refreshInterfaces();
    const uint8_t kb = client->interfaces()[1].index;

    EXPECT_TRUE(LoopbackMidiBackend::inject(*bus, "KRTuner", {0x90, 60, 100}));
    EXPECT_TRUE(rec.events.empty());  // own port not enabled yet

    client->enableMidiBusInterface(kMidiBusOwnInterfaceIndex, true);
    client->enableMidiBusInterface(kb, true);
    LoopbackMidiBackend::inject(*bus, "KRTuner", {0x90, 60, 100});
    LoopbackMidiBackend::inject(*bus, "Keyboard", {0x81, 61, 0});
    LoopbackMidiBackend::inject(*bus, "Keyboard", {0xF8});  // dropped
    ASSERT_EQ(rec.events.size(), 2u);
    EXPECT_EQ(rec.identities[1].channel, 2);

    client->setMidiBusChannels(0x0001);  // channel 1 only
    LoopbackMidiBackend::inject(*bus, "Keyboard", {0x81, 61, 0});
    LoopbackMidiBackend::inject(*bus, "Keyboard", {0x80, 61, 0});
    EXPECT_EQ(rec.events.size(), 3u);

    client->enableMidiBusInterface(kb, false);
    EXPECT_FALSE(LoopbackMidiBackend::inject(*bus, "Keyboard", {0x80, 61, 0}));
    EXPECT_EQ(rec.events.size(), 3u);
}

TEST_F(ClientTest, SendsToDestinationsAndOwnPortOnly) {
    LoopbackMidiBackend::addPort(*bus, "Keyboard", true, false);
    LoopbackMidiBackend::addPort(*bus, "Synth", false, true);
    client->refreshInterfaces();
    const auto list = client->interfaces();
    midibus_midi_event* e = MidiBusClient::setupSmallEvent();
    ASSERT_TRUE(midibus_parseEvent(e) == false);
    const uint8_t bytes[3] = {0x90, 60, 127};
    ASSERT_TRUE(midibus_parseMessage(bytes, 3, e));
    EXPECT_TRUE(client->sendMidiBusEvent(list[2].index, e));
    EXPECT_TRUE(client->sendMidiBusEvent(kMidiBusOwnInterfaceIndex, e));
    EXPECT_FALSE(client->sendMidiBusEvent(list[1].index, e));  // a source only
    EXPECT_FALSE(client->sendMidiBusEvent(200, e));            // unknown
    ASSERT_EQ(bus->sent.size(), 2u);
    EXPECT_EQ(bus->sent[0].port, "Synth");
    EXPECT_EQ(bus->sent[1].port, "KRTuner");
    EXPECT_EQ(bus->sent[0].bytes, (std::vector<uint8_t>{0x90, 60, 127}));
    MidiBusClient::disposeSmallEvent(e);
}

TEST(ClientStart, FailingBackendLeavesClientSilent) {
    auto backend = std::make_unique<LoopbackMidiBackend>();
    backend->bus()->failOpen = true;
    MidiBusClient client(std::move(backend), 0);
    Recorder rec;
    EXPECT_FALSE(client.startWithApp("KRTuner", &rec));
    EXPECT_FALSE(client.started());
    EXPECT_FALSE(client.refreshInterfaces());
    EXPECT_TRUE(client.interfaces().empty());
    midibus_midi_event e;
    const uint8_t bytes[3] = {0x90, 60, 1};
    midibus_parseMessage(bytes, 3, &e);
    EXPECT_FALSE(client.sendMidiBusEvent(0, &e));
}

}  // namespace

namespace {

bool waitFor(const std::function<bool()>& condition, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

struct CountingDelegate : MidiBusClientDelegate {
    std::atomic<int> events{0}, notifications{0};
    void receivedMidiBusClientEvent(midibus_midi_event*) override { ++events; }
    void handleMidiBusClientNotification(uint8_t) override { ++notifications; }
};

TEST(ClientPolling, NotifiesChangesAndReopensAfterTheServerReturns) {
    krt::LogCapture log;
    auto backend = std::make_unique<LoopbackMidiBackend>();
    auto bus = backend->bus();
    CountingDelegate delegate;
    MidiBusClient client(std::move(backend), 10);
    ASSERT_TRUE(client.startWithApp("KRTuner", &delegate));
    ASSERT_TRUE(waitFor([&] { return delegate.notifications >= 1; }, 2.0));  // first listing
    LoopbackMidiBackend::addPort(*bus, "Keyboard", true, false);
    ASSERT_TRUE(waitFor([&] { return delegate.notifications >= 2; }, 2.0));  // a port appeared
    client.enableMidiBusInterface(kMidiBusOwnInterfaceIndex, true);

    {
        std::lock_guard<std::mutex> lock(bus->mutex);
        bus->dead = true;
    }
    ASSERT_TRUE(waitFor(
        [&] {
            return log.contains(
                "MIDI: the loopback MIDI server went away; MIDI input and output stopped");
        },
        2.0));
    {
        std::lock_guard<std::mutex> lock(bus->mutex);
        bus->dead = false;
    }
    ASSERT_TRUE(waitFor(
        [&] {
            return log.contains(
                "MIDI: the loopback MIDI server is back; the ports \"KRTuner\" are open again");
        },
        5.0));
    const int before = delegate.events;
    EXPECT_TRUE(waitFor(
        [&] {
            return LoopbackMidiBackend::inject(*bus, "KRTuner", {0x90, 60, 1});
        },
        1.0));
    EXPECT_EQ(delegate.events, before + 1);
    client.stop();
    EXPECT_FALSE(client.started());
}

}  // namespace
