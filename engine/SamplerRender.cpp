// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Voice rendering on the audio thread: passes of at most core_bufferLength
// frames, quadratic-interpolation resampling with a carried read position,
// vibrato, the random voice filter, tremolo, fade-in and release ramps.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/EffectsChain.h"
#include "engine/SamplerPlayer.h"
#include "platform/Denormals.h"
#include "platform/vdsp.h"

namespace vdsp = krt::vdsp;

namespace {

inline void endVoice(KRVoiceSlot* v) noexcept {
    v->active.store(false, std::memory_order_release);
    v->free.store(true, std::memory_order_release);
}

// Takes over what the key thread handed to the voice since its last pass.
inline void takeRequests(const KRSamplerCore* core, KRVoiceSlot* v) noexcept {
    if (v->bendChanged.load(std::memory_order_acquire)) {
        v->bendChanged.store(false, std::memory_order_relaxed);
        v->state.pitchBend = v->bendRequest.load(std::memory_order_relaxed);
        v->state.pitchShift = true;
    }
    const uint32_t release = v->releaseRequest.exchange(0, std::memory_order_acq_rel);
    if (release != 0 && v->cutRequest.exchange(false, std::memory_order_acq_rel) &&
        core->cutRamp != nullptr && core->cutFrames > 1) {
        // The short ramp takes over at the gain the voice has now.
        float gain = 1.0f;
        if (v->fadeOutActive && v->fadeOutFramesLeft > 0 && v->fadeOutRamp != nullptr)
            gain = v->fadeOutRamp[v->fadeOutRampIndex];
        const uint32_t length = static_cast<uint32_t>(core->cutFrames);
        const uint32_t index = std::min(
            static_cast<uint32_t>(std::lround((1.0f - gain) * static_cast<float>(length - 1))),
            length - 1);
        const uint32_t f = std::min(release, length - index);
        if (v->releasing && v->releaseFramesLeft < f) return;  // ends sooner anyway
        v->fadeOutRamp = core->cutRamp;
        v->releasing = true;
        v->releaseFramesLeft = f;
        v->fadeOutActive = true;
        v->fadeOutFramesLeft = f;
        v->fadeOutRampIndex = index;
        return;
    }
    if (release != 0 && v->fadeOutActive && v->fadeOutFramesLeft > 0) {
        // Already fading out: the fade goes on from where it is (restarting the
        // ramp would jump back to full level); a shorter release only ends it sooner.
        v->releaseFramesLeft = std::min(v->releaseFramesLeft, release);
    } else if (release != 0) {
        v->releasing = true;
        v->releaseFramesLeft = release;
        v->fadeOutActive = true;
        v->fadeOutFramesLeft = release;
        v->fadeOutRampIndex = 0;
    }
}

// Multiplies the first `count` samples of `out` by `ramp`.
inline void applyRamp(float* out, const float* ramp, uint32_t count) noexcept {
    vdsp::vmul(out, 1, ramp, 1, out, 1, count);
}

}  // namespace

void KRSamplerCore_render(KRSamplerCore* core, AudioBufferList* output, uint32_t frames, double now,
                          double sampleRateStride, double referencePitchStride) noexcept {
    krt::ScopedNoDenormals noDenormals;
    KRSamplerCore_updateMode(core, now);
    for (uint32_t b = 0; b < output->mNumberBuffers; ++b)
        if (output->mBuffers[b].mData != nullptr)
            std::memset(output->mBuffers[b].mData, 0, output->mBuffers[b].mDataByteSize);
    const uint32_t pass = static_cast<uint32_t>(std::max(core->config->core_bufferLength, 1));
    const uint32_t outBytesPerFrame =
        std::max(core->config->audioAudioOutputDes.mBytesPerFrame, 1u);
    uint32_t f = 0;
    while (f < frames) {
        const uint32_t n = std::min(frames - f, pass);
        KRSamplerCore_renderVoices(core, output, n, f * outBytesPerFrame, sampleRateStride,
                                   referencePitchStride);
        f += n;
    }
}

