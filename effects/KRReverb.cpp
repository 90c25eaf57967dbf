// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "effects/KRReverb.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "effects/KRRandom.h"
#include "platform/KRAssert.h"

namespace {

constexpr const char* kSource = "KRReverb";
constexpr uint64_t kBlock = 512;
constexpr float kShelfFc = 1600.0f;

uint64_t packRoom(float preDelay, float roomSize) {
    return (static_cast<uint64_t>(std::bit_cast<uint32_t>(roomSize)) << 32) |
           std::bit_cast<uint32_t>(preDelay);
}
void unpackRoom(uint64_t packed, float* preDelay, float* roomSize) {
    *preDelay = std::bit_cast<float>(static_cast<uint32_t>(packed));
    *roomSize = std::bit_cast<float>(static_cast<uint32_t>(packed >> 32));
}

void setShelf(KRReverb* reverb, float roomSize, float wetMix) {
    KRMultiLevelBiquad_setHighShelf(&reverb->outputShelf, kShelfFc, -70.0f * roomSize * wetMix, 0);
}

void setSection(double* set, double b0, double b1, double b2, double a1, double a2) {
    set[0] = b0;
    set[1] = b1;
    set[2] = b2;
    set[3] = a1;
    set[4] = a2;
}

// Both section-1 sets: Butterworth low pass at fc, or a pass-through above 0.495 fs.
void designLowPass(KRReverb* reverb, float fc) {
    for (double* set : {reverb->lowPassL, reverb->lowPassR}) {
        if (reverb->sampleRate * 0.495f >= fc) {
            const double k = std::tan(M_PI * static_cast<double>(fc) / reverb->sampleRate);
            const double k2 = k * k;
            const double g = 1.0 / (1.0 + M_SQRT2 * k + k2);
            setSection(set, g * k2, 2.0 * g * k2, g * k2, g * (2.0 * k2 - 2.0),
                       g * (1.0 - M_SQRT2 * k + k2));
        } else {
            setSection(set, 1, 0, 0, 0, 0);
        }
    }
}

template <typename T>
void shuffle(T* entries, uint64_t n, uint32_t seed) {
    KRRandom random;
    random.seed(seed);
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t j = random.next() % n;
        std::swap(entries[i], entries[j]);
    }
}

void freeLines(KRReverb* reverb) {
    for (float** a :
         {&reverb->mixVector, &reverb->mixScratch, &reverb->filterState, &reverb->dampA,
          &reverb->dampB, &reverb->dampC, &reverb->dampAltA, &reverb->dampAltB, &reverb->dampAltC,
          &reverb->delayTimes, &reverb->decayGains, &reverb->decayGainsAlt, &reverb->outputSigns}) {
        delete[] * a;
        *a = nullptr;
    }
    for (uint64_t** a :
         {&reverb->delayLengths, &reverb->lineStarts, &reverb->lineEnds, &reverb->writeIndex}) {
        delete[] * a;
        *a = nullptr;
    }
    reverb->lineCapacity = 0;
}

void computeDecayGains(KRReverb* reverb) {
    const double rt60 = reverb->rt60.load(std::memory_order_relaxed);
    for (uint64_t k = 0; k < reverb->numDelays; ++k) {
        const double t = reverb->delayTimes[k];
        reverb->decayGains[k] = static_cast<float>(std::pow(10.0, -3.0 * t / rt60));
        reverb->decayGainsAlt[k] = static_cast<float>(std::pow(10.0, -3.0 * t / reverb->rt60Alt));
    }
}

void dampingSet(double t, double rt60, double hfRatio, double k, float* A, float* B, float* C) {
    const double dc = std::pow(10.0, -3.0 * t / rt60);
    const double hf = std::pow(10.0, -3.0 * t / (rt60 / hfRatio));
    // A decay time of zero (or one so short that the gains vanish) damps everything.
    const double r = dc > 0.0 ? hf / dc : 0.0;
    const double d = 1.0 / (r * k + 1.0);
    *B = static_cast<float>(d * r * (k + 1.0));
    *C = static_cast<float>(d * r * (k - 1.0));
    *A = static_cast<float>(d - d * r * k);
}

