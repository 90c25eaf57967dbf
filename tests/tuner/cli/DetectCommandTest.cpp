// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Runs `krtuner-cli detect` on recordings made by the test.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/AudioFileReader.h"
#include "tests/support/TempHome.h"

namespace {

struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class DetectCommand : public ::testing::Test {
  protected:
    CommandResult run(const std::vector<std::string>& args) {
        std::string cmd =
            "KRTUNER_HOME=" + quote(home.path()) + " " + quote(KRT_CLI_PATH) + " detect";
        for (const auto& a : args) cmd += " " + quote(a);
        const std::string errPath = home.path() + "/stderr.txt";
        cmd += " 2>" + quote(errPath);
        CommandResult r;
        FILE* p = popen(cmd.c_str(), "r");
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
        const int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.err = slurp(errPath);
        return r;
    }

    // A plucked-string-like tone: a decaying harmonic sound with an attack.
    std::string tone(const std::string& name, double hz, double seconds, double rate = 48000.0,
                     int channels = 1) {
        const size_t frames = static_cast<size_t>(seconds * rate);
        std::vector<std::vector<float>> data(channels, std::vector<float>(frames));
        for (size_t i = 0; i < frames; ++i) {
            const double t = i / rate;
            double v = 0;
            for (int h = 1; h <= 6; ++h) v += std::sin(2 * M_PI * hz * h * t) / (h * h);
            v *= 0.5 * std::exp(-1.5 * t) * std::min(1.0, t / 0.005);
            for (auto& c : data) c[i] = static_cast<float>(v);
        }
        const std::string path = home.path() + "/" + name;
        std::string error;
        EXPECT_TRUE(krt::writeWavFile(path, data, rate, &error)) << error;
        return path;
    }

    TempHome home;
};

TEST_F(DetectCommand, PrintsTheNotesOfARecording) {
    const std::string a4 = tone("a4.wav", 440.0, 1.5);
    const CommandResult r = run({a4});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The fourth tick (0.4 s) makes A (MIDI 69, A5 on the tuner's screen) current.
    const std::regex line(R"(^0\.40 s  A5  \(MIDI 69\)  4[34]\d\.\d Hz  -?\d+\.\d cents\n$)");
    EXPECT_TRUE(std::regex_match(r.out, line)) << r.out;
}

TEST_F(DetectCommand, SoxPluckedString) {
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox not installed";
    const std::string path = home.path() + "/pluck.wav";
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 1 " + quote(path) + " synth 2 pluck 440").c_str()),
              0);
    const CommandResult r = run({path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("A5  (MIDI 69)"), std::string::npos) << r.out;
}

TEST_F(DetectCommand, JsonLinesPerTick) {
    const std::string e2 = tone("e2.flac.wav", 82.41, 1.0, 44100.0, 2);  // converted to 48000 Hz
    const CommandResult r = run({"--json", e2});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string l;
    std::vector<std::string> all;
    while (std::getline(lines, l)) all.push_back(l);
    ASSERT_EQ(all.size(), 10u);  // 1.0 s: ten ticks
    const std::regex shape(
        R"(^\{"file":"[^"]+","t":[0-9.]+,"period":[0-9]+\.[0-9],"note":(null|[0-9]+),"count":[0-9]+,"current":(null|[0-9]+),"name":(null|"[^"]+"),"hz":(null|[0-9]+\.[0-9]{2}),"cents":(null|-?[0-9]+\.[0-9]{2})\}$)");
    for (const auto& s : all) EXPECT_TRUE(std::regex_match(s, shape)) << s;
    // Each line names its file, so lines of several files can be told apart.
    const std::string file = "{\"file\":\"" + e2 + "\",";
    EXPECT_EQ(all[0].rfind(file + "\"t\":0.1,", 0), 0u) << all[0];
    EXPECT_EQ(all[9].rfind(file + "\"t\":1.0,", 0), 0u) << all[9];
    EXPECT_NE(all[2].find("\"current\":null,\"name\":null"), std::string::npos) << all[2];
    // E2 of the guitar (82.41 Hz) is MIDI 40, named E3 on the tuner's screen.
    EXPECT_NE(all[3].find("\"note\":40,\"count\":3,\"current\":40,\"name\":\"E3\""),
              std::string::npos)
        << all[3];
    EXPECT_NE(all[3].find("\"hz\":82.4"), std::string::npos) << all[3];
}

TEST_F(DetectCommand, ReferencePitchFromOptionOrStore) {
    const std::string a4 = tone("a4.wav", 440.0, 0.6);
    // 440 Hz against A4 = 425 Hz: still MIDI 69 on the fixed 441 Hz grid, +60 cents.
    CommandResult r = run({"--json", "--reference", "425", a4});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"current\":69"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"cents\":60."), std::string::npos) << r.out;
    // The stored reference pitch (453 Hz): about -50 cents.
    std::filesystem::create_directories(home.path() + "/Settings");
    std::ofstream(home.path() + "/Settings/main.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>referencepitch</key><real>453</real><key>noteoption</key><integer>2</integer>"
           "</dict></plist>\n";
    r = run({a4});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  -50."), std::string::npos) << r.out;
}

TEST_F(DetectCommand, BadFilesAreReportedAndTheOthersStillProcessed) {
    const std::string good = tone("good.wav", 440.0, 0.6);
    const std::string empty = home.path() + "/empty.wav";
    std::ofstream(empty).close();
    const std::string text = home.path() + "/notes.txt";
    std::ofstream(text) << "these are not samples\n";
    const std::string truncated = home.path() + "/truncated.wav";
    {
        const std::string bytes = slurp(good);
        std::ofstream(truncated, std::ios::binary).write(bytes.data(), 30);
    }
    const std::string missing = home.path() + "/missing.wav";
    const CommandResult r = run({missing, empty, good, truncated, text});
    EXPECT_EQ(r.status, 1);
    for (const auto& bad : {missing, empty, truncated, text})
        EXPECT_NE(r.err.find("krtuner-cli detect: " + bad + ": "), std::string::npos) << bad << "\n"
                                                                                      << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4) << r.err;
    EXPECT_NE(r.out.find(good + ":\n0.40 s  A5  (MIDI 69)"), std::string::npos) << r.out;
}

TEST_F(DetectCommand, HelpAndUsageErrors) {
    CommandResult r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: krtuner-cli detect [--json] [--reference HZ] FILE..."),
              std::string::npos);
    r = run({});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no file given"), std::string::npos);
    r = run({"--reference", "abc", "x.wav"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("not a number"), std::string::npos);
    r = run({"--reference", "300", "x.wav"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("from 400.0 to 453.0 Hz"), std::string::npos);
    r = run({"--frobnicate", "x.wav"});
    EXPECT_EQ(r.status, 2);
}

}  // namespace
