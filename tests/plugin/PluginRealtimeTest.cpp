// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The plugin's run, called as a live host calls it (one 256-frame buffer per
// 5.3 ms on average, late calls followed by quick ones, the loader thread
// refilling in between), allocates nothing, takes
// no lock, prints nothing and makes no file, memory-map or sleep call while
// it plays 16 voices, ends them, bends them and follows control changes
// (the Temperament and Root controls among them).
// Measured with interposed allocator, mutex, stdio and system-call functions
// that count the calls made while run is on the stack. The same interposers
// also see that turning Delay Time and Reverb Size, and their rebuilds once
// the controls rest, allocate nothing in run (the delay lines and the room are
// set up for their largest values at activation).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <thread>

#include "PluginHost.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KRT_TEST_INTERPOSE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define KRT_TEST_INTERPOSE 0
#endif
#endif
#ifndef KRT_TEST_INTERPOSE
#define KRT_TEST_INTERPOSE 1
#endif

using namespace plugintest;

namespace {
thread_local bool tRendering = false;
std::atomic<int> gAllocations{0};
std::atomic<int> gLocks{0};
std::atomic<int> gPrints{0};
std::atomic<int> gSyscalls{0};
}  // namespace

#if KRT_TEST_INTERPOSE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
    if (tRendering) ++gAllocations;
    return __libc_malloc(n);
}
void* calloc(size_t a, size_t b) {
    if (tRendering) ++gAllocations;
    return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n) {
    if (tRendering) ++gAllocations;
    return __libc_realloc(p, n);
}
void free(void* p) {
    if (tRendering && p != nullptr) ++gAllocations;
    __libc_free(p);
}

#define KRT_NEXT(name) reinterpret_cast<decltype(&name)>(dlsym(RTLD_NEXT, #name))

int pthread_mutex_lock(pthread_mutex_t* m) {
    static auto next = KRT_NEXT(pthread_mutex_lock);
    if (tRendering) ++gLocks;
    return next(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
    static auto next = KRT_NEXT(pthread_mutex_trylock);
    if (tRendering) ++gLocks;
    return next(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    static auto next = KRT_NEXT(pthread_rwlock_rdlock);
    if (tRendering) ++gLocks;
    return next(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    static auto next = KRT_NEXT(pthread_rwlock_wrlock);
    if (tRendering) ++gLocks;
    return next(l);
}
int printf(const char* format, ...) {
    if (tRendering) ++gPrints;
    va_list ap;
    va_start(ap, format);
    const int n = vfprintf(stdout, format, ap);
    va_end(ap);
    return n;
}
int puts(const char* s) {
    static auto next = KRT_NEXT(puts);
    if (tRendering) ++gPrints;
    return next(s);
}
int fputs(const char* s, FILE* f) {
    static auto next = KRT_NEXT(fputs);
    if (tRendering) ++gPrints;
    return next(s, f);
}
size_t fwrite(const void* p, size_t size, size_t n, FILE* f) {
    static auto next = KRT_NEXT(fwrite);
    if (tRendering) ++gPrints;
    return next(p, size, n, f);
}
int fprintf(FILE* f, const char* format, ...) {
    if (tRendering) ++gPrints;
    va_list ap;
    va_start(ap, format);
    const int n = vfprintf(f, format, ap);
    va_end(ap);
    return n;
}
ssize_t read(int fd, void* buf, size_t n) {
    static auto next = KRT_NEXT(read);
    if (tRendering) ++gSyscalls;
    return next(fd, buf, n);
}
ssize_t pread(int fd, void* buf, size_t n, off_t at) {
    static auto next = KRT_NEXT(pread);
    if (tRendering) ++gSyscalls;
    return next(fd, buf, n, at);
}
ssize_t write(int fd, const void* buf, size_t n) {
    static auto next = KRT_NEXT(write);
    if (tRendering) ++gSyscalls;
    return next(fd, buf, n);
}
off_t lseek(int fd, off_t off, int whence) {
    static auto next = KRT_NEXT(lseek);
    if (tRendering) ++gSyscalls;
    return next(fd, off, whence);
}
int open(const char* path, int flags, ...) {
    static auto next = reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, "open"));
    if (tRendering) ++gSyscalls;
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
    return next(path, flags, mode);
}
void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    static auto next = KRT_NEXT(mmap);
    if (tRendering) ++gSyscalls;
    return next(addr, length, prot, flags, fd, offset);
}
int munmap(void* addr, size_t length) {
    static auto next = KRT_NEXT(munmap);
    if (tRendering) ++gSyscalls;
    return next(addr, length);
}
int usleep(useconds_t us) {
    static auto next = KRT_NEXT(usleep);
    if (tRendering) ++gSyscalls;
    return next(us);
}
int nanosleep(const struct timespec* a, struct timespec* b) {
    static auto next = KRT_NEXT(nanosleep);
    if (tRendering) ++gSyscalls;
    return next(a, b);
}
}  // extern "C"
#endif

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
        gAllocations = gLocks = gPrints = gSyscalls = 0;
    }
    static std::string* resources_;
    std::unique_ptr<ScopedEnv> env_;
};
std::string* PluginRealtime::resources_ = nullptr;

