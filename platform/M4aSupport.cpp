// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The part of m4a support that needs no FFmpeg: the file-name test and the
// calls into the decoder when the program has it (see M4aDecoder.h).

#include "platform/M4aDecoder.h"

namespace krt {

namespace {
const char* const kNotHere =
    "m4a files cannot be read here (this program is built without the m4a decoder); "
    "convert the file to WAV or FLAC";
}

bool isM4aFileName(const std::string& path) {
    return path.size() >= 3 && path.compare(path.size() - 3, 3, "m4a") == 0;
}

bool m4aDecodingAvailable() { return ffmpegDecodeM4aFile != nullptr; }

bool decodeM4aFile(const std::string& path, double targetRate, DecodedAudio* out,
                   std::string* error) {
    if (!m4aDecodingAvailable()) {
        if (error) *error = kNotHere;
        return false;
    }
    return ffmpegDecodeM4aFile(path, targetRate, out, error);
}

int64_t m4aLengthInFrames(const std::string& path, std::string* error) {
    if (ffmpegM4aLengthInFrames == nullptr) {
        if (error) *error = kNotHere;
        return -1;
    }
    return ffmpegM4aLengthInFrames(path, error);
}

}  // namespace krt
