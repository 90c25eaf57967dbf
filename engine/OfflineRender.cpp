#include "engine/OfflineRender.h"

#include <smf.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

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
        if (!core->loaderRunning) {
            // Nobody serves the requests: do it here.
            KRSamplerCore_serveRefills(core, &core->loaderBuffers);
            continue;
        }
        if (KRHostTimeSeconds() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void KRSamplerPlayer_renderEvents(KRSamplerPlayer* player, std::vector<KRRenderEvent> events,
                                  double seconds, const KRRenderOptions& options,
                                  std::vector<std::vector<float>>* out) {
    std::stable_sort(
        events.begin(), events.end(),
        [](const KRRenderEvent& a, const KRRenderEvent& b) { return a.time < b.time; });
    const setting* config = player->config;
    const double rate = config->audioAudioOutputDes.mSampleRate;
    const uint32_t channels =
        std::min(config->audioAudioOutputDes.mChannelsPerFrame, AudioBufferList::kMaxBuffers);
    const uint64_t total = static_cast<uint64_t>(std::max(seconds, 0.0) * rate);
    const uint32_t block = std::max(options.bufferFrames, 1u);
    out->assign(channels, std::vector<float>(total, 0.0f));

    std::vector<std::vector<float>> buffers(channels, std::vector<float>(block, 0.0f));
    AudioBufferList list;
    list.mNumberBuffers = channels;
    for (uint32_t c = 0; c < channels; ++c) {
        list.mBuffers[c].mNumberChannels = 1;
        list.mBuffers[c].mData = buffers[c].data();
    }
    const double sampleRateStride = config->audioCacheDes.mSampleRate / rate;
    const double referencePitchStride = options.referencePitch / config->file_referencePitch;

    // Render calls are stamped on a clock of their own: one buffer apart (real
    // time, online) or all at the same instant (too fast, offline).
    double clock = player->core.lastRenderTime + (options.offlinePath ? 0.0 : 1.0);
    size_t next = 0;
    double nextProgress = 1.0;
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
        for (uint32_t c = 0; c < channels; ++c)
            std::copy_n(buffers[c].data(), n, (*out)[c].data() + done);
        done += n;
        if (!options.offlinePath) KRSamplerCore_waitForRefills(&player->core, 5.0);
        if (options.progress && static_cast<double>(done) / rate >= nextProgress) {
            options.progress(static_cast<double>(done) / rate);
            nextProgress += 1.0;
        }
    }
    KRSamplerCore_flushMessages(&player->core);
}

namespace {

// Walks the chunk and event structure of a Standard MIDI File and says what is
// wrong with it, or nothing. libsmf stops the program on some damaged files,
// so it only ever sees files that pass this check.
std::string checkMidiStructure(const std::vector<uint8_t>& b) {
    auto be32 = [&](size_t at) {
        return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
               b[at + 3];
    };
    if (b.size() < 4 || std::memcmp(b.data(), "MThd", 4) != 0)
        return "not a Standard MIDI File (no MThd header)";
    if (b.size() < 14) return "damaged or truncated header";
    const uint32_t headerLength = be32(4);
    if (headerLength < 6 || 8 + static_cast<uint64_t>(headerLength) > b.size())
        return "damaged header";
    const int format = b[8] * 256 + b[9];
    if (format == 2) return "format 2 (independent sequences) is not supported";
    if (format > 2) return "damaged header: unknown format " + std::to_string(format);
    const int tracks = b[10] * 256 + b[11];
    if (tracks == 0) return "the header declares no tracks";
    if (b[12] & 0x80) return "uses SMPTE (frames per second) timing, which is not supported";
    if (b[12] == 0 && b[13] == 0) return "damaged header: zero ticks per quarter note";
    size_t at = 8 + headerLength;
    int found = 0;
    while (found < tracks) {
        if (at + 8 > b.size())
            return "damaged or truncated: " + std::to_string(found) + " of " +
                   std::to_string(tracks) + " tracks present";
        const uint32_t length = be32(at + 4);
        const bool isTrack = std::memcmp(b.data() + at, "MTrk", 4) == 0;
        at += 8;
        if (static_cast<uint64_t>(at) + length > b.size())
            return "damaged or truncated: a chunk runs past the end";
        if (!isTrack) {  // unknown chunks are skipped
            at += length;
            continue;
        }
        const size_t end = at + length;
        size_t i = at;
        uint8_t running = 0;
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
            if (i >= end) return "damaged track: event missing";
            uint8_t status = b[i];
            if (status == 0xFF) {
                if (i + 2 > end) return "damaged track: cut meta event";
                const uint8_t type = b[i + 1];
                i += 2;
                uint32_t len = 0;
                if (!varLength(&len) || i + len > end) return "damaged track: cut meta event";
                i += len;
                if (type == 0x2F) endOfTrack = true;
                running = 0;
            } else if (status == 0xF7) {
                // Valid in the format, but the MIDI file library stops on it.
                return "system-exclusive continuation (F7) events are not supported";
            } else if (status == 0xF0) {
                ++i;
                uint32_t len = 0;
                if (!varLength(&len) || i + len > end)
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
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (bytes.size() > (64u << 20)) {
        if (error) *error = path + ": too large for a MIDI file";
        return false;
    }
    std::string why;
    if (!KRParseMidiFileEvents(bytes.data(), bytes.size(), events, &why)) {
        if (error) *error = path + ": " + why;
        return false;
    }
    return true;
}

bool KRParseMidiFileEvents(const uint8_t* data, size_t length, std::vector<KRRenderEvent>* events,
                           std::string* error) {
    events->clear();
    const std::vector<uint8_t> bytes(data, data + length);
    const std::string problem = checkMidiStructure(bytes);
    if (!problem.empty()) {
        if (error) *error = problem;
        return false;
    }
    smf_t* smf = smf_load_from_memory(bytes.data(), static_cast<int>(bytes.size()));
    if (smf == nullptr) {
        if (error) *error = "the MIDI file could not be read";
        return false;
    }
    smf_event_t* event = nullptr;
    while ((event = smf_get_next_event(smf)) != nullptr) {
        if (smf_event_is_metadata(event) || event->midi_buffer_length < 1) continue;
        const uint8_t status = event->midi_buffer[0];
        const uint8_t type = status & 0xF0;
        const int32_t channel = status & 0x0F;
        const int32_t d1 = event->midi_buffer_length > 1 ? event->midi_buffer[1] & 0x7F : 0;
        const int32_t d2 = event->midi_buffer_length > 2 ? event->midi_buffer[2] & 0x7F : 0;
        KRRenderEvent e;
        e.time = event->time_seconds;
        e.channel = channel;
        switch (type) {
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
    smf_delete(smf);
    return true;
}
