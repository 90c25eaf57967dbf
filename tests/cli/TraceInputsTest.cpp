// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// krtuner-cli trace on recordings of every length (a single sample up to ten
// minutes): each run ends, with a picture or a clear message, memory does not
// follow the recording or an unused texture, and the summary never mixes into
// a picture written to standard output.

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/CliRun.h"

namespace {

using clitest::CommandResult;
namespace fs = std::filesystem;

// A 220 Hz tone of `frames` frames at 48000 Hz, 16-bit, written block by block.
void writeLongTone(const std::string& path, int64_t frames) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<short> block(48000);
    for (int64_t done = 0; done < frames;) {
        const int64_t n = std::min<int64_t>(int64_t(block.size()), frames - done);
        for (int64_t i = 0; i < n; ++i)
            block[size_t(i)] =
                short(8000 * std::sin(2 * M_PI * 220.0 * double(done + i) / 48000.0));
        ASSERT_EQ(sf_writef_short(f, block.data(), n), n);
        done += n;
    }
    sf_close(f);
}

struct PngSize {
    bool ok = false;
    int width = 0;
    int height = 0;
};

// The signature and the IHDR chunk's size of a PNG file.
PngSize pngSize(const std::string& bytes) {
    PngSize p;
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return p;
    auto big = [&](size_t at) {
        return int((uint8_t(bytes[at]) << 24) | (uint8_t(bytes[at + 1]) << 16) |
                   (uint8_t(bytes[at + 2]) << 8) | uint8_t(bytes[at + 3]));
    };
    p.ok = true;
    p.width = big(16);
    p.height = big(20);
    return p;
}

class TraceInputs : public ::testing::Test {
  protected:
    CommandResult run(const std::vector<std::string>& args) {
        return clitest::runCli(home.path(), args);
    }
    TempHome home;
    std::string dir = home.path() + "/work";
    void SetUp() override { fs::create_directories(dir); }
};

}  // namespace

TEST_F(TraceInputs, EveryLengthEndsWithAPictureOrAClearMessage) {
    struct Case {
        const char* name;
        int64_t frames;
        std::vector<std::string> options;
        int status;
        const char* message;  // on standard error when the status is not 0
    };
    const std::vector<Case> cases = {
        {"one sample", 1, {}, 0, ""},
        {"one sample at 0", 1, {"--at", "0"}, 0, ""},
        {"799 samples at 0", 799, {"--at", "0"}, 0, ""},
        {"799 samples", 799, {}, 0, ""},
        {"10 ms", 480, {}, 0, ""},
        {"0.51 s", 24480, {}, 0, ""},
        {"0.73 s", 35040, {}, 0, ""},
        {"0.99 s", 47520, {}, 0, ""},
        {"0.51 s at its end", 24480, {"--at", "0.51"}, 0, ""},
        {"0.51 s, two frames", 24480, {"--at", "0.2", "--frames", "2", "--interval", "0.3"}, 0, ""},
        {"0.51 s at 0.6", 24480, {"--at", "0.6"}, 2, "beyond the end"},
        {"0.51 s, frames past the end", 24480, {"--at", "0.4", "--frames", "3"}, 2,
         "beyond the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir + "/in.wav";
        const std::string out = dir + "/out.png";
        fs::remove_all(dir);
        fs::create_directories(dir);
        writeLongTone(in, c.frames);
        std::vector<std::string> args = {"trace", in, out, "--size", "64x48"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandResult r = run(args);
        EXPECT_FALSE(clitest::crashed(r)) << r.err;
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status != 0) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            continue;
        }
        bool frames = false;
        for (const auto& o : c.options) frames = frames || o == "--frames";
        for (const std::string& path :
             frames ? std::vector<std::string>{dir + "/out-0001.png", dir + "/out-0002.png"}
                    : std::vector<std::string>{out}) {
            const PngSize p = pngSize(TempHome::read(path));
            EXPECT_TRUE(p.ok) << path;
            EXPECT_EQ(p.width, 64);
            EXPECT_EQ(p.height, 48);
        }
        EXPECT_NE(r.out.find(".png"), std::string::npos) << r.out;
    }
}

TEST_F(TraceInputs, MemoryFollowsNeitherTheRecordingNorAnUnusedTexture) {
    const std::string shortTake = dir + "/short.wav";
    const std::string longTake = dir + "/long.wav";
    writeLongTone(shortTake, 48000);
    writeLongTone(longTake, int64_t(48000) * 600);
    const CommandResult one = run({"trace", shortTake, dir + "/a.png", "--size", "320x200"});
    const CommandResult ten = run({"trace", longTake, dir + "/b.png", "--size", "320x200"});
    const CommandResult late =
        run({"trace", longTake, dir + "/c.png", "--size", "320x200", "--at", "300"});
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(ten.status, 0) << ten.err;
    ASSERT_EQ(late.status, 0) << late.err;
    std::printf("peak memory: 1 s %ld KB, 10 min %ld KB, 10 min at 300 s %ld KB\n",
                one.peakMemoryKb, ten.peakMemoryKb, late.peakMemoryKb);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers keep freed memory in quarantine, so peak memory means "
                    "nothing here";
#endif
    EXPECT_LE(ten.peakMemoryKb, one.peakMemoryKb + 64 * 1024);
    EXPECT_LE(late.peakMemoryKb, one.peakMemoryKb + 64 * 1024);

    // A large picture costs its framebuffer, not a 4-sample texture
    // (4 x 4 bytes a pixel) beside it.
    const CommandResult big = run({"trace", shortTake, dir + "/d.png", "--size", "4096x4096"});
    ASSERT_EQ(big.status, 0) << big.err;
    std::printf("peak memory: 4096x4096 %ld KB\n", big.peakMemoryKb);
    const long framebufferKb = 4096L * 4096 * 4 / 1024;
    EXPECT_LE(big.peakMemoryKb, one.peakMemoryKb + 3 * framebufferKb);
}

TEST_F(TraceInputs, SizesBeyondTheContextAreRefused) {
    writeLongTone(dir + "/a.wav", 4800);
    const CommandResult r = run({"trace", dir + "/a.wav", dir + "/a.png", "--size", "16384x16"});
    // A context that allows 16384 pixels draws it; one that does not says so.
    if (r.status != 0) {
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("larger than this OpenGL context"), std::string::npos) << r.err;
    }
    const CommandResult huge = run({"trace", dir + "/a.wav", dir + "/a.png", "--size", "99999x16"});
    EXPECT_EQ(huge.status, 2);
    EXPECT_NE(huge.err.find("--size"), std::string::npos) << huge.err;
}

TEST_F(TraceInputs, PicturesOnStandardOutputKeepTheSummaryApart) {
    writeLongTone(dir + "/a.wav", 48000);
    const CommandResult r = run({"trace", dir + "/a.wav", "/dev/stdout", "--size", "32x32"});
    ASSERT_EQ(r.status, 0) << r.err;
    const PngSize p = pngSize(r.out);
    EXPECT_TRUE(p.ok);
    // Nothing after the PNG's last chunk.
    ASSERT_GE(r.out.size(), 12u);
    EXPECT_EQ(r.out.compare(r.out.size() - 8, 4, "IEND"), 0);
    EXPECT_NE(r.err.find("/dev/stdout"), std::string::npos) << r.err;
}
