// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// m4a sample files: length and decoding through FFmpeg. The fixture is encoded
// by the test itself (ALAC in an MPEG-4 container, lossless, so its length is exact).

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "library/FileHelper.h"
#include "library/KRAudioFile.h"
#include "platform/AudioFileReader.h"
#include "platform/M4aDecoder.h"
#include "tests/library/TestSupport.h"
#include "tests/support/M4aWriter.h"

namespace {

// Writes `frames` of a 441 Hz sine as mono ALAC m4a at `rate`; false when this
// FFmpeg has no ALAC encoder.
bool writeM4a(const std::string& path, int frames, int rate) {
    std::vector<float> samples(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        samples[static_cast<size_t>(i)] =
            static_cast<float>(8000 * std::sin(2 * M_PI * 441.0 * i / rate) / 32768);
    return testsupport::writeM4aSamples(path, samples, rate, testsupport::M4aCodec::Alac);
}

TEST(M4a, LengthAndDecoding) {
    testsupport::TempDir dir;
    const std::string path = dir / "60_v100_ls100_le9000.m4a";
    if (!writeM4a(path, 10000, 44100)) GTEST_SKIP() << "no ALAC encoder in this FFmpeg";
    EXPECT_EQ(FileHelper::getLengthInFramesOfAudioFile(path), 10000);
    KRAudioFile file;
    EXPECT_EQ(file.extractInfoFromFile(path), "");
    EXPECT_EQ(file.lengthInFrame(), 10000);
    EXPECT_EQ(file.endLoop(), 9000);

    krt::DecodedAudio audio;
    std::string error;
    ASSERT_TRUE(krt::decodeAudioFile(path, 0, &audio, &error)) << error;
    EXPECT_EQ(audio.sourceSampleRate, 44100);
    ASSERT_EQ(audio.channels.size(), 1u);
    ASSERT_EQ(audio.frames(), 10000u);
    EXPECT_NEAR(audio.channels[0][100], 8000 * std::sin(2 * M_PI * 441.0 * 100 / 44100) / 32768,
                1e-4);
    ASSERT_TRUE(krt::decodeAudioFile(path, 48000, &audio, &error)) << error;
    EXPECT_NEAR(static_cast<double>(audio.frames()), 10000 * 48000.0 / 44100, 20);
}

TEST(M4a, DamagedFilesGiveAReason) {
    testsupport::TempDir dir;
    testsupport::writeText(dir / "60_v1.m4a", "definitely not an mpeg-4 file");
    std::string error;
    EXPECT_EQ(krt::m4aLengthInFrames(dir / "60_v1.m4a", &error), -1);
    EXPECT_FALSE(error.empty());
    krt::DecodedAudio audio;
    EXPECT_FALSE(krt::decodeAudioFile(dir / "60_v1.m4a", 0, &audio, &error));
    EXPECT_FALSE(krt::decodeM4aFile(dir / "missing.m4a", 0, &audio, &error));
}

}  // namespace
