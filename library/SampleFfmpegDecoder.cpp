// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The FFmpeg half of the player's sample-file reader: m4a decoded straight from
// the memory-mapped bytes (see SampleDecoder.h for when it is linked).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "library/SampleDecoder.h"

// Programs that play m4a samples reference this symbol (--undefined), which
// brings this file and FFmpeg into their link.
extern "C" const int krt_m4a_sample_decoder = 1;

namespace {

// --- FFmpeg over the mapped bytes (m4a) ----------------------------------------

// How far before a seek target a jump lands: two AAC frames and then some.
constexpr int64_t kJumpPreroll = 4096;

// Decodes in order from the start, as the analysis measures such files; a seek
// backwards reopens the stream (so the decoder's start-up handling is the same
// every time), a seek forwards decodes and drops.
struct FfmpegDecoder final : KRSampleDecoder {
    const KRMappedFile* source = nullptr;
    int64_t cursor = 0;
    AVIOContext* avio = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    bool draining = false;
    bool ended = false;
    std::vector<float> pending;  // decoded, not yet delivered (interleaved)
    size_t pendingAt = 0;        // frames of `pending` already delivered
    size_t pendingFrames = 0;
    int64_t position = 0;  // the frame read() delivers next
    int64_t frameStart = 0;  // timestamp of the decoded frame in `pending`, in samples
    // Whether every frame's timestamp, in samples, was its position in the
    // decode from the start (checked while the length is counted): then a seek
    // can jump near its target instead of decoding from the start.
    bool timestampsExact = false;

    ~FfmpegDecoder() override { closeStream(); }

    int64_t timestampSamples(int64_t ts) const {
        if (ts == AV_NOPTS_VALUE) return INT64_MIN;
        return av_rescale_q(ts, format->streams[stream]->time_base,
                            AVRational{1, codec->sample_rate});
    }

    static int readPacket(void* opaque, uint8_t* buffer, int size) {
        auto* d = static_cast<FfmpegDecoder*>(opaque);
        uint32_t got = 0;
        KRMappedFile_read(d->source, d->cursor, static_cast<uint32_t>(std::max(size, 0)), buffer,
                          &got);
        if (got == 0) return AVERROR_EOF;
        d->cursor += got;
        return static_cast<int>(got);
    }
    static int64_t seekBytes(void* opaque, int64_t offset, int whence) {
        auto* d = static_cast<FfmpegDecoder*>(opaque);
        const int64_t size = std::max<int64_t>(KRMappedFile_getSize(d->source), 0);
        if (whence & AVSEEK_SIZE) return size;
        int64_t target = 0;
        switch (whence & ~AVSEEK_FORCE) {
            case SEEK_SET:
                target = offset;
                break;
            case SEEK_CUR:
                target = d->cursor + offset;
                break;
            case SEEK_END:
                target = size + offset;
                break;
            default:
                return -1;
        }
        if (target < 0) return -1;
        d->cursor = target;
        return target;
    }

