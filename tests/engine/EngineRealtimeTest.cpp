// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The render thread in online mode allocates nothing, takes no lock, prints
// nothing and makes no file or sleep system call, measured with the real-time
// probe (tests/support) marking the thread while the render call runs. Also the
// threaded run for ThreadSanitizer: key events on one thread, rendering on
// another, refills on the loader thread.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "EngineFixture.h"

#include "tests/support/RealtimeProbe.h"

using namespace enginetest;
namespace rtprobe = krt::rtprobe;

namespace {

class RealtimeLibrary : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root_ = makeTempDir("rt");
        const std::string s = root_ + "/rt/single/";
        for (int n : {48, 55, 60, 67, 72, 79})
            writeSample(s + std::to_string(n) + "_v100.wav", 96000, 0.05f,
                        440.0 * std::pow(2.0, (n - 69) / 12.0));
        writeSample(s + "84_v100_ls20000_le40000.wav", 48000, 0.05f, 1000.0);
        writeArchive(root_);
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }
    static std::string root_;
};
std::string RealtimeLibrary::root_;

// Renders `calls` buffers of 256 frames on a thread of its own, stamped one
// buffer apart (online), letting the loader thread serve between calls.
void renderOnThread(KRSamplerPlayer* player, int calls, std::atomic<int>* done) {
    std::vector<float> l(256), r(256);
    AudioBufferList list;
    list.mNumberBuffers = 2;
    list.mBuffers[0] = {1, 1024, l.data()};
    list.mBuffers[1] = {1, 1024, r.data()};
    double clock = 5000.0;
    for (int i = 0; i < calls; ++i) {
        clock += 256.0 / 48000.0;
        rtprobe::enter();
        KRSamplerPlayer_renderWithEffects(player, &list, 256, clock, 1.0, 1.0, 1.0f);
        rtprobe::leave();
        KRSamplerCore_waitForRefills(&player->core, 5.0);
        done->store(i + 1, std::memory_order_release);
    }
}

}  // namespace

TEST_F(RealtimeLibrary, OnlineRenderThreadAllocatesLocksAndCallsNothing) {
    PlayerHolder p(root_);
    KRSamplerPlayer* pl = p.get();
    KRSamplerPlayer_setPoly(pl, true, 0);
    KRSamplerPlayer_setFlag(pl, KRChannelFlag::RoundRobin, true, 0);  // voice filters on
    KRSamplerPlayer_setFlag(pl, KRChannelFlag::Vibrato, true, 0);
    KRSamplerPlayer_setFlag(pl, KRChannelFlag::Tremolo, true, 0);
    KRSamplerCore_setTremoloDepth(&pl->core, 1.0f);
    for (int n : {48, 55, 60, 67, 72, 79}) KRSamplerPlayer_noteOn(pl, n, 100, 0);
    KRSamplerPlayer_setFlag(pl, KRChannelFlag::Looping, true, 0);
    KRSamplerPlayer_noteOn(pl, 84, 100, 0);
    rtprobe::reset();

    // Two seconds of audio: every voice is refilled many times, the looping one
    // wraps; meanwhile this thread plays keys and bends.
    std::atomic<int> done{0};
    std::thread render(renderOnThread, pl, 375, &done);
    int step = 0;
    while (done.load(std::memory_order_acquire) < 375) {
        const int at = done.load(std::memory_order_acquire);
        if (at > step * 40 && step < 8) {
            KRSamplerPlayer_setPitchBend(pl, 4000 + 1000 * step, 0);
            KRSamplerPlayer_noteOn(pl, 50 + step, 90, 0);
            if (step % 2) KRSamplerPlayer_noteOff(pl, 49 + step, 0);
            ++step;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    render.join();
    KRSamplerCore_flushMessages(&pl->core);
    EXPECT_FALSE(pl->core.offline);
    EXPECT_GT(activeVoices(pl), 0);
    const rtprobe::Counts counted = rtprobe::counts();
    EXPECT_TRUE(counted.none()) << "on the render thread: " << counted.text();
}
