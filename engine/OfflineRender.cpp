// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "engine/OfflineRender.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/FileIO.h"
#include "platform/Paths.h"

bool KRSamplerCore_waitForRefills(KRSamplerCore* core, double timeoutSeconds) {
    const double deadline = KRHostTimeSeconds() + timeoutSeconds;
    for (;;) {
        bool pending = false;
        for (int32_t i = 0; i < core->voiceCount && !pending; ++i) {
            const KRVoiceSlot& v = core->voices[i];
            pending = !v.free.load(std::memory_order_acquire) &&
                      v.refillRequested.load(std::memory_order_acquire);
        }
        if (!pending) return true;
        KRSamplerCore_wakeLoader(core);
        if (!core->loaderRunning) {
            // Nobody serves the requests: do it here.
            KRSamplerCore_serveRefills(core, &core->loaderBuffers);
            continue;
        }
        if (KRHostTimeSeconds() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

bool KRSamplerPlayer_renderEventsTo(KRSamplerPlayer* player, std::vector<KRRenderEvent> events,
                                    double seconds, const KRRenderOptions& options,
                                    const KRRenderSink& sink) {
    std::stable_sort(
        events.begin(), events.end(),
        [](const KRRenderEvent& a, const KRRenderEvent& b) { return a.time < b.time; });
    const setting* config = player->config;
    const double rate = config->audioAudioOutputDes.mSampleRate;
    const uint32_t channels =
        std::min(config->audioAudioOutputDes.mChannelsPerFrame, AudioBufferList::kMaxBuffers);
    const uint64_t total = static_cast<uint64_t>(std::max(seconds, 0.0) * rate);
    const uint32_t block = std::max(options.bufferFrames, 1u);

    std::vector<std::vector<float>> buffers(channels, std::vector<float>(block, 0.0f));
    std::vector<const float*> pointers(channels);
    AudioBufferList list;
    list.mNumberBuffers = channels;
    for (uint32_t c = 0; c < channels; ++c) {
        list.mBuffers[c].mNumberChannels = 1;
        list.mBuffers[c].mData = buffers[c].data();
        pointers[c] = buffers[c].data();
    }
    const double sampleRateStride = config->audioCacheDes.mSampleRate / rate;
    const double referencePitchStride = options.referencePitch / config->file_referencePitch;

    // Render calls are stamped on a clock of their own: one buffer apart (real
    // time, online) or all at the same instant (too fast, offline).
    double clock = player->core.lastRenderTime + (options.offlinePath ? 0.0 : 1.0);
    size_t next = 0;
    double nextProgress = 1.0;
    bool complete = true;
    for (uint64_t done = 0; done < total;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(block, total - done));
        const double now = static_cast<double>(done) / rate;
        // Events due before the end of this buffer start at its beginning.
        while (next < events.size() && events[next].time < now + static_cast<double>(n) / rate) {
            const KRRenderEvent& e = events[next++];
            switch (e.type) {
                case KRRenderEvent::Type::NoteOn:
                    if (e.data2 > 0)
                        KRSamplerPlayer_noteOn(player, e.data1, e.data2, e.channel);
                    else
                        KRSamplerPlayer_noteOff(player, e.data1, e.channel);
                    break;
                case KRRenderEvent::Type::NoteOff:
                    KRSamplerPlayer_noteOff(player, e.data1, e.channel);
                    break;
                case KRRenderEvent::Type::PitchBend:
                    KRSamplerPlayer_setPitchBend(player, e.data1, e.channel);
                    break;
                case KRRenderEvent::Type::Sustain:
                    KRSamplerPlayer_setSustainPedal(player, e.data2 != 0, e.channel);
                    break;
                case KRRenderEvent::Type::AllNotesOff:
                    KRSamplerPlayer_releaseChannel(player, e.channel);
                    break;
            }
        }
        for (uint32_t c = 0; c < channels; ++c) list.mBuffers[c].mDataByteSize = n * sizeof(float);
        // Each call is stamped with the start of its buffer, as a host clock would.
        const double stamp = options.offlinePath ? clock : clock + now;
        if (options.effects)
            KRSamplerPlayer_renderWithEffects(player, &list, n, stamp, sampleRateStride,
                                              referencePitchStride, options.masterVolume);
        else
            KRSamplerCore_render(&player->core, &list, n, stamp, sampleRateStride,
                                 referencePitchStride);
        done += n;
        if (!options.offlinePath) KRSamplerCore_waitForRefills(&player->core, 5.0);
        if (!sink(pointers.data(), channels, n)) {
            complete = false;
            break;
        }
        if (options.progress && static_cast<double>(done) / rate >= nextProgress) {
            options.progress(static_cast<double>(done) / rate);
            nextProgress += 1.0;
        }
    }
    KRSamplerCore_flushMessages(&player->core);
    return complete;
}

KRNoteSound KRSamplerPlayer_noteSound(const KRSamplerPlayer* player, int32_t note,
                                      int32_t channel) {
    if (channel < 0 || channel >= player->channelCount) channel = 0;
    const int32_t category = player->channelStates[channel].categoryIndex;
    const KRNoteDes* des =
        KRNoteMapping_getNoteDes(&player->noteMapping, category, channel, note, note, false);
    if (des == nullptr || des == player->noteMapping.emptyNoteDes || des->endNote == 0)
        return KRNoteSound::NoSample;
    const KRSamplerCore& core = player->core;
    for (int32_t v = 0; v < des->velocityCount; ++v) {
        const KRPlayVelocity& layer = des->velocities[v];
        for (int32_t i = 0; i < layer.instructionCount; ++i) {
            const KRSampleRegion* region = layer.instructions[i].region;
            if (region == nullptr || region->cacheId < 0 || region->cacheId >= core.cacheSlotCount)
                continue;
            if (core.cacheSlots[region->cacheId].frameCount > 0) return KRNoteSound::Playable;
        }
    }
    return KRNoteSound::Unreadable;
}

void KRSamplerPlayer_renderEvents(KRSamplerPlayer* player, std::vector<KRRenderEvent> events,
                                  double seconds, const KRRenderOptions& options,
                                  std::vector<std::vector<float>>* out) {
    const setting* config = player->config;
    const double rate = config->audioAudioOutputDes.mSampleRate;
    const uint32_t channels =
        std::min(config->audioAudioOutputDes.mChannelsPerFrame, AudioBufferList::kMaxBuffers);
    const uint64_t total = static_cast<uint64_t>(std::max(seconds, 0.0) * rate);
    out->assign(channels, std::vector<float>(total, 0.0f));
    uint64_t at = 0;
    KRSamplerPlayer_renderEventsTo(
        player, std::move(events), seconds, options,
        [&](const float* const* data, uint32_t count, uint32_t frames) {
            for (uint32_t c = 0; c < count; ++c) std::copy_n(data[c], frames, (*out)[c].data() + at);
            at += frames;
            return true;
        });
}

namespace {

// One channel event or tempo change of a track, in file order.
struct RawEvent {
    uint64_t tick;
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
};
struct TempoChange {
    uint64_t tick;
    uint32_t microsecondsPerQuarter;
};

// Event times are kept below this many ticks (what a signed 32-bit count
// holds); a file whose running total goes beyond it is damaged.
constexpr uint64_t kMostTicks = 0x7FFFFFFF;

// Walks the chunk and event structure of a Standard MIDI File, collecting the
// channel events and tempo changes with their tick times; says what is wrong
// with the file, or nothing. The events of every track are appended in track
// order, so a stable sort by tick gives the order in which the tracks play.
std::string readMidiStructure(const uint8_t* b, size_t size, int* ticksPerQuarter,
                              std::vector<RawEvent>* events, std::vector<TempoChange>* tempos) {
    auto be32 = [&](size_t at) {
        return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
               b[at + 3];
    };
    if (size < 4 || std::memcmp(b, "MThd", 4) != 0)
        return "not a Standard MIDI File (no MThd header)";
    if (size < 14) return "damaged or truncated header";
    const uint32_t headerLength = be32(4);
    if (headerLength < 6 || 8 + static_cast<uint64_t>(headerLength) > size)
        return "damaged header";
    const int format = b[8] * 256 + b[9];
    if (format == 2) return "format 2 (independent sequences) is not supported";
    if (format > 2) return "damaged header: unknown format " + std::to_string(format);
    const int tracks = b[10] * 256 + b[11];
    if (tracks == 0) return "the header declares no tracks";
    if (b[12] & 0x80) return "uses SMPTE (frames per second) timing, which is not supported";
    if (b[12] == 0 && b[13] == 0) return "damaged header: zero ticks per quarter note";
    *ticksPerQuarter = b[12] * 256 + b[13];
    size_t at = 8 + headerLength;
    int found = 0;
    while (found < tracks) {
        if (at + 8 > size)
            return "damaged or truncated: " + std::to_string(found) + " of " +
                   std::to_string(tracks) + " tracks present";
        const uint32_t length = be32(at + 4);
        const bool isTrack = std::memcmp(b + at, "MTrk", 4) == 0;
        at += 8;
        if (static_cast<uint64_t>(at) + length > size)
            return "damaged or truncated: a chunk runs past the end";
        if (!isTrack) {  // unknown chunks are skipped
            at += length;
            continue;
        }
        const size_t end = at + length;
        size_t i = at;
        uint8_t running = 0;
        uint64_t tick = 0;
        auto varLength = [&](uint32_t* value) {
            *value = 0;
            for (int k = 0; k < 4; ++k) {
                if (i >= end) return false;
                const uint8_t c = b[i++];
                *value = (*value << 7) | (c & 0x7F);
                if ((c & 0x80) == 0) return true;
            }
            return false;
        };
        bool endOfTrack = false;
        while (i < end && !endOfTrack) {
            uint32_t delta = 0;
            if (!varLength(&delta)) return "damaged track: bad event time";
            tick += delta;
            if (tick > kMostTicks) return "damaged track: event times run past 2^31 ticks";
            if (i >= end) return "damaged track: event missing";
            uint8_t status = b[i];
            if (status == 0xFF) {
                if (i + 2 > end) return "damaged track: cut meta event";
                const uint8_t type = b[i + 1];
                i += 2;
                uint32_t len = 0;
                if (!varLength(&len) || len > end - i) return "damaged track: cut meta event";
                if (type == 0x51 && len == 3) {
                    const uint32_t tempo = (uint32_t{b[i]} << 16) | (uint32_t{b[i + 1]} << 8) | b[i + 2];
                    if (tempo > 0) tempos->push_back({tick, tempo});
                }
                i += len;
                if (type == 0x2F) endOfTrack = true;
                running = 0;
            } else if (status == 0xF0 || status == 0xF7) {
                // System exclusive, or its continuation / an escaped message:
                // skipped with their bytes.
                ++i;
                uint32_t len = 0;
                if (!varLength(&len) || len > end - i)
                    return "damaged track: cut system-exclusive event";
                i += len;
                running = 0;
            } else {
                if (status & 0x80) {
                    ++i;
                    running = status;
                } else if (running == 0) {
                    return "damaged track: data byte without a status";
                } else {
                    status = running;
                }
                if (status >= 0xF0) return "damaged track: unexpected system message";
                const int dataBytes = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
                if (i + dataBytes > end) return "damaged track: cut event";
                for (int k = 0; k < dataBytes; ++k)
                    if (b[i + k] & 0x80) return "damaged track: bad data byte";
                events->push_back(
                    {tick, status, b[i], dataBytes > 1 ? b[i + 1] : uint8_t{0}});
                i += dataBytes;
            }
        }
        if (!endOfTrack) return "damaged track: no end-of-track event";
        at = end;
        ++found;
    }
    return {};
}

}  // namespace

bool KRLoadMidiFileEvents(const std::string& path, std::vector<KRRenderEvent>* events,
                          std::string* error) {
    events->clear();
    if (!krt::paths::isRegularFile(path)) {
        if (error) *error = path + ": no such file";
        return false;
    }
    std::vector<uint8_t> bytes;
    std::string why;
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) > (64u << 20) && !ec) {
        if (error) *error = path + ": too large for a MIDI file";
        return false;
    }
    if (!krt::readWholeFile(path, &bytes, &why)) {
        if (error) *error = why;
        return false;
    }
    if (bytes.size() > (64u << 20)) {
        if (error) *error = path + ": too large for a MIDI file";
        return false;
    }
    if (!KRParseMidiFileEvents(bytes.data(), bytes.size(), events, &why)) {
        if (error) *error = path + ": " + why;
        return false;
    }
    return true;
}

