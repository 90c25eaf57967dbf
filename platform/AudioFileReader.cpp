// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "platform/AudioFileReader.h"

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/M4aDecoder.h"
#include "platform/Paths.h"

namespace krt {

namespace {
void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

constexpr size_t kReadBlock = 4096;
// The most samples decodeAudioFile holds in memory (2 GiB of floats).
constexpr uint64_t kMostDecodedSamples = uint64_t{1} << 29;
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

struct AudioInputStream::State {
    SNDFILE* file = nullptr;
    SF_INFO info{};
    soxr_t soxr = nullptr;
    int channels = 0;
    double sourceRate = 0;
    double rate = 0;
    int64_t expected = -1;
    // m4a is decoded whole and handed out from memory.
    bool whole = false;
    DecodedAudio decoded;
    size_t wholePos = 0;
    std::vector<float> in;   // interleaved input block
    size_t inFrames = 0, inPos = 0;
    bool inputEnded = false, flushed = false;
    uint64_t framesRead = 0;
    std::vector<float> out;  // interleaved converted frames
    std::string error;

    ~State() {
        if (soxr) soxr_delete(soxr);
        if (file) sf_close(file);
    }

    // Refills `in` from the file; false at its end.
    bool fill() {
        const sf_count_t got =
            sf_readf_float(file, in.data(), static_cast<sf_count_t>(kReadBlock));
        if (got <= 0) {
            if (sf_error(file) != SF_ERR_NO_ERROR && framesRead == 0) error = sf_strerror(file);
            inputEnded = true;
            inFrames = inPos = 0;
            return false;
        }
        framesRead += static_cast<uint64_t>(got);
        inFrames = static_cast<size_t>(got);
        inPos = 0;
        return true;
    }
};

AudioInputStream::AudioInputStream() = default;
AudioInputStream::~AudioInputStream() = default;

bool AudioInputStream::open(const std::string& path, double targetRate, std::string* error) {
    state_ = std::make_unique<State>();
    State& s = *state_;
    if (paths::isDirectory(path)) {
        setError(error, "is a folder, not a sound file");
        return false;
    }
    if (!paths::exists(path)) {
        setError(error, "no such file");
        return false;
    }
    const bool regular = paths::isRegularFile(path);
    if (isM4aFileName(path)) {
        if (!regular) {
            setError(error, "not a regular file (an m4a file is read from disk only)");
            return false;
        }
        if (!decodeM4aFile(path, targetRate, &s.decoded, error)) return false;
        s.whole = true;
        s.channels = static_cast<int>(s.decoded.channels.size());
        s.sourceRate = s.decoded.sourceSampleRate;
        s.rate = s.decoded.sampleRate;
        s.expected = static_cast<int64_t>(s.decoded.frames());
        return true;
    }
    // Opening a FIFO waits for a writer: the open itself must not block, and
    // reads then block only while a writer is there (without one they end).
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        setError(error, std::strerror(errno));
        return false;
    }
    if (!regular) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    s.file = sf_open_fd(fd, SFM_READ, &s.info, SF_TRUE);  // closes fd, also on failure
    if (!s.file) {
        const std::string why = sf_strerror(nullptr);
        // libsndfile's wording for a header without rate or channel count.
        if (why.find("SF_INFO") != std::string::npos)
            setError(error, "damaged header: no usable sample rate or channel count");
        else
            setError(error, why);
        return false;
    }
    if (s.info.channels <= 0 || s.info.channels > kMostFileChannels) {
        setError(error, "unusable channel count " + std::to_string(s.info.channels));
        return false;
    }
    if (!(s.info.samplerate >= kLowestFileSampleRate &&
          s.info.samplerate <= kHighestFileSampleRate)) {
        char text[120];
        std::snprintf(text, sizeof text, "unusable sample rate %d Hz (%.0f to %.0f Hz are read)",
                      s.info.samplerate, kLowestFileSampleRate, kHighestFileSampleRate);
        setError(error, text);
        return false;
    }
    s.channels = s.info.channels;
    s.sourceRate = s.info.samplerate;
    s.rate = targetRate > 0 ? targetRate : s.sourceRate;
    if (s.info.frames >= 0 && s.info.frames < (sf_count_t{1} << 48))
        s.expected = static_cast<int64_t>(
            std::ceil(static_cast<double>(s.info.frames) * s.rate / s.sourceRate));
    s.in.resize(kReadBlock * static_cast<size_t>(s.channels));
    if (s.rate != s.sourceRate) {
        soxr_error_t err = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
        s.soxr = soxr_create(s.sourceRate, s.rate, static_cast<unsigned>(s.channels), &err, &io,
                             &q, nullptr);
        if (!s.soxr || err) {
            setError(error, std::string("cannot convert the sample rate: ") + (err ? err : ""));
            return false;
        }
    }
    return true;
}

int AudioInputStream::channels() const { return state_ ? state_->channels : 0; }
double AudioInputStream::sampleRate() const { return state_ ? state_->rate : 0; }
double AudioInputStream::sourceSampleRate() const { return state_ ? state_->sourceRate : 0; }
int64_t AudioInputStream::expectedFrames() const { return state_ ? state_->expected : -1; }
const std::string& AudioInputStream::error() const {
    static const std::string none;
    return state_ ? state_->error : none;
}

size_t AudioInputStream::read(size_t maxFrames, std::vector<std::vector<float>>* out) {
    out->resize(static_cast<size_t>(channels()));
    if (!state_ || maxFrames == 0 || (!state_->file && !state_->whole)) {
        for (auto& ch : *out) ch.clear();
        return 0;
    }
    State& s = *state_;
    const size_t nch = static_cast<size_t>(s.channels);
    if (s.whole) {
        const size_t n = std::min(maxFrames, s.decoded.frames() - s.wholePos);
        for (size_t c = 0; c < nch; ++c)
            (*out)[c].assign(s.decoded.channels[c].begin() + static_cast<ptrdiff_t>(s.wholePos),
                             s.decoded.channels[c].begin() +
                                 static_cast<ptrdiff_t>(s.wholePos + n));
        s.wholePos += n;
        return n;
    }
    s.out.resize(maxFrames * nch);
    size_t produced = 0;
    while (produced < maxFrames) {
        if (!s.soxr) {
            if (s.inPos == s.inFrames && (s.inputEnded || !s.fill())) break;
            const size_t n = std::min(maxFrames - produced, s.inFrames - s.inPos);
            std::copy_n(s.in.data() + s.inPos * nch, n * nch, s.out.data() + produced * nch);
            s.inPos += n;
            produced += n;
            continue;
        }
        if (s.inPos == s.inFrames && !s.inputEnded) s.fill();
        size_t used = 0, made = 0;
        if (s.inPos < s.inFrames) {
            soxr_process(s.soxr, s.in.data() + s.inPos * nch, s.inFrames - s.inPos, &used,
                         s.out.data() + produced * nch, maxFrames - produced, &made);
        } else {
            if (s.flushed) break;
            soxr_process(s.soxr, nullptr, 0, nullptr, s.out.data() + produced * nch,
                         maxFrames - produced, &made);
            if (made == 0) s.flushed = true;
        }
        s.inPos += used;
        produced += made;
    }
    for (size_t c = 0; c < nch; ++c) {
        auto& ch = (*out)[c];
        ch.resize(produced);
        for (size_t i = 0; i < produced; ++i) ch[i] = s.out[i * nch + c];
    }
    return produced;
}

bool decodeAudioFile(const std::string& path, double targetRate, DecodedAudio* out,
                     std::string* error) {
    AudioInputStream stream;
    if (!stream.open(path, targetRate, error)) return false;
    const uint64_t nch = static_cast<uint64_t>(stream.channels());
    if (stream.expectedFrames() > 0 &&
        static_cast<uint64_t>(stream.expectedFrames()) * nch > kMostDecodedSamples) {
        setError(error, "too long to be read into memory");
        return false;
    }
    try {
        DecodedAudio decoded;
        decoded.sourceSampleRate = stream.sourceSampleRate();
        decoded.sampleRate = stream.sampleRate();
        decoded.channels.assign(nch, {});
        if (stream.expectedFrames() > 0)
            for (auto& ch : decoded.channels)
                ch.reserve(static_cast<size_t>(stream.expectedFrames()));
        std::vector<std::vector<float>> block;
        for (;;) {
            const size_t n = stream.read(65536, &block);
            if (n == 0) break;
            if ((decoded.frames() + n) * nch > kMostDecodedSamples) {
                setError(error, "too long to be read into memory");
                return false;
            }
            for (size_t c = 0; c < nch; ++c)
                decoded.channels[c].insert(decoded.channels[c].end(), block[c].begin(),
                                           block[c].end());
        }
        if (!stream.error().empty()) {
            setError(error, stream.error());
            return false;
        }
        *out = std::move(decoded);
    } catch (const std::bad_alloc&) {
        setError(error, "not enough memory to read it");
        return false;
    }
    return true;
}

// ---- writing ----

namespace {
constexpr size_t kHeaderBytes = 58;  // RIFF, fmt (18), fact, data headers
constexpr uint64_t kLargestRiff = 0xFFFFFFFFull;
constexpr size_t kPendingSamples = 1 << 15;

void put32(std::vector<uint8_t>* h, uint32_t v) {
    for (int i = 0; i < 4; ++i) h->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(std::vector<uint8_t>* h, uint16_t v) {
    h->push_back(static_cast<uint8_t>(v));
    h->push_back(static_cast<uint8_t>(v >> 8));
}
void putTag(std::vector<uint8_t>* h, const char* tag) { h->insert(h->end(), tag, tag + 4); }
}  // namespace

std::vector<uint8_t> WavWriter::header(uint64_t frames) const {
    const uint64_t dataBytes = frames * static_cast<uint64_t>(channels_) * 4;
    const bool fits = dataBytes + kHeaderBytes - 8 <= kLargestRiff;
    std::vector<uint8_t> h;
    h.reserve(kHeaderBytes);
    putTag(&h, "RIFF");
    put32(&h, fits ? static_cast<uint32_t>(dataBytes + kHeaderBytes - 8) : 0xFFFFFFFFu);
    putTag(&h, "WAVE");
    putTag(&h, "fmt ");
    put32(&h, 18);
    put16(&h, 3);  // IEEE float
    put16(&h, static_cast<uint16_t>(channels_));
    put32(&h, static_cast<uint32_t>(rate_));
    put32(&h, static_cast<uint32_t>(rate_) * static_cast<uint32_t>(channels_) * 4);
    put16(&h, static_cast<uint16_t>(channels_ * 4));
    put16(&h, 32);
    put16(&h, 0);
    putTag(&h, "fact");
    put32(&h, 4);
    put32(&h, fits ? static_cast<uint32_t>(frames) : 0xFFFFFFFFu);
    putTag(&h, "data");
    put32(&h, fits ? static_cast<uint32_t>(dataBytes) : 0xFFFFFFFFu - (kHeaderBytes - 8));
    return h;
}

bool WavWriter::open(const std::string& path, int channels, double sampleRate, std::string* error,
                     int64_t expectedFrames) {
    static_assert(std::endian::native == std::endian::little, "WAV samples are little-endian");
    path_ = path;
    error_.clear();
    channels_ = channels;
    rate_ = sampleRate;
    expected_ = expectedFrames;
    frames_ = 0;
    peak_ = 0.0f;
    nonFinite_ = 0;
    pending_.clear();
    if (channels < 1 || channels > kMostFileChannels || !(sampleRate >= 1.0)) {
        error_ = path + ": no channels to write";
        setError(error, error_);
        return false;
    }
    if (!file_.open(path, error)) return false;
    // A seekable file gets its sizes once they are known; a stream gets the
    // expected ones, or the largest when the length is unknown.
    uint64_t claimed = 0;
    if (!file_.seekable())
        claimed = expectedFrames >= 0 ? static_cast<uint64_t>(expectedFrames) : kLargestRiff;
    if (!file_.write(header(claimed).data(), kHeaderBytes)) {
        setError(error, file_.error());
        file_.discard();
        return false;
    }
    pending_.reserve(kPendingSamples + static_cast<size_t>(channels) * 256);
    return true;
}

bool WavWriter::flush() {
    if (pending_.empty()) return error().empty();
    const bool ok = file_.write(pending_.data(), pending_.size() * sizeof(float));
    pending_.clear();
    return ok;
}

bool WavWriter::writeInterleaved(const float* samples, size_t frames) {
    if (!error().empty()) return false;
    const uint64_t bytes = (frames_ + frames) * static_cast<uint64_t>(channels_) * 4;
    if (bytes + kHeaderBytes - 8 > kLargestRiff) {
        error_ = path_ + ": longer than a WAV file can hold (4 GiB)";
        return false;
    }
    const size_t n = frames * static_cast<size_t>(channels_);
    for (size_t i = 0; i < n; ++i) {
        const float x = samples[i];
        if (std::isfinite(x))
            peak_ = std::max(peak_, std::fabs(x));
        else
            ++nonFinite_;
    }
    pending_.insert(pending_.end(), samples, samples + n);
    frames_ += frames;
    return pending_.size() < kPendingSamples || flush();
}

bool WavWriter::write(const float* const* channels, size_t frames) {
    std::vector<float> interleaved;
    const size_t nch = static_cast<size_t>(channels_);
    constexpr size_t kStep = 4096;
    interleaved.resize(std::min(frames, kStep) * nch);
    for (size_t done = 0; done < frames; done += kStep) {
        const size_t n = std::min(kStep, frames - done);
        for (size_t i = 0; i < n; ++i)
            for (size_t c = 0; c < nch; ++c) interleaved[i * nch + c] = channels[c][done + i];
        if (!writeInterleaved(interleaved.data(), n)) return false;
    }
    return true;
}

bool WavWriter::commit(std::string* error) {
    bool ok = flush();
    if (ok && file_.seekable()) {
        const std::vector<uint8_t> h = header(frames_);
        ok = file_.writeAt(0, h.data(), h.size());
    }
    if (!ok) {
        setError(error, this->error());
        file_.discard();
        return false;
    }
    return file_.commit(error);
}

bool writeWavFile(const std::string& path, const std::vector<std::vector<float>>& channels,
                  double sampleRate, std::string* error) {
    if (channels.empty()) {
        setError(error, path + ": no channels to write");
        return false;
    }
    size_t frames = 0;
    for (const auto& ch : channels) frames = std::max(frames, ch.size());
    WavWriter writer;
    if (!writer.open(path, static_cast<int>(channels.size()), sampleRate, error,
                     static_cast<int64_t>(frames)))
        return false;
    std::vector<const float*> pointers;
    std::vector<std::vector<float>> padded;
    padded.reserve(channels.size());  // the pointers taken below stay valid
    for (const auto& ch : channels) {
        if (ch.size() == frames) {
            pointers.push_back(ch.data());
        } else {
            padded.push_back(ch);
            padded.back().resize(frames, 0.0f);
            pointers.push_back(padded.back().data());
        }
    }
    if (!writer.write(pointers.data(), frames)) {
        setError(error, writer.error());
        writer.discard();
        return false;
    }
    return writer.commit(error);
}

}  // namespace krt
