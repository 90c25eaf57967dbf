// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include <gtest/gtest.h>

#include "host/AudioEngine.h"
#include "platform/Log.h"
#include "tests/host/HostFixture.h"

namespace {

using namespace hosttest;

AudioStreamBasicDescription outputFormat() {
    setting s;
    KRSetting_initDefaults(&s);
    return s.audioAudioOutputDes;
}

TEST(OfflineEngineTest, FeedsTheInputFileAndWritesTheOutput) {
    const std::string dir = makeTempDir("offline");
    const std::string in = dir + "/in.wav";
    writeSine(in, 440.0, 1000, 1);
    OfflineAudioOptions options;
    options.inputPath = in;
    options.outputPath = dir + "/out.wav";
    OfflineAudioEngine engine(outputFormat(), true, options);

    std::vector<float> received;
    std::vector<uint32_t> inputSizes, outputSizes;
    uint32_t buffers = 0;
    engine.addInputReceiver(std::make_shared<AudioInputReceiver>(
        [&](const void*, double, uint32_t frames, const AudioBufferList* list) {
            inputSizes.push_back(frames);
            auto* x = static_cast<const float*>(list->mBuffers[0].mData);
            received.insert(received.end(), x, x + frames);
        }));
    engine.addChannels(
        std::make_shared<AudioOutputChannel>([&](double, uint32_t frames, AudioBufferList* list) {
            outputSizes.push_back(frames);
            buffers = list->mNumberBuffers;
            for (uint32_t c = 0; c < list->mNumberBuffers; ++c) {
                auto* x = static_cast<float*>(list->mBuffers[c].mData);
                EXPECT_EQ(list->mBuffers[c].mDataByteSize, frames * 4);
                for (uint32_t i = 0; i < frames; ++i) x[i] = c == 0 ? 0.25f : -0.25f;
            }
        }));
    ASSERT_TRUE(engine.start());
    engine.waitUntilFinished();
    EXPECT_FALSE(engine.running());
    EXPECT_EQ(engine.framesProcessed(), 1000u);
    EXPECT_EQ(buffers, 2u);
    EXPECT_EQ(inputSizes, (std::vector<uint32_t>{256, 256, 256, 232}));
    EXPECT_EQ(outputSizes, inputSizes);  // the input comes first in every period

    const auto expected = sine(440.0, 1000);
    ASSERT_EQ(received.size(), 1000u);
    for (size_t i = 0; i < 1000; i += 97) EXPECT_NEAR(received[i], expected[i], 1e-4) << i;

    krt::DecodedAudio out;
    std::string error;
    ASSERT_TRUE(krt::decodeAudioFile(dir + "/out.wav", 48000, &out, &error)) << error;
    ASSERT_EQ(out.channels.size(), 2u);
    ASSERT_EQ(out.frames(), 1000u);
    EXPECT_FLOAT_EQ(out.channels[0][999], 0.25f);
    EXPECT_FLOAT_EQ(out.channels[1][0], -0.25f);
}

TEST(OfflineEngineTest, ClearMessageWhenTheInputCannotBeRead) {
    OfflineAudioOptions options;
    options.inputPath = "/nonexistent/tone.wav";
    OfflineAudioEngine engine(outputFormat(), true, options);
    std::string told;
    engine.setStatusHandler([&](const std::string& m) { told = m; });
    EXPECT_FALSE(engine.start());
    EXPECT_FALSE(engine.running());
    EXPECT_NE(told.find("cannot read \"/nonexistent/tone.wav\""), std::string::npos) << told;
    EXPECT_EQ(engine.lastError(), told);
}

TEST(OfflineEngineTest, LengthInSecondsAndHandDrivenFrames) {
    OfflineAudioOptions options;
    options.seconds = 0.1;
    OfflineAudioEngine engine(outputFormat(), false, options);
    int calls = 0;
    engine.addChannels(
        std::make_shared<AudioOutputChannel>([&](double, uint32_t, AudioBufferList*) { ++calls; }));
    engine.processFrames(512);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(engine.framesProcessed(), 512u);
    ASSERT_TRUE(engine.start());
    engine.waitUntilFinished();
    EXPECT_EQ(engine.framesProcessed(), 4800u);
    EXPECT_EQ(engine.output()[0].size(), 4800u);
}

TEST(AudioEngineTest, PreferredBufferAndDefaults) {
    OfflineAudioEngine engine(outputFormat(), true, {});
    engine.setPreferredHardwareBufferDuration(256.0 / 48000.0);
    EXPECT_EQ(engine.preferredBufferFrames(), 256u);
    engine.setPreferredHardwareBufferDuration(0);
    EXPECT_EQ(engine.preferredBufferFrames(), 256u);
    const auto apis = audioEngineAvailableApis();
    EXPECT_FALSE(apis.empty());
    EXPECT_EQ(audioEngineResolveApi("alsa"), "alsa");
}

// A device callback of any length has every output sample written (a callback
// longer than the largest period is processed in pieces), on a stereo and on a
// mono device, and the input reaches the receivers in the same pieces.
TEST(AudioEngineTest, LongDeviceCallbacksAreWrittenWhole) {
    for (const uint32_t frames : {256u, 8192u, 8193u, 20000u}) {
        for (const uint32_t channels : {1u, 2u}) {
            SCOPED_TRACE(std::to_string(frames) + " frames, " + std::to_string(channels) + " ch");
            ManualEngine engine(outputFormat(), true);
            uint64_t rendered = 0, received = 0;
            engine.addInputReceiver(std::make_shared<AudioInputReceiver>(
                [&](const void*, double, uint32_t n, const AudioBufferList* list) {
                    auto* x = static_cast<const float*>(list->mBuffers[0].mData);
                    EXPECT_EQ(x[0], static_cast<float>(received));
                    received += n;
                }));
            engine.addChannels(std::make_shared<AudioOutputChannel>(
                [&](double, uint32_t n, AudioBufferList* list) {
                    EXPECT_LE(n, AudioEngine::kMaxPeriodFrames);
                    for (uint32_t c = 0; c < list->mNumberBuffers; ++c) {
                        auto* x = static_cast<float*>(list->mBuffers[c].mData);
                        for (uint32_t i = 0; i < n; ++i) x[i] = c == 0 ? 0.5f : -0.5f;
                    }
                    rendered += n;
                }));
            std::vector<float> out(static_cast<size_t>(frames) * channels, 9.0f);  // stale memory
            std::vector<float> in(frames);
            for (uint32_t i = 0; i < frames; ++i) in[i] = static_cast<float>(i);
            engine.deviceCycle(out.data(), channels, in.data(), frames);
            EXPECT_EQ(rendered, frames);
            EXPECT_EQ(received, frames);
            for (uint32_t c = 0; c < channels; ++c)
                for (uint32_t i = 0; i < frames; ++i)
                    ASSERT_EQ(out[static_cast<size_t>(c) * frames + i], c == 0 ? 0.5f : -0.5f)
                        << c << " " << i;
        }
    }
}

// The input handed to receivers is the engine's copy: what a receiver does
// with it never reaches the device's (or the audio server's) buffer.
TEST(AudioEngineTest, ReceiversCannotChangeTheDeviceInput) {
    ManualEngine engine(outputFormat(), true);
    engine.addInputReceiver(std::make_shared<AudioInputReceiver>(
        [&](const void*, double, uint32_t n, const AudioBufferList* list) {
            // A receiver that ignores the read-only contract.
            auto* x = static_cast<float*>(list->mBuffers[0].mData);
            for (uint32_t i = 0; i < n; ++i) x[i] *= 10.0f;
        }));
    const auto tone = sine(440.0, 512);
    std::vector<float> in = tone, out(1024);
    engine.deviceCycle(out.data(), 2, in.data(), 512);
    EXPECT_EQ(in, tone);
}

// A device at another rate: the receivers get the input at 48000 Hz (a 440 Hz
// tone stays 440 Hz), in every period size, continuously.
TEST(AudioEngineTest, InputFromADeviceAtAnotherRateIsResampledTo48k) {
    for (const double rate : {44100.0, 96000.0, 22050.0}) {
        for (const uint32_t period : {64u, 256u, 8192u}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(period) + " frames");
            ManualEngine engine(outputFormat(), true);
            ASSERT_TRUE(engine.setDeviceSampleRate(rate));
            EXPECT_EQ(engine.deviceSampleRate(), rate);
            std::vector<float> got;
            engine.addInputReceiver(std::make_shared<AudioInputReceiver>(
                [&](const void*, double, uint32_t n, const AudioBufferList* list) {
                    auto* x = static_cast<const float*>(list->mBuffers[0].mData);
                    got.insert(got.end(), x, x + n);
                }));
            const size_t total = static_cast<size_t>(rate);  // one second
            const auto tone = sine(440.0, total, 0.5f, rate);
            std::vector<float> out(2 * period);
            for (size_t pos = 0; pos + period <= total; pos += period)
                engine.deviceCycle(out.data(), 2, tone.data() + pos, period);
            const double expected = static_cast<double>(total / period * period) * 48000.0 / rate;
            EXPECT_NEAR(static_cast<double>(got.size()), expected, 0.02 * expected + 2000);
            // Rising zero crossings over the steady middle part.
            long rising = 0;
            const size_t from = got.size() / 4, to = got.size() * 3 / 4;
            for (size_t i = from + 1; i < to; ++i) rising += got[i - 1] < 0 && got[i] >= 0;
            EXPECT_NEAR(rising * 48000.0 / static_cast<double>(to - from), 440.0, 3.0);
        }
    }
    ManualEngine engine(outputFormat(), true);
    EXPECT_FALSE(engine.setDeviceSampleRate(1000.0));
    EXPECT_TRUE(engine.setDeviceSampleRate(48000.0));
}

TEST(RtAudioEngineTest, UnknownDeviceIsAClearErrorAndTheEngineStaysUsable) {
    AudioEngineOptions options;
    options.api = "alsa";
    options.outputDevice = "no-such-device-xyz";
    auto engine = createRtAudioEngine(outputFormat(), true, options);
    krt::LogCapture log;
    EXPECT_FALSE(engine->start());
    EXPECT_FALSE(engine->running());
    const std::string error = engine->lastError();
    EXPECT_NE(error.find("audio:"), std::string::npos) << error;
    engine->stop();  // harmless when not running
}

}  // namespace
