// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Configuration, player layout, ramps, lookup arithmetic, mapped-file reads,
// pitch-bend ratios.

#include <gtest/gtest.h>

#include <cstring>

#include "platform/Log.h"
#include "EngineFixture.h"

using namespace enginetest;

TEST(EngineSetting, DefaultsAndTruncatedQuantities) {
    setting s;
    KRSetting_initDefaults(&s);
    EXPECT_EQ(s.core_bufferLength, 256);
    EXPECT_EQ(s.core_maxConcurrentNote, 16);
    EXPECT_EQ(s.audioCacheDes.mFormatFlags, 0x29u);
    EXPECT_EQ(s.audioCacheDes.mFormatID, 0x6C70636Du);
    EXPECT_EQ(KRSetting_ringLengthBytes(&s), 48000);
    EXPECT_EQ(KRSetting_preloadFrames(&s), 5399);
    EXPECT_EQ(KRSetting_refillChunkFrames(&s), 6000);
    EXPECT_EQ(KRSetting_refillThresholdBytes(&s), 24000);
    EXPECT_EQ(KRSetting_fadeOutFrames(&s), 2879);
    EXPECT_EQ(KRSetting_fadeInFrames(&s), 2879);
}

TEST(EnginePlayer, DefaultLayout) {
    PlayerHolder p;
    KRSamplerCore& core = p->core;
    EXPECT_EQ(core.voiceCount, 16);
    EXPECT_EQ(p->channelCount, 2);
    EXPECT_EQ(p->channelStates[0].heldCapacity, 20);
    EXPECT_EQ(p->channelStates[1].sustainedCapacity, 20);
    int rings = 0;
    for (int32_t i = 0; i < core.voiceCount; ++i) {
        EXPECT_TRUE(core.voices[i].free.load());
        EXPECT_FALSE(core.voices[i].active.load());
        for (int32_t c = 0; c < core.channelCount; ++c) {
            EXPECT_GE(core.voices[i].rings[c].length, 48000);
            ++rings;
        }
    }
    EXPECT_EQ(rings, 32);
    EXPECT_EQ(core.streamBuffers.mNumberBuffers, 2u);
    EXPECT_EQ(core.streamBuffers.mBuffers[0].mDataByteSize, 6000u * 4);
    EXPECT_EQ(core.preloadBuffers.mBuffers[1].mDataByteSize, 5399u * 4);
    EXPECT_TRUE(core.loaderRunning);

    // Ramps: the release falls from exactly 1 to exactly 0, one extra 0 after it.
    EXPECT_EQ(core.fadeOutFrames, 2879);
    EXPECT_EQ(core.fadeOutRamp[0], 1.0f);
    EXPECT_EQ(core.fadeOutRamp[2878], 0.0f);
    EXPECT_EQ(core.fadeOutRamp[2879], 0.0f);
    EXPECT_GT(core.fadeOutRamp[1], core.fadeOutRamp[2]);
    EXPECT_EQ(core.fadeInRamps[0][0], 0.0f);
    EXPECT_EQ(core.fadeInRamps[0][2878], 1.0f);
    EXPECT_EQ(core.fadeInRamps[0][2879], 1.0f);
}

TEST(EnginePlayer, InterleavedCacheFormatGivesOneBuffer) {
    PlayerHolder p({}, [](setting* s) {
        s->audioCacheDes.mFormatFlags &= ~kAudioFormatFlagIsNonInterleaved;
        s->audioCacheDes.mBytesPerFrame = 8;
    });
    EXPECT_EQ(p->core.streamBuffers.mNumberBuffers, 1u);
    EXPECT_EQ(p->core.streamBuffers.mBuffers[0].mNumberChannels, 2u);
}

TEST(EnginePlayer, NoRenderHooksByDefaultAndTeardownTwiceIsHarmless) {
    setting s;
    KRSetting_initDefaults(&s);
    auto player = std::make_unique<KRSamplerPlayer>();
    KRSamplerPlayer_init(player.get(), &s);
    EXPECT_EQ(s.core_maxCallBackSlot, 0);
    KRSamplerPlayer_destroy(player.get());
    KRSamplerPlayer_destroy(player.get());
}