    void closeStream() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&swr);
        avcodec_free_context(&codec);
        if (format != nullptr) avformat_close_input(&format);
        if (avio != nullptr) {
            av_freep(&avio->buffer);
            avio_context_free(&avio);
        }
        stream = -1;
    }

    bool openStream(std::string* error) {
        static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);  // errors come back here
        (void)quiet;
        cursor = 0;
        draining = ended = false;
        pending.clear();
        pendingAt = pendingFrames = 0;
        position = 0;
        constexpr int kBufferSize = 1 << 15;
        auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
        avio = buffer != nullptr ? avio_alloc_context(buffer, kBufferSize, 0, this, readPacket,
                                                      nullptr, seekBytes)
                                 : nullptr;
        if (avio == nullptr) {
            av_free(buffer);
            if (error) *error = "out of memory";
            return false;
        }
        format = avformat_alloc_context();
        if (format == nullptr) {
            if (error) *error = "out of memory";
            return false;
        }
        format->pb = avio;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_open_input(&format, nullptr, nullptr, nullptr) < 0) {
            format = nullptr;  // freed by the failed open
            if (error) *error = "not an m4a file FFmpeg can open";
            return false;
        }
        if (avformat_find_stream_info(format, nullptr) < 0) {
            if (error) *error = "no stream information";
            return false;
        }
        const AVCodec* decoder = nullptr;
        stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (stream < 0 || decoder == nullptr) {
            if (error) *error = "no audio stream";
            return false;
        }
        codec = avcodec_alloc_context3(decoder);
        if (codec == nullptr ||
            avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) < 0 ||
            avcodec_open2(codec, decoder, nullptr) < 0) {
            if (error) *error = "cannot open the audio decoder";
            return false;
        }
        const int ch = codec->ch_layout.nb_channels;
        if (ch <= 0 || ch > 64 || codec->sample_rate <= 0) {
            if (error) *error = "no audio channels";
            return false;
        }
        if (swr_alloc_set_opts2(&swr, &codec->ch_layout, AV_SAMPLE_FMT_FLT, codec->sample_rate,
                                &codec->ch_layout, codec->sample_fmt, codec->sample_rate, 0,
                                nullptr) < 0 ||
            swr_init(swr) < 0) {
            if (error) *error = "cannot convert the decoded samples";
            return false;
        }
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (packet == nullptr || frame == nullptr) {
            if (error) *error = "out of memory";
            return false;
        }
        channels = ch;
        sampleRate = codec->sample_rate;
        return true;
    }

    // Decodes the next audio frame into `pending`; false at the end (or on
    // damaged data, which ends the stream there).
    bool decodeMore(bool keep) {
        while (!ended) {
            const int rc = avcodec_receive_frame(codec, frame);
            if (rc == 0) {
                const int n = frame->nb_samples;
                frameStart = timestampSamples(frame->best_effort_timestamp);
                if (n <= 0) {
                    av_frame_unref(frame);
                    continue;
                }
                if (keep) {
                    pending.resize(static_cast<size_t>(n) * channels);
                    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pending.data())};
                    const int got = swr_convert(swr, out, n,
                                                const_cast<const uint8_t**>(frame->extended_data), n);
                    pendingFrames = got > 0 ? static_cast<size_t>(got) : 0;
                } else {
                    pendingFrames = static_cast<size_t>(n);
                }
                pendingAt = 0;
                av_frame_unref(frame);
                if (pendingFrames > 0) return true;
                continue;
            }
            if (rc == AVERROR_EOF) {
                ended = true;
                break;
            }
            if (rc != AVERROR(EAGAIN)) {
                ended = true;
                break;
            }
            if (draining) {
                ended = true;
                break;
            }
            if (av_read_frame(format, packet) < 0) {
                draining = true;
                avcodec_send_packet(codec, nullptr);
            } else {
                if (packet->stream_index == stream) avcodec_send_packet(codec, packet);
                av_packet_unref(packet);
            }
        }
        return false;
    }

    bool open(const KRMappedFile* mapped, std::string* error) override {
        source = mapped;
        if (!openStream(error)) return false;
        // The length: every decoded frame counted, as the analysis counts it.
        int64_t total = 0;
        timestampsExact = true;
        while (decodeMore(false)) {
            if (frameStart != total) timestampsExact = false;
            total += static_cast<int64_t>(pendingFrames);
        }
        frames = total;
        closeStream();
        return openStream(error);
    }

    // Jumps to a packet well before `target` (so the frame whose overlap the
    // jump cut off is dropped) and lands on the first frame whose timestamp
    // lies at least one frame on. False when that does not work out; the
    // caller then decodes from the start.
    bool jumpNear(int64_t target) {
        const int64_t at = target - kJumpPreroll;
        if (!timestampsExact || at <= 0) return false;
        const int64_t ts = av_rescale_q(at, AVRational{1, codec->sample_rate},
                                        format->streams[stream]->time_base);
        if (av_seek_frame(format, stream, ts, AVSEEK_FLAG_BACKWARD) < 0) return false;
        avcodec_flush_buffers(codec);
        draining = ended = false;
        pendingAt = pendingFrames = 0;
        // The first frame after the jump lacks its predecessor's overlap.
        if (!decodeMore(true)) return false;
        const int64_t first = frameStart;
        const auto firstCount = static_cast<int64_t>(pendingFrames);
        if (first == INT64_MIN || first > at) return false;
        if (!decodeMore(true)) return false;
        if (frameStart != first + firstCount || frameStart > target) return false;
        position = frameStart;
        return true;
    }

    bool seek(int64_t target) override {
        if (target < position || target - position > kJumpPreroll * 4) {
            if (!jumpNear(target)) {
                closeStream();
                if (!openStream(nullptr)) return false;
            }
        }
        while (position < target) {
            if (pendingAt == pendingFrames && !decodeMore(true)) return false;
            const size_t skip = static_cast<size_t>(std::min<int64_t>(
                target - position, static_cast<int64_t>(pendingFrames - pendingAt)));
            pendingAt += skip;
            position += static_cast<int64_t>(skip);
        }
        return true;
    }

    uint32_t read(float* interleaved, uint32_t count) override {
        uint32_t done = 0;
        while (done < count) {
            if (pendingAt == pendingFrames && !decodeMore(true)) break;
            const size_t n = std::min<size_t>(count - done, pendingFrames - pendingAt);
            std::memcpy(interleaved + static_cast<size_t>(done) * channels,
                        pending.data() + pendingAt * channels, n * channels * sizeof(float));
            pendingAt += n;
            done += static_cast<uint32_t>(n);
            position += static_cast<int64_t>(n);
        }
        return done;
    }
};

}  // namespace

KRSampleDecoder* makeFfmpegSampleDecoder() { return new FfmpegDecoder(); }
