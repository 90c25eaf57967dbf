// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "engine/OfflineRender.h"
#include "host/SamplerController.h"
#include "midi/MidiHelper.h"
#include "platform/Log.h"
#include "tests/host/HostFixture.h"

namespace {

using namespace hosttest;

struct KeyCall {
    int32_t note, velocity, channel, event;
};

void recordKey(int32_t* note, int32_t* velocity, int32_t* channel, int32_t*, int32_t event,
               void* context) {
    static_cast<std::vector<KeyCall>*>(context)->push_back({*note, *velocity, *channel, event});
}

struct SpyDelegate : SamplerControllerDelegate {
    std::vector<std::vector<float>> inputs;
    std::vector<std::array<int32_t, 4>> midi;
    int world = 0, background = 0, foreground = 0;
    int32_t replaceNote = -1;
    void micInputReceived(uint32_t frames, const AudioBufferList* audio) noexcept override {
        auto* x = static_cast<const float*>(audio->mBuffers[0].mData);
        inputs.emplace_back(x, x + frames);
    }
    void aMidiMessageIsReceivedOnChannel(int32_t ch, int32_t type, int32_t* d1,
                                         int32_t* d2) override {
        midi.push_back({ch, type, *d1, *d2});
        if (replaceNote >= 0) *d1 = replaceNote;
    }
    void aMidiWorldHasChanged() override { ++world; }
    void appHasGoneInBackground() override { ++background; }
    void appHasGoneForeground() override { ++foreground; }
};

class ControllerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { resources_ = new std::string(makeLibrary()); }
    static void TearDownTestSuite() {
        fs::remove_all(*resources_);
        delete resources_;
    }

    void start(bool background = false, const std::string& resources = *resources_) {
        auto backend = std::make_unique<LoopbackMidiBackend>();
        bus = backend->bus();
        client = std::make_shared<MidiBusClient>(std::move(backend), 0);
        controller = std::make_unique<SamplerController>();
        controller->setResourcesDirectory(resources);
        controller->setMidiClient(client);
        controller->setStartsInBackground(background);
        controller->setEngineFactory([this](const AudioStreamBasicDescription& f, bool input) {
            auto e = std::make_unique<ManualEngine>(f, input);
            engine = e.get();
            return e;
        });
        controller->initControllerWithRootFolder("WaveFiles");
        client->refreshInterfaces();
        KRSamplerPlayer* p = controller->samplerPlayer();
        p->noteHooks[0] = KRNoteHook{recordKey, &keys};
        p->noteHookCount = 1;
    }

    void send(std::vector<uint8_t> bytes) {
        ASSERT_TRUE(LoopbackMidiBackend::inject(*bus, "KRTuner", bytes));
    }

    static double rms(const std::vector<float>& x) {
        double s = 0;
        for (float v : x) s += double(v) * v;
        return std::sqrt(s / double(x.size()));
    }

    static std::string* resources_;
    std::shared_ptr<LoopbackMidiBackend::Bus> bus;
    std::shared_ptr<MidiBusClient> client;
    std::unique_ptr<SamplerController> controller;
    ManualEngine* engine = nullptr;
    std::vector<KeyCall> keys;
};
std::string* ControllerTest::resources_ = nullptr;

TEST_F(ControllerTest, StartUpChain) {
    krt::LogCapture log(krt::LogLevel::Debug);
    start();
    EXPECT_TRUE(log.contains("init controller"));
    EXPECT_TRUE(controller->libraryLoaded());
    ASSERT_EQ(controller->listCategory().size(), 1u);
    EXPECT_DOUBLE_EQ(controller->sampleRateStride(), 1.0);
    EXPECT_DOUBLE_EQ(controller->referencePitchStride(), 1.0);
    EXPECT_FLOAT_EQ(controller->masterVolume(), 1.0f);
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(engine->running());
    EXPECT_EQ(engine->preferredBufferFrames(), 256u);
    EXPECT_EQ(controller->midiController()->appName(), "KRTuner");
    EXPECT_EQ(controller->audioSetting().audioAudioOutputDes.mChannelsPerFrame, 2u);
}

