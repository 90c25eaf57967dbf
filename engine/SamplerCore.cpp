// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Set-up and teardown of the sampler core and player, the voice filter, the
// modulators, and the render thread's message queue.

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/SamplerPlayer.h"
#include "platform/Log.h"

namespace {

constexpr int32_t kMessageCapacity = 4096 * 4;

AudioBufferList makeBufferList(const AudioStreamBasicDescription& des, int32_t frames) {
    AudioBufferList list;
    const bool nonInterleaved = (des.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    const uint32_t channels = des.mChannelsPerFrame;
    const uint32_t buffers = nonInterleaved ? std::min(channels, AudioBufferList::kMaxBuffers) : 1;
    list.mNumberBuffers = buffers;
    for (uint32_t b = 0; b < buffers; ++b) {
        const uint32_t bytes = static_cast<uint32_t>(frames) * des.mBytesPerFrame;
        list.mBuffers[b].mNumberChannels = nonInterleaved ? 1 : channels;
        list.mBuffers[b].mDataByteSize = bytes;
        list.mBuffers[b].mData = std::calloc(bytes > 0 ? bytes : 1, 1);
    }
    return list;
}

void freeBufferList(AudioBufferList* list) {
    for (uint32_t b = 0; b < list->mNumberBuffers; ++b) std::free(list->mBuffers[b].mData);
    *list = AudioBufferList{};
}

void initVoice(KRSamplerCore* core, KRVoiceSlot* v, const setting* config) {
    v->offline.store(false);
    v->free.store(true);
    v->loading.store(false);
    v->active.store(false);
    v->owner = nullptr;
    v->config = config;
    v->region = KRSampleRegion{-1, 0, 0, 0, -1, -1};
    v->state = KRPlayState{};
    v->state.pitchShiftStride = 1.0f;
    v->state.pitchBend = 1.0f;
    v->state.vibratoDepth = 1.0f;
    v->fileReader = nullptr;
    v->framesPlayed.store(0);
    v->noteLength = 0;
    v->readCarry = 0;
    v->refillRequested.store(false);
    v->filePosition.store(0);
    v->streamBuffers = &core->streamBuffers;
    v->fadeOutRamp = core->fadeOutRamp;
    v->fadeInRamp = nullptr;
    v->positionScratch = core->positionScratch;
    v->channelScratch = core->channelScratch;

    const float outRate = static_cast<float>(config->audioAudioOutputDes.mSampleRate);
    KRVoiceFilter_init(&v->voiceFilter, 8, outRate, 500.0f);

    KRModulator& t = v->tremoloModulator;
    t.phase = 0;
    t.ratePhase = 0;
    t.rate = 4.5f;
    t.rateModRate = 0.18181819f;
    t.rateModDepth = 0.1f;
    t.depthModDepth = 0.1f;
    t.depth = 0;  // no tremolo swing until a depth is set
    t.pendingDepth.store(0);
    t.sampleRate = outRate;
    t.scale = 5.9794707f;
    t.elapsed = 0;
    t.lastStep = 0;
    t.depthChanged.store(false);
    v->tremoloGain = 1.0f;

    KRModulator& m = v->vibratoModulator;
    m.phase = 0;
    m.ratePhase = 0;
    m.rate = 28.274334f;
    m.rateModRate = 1.1423974f;
    m.rateModDepth = 0.1f;
    m.depthModDepth = 0.1f;
    m.depth = 1.0f;
    m.pendingDepth.store(1.0f);
    m.sampleRate = outRate;
    m.scale = 0.2f;
    m.elapsed = 0;
    m.lastStep = 0;
    m.depthChanged.store(false);

    v->rings = new KRRingBuffer[static_cast<size_t>(std::max(core->channelCount, 1))];
    for (int32_t c = 0; c < core->channelCount; ++c)
        KRRingBuffer_init(&v->rings[c], core->ringLength, true);
}

void loaderThreadBody(KRSamplerCore* core);

}  // namespace

double KRHostTimeSeconds() noexcept {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------------------
// Modulators

float KRModulator_step(KRModulator* m, uint32_t frames) noexcept {
    m->ratePhase += m->lastStep * m->rateModRate;
    const float w = std::sin(m->ratePhase);
    m->phase += m->lastStep *
                static_cast<float>(m->rate * (1.0 + static_cast<double>(m->rateModDepth * w)));
    if (m->depthChanged.load(std::memory_order_acquire)) {
        m->depth = m->pendingDepth.load(std::memory_order_relaxed);
        m->depthChanged.store(false, std::memory_order_relaxed);
    }
    const float d =
        static_cast<float>(m->depth * (1.0 - static_cast<double>(m->depthModDepth * w)));
    const float v = std::sin(m->phase);
    m->lastStep = static_cast<float>(frames) / m->sampleRate;
    m->elapsed += m->lastStep;
    return std::exp2((v * (d * m->scale)) / 12.0f);
}

void KRModulator_setDepth(KRModulator* m, float depth) noexcept {
    m->pendingDepth.store(depth, std::memory_order_relaxed);
    m->depthChanged.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Voice filter

namespace {

void drawTimes(KRVoiceFilter* f) {
    const float step = static_cast<float>(f->spanMs) / static_cast<float>(f->tapCount);
    for (uint32_t k = 0; k < f->tapCount; ++k) f->times[k] = static_cast<float>(k) * step;
    for (uint32_t k = 0; k < f->tapCount; ++k) {
        f->times[k] =
            (f->sampleRate * 0.001f) *
            (step * 4.656612873077393e-10f * static_cast<float>(std::rand()) + f->times[k]);
        f->delays[k + 1] = static_cast<uint64_t>(f->times[k]);
    }
    f->delays[0] = 0;
}

void computeGains(KRVoiceFilter* f) {
    const float n = static_cast<float>(f->tapCount);
    f->gains[0] = ((n - 4) + 4 * n - n * n) / ((n + 4) - 4 * n + n * n);
    const float q = (4 - 2 * n) / (n * n - 3 * n + 4);
    for (uint32_t k = 1; k < f->tapCount; ++k) f->gains[k] = -q;
    f->gains[f->tapCount] = q;
}

}  // namespace

void KRVoiceFilter_init(KRVoiceFilter* filter, uint32_t tapCount, float sampleRate, float divisor) {
    filter->tapCount = tapCount;
    filter->sampleRate = sampleRate;
    filter->divisor = divisor;
    filter->longestDelay = static_cast<uint32_t>(sampleRate / divisor);
    filter->spanMs = static_cast<uint32_t>(std::trunc(sampleRate / divisor) / sampleRate * 1000.0f);
    filter->delays = new uint64_t[tapCount + 1]();
    filter->gains = new float[tapCount + 1]();
    filter->times = new float[tapCount > 0 ? tapCount : 1]();
    drawTimes(filter);
    filter->delays[tapCount] = filter->longestDelay;
    computeGains(filter);
    KRMultiTapDelay_init(&filter->delay, false, filter->delays, filter->delays, filter->gains,
                         filter->gains, tapCount + 1);
}

void KRVoiceFilter_randomize(KRVoiceFilter* filter) {
    // Clear the delay line: its ring holds maxDelay samples between calls.
    KRMultiTapDelay& d = filter->delay;
    if (d.ringBuffers != nullptr) {
        for (uint64_t c = 0; c < d.numChannels; ++c) {
            int32_t held = 0;
            void* tail = KRRingBuffer_tail(&d.ringBuffers[c], &held);
            if (tail != nullptr) std::memset(tail, 0, static_cast<size_t>(held));
        }
    }
    drawTimes(filter);
    computeGains(filter);
    KRMultiTapDelay_setPendingTaps(&d, filter->delays, filter->delays, filter->gains,
                                   filter->gains);
}

void KRVoiceFilter_destroy(KRVoiceFilter* filter) {
    if (filter->delays == nullptr) return;
    KRMultiTapDelay_destroy(&filter->delay);
    delete[] filter->delays;
    delete[] filter->gains;
    delete[] filter->times;
    filter->delays = nullptr;
    filter->gains = nullptr;
    filter->times = nullptr;
}

// ---------------------------------------------------------------------------
// Set-up and teardown

int32_t KRSamplerCore_init(KRSamplerCore* core, const setting* config) {
    core->offline.store(false);
    core->lastRenderTime = 0;
    core->onlineCountdownReload = 3;
    core->onlineCountdown = 3;
    core->config = config;

    const AudioStreamBasicDescription& cache = config->audioCacheDes;
    core->voiceCount = std::max(config->core_maxConcurrentNote, 0);
    core->channelCount =
        static_cast<int32_t>(std::min(cache.mChannelsPerFrame, AudioBufferList::kMaxBuffers));
    core->bytesPerFrame = cache.mBytesPerFrame;
    core->ringLength = KRSetting_ringLengthBytes(config);
    core->preloadFrames = std::max(KRSetting_preloadFrames(config), 0);
    core->chunkFrames = std::max(KRSetting_refillChunkFrames(config), 0);
    core->thresholdBytes = KRSetting_refillThresholdBytes(config);
    core->fadeOutFrames = std::max(KRSetting_fadeOutFrames(config), 0);
    core->fadeInFrames = std::max(KRSetting_fadeInFrames(config), 0);

    // 2. render hooks
    const int32_t hooks = std::max(config->core_maxCallBackSlot, 0);
    core->renderHooks = new KRRenderHook[static_cast<size_t>(hooks > 0 ? hooks : 1)]();

    // 3. fade-out ramp: 1 .. 0 over the fade length, then one extra 0
    const int32_t fo = core->fadeOutFrames;
    core->fadeOutRamp = new float[static_cast<size_t>(fo + 1)]();
    for (int32_t k = 0; k < fo; ++k)
        core->fadeOutRamp[k] =
            fo > 1 ? 1.0f - static_cast<float>(k) / static_cast<float>(fo - 1) : 0.0f;
    if (fo > 0) core->fadeOutRamp[0] = 1.0f;
    if (fo > 1) core->fadeOutRamp[fo - 1] = 0.0f;
    core->fadeOutRamp[fo] = 0.0f;

    // a short falling ramp for cutting every voice (5 ms)
    const int32_t cut =
        std::max(static_cast<int32_t>(config->audioAudioOutputDes.mSampleRate * 0.005), 2);
    core->cutFrames = cut;
    core->cutRamp = new float[static_cast<size_t>(cut + 1)]();
    for (int32_t k = 0; k < cut; ++k)
        core->cutRamp[k] = 1.0f - static_cast<float>(k) / static_cast<float>(cut - 1);
    core->cutRamp[cut - 1] = 0.0f;

    // 4. fade-in ramps: 0 .. 1 (then 1), and 0 .. -1 (then 1)
    const int32_t fi = core->fadeInFrames;
    core->fadeInRamps = new float*[2];
    core->fadeInRamps[0] = new float[static_cast<size_t>(fi + 1)]();
    core->fadeInRamps[1] = new float[static_cast<size_t>(fi + 1)]();
    for (int32_t k = 0; k < fi; ++k) {
        const float x = fi > 1 ? static_cast<float>(k) / static_cast<float>(fi - 1) : 1.0f;
        core->fadeInRamps[0][k] = x;
        core->fadeInRamps[1][k] = -x;
    }
    if (fi > 1) {
        core->fadeInRamps[0][fi - 1] = 1.0f;
        core->fadeInRamps[1][fi - 1] = -1.0f;
    }
    core->fadeInRamps[0][fi] = 1.0f;
    core->fadeInRamps[1][fi] = 1.0f;

    // 5. buffer lists
    core->streamBuffers = makeBufferList(cache, core->chunkFrames);
    core->loaderBuffers = makeBufferList(cache, core->chunkFrames);
    core->preloadBuffers = makeBufferList(cache, core->preloadFrames);

    // 6. scratch
    const int32_t len = std::max(config->core_bufferLength, 1);
    core->positionScratch = new float[static_cast<size_t>(len)]();
    core->channelScratch = new float*[static_cast<size_t>(std::max(core->channelCount, 1))]();
    for (int32_t c = 0; c < core->channelCount; ++c)
        core->channelScratch[c] = new float[static_cast<size_t>(len)]();

    // 7. voices
    core->voices = new KRVoiceSlot[static_cast<size_t>(std::max(core->voiceCount, 1))];
    for (int32_t i = 0; i < core->voiceCount; ++i) initVoice(core, &core->voices[i], config);

    KRRingBuffer_init(&core->messages, kMessageCapacity, true);

    // 8. loader thread
    core->stopLoader.store(false);
    try {
        core->loaderThread = std::thread(loaderThreadBody, core);
        core->loaderRunning = true;
    } catch (const std::exception&) {
        krt::log("some problem while creating preloading thread");
        core->loaderRunning = false;
    }
    return 0;
}

void KRSamplerCore_freeSampleFiles(KRSamplerCore* core) {
    if (core->sharedSampleFiles) {
        core->cacheSlots = nullptr;
        core->cacheSlotCount = 0;
        core->mappedFiles = nullptr;
        core->mappedFileCount = 0;
        core->sharedSampleFiles.reset();
        return;
    }
    if (core->cacheSlots != nullptr) {
        for (int32_t q = 0; q < core->cacheSlotCount; ++q) {
            KRCacheSlot& slot = core->cacheSlots[q];
            if (slot.fileReader != nullptr) {
                KRSampleFileReader_close(slot.fileReader);
                delete slot.fileReader;
            }
            for (int32_t p = 0; p < slot.preloadSlotCount; ++p) {
                KRPreloadSlot& pre = slot.preloadSlots[p];
                if (pre.channelData != nullptr) {
                    for (int32_t c = 0; c < slot.channelCount; ++c) delete[] pre.channelData[c];
                    delete[] pre.channelData;
                }
            }
            delete[] slot.preloadSlots;
        }
        delete[] core->cacheSlots;
        core->cacheSlots = nullptr;
    }
    core->cacheSlotCount = 0;
    if (core->mappedFiles != nullptr) {
        for (uint64_t q = 0; q < core->mappedFileCount; ++q)
            KRMappedFile_unmap(&core->mappedFiles[q]);
        delete[] core->mappedFiles;
        core->mappedFiles = nullptr;
    }
    core->mappedFileCount = 0;
}

void KRSamplerCore_destroy(KRSamplerCore* core) {
    if (core->config == nullptr) return;
    core->stopLoader.store(true, std::memory_order_release);
    if (core->loaderThread.joinable()) core->loaderThread.join();
    core->loaderRunning = false;
    KRSamplerCore_flushMessages(core);

    for (int32_t i = 0; i < core->voiceCount; ++i) {
        KRVoiceSlot& v = core->voices[i];
        for (int32_t c = 0; c < core->channelCount; ++c) KRRingBuffer_cleanup(&v.rings[c]);
        delete[] v.rings;
        v.rings = nullptr;
        KRVoiceFilter_destroy(&v.voiceFilter);
    }
    delete[] core->voices;
    core->voices = nullptr;
    KRSamplerCore_freeSampleFiles(core);
    delete[] core->renderHooks;
    delete[] core->fadeOutRamp;
    delete[] core->cutRamp;
    core->cutRamp = nullptr;
    if (core->fadeInRamps != nullptr) {
        delete[] core->fadeInRamps[0];
        delete[] core->fadeInRamps[1];
        delete[] core->fadeInRamps;
    }
    freeBufferList(&core->streamBuffers);
    freeBufferList(&core->loaderBuffers);
    freeBufferList(&core->preloadBuffers);
    delete[] core->positionScratch;
    if (core->channelScratch != nullptr) {
        for (int32_t c = 0; c < core->channelCount; ++c) delete[] core->channelScratch[c];
        delete[] core->channelScratch;
    }
    KRRingBuffer_cleanup(&core->messages);
    core->renderHooks = nullptr;
    core->fadeOutRamp = nullptr;
    core->fadeInRamps = nullptr;
    core->positionScratch = nullptr;
    core->channelScratch = nullptr;
    core->config = nullptr;
}

void KRSamplerPlayer_init(KRSamplerPlayer* player, const setting* config) {
    player->config = config;
    player->channelCount = std::max(config->sp_maxMidiChannel, 1);
    const int32_t capacity = std::max(config->sp_maxConcurrentKeyNoteForEachChannel, 1);
    player->channelStates = new KRChannelState[static_cast<size_t>(player->channelCount)]();
    for (int32_t c = 0; c < player->channelCount; ++c) {
        KRChannelState& st = player->channelStates[c];
        st.heldKeys = new KRPlayInstruction*[static_cast<size_t>(capacity)]();
        st.heldCapacity = capacity;
        st.sustainedKeys = new KRPlayInstruction*[static_cast<size_t>(capacity)]();
        st.sustainedCapacity = capacity;
    }
    const int32_t hooks = std::max(config->sp_maxCallBackSlot, 0);
    player->noteHooks = new KRNoteHook[static_cast<size_t>(hooks > 0 ? hooks : 1)]();
    player->noteHookCount = 0;

    const float outRate = static_cast<float>(config->audioAudioOutputDes.mSampleRate);
    KRReverbInit(&player->reverb);
    KRStaticDelay_init(&player->staticDelay, 2,
                       static_cast<int>(config->audioAudioOutputDes.mChannelsPerFrame), 0.4f, 2.0f,
                       0.0f, 0.9f, 1500.0f, outRate);
    KREarlyReflections_init(&player->earlyReflections, 12, 4.0f, 15.0f, outRate, 0.42426407f);

    // Until the tables are built every lookup finds nothing.
    KRNoteMapping_init(&player->noteMapping, &player->core, 0, 0, 0, 0);
    KRSamplerCore_init(&player->core, config);
}

void KRSamplerPlayer_destroy(KRSamplerPlayer* player) {
    if (player->config == nullptr) return;
    KRSamplerCore_destroy(&player->core);
    KRNoteMapping_free(&player->noteMapping);
    for (int32_t c = 0; c < player->channelCount; ++c) {
        delete[] player->channelStates[c].heldKeys;
        delete[] player->channelStates[c].sustainedKeys;
    }
    delete[] player->channelStates;
    delete[] player->noteHooks;
    player->channelStates = nullptr;
    player->noteHooks = nullptr;
    KREarlyReflections_destroy(&player->earlyReflections);
    KRStaticDelay_destroy(&player->staticDelay);
    KRReverbDestroy(&player->reverb);
    player->config = nullptr;
}

void KRSamplerCore_setVibratoDepth(KRSamplerCore* core, float depth) {
    for (int32_t i = 0; i < core->voiceCount; ++i)
        KRModulator_setDepth(&core->voices[i].vibratoModulator, depth);
}

void KRSamplerCore_setTremoloDepth(KRSamplerCore* core, float depth) {
    for (int32_t i = 0; i < core->voiceCount; ++i)
        KRModulator_setDepth(&core->voices[i].tremoloModulator, depth);
}

// ---------------------------------------------------------------------------
// Messages from the render thread

enum : int32_t {
    kMessageStarved = kKREngineMessageStarved,
    kMessageOffline = kKREngineMessageOffline,
    kMessageOnline = kKREngineMessageOnline,
};

void KRSamplerCore_setPacedByDevice(KRSamplerCore* core, bool paced) noexcept {
    core->pacedByDevice.store(paced, std::memory_order_relaxed);
}

void KRSamplerCore_wakeLoader(KRSamplerCore* core) noexcept {
    // One release per sleep: the count never grows past one.
    if (core->loaderSleeping.exchange(false, std::memory_order_seq_cst)) core->loaderWake.release();
}

void KRSamplerCore_postMessage(KRSamplerCore* core, int32_t kind, int32_t slot,
                               int32_t note) noexcept {
    if (core->messages.buffer == nullptr) return;
    const KREngineMessage message{kind, slot, note};
    // When nobody prints fast enough the message is dropped rather than waited for.
    KRRingBuffer_produceBytes(&core->messages, &message, sizeof(message));
}

void KRSamplerCore_flushMessages(KRSamplerCore* core) {
    if (core->messages.buffer == nullptr) return;
    std::lock_guard<std::mutex> lock(core->messageLock);
    for (;;) {
        int32_t available = 0;
        void* tail = KRRingBuffer_tail(&core->messages, &available);
        if (available < static_cast<int32_t>(sizeof(KREngineMessage))) break;
        KREngineMessage message;
        std::memcpy(&message, tail, sizeof(message));
        KRRingBuffer_consume(&core->messages, sizeof(message));
        KREngineMessage_print(message);
    }
}

void KREngineMessage_print(const KREngineMessage& message) {
    // Diagnostics of the engine: debug lines of the log, never standard output.
    switch (message.kind) {
        case kMessageStarved:
            krt::logDebug("minumumAvailableByte = 0 on slot=%zu note=%d",
                          static_cast<size_t>(message.slot), message.note);
            break;
        case kMessageOffline:
            krt::logDebug("change to offline mode");
            break;
        case kMessageOnline:
            krt::logDebug("change to online mode");
            break;
        case kKREngineMessageOutOfSlot:
            krt::logDebug("DAMN !!! OUT OF SLOT...");
            break;
        case kKREngineMessageNoLegato:
            krt::logDebug("we cant find legato and sustain for this case: %d !", message.note);
            break;
        case kKREngineMessageRemoveNote:
            krt::logDebug("remove note: %d", message.note);
            break;
        case kKREngineMessageNotFound:
            krt::logDebug("NOT FOUND => remove and NORMAL to previous %d", message.note);
            break;
        default:
            break;
    }
}

namespace {

void loaderThreadBody(KRSamplerCore* core) {
    if (core->loaderLogSink) krt::setThreadLogSink(core->loaderLogSink);
    while (!core->stopLoader.load(std::memory_order_acquire)) {
        KRSamplerCore_flushMessages(core);
        const int32_t served = KRSamplerCore_serveRefills(core, &core->loaderBuffers);
        if (served == 0) {
            core->loaderSleeping.store(true, std::memory_order_seq_cst);
            (void)core->loaderWake.try_acquire_for(std::chrono::milliseconds(10));
            core->loaderSleeping.store(false, std::memory_order_seq_cst);
        }
    }
}

}  // namespace
