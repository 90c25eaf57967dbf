// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Small sample libraries made on the fly: synthesised WAV files named by the
// library's file-name grammar, analysed with the library's own code into an
// archive, and a player built on them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/NoteMappingBuild.h"
#include "platform/Log.h"
#include "engine/OfflineRender.h"
#include "engine/SamplerPlayer.h"
#include "library/NoteMappingHelper.h"
#include "platform/AudioFileReader.h"

namespace enginetest {

namespace fs = std::filesystem;

inline std::string makeTempDir(const std::string& tag) {
    std::string pattern = (fs::temp_directory_path() / ("krt-engine-" + tag + "-XXXXXX")).string();
    char* made = mkdtemp(pattern.data());
    return made != nullptr ? std::string(made) : std::string();
}

// A constant signal (each file its own level, so tests can tell files apart),
// or a sine when `frequency` is set.
inline void writeSample(const std::string& path, size_t frames, float level, double frequency = 0,
                        double rate = 48000, int channels = 2) {
    std::vector<std::vector<float>> data(static_cast<size_t>(channels), std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i) {
        const float v = frequency > 0
                            ? level * static_cast<float>(std::sin(2 * M_PI * frequency * i / rate))
                            : level;
        for (auto& ch : data) ch[i] = v;
    }
    fs::create_directories(fs::path(path).parent_path());
    std::string error;
    ASSERT_TRUE(krt::writeWavFile(path, data, rate, &error)) << error;
}

inline void writeArchive(const std::string& root) {
    NoteMappingHelper helper;
    KRAnalyzeResult result = helper.analyzeFolderAtPath(root);
    std::string error;
    ASSERT_TRUE(
        NoteMappingHelper::writeAnalyzeToFile(result, root + "/mappingInstruction.kr", &error))
        << error;
}

// The engine's diagnostics ("remove note: N", mode changes) are debug lines of
// the log: this collects them, one per line, while it lives.
class DebugLog {
  public:
    DebugLog() : level_(krt::logLevel()) {
        krt::setLogLevel(krt::LogLevel::Debug);
        capture_ = std::make_unique<krt::LogCapture>();
    }
    ~DebugLog() {
        capture_.reset();
        krt::setLogLevel(level_);
    }
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;
    std::string text() const {
        std::string out;
        for (const auto& line : capture_->lines()) out += line + "\n";
        return out;
    }

  private:
    krt::LogLevel level_;
    std::unique_ptr<krt::LogCapture> capture_;
};

struct PlayerHolder {
    setting config;
    std::unique_ptr<KRSamplerPlayer> player = std::make_unique<KRSamplerPlayer>();
    KRNoteMappingBuildStats stats;
    explicit PlayerHolder(const std::string& root = {}, void (*adjust)(setting*) = nullptr) {
        KRSetting_initDefaults(&config);
        if (adjust) adjust(&config);
        KRSamplerPlayer_init(player.get(), &config);
        if (!root.empty()) {
            std::string error;
            EXPECT_TRUE(KRSamplerPlayer_loadLibrary(player.get(), root, &error, &stats)) << error;
        }
    }
    ~PlayerHolder() { KRSamplerPlayer_destroy(player.get()); }
    KRSamplerPlayer* operator->() { return player.get(); }
    KRSamplerPlayer* get() { return player.get(); }
};

// Renders `frames` frames (in calls of `block`) with real-time stamps and waits
// for the loader thread after every call; returns the two channels.
inline std::vector<std::vector<float>> renderFrames(KRSamplerPlayer* player, uint32_t frames,
                                                    uint32_t block = 256, double stride = 1.0,
                                                    bool offline = false) {
    std::vector<std::vector<float>> out(2, std::vector<float>(frames));
    std::vector<float> l(block), r(block);
    AudioBufferList list;
    list.mNumberBuffers = 2;
    list.mBuffers[0].mData = l.data();
    list.mBuffers[1].mData = r.data();
    static double clock = 1000.0;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(block, frames - done);
        list.mBuffers[0].mDataByteSize = list.mBuffers[1].mDataByteSize = n * 4;
        if (!offline) clock += 0.01;
        KRSamplerCore_render(&player->core, &list, n, clock, stride, 1.0);
        std::copy_n(l.data(), n, out[0].data() + done);
        std::copy_n(r.data(), n, out[1].data() + done);
        done += n;
        if (!offline) KRSamplerCore_waitForRefills(&player->core, 5.0);
    }
    return out;
}

inline int activeVoices(KRSamplerPlayer* player) {
    int n = 0;
    for (int32_t i = 0; i < player->core.voiceCount; ++i)
        if (!player->core.voices[i].free.load() && player->core.voices[i].active.load()) ++n;
    return n;
}

}  // namespace enginetest