// The sample-by-sample network for one block, any number of lines.
void runNetwork(KRReverb* reverb, const float* inL, const float* inR, float* outL, float* outR,
                uint64_t f) noexcept {
    const uint64_t N = reverb->numDelays;
    const uint64_t half = N / 2;
    const uint64_t a = N / 4;
    float* __restrict mix = reverb->mixVector;
    float* __restrict scratch = reverb->mixScratch;
    float* __restrict state = reverb->filterState;
    const float* __restrict decay = reverb->decayGains;
    const float* __restrict dA = reverb->dampA;
    const float* __restrict dB = reverb->dampB;
    const float* __restrict dC = reverb->dampC;
    const float* __restrict signs = reverb->outputSigns;
    float* __restrict memory = reverb->delayMemory;
    uint64_t* __restrict wi = reverb->writeIndex;
    const uint64_t* starts = reverb->lineStarts;
    const uint64_t* ends = reverb->lineEnds;
    const float inputGain = reverb->inputGain;
    const float att = reverb->matrixAttenuation;
    uint64_t untilWrap = reverb->samplesUntilWrap;

    for (uint64_t i = 0; i < f; ++i) {
        // 1. inject
        const float gl = inputGain * inL[i];
        const float gr = inputGain * inR[i];
        for (uint64_t k = 0; k < half; ++k) mix[k] += gl;
        for (uint64_t k = half; k < N; ++k) mix[k] += gr;
        // 2.-3. decay, then damping: a first-order shelf in direct form II with
        // gain 1 at 0 Hz and hf/dc at Nyquist, so each pass loses what the decay
        // time asks for. Its state is the recursive part w; keeping the output y
        // there instead would attenuate every frequency and cut the tail to a
        // fraction of the decay time.
        for (uint64_t k = 0; k < N; ++k) {
            const float v = mix[k] * decay[k];
            const float w = v + dA[k] * state[k];
            const float y = dB[k] * w + dC[k] * state[k];
            state[k] = w;
            mix[k] = y;
        }
        // 4. write
        for (uint64_t k = 0; k < N; ++k) memory[wi[k]++] = mix[k];
        // 5. wrap the lines that reached their end
        if (--untilWrap == 0) {
            uint64_t nearest = UINT64_MAX;
            for (uint64_t k = 0; k < N; ++k) {
                if (wi[k] == ends[k]) wi[k] = starts[k];
                nearest = std::min(nearest, ends[k] - wi[k]);
            }
            untilWrap = nearest;
        }
        // 6. read the sample each line wrote delayLengths ago
        for (uint64_t k = 0; k < N; ++k) mix[k] = memory[wi[k]];
        // 7. output sums with fixed signs
        float sumL = 0.0f, sumR = 0.0f;
        for (uint64_t k = 0; k < half; ++k) sumL += mix[k] * signs[k];
        for (uint64_t k = half; k < N; ++k) sumR += mix[k] * signs[k];
        outL[i] = sumL;
        outR[i] = sumR;
        // 8. block Hadamard mix, 9. then rotate by one place (into scratch and back)
        for (uint64_t j = 0; j < a; ++j) {
            const float v0 = mix[j], v1 = mix[a + j], v2 = mix[2 * a + j], v3 = mix[3 * a + j];
            const float s0 = v0 + v2, s1 = v1 + v3, s2 = v2 - v0, s3 = v3 - v1;
            scratch[j + 1] = (s0 + s1) * att;
            scratch[a + j + 1] = (s1 - s0) * att;
            scratch[2 * a + j + 1] = (s2 + s3) * att;
            scratch[(3 * a + j + 1) % N] = (s3 - s2) * att;
        }
        for (uint64_t k = 0; k < N; ++k) mix[k] = scratch[k];
    }
    reverb->samplesUntilWrap = untilWrap;
}

// The same network for the sixteen lines the reverb is built with: each quarter
// of the mix vector is one four-lane vector, so the Hadamard stage is four vector
// additions and the rotation four shuffles; only the delay-line writes and reads
// go lane by lane. Line positions are kept as 32-bit indices for the block.
typedef float V4 __attribute__((vector_size(16)));

