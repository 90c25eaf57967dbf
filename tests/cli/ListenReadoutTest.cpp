// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// `listen --input` on input that has no pitch: a microphone's hiss and loud
// white noise never show a frequency or cents, on a terminal or piped (the
// terminal also carries the start message's reference frequency).

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/AudioFileReader.h"
#include "tests/cli/CliRun.h"

namespace {

void writeNoise(const std::string& path, double peak, double seconds) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> uniform(-peak, peak);
    std::vector<std::vector<float>> data(1, std::vector<float>(size_t(seconds * 48000)));
    for (float& v : data[0]) v = float(uniform(rng));
    std::string error;
    ASSERT_TRUE(krt::writeWavFile(path, data, 48000, &error)) << error;
}

TEST(ListenReadout, NoiseShowsNoNumbers) {
    TempHome home;
    struct Case {
        const char* name;
        double peak;
        const char* phrase;  // what the live line says
    };
    const Case cases[] = {
        {"hiss", 0.00003, "too quiet"},  // about -95 dBFS
        {"loud", 0.3, "no steady pitch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = home.path() + "/" + c.name + ".wav";
        writeNoise(input, c.peak, 2.0);
        const clitest::CommandResult piped =
            clitest::runCli(home.path(), {"listen", "--input", input});
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.out, "no note found\n");
        clitest::RunOptions options;
        options.terminal = true;
        const clitest::CommandResult live =
            clitest::runCliWith(home.path(), {"listen", "--input", input}, options);
        EXPECT_EQ(live.status, 0) << live.out;
        EXPECT_NE(live.out.find(c.phrase), std::string::npos) << live.out;
        EXPECT_EQ(live.out.find("cents"), std::string::npos) << live.out;
    }
}

}  // namespace
