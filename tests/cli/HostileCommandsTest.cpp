// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// krtuner-cli as an attacker or a careless user would run it: crafted files,
// special output paths, huge declared sizes, interrupts and limits. Nothing may
// crash, nothing may be destroyed and memory must not grow with the input.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/CliRun.h"

namespace {

using clitest::CommandResult;
namespace fs = std::filesystem;

std::vector<std::string> temporaryFiles(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = e.path().filename();
        if (name.find(".tmp-") != std::string::npos || name.find(".partial") != std::string::npos)
            out.push_back(e.path());
    }
    return out;
}

struct Child {
    pid_t pid = -1;
    std::string errPath;
};

// Starts krtuner-cli with stdout and stderr into files, SIGXFSZ and SIGINT at
// their defaults (as a shell leaves them) and an optional file-size limit.
Child startCli(const std::string& home, const std::vector<std::string>& args,
               rlim_t fileSizeLimit = 0) {
    Child c;
    c.errPath = home + "/.err-" + std::to_string(std::rand());
    std::vector<std::string> argvText{KRT_CLI_PATH};
    argvText.insert(argvText.end(), args.begin(), args.end());
    c.pid = fork();
    if (c.pid == 0) {
        setenv("KRTUNER_HOME", home.c_str(), 1);
        setenv("KRT_LOG", "quiet", 1);
        const int out = open("/dev/null", O_WRONLY);
        const int err = open(c.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        signal(SIGXFSZ, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        if (fileSizeLimit > 0) {
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv;
        for (auto& a : argvText) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return c;
}

struct Ended {
    int status = -1;  // exit status, or minus the signal
    long peakKb = 0;
    std::string err;
};

Ended wait(const Child& c) {
    int st = 0;
    rusage usage{};
    while (wait4(c.pid, &st, 0, &usage) < 0 && errno == EINTR) {
    }
    Ended e;
    e.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? -WTERMSIG(st) : -1;
    e.peakKb = usage.ru_maxrss;
    e.err = TempHome::read(c.errPath);
    fs::remove(c.errPath);
    return e;
}

Ended runMeasured(const std::string& home, const std::vector<std::string>& args,
                  rlim_t fileSizeLimit = 0) {
    return wait(startCli(home, args, fileSizeLimit));
}

std::string deepXml(int depth) {
    std::string s = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>";
    for (int i = 0; i < depth; ++i) s += "<array>";
    for (int i = 0; i < depth; ++i) s += "</array>";
    return s + "</dict></plist>";
}

std::string deepBinary(uint32_t depth) {
    std::string b = "bplist00";
    std::vector<uint32_t> offsets;
    auto put = [&](uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    for (uint32_t i = 0; i < depth; ++i) {
        offsets.push_back(static_cast<uint32_t>(b.size()));
        b.push_back(static_cast<char>(i + 1 < depth ? 0xA1 : 0xA0));
        if (i + 1 < depth) put(i + 1, 4);
    }
    const uint64_t table = b.size();
    for (uint32_t o : offsets) put(o, 4);
    b.append(6, '\0');
    b.push_back(4);
    b.push_back(4);
    put(depth, 8);
    put(0, 8);
    put(table, 8);
    return b;
}

// A WAV header with the given rate over `frames` 16-bit samples.
std::string wavWithRate(uint32_t rate, uint32_t frames) {
    std::string b;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    b += "RIFF";
    put(36 + frames * 2, 4);
    b += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(rate, 4);
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    b += "data";
    put(frames * 2, 4);
    for (uint32_t i = 0; i < frames; ++i) put(static_cast<uint32_t>((i % 64) * 256), 2);
    return b;
}

class HostileCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        library = home.path() + "/Library";
        clitest::writeTone(library + "/Strings/single/60_v100.wav", 261.63, 0.5);
        clitest::writeTone(library + "/Strings/single/69_v100.wav", 440.0, 0.5);
        const CommandResult r = clitest::runCli(home.path(), {"analyze", "--quiet", library});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    CommandResult run(const std::vector<std::string>& args) {
        CommandResult r = clitest::runCli(home.path(), args);
        EXPECT_FALSE(clitest::crashed(r)) << r.status << "\n" << r.err;
        return r;
    }
    TempHome home;
    std::string library;
};

TEST_F(HostileCommands, DevicesAndFifosAreWrittenInPlaceNeverReplaced) {
    const std::string fifo = home.path() + "/pipe.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string in = home.path() + "/in.wav";
    clitest::writeTone(in, 440.0, 0.3);
    const std::vector<std::vector<std::string>> commands = {
        {"render", fifo, "--library", library, "--notes", "69", "--duration", "0.3", "--tail",
         "0", "--dry"},
        {"fx", in, fifo, "--tail", "0.1"},
        {"analyze", "--quiet", library, "--out", fifo},
    };
    for (const auto& args : commands) {
        std::string received;
        std::thread reader([&] {
            std::ifstream pipe(fifo, std::ios::binary);
            received.assign(std::istreambuf_iterator<char>(pipe), std::istreambuf_iterator<char>());
        });
        const CommandResult r = run(args);
        reader.join();
        EXPECT_EQ(r.status, 0) << args[0] << "\n" << r.err;
        struct stat st {};
        ASSERT_EQ(stat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << args[0] << " replaced the FIFO";
        EXPECT_GT(received.size(), 44u) << args[0];
        if (args[0] != "analyze") {
            const std::string copy = home.path() + "/copy.wav";
            TempHome::write(copy, received);
            EXPECT_TRUE(clitest::readWav(copy).ok) << args[0];
        }
    }
    // /dev/null takes the output and stays a device.
    CommandResult r = run({"render", "/dev/null", "--library", library, "--notes", "69",
                           "--duration", "0.2", "--tail", "0", "--dry"});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(HostileCommands, DeeplyNestedPropertyListsAreRefusedNotFatal) {
    const std::string tone = home.path() + "/a.wav";
    clitest::writeTone(tone, 440.0, 1.0);
    for (const std::string& deep : {deepXml(200000), deepBinary(100000)}) {
        // As the settings: the commands run on defaults.
        fs::create_directories(home.path() + "/Settings");
        TempHome::write(home.path() + "/Settings/main.plist", deep);
        CommandResult r = run({"detect", tone});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("A5"), std::string::npos) << r.out;
        r = run({"presets", "list"});
        EXPECT_EQ(r.status, 0) << r.err;
        fs::remove(home.path() + "/Settings/main.plist");

        // As a preset file: skipped, the others listed, the file left alone.
        r = run({"presets", "list"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string folder;
        for (const auto& e : fs::recursive_directory_iterator(home.path()))
            if (e.path().filename() == "UserSetting") folder = e.path();
        ASSERT_FALSE(folder.empty());
        TempHome::write(folder + "/Deep.plist", deep);
        r = run({"presets", "list"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Guitar"), std::string::npos) << r.out;
        EXPECT_EQ(TempHome::read(folder + "/Deep.plist"), deep);
        fs::remove(folder + "/Deep.plist");

        // As the library's archive: a message and exit 1.
        const std::string archive = library + "/mappingInstruction.kr";
        const std::string good = TempHome::read(archive);
        TempHome::write(archive, deep);
        r = run({"inspect", library});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("nested too deeply"), std::string::npos) << r.err;
        r = run({"render", home.path() + "/out.wav", "--library", library, "--notes", "69"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("nested too deeply"), std::string::npos) << r.err;
        TempHome::write(archive, good);
    }
}

TEST_F(HostileCommands, ImpossibleSizesAreRefusedWithAMessage) {
    // 800 KB declaring 1 Hz: 48000 times as long once converted.
    const std::string slow = home.path() + "/1hz.wav";
    TempHome::write(slow, wavWithRate(1, 400000));
    const std::string zero = home.path() + "/0hz.wav";
    TempHome::write(zero, wavWithRate(0, 1000));
    const std::string tone = home.path() + "/a.wav";
    clitest::writeTone(tone, 440.0, 1.0);
    CommandResult r = run({"detect", slow, zero, tone});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("sample rate 1 Hz"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("SF_INFO"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("A5"), std::string::npos) << r.out;  // the good file is still read
    r = run({"fx", slow, home.path() + "/out.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("sample rate 1 Hz"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(home.path() + "/out.wav"));

    // As a sample: skipped by analyze, so render never loads it.
    fs::copy_file(slow, library + "/Strings/single/64_v100.wav");
    r = run({"analyze", library});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("64_v100.wav"), std::string::npos) << r.err;
    r = run({"render", home.path() + "/out.wav", "--library", library, "--notes", "64",
             "--duration", "0.2", "--dry"});
    EXPECT_EQ(r.status, 0) << r.err;
    fs::remove(home.path() + "/out.wav");

    // MIDI events 0x0FFFFFFF ticks apart: too long to render, or damaged.
    auto midi = [&](int deltas) {
        std::string t;
        for (int i = 0; i < deltas; ++i) t += std::string("\xFF\xFF\xFF\x7F\x90\x3C\x64", 7);
        t += std::string("\x00\xFF\x2F\x00", 4);
        std::string f("MThd\0\0\0\6\0\0\0\1\0\x60MTrk", 18);
        for (int i = 3; i >= 0; --i) f.push_back(static_cast<char>((t.size() >> (8 * i)) & 0xFF));
        return f + t;
    };
    for (const auto& [deltas, reason] :
         std::vector<std::pair<int, std::string>>{{7, "3600"}, {9, "2^31"}}) {
        const std::string file = home.path() + "/far.mid";
        TempHome::write(file, midi(deltas));
        r = run({"render", home.path() + "/out.wav", "--library", library, "--midi", file});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(home.path() + "/out.wav"));
    }
}

TEST_F(HostileCommands, MemoryDoesNotGrowWithTheLengthOfTheAudio) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers keep freed memory in quarantine, so peak memory grows with "
                    "the amount allocated over time, not with what is held";
#endif
    const std::string shortIn = home.path() + "/short.wav", longIn = home.path() + "/long.wav";
    clitest::writeTone(shortIn, 440.0, 5.0);
    clitest::writeTone(longIn, 440.0, 150.0);
    const std::string out = home.path() + "/out.wav";
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> pairs = {
        {{"detect", shortIn}, {"detect", longIn}},
        {{"fx", shortIn, out, "--tail", "0"}, {"fx", longIn, out, "--tail", "0"}},
        {{"render", out, "--library", library, "--duration", "5", "--dry"},
         {"render", out, "--library", library, "--duration", "150", "--dry"}},
    };
    // 150 s of 48 kHz stereo float is 58 MB: held in memory it shows.
    for (const auto& [small, large] : pairs) {
        const Ended a = runMeasured(home.path(), small);
        const Ended b = runMeasured(home.path(), large);
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_LT(b.peakKb - a.peakKb, 20 * 1024) << small[0] << ": " << a.peakKb << " kB for 5 s, "
                                                  << b.peakKb << " kB for 150 s";
    }
}

TEST_F(HostileCommands, InterruptsAndTheFileSizeLimitLeaveNoTemporaryFiles) {
    const std::string out = home.path() + "/out.wav";
    TempHome::write(out, "an earlier take");
    const std::string in = home.path() + "/in.wav";
    clitest::writeTone(in, 440.0, 60.0);
    const std::vector<std::vector<std::string>> commands = {
        {"render", out, "--library", library, "--duration", "3000", "--dry"},
        {"fx", in, out, "--tail", "0"},
    };
    for (const auto& args : commands) {
        // Ctrl-C once the output is being written.
        const Child c = startCli(home.path(), args);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (temporaryFiles(home.path()).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(c.pid, SIGINT);
        const Ended e = wait(c);
        EXPECT_TRUE(e.status == -SIGINT || e.status == 130) << args[0] << ": " << e.status;
        EXPECT_TRUE(temporaryFiles(home.path()).empty()) << args[0];
        EXPECT_EQ(TempHome::read(out), "an earlier take") << args[0];

        // A file-size limit as `ulimit -f` sets it, SIGXFSZ at its default.
        const Ended limited = runMeasured(home.path(), args, 1 << 20);
        EXPECT_EQ(limited.status, 1) << args[0] << ": " << limited.err;
        EXPECT_NE(limited.err.find("File too large"), std::string::npos) << limited.err;
        EXPECT_TRUE(temporaryFiles(home.path()).empty()) << args[0];
        EXPECT_EQ(TempHome::read(out), "an earlier take") << args[0];
    }
    // A valid 249-byte name: its temporary name must fit as well.
    const std::string longName = home.path() + "/" + std::string(245, 'r') + ".wav";
    const CommandResult r = run({"render", longName, "--library", library, "--duration", "0.1",
                                 "--tail", "0", "--dry"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(clitest::readWav(longName).ok);
}

TEST_F(HostileCommands, FailuresAreNotReportedAsSuccess) {
    // Unreadable samples for every requested note: exit 1, earlier output kept.
    const std::string out = home.path() + "/out.wav";
    TempHome::write(out, "an earlier take");
    fs::remove(library + "/Strings/single/69_v100.wav");
    CommandResult r = run({"render", out, "--library", library, "--notes", "69", "--duration",
                           "0.2", "--dry"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("69"), std::string::npos) << r.err;
    EXPECT_EQ(TempHome::read(out), "an earlier take");

    // Settings that cannot be written: presets select and new fail.
    r = run({"presets", "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"presets", "select", "Guitar - Drop D"},
          std::vector<std::string>{"presets", "new", "Mine"}}) {
        const CommandResult failed = clitest::runCli(home.path(), args, 1);
        EXPECT_FALSE(clitest::crashed(failed)) << failed.err;
        EXPECT_EQ(failed.status, 1) << args[1] << "\n" << failed.out << failed.err;
        EXPECT_TRUE(temporaryFiles(home.path()).empty());
    }

    // NaN in an fx input: warned about, the output stays finite.
    const std::string in = home.path() + "/nan.wav";
    std::vector<float> x(4800, 0.25f);
    x[100] = std::nanf("");
    x[200] = INFINITY;
    std::string error;
    ASSERT_TRUE(krt::writeWavFile(in, {x}, 48000, &error)) << error;
    r = run({"fx", in, out, "--tail", "0.1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("2 samples"), std::string::npos) << r.err;
    const clitest::WavInfo w = clitest::readWav(out);
    ASSERT_TRUE(w.ok);
    for (float s : w.samples) ASSERT_TRUE(std::isfinite(s));
}

TEST_F(HostileCommands, NamesThatCannotBeStoredOrMeantAreRefused) {
    CommandResult r = run({"presets", "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string before;
    for (const auto& e : fs::recursive_directory_iterator(home.path()))
        if (e.is_regular_file() && e.path().extension() == ".plist") before += e.path().string();
    r = run({"presets", "new", "bad\xff\xfename"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("UTF-8"), std::string::npos) << r.err;
    r = run({"presets", "list", "--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("\xff"), std::string::npos);

    // hello.wav is no note: skipped with a message, notes 21-34 borrow from 60.
    clitest::writeTone(library + "/Strings/single/hello.wav", 440.0, 0.5);
    r = run({"analyze", library});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("hello.wav"), std::string::npos) << r.err;
    r = run({"inspect", library});
    EXPECT_EQ(r.out.find("hello.wav"), std::string::npos) << r.out;

    // A library without its archive: one path, and what to do about it.
    const std::string bare = home.path() + "/Bare";
    fs::create_directories(bare);
    r = run({"render", home.path() + "/out.wav", "--library", bare});
    EXPECT_EQ(r.status, 1);
    const std::string archive = bare + "/mappingInstruction.kr";
    const size_t first = r.err.find(archive);
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(archive, first + 1), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("analyze"), std::string::npos) << r.err;
}

}  // namespace
