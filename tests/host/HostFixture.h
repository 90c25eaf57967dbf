// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Fixtures of the host tests: a two-note sample library made on the fly, a
// hand-driven audio engine, and sine files.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/AudioEngine.h"
#include "library/NoteMappingHelper.h"
#include "platform/AudioFileReader.h"

namespace hosttest {

namespace fs = std::filesystem;

inline std::string makeTempDir(const std::string& tag) {
    std::string pattern = (fs::temp_directory_path() / ("krt-host-" + tag + "-XXXXXX")).string();
    char* made = mkdtemp(pattern.data());
    return made ? std::string(made) : std::string();
}

inline std::vector<float> sine(double hz, size_t frames, float level = 0.5f, double rate = 48000) {
    std::vector<float> x(frames);
    for (size_t i = 0; i < frames; ++i)
        x[i] = level * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    return x;
}

inline void writeSine(const std::string& path, double hz, size_t frames, int channels = 2) {
    std::vector<std::vector<float>> data(static_cast<size_t>(channels), sine(hz, frames));
    fs::create_directories(fs::path(path).parent_path());
    std::string error;
    ASSERT_TRUE(krt::writeWavFile(path, data, 48000, &error)) << error;
}

// resources/WaveFiles/tone/single/{60,69}_v100.wav, analysed.
inline std::string makeLibrary() {
    const std::string resources = makeTempDir("lib");
    const std::string root = resources + "/WaveFiles";
    writeSine(root + "/tone/single/60_v100.wav", 261.6256, 48000);
    writeSine(root + "/tone/single/69_v100.wav", 440.0, 48000);
    NoteMappingHelper helper;
    KRAnalyzeResult result = helper.analyzeFolderAtPath(root);
    std::string error;
    EXPECT_TRUE(
        NoteMappingHelper::writeAnalyzeToFile(result, root + "/mappingInstruction.kr", &error))
        << error;
    return resources;
}

// An engine the test drives by hand: start/stop only flip a flag.
class ManualEngine final : public AudioEngine {
  public:
    using AudioEngine::AudioEngine;
    bool start() override {
        ++starts;
        if (failStart) {
            report("audio: test engine refuses to start");
            return false;
        }
        isRunning = true;
        return true;
    }
    void stop() override { isRunning = false; }
    bool running() const override { return isRunning.load(); }
    std::string description() const override { return "manual"; }
    // One period of `frames` with an input signal; returns the two output channels.
    std::vector<std::vector<float>> cycle(uint32_t frames, const float* input = nullptr) {
        std::vector<std::vector<float>> out(2, std::vector<float>(frames));
        std::vector<float> in(frames, 0.0f);
        if (input) std::copy_n(input, frames, in.data());
        float* outs[2] = {out[0].data(), out[1].data()};
        const float* ins[1] = {in.data()};
        process(outs, 2, ins, 1, frames, 0.0);
        return out;
    }
    using AudioEngine::setDeviceSampleRate;
    // One device callback in RtAudio's layout (see processDeviceBuffers).
    void deviceCycle(float* out, uint32_t outChannels, const float* in, uint32_t frames) {
        processDeviceBuffers(out, outChannels, in, frames, 0.0);
    }
    std::atomic<bool> isRunning{false};
    std::atomic<int> starts{0};
    std::atomic<bool> failStart{false};
};

}  // namespace hosttest
