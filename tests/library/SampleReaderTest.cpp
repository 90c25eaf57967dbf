// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The player's sample reader on files the library accepts: WAV at 48 and
// 44.1 kHz, m4a (ALAC, so the samples are exact). Reads at any position give
// the samples a read from the start gives; other rates stream at 48 kHz.

#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <random>

#include "library/NoteMappingTables.h"
#include "platform/AudioFileReader.h"
#include "tests/library/TestSupport.h"
#include "tests/support/M4aWriter.h"

namespace {

using testsupport::TempDir;

std::vector<float> tone(size_t frames, double hz, double rate) {
    std::vector<float> x(frames);
    for (size_t i = 0; i < frames; ++i)
        x[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * hz * i / rate)) +
               0.1f * static_cast<float>(std::sin(2 * M_PI * 3.7 * hz * i / rate));
    return x;
}

struct OpenReader {
    KRMappedFile mapped;
    KRSampleFileReader reader;
    bool ok = false;
    std::string error;
    OpenReader(const std::string& path, bool m4a) {
        KRMappedFile_map(&mapped, path.c_str());
        ok = KRSampleFileReader_open(&reader, &mapped, 48000, 2, m4a, &error);
    }
    ~OpenReader() {
        KRSampleFileReader_close(&reader);
        KRMappedFile_unmap(&mapped);
    }
    // Reads [frame, frame + n) of both channels.
    std::vector<std::vector<float>> read(int64_t frame, uint32_t n) {
        std::vector<std::vector<float>> out(2, std::vector<float>(n, -9.0f));
        float* ch[2] = {out[0].data(), out[1].data()};
        const uint32_t got = KRSampleFileReader_read(&reader, frame, n, ch);
        out[0].resize(got);
        out[1].resize(got);
        return out;
    }
};

struct Case {
    const char* name;
    double rate;
    bool m4a;
    float tolerance;  // between a seek and the read from the start
    double seconds = 2.0;
    testsupport::M4aCodec codec = testsupport::M4aCodec::Alac;
};

class SampleReader : public ::testing::TestWithParam<Case> {};

