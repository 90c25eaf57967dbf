#include "engine/OfflineRender.h"

#include <smf.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

#include "platform/Paths.h"

bool KRSamplerCore_waitForRefills(KRSamplerCore* core, double timeoutSeconds) {
    const double deadline = KRHostTimeSeconds() + timeoutSeconds;
    for (;;) {
        bool pending = false;
        for (int32_t i = 0; i < core->voiceCount && !pending; ++i) {
            const KRVoiceSlot& v = core->voices[i];
            pending = !v.free.load(std::memory_order_acquire) && v.refillRequested.load(std::memory_order_acquire);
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

void KRSamplerPlayer_renderEvents(KRSamplerPlayer* player, std::vector<KRRenderEvent> events, double seconds,
                                  const KRRenderOptions& options, std::vector<std::vector<float>>* out) {
    std::stable_sort(events.begin(), events.end(),
                     [](const KRRenderEvent& a, const KRRenderEvent& b) { return a.time < b.time; });
    const setting* config = player->config;
    const double rate = config->audioAudioOutputDes.mSampleRate;
    const uint32_t channels = std::min(config->audioAudioOutputDes.mChannelsPerFrame, AudioBufferList::kMaxBuffers);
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
                case KRRenderEvent::Type::NoteOff: KRSamplerPlayer_noteOff(player, e.data1, e.channel); break;
                case KRRenderEvent::Type::PitchBend: KRSamplerPlayer_setPitchBend(player, e.data1, e.channel); break;
                case KRRenderEvent::Type::Sustain:
                    KRSamplerPlayer_setSustainPedal(player, e.data2 != 0, e.channel);
                    break;
                case KRRenderEvent::Type::AllNotesOff: KRSamplerPlayer_releaseChannel(player, e.channel); break;
            }
        }
        for (uint32_t c = 0; c < channels; ++c) list.mBuffers[c].mDataByteSize = n * sizeof(float);
        if (!options.offlinePath) clock += static_cast<double>(n) / rate;
        if (options.effects)
            KRSamplerPlayer_renderWithEffects(player, &list, n, clock, sampleRateStride, referencePitchStride,
                                              options.masterVolume);
        else
            KRSamplerCore_render(&player->core, &list, n, clock, sampleRateStride, referencePitchStride);
        for (uint32_t c = 0; c < channels; ++c) std::copy_n(buffers[c].data(), n, (*out)[c].data() + done);
        done += n;
        if (!options.offlinePath) KRSamplerCore_waitForRefills(&player->core, 5.0);
        if (options.progress && static_cast<double>(done) / rate >= nextProgress) {
            options.progress(static_cast<double>(done) / rate);
            nextProgress += 1.0;
        }
    }
    KRSamplerCore_flushMessages(&player->core);
}

bool KRLoadMidiFileEvents(const std::string& path, std::vector<KRRenderEvent>* events, std::string* error) {
    events->clear();
    if (!krt::paths::isRegularFile(path)) {
        if (error) *error = path + ": no such file";
        return false;
    }
    {
        std::ifstream in(path, std::ios::binary);
        char magic[4] = {};
        in.read(magic, 4);
        if (in.gcount() != 4 || std::string(magic, 4) != "MThd") {
            if (error) *error = path + ": not a Standard MIDI File (no MThd header)";
            return false;
        }
    }
    smf_t* smf = smf_load(path.c_str());
    if (smf == nullptr) {
        if (error) *error = path + ": the MIDI file is damaged or truncated";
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
            default: continue;
        }
        events->push_back(e);
    }
    smf_delete(smf);
    return true;
}
