// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The probe every real-time test relies on sees each kind of call it counts,
// on a marked thread only: a test that passes because the probe went blind
// would hide the faults the real-time tests are there to find.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/RealtimeProbe.h"

namespace rtprobe = krt::rtprobe;

namespace {

struct Case {
    const char* name;
    long rtprobe::Counts::*counter;
    std::function<void()> action;
};

// Kept out of reach of the optimiser, which may drop an unused allocation.
void* volatile gSink = nullptr;
FILE* gScratchFile = nullptr;
int gScratchFd = -1;

rtprobe::Counts measure(const std::function<void()>& action) {
    rtprobe::reset();
    {
        rtprobe::Scope marked;
        action();
    }
    return rtprobe::counts();
}

class Probe : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!rtprobe::active()) GTEST_SKIP() << "the sanitizer owns the interposed functions";
        gScratchFile = std::tmpfile();
        gScratchFd = fileno(gScratchFile);
    }
    void TearDown() override {
        if (gScratchFile) std::fclose(gScratchFile);
        gScratchFile = nullptr;
    }
};

TEST_F(Probe, CountsEachKindOfCallOnAMarkedThread) {
    static std::mutex mutex;
    static std::shared_mutex shared;
    const std::vector<Case> cases = {
        {"malloc", &rtprobe::Counts::allocations, [] { gSink = std::malloc(24); }},
        {"calloc", &rtprobe::Counts::allocations, [] { gSink = std::calloc(3, 8); }},
        {"operator new", &rtprobe::Counts::allocations, [] { gSink = new std::string(64, 'x'); }},
        {"aligned operator new", &rtprobe::Counts::allocations,
         [] { gSink = ::operator new(64, std::align_val_t(64)); }},
        {"free", &rtprobe::Counts::frees, [] { std::free(std::exchange(gSink, nullptr)); }},
        {"mutex lock", &rtprobe::Counts::locks, [] { std::lock_guard<std::mutex> g(mutex); }},
        {"mutex try-lock", &rtprobe::Counts::locks,
         [] {
             if (mutex.try_lock()) mutex.unlock();
         }},
        {"shared lock", &rtprobe::Counts::locks, [] { std::shared_lock<std::shared_mutex> g(shared); }},
        {"fprintf", &rtprobe::Counts::prints,
         [] { std::fprintf(gScratchFile, "swapped %d buffers\n", 2); }},
        {"fprintf of a constant line", &rtprobe::Counts::prints,
         [] { std::fprintf(gScratchFile, "swapped\n"); }},
        {"fputs", &rtprobe::Counts::prints, [] { std::fputs("x", gScratchFile); }},
        {"fwrite", &rtprobe::Counts::prints, [] { std::fwrite("xy", 1, 2, gScratchFile); }},
        {"write", &rtprobe::Counts::syscalls, [] { (void)!::write(gScratchFd, "x", 1); }},
        {"read", &rtprobe::Counts::syscalls,
         [] {
             char c;
             (void)!::pread(gScratchFd, &c, 1, 0);
             (void)!::read(gScratchFd, &c, 1);
         }},
        {"open", &rtprobe::Counts::syscalls,
         [] { ::close(::open("/dev/null", O_RDONLY)); }},
        {"fopen", &rtprobe::Counts::syscalls,
         [] {
             if (FILE* f = std::fopen("/dev/null", "r")) std::fclose(f);
         }},
        {"sleep", &rtprobe::Counts::syscalls,
         [] { std::this_thread::sleep_for(std::chrono::microseconds(1)); }},
        {"yield", &rtprobe::Counts::syscalls, [] { std::this_thread::yield(); }},
    };
    for (const Case& c : cases) {
        const rtprobe::Counts counted = measure(c.action);
        EXPECT_GE(counted.*c.counter, 1) << c.name << ": " << counted.text();
    }
    // The aligned allocation and the string, not freed above.
    delete static_cast<std::string*>(gSink);
    gSink = nullptr;
}

TEST_F(Probe, CountsNothingOutsideAMarkedStretchOrOnAnotherThread) {
    auto busy = [] {
        auto text = std::make_unique<std::string>(100, 'y');
        std::fprintf(gScratchFile, "%s\n", text->c_str());
        std::mutex m;
        std::lock_guard<std::mutex> g(m);
        (void)!::write(gScratchFd, "x", 1);
    };
    rtprobe::reset();
    busy();
    EXPECT_TRUE(rtprobe::counts().none()) << rtprobe::counts().text();

    // This thread marked while another does the same: only marked threads count.
    std::atomic<int> stage{0};
    std::thread other([&] {
        while (stage.load() == 0) {
        }
        busy();
        stage = 2;
    });
    rtprobe::enter();
    stage = 1;
    while (stage.load() != 2) {
    }
    rtprobe::leave();
    const rtprobe::Counts counted = rtprobe::counts();
    other.join();
    EXPECT_TRUE(counted.none()) << counted.text();
}

TEST_F(Probe, MarksNestAndTheCountsNameWhatTheySaw) {
    rtprobe::reset();
    rtprobe::enter();
    rtprobe::enter();
    rtprobe::leave();
    gSink = std::malloc(8);  // still marked: one level left
    rtprobe::leave();
    std::free(std::exchange(gSink, nullptr));
    const rtprobe::Counts counted = rtprobe::counts();
    EXPECT_EQ(counted.allocations, 1);
    EXPECT_EQ(counted.frees, 0);
    EXPECT_FALSE(counted.none());
    EXPECT_EQ(counted.text(), "1 allocation, 0 frees, 0 locks, 0 prints, 0 system calls");
}

}  // namespace