TEST_F(ControllerTest, NoteOnFromMidiPlaysOnChannelZero) {
    start();
    send({0x90, 60, 100});
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].note, 60);
    EXPECT_EQ(keys[0].velocity, 100);
    EXPECT_EQ(keys[0].channel, 0);
    EXPECT_EQ(keys[0].event, 1);
    send({0x90, 60, 0});  // velocity 0: a note off
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[1].event, 0);
    send({0x80, 60, 0});
    EXPECT_EQ(keys.size(), 3u);
}

TEST_F(ControllerTest, PitchBendAndControllers) {
    start();
    const setting& config = controller->audioSetting();
    KRSamplerPlayer* p = controller->samplerPlayer();
    send({0xE0, 127, 127});
    EXPECT_FLOAT_EQ(p->channelStates[0].pitchBend, KRSamplerPlayer_pitchBendRatio(&config, 16383));
    send({0xE0, 0, 64});
    EXPECT_FLOAT_EQ(p->channelStates[0].pitchBend, KRSamplerPlayer_pitchBendRatio(&config, 8192));

    send({0x91, 60, 100});  // channel byte 2 → channel 1
    ASSERT_EQ(p->channelStates[1].heldCount, 1);
    send({0xB1, 64, 127});  // the sustain pedal is not followed
    EXPECT_FALSE(p->channelStates[1].sustainPedal);
    EXPECT_EQ(p->channelStates[1].heldCount, 1);
    send({0xB0, 123, 0});  // another channel
    EXPECT_EQ(p->channelStates[1].heldCount, 1);
    send({0xB1, 123, 0});
    EXPECT_EQ(p->channelStates[1].heldCount, 0);
}

TEST_F(ControllerTest, DelegatesSeeAndMayChangeTheDataBytes) {
    start();
    SpyDelegate spy;
    controller->registerDelegate(&spy);
    controller->registerDelegate(&spy);
    EXPECT_EQ(controller->delegateCount(), 1);
    spy.replaceNote = 69;
    send({0x90, 60, 100});
    ASSERT_EQ(spy.midi.size(), 1u);
    EXPECT_EQ(spy.midi[0], (std::array<int32_t, 4>{0, 2, 60, 100}));
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].note, 69);

    LoopbackMidiBackend::addPort(*bus, "Keyboard", true, false);
    client->refreshInterfaces();
    EXPECT_EQ(spy.world, 1);

    controller->unregisterDelegate(&spy);
    EXPECT_EQ(controller->delegateCount(), 0);
    send({0x90, 62, 100});
    EXPECT_EQ(spy.midi.size(), 1u);
}

TEST_F(ControllerTest, PlayedNoteReachesTheOutputAndInputReachesDelegates) {
    start();
    SpyDelegate spy;
    controller->registerDelegate(&spy);
    const auto tone = sine(440.0, 256);
    auto silent = engine->cycle(256, tone.data());
    EXPECT_EQ(rms(silent[0]), 0.0);
    ASSERT_EQ(spy.inputs.size(), 1u);
    EXPECT_EQ(spy.inputs[0], tone);

    MidiEventPtr on = MidiHelper::createNoteOnEvent(69, 1, 80);
    controller->midiController()->receivedMidiBusClientEvent(on.get());
    double energy = 0;
    for (int i = 0; i < 8; ++i) {
        auto out = engine->cycle(256);
        energy += rms(out[0]) + rms(out[1]);
        KRSamplerCore_waitForRefills(&controller->samplerPlayer()->core, 2.0);
    }
    EXPECT_GT(energy, 0.05);

    // A broken master volume never reaches the speakers.
    controller->setMasterVolume(std::nanf(""));
    auto out = engine->cycle(256);
    for (float v : out[0]) ASSERT_EQ(v, 0.0f);
    controller->setMasterVolume(1.0f);
    controller->unregisterDelegate(&spy);
}