TEST_P(SampleReader, StreamsTheWholeFileAtTheClientRateAndSeeksExactly) {
    const Case c = GetParam();
    TempDir dir;
    const size_t fileFrames = static_cast<size_t>(c.rate * c.seconds);
    const std::vector<float> signal = tone(fileFrames, 441.0, c.rate);
    const std::string path = dir / (std::string("60_v100.") + (c.m4a ? "m4a" : "wav"));
    if (c.m4a) {
        if (!testsupport::writeM4aSamples(path, signal, static_cast<int>(c.rate), c.codec))
            GTEST_SKIP() << "no such encoder in this FFmpeg";
    } else {
        std::string error;
        ASSERT_TRUE(krt::writeWavFile(path, {signal}, c.rate, &error)) << error;
    }
    OpenReader r(path, c.m4a);
    ASSERT_TRUE(r.ok) << r.error;
    // Lossless files decode to what was written; AAC to whole frames of 1024
    // (the analysis counts the same way).
    const int64_t decoded = r.reader.fileFrameCount;
    if (c.codec == testsupport::M4aCodec::Alac)
        EXPECT_EQ(decoded, static_cast<int64_t>(fileFrames));
    else
        EXPECT_NEAR(static_cast<double>(decoded), static_cast<double>(fileFrames), 2048);
    const int64_t expected = std::llround(decoded * 48000.0 / c.rate);
    EXPECT_EQ(r.reader.frameCount, expected);
    EXPECT_EQ(KRSampleFileReader_toClientFrames(&r.reader, decoded), expected);

    // In chunks, from the start: every frame, both channels fed from the mono file.
    std::vector<float> whole;
    for (int64_t at = 0; at < expected;) {
        const auto part = r.read(at, 6000);
        ASSERT_FALSE(part[0].empty()) << at;
        ASSERT_EQ(part[0], part[1]);
        whole.insert(whole.end(), part[0].begin(), part[0].end());
        at += static_cast<int64_t>(part[0].size());
    }
    ASSERT_EQ(static_cast<int64_t>(whole.size()), expected);
    EXPECT_TRUE(r.read(expected, 10)[0].empty());

    // The same samples as the whole-file decoder of the analysis and `detect`.
    krt::DecodedAudio reference;
    std::string error;
    ASSERT_TRUE(krt::decodeAudioFile(path, 48000, &reference, &error)) << error;
    const size_t common = std::min(reference.frames(), whole.size());
    EXPECT_NEAR(static_cast<double>(reference.frames()), static_cast<double>(whole.size()), 2);
    float worst = 0;
    for (size_t i = 32; i + 32 < common; ++i)
        worst = std::max(worst, std::fabs(reference.channels[0][i] - whole[i]));
    EXPECT_LT(worst, 2e-3f);

    // Jumps backwards and forwards (loop wraps, voices sharing the file) give
    // the samples of the read from the start.
    std::mt19937 random(7);
    std::uniform_int_distribution<int64_t> where(0, expected - 1);
    std::vector<int64_t> positions = {0,     10000, 12000,          10000, 1, expected - 100,
                                      5,     47999, expected / 2,   30000, expected - 20000,
                                      90000, 4000,  expected - 6000};
    for (int i = 0; i < 20; ++i) positions.push_back(where(random));
    for (int64_t at : positions) {
        const auto part = r.read(at, 700);
        ASSERT_EQ(part[0].size(), static_cast<size_t>(std::min<int64_t>(700, expected - at)));
        for (size_t k = 0; k < part[0].size(); ++k)
            ASSERT_NEAR(part[0][k], whole[static_cast<size_t>(at) + k], c.tolerance)
                << "frame " << at + static_cast<int64_t>(k);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SampleReader,
    ::testing::Values(Case{"wav48k", 48000, false, 0.0f}, Case{"wav44k", 44100, false, 1e-5f},
                      Case{"wav22k", 22050, false, 1e-5f}, Case{"m4a48k", 48000, true, 0.0f},
                      Case{"m4a44k", 44100, true, 1e-5f},
                      // Long enough that seeks jump instead of decoding from the start.
                      Case{"m4a48kLong", 48000, true, 0.0f, 8.0},
                      Case{"aac44kLong", 44100, true, 1e-5f, 8.0, testsupport::M4aCodec::Aac}),
    [](const auto& info) { return std::string(info.param.name); });

// Memory for a file at another rate does not grow with its length: it is
// converted while it streams, not decoded whole at open.
TEST(SampleReaderMemory, ALongFileAtAnotherRateIsNotDecodedWhole) {
    TempDir dir;
    const std::string path = dir / "60_v100.wav";
    const size_t frames = 44100 * 60;  // a minute: 10 MB as floats
    std::string error;
    ASSERT_TRUE(krt::writeWavFile(path, {tone(frames, 441.0, 44100)}, 44100, &error)) << error;
    const size_t before = mallinfo2().uordblks;
    OpenReader r(path, false);
    ASSERT_TRUE(r.ok) << r.error;
    r.read(0, 6000);
    r.read(frames / 2, 6000);
    const size_t after = mallinfo2().uordblks;
    const size_t grown = after > before ? after - before : 0;
    EXPECT_LT(grown, size_t{2} << 20) << grown;
}

TEST(SampleReaderBad, NotSoundAndEmptyFilesAreRefused) {
    TempDir dir;
    testsupport::writeText(dir / "a.wav", "not a sound file");
    testsupport::writeText(dir / "b.m4a", "not an m4a file either");
    for (auto [name, m4a] : {std::pair{"a.wav", false}, std::pair{"b.m4a", true}}) {
        OpenReader r(dir / name, m4a);
        EXPECT_FALSE(r.ok) << name;
        EXPECT_FALSE(r.error.empty());
        EXPECT_TRUE(r.read(0, 100)[0].empty());
    }
}

}  // namespace
