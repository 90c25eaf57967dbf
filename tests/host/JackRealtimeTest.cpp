// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The live path on a real JACK server at 256, 128 and 64 frames per period:
// a private jackd (dummy driver) started by the test, the sampler controller
// with its JACK audio client and JACK MIDI clients, and krt-jack-probe as
// another program that sends a note-on and records the output, then plays a
// tone into the input. Every JACK process callback of this process runs
// through a trampoline (jack_set_process_callback is interposed) that marks
// the thread while the callback runs; interposed allocator, mutex, stdio and
// system-call functions count what happens there. It must be nothing: MIDI
// reaches the player's locks and the logs only on the MIDI delivery thread.

#include <dlfcn.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/SamplerController.h"
#include "midi/JackServer.h"
#include "tests/host/HostFixture.h"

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

namespace {
thread_local bool tInCallback = false;
std::atomic<long> gCallbacks{0};
std::atomic<int> gAllocations{0};
std::atomic<int> gLocks{0};
std::atomic<int> gPrints{0};
std::atomic<int> gSyscalls{0};

struct WrappedCallback {
    JackProcessCallback callback = nullptr;
    void* arg = nullptr;
};
constexpr int kMaxWrapped = 64;
WrappedCallback gWrapped[kMaxWrapped];
std::atomic<int> gWrappedCount{0};

int trampoline(jack_nframes_t frames, void* arg) {
    auto* w = static_cast<WrappedCallback*>(arg);
    tInCallback = true;
    const int rc = w->callback(frames, w->arg);
    tInCallback = false;
    gCallbacks.fetch_add(1, std::memory_order_relaxed);
    return rc;
}
}  // namespace

#define KRT_NEXT(name) reinterpret_cast<decltype(&name)>(dlsym(RTLD_NEXT, #name))

extern "C" {

int jack_set_process_callback(jack_client_t* client, JackProcessCallback callback,
                              void* arg) noexcept {
    static auto next = KRT_NEXT(jack_set_process_callback);
    const int slot = gWrappedCount.fetch_add(1);
    if (slot >= kMaxWrapped) return next(client, callback, arg);
    gWrapped[slot] = WrappedCallback{callback, arg};
    return next(client, &trampoline, &gWrapped[slot]);
}

#if KRT_TEST_INTERPOSE
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
    if (tInCallback) ++gAllocations;
    return __libc_malloc(n);
}
void* calloc(size_t a, size_t b) {
    if (tInCallback) ++gAllocations;
    return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n) {
    if (tInCallback) ++gAllocations;
    return __libc_realloc(p, n);
}
void free(void* p) {
    if (tInCallback && p != nullptr) ++gAllocations;
    __libc_free(p);
}

