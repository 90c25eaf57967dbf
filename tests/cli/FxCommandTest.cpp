// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// `krtuner-cli fx` on sound files made by the test.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/cli/CliRun.h"

namespace {

using clitest::CommandResult;
namespace fs = std::filesystem;

class FxCommand : public ::testing::Test {
  protected:
    CommandResult run(std::vector<std::string> args) {
        args.insert(args.begin(), "fx");
        CommandResult r = clitest::runCli(home.path(), args);
        EXPECT_FALSE(clitest::crashed(r)) << r.status << "\n" << r.err;
        return r;
    }
    TempHome home;
};

TEST_F(FxCommand, MonoInputBecomesAStereoFloatFileAt48k) {
    const std::string in = home.path() + "/in.wav";
    const std::string out = home.path() + "/out.wav";
    clitest::writeTone(in, 440.0, 0.25);
    CommandResult r = run({in, out, "--tail", "0.1", "--reverb-size", "0.5", "--delay-amount",
                           "0.3", "--delay-time", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(out + ": 12000 frames + 0.10 s tail at 48000 Hz"), std::string::npos)
        << r.out;
    clitest::WavInfo w = clitest::readWav(out);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.sampleRate, 48000);
    EXPECT_EQ(w.subformat, SF_FORMAT_FLOAT);
    EXPECT_EQ(w.frames, 12000 + 4800);
    EXPECT_GT(w.peak, 0.05f);

    // Another rate is converted; the automatic tail lets the effects die away.
    const std::string in44 = home.path() + "/in44.wav";
    clitest::writeTone(in44, 440.0, 0.25, 44100.0, 2);
    r = run({in44, out});
    ASSERT_EQ(r.status, 0) << r.err;
    w = clitest::readWav(out);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.sampleRate, 48000);
    EXPECT_GT(w.frames, 12000);
}

TEST_F(FxCommand, BadInputAndOptionsLeaveNoOutput) {
    const std::string in = home.path() + "/in.wav";
    clitest::writeTone(in, 440.0, 0.1);
    const std::string text = home.path() + "/notes.wav";
    TempHome::write(text, "these are not samples\n");
    const std::string missing = home.path() + "/missing.wav";
    const std::string out = home.path() + "/out.wav";

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{missing, out}, 1, "cannot read " + missing},
        {{text, out}, 1, "cannot read " + text},
        {{in, out, "--reverb-size", "abc"}, 2, "--reverb-size: 'abc' is not a number"},
        {{in, out, "--reverb-size", "1.5"}, 2, "--reverb-size must lie between 0 and 1"},
        {{in, out, "--reverb-amount", "3"}, 2, "--reverb-amount must lie between 0"},
        {{in, out, "--delay-time", "-0.1"}, 2, "--delay-time must lie between 0 and 1"},
        {{in, out, "--delay-amount", "nan"}, 2, "--delay-amount"},
        {{in, out, "--reflections", ""}, 2, "--reflections"},
        {{in, out, "--tail", "1e9"}, 2, "--tail must lie between 0 and 600"},
        {{in, out, "--tail"}, 2, "--tail needs a value"},
        {{in, out, "--loud"}, 2, "unknown option --loud"},
        {{in}, 2, "expected an input file and an output file"},
        {{in, home.path() + "/nowhere/out.wav"}, 1, "cannot write " + home.path() + "/nowhere"},
        {{in, home.path()}, 1, "cannot write " + home.path()},
    };
    for (const auto& c : cases) {
        const CommandResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("krtuner-cli fx: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
        EXPECT_FALSE(clitest::exists(out)) << c.message;
    }
    EXPECT_FALSE(clitest::exists(home.path() + "/nowhere"));
}

TEST_F(FxCommand, AFailedWriteKeepsTheEarlierOutput) {
    const std::string in = home.path() + "/in.wav";
    const std::string out = home.path() + "/out.wav";
    clitest::writeTone(in, 440.0, 3.0);
    TempHome::write(out, "an earlier take");
    // 3 s of stereo float need 1.15 MB; the effects' own buffers fit under the cap.
    const CommandResult r = clitest::runCli(home.path(), {"fx", in, out, "--tail", "0"}, 1000000);
    EXPECT_FALSE(clitest::crashed(r)) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("krtuner-cli fx: cannot write " + out), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(".partial"), std::string::npos) << r.err;
    EXPECT_TRUE(TempHome::read(out) == "an earlier take");
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(home.path())) files += e.exists();
    EXPECT_EQ(files, 2u);  // in.wav and out.wav, no partial file
}