TEST(NoteMappingLookup, IndexArithmetic) {
    KRNoteMappingController c;
    KRNoteMapping_init(&c, nullptr, 21, 108, 1, 2);
    c.maxLegatoRange = 13;
    KRChannelMapping& row = c.categories[0].channels[1];
    row.singles.fromNote = 21;
    row.singles.toNote = 108;
    row.singles.notes = KRNoteMapping_newNoteDesArray(87);
    KRNoteMapping_initTransitionTables(&row.transitions, 13, 21, 108);

    EXPECT_EQ(KRNoteMapping_getNoteDes(&c, 0, 1, 0, 21, false), &row.singles.notes[0]);
    EXPECT_EQ(KRNoteMapping_getNoteDes(&c, 0, 1, 0, 107, false), &row.singles.notes[86]);
    EXPECT_EQ(KRNoteMapping_getNoteDes(&c, 0, 1, 0, 108, false), c.emptyNoteDes);
    EXPECT_EQ(KRNoteMapping_getNoteDes(&c, 0, 1, 0, 20, false), c.emptyNoteDes);
    EXPECT_EQ(KRNoteMapping_getNoteDes(&c, 0, 1, 60, 62, true), &row.transitions.tables->up[1][39]);
    EXPECT_EQ(KRNoteMapping_getNoteDes(&c, 0, 1, 62, 60, true),
              &row.transitions.tables->down[1][41]);
    EXPECT_EQ(KRNoteMapping_getNoteDes(&c, 0, 1, 60, 60, true), c.emptyNoteDes);
    EXPECT_EQ(KRNoteMapping_getNoteDes(&c, 0, 1, 40, 54, true),
              c.emptyNoteDes);  // interval 14 > 13
    // Channel 0 has no tables; bad category and channel numbers find nothing.
    EXPECT_EQ(KRNoteMapping_getNoteDes(&c, 0, 0, 0, 60, false), c.emptyNoteDes);
    EXPECT_EQ(KRNoteMapping_getNoteDes(&c, 0, 0, 60, 62, true), c.emptyNoteDes);
    EXPECT_EQ(KRNoteMapping_getNoteDes(&c, 1, 1, 0, 60, false), c.emptyNoteDes);
    EXPECT_EQ(KRNoteMapping_getNoteDes(&c, -1, 1, 0, 60, false), c.emptyNoteDes);
    EXPECT_EQ(KRNoteMapping_getNoteDes(&c, 0, 2, 0, 60, false), c.emptyNoteDes);
    EXPECT_EQ(KRNoteMapping_getNoteDes(&c, 0, -1, 0, 60, false), c.emptyNoteDes);
    // A fresh table holds absent descriptors.
    EXPECT_EQ(KRNoteMapping_getNoteDes(&c, 0, 1, 0, 60, false)->endNote, 0);
    KRNoteMapping_free(&c);
    EXPECT_EQ(c.categories, nullptr);
}

TEST(MappedFile, ReadsAreCutAtTheEnd) {
    const std::string dir = makeTempDir("map");
    const std::string path = dir + "/bytes.bin";
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < 100; ++i) std::fputc(i, f);
        std::fclose(f);
    }
    KRMappedFile m;
    ASSERT_TRUE(KRMappedFile_map(&m, path.c_str()));
    EXPECT_EQ(KRMappedFile_getSize(&m), 100);
    uint8_t buf[64];
    uint32_t got = 99;
    EXPECT_EQ(KRMappedFile_read(&m, 100, 10, buf, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(KRMappedFile_read(&m, 95, 10, buf, &got), 0);
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(buf[0], 95);
    EXPECT_EQ(KRMappedFile_read(&m, 10, 4, buf, &got), 0);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(buf[3], 13);
    KRMappedFile_unmap(&m);

    // The reason goes to the log (the errno at debug level), not to standard output.
    const krt::LogLevel level = krt::logLevel();
    krt::setLogLevel(krt::LogLevel::Debug);
    testing::internal::CaptureStdout();
    KRMappedFile missing;
    std::string out;
    {
        krt::LogCapture log;
        EXPECT_FALSE(KRMappedFile_map(&missing, (dir + "/nothing.wav").c_str()));
        for (const auto& line : log.lines()) out += line + "\n";
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    krt::setLogLevel(level);
    EXPECT_NE(out.find("MAP_FAILED. errno=2"), std::string::npos) << out;
    EXPECT_EQ(KRMappedFile_getSize(&missing), 0);
    EXPECT_EQ(KRMappedFile_read(&missing, 0, 10, buf, &got), 0);
    EXPECT_EQ(got, 0u);
    fs::remove_all(dir);
}

TEST(PitchBend, RatiosAtTheEndsAndTheMiddle) {
    setting s;
    KRSetting_initDefaults(&s);
    EXPECT_NEAR(KRSamplerPlayer_pitchBendRatio(&s, 0), 0.8909, 1e-4);
    EXPECT_NEAR(KRSamplerPlayer_pitchBendRatio(&s, 16383), 1.1225, 1e-4);
    const float mid = KRSamplerPlayer_pitchBendRatio(&s, 8192);
    EXPECT_GT(mid, 1.0f);
    EXPECT_LT(mid, 1.0001f);
}

TEST(Modulator, FirstStepAdvancesNothingAndTremoloElapsedCountsChannels) {
    PlayerHolder p;
    KRModulator& m = p->core.voices[0].vibratoModulator;
    EXPECT_EQ(KRModulator_step(&m, 256), 1.0f);  // phase 0: no deviation yet
    const float r = KRModulator_step(&m, 256);
    EXPECT_NE(r, 1.0f);
    EXPECT_NEAR(std::log2(r) * 12, 0.0, 0.2 * 1.1 + 1e-6);  // within +-0.2 semitones (+10 %)
    EXPECT_NEAR(m.elapsed, 512.0 / 48000.0, 1e-7);
}

TEST(VoiceFilter, TapDesign) {
    PlayerHolder p;
    const KRVoiceFilter& f = p->core.voices[3].voiceFilter;
    EXPECT_EQ(f.longestDelay, 96u);
    EXPECT_EQ(f.spanMs, 2u);
    EXPECT_EQ(f.delays[0], 0u);
    EXPECT_EQ(f.delays[8], 96u);
    for (uint32_t k = 1; k < 8; ++k) {
        EXPECT_GE(f.delays[k], (k - 1) * 12u);
        EXPECT_LE(f.delays[k], k * 12u);
    }
    EXPECT_NEAR(f.gains[0], -0.63636f, 1e-4);
    EXPECT_NEAR(f.gains[1], 0.27273f, 1e-4);
    EXPECT_NEAR(f.gains[8], -0.27273f, 1e-4);
    float sum = 0;
    for (uint32_t k = 0; k <= 8; ++k) sum += f.gains[k];
    EXPECT_NEAR(sum, 1.0f, 1e-5);
}