int pthread_mutex_lock(pthread_mutex_t* m) {
    static auto next = KRT_NEXT(pthread_mutex_lock);
    if (tInCallback) ++gLocks;
    return next(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
    static auto next = KRT_NEXT(pthread_mutex_trylock);
    if (tInCallback) ++gLocks;
    return next(m);
}
int pthread_cond_signal(pthread_cond_t* c) {
    static auto next = reinterpret_cast<int (*)(pthread_cond_t*)>(
        dlvsym(RTLD_NEXT, "pthread_cond_signal", "GLIBC_2.3.2"));
    if (tInCallback) ++gSyscalls;
    return next(c);
}
int pthread_cond_broadcast(pthread_cond_t* c) {
    static auto next = reinterpret_cast<int (*)(pthread_cond_t*)>(
        dlvsym(RTLD_NEXT, "pthread_cond_broadcast", "GLIBC_2.3.2"));
    if (tInCallback) ++gSyscalls;
    return next(c);
}
int sem_post(sem_t* s) {
    static auto next = KRT_NEXT(sem_post);
    if (tInCallback) ++gSyscalls;
    return next(s);
}
ssize_t read(int fd, void* buf, size_t n) {
    static auto next = KRT_NEXT(read);
    if (tInCallback) ++gSyscalls;
    return next(fd, buf, n);
}
ssize_t write(int fd, const void* buf, size_t n) {
    static auto next = KRT_NEXT(write);
    if (tInCallback) ++gSyscalls;
    return next(fd, buf, n);
}
off_t lseek(int fd, off_t off, int whence) {
    static auto next = KRT_NEXT(lseek);
    if (tInCallback) ++gSyscalls;
    return next(fd, off, whence);
}
int open(const char* path, int flags, ...) {
    static auto next = reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, "open"));
    if (tInCallback) ++gSyscalls;
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
    return next(path, flags, mode);
}
int poll(struct pollfd* fds, nfds_t n, int timeout) {
    static auto next = KRT_NEXT(poll);
    if (tInCallback) ++gSyscalls;
    return next(fds, n, timeout);
}
int usleep(useconds_t us) {
    static auto next = KRT_NEXT(usleep);
    if (tInCallback) ++gSyscalls;
    return next(us);
}
int nanosleep(const struct timespec* a, struct timespec* b) {
    static auto next = KRT_NEXT(nanosleep);
    if (tInCallback) ++gSyscalls;
    return next(a, b);
}
int clock_nanosleep(clockid_t clock, int flags, const struct timespec* a, struct timespec* b) {
    static auto next = KRT_NEXT(clock_nanosleep);
    if (tInCallback) ++gSyscalls;
    return next(clock, flags, a, b);
}
int sched_yield() noexcept {
    static auto next = KRT_NEXT(sched_yield);
    if (tInCallback) ++gSyscalls;
    return next();
}
int vfprintf(FILE* f, const char* format, va_list ap) {
    static auto next = KRT_NEXT(vfprintf);
    if (tInCallback) ++gPrints;
    return next(f, format, ap);
}
int fprintf(FILE* f, const char* format, ...) {
    if (tInCallback) ++gPrints;
    va_list ap;
    va_start(ap, format);
    static auto next = KRT_NEXT(vfprintf);
    const int rc = next(f, format, ap);
    va_end(ap);
    return rc;
}
int printf(const char* format, ...) {
    if (tInCallback) ++gPrints;
    va_list ap;
    va_start(ap, format);
    static auto next = KRT_NEXT(vfprintf);
    const int rc = next(stdout, format, ap);
    va_end(ap);
    return rc;
}
int puts(const char* s) {
    static auto next = KRT_NEXT(puts);
    if (tInCallback) ++gPrints;
    return next(s);
}
int fputs(const char* s, FILE* f) {
    static auto next = KRT_NEXT(fputs);
    if (tInCallback) ++gPrints;
    return next(s, f);
}
size_t fwrite(const void* p, size_t size, size_t n, FILE* f) {
    static auto next = KRT_NEXT(fwrite);
    if (tInCallback) ++gPrints;
    return next(p, size, n, f);
}
#endif  // KRT_TEST_INTERPOSE
}  // extern "C"

