// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The live path on a real JACK server at 256, 128 and 64 frames per period:
// a private jackd (dummy driver) started by the test, the sampler controller
// with its JACK audio client and JACK MIDI clients, and krt-jack-probe as
// another program that sends a note-on and records the output, then plays a
// tone into the input. Every JACK process callback of this process runs
// through a trampoline (jack_set_process_callback is interposed) that marks
// the thread for the real-time probe (tests/support) while the callback runs;
// the probe counts the allocations, frees, locks, prints and system calls made
// there. It must be nothing: MIDI reaches the player's locks and the logs only
// on the MIDI delivery thread.

#include <dlfcn.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/SamplerController.h"
#include "midi/JackServer.h"
#include "tests/host/HostFixture.h"
#include "tests/support/RealtimeProbe.h"

namespace rtprobe = krt::rtprobe;

namespace {
std::atomic<long> gCallbacks{0};

struct WrappedCallback {
    JackProcessCallback callback = nullptr;
    void* arg = nullptr;
};
constexpr int kMaxWrapped = 64;
WrappedCallback gWrapped[kMaxWrapped];
std::atomic<int> gWrappedCount{0};

int trampoline(jack_nframes_t frames, void* arg) {
    auto* w = static_cast<WrappedCallback*>(arg);
    rtprobe::enter();
    const int rc = w->callback(frames, w->arg);
    rtprobe::leave();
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

    rtprobe::reset();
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
    const rtprobe::Counts counted = rtprobe::counts();
    KRSamplerCore_flushMessages(&controller_->samplerPlayer()->core);
    const std::string printed = testing::internal::GetCapturedStdout();
    controller_->unregisterDelegate(&watch);

    std::fprintf(stderr, "[ %d frames, %d Hz ] %s", period, rate, out.c_str());
    std::fprintf(stderr, "[ %d frames, %d Hz ] input tone at the receivers: %.1f Hz\n", period,
                 rate, watch.toneHz());
    std::fprintf(stderr, "[ %d frames, %d Hz ] %ld process callbacks: %s\n", period, rate,
                 callbacks, counted.text().c_str());
    EXPECT_EQ(status, 0) << out;
    const size_t at = out.find("expected 440.00, ");
    EXPECT_NE(at, std::string::npos) << out;
    // Within 10 cents in the plain build. An instrumented build runs the
    // player several times slower and, at 64 frames on a loaded machine without
    // real-time scheduling, misses deadlines: there the note only has to be the
    // right one (the probe's own 50 cents).
#if defined(__SANITIZE_ADDRESS__)
    constexpr double kMaxCents = 50.0;
#else
    constexpr double kMaxCents = 10.0;
#endif
    if (at != std::string::npos) {
        EXPECT_LT(std::fabs(std::atof(out.c_str() + at + 17)), kMaxCents) << out;
    }
    EXPECT_EQ(toneStatus, 0) << tone;
    EXPECT_GT(watch.loudest.load(), 0.3f);
    // Resampled to 48000 Hz for the receivers whatever the server's rate.
    EXPECT_NEAR(watch.toneHz(), 440.0, 440.0 * 0.03);
    EXPECT_EQ(printed.find("change to offline mode"), std::string::npos) << printed;
    EXPECT_FALSE(controller_->samplerPlayer()->core.offline.load());
    // Audio, MIDI in and MIDI out clients, about 2 s of periods.
    EXPECT_GT(callbacks, 3L * rate / period);
    EXPECT_TRUE(counted.none()) << "in the process callbacks: " << counted.text();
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

}  // namespace
