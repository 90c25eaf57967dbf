// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "platform/M4aDecoder.h"

// The FFmpeg half of m4a decoding. Programs pull this file in through the
// symbol below (the linker option krt_platform gives its users); the LV2
// plugin leaves it out, so FFmpeg and what it needs stay out of host processes.
extern "C" const int krt_m4a_decoder = 1;

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <memory>

#include "platform/Paths.h"

namespace krt {

namespace {

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

std::string avError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

struct FormatCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

// Decodes every audio frame; `sink` gets planar float data of each frame.
// Files longer than this are refused rather than decoded into memory.
constexpr int64_t kMaxFrames = int64_t{48000} * 60 * 60;

bool decodeFrames(const std::string& path, bool keepSamples, DecodedAudio* out, int64_t* frames,
                  std::string* error) {
    static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);  // errors come back as text
    (void)quiet;
    if (paths::isDirectory(path)) {
        setError(error, "is a folder, not a sound file");
        return false;
    }
    AVFormatContext* rawFormat = nullptr;
    int rc = avformat_open_input(&rawFormat, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
        setError(error, "cannot open as m4a: " + avError(rc));
        return false;
    }
    std::unique_ptr<AVFormatContext, FormatCloser> format(rawFormat);
    if ((rc = avformat_find_stream_info(format.get(), nullptr)) < 0) {
        setError(error, "no stream information: " + avError(rc));
        return false;
    }
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) {
        setError(error, "no audio stream");
        return false;
    }
    std::unique_ptr<AVCodecContext, CodecCloser> ctx(avcodec_alloc_context3(codec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), format->streams[stream]->codecpar) < 0 ||
        avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        setError(error, "cannot open the audio decoder");
        return false;
    }
    const int channels = ctx->ch_layout.nb_channels;
    const int rate = ctx->sample_rate;
    if (channels <= 0 || channels > 64 || rate <= 0) {
        setError(error, "no audio channels");
        return false;
    }
    std::unique_ptr<SwrContext, SwrFree> swr;
    if (keepSamples) {
        SwrContext* raw = nullptr;
        if (swr_alloc_set_opts2(&raw, &ctx->ch_layout, AV_SAMPLE_FMT_FLTP, rate, &ctx->ch_layout,
                                ctx->sample_fmt, rate, 0, nullptr) < 0 ||
            swr_init(raw) < 0) {
            swr_free(&raw);
            setError(error, "cannot convert the decoded samples");
            return false;
        }
        swr.reset(raw);
        out->channels.assign(static_cast<size_t>(channels), {});
        out->sourceSampleRate = rate;
        out->sampleRate = rate;
    }
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    int64_t total = 0;
    std::vector<float*> planes(static_cast<size_t>(channels));
    bool draining = false;
    for (;;) {
        if (!draining) {
            rc = av_read_frame(format.get(), packet.get());
            if (rc < 0) {
                draining = true;
                avcodec_send_packet(ctx.get(), nullptr);
            } else {
                if (packet->stream_index == stream) avcodec_send_packet(ctx.get(), packet.get());
                av_packet_unref(packet.get());
            }
        }
        for (;;) {
            rc = avcodec_receive_frame(ctx.get(), frame.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
            if (rc < 0) {
                setError(error, "damaged audio data: " + avError(rc));
                return false;
            }
            const int n = frame->nb_samples;
            if (keepSamples && n > 0) {
                for (int c = 0; c < channels; ++c) {
                    auto& ch = out->channels[static_cast<size_t>(c)];
                    ch.resize(static_cast<size_t>(total + n));
                    planes[static_cast<size_t>(c)] = ch.data() + total;
                }
                const int got =
                    swr_convert(swr.get(), reinterpret_cast<uint8_t**>(planes.data()), n,
                                const_cast<const uint8_t**>(frame->extended_data), n);
                if (got < 0) {
                    setError(error, "cannot convert the decoded samples");
                    return false;
                }
            }
            total += n;
            av_frame_unref(frame.get());
            if (total > kMaxFrames) {
                setError(error, "longer than an hour");
                return false;
            }
        }
        if (draining && (rc == AVERROR_EOF || rc == AVERROR(EAGAIN))) break;
    }
    if (keepSamples)
        for (auto& ch : out->channels) ch.resize(static_cast<size_t>(total));
    *frames = total;
    return true;
}

}  // namespace

bool ffmpegDecodeM4aFile(const std::string& path, double targetRate, DecodedAudio* out,
                   std::string* error) {
    DecodedAudio decoded;
    int64_t frames = 0;
    if (!decodeFrames(path, true, &decoded, &frames, error)) return false;
    if (targetRate > 0 && targetRate != decoded.sourceSampleRate) {
        for (auto& ch : decoded.channels)
            ch = resampleChannel(ch.data(), ch.size(), decoded.sourceSampleRate, targetRate);
        decoded.sampleRate = targetRate;
    }
    *out = std::move(decoded);
    return true;
}

int64_t ffmpegM4aLengthInFrames(const std::string& path, std::string* error) {
    int64_t frames = 0;
    if (!decodeFrames(path, false, nullptr, &frames, error)) return -1;
    return frames;
}

}  // namespace krt
