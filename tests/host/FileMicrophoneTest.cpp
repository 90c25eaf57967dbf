// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// A sound file as the window's microphone: streamed, so a two-hour file costs
// the memory of a short one; looping; odd inputs refused with the file named.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "host/FileMicrophone.h"
#include "tests/host/HostFixture.h"

namespace {

using namespace hosttest;

class CountingSink : public SamplerControllerDelegate {
  public:
    void micInputReceived(uint32_t frames, const AudioBufferList* audio) noexcept override {
        const auto* x = static_cast<const float*>(audio->mBuffers[0].mData);
        for (uint32_t i = 0; i < frames; ++i)
            if (x[i] != 0.0f) nonZero.fetch_add(1, std::memory_order_relaxed);
        frames_.fetch_add(frames, std::memory_order_relaxed);
    }
    void aMidiMessageIsReceivedOnChannel(int32_t, int32_t, int32_t*, int32_t*) override {}
    void aMidiWorldHasChanged() override {}
    void appHasGoneInBackground() override {}
    void appHasGoneForeground() override {}
    std::atomic<uint64_t> frames_{0};
    std::atomic<uint64_t> nonZero{0};
};

// A 16-bit mono 48 kHz WAV of `seconds` of silence, written as a sparse file:
// the header, then the data left as a hole (no disk space, no time).
void writeSilentWav(const std::string& path, double seconds) {
    const uint32_t dataBytes = static_cast<uint32_t>(seconds * 48000.0) * 2u;
    auto le32 = [](std::ofstream& o, uint32_t v) {
        const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        o.write(b, 4);
    };
    auto le16 = [](std::ofstream& o, uint16_t v) {
        const char b[2] = {char(v), char(v >> 8)};
        o.write(b, 2);
    };
    {
        std::ofstream o(path, std::ios::binary);
        o.write("RIFF", 4);
        le32(o, 36 + dataBytes);
        o.write("WAVEfmt ", 8);
        le32(o, 16);
        le16(o, 1);  // PCM
        le16(o, 1);  // mono
        le32(o, 48000);
        le32(o, 96000);
        le16(o, 2);
        le16(o, 16);
        o.write("data", 4);
        le32(o, dataBytes);
    }
    ASSERT_EQ(::truncate(path.c_str(), 44 + static_cast<off_t>(dataBytes)), 0);
}

long residentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Plays the file for a moment and returns the resident memory meanwhile.
long residentWhilePlaying(const std::string& path) {
    FileMicrophone mic;
    std::string error;
    EXPECT_TRUE(mic.open(path, &error)) << error;
    CountingSink sink;
    mic.start(&sink);
    while (sink.frames_.load() < 9600) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const long kib = residentKiB();
    mic.stop();
    return kib;
}

TEST(FileMicrophone, ATwoHourFileTakesTheMemoryOfAShortOne) {
    const std::string dir = makeTempDir("mic");
    writeSilentWav(dir + "/short.wav", 3.0);
    writeSilentWav(dir + "/long.wav", 2 * 3600.0);
    const long shortKiB = residentWhilePlaying(dir + "/short.wav");
    const long longKiB = residentWhilePlaying(dir + "/long.wav");
    std::printf("resident memory while playing: 3 s file %ld KiB, 2 h file %ld KiB\n", shortKiB,
                longKiB);
    EXPECT_LT(longKiB - shortKiB, 64 * 1024);
}

TEST(FileMicrophone, AShortFileLoops) {
    const std::string dir = makeTempDir("mic");
    writeSine(dir + "/tone.wav", 440.0, 1000, 1);  // 1000 frames, shorter than a block of 256 x 4
    FileMicrophone mic;
    std::string error;
    ASSERT_TRUE(mic.open(dir + "/tone.wav", &error)) << error;
    CountingSink sink;
    mic.start(&sink);
    while (sink.frames_.load() < 4800) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    mic.stop();
    // The tone goes on past its 1000 frames: hardly any sample is zero.
    EXPECT_GT(sink.nonZero.load(), sink.frames_.load() * 9 / 10);
}

TEST(FileMicrophone, OddInputsAreRefusedWithTheFileNamed) {
    const std::string dir = makeTempDir("mic");
    const std::string fifo = dir + "/pipe.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(dir + "/text.wav") << "not a sound file";
    writeSilentWav(dir + "/empty.wav", 0.0);
    for (const std::string& path : {fifo, dir + "/text.wav", dir + "/missing.wav", dir + "/empty.wav"}) {
        FileMicrophone mic;
        std::string error;
        EXPECT_FALSE(mic.open(path, &error)) << path;
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    }
}

}  // namespace
