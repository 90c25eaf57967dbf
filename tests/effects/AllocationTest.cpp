// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// What the effects do while they process audio, counted by the real-time
// probe (tests/support): allocations, frees, locks, prints and system calls.
// A second test runs the process functions in a child under strict seccomp,
// where any system call other than read, write and exit kills the child.

#include <gtest/gtest.h>

#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include "effects/EffectsChain.h"
#include "tests/effects/EffectsTestUtil.h"
#include "tests/support/RealtimeProbe.h"

namespace rtprobe = krt::rtprobe;

namespace {

// Everything the audio thread runs, plus the control-thread setters that do
// not ask for a rebuild, over `buffers` callbacks of 256 frames.
struct Workload {
    KREffectsChain chain;
    KRMultiTapDelay voiceDelay;  // a voice's mono multi-tap delay
    KRMultiLevelBiquad scopeFilter;
    std::vector<float> left, right, mono;

    Workload() : left(256), right(256), mono(256) {
        EXPECT_TRUE(KREffectsChain_init(&chain, 48000));
        const uint64_t delays[3] = {0, 100, 480};
        const float gains[3] = {1.0f, 0.5f, 0.25f};
        EXPECT_TRUE(KRMultiTapDelay_init(&voiceDelay, false, delays, nullptr, gains, nullptr, 3));
        KRMultiLevelBiquad_init(&scopeFilter, 1, 48000, false, false);
        // Changes that rebuild, served by the first buffer.
        KREffects_setReverbSize(&chain.reverb, &chain.reflections, 0.6f);
        KREffects_setDelayTime(&chain.delay, 0.5f);
        KREffects_setReverbAmount(&chain.reverb, 1.0f);
        KREffects_setDelayAmount(&chain.delay, 0.8f);
        run(1);
    }
    ~Workload() {
        KREffectsChain_destroy(&chain);
        KRMultiTapDelay_destroy(&voiceDelay);
        KRMultiLevelBiquad_destroy(&scopeFilter);
    }
    void run(int buffers) {
        for (int b = 0; b < buffers; ++b) {
            for (size_t i = 0; i < 256; ++i) {
                left[i] = 0.3f * std::sin(0.05f * float(b * 256 + i));
                right[i] = 0.2f * std::cos(0.031f * float(b * 256 + i));
            }
            if (b % 17 == 5) left[0] = std::numeric_limits<float>::quiet_NaN();
            if (b % 10 == 3) {
                KREffects_setReverbAmount(&chain.reverb, 0.1f * float(b % 7));
                KREffects_setDelayAmount(&chain.delay, 0.1f * float(b % 9));
                KREarlyReflections_setWetAmount(&chain.reflections, 0.05f * float(b % 11));
                KRReverbSetRT60DecayTime(&chain.reverb, 0.5f + 0.1f * float(b % 13));
                KRMultiLevelBiquad_setLowPass12db(&scopeFilter, 500.0f + float(b), 0);
                const uint64_t delays[3] = {0, uint64_t(b % 400), 300};
                const float gains[3] = {0.5f, 0.25f, -0.25f};
                KRMultiTapDelay_setPendingTaps(&voiceDelay, delays, nullptr, gains, nullptr);
            }
            KREffectsChain_process(&chain, left.data(), right.data(), 256);
            KRMultiTapDelay_processBufferMono(&voiceDelay, right.data(), mono.data(), 256);
            KRMultiLevelBiquad_processBufferMono(&scopeFilter, mono.data(), mono.data(), 256);
        }
    }
};

// The counts of `buffers` callbacks run on this thread, marked for the probe.
rtprobe::Counts measuredRun(Workload& w, int buffers) {
    rtprobe::reset();
    rtprobe::enter();
    w.run(buffers);
    rtprobe::leave();
    return rtprobe::counts();
}

TEST(EffectsAllocation, NothingUnsafeWhileProcessingAfterARebuildWasServed) {
    if (!rtprobe::active()) GTEST_SKIP() << "the sanitizer owns the allocator";
    Workload w;
    const rtprobe::Counts counted = measuredRun(w, 400);
    EXPECT_TRUE(counted.none()) << counted.text();
}

TEST(EffectsAllocation, ServingARebuildIsTheOnlyTimeProcessingAllocates) {
    if (!rtprobe::active()) GTEST_SKIP() << "the sanitizer owns the allocator";
    Workload w;
    KREffects_setDelayTime(&w.chain.delay, 0.1f);
    EXPECT_GT(measuredRun(w, 1).allocations, 0);
    const rtprobe::Counts settled = measuredRun(w, 50);
    EXPECT_TRUE(settled.none()) << settled.text();
}

TEST(EffectsAllocation, DelayTimeChangesWithinAReservationAllocateNothing) {
    if (!rtprobe::active()) GTEST_SKIP() << "the sanitizer owns the allocator";
    Workload w;
    KRStaticDelay_reserve(&w.chain.delay, 1.0f);
    rtprobe::reset();
    {
        rtprobe::Scope marked;
        for (float t : {0.2f, 1.0f, 0.0f, 0.7f}) {
            KREffects_setDelayTime(&w.chain.delay, t);  // 0.2 ... 1.0 s
            w.run(3);
        }
    }
    EXPECT_EQ(rtprobe::counts().allocations, 0) << rtprobe::counts().text();
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kOwnThreads = true;  // the sanitizer runs a thread of its own
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kOwnThreads = true;
#else
constexpr bool kOwnThreads = false;
#endif
#else
constexpr bool kOwnThreads = false;
#endif

// Threads of this process; the raw exit below ends only the calling thread.
int threadCount() {
    int count = 0;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Threads: %d", &count) == 1) break;
        std::fclose(f);
    }
    return count;
}

bool strictSeccompAvailable() {
    const pid_t pid = fork();
    if (pid == 0) {
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) _exit(3);
        syscall(SYS_exit, 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(EffectsAllocation, NoSystemCallWhileProcessing) {
    if (kOwnThreads) GTEST_SKIP() << "the sanitizer's own thread would outlive the raw exit";
    if (!strictSeccompAvailable()) GTEST_SKIP() << "strict seccomp is not available here";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Workload w;
            w.run(3);  // page in everything once
            if (threadCount() != 1) _exit(4);
            if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) _exit(3);
            w.run(300);
            syscall(SYS_exit, 0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
