// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "platform/AudioFileReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

using namespace krt;

namespace {
std::string tempPath(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() / ("krt-audio-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}
}  // namespace

TEST(AudioFileReader, WritesAndReadsBackWavWithRateConversion) {
    const std::string path = tempPath("sine44k.wav");
    std::vector<float> left(44100), right(44100);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = 0.5f * std::sin(2 * M_PI * 1000.0 * i / 44100.0);
        right[i] = -left[i];
    }
    ASSERT_TRUE(writeWavFile(path, {left, right}, 44100, nullptr));

    DecodedAudio same;
    ASSERT_TRUE(decodeAudioFile(path, 0, &same, nullptr));
    EXPECT_EQ(same.channels.size(), 2u);
    EXPECT_EQ(same.frames(), 44100u);
    EXPECT_EQ(same.channels[1][100], right[100]);

    DecodedAudio converted;
    ASSERT_TRUE(decodeAudioFile(path, 48000, &converted, nullptr));
    EXPECT_EQ(converted.sampleRate, 48000);
    EXPECT_EQ(converted.sourceSampleRate, 44100);
    EXPECT_NEAR(static_cast<double>(converted.frames()), 48000.0, 2.0);
    // Count zero crossings in the middle: 1000 Hz stays 1000 Hz.
    int crossings = 0;
    for (size_t i = 12001; i < 36000; ++i)
        crossings += (converted.channels[0][i - 1] < 0) != (converted.channels[0][i] < 0);
    EXPECT_NEAR(crossings, 1000, 2);
}

TEST(AudioFileReader, ReportsMissingEmptyAndNonAudioFiles) {
    const std::string empty = tempPath("empty.wav");
    std::ofstream(empty).close();
    const std::string text = tempPath("text.wav");
    std::ofstream(text) << "this is not audio";
    for (const std::string& p : {tempPath("missing.wav"), empty, text, tempPath("")}) {
        DecodedAudio a;
        std::string error;
        EXPECT_FALSE(decodeAudioFile(p, 48000, &a, &error)) << p;
        EXPECT_FALSE(error.empty());
    }
}
