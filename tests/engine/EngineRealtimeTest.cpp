// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The render thread in online mode allocates nothing, takes no lock and makes
// no file or sleep system call, measured with interposed allocator, mutex and
// I/O functions that count calls made while the render call runs. Also the
// threaded run for ThreadSanitizer: key events on one thread, rendering on
// another, refills on the loader thread.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "EngineFixture.h"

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

using namespace enginetest;

namespace {
thread_local bool tRendering = false;
std::atomic<int> gAllocations{0};
std::atomic<int> gLocks{0};
std::atomic<int> gSyscalls{0};
}  // namespace

#if KRT_TEST_INTERPOSE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>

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
ssize_t read(int fd, void* buf, size_t n) {
    static auto next = KRT_NEXT(read);
    if (tRendering) ++gSyscalls;
    return next(fd, buf, n);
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
        tRendering = true;
        KRSamplerPlayer_renderWithEffects(player, &list, 256, clock, 1.0, 1.0, 1.0f);
        tRendering = false;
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
    gAllocations = gLocks = gSyscalls = 0;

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
#if KRT_TEST_INTERPOSE
    EXPECT_EQ(gAllocations.load(), 0);
    EXPECT_EQ(gLocks.load(), 0);
    EXPECT_EQ(gSyscalls.load(), 0);
#endif
}

#if KRT_TEST_INTERPOSE
TEST(RealtimeProbe, CountersSeeWhatTheyShould) {
    // The interposers themselves work: an allocation and a lock on a marked thread count.
    gAllocations = gLocks = 0;
    std::mutex m;
    tRendering = true;
    void* volatile x = std::malloc(16);
    m.lock();
    m.unlock();
    tRendering = false;
    std::free(x);
    EXPECT_EQ(gAllocations.load(), 1);
    EXPECT_EQ(gLocks.load(), 1);
}
#endif
