// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Streaming: preload copy at voice start, chunk reads, the refill check on the
// render thread, the loader thread's pass over the voices, the mode switch.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/SamplerPlayer.h"

namespace {

uint32_t smallestFill(const KRVoiceSlot* voice, int32_t channels) noexcept {
    if (channels <= 0) return 999999;
    int32_t m = KRRingBuffer_fillCount(&voice->rings[0]);
    for (int32_t c = 1; c < channels; ++c)
        m = std::min(m, KRRingBuffer_fillCount(&voice->rings[c]));
    return static_cast<uint32_t>(std::max(m, 0));
}

// Reads `frames` frames at `position` (counted from the region start) into
// `buffers`; returns the frames delivered (0 when there is no reader).
uint32_t readFrames(KRVoiceSlot* voice, int32_t channels, AudioBufferList* buffers,
                    uint32_t position, uint32_t frames) {
    buffers->mBuffers[0].mDataByteSize = 0;
    if (voice->fileReader == nullptr || frames == 0) return 0;
    if (buffers->mNumberBuffers < static_cast<uint32_t>(channels)) return 0;
    float* out[AudioBufferList::kMaxBuffers];
    for (int32_t c = 0; c < channels; ++c) out[c] = static_cast<float*>(buffers->mBuffers[c].mData);
    const int64_t frame = static_cast<int64_t>(voice->region.noteStartFrame) + position;
    const uint32_t got = KRSampleFileReader_read(voice->fileReader, frame, frames, out);
    buffers->mBuffers[0].mDataByteSize = got * static_cast<uint32_t>(sizeof(float));
    return got;
}

// Copies what the last read delivered into the rings; a channel whose ring lacks
// room skips this chunk.
void copyToRings(KRVoiceSlot* voice, int32_t channels, const AudioBufferList* buffers) {
    const int32_t bytes = static_cast<int32_t>(buffers->mBuffers[0].mDataByteSize);
    if (bytes <= 0) return;
    for (int32_t c = 0; c < channels; ++c)
        KRRingBuffer_produceBytes(&voice->rings[c], buffers->mBuffers[c].mData, bytes);
}

// Streams up to `frames` frames from the voice's file position into its rings
// and moves the position on. A looping voice wraps at the loop end as often as
// the chunk needs, so once it has wrapped only frames inside its loop reach the
// rings, whatever the loop's length. `keep` says whether the read is still
// wanted (the loader thread drops a chunk whose request was withdrawn).
// Returns the frames that reached the rings.
template <typename Keep>
uint32_t streamFrames(KRVoiceSlot* voice, int32_t channels, AudioBufferList* buffers,
                      uint32_t frames, Keep keep) {
    uint32_t pos = voice->filePosition.load(std::memory_order_relaxed);
    if (!voice->state.loop) {
        const uint32_t n = pos < voice->noteLength ? std::min(voice->noteLength - pos, frames) : 0;
        uint32_t got = readFrames(voice, channels, buffers, pos, n);
        if (!keep()) return 0;
        copyToRings(voice, channels, buffers);
        voice->filePosition.store(pos + got, std::memory_order_relaxed);
        return got;
    }
    const uint32_t loopStart = static_cast<uint32_t>(std::max(voice->state.loopStartFrame, 0));
    const uint32_t loopEnd = static_cast<uint32_t>(std::max(voice->state.loopEndFrame, 0));
    uint32_t total = 0;
    int emptyReads = 0;
    while (frames > 0 && loopStart < loopEnd) {
        if (pos >= loopEnd) pos = loopStart;
        const uint32_t k = std::min(frames, loopEnd - pos);
        const uint32_t got = readFrames(voice, channels, buffers, pos, k);
        if (!keep()) break;
        copyToRings(voice, channels, buffers);
        total += got;
        frames -= k;
        pos += got;
        if (got < k) {
            // The file ended before the loop end: its real end closes the loop.
            pos = loopStart;
            if (got == 0 && ++emptyReads > 1) break;
        } else {
            emptyReads = 0;
        }
    }
    voice->filePosition.store(pos, std::memory_order_relaxed);
    return total;
}

int32_t channelsOf(const setting* config) {
    return static_cast<int32_t>(
        std::min(config->audioCacheDes.mChannelsPerFrame, AudioBufferList::kMaxBuffers));
}

// Chunk size clamped to the stream buffers (a read never writes past them).
uint32_t clampChunk(const KRVoiceSlot* voice, const AudioBufferList* buffers, uint32_t frames) {
    const uint32_t capacity =
        buffers->mBuffers[0].mData == nullptr
            ? 0
            : static_cast<uint32_t>(KRSetting_refillChunkFrames(voice->config));
    return std::min(frames, capacity);
}

}  // namespace

