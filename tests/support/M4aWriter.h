// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Writes small m4a fixtures with FFmpeg: ALAC (lossless, so the decoded samples
// are the written ones) or AAC (what recorded libraries usually hold, with the
// encoder's priming frames).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace testsupport {

enum class M4aCodec { Alac, Aac };

// Mono `samples` (-1..1) at `rate`; false when this FFmpeg lacks the encoder.
inline bool writeM4aSamples(const std::string& path, const std::vector<float>& samples, int rate,
                            M4aCodec which = M4aCodec::Alac) {
    const AVCodec* codec =
        avcodec_find_encoder(which == M4aCodec::Alac ? AV_CODEC_ID_ALAC : AV_CODEC_ID_AAC);
    if (!codec) return false;
    AVFormatContext* fmt = nullptr;
    if (avformat_alloc_output_context2(&fmt, nullptr, "ipod", path.c_str()) < 0) return false;
    AVStream* st = avformat_new_stream(fmt, nullptr);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_fmt = which == M4aCodec::Alac ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_FLTP;
    ctx->sample_rate = rate;
    if (which == M4aCodec::Aac) ctx->bit_rate = 192000;
    av_channel_layout_default(&ctx->ch_layout, 1);
    ctx->time_base = {1, rate};
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    bool ok = avcodec_open2(ctx, codec, nullptr) >= 0 &&
              avcodec_parameters_from_context(st->codecpar, ctx) >= 0;
    st->time_base = ctx->time_base;
    ok = ok && avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
         avformat_write_header(fmt, nullptr) >= 0;
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    auto drain = [&](AVFrame* f) {
        if (avcodec_send_frame(ctx, f) < 0) return false;
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            av_packet_rescale_ts(pkt, ctx->time_base, st->time_base);
            pkt->stream_index = st->index;
            if (av_interleaved_write_frame(fmt, pkt) < 0) return false;
        }
        return true;
    };
    const int frames = static_cast<int>(samples.size());
    const int chunk = ctx->frame_size > 0 ? ctx->frame_size : 1024;
    for (int done = 0; ok && done < frames; done += chunk) {
        const int n = std::min(chunk, frames - done);
        frame->nb_samples = n;
        frame->format = ctx->sample_fmt;
        av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
        frame->sample_rate = rate;
        ok = av_frame_get_buffer(frame, 0) >= 0;
        for (int i = 0; ok && i < n; ++i) {
            const float x = std::clamp(samples[static_cast<size_t>(done + i)], -1.0f, 1.0f);
            if (which == M4aCodec::Alac)
                reinterpret_cast<int16_t*>(frame->data[0])[i] =
                    static_cast<int16_t>(std::lround(x * 32767.0f));
            else
                reinterpret_cast<float*>(frame->data[0])[i] = x;
        }
        frame->pts = done;
        ok = ok && drain(frame);
        av_frame_unref(frame);
    }
    ok = ok && drain(nullptr) && av_write_trailer(fmt) >= 0;
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avio_closep(&fmt->pb);
    avformat_free_context(fmt);
    return ok;
}

}  // namespace testsupport