bool KRParseMidiFileEvents(const uint8_t* data, size_t length, std::vector<KRRenderEvent>* events,
                           std::string* error) {
    events->clear();
    int ticksPerQuarter = 0;
    std::vector<RawEvent> raw;
    std::vector<TempoChange> tempos;
    const std::string problem = readMidiStructure(data, length, &ticksPerQuarter, &raw, &tempos);
    if (!problem.empty()) {
        if (error) *error = problem;
        return false;
    }
    // Tracks play side by side: merged by time, earlier tracks first at equal
    // times. A tempo change holds from its tick on; the last one at a tick wins.
    const auto byTick = [](const auto& a, const auto& b) { return a.tick < b.tick; };
    std::stable_sort(raw.begin(), raw.end(), byTick);
    std::stable_sort(tempos.begin(), tempos.end(), byTick);
    uint64_t tempoTick = 0;
    double tempoSeconds = 0;
    double secondsPerTick = 0.5 / ticksPerQuarter;  // 120 beats per minute until told
    size_t nextTempo = 0;
    events->reserve(raw.size());
    for (const RawEvent& r : raw) {
        while (nextTempo < tempos.size() && tempos[nextTempo].tick <= r.tick) {
            const TempoChange& t = tempos[nextTempo++];
            tempoSeconds += static_cast<double>(t.tick - tempoTick) * secondsPerTick;
            tempoTick = t.tick;
            secondsPerTick = t.microsecondsPerQuarter / 1e6 / ticksPerQuarter;
        }
        KRRenderEvent e;
        e.time = tempoSeconds + static_cast<double>(r.tick - tempoTick) * secondsPerTick;
        e.channel = r.status & 0x0F;
        const int32_t d1 = r.data1, d2 = r.data2;
        switch (r.status & 0xF0) {
            case 0x90:
                e.type = d2 > 0 ? KRRenderEvent::Type::NoteOn : KRRenderEvent::Type::NoteOff;
                e.data1 = d1;
                e.data2 = d2;
                break;
            case 0x80:
                e.type = KRRenderEvent::Type::NoteOff;
                e.data1 = d1;
                break;
            case 0xE0:
                e.type = KRRenderEvent::Type::PitchBend;
                e.data1 = d1 + 128 * d2;
                break;
            case 0xB0:
                if (d1 == 64) {
                    e.type = KRRenderEvent::Type::Sustain;
                    e.data2 = d2 >= 64 ? 1 : 0;
                } else if (d1 == 123) {
                    e.type = KRRenderEvent::Type::AllNotesOff;
                } else {
                    continue;
                }
                break;
            default:
                continue;
        }
        events->push_back(e);
    }
    return true;
}
