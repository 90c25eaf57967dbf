// m4a sample files: length and decoding through FFmpeg. The fixture is encoded
// by the test itself (ALAC in an MPEG-4 container, lossless, so its length is exact).

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>

#include "library/FileHelper.h"
#include "library/KRAudioFile.h"
#include "platform/AudioFileReader.h"
#include "platform/M4aDecoder.h"
#include "tests/library/TestSupport.h"

namespace {

// Writes `frames` of a 441 Hz sine as mono ALAC m4a at `rate`; false when this
// FFmpeg has no ALAC encoder.
bool writeM4a(const std::string& path, int frames, int rate) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_ALAC);
    if (!codec) return false;
    AVFormatContext* fmt = nullptr;
    if (avformat_alloc_output_context2(&fmt, nullptr, "ipod", path.c_str()) < 0) return false;
    AVStream* st = avformat_new_stream(fmt, nullptr);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_fmt = AV_SAMPLE_FMT_S16P;
    ctx->sample_rate = rate;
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
    const int chunk = ctx->frame_size > 0 ? ctx->frame_size : 1024;
    for (int done = 0; ok && done < frames; done += chunk) {
        const int n = std::min(chunk, frames - done);
        frame->nb_samples = n;
        frame->format = ctx->sample_fmt;
        av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
        frame->sample_rate = rate;
        ok = av_frame_get_buffer(frame, 0) >= 0;
        auto* s = reinterpret_cast<int16_t*>(frame->data[0]);
        for (int i = 0; ok && i < n; ++i)
            s[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 441.0 * (done + i) / rate));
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

TEST(M4a, LengthAndDecoding) {
    testsupport::TempDir dir;
    const std::string path = dir / "60_v100_ls100_le9000.m4a";
    if (!writeM4a(path, 10000, 44100)) GTEST_SKIP() << "no ALAC encoder in this FFmpeg";
    EXPECT_EQ(FileHelper::getLengthInFramesOfAudioFile(path), 10000);
    KRAudioFile file;
    EXPECT_EQ(file.extractInfoFromFile(path), "");
    EXPECT_EQ(file.lengthInFrame(), 10000);
    EXPECT_EQ(file.endLoop(), 9000);

    krt::DecodedAudio audio;
    std::string error;
    ASSERT_TRUE(krt::decodeAudioFile(path, 0, &audio, &error)) << error;
    EXPECT_EQ(audio.sourceSampleRate, 44100);
    ASSERT_EQ(audio.channels.size(), 1u);
    ASSERT_EQ(audio.frames(), 10000u);
    EXPECT_NEAR(audio.channels[0][100], 8000 * std::sin(2 * M_PI * 441.0 * 100 / 44100) / 32768,
                1e-4);
    ASSERT_TRUE(krt::decodeAudioFile(path, 48000, &audio, &error)) << error;
    EXPECT_NEAR(static_cast<double>(audio.frames()), 10000 * 48000.0 / 44100, 20);
}

TEST(M4a, DamagedFilesGiveAReason) {
    testsupport::TempDir dir;
    testsupport::writeText(dir / "60_v1.m4a", "definitely not an mpeg-4 file");
    std::string error;
    EXPECT_EQ(krt::m4aLengthInFrames(dir / "60_v1.m4a", &error), -1);
    EXPECT_FALSE(error.empty());
    krt::DecodedAudio audio;
    EXPECT_FALSE(krt::decodeAudioFile(dir / "60_v1.m4a", 0, &audio, &error));
    EXPECT_FALSE(krt::decodeM4aFile(dir / "missing.m4a", 0, &audio, &error));
}

}  // namespace
