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
        [&](const void*, double, uint32_t frames, AudioBufferList* list) {
            inputSizes.push_back(frames);
            auto* x = static_cast<float*>(list->mBuffers[0].mData);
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