// One buffer through run with the counters on.
void measuredRun(LilvHost& host, uint32_t frames, const std::vector<MidiEvent>& events) {
    host.writeEvents(events);
    tRendering = true;
    lilv_instance_run(host.instance(), frames);
    tRendering = false;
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
    std::printf("during %d live runs: %d allocations, %d locks, %d prints, %d system calls\n",
                buffers, gAllocations.load(), gLocks.load(), gPrints.load(), gSyscalls.load());
#if KRT_TEST_INTERPOSE
    EXPECT_EQ(gAllocations.load(), 0);
    EXPECT_EQ(gLocks.load(), 0);
    EXPECT_EQ(gPrints.load(), 0);
    EXPECT_EQ(gSyscalls.load(), 0);
#endif
}

TEST_F(PluginRealtime, TurningDelayTimeAndRoomSizeNeverAllocatesInRun) {
    LilvHost host;
    ASSERT_TRUE(host.open());
    host.setControl(kFreeWheeling, 1.0f);
    host.setControl(kDelayAmount, 50.0f);
    host.activate();
    host.render(0.1, {noteOn(67, 100)});
    // A knob turn: a new value every buffer for 0.2 s, then rest.
    int duringTurn = 0;
    for (int i = 0; i < 40; ++i) {
        host.setControl(kDelayTime, 0.3f + 0.01f * static_cast<float>(i));
        host.setControl(kReverbSize, static_cast<float>(i));
        gAllocations = 0;
        measuredRun(host, 256, {});
        duringTurn += gAllocations.load();
    }
    // Rest at the last values, then at both ends of the ranges.
    int settling = 0;
    auto rest = [&] {
        for (int i = 0; i < 40; ++i) {
            gAllocations = 0;
            measuredRun(host, 256, {});
            settling += gAllocations.load();
        }
    };
    rest();
    host.setControl(kDelayTime, 1.0f);
    host.setControl(kReverbSize, 100.0f);
    rest();
    host.setControl(kDelayTime, 0.2f);
    host.setControl(kReverbSize, 0.0f);
    rest();
    std::printf("allocations in run: %d while the knobs turned, %d when they came to rest\n",
                duringTurn, settling);
#if KRT_TEST_INTERPOSE
    EXPECT_EQ(duringTurn, 0);
    EXPECT_EQ(settling, 0);
#endif
}

#if KRT_TEST_INTERPOSE
TEST_F(PluginRealtime, CountersSeeWhatThePluginDoes) {
    // Activation builds the player: the interposers see the plugin's calls.
    LilvHost host;
    ASSERT_TRUE(host.open());
    tRendering = true;
    host.activate();
    tRendering = false;
    EXPECT_GT(gAllocations.load(), 0);
    EXPECT_GT(gSyscalls.load(), 0);
}
#endif