void KRSamplerCore_fillFromPreload(KRVoiceSlot* voice, const setting* config, KRCacheSlot* slot) {
    const int32_t channels = channelsOf(config);
    voice->fileReader = slot != nullptr ? slot->fileReader : nullptr;
    int64_t length =
        static_cast<int64_t>(voice->region.noteEndFrame) - voice->region.noteStartFrame;
    // A region never reaches past the file's end: a voice whose data cannot
    // come would otherwise starve forever instead of ending.
    const int64_t fileFrames = slot != nullptr ? slot->frameCount : 0;
    length = std::min(length, fileFrames - voice->region.noteStartFrame);
    voice->noteLength = static_cast<uint32_t>(std::max<int64_t>(length, 0));

    if (voice->state.loopEndFrame == 0)
        voice->state.loopEndFrame = static_cast<int32_t>(voice->noteLength);
    // A loop can only cover frames the region has; one with nothing inside it
    // cannot be played as a loop, so the voice plays through instead.
    if (voice->state.loop) {
        voice->state.loopEndFrame = static_cast<int32_t>(
            std::min<int64_t>(voice->state.loopEndFrame, voice->noteLength));
        if (voice->state.loopStartFrame < 0 ||
            voice->state.loopStartFrame >= voice->state.loopEndFrame)
            voice->state.loop = false;
    }

    const KRPreloadSlot* p = nullptr;
    if (slot != nullptr && voice->region.preloadId >= 0 &&
        voice->region.preloadId < slot->preloadSlotCount)
        p = &slot->preloadSlots[voice->region.preloadId];
    int32_t preloaded = p != nullptr ? std::max(p->endFrame - p->startFrame, 0) : 0;
    int32_t bytes = p != nullptr ? p->byteCount : 0;
    // A loop that ends inside the preload: the rings take the preload only up
    // to the loop end, and the first refill wraps.
    if (voice->state.loop && preloaded > voice->state.loopEndFrame) {
        preloaded = voice->state.loopEndFrame;
        bytes = std::min(bytes, preloaded * static_cast<int32_t>(sizeof(float)));
    }
    voice->filePosition.store(static_cast<uint32_t>(preloaded), std::memory_order_relaxed);
    for (int32_t i = 0; i < channels; ++i) {
        KRRingBuffer_clear(&voice->rings[i]);
        if (p == nullptr || p->channelData == nullptr || i >= slot->channelCount || bytes <= 0)
            continue;
        KRRingBuffer_produceBytes(&voice->rings[i], p->channelData[i], bytes);
    }
}

uint32_t KRSamplerCore_readChunk(KRVoiceSlot* voice, const setting* config, uint32_t frames) {
    const int32_t channels = channelsOf(config);
    AudioBufferList* buffers = voice->streamBuffers;
    frames = clampChunk(voice, buffers, frames);
    return streamFrames(voice, channels, buffers, frames, [] { return true; });
}

uint32_t KRSamplerCore_refillCheck(KRSamplerCore* core, KRVoiceSlot* voice) noexcept {
    const setting* config = core->config;
    const uint32_t m = smallestFill(voice, core->channelCount);
    if (voice->refillRequested.load(std::memory_order_acquire)) return m;
    const bool low = static_cast<int64_t>(m) <= core->thresholdBytes;
    const bool offline = voice->offline.load(std::memory_order_relaxed);
    if (voice->state.loop) {
        if (!low) return m;
        if (!offline) {
            voice->refillRequested.store(true, std::memory_order_release);
            return m;
        }
        KRSamplerCore_readChunk(voice, config, static_cast<uint32_t>(core->chunkFrames));
        return m;
    }
    const int64_t r = static_cast<int64_t>(voice->noteLength) -
                      voice->filePosition.load(std::memory_order_relaxed);
    if (r > 0 && low) {
        if (!offline) {
            voice->refillRequested.store(true, std::memory_order_release);
            return m;
        }
        KRSamplerCore_readChunk(voice, config,
                                static_cast<uint32_t>(std::min<int64_t>(r, core->chunkFrames)));
    }
    return m;
}

int32_t KRSamplerCore_serveRefills(KRSamplerCore* core, AudioBufferList* buffers) {
    const int32_t channels = core->channelCount;
    int32_t served = 0;
    const int32_t n = core->voiceCount;
    for (int32_t i = 0; i < n; ++i) {
        KRVoiceSlot* v = &core->voices[i];
        if (v->free.load(std::memory_order_acquire) ||
            !v->refillRequested.load(std::memory_order_acquire) ||
            v->loading.load(std::memory_order_acquire))
            continue;
        // Claim first, then check again: a slot that ended and was taken anew
        // in between is left alone (the starter looks at `loading` after taking it).
        v->loading.store(true, std::memory_order_seq_cst);
        if (v->free.load(std::memory_order_seq_cst) ||
            !v->refillRequested.load(std::memory_order_seq_cst)) {
            v->loading.store(false, std::memory_order_release);
            continue;
        }
        streamFrames(v, channels, buffers, static_cast<uint32_t>(core->chunkFrames), [v] {
            return v->refillRequested.load(std::memory_order_acquire);
        });
        v->loading.store(false, std::memory_order_release);
        v->refillRequested.store(false, std::memory_order_release);
        ++served;
    }
    return served;
}

void KRSamplerCore_updateMode(KRSamplerCore* core, double now) noexcept {
    const double gap = now - core->lastRenderTime;
    core->lastRenderTime = now;
    // Calls less than 3 ms apart mean rendering faster than real time, unless
    // a sound device paces them: then small buffers (64 frames are 1.3 ms) or a
    // burst of late callbacks still come in real time, and the loader thread
    // keeps up; the render thread must not read files then.
    const bool fast = !(gap >= 0.003) && !core->pacedByDevice.load(std::memory_order_relaxed);
    if (fast) {
        if (!core->offline.load(std::memory_order_relaxed)) {
            for (int32_t i = 0; i < core->voiceCount; ++i)
                core->voices[i].offline.store(true, std::memory_order_relaxed);
            core->offline.store(true, std::memory_order_relaxed);
            KRSamplerCore_postMessage(core, kKREngineMessageOffline, 0, 0);
        }
        core->onlineCountdown = core->onlineCountdownReload;
        return;
    }
    if (!core->offline.load(std::memory_order_relaxed)) return;
    if (core->onlineCountdown != 0) {
        --core->onlineCountdown;
        return;
    }
    core->onlineCountdown = core->onlineCountdownReload;
    for (int32_t i = 0; i < core->voiceCount; ++i)
        core->voices[i].offline.store(false, std::memory_order_relaxed);
    core->offline.store(false, std::memory_order_relaxed);
    KRSamplerCore_postMessage(core, kKREngineMessageOnline, 0, 0);
}