TEST_F(ControllerTest, ReferencePitchAndSoundParameters) {
    start();
    controller->setReferencePitch(442.0f);
    EXPECT_NEAR(controller->referencePitchStride(), 1.0045455, 1e-7);
    EXPECT_EQ(controller->referencePitchStride(), double(442.0f / 440.0f));
    controller->setMasterVolume(2.5f);
    EXPECT_FLOAT_EQ(controller->masterVolume(), 2.5f);
    // The mappings stay inside the effects' argument ranges at their ends.
    for (float x : {0.0f, 0.5f, 1.0f}) {
        controller->setReverbSize(x);
        controller->setDelayAmount(x);
        controller->setDelayTime(x);
        controller->setReverbAmount(x);
    }
    KRSamplerPlayer* p = controller->samplerPlayer();
    EXPECT_FLOAT_EQ(p->staticDelay.delayTime.load(), 1.0f);
    EXPECT_TRUE(p->staticDelay.reinitRequested.load());
    controller->setVibratoScaleWidth(0.25f);
    EXPECT_FLOAT_EQ(p->core.voices[0].vibratoModulator.pendingDepth.load(), 0.5f);
    EXPECT_TRUE(p->core.voices[0].vibratoModulator.depthChanged.load());
    controller->setTremoloScaleWidth(0.25f);
    EXPECT_FLOAT_EQ(p->core.voices[3].tremoloModulator.pendingDepth.load(), 0.25f);
}

TEST_F(ControllerTest, BackgroundStartLeavesTheEngineStopped) {
    krt::LogCapture log(krt::LogLevel::Debug);
    start(true);
    EXPECT_TRUE(controller->isAppInBackground());
    EXPECT_FALSE(engine->running());
    EXPECT_EQ(engine->starts, 0);
    SpyDelegate spy;
    controller->registerDelegate(&spy);
    controller->appHasGoneForeground();
    EXPECT_TRUE(log.contains("to go => foreground"));
    EXPECT_TRUE(engine->running());
    EXPECT_EQ(spy.foreground, 1);
    controller->appHasGoneInBackground();
    EXPECT_TRUE(log.contains("to to => background"));
    EXPECT_TRUE(controller->isAppInBackground());
    EXPECT_TRUE(engine->running());  // the main screen stops it, not the controller
    EXPECT_EQ(spy.background, 1);
    controller->unregisterDelegate(&spy);
}