inline V4 load4(const float* p) noexcept {
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(float* p, V4 v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

void runNetwork16(KRReverb* reverb, const float* inL, const float* inR, float* outL, float* outR,
                  uint64_t f) noexcept {
    float* __restrict memory = reverb->delayMemory;
    V4 m[4], st[4], dec[4], dA[4], dB[4], dC[4], sg[4];
    for (int q = 0; q < 4; ++q) {
        m[q] = load4(reverb->mixVector + 4 * q);
        st[q] = load4(reverb->filterState + 4 * q);
        dec[q] = load4(reverb->decayGains + 4 * q);
        dA[q] = load4(reverb->dampA + 4 * q);
        dB[q] = load4(reverb->dampB + 4 * q);
        dC[q] = load4(reverb->dampC + 4 * q);
        sg[q] = load4(reverb->outputSigns + 4 * q);
    }
    uint32_t wi[16], starts[16], ends[16];
    for (int k = 0; k < 16; ++k) {
        wi[k] = static_cast<uint32_t>(reverb->writeIndex[k]);
        starts[k] = static_cast<uint32_t>(reverb->lineStarts[k]);
        ends[k] = static_cast<uint32_t>(reverb->lineEnds[k]);
    }
    const float inputGain = reverb->inputGain;
    const float att = reverb->matrixAttenuation;
    uint64_t untilWrap = reverb->samplesUntilWrap;
    alignas(16) float lanes[16];

    for (uint64_t i = 0; i < f; ++i) {
        // 1. inject
        const float gl = inputGain * inL[i];
        const float gr = inputGain * inR[i];
        m[0] += gl;
        m[1] += gl;
        m[2] += gr;
        m[3] += gr;
        // 2.-3. decay, then damping (see runNetwork)
        for (int q = 0; q < 4; ++q) {
            const V4 w = m[q] * dec[q] + dA[q] * st[q];
            m[q] = dB[q] * w + dC[q] * st[q];
            st[q] = w;
            store4(lanes + 4 * q, m[q]);
        }
        // 4. write
        for (int k = 0; k < 16; ++k) memory[wi[k]++] = lanes[k];
        // 5. wrap
        if (--untilWrap == 0) {
            uint32_t nearest = UINT32_MAX;
            for (int k = 0; k < 16; ++k) {
                if (wi[k] == ends[k]) wi[k] = starts[k];
                nearest = std::min(nearest, ends[k] - wi[k]);
            }
            untilWrap = nearest;
        }
        // 6. read
        for (int k = 0; k < 16; ++k) lanes[k] = memory[wi[k]];
        for (int q = 0; q < 4; ++q) m[q] = load4(lanes + 4 * q);
        // 7. output sums with fixed signs
        const V4 pl = m[0] * sg[0] + m[1] * sg[1];
        const V4 pr = m[2] * sg[2] + m[3] * sg[3];
        outL[i] = (pl[0] + pl[1]) + (pl[2] + pl[3]);
        outR[i] = (pr[0] + pr[1]) + (pr[2] + pr[3]);
        // 8. block Hadamard mix
        const V4 s0 = m[0] + m[2], s1 = m[1] + m[3], s2 = m[2] - m[0], s3 = m[3] - m[1];
        const V4 h0 = (s0 + s1) * att, h1 = (s1 - s0) * att;
        const V4 h2 = (s2 + s3) * att, h3 = (s3 - s2) * att;
        // 9. rotate by one place: the last value to the front
        m[0] = __builtin_shufflevector(h3, h0, 3, 4, 5, 6);
        m[1] = __builtin_shufflevector(h0, h1, 3, 4, 5, 6);
        m[2] = __builtin_shufflevector(h1, h2, 3, 4, 5, 6);
        m[3] = __builtin_shufflevector(h2, h3, 3, 4, 5, 6);
    }
    for (int q = 0; q < 4; ++q) {
        store4(reverb->mixVector + 4 * q, m[q]);
        store4(reverb->filterState + 4 * q, st[q]);
    }
    for (int k = 0; k < 16; ++k) reverb->writeIndex[k] = wi[k];
    reverb->samplesUntilWrap = untilWrap;
}

void serveRebuild(KRReverb* reverb) {
    unpackRoom(reverb->requestedRoom.load(std::memory_order_relaxed), &reverb->preDelay,
               &reverb->roomSize);
    designLowPass(reverb, reverb->lowPassFc.load(std::memory_order_relaxed));
    KRReverbUpdateDelayNetwork(reverb);
    // The wet cascade starts again from silence with the current design.
    KRMultiLevelBiquad_loadCoefficients(&reverb->wetFilter, reverb->wetFilterCoefficients);
    KRMultiLevelBiquad_reset(&reverb->wetFilter);
}

}  // namespace

void KRReverbInit(KRReverb* reverb) {
    // 2.
    reverb->highPassL = reverb->wetFilterCoefficients;
    reverb->highPassR = reverb->wetFilterCoefficients + 5;
    reverb->lowPassL = reverb->wetFilterCoefficients + 10;
    reverb->lowPassR = reverb->wetFilterCoefficients + 15;
    // 3.
    reverb->sampleRate = 44100.0f;
    reverb->matrixAttenuation = 0.5f;
    reverb->preDelay = 0.007f;
    reverb->roomSize = 0.1f;
    reverb->requestedRoom.store(packRoom(reverb->preDelay, reverb->roomSize));
    reverb->hfDecayRatio = 6.0f;
    reverb->hfDecayRatioAlt = 12.0f;
    reverb->crossoverFc = 8000.0f;
    reverb->rt60.store(1.2f);
    reverb->rt60Alt = 8.0f;
    reverb->blockLength = reverb->blockLengthSetting = 4;
    reverb->inputActive = false;
    reverb->levelGateEnabled = false;
    reverb->needsSetup.store(false);
    reverb->decayChanged.store(false);
    // 4.
    KRMultiLevelBiquad_init(&reverb->outputShelf, 1, reverb->sampleRate, true, true);
    // 5. 30 Hz Butterworth high pass in section 0
    reverb->highPassFc = 30.0f;
    {
        const double a = std::tan(M_PI * reverb->highPassFc / reverb->sampleRate);
        const double c = 1.0 / (1.0 + M_SQRT2 * a + a * a);
        for (double* set : {reverb->highPassL, reverb->highPassR})
            setSection(set, c, -2.0 * c, c, c * (2.0 * a * a - 2.0),
                       c * (1.0 - M_SQRT2 * a + a * a));
    }
    // 6.
    reverb->lowPassFc.store(6000.0f);
    designLowPass(reverb, 6000.0f);
    // 7. wet 0.15: sin and cos of 0.15 x pi/2
    reverb->wetMix.store(0.23344538f);
    reverb->dryMix.store(0.97236991f);
    setShelf(reverb, reverb->roomSize, 0.23344538f);
    // 8.
    reverb->stereoMixDirect = 0.95916629f;
    reverb->stereoMixCross = 0.28284273f;
    // 9.
    KRMultiLevelBiquad_init(&reverb->wetFilter, 2, reverb->sampleRate, true, true);
    KRMultiLevelBiquad_loadCoefficients(&reverb->wetFilter, reverb->wetFilterCoefficients);
    reverb->outputShelfEnabled = true;
    reverb->wetScratch = new float[kBlock]();
    reverb->dryL = new float[kBlock]();
    reverb->dryR = new float[kBlock]();
    reverb->filterBuffers[0] = nullptr;
    reverb->filterBuffers[1] = nullptr;
    // 10.
    KRReverbUpdateDelayNetwork(reverb);
}

void KRReverbDestroy(KRReverb* reverb) {
    freeLines(reverb);
    delete[] reverb->delayMemory;
    reverb->delayMemory = nullptr;
    reverb->delayMemoryCapacity = 0;
    for (float** a : {&reverb->wetScratch, &reverb->dryL, &reverb->dryR}) {
        delete[] * a;
        *a = nullptr;
    }
    KRMultiLevelBiquad_destroy(&reverb->wetFilter);
    KRMultiLevelBiquad_destroy(&reverb->outputShelf);
}

void KRReverbUpdateDelayNetwork(KRReverb* reverb) {
    // 1.
    const uint64_t a = reverb->blockLengthSetting;
    reverb->blockLength = a;
    reverb->numDelays = 4 * a;
    reverb->numDelaysPerChannel = 2 * a;
    reverb->mixBlockLength = a;
    reverb->threeBlockLengths = 3 * a;
    reverb->inputGain = 1.0f / std::sqrt(static_cast<float>(2 * a));
    const uint64_t N = reverb->numDelays;
    // 2.-3. The per-line arrays only change size with the block length.
    if (reverb->lineCapacity != N) {
        freeLines(reverb);
        for (float** arr : {&reverb->mixVector, &reverb->mixScratch, &reverb->filterState,
                            &reverb->dampA, &reverb->dampB, &reverb->dampC, &reverb->dampAltA,
                            &reverb->dampAltB, &reverb->dampAltC, &reverb->delayTimes,
                            &reverb->decayGains, &reverb->decayGainsAlt, &reverb->outputSigns})
            *arr = new float[N]();
        for (uint64_t** arr :
             {&reverb->delayLengths, &reverb->lineStarts, &reverb->lineEnds, &reverb->writeIndex})
            *arr = new uint64_t[N]();
        reverb->lineCapacity = N;
    }
    std::fill(reverb->mixVector, reverb->mixVector + N, 0.0f);
    std::fill(reverb->mixScratch, reverb->mixScratch + N, 0.0f);
    std::fill(reverb->filterState, reverb->filterState + N, 0.0f);
    // 4. signs: + - + - in quarters, each half shuffled with the same seed
    for (uint64_t k = 0; k < N; ++k) reverb->outputSigns[k] = (k / a) % 2 == 0 ? 1.0f : -1.0f;
    shuffle(reverb->outputSigns, 2 * a, 1);
    shuffle(reverb->outputSigns + 2 * a, 2 * a, 1);
    // 5.
    for (uint64_t i = 0; i < 4; ++i) {
        reverb->mixBlocks[i] = reverb->mixVector + i * a;
        reverb->scratchBlocks[i] = reverb->mixScratch + i * a;
    }
    // 6. two ramps from the pre-delay toward the room size
    const float step = (reverb->roomSize - reverb->preDelay) / static_cast<float>(2 * a);
    for (uint64_t k = 0; k < N; ++k)
        reverb->delayTimes[k] = reverb->preDelay + static_cast<float>(k % (2 * a)) * step;
    // 7. jitter each time by less than one step
    KRRandom random;
    random.seed(111);
    for (uint64_t k = 0; k < N; ++k)
        reverb->delayTimes[k] =
            std::fma(step * 0x1p-31f, static_cast<float>(random.next()), reverb->delayTimes[k]);
    // 8.
    shuffle(reverb->delayTimes, 2 * a, 17);
    shuffle(reverb->delayTimes + 2 * a, 2 * a, 4);
    // 9. lengths; every line holds at least one sample
    uint64_t total = 0;
    for (uint64_t k = 0; k < N; ++k) {
        const float samples = std::round(reverb->delayTimes[k] * reverb->sampleRate);
        reverb->delayLengths[k] = samples >= 1.0f ? static_cast<uint64_t>(samples) : 1;
        total += reverb->delayLengths[k];
    }
    reverb->totalDelayLength = total;
    if (reverb->delayMemoryCapacity < total) {
        delete[] reverb->delayMemory;
        reverb->delayMemory = new float[total];
        reverb->delayMemoryCapacity = total;
    }
    std::fill(reverb->delayMemory, reverb->delayMemory + total, 0.0f);
    // 10.-11.
    computeDecayGains(reverb);
    KRReverbUpdateDampingFilters(reverb);
    // 12. lines back to back
    uint64_t offset = 0;
    uint64_t shortest = UINT64_MAX;
    for (uint64_t k = 0; k < N; ++k) {
        reverb->writeIndex[k] = reverb->lineStarts[k] = offset;
        offset += reverb->delayLengths[k];
        reverb->lineEnds[k] = offset;
        shortest = std::min(shortest, reverb->delayLengths[k]);
    }
    reverb->samplesUntilWrap = shortest;
}

void KRReverbUpdateDampingFilters(KRReverb* reverb) {
    const double k = std::tan(M_PI * reverb->crossoverFc / reverb->sampleRate);
    const double rt60 = reverb->rt60.load(std::memory_order_relaxed);
    for (uint64_t line = 0; line < reverb->numDelays; ++line) {
        const double t = reverb->delayTimes[line];
        dampingSet(t, rt60, reverb->hfDecayRatio, k, &reverb->dampA[line], &reverb->dampB[line],
                   &reverb->dampC[line]);
        dampingSet(t, reverb->rt60Alt, reverb->hfDecayRatioAlt, k, &reverb->dampAltA[line],
                   &reverb->dampAltB[line], &reverb->dampAltC[line]);
    }
}

void KRReverbProcessBuffer(KRReverb* reverb, const float* inL, const float* inR, float* outL,
                           float* outR, uint64_t numSamples) noexcept {
    if (numSamples == 0) return;
    // 1.
    if (std::isnan(inL[0]) || std::isnan(inR[0])) {
        std::memset(outL, 0, numSamples * sizeof(float));
        std::memset(outR, 0, numSamples * sizeof(float));
        return;
    }
    if (reverb->decayChanged.exchange(false, std::memory_order_acquire)) {
        computeDecayGains(reverb);
        KRReverbUpdateDampingFilters(reverb);
    }
    const float wetMix = reverb->wetMix.load(std::memory_order_relaxed);
    const float dryMix = reverb->dryMix.load(std::memory_order_relaxed);
    const float direct = reverb->stereoMixDirect;
    const float cross = reverb->stereoMixCross;

    // 2.
    float* blockL = outL;
    float* blockR = outR;
    uint64_t left = numSamples;
    while (left > 0) {
        const uint64_t f = std::min(left, kBlock);
        // 2.1
        std::memcpy(reverb->dryL, inL, f * sizeof(float));
        std::memcpy(reverb->dryR, inR, f * sizeof(float));
        // 2.2
        if (reverb->numDelays == 16 && reverb->totalDelayLength < UINT32_MAX) {
            runNetwork16(reverb, reverb->dryL, reverb->dryR, blockL, blockR, f);
        } else {
            runNetwork(reverb, reverb->dryL, reverb->dryR, blockL, blockR, f);
        }
        // 2.3 stereo cross-mix, both from the values before the mix
        float* copyL = reverb->wetScratch;
        std::memcpy(copyL, blockL, f * sizeof(float));
        for (uint64_t n = 0; n < f; ++n) {
            blockL[n] = blockL[n] * direct + blockR[n] * cross;
            blockR[n] = blockR[n] * direct + copyL[n] * cross;
        }
        // 2.4
        reverb->filterBuffers[0] = blockL;
        reverb->filterBuffers[1] = blockR;
        KRMultiLevelBiquad_processBufferStereo(&reverb->wetFilter, blockL, blockR, blockL, blockR,
                                               f);
        // 2.5
        for (uint64_t n = 0; n < f; ++n) {
            blockL[n] = reverb->dryL[n] * dryMix + blockL[n] * wetMix;
            blockR[n] = reverb->dryR[n] * dryMix + blockR[n] * wetMix;
        }
        inL += f;
        inR += f;
        blockL += f;
        blockR += f;
        left -= f;
    }
    // 3.
    if (reverb->outputShelfEnabled)
        KRMultiLevelBiquad_processBufferStereo(&reverb->outputShelf, outL, outR, outL, outR,
                                               numSamples);
    // 4.
    if (reverb->needsSetup.exchange(false, std::memory_order_acquire)) serveRebuild(reverb);
}

void KRReverbSetRT60DecayTime(KRReverb* reverb, float rt60) {
    KR_DSP_ASSERT(kSource, rt60 >= 0.0);
    reverb->rt60.store(rt60, std::memory_order_relaxed);
    reverb->decayChanged.store(true, std::memory_order_release);
}

void KRReverbSetRoomSize(KRReverb* reverb, float roomSize_seconds, float preDelay_seconds) {
    KR_DSP_ASSERT(kSource, preDelay_seconds > 0.0);
    KR_DSP_ASSERT(kSource, roomSize_seconds > 2.0 * preDelay_seconds);
    reverb->requestedRoom.store(packRoom(preDelay_seconds, roomSize_seconds),
                                std::memory_order_relaxed);
    reverb->needsSetup.store(true, std::memory_order_release);
    setShelf(reverb, roomSize_seconds, reverb->wetMix.load(std::memory_order_relaxed));
}

void KRReverbSetWetGain(KRReverb* reverb, float wetGain) {
    KR_DSP_ASSERT_TEXT(kSource, wetGain >= 0.0 && wetGain <= 1.0, "wetGain >=0.0 && wetGain <=1.0");
    const float angle = wetGain * static_cast<float>(M_PI_2);
    const float wet = std::sin(angle);
    reverb->wetMix.store(wet, std::memory_order_relaxed);
    reverb->dryMix.store(std::cos(angle), std::memory_order_relaxed);
    float preDelay = 0, roomSize = 0;
    unpackRoom(reverb->requestedRoom.load(std::memory_order_relaxed), &preDelay, &roomSize);
    setShelf(reverb, roomSize, wet);
}

void KRReverbSetLowpassFc(KRReverb* reverb, float fc) {
    reverb->lowPassFc.store(fc, std::memory_order_relaxed);
    reverb->needsSetup.store(true, std::memory_order_release);
}
