#pragma once
// Decodes a whole sound file into non-interleaved 32-bit float channels,
// converted to a target sample rate (CT/OFF). WAV, FLAC, OGG, MP3, CAF, AIFF
// and whatever else libsndfile reads.

#include <cstdint>
#include <string>
#include <vector>

namespace krt {

struct DecodedAudio {
    double sampleRate = 0;                    // rate of `channels` (the target rate)
    double sourceSampleRate = 0;              // rate stored in the file
    std::vector<std::vector<float>> channels; // one vector per channel, equal lengths
    size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// Reads `path`; when targetRate > 0 and differs from the file's rate the audio
// is converted with libsoxr (high quality). False with `error` set to a
// readable reason when the file cannot be opened or decoded.
bool decodeAudioFile(const std::string& path, double targetRate, DecodedAudio* out,
                     std::string* error);

// Converts one channel between rates with libsoxr; returns the converted samples.
std::vector<float> resampleChannel(const float* in, size_t frames, double fromRate, double toRate);

// Writes a 32-bit float WAV from non-interleaved channels. The file is written
// beside `path` and renamed over it, so an existing file is replaced only by a
// complete one. `error` names the path and the reason.
bool writeWavFile(const std::string& path, const std::vector<std::vector<float>>& channels,
                  double sampleRate, std::string* error);

}  // namespace krt