TEST_F(ControllerTest, MidiEventRestartsAStoppedEngine) {
    start();
    engine->stop();
    send({0x90, 60, 100});
    EXPECT_EQ(keys.size(), 1u);  // played right away
    for (int i = 0; i < 200 && !engine->running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(engine->running());
}

// A note inside the 2 s between two start attempts is not lost: the engine
// is started once that time is over.
TEST_F(ControllerTest, ARestartAskedForTooSoonIsDeferredNotDropped) {
    start();
    engine->stop();
    engine->failStart = true;  // the server is away for the first attempt
    send({0x90, 60, 100});
    for (int i = 0; i < 400 && engine->starts < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(engine->starts, 2);  // the start-up's and this one
    EXPECT_FALSE(engine->running());
    engine->failStart = false;  // the server is back
    send({0x80, 60, 0});        // within 2 s of the failed attempt
    for (int i = 0; i < 1000 && !engine->running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(engine->running());
    EXPECT_EQ(engine->starts, 3);
}

// A delegate may unregister itself from inside its own callback (here the MIDI
// one on the MIDI thread); the call returns and the delegate is not called again.
TEST_F(ControllerTest, ADelegateUnregisteringFromItsOwnCallbackReturns) {
    start();
    struct Quitter : SpyDelegate {
        SamplerController* controller = nullptr;
        std::atomic<int> calls{0};
        void aMidiMessageIsReceivedOnChannel(int32_t, int32_t, int32_t*, int32_t*) override {
            ++calls;
            controller->unregisterDelegate(this);
        }
    } quitter;
    quitter.controller = controller.get();
    SpyDelegate other;
    controller->registerDelegate(&quitter);
    controller->registerDelegate(&other);
    std::atomic<bool> done{false};
    std::thread midi([&] {
        send({0x90, 60, 100});
        done = true;
    });
    for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(done) << "unregisterDelegate did not return";
    midi.join();
    EXPECT_EQ(quitter.calls, 1);
    EXPECT_EQ(controller->delegateCount(), 1);
    send({0x90, 62, 100});
    EXPECT_EQ(quitter.calls, 1);
    EXPECT_GE(other.midi.size(), 1u);
    controller->unregisterDelegate(&other);
}

// MIDI is live from step 4 of the start-up, before the player is loaded:
// notes arriving all through the start-up find either no player or a
// complete one (never a half-built one), and play once it is there.
TEST_F(ControllerTest, NotesDuringTheStartUpFindNoHalfBuiltPlayer) {
    auto backend = std::make_unique<LoopbackMidiBackend>();
    bus = backend->bus();
    client = std::make_shared<MidiBusClient>(std::move(backend), 0);
    controller = std::make_unique<SamplerController>();
    controller->setResourcesDirectory(*resources_);
    controller->setMidiClient(client);
    controller->setEngineFactory([this](const AudioStreamBasicDescription& f, bool input) {
        auto e = std::make_unique<ManualEngine>(f, input);
        engine = e.get();
        return e;
    });
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread keyboard([&] {
        while (!stop) {
            const uint8_t note = static_cast<uint8_t>(60 + sent % 10);
            if (LoopbackMidiBackend::inject(*bus, "KRTuner", {0x90, note, 100}) &&
                LoopbackMidiBackend::inject(*bus, "KRTuner", {0x80, note, 0}))
                ++sent;
            std::this_thread::yield();
        }
    });
    controller->initControllerWithRootFolder("WaveFiles");
    const int before = sent;
    while (sent < before + 20) std::this_thread::yield();
    stop = true;
    keyboard.join();
    ASSERT_NE(controller->samplerPlayer(), nullptr);
    EXPECT_TRUE(controller->libraryLoaded());
    MidiEventPtr on = MidiHelper::createNoteOnEvent(69, 1, 80);
    controller->midiController()->receivedMidiBusClientEvent(on.get());
    double energy = 0;
    for (int i = 0; i < 8; ++i) energy += rms(engine->cycle(256)[0]);
    EXPECT_GT(energy, 0.01);
}

// The live engine stays online at small periods, even when its callbacks come
// faster than real time for a while (a burst after a late one); it never
// prints "change to offline mode".
TEST_F(ControllerTest, TheLivePlayerStaysOnlineAtSmallBuffers) {
    for (const uint32_t frames : {64u, 128u}) {
        SCOPED_TRACE(frames);
        start();
        testing::internal::CaptureStdout();
        MidiEventPtr on = MidiHelper::createNoteOnEvent(69, 1, 80);
        controller->midiController()->receivedMidiBusClientEvent(on.get());
        KRSamplerPlayer* p = controller->samplerPlayer();
        double energy = 0;
        int offlineCalls = 0;
        for (int i = 0; i < 300; ++i) {
            auto out = engine->cycle(frames);  // back to back: far less than 3 ms apart
            energy += rms(out[0]);
            offlineCalls += p->core.offline.load() ? 1 : 0;
            KRSamplerCore_waitForRefills(&p->core, 2.0);
        }
        KRSamplerCore_flushMessages(&p->core);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(offlineCalls, 0);
        EXPECT_EQ(out.find("change to offline mode"), std::string::npos) << out;
        EXPECT_GT(energy, 1.0);
        controller.reset();
    }
}

TEST_F(ControllerTest, MissingLibraryRunsSilently) {
    krt::LogCapture log;
    const std::string empty = makeTempDir("empty");
    start(false, empty);
    EXPECT_FALSE(controller->libraryLoaded());
    EXPECT_TRUE(controller->listCategory().empty());
    send({0x90, 60, 100});
    auto out = engine->cycle(256);
    EXPECT_EQ(rms(out[0]), 0.0);
    fs::remove_all(empty);
}

}  // namespace
