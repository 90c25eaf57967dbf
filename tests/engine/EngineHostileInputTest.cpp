// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Standard MIDI Files that are damaged, huge in time or in tracks, and the
// render streamed block by block.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "EngineFixture.h"

using namespace enginetest;

namespace {

using Bytes = std::vector<uint8_t>;

void putBe(Bytes* b, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void putVar(Bytes* b, uint32_t v) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = v & 0x7F;
        v >>= 7;
    } while (v);
    while (n-- > 0) b->push_back(static_cast<uint8_t>(groups[n] | (n ? 0x80 : 0)));
}

// A track chunk from (delta, event bytes) pairs, with its end-of-track event.
Bytes track(const std::vector<std::pair<uint32_t, Bytes>>& events) {
    Bytes body;
    for (const auto& [delta, bytes] : events) {
        putVar(&body, delta);
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
    body.insert(body.end(), {0, 0xFF, 0x2F, 0});
    Bytes chunk{'M', 'T', 'r', 'k'};
    putBe(&chunk, static_cast<uint32_t>(body.size()), 4);
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

Bytes midiFile(const std::vector<Bytes>& tracks, int format = 1, int ticks = 96) {
    Bytes b{'M', 'T', 'h', 'd', 0, 0, 0, 6};
    putBe(&b, static_cast<uint32_t>(format), 2);
    putBe(&b, static_cast<uint32_t>(tracks.size()), 2);
    putBe(&b, static_cast<uint32_t>(ticks), 2);
    for (const auto& t : tracks) b.insert(b.end(), t.begin(), t.end());
    return b;
}

bool parse(const Bytes& b, std::vector<KRRenderEvent>* events, std::string* error) {
    return KRParseMidiFileEvents(b.data(), b.size(), events, error);
}

}  // namespace

TEST(EngineHostileMidi, RunningTickTotalsPastTheLimitAreRefused) {
    // Nine deltas of 0x0FFFFFFF: the ticks add up past 2^31.
    std::vector<std::pair<uint32_t, Bytes>> far;
    for (int i = 0; i < 9; ++i) far.push_back({0x0FFFFFFF, {0x90, 60, 100}});
    std::vector<KRRenderEvent> events;
    std::string error;
    EXPECT_FALSE(parse(midiFile({track(far)}, 0), &events, &error));
    EXPECT_NE(error.find("2^31 ticks"), std::string::npos) << error;
    // Seven of them stay below: read, with times far in the future (the render
    // command refuses lengths it cannot render).
    far.resize(7);
    ASSERT_TRUE(parse(midiFile({track(far)}, 0), &events, &error)) << error;
    ASSERT_EQ(events.size(), 7u);
    EXPECT_NEAR(events.back().time, 7.0 * 0x0FFFFFFF / 96 * 0.5, 1.0);
}

TEST(EngineHostileMidi, TracksMergeByTimeWithTheTempoOfAnyTrack) {
    // Track 0: note 60 at tick 0, tempo 60 bpm from tick 96. Track 1: note 61
    // at tick 0 (after track 0's at the same time), off at tick 192.
    const Bytes tempoTrack =
        track({{0, {0x90, 60, 90}}, {96, {0xFF, 0x51, 3, 0x0F, 0x42, 0x40}}, {96, {0x80, 60, 0}}});
    const Bytes noteTrack = track({{0, {0x91, 61, 80}},
                                   {0, {0xF7, 2, 0x01, 0x02}},  // an escaped message, skipped
                                   {192, {0x81, 61, 0}}});
    std::vector<KRRenderEvent> events;
    std::string error;
    ASSERT_TRUE(parse(midiFile({tempoTrack, noteTrack}), &events, &error)) << error;
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].data1, 60);
    EXPECT_EQ(events[1].data1, 61);
    EXPECT_EQ(events[1].channel, 1);
    // 96 ticks at 120 bpm (0.5 s), then 96 at 60 bpm (1 s).
    EXPECT_NEAR(events[2].time, 1.5, 1e-9);
    EXPECT_NEAR(events[3].time, 1.5, 1e-9);
    EXPECT_EQ(events[2].data1, 60);  // the earlier track first at equal times
}

TEST(EngineHostileMidi, ManyTracksAreAllReadInTimeOrder) {
    std::vector<Bytes> tracks;
    constexpr int kTracks = 20000;
    for (int i = 0; i < kTracks; ++i)
        tracks.push_back(track({{static_cast<uint32_t>(kTracks - i), {0x90, 60, 100}}}));
    std::vector<KRRenderEvent> events;
    std::string error;
    ASSERT_TRUE(parse(midiFile(tracks), &events, &error)) << error;
    ASSERT_EQ(events.size(), static_cast<size_t>(kTracks));
    for (size_t i = 1; i < events.size(); ++i) ASSERT_LE(events[i - 1].time, events[i].time);
    EXPECT_NEAR(events.back().time, kTracks / 96.0 * 0.5, 1e-9);
}

TEST(EngineHostileRender, StreamedBlocksAreTheWholeRenderAndTheSinkCanStop) {
    const std::string root = makeTempDir("hostile-render");
    writeSample(root + "/tone/single/69_v100.wav", 48000, 0.3f);
    writeArchive(root);
    const std::vector<KRRenderEvent> events = {{0.0, KRRenderEvent::Type::NoteOn, 0, 69, 100},
                                               {0.5, KRRenderEvent::Type::NoteOff, 0, 69, 0}};
    KRRenderOptions options;
    options.offlinePath = true;
    std::vector<std::vector<float>> whole;
    {
        PlayerHolder p(root);
        KRSamplerPlayer_renderEvents(p.get(), events, 1.0, options, &whole);
    }
    std::vector<std::vector<float>> streamed(2);
    size_t largestBlock = 0;
    {
        PlayerHolder p(root);
        EXPECT_TRUE(KRSamplerPlayer_renderEventsTo(
            p.get(), events, 1.0, options, [&](const float* const* ch, uint32_t count, uint32_t n) {
                EXPECT_EQ(count, 2u);
                largestBlock = std::max<size_t>(largestBlock, n);
                for (uint32_t c = 0; c < count; ++c)
                    streamed[c].insert(streamed[c].end(), ch[c], ch[c] + n);
                return true;
            }));
    }
    EXPECT_EQ(largestBlock, options.bufferFrames);
    ASSERT_EQ(streamed[0].size(), 48000u);
    ASSERT_EQ(whole[0].size(), 48000u);
    float peak = 0;
    for (size_t i = 0; i < whole[0].size(); ++i) {
        ASSERT_EQ(streamed[0][i], whole[0][i]) << i;
        peak = std::max(peak, std::fabs(whole[0][i]));
    }
    EXPECT_GT(peak, 0.05f);
    {
        PlayerHolder p(root);
        size_t blocks = 0;
        EXPECT_FALSE(KRSamplerPlayer_renderEventsTo(
            p.get(), events, 1.0, options,
            [&](const float* const*, uint32_t, uint32_t) { return ++blocks < 3; }));
        EXPECT_EQ(blocks, 3u);
    }
    fs::remove_all(root);
}
