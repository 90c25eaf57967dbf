// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "effects/KRMultiTapDelay.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

void pointAtFront(KRMultiTapDelay* delay) {
    const uint64_t tableSize = delay->numChannels * delay->numTaps;
    const uint64_t slot = delay->handover.front();
    for (uint64_t c = 0; c < delay->numChannels; ++c) {
        delay->readOffsets[c] = delay->offsetSlots + slot * tableSize + c * delay->numTaps;
        delay->tapGains[c] = delay->gainSlots + slot * tableSize + c * delay->numTaps;
    }
}

void copyPendingInto(KRMultiTapDelay* delay, uint64_t slot) {
    const uint64_t tableSize = delay->numChannels * delay->numTaps;
    for (uint64_t c = 0; c < delay->numChannels; ++c) {
        std::memcpy(delay->offsetSlots + slot * tableSize + c * delay->numTaps,
                    delay->pendingReadOffsets[c], delay->numTaps * sizeof(uint64_t));
        std::memcpy(delay->gainSlots + slot * tableSize + c * delay->numTaps,
                    delay->pendingGains[c], delay->numTaps * sizeof(float));
    }
}

void writePendingDelays(KRMultiTapDelay* delay, const uint64_t* delaysL, const uint64_t* delaysR) {
    for (uint64_t c = 0; c < delay->numChannels; ++c) {
        const uint64_t* d = c == 0 ? delaysL : delaysR;
        for (uint64_t j = 0; j < delay->numTaps; ++j)
            delay->pendingReadOffsets[c][j] = delay->maxDelay - std::min(d[j], delay->maxDelay);
    }
}

void writePendingGains(KRMultiTapDelay* delay, const float* gainsL, const float* gainsR) {
    for (uint64_t c = 0; c < delay->numChannels; ++c)
        std::memcpy(delay->pendingGains[c], c == 0 ? gainsL : gainsR,
                    delay->numTaps * sizeof(float));
}

void takeTables(KRMultiTapDelay* delay) noexcept {
    if (delay->handover.take()) pointAtFront(delay);
}

// One block of b samples of channel c, written to `out`.
void runBlock(KRMultiTapDelay* delay, uint64_t c, const float* in, float* out,
              uint64_t b) noexcept {
    float* acc = delay->outputBuffers[c];
    KRRingBuffer* ring = &delay->ringBuffers[c];
    // 4.1
    std::memset(acc, 0, b * sizeof(float));
    // 4.2 the ring holds maxDelay samples between blocks, so the block always fits
    KRRingBuffer_produceBytes(ring, in, static_cast<int32_t>(b * sizeof(float)));
    // 4.3
    int32_t available = 0;
    const float* p = static_cast<const float*>(KRRingBuffer_tail(ring, &available));
    const uint64_t* offsets = delay->readOffsets[c];
    const float* gains = delay->tapGains[c];
    for (uint64_t j = 0; j < delay->numTaps; ++j) {
        const float g = gains[j];
        const float* __restrict src = p + offsets[j];
        float* __restrict dst = acc;
        for (uint64_t n = 0; n < b; ++n) dst[n] += g * src[n];
    }
    // 4.4
    KRRingBuffer_consume(ring, static_cast<int32_t>(b * sizeof(float)));
    // 4.5
    std::memcpy(out, acc, b * sizeof(float));
}

}  // namespace

bool KRMultiTapDelay_init(KRMultiTapDelay* delay, bool isStereo, const uint64_t* delaysL,
                          const uint64_t* delaysR, const float* gainsL, const float* gainsR,
                          uint64_t numTaps) {
    // 1.
    delay->isStereo = isStereo;
    delay->blockSize = 512;
    delay->numChannels = isStereo ? 2 : 1;
    delay->numTaps = numTaps;
    // 3. (before allocating: the ring size depends on it)
    uint64_t maxDelay = 0;
    for (uint64_t c = 0; c < delay->numChannels; ++c) {
        const uint64_t* d = c == 0 ? delaysL : delaysR;
        for (uint64_t j = 0; j < numTaps; ++j) maxDelay = std::max(maxDelay, d[j]);
    }
    maxDelay = static_cast<uint32_t>(maxDelay);
    const uint64_t ringSamples = maxDelay + delay->blockSize + 1;
    if (ringSamples * sizeof(float) > INT32_MAX / 2) return false;
    delay->maxDelay = maxDelay;
    // 6. (rings first, so a failure leaves nothing allocated)
    delay->ringBuffers = new KRRingBuffer[delay->numChannels];
    for (uint64_t c = 0; c < delay->numChannels; ++c) {
        if (!KRRingBuffer_init(&delay->ringBuffers[c],
                               static_cast<int32_t>(ringSamples * sizeof(float)), false)) {
            for (uint64_t k = 0; k < c; ++k) KRRingBuffer_cleanup(&delay->ringBuffers[k]);
            delete[] delay->ringBuffers;
            delay->ringBuffers = nullptr;
            return false;
        }
    }
    // 5.
    delay->zeroBuffer = new float[ringSamples]();
    for (uint64_t c = 0; c < delay->numChannels; ++c) {
        KRRingBuffer* ring = &delay->ringBuffers[c];
        KRRingBuffer_produceBytes(ring, delay->zeroBuffer,
                                  static_cast<int32_t>(ringSamples * sizeof(float)));
        KRRingBuffer_consume(ring, static_cast<int32_t>((delay->blockSize + 1) * sizeof(float)));
        delay->outputBuffers[c] = new float[delay->blockSize]();
    }
    // 2.-4.
    const uint64_t tableSize = delay->numChannels * numTaps;
    delay->offsetSlots = new uint64_t[3 * tableSize]();
    delay->gainSlots = new float[3 * tableSize]();
    for (uint64_t c = 0; c < delay->numChannels; ++c) {
        const uint64_t* d = c == 0 ? delaysL : delaysR;
        delay->tapDelays[c] = new uint64_t[numTaps];
        delay->pendingReadOffsets[c] = new uint64_t[numTaps];
        delay->pendingGains[c] = new float[numTaps];
        std::copy(d, d + numTaps, delay->tapDelays[c]);
    }
    writePendingDelays(delay, delaysL, delaysR);
    writePendingGains(delay, gainsL, gainsR);
    for (uint64_t slot = 0; slot < 3; ++slot) copyPendingInto(delay, slot);
    delay->handover.reset();
    pointAtFront(delay);
    return true;
}

