// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Counts heap allocations made while the effects process audio: this file
// replaces the global operator new/delete of the test binary (and, outside
// AddressSanitizer builds, malloc and friends) with counting versions. A
// second test runs the process functions in a child under strict seccomp,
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

namespace {
std::atomic<long> gAllocations{0};
void counted() noexcept {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

// Sanitizers bring their own malloc; there only operator new is counted.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KRT_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KRT_COUNT_MALLOC 0
#else
#define KRT_COUNT_MALLOC 1
#endif
#else
#define KRT_COUNT_MALLOC 1
#endif

#if KRT_COUNT_MALLOC
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n) {
    counted();
    return __libc_malloc(n);
}
void* calloc(size_t count, size_t n) {
    counted();
    return __libc_calloc(count, n);
}
void* realloc(void* p, size_t n) {
    counted();
    return __libc_realloc(p, n);
}
void free(void* p) {
    __libc_free(p);
}
void* memalign(size_t alignment, size_t n) {
    counted();
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
    counted();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    counted();
    *out = __libc_memalign(alignment, n);
    return *out != nullptr ? 0 : ENOMEM;
}
}
#endif

namespace {
void* allocate(size_t n) {
    counted();
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* allocateAligned(size_t n, std::align_val_t a) {
    counted();
    void* p = nullptr;
    const size_t alignment = std::max(static_cast<size_t>(a), sizeof(void*));
    if (posix_memalign(&p, alignment, n == 0 ? 1 : n) != 0) throw std::bad_alloc();
    return p;
}
}  // namespace

void* operator new(size_t n) {
    return allocate(n);
}
void* operator new[](size_t n) {
    return allocate(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(size_t n, std::align_val_t a) {
    return allocateAligned(n, a);
}
void* operator new[](size_t n, std::align_val_t a) {
    return allocateAligned(n, a);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}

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

TEST(EffectsAllocation, CounterSeesAllocations) {
    const long before = gAllocations.load();
    auto* v = new std::vector<int>(100);
    static std::vector<int>* volatile sink;
    sink = v;
    delete sink;
#if KRT_COUNT_MALLOC
    void* volatile p = std::malloc(32);
    std::free(p);
    EXPECT_GE(gAllocations.load() - before, 3);
#else
    EXPECT_GE(gAllocations.load() - before, 2);
#endif
}

TEST(EffectsAllocation, NoAllocationWhileProcessingAfterARebuildWasServed) {
    Workload w;
    const long before = gAllocations.load();
    w.run(400);
    EXPECT_EQ(gAllocations.load() - before, 0);
}

TEST(EffectsAllocation, ServingARebuildIsTheOnlyTimeProcessingAllocates) {
    Workload w;
    KREffects_setDelayTime(&w.chain.delay, 0.1f);
    const long before = gAllocations.load();
    w.run(1);
    EXPECT_GT(gAllocations.load() - before, 0);
    const long after = gAllocations.load();
    w.run(50);
    EXPECT_EQ(gAllocations.load() - after, 0);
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
