// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "engine/EngineSetting.h"

void KRSetting_initDefaults(setting* config) {
    *config = setting{};
    AudioStreamBasicDescription des;
    des.mSampleRate = 48000.0;
    des.mFormatID = kAudioFormatLinearPCM;
    des.mFormatFlags =
        kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    des.mBytesPerPacket = 4;
    des.mFramesPerPacket = 1;
    des.mBytesPerFrame = 4;
    des.mChannelsPerFrame = 2;
    des.mBitsPerChannel = 32;
    des.mReserved = 0;
    config->audioCacheDes = des;
    config->audioAudioOutputDes = des;
}

int32_t KRSetting_ringLengthBytes(const setting* config) {
    const float durationBytes = config->core_circularBufferDuration *
                                static_cast<float>(config->audioCacheDes.mBytesPerFrame);
    return static_cast<int32_t>(config->audioCacheDes.mSampleRate * durationBytes);
}

int32_t KRSetting_preloadFrames(const setting* config) {
    return static_cast<int32_t>(config->audioCacheDes.mSampleRate *
                                config->core_circularBufferDuration * config->core_preloadRatio);
}

int32_t KRSetting_refillChunkFrames(const setting* config) {
    return static_cast<int32_t>(config->audioCacheDes.mSampleRate *
                                config->core_circularBufferDuration *
                                (1.0f - config->core_activePreloadRatio));
}

int32_t KRSetting_refillThresholdBytes(const setting* config) {
    return static_cast<int32_t>(config->audioCacheDes.mSampleRate *
                                config->core_circularBufferDuration *
                                (config->core_activePreloadRatio *
                                 static_cast<float>(config->audioCacheDes.mBytesPerFrame)));
}

// The ramps run over output frames, so their length follows the output rate
// (the same as the cache rate's by default): a fade lasts its duration at every
// host rate, and a note's attack is not faded in longer at a low rate.
int32_t KRSetting_fadeOutFrames(const setting* config) {
    return static_cast<int32_t>(config->audioAudioOutputDes.mSampleRate *
                                config->core_fadeOutDuration);
}

int32_t KRSetting_fadeInFrames(const setting* config) {
    return static_cast<int32_t>(config->audioAudioOutputDes.mSampleRate *
                                config->core_fadeInDuration);
}