void KRMultiTapDelay_destroy(KRMultiTapDelay* delay) {
    for (uint64_t c = 0; c < 2; ++c) {
        delete[] delay->tapDelays[c];
        delete[] delay->pendingReadOffsets[c];
        delete[] delay->pendingGains[c];
        delete[] delay->outputBuffers[c];
        delay->tapDelays[c] = delay->pendingReadOffsets[c] = nullptr;
        delay->pendingGains[c] = delay->outputBuffers[c] = nullptr;
        delay->readOffsets[c] = nullptr;
        delay->tapGains[c] = nullptr;
    }
    if (delay->ringBuffers != nullptr) {
        for (uint64_t c = 0; c < delay->numChannels; ++c)
            KRRingBuffer_cleanup(&delay->ringBuffers[c]);
    }
    delete[] delay->ringBuffers;
    delete[] delay->zeroBuffer;
    delete[] delay->offsetSlots;
    delete[] delay->gainSlots;
    delay->ringBuffers = nullptr;
    delay->zeroBuffer = nullptr;
    delay->offsetSlots = nullptr;
    delay->gainSlots = nullptr;
    delay->numChannels = 0;
    delay->numTaps = 0;
}

void KRMultiTapDelay_setPendingDelays(KRMultiTapDelay* delay, const uint64_t* delaysL,
                                      const uint64_t* delaysR) {
    writePendingDelays(delay, delaysL, delaysR);
    KRMultiTapDelay_publishPending(delay);
}

void KRMultiTapDelay_setPendingGains(KRMultiTapDelay* delay, const float* gainsL,
                                     const float* gainsR) {
    writePendingGains(delay, gainsL, gainsR);
    KRMultiTapDelay_publishPending(delay);
}

void KRMultiTapDelay_setPendingTaps(KRMultiTapDelay* delay, const uint64_t* delaysL,
                                    const uint64_t* delaysR, const float* gainsL,
                                    const float* gainsR) {
    writePendingDelays(delay, delaysL, delaysR);
    writePendingGains(delay, gainsL, gainsR);
    KRMultiTapDelay_publishPending(delay);
}

void KRMultiTapDelay_publishPending(KRMultiTapDelay* delay) {
    // A table written by hand must not read outside the ring either.
    for (uint64_t c = 0; c < delay->numChannels; ++c)
        for (uint64_t j = 0; j < delay->numTaps; ++j)
            delay->pendingReadOffsets[c][j] =
                std::min(delay->pendingReadOffsets[c][j], delay->maxDelay);
    copyPendingInto(delay, delay->handover.back());
    delay->handover.publish();
}

void KRMultiTapDelay_processBufferStereo(KRMultiTapDelay* delay, const float* inL, const float* inR,
                                         float* outL, float* outR, uint64_t numSamples) noexcept {
    // 1.-2.
    takeTables(delay);
    // 3.
    delay->inputs[0] = inL;
    delay->inputs[1] = inR;
    delay->outputs[0] = outL;
    delay->outputs[1] = outR;
    // 4.
    for (uint64_t start = 0; start < numSamples; start += delay->blockSize) {
        const uint64_t b = std::min(numSamples - start, delay->blockSize);
        for (uint64_t c = 0; c < delay->numChannels; ++c)
            runBlock(delay, c, delay->inputs[c] + start, delay->outputs[c] + start, b);
    }
}

void KRMultiTapDelay_processBufferMono(KRMultiTapDelay* delay, const float* input, float* output,
                                       uint64_t numSamples) noexcept {
    takeTables(delay);
    delay->inputs[0] = input;
    delay->outputs[0] = output;
    for (uint64_t start = 0; start < numSamples; start += delay->blockSize) {
        const uint64_t b = std::min(numSamples - start, delay->blockSize);
        runBlock(delay, 0, input + start, output + start, b);
    }
}
