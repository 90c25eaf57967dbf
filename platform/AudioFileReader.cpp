#include "platform/AudioFileReader.h"

#include <sndfile.h>
#include <soxr.h>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/M4aDecoder.h"
#include "platform/Paths.h"

namespace krt {

namespace {
void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}
}  // namespace

std::vector<float> resampleChannel(const float* in, size_t frames, double fromRate, double toRate) {
    if (frames == 0 || fromRate == toRate) return std::vector<float>(in, in + frames);
    const size_t outFrames = static_cast<size_t>(std::ceil(frames * toRate / fromRate)) + 16;
    std::vector<float> out(outFrames);
    size_t done = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t err = soxr_oneshot(fromRate, toRate, 1, in, frames, nullptr, out.data(), outFrames,
                                    &done, &io, &q, nullptr);
    if (err) done = 0;
    out.resize(done);
    return out;
}

bool decodeAudioFile(const std::string& path, double targetRate, DecodedAudio* out,
                     std::string* error) {
    if (paths::isDirectory(path)) {
        setError(error, "is a folder, not a sound file");
        return false;
    }
    if (!paths::exists(path)) {
        setError(error, "no such file");
        return false;
    }
    if (isM4aFileName(path)) return decodeM4aFile(path, targetRate, out, error);
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        setError(error, sf_strerror(nullptr));
        return false;
    }
    if (info.channels <= 0 || info.samplerate <= 0) {
        sf_close(file);
        setError(error, "no audio channels");
        return false;
    }
    const int nch = info.channels;
    std::vector<float> interleaved;
    std::vector<float> block(4096 * static_cast<size_t>(nch));
    for (;;) {
        const sf_count_t got = sf_readf_float(file, block.data(), 4096);
        if (got <= 0) break;
        interleaved.insert(interleaved.end(), block.begin(), block.begin() + got * nch);
    }
    const int sfErr = sf_error(file);
    std::string sfMessage = sf_strerror(file);
    sf_close(file);
    if (sfErr != SF_ERR_NO_ERROR && interleaved.empty()) {
        setError(error, sfMessage);
        return false;
    }
    const size_t frames = interleaved.size() / static_cast<size_t>(nch);
    out->sourceSampleRate = info.samplerate;
    out->sampleRate = targetRate > 0 ? targetRate : info.samplerate;
    out->channels.assign(static_cast<size_t>(nch), {});
    for (int c = 0; c < nch; ++c) {
        std::vector<float> ch(frames);
        for (size_t i = 0; i < frames; ++i) ch[i] = interleaved[i * nch + c];
        out->channels[static_cast<size_t>(c)] =
            targetRate > 0 && targetRate != info.samplerate
                ? resampleChannel(ch.data(), frames, info.samplerate, targetRate)
                : std::move(ch);
    }
    return true;
}

bool writeWavFile(const std::string& path, const std::vector<std::vector<float>>& channels,
                  double sampleRate, std::string* error) {
    if (channels.empty()) {
        setError(error, path + ": no channels to write");
        return false;
    }
    // Written beside the target and renamed over it, so an earlier file is only
    // ever replaced by a complete one.
    const std::string tmp = path + ".partial-" + std::to_string(getpid());
    SF_INFO info{};
    info.channels = static_cast<int>(channels.size());
    info.samplerate = static_cast<int>(sampleRate);
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(tmp.c_str(), SFM_WRITE, &info);
    if (!file) {
        setError(error, path + ": " + sf_strerror(nullptr));
        return false;
    }
    const size_t frames = channels[0].size();
    std::vector<float> interleaved(frames * channels.size());
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < channels.size(); ++c)
            interleaved[i * channels.size() + c] = i < channels[c].size() ? channels[c][i] : 0.0f;
    errno = 0;
    const sf_count_t written =
        sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
    const bool closed = sf_close(file) == 0;
    if (written != static_cast<sf_count_t>(frames) || !closed) {
        setError(error, path + ": " + (errno ? std::strerror(errno) : "short write"));
        unlink(tmp.c_str());
        return false;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        setError(error, path + ": " + std::strerror(errno));
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace krt