namespace {

using namespace hosttest;
using namespace std::chrono_literals;

// Collects what the input receivers see (RT: a buffer allocated up front and
// an atomic count): the loudest sample and the signal itself at the rate the
// receivers get (48000 Hz), whose rising zero crossings give the tone's pitch.
struct InputWatch final : SamplerControllerDelegate {
    std::atomic<float> loudest{0.0f};
    std::vector<float> samples = std::vector<float>(48000 * 20);
    std::atomic<size_t> count{0};
    void micInputReceived(uint32_t frames, const AudioBufferList* audio) noexcept override {
        const auto* x = static_cast<const float*>(audio->mBuffers[0].mData);
        float peak = loudest.load(std::memory_order_relaxed);
        size_t at = count.load(std::memory_order_relaxed);
        for (uint32_t i = 0; i < frames; ++i) {
            peak = std::max(peak, std::fabs(x[i]));
            if (at < samples.size()) samples[at++] = x[i];
        }
        count.store(at, std::memory_order_release);
        loudest.store(peak, std::memory_order_relaxed);
    }
    // After the run: the tone's frequency over the samples louder than 0.3.
    double toneHz() const {
        const size_t n = count.load(std::memory_order_acquire);
        size_t first = n, last = 0;
        for (size_t i = 0; i < n; ++i)
            if (std::fabs(samples[i]) > 0.3f) {
                first = std::min(first, i);
                last = i;
            }
        if (first >= last) return 0;
        long rising = 0;
        for (size_t i = first + 1; i <= last; ++i) rising += samples[i - 1] < 0 && samples[i] >= 0;
        return static_cast<double>(rising) * 48000.0 / static_cast<double>(last - first);
    }
    void aMidiMessageIsReceivedOnChannel(int32_t, int32_t, int32_t*, int32_t*) override {
        // The MIDI delivery thread may log and allocate.
        std::string text = "a message on the MIDI thread";
        (void)text;
    }
    void aMidiWorldHasChanged() override {}
    void appHasGoneInBackground() override {}
    void appHasGoneForeground() override {}
};

// Runs a command; its standard output and exit status.
int runCommand(const std::string& command, std::string* out) {
    out->clear();
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) *out += line;
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct ServerSetting {
    int period;
    int rate;
};

class JackRealtime : public ::testing::TestWithParam<ServerSetting> {
  protected:
    static void SetUpTestSuite() { resources_ = new std::string(makeLibrary()); }
    static void TearDownTestSuite() {
        fs::remove_all(*resources_);
        delete resources_;
    }

    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "libjack's synchronisation is invisible to ThreadSanitizer";
#endif
        if (system("command -v jackd >/dev/null 2>&1") != 0) GTEST_SKIP() << "no jackd";
        serverName_ = "krt-rt-test-" + std::to_string(getpid()) + "-" +
                      std::to_string(GetParam().period) + "-" + std::to_string(GetParam().rate);
        setenv("JACK_DEFAULT_SERVER", serverName_.c_str(), 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        const std::string period = std::to_string(GetParam().period);
        const std::string rate = std::to_string(GetParam().rate);
        server_ = fork();
        if (server_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a test that dies
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execlp("jackd", "jackd", "-n", serverName_.c_str(), "--no-realtime", "-d", "dummy",
                   "-r", rate.c_str(), "-p", period.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(server_, 0);
        bool up = false;
        for (int i = 0; i < 100 && !up; ++i) {
            up = krt::jackServerRunning();
            if (!up) std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(up) << "jackd did not start";
    }

    void TearDown() override {
        if (controller_) {
            controller_->shutdown();
            controller_.reset();
        }
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
        unsetenv("JACK_DEFAULT_SERVER");
    }

    static std::string* resources_;
    std::string serverName_;
    pid_t server_ = -1;
    std::unique_ptr<SamplerController> controller_;
};
std::string* JackRealtime::resources_ = nullptr;

TEST_P(JackRealtime, NotesFromAnotherClientSoundInTuneAndTheProcessCallbacksDoNothingUnsafe) {
    const int period = GetParam().period;
    const int rate = GetParam().rate;
    controller_ = std::make_unique<SamplerController>();
    controller_->setResourcesDirectory(*resources_);
    AudioEngineOptions options;
    options.api = "jack";
    controller_->setAudioEngineOptions(options);
    controller_->setMidiApi("jack");
    testing::internal::CaptureStdout();
    controller_->initControllerWithRootFolder("WaveFiles");
    InputWatch watch;
    controller_->registerDelegate(&watch);
    const bool running = controller_->audioEngine()->running();
    EXPECT_TRUE(running) << controller_->audioEngine()->lastError();
    EXPECT_EQ(controller_->audioEngine()->bufferFrames(), static_cast<uint32_t>(period));
    EXPECT_EQ(controller_->audioEngine()->deviceSampleRate(), static_cast<double>(rate));
    std::this_thread::sleep_for(700ms);  // the MIDI port list settles

    gAllocations = gLocks = gPrints = gSyscalls = 0;
    const long callbacksBefore = gCallbacks.load();
    const std::string probe = KRT_JACK_PROBE_PATH;
    std::string out;
    int status = 1;
    // A client libjack leaves unrun is reopened by the program within seconds.
    for (int attempt = 0; attempt < 3 && status != 0; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(3s);
        status = runCommand("'" + probe + "' note --note 69 --midi-to KRTuner:KRTuner " +
                                "--record-from 'KRTuner-audio:outport 0' --seconds 1.5",
                            &out);
    }
    std::string tone;
    const int toneStatus =
        runCommand("'" + probe + "' tone --to 'KRTuner-audio:inport 0' --hz 440 --seconds 1",
                   &tone);
    const long callbacks = gCallbacks.load() - callbacksBefore;
    KRSamplerCore_flushMessages(&controller_->samplerPlayer()->core);
    const std::string printed = testing::internal::GetCapturedStdout();
    controller_->unregisterDelegate(&watch);

    std::fprintf(stderr, "[ %d frames, %d Hz ] %s", period, rate, out.c_str());
    std::fprintf(stderr, "[ %d frames, %d Hz ] input tone at the receivers: %.1f Hz\n", period,
                 rate, watch.toneHz());
    std::fprintf(stderr,
                 "[ %d frames, %d Hz ] %ld process callbacks: %d allocations, %d locks, %d prints, "
                 "%d system calls\n",
                 period, rate, callbacks, gAllocations.load(), gLocks.load(), gPrints.load(),
                 gSyscalls.load());
    EXPECT_EQ(status, 0) << out;
    const size_t at = out.find("expected 440.00, ");
    EXPECT_NE(at, std::string::npos) << out;
    if (at != std::string::npos) {
        EXPECT_LT(std::fabs(std::atof(out.c_str() + at + 17)), 10.0) << out;
    }
    EXPECT_EQ(toneStatus, 0) << tone;
    EXPECT_GT(watch.loudest.load(), 0.3f);
    // Resampled to 48000 Hz for the receivers whatever the server's rate.
    EXPECT_NEAR(watch.toneHz(), 440.0, 440.0 * 0.03);
    EXPECT_EQ(printed.find("change to offline mode"), std::string::npos) << printed;
    EXPECT_FALSE(controller_->samplerPlayer()->core.offline.load());
    // Audio, MIDI in and MIDI out clients, about 2 s of periods.
    EXPECT_GT(callbacks, 3L * rate / period);
#if KRT_TEST_INTERPOSE
    EXPECT_EQ(gAllocations.load(), 0);
    EXPECT_EQ(gLocks.load(), 0);
    EXPECT_EQ(gPrints.load(), 0);
    EXPECT_EQ(gSyscalls.load(), 0);
#endif
}

// The three period sizes at 48000 Hz, and servers at 44100 and 96000 Hz.
INSTANTIATE_TEST_SUITE_P(Servers, JackRealtime,
                         ::testing::Values(ServerSetting{256, 48000}, ServerSetting{128, 48000},
                                           ServerSetting{64, 48000}, ServerSetting{256, 44100},
                                           ServerSetting{256, 96000}),
                         [](const auto& info) {
                             return std::to_string(info.param.period) + "FramesAt" +
                                    std::to_string(info.param.rate);
                         });

#if KRT_TEST_INTERPOSE
TEST(JackRealtimeProbe, CountersSeeWhatTheyShould) {
    gAllocations = gLocks = gPrints = 0;
    std::mutex m;
    tInCallback = true;
    void* volatile x = std::malloc(16);
    m.lock();
    m.unlock();
    std::fprintf(stderr, "%.0d", 0);
    tInCallback = false;
    std::free(x);
    EXPECT_EQ(gAllocations.load(), 1);
    EXPECT_EQ(gLocks.load(), 1);
    EXPECT_EQ(gPrints.load(), 1);
}
#endif

}  // namespace