void KRSamplerCore_renderVoices(KRSamplerCore* core, AudioBufferList* output, uint32_t n,
                                uint32_t byteOffset, double sampleRateStride,
                                double referencePitchStride) noexcept {
    const setting* config = core->config;
    if (core->voiceCount <= 0 || n == 0) return;
    const uint32_t B = core->bytesPerFrame;
    const int32_t C = core->channelCount;
    const double S0 = sampleRateStride * referencePitchStride;
    float* const positions = core->positionScratch;
    const int32_t hookCount = std::max(config->core_maxCallBackSlot, 0);

    for (int32_t i = 0; i < core->voiceCount; ++i) {
        KRVoiceSlot* v = &core->voices[i];
        if (v->free.load(std::memory_order_acquire) || !v->active.load(std::memory_order_acquire))
            continue;
        takeRequests(core, v);

        bool ended = false;
        // 1-2. what the rings hold, and the refill check
        const uint32_t m = KRSamplerCore_refillCheck(core, v);

        // 3. starved (or the region has been played out)
        if (m == 0) {
            if (!v->state.loop && v->framesPlayed.load(std::memory_order_relaxed) >= v->noteLength)
                endVoice(v);
            KRSamplerCore_postMessage(core, kKREngineMessageStarved, i, v->region.noteId);
            continue;
        }

        // 4.
        uint32_t bytes = std::min(B * n, m);
        uint32_t frames = bytes / B;
        uint32_t used = 0;
        uint32_t usedBytes = 0;
        float last = 0;

        // 5. resampling
        if (v->state.pitchShift) {
            float s = static_cast<float>(
                S0 * static_cast<double>(v->state.pitchBend * v->state.pitchShiftStride));
            if (v->state.vibrato) s = KRModulator_step(&v->vibratoModulator, frames) * s;
            if (!(s > 0.0f) || !std::isfinite(s)) {
                endVoice(v);
                continue;
            }
            vdsp::vramp(s - v->readCarry, s, positions, 1, frames);
            last = positions[frames - 1];
            used = static_cast<uint32_t>(std::max(std::floor(s + last), 0.0f));
            usedBytes = used * B;
            if ((s >= 1.0f && m < usedBytes) || (frames < n && s < 1.0f && m > usedBytes)) {
                const uint32_t avail = m / B;
                const float possible = std::floor((v->readCarry + static_cast<float>(avail)) / s);
                frames = static_cast<uint32_t>(
                    std::min(std::max(possible, 0.0f), static_cast<float>(n)));
                if (frames == 0) {
                    endVoice(v);
                    continue;
                }
                vdsp::vramp(s - v->readCarry, s, positions, 1, frames);
                last = positions[frames - 1];
                used = std::min(avail, static_cast<uint32_t>(std::max(std::floor(s + last), 0.0f)));
                usedBytes = used * B;
                bytes = frames * B;
            }
            // Never consume more than the emptiest ring holds.
            if (usedBytes > m) {
                used = m / B;
                usedBytes = used * B;
            }
            v->readCarry = static_cast<float>(used) - last;
        }

        // 6. release countdown
        if (v->releasing) {
            if (v->releaseFramesLeft > frames) {
                v->releaseFramesLeft -= frames;
            } else {
                frames = v->releaseFramesLeft;
                bytes = frames * B;
                ended = true;
            }
        }

        // 7. per channel
        float** out = core->channelScratch;
        if (frames > 0) {
            for (int32_t c = 0; c < C; ++c) {
                int32_t avail = 0;
                const float* src =
                    static_cast<const float*>(KRRingBuffer_tail(&v->rings[c], &avail));
                float* o = out[c];
                if (v->state.pitchShift) {
                    if (src != nullptr) {
                        // Values up to index ceil(last) + 1 are read; the double
                        // mapping keeps them inside the ring's memory.
                        const size_t ringFrames = static_cast<size_t>(v->rings[c].length) / B;
                        const size_t needed = static_cast<size_t>(std::ceil(last)) + 2;
                        vdsp::vqint(src, positions, 1, o, 1, frames,
                                    std::max<size_t>(std::min(needed, ringFrames), 3));
                    } else {
                        vdsp::vclr(o, 1, frames);
                    }
                } else if (src != nullptr) {
                    std::memcpy(o, src, std::min<size_t>(bytes, static_cast<size_t>(avail)));
                } else {
                    vdsp::vclr(o, 1, frames);
                }

                if (v->state.roundRobinFilter)
                    KRMultiTapDelay_processBufferMono(&v->voiceFilter.delay, o, o, frames);

                if (v->state.tremolo) {
                    const float g0 = v->tremoloGain;
                    const float g1 = KRModulator_step(&v->tremoloModulator, frames);
                    const float stepGain = (g1 - g0) / static_cast<float>(frames);
                    for (uint32_t k = 0; k < frames; ++k)
                        o[k] *= g0 + static_cast<float>(k) * stepGain;
                    v->tremoloGain = g1;
                }

                const bool lastChannel = c == C - 1;
                if (v->fadeInActive && v->fadeInRamp != nullptr) {
                    if (v->fadeInFramesLeft == 0) {
                        if (lastChannel) v->fadeInActive = false;
                    } else {
                        const uint32_t count = std::min(v->fadeInFramesLeft, frames);
                        applyRamp(o, v->fadeInRamp + v->fadeInRampIndex, count);
                        if (lastChannel) {
                            v->fadeInRampIndex += count;
                            v->fadeInFramesLeft -= count;
                            if (v->fadeInFramesLeft == 0) v->fadeInActive = false;
                        }
                    }
                }

                if (v->fadeOutActive) {
                    if (v->fadeOutFramesLeft == 0) {
                        if (lastChannel) v->fadeOutActive = false;
                    } else if (v->fadeOutFramesLeft < frames) {
                        applyRamp(o, v->fadeOutRamp + v->fadeOutRampIndex, v->fadeOutFramesLeft);
                        if (lastChannel) {
                            v->fadeOutRampIndex += v->fadeOutFramesLeft;
                            v->fadeOutFramesLeft = 0;
                            v->fadeOutActive = false;
                        }
                    } else {
                        applyRamp(o, v->fadeOutRamp + v->fadeOutRampIndex, frames);
                        if (lastChannel) {
                            v->fadeOutRampIndex += frames;
                            v->fadeOutFramesLeft -= frames;
                        }
                    }
                }
            }
        }

        // 8. render hooks
        for (int32_t h = 0; h < hookCount; ++h) {
            const KRRenderHook& hook = core->renderHooks[h];
            if (hook.callback != nullptr) {
                uint32_t hookFrames = frames;
                hook.callback(out, &hookFrames, n, v, hook.context);
                frames = std::min(frames, hookFrames);
            }
        }

        // 9. mix and consume
        if (bytes != 0 && C > 0) {
            for (int32_t c = 0; c < C; ++c) {
                if (static_cast<uint32_t>(c) < output->mNumberBuffers &&
                    output->mBuffers[c].mData != nullptr) {
                    float* dst = reinterpret_cast<float*>(
                        static_cast<char*>(output->mBuffers[c].mData) + byteOffset);
                    vdsp::vadd(out[c], 1, dst, 1, dst, 1, frames);
                }
                KRRingBuffer_consume(&v->rings[c],
                                     static_cast<int32_t>(v->state.pitchShift ? usedBytes : bytes));
                if (c == 0)
                    v->framesPlayed.fetch_add(v->state.pitchShift ? used : frames,
                                              std::memory_order_relaxed);
            }
        }

        // 10.
        if (ended) endVoice(v);
    }
}

void KRSamplerPlayer_renderWithEffects(KRSamplerPlayer* player, AudioBufferList* output,
                                       uint32_t frames, double now, double sampleRateStride,
                                       double referencePitchStride, float masterVolume) noexcept {
    // The effects' decaying tails would otherwise run into denormal numbers.
    krt::ScopedNoDenormals noDenormals;
    KRSamplerCore_render(&player->core, output, frames, now, sampleRateStride,
                         referencePitchStride);
    if (output->mNumberBuffers < 2) return;
    float* left = static_cast<float*>(output->mBuffers[0].mData);
    float* right = static_cast<float*>(output->mBuffers[1].mData);
    vdsp::vsmul(left, 1, masterVolume, left, 1, frames);
    vdsp::vsmul(right, 1, masterVolume, right, 1, frames);
    KREffects_processChain(&player->earlyReflections, &player->staticDelay, &player->reverb, left,
                           right, frames);
}
