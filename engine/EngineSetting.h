// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The engine configuration record and the stream/buffer descriptions it uses.
// Filled once with defaults before anything is built and read-only afterwards.

#include <cstdint>

// Stream description of decoded sample data and of the output.
struct AudioStreamBasicDescription {
    double mSampleRate = 0;
    uint32_t mFormatID = 0;
    uint32_t mFormatFlags = 0;
    uint32_t mBytesPerPacket = 0;
    uint32_t mFramesPerPacket = 0;
    uint32_t mBytesPerFrame = 0;
    uint32_t mChannelsPerFrame = 0;
    uint32_t mBitsPerChannel = 0;
    uint32_t mReserved = 0;
};

constexpr uint32_t kAudioFormatLinearPCM = 0x6C70636D;  // 'lpcm'
constexpr uint32_t kAudioFormatFlagIsFloat = 0x1;
constexpr uint32_t kAudioFormatFlagIsPacked = 0x8;
constexpr uint32_t kAudioFormatFlagIsNonInterleaved = 0x20;

struct AudioBuffer {
    uint32_t mNumberChannels = 0;
    uint32_t mDataByteSize = 0;
    void* mData = nullptr;
};

// A list of buffers; at most kMaxBuffers (the engine never uses more channels).
struct AudioBufferList {
    static constexpr uint32_t kMaxBuffers = 8;
    uint32_t mNumberBuffers = 0;
    AudioBuffer mBuffers[kMaxBuffers];
};

struct setting {
    int32_t core_bufferLength = 256;
    int32_t core_maxConcurrentNote = 16;
    int32_t core_maxCallBackSlot = 0;
    float core_circularBufferDuration = 0.25f;
    float core_preloadRatio = 0.45f;
    float core_activePreloadRatio = 0.5f;
    float core_fadeOutDuration = 0.06f;
    float core_fadeInDuration = 0.06f;
    int32_t sp_maxMidiChannel = 2;
    int32_t sp_maxConcurrentKeyNoteForEachChannel = 20;
    int32_t sp_pitchBenchRange = 2;
    int32_t sp_maxCallBackSlot = 1;
    int32_t file_totals = 700;
    int32_t file_numberOfChannel = 2;
    float file_sampleRate = 48000.0f;
    float file_referencePitch = 440.0f;
    int32_t nm_mapFromMidiNote = 21;
    int32_t nm_mapToMidiNote = 108;
    int32_t nm_maxLegatoRange = 13;
    int32_t nm_maxNumberOfVelocity = 4;
    int32_t nm_maxNumberOfRoundRobin = 2;
    int32_t ao_numberChannel = 2;
    int32_t ao_bufferLength = 256;
    float ao_sampleRate = 48000.0f;
    AudioStreamBasicDescription audioCacheDes;
    AudioStreamBasicDescription audioAudioOutputDes;
};

// CT: writes the defaults (48 kHz, two non-interleaved float channels, 16 voices, ...).
void KRSetting_initDefaults(setting* config);

// Quantities derived from the configuration: a real times a float product is
// taken in double precision and truncated toward zero, so 0.45 and 0.06 in
// single precision give 5399 and 2879 frames at 48 kHz.
int32_t KRSetting_ringLengthBytes(const setting* config);       // 48000
int32_t KRSetting_preloadFrames(const setting* config);         // 5399
int32_t KRSetting_refillChunkFrames(const setting* config);     // 6000
int32_t KRSetting_refillThresholdBytes(const setting* config);  // 24000
int32_t KRSetting_fadeOutFrames(const setting* config);         // 2879
int32_t KRSetting_fadeInFrames(const setting* config);          // 2879