// One bad sample early in a file must not silence the effects for the rest of
// it: an impulse at 2 s comes out with its echoes, and nothing is NaN.
TEST_F(FxCommand, ANotANumberSampleDoesNotSilenceTheRest) {
    const std::string in = home.path() + "/nan.wav";
    const std::string out = home.path() + "/out.wav";
    std::vector<std::vector<float>> data(1, std::vector<float>(3 * 48000, 0.0f));
    data[0][1000] = std::numeric_limits<float>::quiet_NaN();
    data[0][2 * 48000] = 1.0f;
    std::string error;
    ASSERT_TRUE(krt::writeWavFile(in, data, 48000, &error)) << error;

    // The delay at 0.2 s: echoes at 2.2 s, 2.4 s, ...
    const CommandResult r =
        run({in, out, "--delay-amount", "0.5", "--delay-time", "0", "--tail", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const clitest::WavInfo w = clitest::readWav(out);
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.channels, 2);
    ASSERT_EQ(w.frames, 4 * 48000);
    auto peak = [&](double from, double to) {
        float p = 0.0f;
        for (int64_t i = static_cast<int64_t>(from * 48000); i < static_cast<int64_t>(to * 48000);
             ++i)
            for (int c = 0; c < 2; ++c) p = std::max(p, std::fabs(w.samples[2 * i + c]));
        return p;
    };
    for (float x : w.samples) ASSERT_TRUE(std::isfinite(x));
    EXPECT_GT(peak(1.99, 2.05), 0.2f);         // the impulse, dry
    EXPECT_GT(peak(2.15, 2.3), 0.02f);         // its first echo
    EXPECT_GT(peak(2.35, 2.5), 0.01f);         // and the next
    EXPECT_LT(peak(0.1, 1.9), 1e-6f);          // nothing but silence before it
}

TEST_F(FxCommand, Help) {
    const CommandResult r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: krtuner-cli fx IN OUT.wav"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--reverb-size X"), std::string::npos) << r.out;
}

}  // namespace

TEST(PeakWarnings, QuietMeansQuietAndRenderWarnsAsFxDoes) {
    TempHome home;
    const std::string in = home.path() + "/loud.wav";
    const std::string out = home.path() + "/out.wav";
    std::vector<float> loud(4800);
    for (size_t i = 0; i < loud.size(); ++i) loud[i] = i % 2 ? 1.5f : -1.5f;
    std::string error;
    ASSERT_TRUE(krt::writeWavFile(in, {loud}, 48000, &error)) << error;
    clitest::RunOptions shown;
    shown.environment = {"KRT_LOG=info"};
    CommandResult r = clitest::runCliWith(home.path(), {"fx", in, out, "--tail", "0"}, shown);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("peaks above 0 dBFS"), std::string::npos) << r.err;
    r = clitest::runCli(home.path(), {"fx", in, out, "--tail", "0"});  // KRT_LOG=quiet
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("peaks above"), std::string::npos) << r.err;

    // A chord of loud notes through the effects goes above full scale.
    const std::string library = home.path() + "/Library";
    std::vector<float> sample(24000);
    for (size_t i = 0; i < sample.size(); ++i)
        sample[i] = float(0.99 * std::sin(2 * M_PI * 261.63 * double(i) / 48000.0));
    fs::create_directories(library + "/Strings/single");
    ASSERT_TRUE(krt::writeWavFile(library + "/Strings/single/60_v127.wav", {sample}, 48000, &error));
    ASSERT_EQ(clitest::runCli(home.path(), {"analyze", "--quiet", library}).status, 0);
    r = clitest::runCliWith(home.path(),
                            {"render", out, "--library", library, "--notes", "55,57,59,60,62,64",
                             "--velocity", "127", "--duration", "0.3", "--tail", "0"},
                            shown);
    ASSERT_EQ(r.status, 0) << r.err;
    const clitest::WavInfo w = clitest::readWav(out);
    ASSERT_TRUE(w.ok);
    if (w.peak > 1.0f) {
        EXPECT_NE(r.err.find("render: the output peaks above 0 dBFS"), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.err.find("peaks above"), std::string::npos) << r.err;
    }
    std::printf("render peak %.2f\n", double(w.peak));
}
