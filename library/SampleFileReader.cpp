// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The player's sample-file reader: libsndfile or FFmpeg (SampleFfmpegDecoder.cpp)
// decoding straight from the memory-mapped bytes, and a libsoxr stream for files
// at another rate.

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "library/NoteMappingTables.h"
#include "library/SampleDecoder.h"

namespace {

// --- libsndfile over the mapped bytes ------------------------------------------

struct SndfileDecoder final : KRSampleDecoder {
    const KRMappedFile* source = nullptr;
    SNDFILE* file = nullptr;
    SF_VIRTUAL_IO io{};
    sf_count_t cursor = 0;

    ~SndfileDecoder() override {
        if (file != nullptr) sf_close(file);
    }
    bool seek(int64_t frame) override { return sf_seek(file, frame, SEEK_SET) >= 0; }
    uint32_t read(float* interleaved, uint32_t count) override {
        const sf_count_t got = sf_readf_float(file, interleaved, count);
        return got > 0 ? static_cast<uint32_t>(got) : 0;
    }

    static sf_count_t length(void* user) {
        return std::max<int64_t>(KRMappedFile_getSize(static_cast<SndfileDecoder*>(user)->source),
                                 0);
    }
    static sf_count_t seekBytes(sf_count_t offset, int whence, void* user) {
        auto* d = static_cast<SndfileDecoder*>(user);
        sf_count_t target = d->cursor;
        switch (whence) {
            case SEEK_SET:
                target = offset;
                break;
            case SEEK_CUR:
                target = d->cursor + offset;
                break;
            case SEEK_END:
                target = length(user) + offset;
                break;
            default:
                return -1;
        }
        if (target < 0) return -1;
        d->cursor = target;
        return d->cursor;
    }
    static sf_count_t readBytes(void* destination, sf_count_t count, void* user) {
        auto* d = static_cast<SndfileDecoder*>(user);
        if (count <= 0) return 0;
        uint32_t got = 0;
        const uint32_t ask = static_cast<uint32_t>(std::min<sf_count_t>(count, INT32_MAX));
        KRMappedFile_read(d->source, d->cursor, ask, destination, &got);
        d->cursor += got;
        return got;
    }
    static sf_count_t writeBytes(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* user) { return static_cast<SndfileDecoder*>(user)->cursor; }

    bool open(const KRMappedFile* mapped, std::string* error) override {
        source = mapped;
        io = SF_VIRTUAL_IO{length, seekBytes, readBytes, writeBytes, tell};
        SF_INFO info{};
        file = sf_open_virtual(&io, SFM_READ, &info, this);
        if (file == nullptr) {
            if (error) *error = sf_strerror(nullptr);
            return false;
        }
        if (info.channels <= 0 || info.samplerate <= 0) {
            if (error) *error = "no audio channels";
            return false;
        }
        channels = info.channels;
        sampleRate = info.samplerate;
        frames = info.frames > 0 ? info.frames : 0;
        return true;
    }
};

constexpr uint32_t kDecodeBlock = 4096;
// Output frames converted (and dropped) before a seek target, so the converter's
// filter has real signal before the first frame delivered.
constexpr int64_t kResamplePreroll = 1024;

}  // namespace

// --- sample-rate conversion while streaming ------------------------------------

struct KRSampleResampler {
    soxr_t soxr = nullptr;
    int32_t channels = 0;  // converted channels (at most the client's)
    double inRate = 0;
    double outRate = 0;
    int64_t blockIn = 0;  // inRate / gcd: a whole number of input frames ...
    int64_t blockOut = 0;  // ... that gives exactly this many output frames
    std::vector<float> in;
    size_t inAt = 0, inFrames = 0;
    bool inputEnded = false;
    std::vector<float> out;
    size_t outAt = 0, outFrames = 0;
    bool flushed = false;
    int64_t position = 0;  // output frame delivered next

    ~KRSampleResampler() {
        if (soxr != nullptr) soxr_delete(soxr);
    }
};

