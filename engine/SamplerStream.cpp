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

    const KRPreloadSlot* p = nullptr;
    if (slot != nullptr && voice->region.preloadId >= 0 &&
        voice->region.preloadId < slot->preloadSlotCount)
        p = &slot->preloadSlots[voice->region.preloadId];
    voice->filePosition.store(p != nullptr ? static_cast<uint32_t>(p->endFrame - p->startFrame) : 0,
                              std::memory_order_relaxed);
    for (int32_t i = 0; i < channels; ++i) {
        KRRingBuffer_clear(&voice->rings[i]);
        if (p == nullptr || p->channelData == nullptr || i >= slot->channelCount ||
            p->byteCount <= 0)
            continue;
        KRRingBuffer_produceBytes(&voice->rings[i], p->channelData[i], p->byteCount);
    }
    if (voice->state.loopEndFrame == 0)
        voice->state.loopEndFrame = static_cast<int32_t>(voice->noteLength);
}

uint32_t KRSamplerCore_readChunk(KRVoiceSlot* voice, const setting* config, uint32_t frames) {
    const int32_t channels = channelsOf(config);
    AudioBufferList* buffers = voice->streamBuffers;
    frames = clampChunk(voice, buffers, frames);
    const uint32_t got = readFrames(voice, channels, buffers,
                                    voice->filePosition.load(std::memory_order_relaxed), frames);
    copyToRings(voice, channels, buffers);
    return got;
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
        uint32_t n = static_cast<uint32_t>(core->chunkFrames);
        const uint32_t pos = voice->filePosition.load(std::memory_order_relaxed);
        const uint32_t loopEnd = static_cast<uint32_t>(std::max(voice->state.loopEndFrame, 0));
        if (pos + n > loopEnd) {
            const uint32_t k = pos < loopEnd ? loopEnd - pos : 0;
            KRSamplerCore_readChunk(voice, config, k);
            voice->filePosition.store(
                static_cast<uint32_t>(std::max(voice->state.loopStartFrame, 0)),
                std::memory_order_relaxed);
            n -= k;
        }
        const uint32_t got = KRSamplerCore_readChunk(voice, config, n);
        voice->filePosition.fetch_add(got, std::memory_order_relaxed);
        return m;
    }
    const int64_t r = static_cast<int64_t>(voice->noteLength) -
                      voice->filePosition.load(std::memory_order_relaxed);
    if (r > 0 && low) {
        if (!offline) {
            voice->refillRequested.store(true, std::memory_order_release);
            return m;
        }
        const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(r, core->chunkFrames));
        const uint32_t got = KRSamplerCore_readChunk(voice, config, n);
        voice->filePosition.fetch_add(got, std::memory_order_relaxed);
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
        uint32_t pos = v->filePosition.load(std::memory_order_relaxed);
        uint32_t c = static_cast<uint32_t>(core->chunkFrames);
        const uint32_t loopEnd = static_cast<uint32_t>(std::max(v->state.loopEndFrame, 0));
        if (v->state.loop && pos + c > loopEnd) {
            const uint32_t k = pos < loopEnd ? loopEnd - pos : 0;
            readFrames(v, channels, buffers, pos, std::min(k, c));
            if (v->refillRequested.load(std::memory_order_acquire))
                copyToRings(v, channels, buffers);
            c -= std::min(k, c);
            pos = static_cast<uint32_t>(std::max(v->state.loopStartFrame, 0));
            v->filePosition.store(pos, std::memory_order_relaxed);
        } else if (!v->state.loop) {
            c = pos < v->noteLength ? std::min(v->noteLength - pos, c) : 0;
        }
        uint32_t got = readFrames(v, channels, buffers, pos, c);
        if (v->refillRequested.load(std::memory_order_acquire))
            copyToRings(v, channels, buffers);
        else
            got = 0;
        v->filePosition.fetch_add(got, std::memory_order_relaxed);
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
