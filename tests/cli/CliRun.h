// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Runs the built krtuner-cli as a child process with a private home, and makes
// the small sound and MIDI files the command tests feed it.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sndfile.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/AudioFileReader.h"
#include "tests/support/TempHome.h"

extern char** environ;

namespace clitest {

struct CommandResult {
    int status = -1;  // exit status, or minus the signal that ended the program
    std::string out;
    std::string err;
    long peakMemoryKb = 0;  // the program's peak resident memory
};

// A program that ended by a signal or a sanitizer report crashed, whatever its status.
inline bool crashed(const CommandResult& r) {
    return r.status < 0 || r.err.find("Sanitizer") != std::string::npos ||
           r.err.find("runtime error:") != std::string::npos;
}

// How a command is run besides its arguments.
struct RunOptions {
    rlim_t fileSizeLimit = 0;  // > 0: every file written is capped at this many bytes
    // Environment entries "NAME=value" replacing the inherited ones; KRT_LOG is
    // "quiet" unless given here ("KRT_LOG=" leaves it unset).
    std::vector<std::string> environment;
    // Called with the child's pid while it runs (for example to send it a signal).
    std::function<void(pid_t)> whileRunning;
    // Called with the child's pid and its standard output so far each time
    // more of it arrives (for example to signal it once something is shown).
    std::function<void(pid_t, const std::string&)> onOutput;
    // Standard output and error on one pseudo-terminal (read into `out`), as
    // when a person runs the command in a terminal.
    bool terminal = false;
    // > 0: the program runs as this user and group (the test must be root).
    uid_t user = 0;
};

// A user the tests may become to see what an ordinary user meets: 0 when
// this process cannot change users (it is not root).
inline uid_t ordinaryUser() {
    return geteuid() == 0 ? 65534 : 0;  // nobody
}

CommandResult runCliWith(const std::string& home, const std::vector<std::string>& args,
                         const RunOptions& options);

// Runs `krtuner-cli args...` with KRTUNER_HOME=home and KRT_LOG=quiet. With
// `fileSizeLimit` > 0 every file the program writes is capped at that many
// bytes (writes past it fail with EFBIG): a write failure that works for root.
inline CommandResult runCli(const std::string& home, const std::vector<std::string>& args,
                            rlim_t fileSizeLimit = 0) {
    RunOptions options;
    options.fileSizeLimit = fileSizeLimit;
    return runCliWith(home, args, options);
}

inline CommandResult runCliWith(const std::string& home, const std::vector<std::string>& args,
                                const RunOptions& options) {
    const rlim_t fileSizeLimit = options.fileSizeLimit;
    auto overridden = [&](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        if (name == "KRTUNER_HOME=" || name == "KRT_LOG=") return true;
        for (const auto& o : options.environment)
            if (o.rfind(name, 0) == 0) return true;
        return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string s = *e;
        if (!overridden(s)) env.push_back(s);
    }
    env.push_back("KRTUNER_HOME=" + home);
    bool logGiven = false;
    for (const auto& o : options.environment) {
        logGiven = logGiven || o.rfind("KRT_LOG=", 0) == 0;
        if (o != "KRT_LOG=") env.push_back(o);
    }
    if (!logGiven) env.push_back("KRT_LOG=quiet");
    std::vector<std::string> argvText{KRT_CLI_PATH};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int outPipe[2], errPipe[2];
    CommandResult r;
    if (options.terminal) {
        // The pty's controlling side stands in for both pipes' reading ends;
        // the program writes both streams to the terminal side.
        int master = -1, slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return r;
        }
        outPipe[0] = master;
        outPipe[1] = slave;
        errPipe[1] = dup(slave);
        errPipe[0] = open("/dev/null", O_RDONLY);
    } else if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return r;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (options.terminal) setsid();
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        if (fileSizeLimit > 0) {
            signal(SIGXFSZ, SIG_IGN);  // stays ignored across exec
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.user > 0 &&
            (setgroups(0, nullptr) != 0 || setgid(options.user) != 0 || setuid(options.user) != 0))
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    std::thread watcher;
    if (options.whileRunning) watcher = std::thread([&] { options.whileRunning(pid); });
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
                if (i == 0 && options.onOutput) options.onOutput(pid, r.out);
            } else if (n == 0 || errno != EINTR) {  // a pty ends with EIO
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int st = 0;
    rusage usage{};
    while (wait4(pid, &st, 0, &usage) < 0 && errno == EINTR) {
    }
    r.peakMemoryKb = usage.ru_maxrss;
    if (watcher.joinable()) watcher.join();
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? -WTERMSIG(st) : -1;
    return r;
}

// A decaying tone with a few harmonics, written as a 32-bit float WAV.
inline void writeTone(const std::string& path, double hz, double seconds, double rate = 48000.0,
                      int channels = 1) {
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<std::vector<float>> data(static_cast<size_t>(channels), std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        double v = 0;
        for (int h = 1; h <= 4; ++h) v += std::sin(2 * M_PI * hz * h * t) / (h * h);
        v *= 0.4 * std::exp(-2.0 * t) * std::min(1.0, t / 0.005);
        for (auto& c : data) c[i] = static_cast<float>(v);
    }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::string error;
    ASSERT_TRUE(krt::writeWavFile(path, data, rate, &error)) << error;
}

struct WavInfo {
    bool ok = false;
    int channels = 0;
    int sampleRate = 0;
    int subformat = 0;
    int64_t frames = 0;
    float peak = 0;
    std::vector<float> samples;  // interleaved
};

inline WavInfo readWav(const std::string& path) {
    WavInfo w;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return w;
    w.ok = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
    w.channels = info.channels;
    w.sampleRate = info.samplerate;
    w.subformat = info.format & SF_FORMAT_SUBMASK;
    w.frames = info.frames;
    std::vector<float> buf(static_cast<size_t>(info.frames * info.channels));
    if (sf_readf_float(f, buf.data(), info.frames) != info.frames) w.ok = false;
    for (float x : buf) w.peak = std::max(w.peak, std::fabs(x));
    w.samples = std::move(buf);
    sf_close(f);
    return w;
}

inline bool exists(const std::string& path) {
    return std::filesystem::exists(path);
}

}  // namespace clitest
