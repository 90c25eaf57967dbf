// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// A sound file as the microphone: read block by block at the engine's rate
// (first channel), so memory stays the same however long the file is, once
// or looping. The offline engine feeds it to its input receivers, and
// FileMicrophone hands it to a controller's delegate at the pace of a sound
// card (one reader thread at a time).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/AudioFileReader.h"

class FileInputSource {
  public:
    // False with `error` naming the file and the reason. `loop`: starts again
    // at the end (a file that can be read from the start again only).
    bool open(const std::string& path, double sampleRate, bool loop, std::string* error);
    bool isOpen() const { return open_; }
    // Frames the file gives at the engine's rate (-1 when unknown).
    int64_t expectedFrames() const { return expected_; }
    // Fills `frames` samples: the file's audio, silence after its end (when
    // not looping). Returns the frames of audio (less than `frames` at the end).
    // Allocates nothing once a block has been read (the reader thread's side).
    size_t read(float* out, size_t frames);
    // The reading error that ended the input early ("" when none).
    const std::string& error() const { return readError_; }

  private:
    bool reopen(std::string* error);

    std::string path_;
    double rate_ = 48000.0;
    bool loop_ = false;
    bool open_ = false;
    bool ended_ = false;
    int64_t expected_ = -1;
    krt::AudioInputStream stream_;
    std::vector<std::vector<float>> block_;
    size_t position_ = 0;  // next frame of block_[0] to hand out
    std::string readError_;
};
