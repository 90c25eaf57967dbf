// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The plugin's run, called as a live host calls it (one 256-frame buffer per
// 5.3 ms on average, late calls followed by quick ones, the loader thread
// refilling in between), allocates nothing, takes
// no lock, prints nothing and makes no file, memory-map or sleep call while
// it plays 16 voices, ends them, bends them and follows control changes
// (the Temperament and Root controls among them).
// Measured with the shared real-time probe (tests/support/RealtimeProbe.h),
// which counts the calls made while run is on the stack. The same probe
// also sees that turning Delay Time and Reverb Size, and their rebuilds once
// the controls rest, allocate nothing in run (the delay lines and the room are
// set up for their largest values at activation).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <thread>

#include "PluginHost.h"
#include "tests/support/RealtimeProbe.h"

using namespace plugintest;
namespace rtprobe = krt::rtprobe;

namespace {

class PluginRealtime : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        resources_ = new std::string(makeTempDir("rt"));
        // Samples of 3 s: every voice needs the loader thread many times.
        writeSineLibrary(*resources_, {{"Sine", {48, 55, 60, 67, 72, 79}}, {"Other", {60, 72}}},
                         3.0);
    }
    static void TearDownTestSuite() {
        fs::remove_all(*resources_);
        delete resources_;
    }
    void SetUp() override {
        env_ = std::make_unique<ScopedEnv>("KRTUNER_RESOURCES", *resources_);
        rtprobe::reset();
    }
    static std::string* resources_;
    std::unique_ptr<ScopedEnv> env_;
};
std::string* PluginRealtime::resources_ = nullptr;

// One buffer through run with the probe on; what it counted adds to the
// probe's totals since the last reset.
void measuredRun(LilvHost& host, uint32_t frames, const std::vector<MidiEvent>& events) {
    host.writeEvents(events);
    {
        rtprobe::Scope inRun;
        lilv_instance_run(host.instance(), frames);
    }
    host.writeEvents({});
}

}  // namespace

TEST_F(PluginRealtime, LiveRunAllocatesLocksPrintsAndCallsNothing) {
    LilvHost host;
    ASSERT_TRUE(host.open());
    host.setControl(kPolyphonic, 1.0f);
    host.setControl(kVibratoWidth, 20.0f);
    host.setControl(kTremoloWidth, 3.0f);
    host.setControl(kDelayAmount, 30.0f);
    host.activate();

    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::microseconds(5333);
    auto next = clock::now();
    const int buffers = 560;  // 3 s
    float loudest = 0;
    for (int i = 0; i < buffers; ++i) {
        std::vector<MidiEvent> events;
        if (i == 2)  // 16 voices at once, spread over the buffer's frames
            for (int k = 0; k < 16; ++k) events.push_back(noteOn(48 + 2 * k, 100, k % 16, 15 * k));
        if (i > 20 && i % 25 == 0) {
            const int k = (i / 25) % 16;
            events.push_back(noteOff(48 + 2 * k, k));
            events.push_back(noteOn(49 + 2 * k, 90, k));
            events.push_back(pitchBend(4000 + 300 * k, k));
        }
        if (i == 100) host.setControl(kVolume, 0.8f);
        if (i == 150) host.setControl(kReverbAmount, 40.0f);
        if (i == 200) host.setControl(kDelayAmount, 10.0f);
        if (i == 250) host.setControl(kVibratoWidth, 50.0f);
        if (i == 300) host.setControl(kTremoloWidth, 0.0f);
        if (i == 350) host.setControl(kCategory, 1.0f);
        if (i == 400) host.setControl(kCategory, 0.0f);
        if (i == 410) host.setControl(kTemperament, 3.0f);  // retunes every instruction
        if (i == 420) host.setControl(kTemperamentRoot, 4.0f);
        if (i == 480) host.setControl(kTemperament, 0.0f);
        if (i == 440) events.push_back(controlChange(64, 127, 2));  // pedal down, notes wait
        if (i == 450) events.push_back(controlChange(123, 0));      // all notes off
        if (i == 455) events.push_back(controlChange(64, 0, 2));
        if (i == 470) events.push_back(controlChange(120, 0, 7));  // all sound off
        if (i == 500) host.setControl(kPolyphonic, 0.0f);      // releases every key
        if (i == 510) events.push_back(noteOn(60, 100, 3));
        if (i == 530) events.push_back(noteOn(60, 0, 9));
        measuredRun(host, 256, events);
        for (int k = 0; k < 256; ++k) loudest = std::max(loudest, std::fabs(host.left()[k]));
        next += period;
        std::this_thread::sleep_until(next);
    }
    EXPECT_GT(loudest, 0.5f) << "16 voices sounded";
    const rtprobe::Counts counted = rtprobe::counts();
    std::printf("during %d live runs: %s\n", buffers, counted.text().c_str());
    EXPECT_TRUE(counted.none()) << counted.text();
}

TEST_F(PluginRealtime, TurningDelayTimeAndRoomSizeNeverAllocatesInRun) {
    LilvHost host;
    ASSERT_TRUE(host.open());
    host.setControl(kFreeWheeling, 1.0f);
    host.setControl(kDelayAmount, 50.0f);
    host.activate();
    host.render(0.1, {noteOn(67, 100)});
    // A knob turn: a new value every buffer for 0.2 s, then rest.
    long duringTurn = 0;
    for (int i = 0; i < 40; ++i) {
        host.setControl(kDelayTime, 0.3f + 0.01f * static_cast<float>(i));
        host.setControl(kReverbSize, static_cast<float>(i));
        rtprobe::reset();
        measuredRun(host, 256, {});
        duringTurn += rtprobe::counts().allocations + rtprobe::counts().frees;
    }
    // Rest at the last values, then at both ends of the ranges.
    long settling = 0;
    auto rest = [&] {
        for (int i = 0; i < 40; ++i) {
            rtprobe::reset();
            measuredRun(host, 256, {});
            settling += rtprobe::counts().allocations + rtprobe::counts().frees;
        }
    };
    rest();
    host.setControl(kDelayTime, 1.0f);
    host.setControl(kReverbSize, 100.0f);
    rest();
    host.setControl(kDelayTime, 0.2f);
    host.setControl(kReverbSize, 0.0f);
    rest();
    std::printf("allocations in run: %ld while the knobs turned, %ld when they came to rest\n",
                duringTurn, settling);
    EXPECT_EQ(duringTurn, 0);
    EXPECT_EQ(settling, 0);
}

TEST_F(PluginRealtime, CountersSeeWhatThePluginDoes) {
    if (!rtprobe::active()) GTEST_SKIP() << "the sanitizer owns the allocator";
    // Activation builds the player: the probe sees the plugin's calls.
    LilvHost host;
    ASSERT_TRUE(host.open());
    {
        rtprobe::Scope activating;
        host.activate();
    }
    EXPECT_GT(rtprobe::counts().allocations, 0);
    EXPECT_GT(rtprobe::counts().syscalls, 0);
}
