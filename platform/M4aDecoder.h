// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// m4a (AAC or ALAC in an MPEG-4 container) through FFmpeg's libavformat and
// libavcodec, which libsndfile cannot read (CT/OFF). The FFmpeg part is linked
// into every program except the LV2 plugin; without it the functions below
// fail with a message saying so.

#include <cstdint>
#include <string>

#include "platform/AudioFileReader.h"

namespace krt {

// True when the name ends in "m4a" (the sample library's case-sensitive suffix test).
bool isM4aFileName(const std::string& path);
// Decodes the whole file into non-interleaved float channels at its own rate,
// then converts to `targetRate` when that is > 0 and differs. False with `error`.
bool decodeM4aFile(const std::string& path, double targetRate, DecodedAudio* out,
                   std::string* error);
// Length in frames at the file's own rate (decoded, so encoder priming is not
// counted); -1 with `error` when the file cannot be read.
int64_t m4aLengthInFrames(const std::string& path, std::string* error);
// False in a program built without the FFmpeg part (the LV2 plugin).
bool m4aDecodingAvailable();

// The FFmpeg implementations (M4aDecoder.cpp), referenced weakly.
bool ffmpegDecodeM4aFile(const std::string& path, double targetRate, DecodedAudio* out,
                         std::string* error) __attribute__((weak));
int64_t ffmpegM4aLengthInFrames(const std::string& path, std::string* error)
    __attribute__((weak));

}  // namespace krt
