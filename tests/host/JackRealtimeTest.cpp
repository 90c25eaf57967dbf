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

// Collects what the input receiver sees (RT: atomics only).
struct InputWatch final : SamplerControllerDelegate {
    std::atomic<long> buffers{0};
    std::atomic<float> loudest{0.0f};
    void micInputReceived(uint32_t frames, const AudioBufferList* audio) noexcept override {
        const auto* x = static_cast<const float*>(audio->mBuffers[0].mData);
        float peak = loudest.load(std::memory_order_relaxed);
        for (uint32_t i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(x[i]));
        loudest.store(peak, std::memory_order_relaxed);
        buffers.fetch_add(1, std::memory_order_relaxed);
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

class JackRealtime : public ::testing::TestWithParam<int> {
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
        serverName_ = "krt-rt-test-" + std::to_string(getpid()) + "-" + std::to_string(GetParam());
        setenv("JACK_DEFAULT_SERVER", serverName_.c_str(), 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        const std::string period = std::to_string(GetParam());
        server_ = fork();
        if (server_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a test that dies
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execlp("jackd", "jackd", "-n", serverName_.c_str(), "--no-realtime", "-d", "dummy",
                   "-r", "48000", "-p", period.c_str(), static_cast<char*>(nullptr));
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
    const int period = GetParam();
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
        runCommand("'" + probe + "' tone --to 'KRTuner-audio:inport 0' --hz 440 --seconds 0.5",
                   &tone);
    const long callbacks = gCallbacks.load() - callbacksBefore;
    KRSamplerCore_flushMessages(&controller_->samplerPlayer()->core);
    const std::string printed = testing::internal::GetCapturedStdout();
    controller_->unregisterDelegate(&watch);

    std::fprintf(stderr, "[ %d frames ] %s", period, out.c_str());
    std::fprintf(stderr,
                 "[ %d frames ] %ld process callbacks: %d allocations, %d locks, %d prints, "
                 "%d system calls\n",
                 period, callbacks, gAllocations.load(), gLocks.load(), gPrints.load(),
                 gSyscalls.load());
    EXPECT_EQ(status, 0) << out;
    const size_t at = out.find("expected 440.00, ");
    EXPECT_NE(at, std::string::npos) << out;
    if (at != std::string::npos) EXPECT_LT(std::fabs(std::atof(out.c_str() + at + 17)), 5.0) << out;
    EXPECT_EQ(toneStatus, 0) << tone;
    EXPECT_GT(watch.loudest.load(), 0.3f);
    EXPECT_EQ(printed.find("change to offline mode"), std::string::npos) << printed;
    EXPECT_FALSE(controller_->samplerPlayer()->core.offline.load());
    // Audio, MIDI in and MIDI out clients, about 2 s of periods.
    EXPECT_GT(callbacks, 3L * 48000 / period);
#if KRT_TEST_INTERPOSE
    EXPECT_EQ(gAllocations.load(), 0);
    EXPECT_EQ(gLocks.load(), 0);
    EXPECT_EQ(gPrints.load(), 0);
    EXPECT_EQ(gSyscalls.load(), 0);
#endif
}

INSTANTIATE_TEST_SUITE_P(Periods, JackRealtime, ::testing::Values(256, 128, 64),
                         [](const auto& info) { return std::to_string(info.param) + "Frames"; });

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