namespace {

// Spreads interleaved frames of `have` channels over the client channels.
void spread(const float* interleaved, int32_t have, uint32_t frames, int32_t clientChannels,
            float* const* channels, uint32_t offset) {
    for (int32_t c = 0; c < clientChannels; ++c) {
        const int32_t from = c < have ? c : 0;
        float* o = channels[c] + offset;
        for (uint32_t i = 0; i < frames; ++i) o[i] = interleaved[static_cast<size_t>(i) * have + from];
    }
}

// Converts the next `frames` output frames into `channels` (or drops them when
// `channels` is null). Returns the frames produced: fewer only at the end.
uint32_t resampleInto(KRSampleFileReader* r, uint32_t frames, float* const* channels,
                      uint32_t offset) {
    KRSampleResampler* s = r->resampler;
    const int32_t fc = r->fileChannels;
    const int32_t ch = s->channels;
    uint32_t done = 0;
    while (done < frames) {
        if (s->outAt < s->outFrames) {
            const uint32_t n =
                static_cast<uint32_t>(std::min<size_t>(frames - done, s->outFrames - s->outAt));
            if (channels != nullptr)
                spread(s->out.data() + s->outAt * ch, ch, n, r->clientChannels, channels,
                       offset + done);
            s->outAt += n;
            done += n;
            s->position += n;
            continue;
        }
        if (s->flushed) break;
        if (s->inAt == s->inFrames && !s->inputEnded) {
            const uint32_t got = r->decoder->read(r->interleaved.data(), kDecodeBlock);
            for (uint32_t i = 0; i < got; ++i)
                for (int32_t c = 0; c < ch; ++c)
                    s->in[static_cast<size_t>(i) * ch + c] =
                        r->interleaved[static_cast<size_t>(i) * fc + c];
            s->inAt = 0;
            s->inFrames = got;
            if (got == 0) s->inputEnded = true;
        }
        size_t used = 0, made = 0;
        const size_t capacity = s->out.size() / ch;
        const soxr_error_t e =
            s->inputEnded
                ? soxr_process(s->soxr, nullptr, 0, nullptr, s->out.data(), capacity, &made)
                : soxr_process(s->soxr, s->in.data() + s->inAt * ch, s->inFrames - s->inAt, &used,
                               s->out.data(), capacity, &made);
        if (e != nullptr) {
            s->flushed = true;
            break;
        }
        s->inAt += used;
        s->outAt = 0;
        s->outFrames = made;
        if (s->inputEnded && made == 0) s->flushed = true;
    }
    return done;
}

// Restarts the conversion so that output frame `target` comes next.
bool resampleSeek(KRSampleFileReader* r, int64_t target) {
    KRSampleResampler* s = r->resampler;
    int64_t start = 0, fileStart = 0;
    if (s->blockOut > 0) {
        // Whole blocks map exactly: the restarted stream's output grid is the
        // same as that of a stream from the file's start.
        start = std::max<int64_t>(target - kResamplePreroll, 0) / s->blockOut * s->blockOut;
        fileStart = start / s->blockOut * s->blockIn;
    } else {
        start = std::max<int64_t>(target - kResamplePreroll, 0);
        fileStart = std::llround(static_cast<double>(start) * s->inRate / s->outRate);
        start = std::llround(static_cast<double>(fileStart) * s->outRate / s->inRate);
        start = std::min(start, target);
    }
    soxr_clear(s->soxr);
    s->inAt = s->inFrames = 0;
    s->outAt = s->outFrames = 0;
    s->inputEnded = s->flushed = false;
    s->position = start;
    if (!r->decoder->seek(fileStart)) return false;
    while (s->position < target) {
        const uint32_t n =
            static_cast<uint32_t>(std::min<int64_t>(target - s->position, kDecodeBlock));
        if (resampleInto(r, n, nullptr, 0) < n) return false;
    }
    return true;
}

}  // namespace

int64_t KRSampleFileReader_toClientFrames(const KRSampleFileReader* reader, int64_t fileFrames) {
    if (reader == nullptr || reader->resampler == nullptr) return fileFrames;
    return std::llround(static_cast<double>(fileFrames) * reader->clientSampleRate /
                        reader->fileSampleRate);
}

