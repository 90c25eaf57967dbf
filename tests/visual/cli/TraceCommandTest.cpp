// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// krtuner-cli trace on recordings the test writes: the pictures it makes (a
// ring at 0.35 x the smaller side in the note's colour), several frames, and
// its answers to bad arguments.

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/CliRun.h"

using clitest::runCli;

namespace {

struct Png {
    bool ok = false;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // top row first
    int brightness(int x, int y) const {
        const uint8_t* p = rgb.data() + 3 * (size_t(y) * size_t(width) + size_t(x));
        return std::max({p[0], p[1], p[2]});
    }
};

Png readPng(const std::string& path) {
    Png out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    image.format = PNG_FORMAT_RGB;
    out.width = int(image.width);
    out.height = int(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    out.ok = png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
    return out;
}

// Mean distance from the centre of the bright pixels, and how many there are.
std::pair<double, long> brightRing(const Png& p) {
    double sum = 0;
    long count = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.brightness(x, y) >= 230) {
                sum += std::hypot(x + 0.5 - p.width / 2.0, y + 0.5 - p.height / 2.0);
                ++count;
            }
    return {count ? sum / double(count) : 0, count};
}

class TraceCommand : public ::testing::Test {
  protected:
    TempHome home;
    std::string dir = home.path() + "/work";
    void SetUp() override { std::filesystem::create_directories(dir); }
};

}  // namespace

TEST_F(TraceCommand, DrawsTheRingOfARecording) {
    clitest::writeTone(dir + "/a.wav", 220.0, 2.0);
    const auto r = runCli(home.path(), {"trace", dir + "/a.wav", dir + "/a.png", "--size",
                                        "400x300", "--at", "1.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("a.png"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("A4"), std::string::npos) << r.out;  // MIDI 57 on the screen's scheme
    const Png p = readPng(dir + "/a.png");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.width, 400);
    EXPECT_EQ(p.height, 300);
    const auto [radius, count] = brightRing(p);
    EXPECT_GT(count, 300);
    EXPECT_NEAR(radius, 0.35 * 300, 20);
    EXPECT_LT(p.brightness(200, 150), 40);  // the centre stays dark
}

TEST_F(TraceCommand, WritesNumberedFrames) {
    clitest::writeTone(dir + "/e.wav", 329.63, 1.0);
    const auto r = runCli(home.path(), {"trace", dir + "/e.wav", dir + "/e.png", "--size", "64x64",
                                        "--at", "0.5", "--frames", "3", "--interval", "0.05"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"/e-0001.png", "/e-0002.png", "/e-0003.png"})
        EXPECT_TRUE(readPng(dir + name).ok) << name;
    EXPECT_FALSE(std::filesystem::exists(dir + "/e.png"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/e-0004.png"));
}

TEST_F(TraceCommand, RingStandsStillAtTheTemperedPitch) {
    // A steady sine at quarter-comma meantone's E (root C, A at 440 Hz): 3.42
    // cents below equal temperament. Two frames 1 s apart show the same ring
    // when the trace winds at the tempered period; in equal temperament it
    // has turned by about a sixth of a turn between them.
    const double hz = 440.0 * std::exp2((-500.0 - 3.4215) / 1200.0);
    const size_t frames = 3 * 48000;
    std::vector<std::vector<float>> data(1, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i)
        data[0][i] = float(0.5 * std::sin(2 * M_PI * hz * double(i) / 48000.0));
    std::string error;
    ASSERT_TRUE(krt::writeWavFile(dir + "/e.wav", data, 48000.0, &error)) << error;
    auto change = [&](const std::vector<std::string>& tuning) {
        std::vector<std::string> args = {"trace", dir + "/e.wav", dir + "/t.png", "--size",
                                         "200x200", "--at", "1.5", "--frames", "2", "--interval",
                                         "1"};
        args.insert(args.end(), tuning.begin(), tuning.end());
        const auto r = runCli(home.path(), args);
        EXPECT_EQ(r.status, 0) << r.err;
        const Png a = readPng(dir + "/t-0001.png"), b = readPng(dir + "/t-0002.png");
        EXPECT_TRUE(a.ok && b.ok);
        if (!a.ok || !b.ok || a.rgb.size() != b.rgb.size()) return 1e9;
        double sum = 0;
        for (size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
        return sum / double(a.rgb.size());
    };
    const double tempered = change({"--temperament", "quarter-comma-meantone", "--root", "C"});
    const double equal = change({});
    std::printf("mean change between the frames: %.3f tempered, %.3f in equal temperament\n",
                tempered, equal);
    EXPECT_LT(tempered, 0.25 * equal);
    EXPECT_GT(equal, 1.0);
}

TEST_F(TraceCommand, RefusesBadArguments) {
    clitest::writeTone(dir + "/s.wav", 196.0, 0.5);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const std::string in = dir + "/s.wav";
    const std::string out = dir + "/s.png";
    const Case cases[] = {
        {{"trace", in}, 2, "expected IN and OUT.png"},
        {{"trace", in, out, "--size", "12x400"}, 2, "--size"},
        {{"trace", in, out, "--size", "abc"}, 2, "--size"},
        {{"trace", in, out, "--frames", "0"}, 2, "--frames"},
        {{"trace", in, out, "--interval", "-1"}, 2, "--interval"},
        {{"trace", in, out, "--reference", "300"}, 2, "--reference"},
        {{"trace", in, out, "--at", "2"}, 2, "beyond the end"},
        {{"trace", in, out, "--bogus"}, 2, ""},
        {{"trace", dir + "/missing.wav", out}, 1, "missing.wav"},
        {{"trace", in, out, "--temperament", "nonesuch"}, 2, "--temperament"},
        {{"trace", in, out, "--root", "H"}, 2, "--root"},
    };
    for (const Case& c : cases) {
        const auto r = runCli(home.path(), c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.args.back();
    }
    const auto help = runCli(home.path(), {"trace", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: krtuner-cli trace"), std::string::npos);
}

TEST_F(TraceCommand, SaysSoWhenNoOpenGLContextCanBeHad) {
    clitest::writeTone(dir + "/s.wav", 196.0, 0.5);
    // An EGL vendor library that does not exist leaves libglvnd without EGL.
    setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/egl_vendor.json", 1);
    const auto r = runCli(home.path(), {"trace", dir + "/s.wav", dir + "/s.png"});
    unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no OpenGL context"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/s.png"));
}
