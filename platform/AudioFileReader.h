// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Decodes sound files into 32-bit float channels converted to a target sample
// rate, whole or block by block, and writes 32-bit float WAV files, whole or
// block by block (CT/OFF). WAV, FLAC, OGG, MP3, CAF, AIFF and whatever else
// libsndfile reads; m4a through M4aDecoder.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileIO.h"

namespace krt {

struct DecodedAudio {
    double sampleRate = 0;                    // rate of `channels` (the target rate)
    double sourceSampleRate = 0;              // rate stored in the file
    std::vector<std::vector<float>> channels; // one vector per channel, equal lengths
    size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// Sample rates a file may declare; anything outside is refused as damaged
// (a 1 Hz file would turn into 48000 times its size when converted).
constexpr double kLowestFileSampleRate = 1000.0;
constexpr double kHighestFileSampleRate = 768000.0;
// The most channels a file may have.
constexpr int kMostFileChannels = 64;

// Reads a sound file block by block, converted to a target rate with libsoxr
// as it goes, so memory stays the same however long the file is.
class AudioInputStream {
public:
    AudioInputStream();
    ~AudioInputStream();
    AudioInputStream(const AudioInputStream&) = delete;
    AudioInputStream& operator=(const AudioInputStream&) = delete;

    // targetRate 0 keeps the file's rate. False with `error` (a reason without
    // the path) when the file cannot be opened or declares an unusable format.
    bool open(const std::string& path, double targetRate, std::string* error);
    int channels() const;
    double sampleRate() const;        // of the frames read()
    double sourceSampleRate() const;  // stored in the file
    // Frames at the target rate the file should give (-1 when unknown).
    int64_t expectedFrames() const;
    // Reads up to `maxFrames` frames into out[channel] (resized to the count);
    // 0 at the end or on an error (then error() is set).
    size_t read(size_t maxFrames, std::vector<std::vector<float>>* out);
    const std::string& error() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Reads `path` whole; when targetRate > 0 and differs from the file's rate the
// audio is converted with libsoxr (high quality). False with `error` set to a
// readable reason when the file cannot be opened or decoded, or would not fit
// in memory.
bool decodeAudioFile(const std::string& path, double targetRate, DecodedAudio* out,
                     std::string* error);

// Converts one channel between rates with libsoxr; returns the converted samples.
std::vector<float> resampleChannel(const float* in, size_t frames, double fromRate, double toRate);

// Writes a 32-bit float WAV file block by block through an OutputFile: a
// regular file is replaced only by a complete one; a device or FIFO is
// written in place (sizes in its header come from `expectedFrames` when
// given, else they are the largest a WAV can say).
class WavWriter {
public:
    bool open(const std::string& path, int channels, double sampleRate, std::string* error,
              int64_t expectedFrames = -1);
    // Appends `frames` frames from non-interleaved channels.
    bool write(const float* const* channels, size_t frames);
    // Appends interleaved frames.
    bool writeInterleaved(const float* samples, size_t frames);
    bool commit(std::string* error);
    void discard() { file_.discard(); }
    uint64_t frames() const { return frames_; }
    // The largest absolute sample written (NaN counts as not finite below).
    float peak() const { return peak_; }
    // Samples that were NaN or infinite.
    uint64_t nonFiniteSamples() const { return nonFinite_; }
    const std::string& error() const { return error_.empty() ? file_.error() : error_; }

private:
    bool flush();
    std::vector<uint8_t> header(uint64_t frames) const;

    OutputFile file_;
    int channels_ = 0;
    double rate_ = 0;
    int64_t expected_ = -1;
    uint64_t frames_ = 0;
    float peak_ = 0.0f;
    uint64_t nonFinite_ = 0;
    std::string path_;
    std::string error_;
    std::vector<float> pending_;
};

// Writes a 32-bit float WAV from non-interleaved channels (see WavWriter).
// `error` names the path and the reason.
bool writeWavFile(const std::string& path, const std::vector<std::vector<float>>& channels,
                  double sampleRate, std::string* error);

}  // namespace krt