bool KRSampleFileReader_open(KRSampleFileReader* reader, const KRMappedFile* source,
                             double clientSampleRate, int32_t clientChannels, bool m4a,
                             std::string* error) {
    KRSampleFileReader_close(reader);
    reader->source = source;
    reader->clientChannels = clientChannels;
    reader->clientSampleRate = clientSampleRate;
    if (KRMappedFile_getSize(source) <= 0) {
        if (error) *error = "empty file";
        return false;
    }
    bool ok = false;
    if (m4a) {
        if (makeFfmpegSampleDecoder == nullptr) {
            if (error)
                *error = "m4a samples cannot be played here (this program is built without the "
                         "m4a decoder); convert the library to WAV or FLAC";
            return false;
        }
        KRSampleDecoder* d = makeFfmpegSampleDecoder();
        reader->decoder = d;
        ok = d->open(source, error);
    } else {
        auto* d = new SndfileDecoder();
        reader->decoder = d;
        ok = d->open(source, error);
    }
    if (!ok) {
        KRSampleFileReader_close(reader);
        reader->source = source;
        return false;
    }
    KRSampleDecoder* d = reader->decoder;
    reader->fileChannels = d->channels;
    reader->fileSampleRate = d->sampleRate;
    reader->fileFrameCount = d->frames;
    reader->interleaved.assign(static_cast<size_t>(kDecodeBlock) * d->channels, 0.0f);
    reader->frameCount = d->frames;
    reader->nextFrame = -1;
    if (clientSampleRate <= 0 || d->sampleRate == clientSampleRate || clientChannels <= 0)
        return true;

    auto* s = new KRSampleResampler();
    reader->resampler = s;
    s->channels = std::min(d->channels, clientChannels);
    s->inRate = d->sampleRate;
    s->outRate = clientSampleRate;
    const auto in = static_cast<int64_t>(d->sampleRate);
    const auto out = static_cast<int64_t>(clientSampleRate);
    if (static_cast<double>(in) == d->sampleRate && static_cast<double>(out) == clientSampleRate) {
        const int64_t g = std::gcd(in, out);
        if (out / g <= kResamplePreroll * 4) {
            s->blockIn = in / g;
            s->blockOut = out / g;
        }
    }
    soxr_error_t e = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    s->soxr = soxr_create(s->inRate, s->outRate, static_cast<unsigned>(s->channels), &e, &io, &q,
                          nullptr);
    if (s->soxr == nullptr || e != nullptr) {
        if (error) *error = std::string("cannot convert the sample rate: ") + (e ? e : "");
        KRSampleFileReader_close(reader);
        reader->source = source;
        return false;
    }
    s->in.assign(static_cast<size_t>(kDecodeBlock) * s->channels, 0.0f);
    s->out.assign(static_cast<size_t>(kDecodeBlock) * 2 * s->channels, 0.0f);
    reader->frameCount = KRSampleFileReader_toClientFrames(reader, d->frames);
    return true;
}

void KRSampleFileReader_close(KRSampleFileReader* reader) {
    delete reader->resampler;
    reader->resampler = nullptr;
    delete reader->decoder;
    reader->decoder = nullptr;
    reader->interleaved.clear();
    reader->interleaved.shrink_to_fit();
    reader->frameCount = 0;
    reader->fileFrameCount = 0;
    reader->nextFrame = -1;
}

uint32_t KRSampleFileReader_read(KRSampleFileReader* reader, int64_t frame, uint32_t frames,
                                 float* const* channels) {
    std::lock_guard<std::mutex> lock(reader->guard);
    if (reader->decoder == nullptr || frame < 0 || frame >= reader->frameCount || frames == 0)
        return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(reader->frameCount - frame, frames));

    if (reader->resampler != nullptr) {
        if (frame != reader->nextFrame && !resampleSeek(reader, frame)) {
            reader->nextFrame = -1;
            return 0;
        }
        uint32_t got = resampleInto(reader, n, channels, 0);
        // The converter's last frames can fall a frame or two short of the
        // rounded length; the region must still reach its end.
        if (got < n && reader->resampler->flushed) {
            for (int32_t c = 0; c < reader->clientChannels; ++c)
                std::fill(channels[c] + got, channels[c] + n, 0.0f);
            got = n;
        }
        reader->nextFrame = frame + got;
        return got;
    }

    if (frame != reader->nextFrame && !reader->decoder->seek(frame)) {
        reader->nextFrame = -1;
        return 0;
    }
    uint32_t done = 0;
    while (done < n) {
        const uint32_t ask = std::min(n - done, kDecodeBlock);
        const uint32_t got = reader->decoder->read(reader->interleaved.data(), ask);
        if (got == 0) break;
        spread(reader->interleaved.data(), reader->fileChannels, got, reader->clientChannels,
               channels, done);
        done += got;
        if (got < ask) break;
    }
    reader->nextFrame = done == n ? frame + done : -1;
    return done;
}
