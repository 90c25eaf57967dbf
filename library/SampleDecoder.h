// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The decoders behind the player's sample-file reader (SampleFileReader.cpp).

#include <cstdint>
#include <string>

#include "library/NoteMappingTables.h"

// A sequential decoder with exact seeks, delivering interleaved float frames
// at the file's own rate.
struct KRSampleDecoder {
    virtual ~KRSampleDecoder() = default;
    // Makes `frame` the next frame read() delivers; false when it cannot.
    virtual bool seek(int64_t frame) = 0;
    // Up to `frames` frames of `channels` interleaved samples; 0 at the end.
    virtual uint32_t read(float* interleaved, uint32_t frames) = 0;
    int32_t channels = 0;
    double sampleRate = 0;
    int64_t frames = 0;
    // Opens the mapped file; false with `error` when it cannot be decoded.
    virtual bool open(const KRMappedFile* source, std::string* error) = 0;
};

// The FFmpeg decoder of m4a files (SampleFfmpegDecoder.cpp). Programs pull it
// in through the linker option krt_library gives them; the LV2 plugin leaves it
// out, so FFmpeg stays out of host processes and m4a samples fail to open there.
KRSampleDecoder* makeFfmpegSampleDecoder() __attribute__((weak));
