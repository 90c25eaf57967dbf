// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "tuner/KRPitchDetection.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/KRAssert.h"
#include "platform/Log.h"
#include "platform/vdsp.h"
#include "tuner/PitchCorrelation.h"

namespace {

constexpr int32_t kStoreSize = 3790;
constexpr int32_t kMaxNSDPPeriod = 2048;
constexpr int32_t kMinLag = 15;
constexpr int32_t kMaxLag = 1741;
constexpr int32_t kLagCount = kMaxLag + 1;  // analysis arrays are indexed by lag

float* allocateFloats(size_t count) {
    return static_cast<float*>(std::calloc(count, sizeof(float)));
}
void freeArrays(KRPitchDetection* detector);

}  // namespace

void KRPitchDetection_init(KRPitchDetection* detector, int32_t sampleRate) {
    // 1. constants
    detector->sampleRate = sampleRate;
    detector->maxNSDPPeriod = kMaxNSDPPeriod;
    detector->lastThreshold = 0;
    detector->storeSize = kStoreSize;
    // 2. analysis arrays, zero-filled; without them the detector stays closed
    detector->processBuffer = allocateFloats(kStoreSize);
    detector->buffer1 = allocateFloats(kStoreSize);
    detector->buffer2 = allocateFloats(kStoreSize);
    detector->corrections = allocateFloats(kLagCount);
    detector->localMaxCorrections = allocateFloats(kLagCount);
    detector->localMaxDelaySample = allocateFloats(kLagCount);
    detector->workspace = krt::tuner::createWorkspace(kStoreSize, kMaxNSDPPeriod, kLagCount);
    detector->newPitchs = nullptr;  // never used
    detector->noteSPP = nullptr;    // never read
    // 3. the ring buffer; it rounds its length up to whole pages, which the check below relies on
    const int32_t requested =
        static_cast<int32_t>(sizeof(float)) * (detector->storeSize + KR_BUFFER_CHUNK_SIZE);
    if (!detector->processBuffer || !detector->buffer1 || !detector->buffer2 ||
        !detector->corrections || !detector->localMaxCorrections ||
        !detector->localMaxDelaySample || !detector->workspace ||
        !KRRingBuffer_init(&detector->dataBuffer, requested, true)) {
        krt::log("KRPitchDetection: not enough memory, pitch detection is off");
        freeArrays(detector);
        return;
    }
    // 4. empty it, then check that a window plus one block fits
    KRRingBuffer_clear(&detector->dataBuffer);
    int32_t availableBytes = 0;
    void* head = KRRingBuffer_head(&detector->dataBuffer, &availableBytes);
    KR_DSP_ASSERT_TEXT("KRPitchDetection",
                       static_cast<size_t>(availableBytes) >
                           sizeof(float) * (detector->storeSize + KR_BUFFER_CHUNK_SIZE),
                       "availableBytes > sizeof(float)*(this->storeSize + KR_BUFFER_CHUNK_SIZE)");
    // 5. a window of zeros
    std::memset(head, 0, sizeof(float) * detector->storeSize);
    KRRingBuffer_produce(&detector->dataBuffer,
                         static_cast<int32_t>(sizeof(float)) * detector->storeSize);
    // 6. open for input and analysis
    detector->ready.store(true, std::memory_order_release);
}

void KRPitchDetection_destroy(KRPitchDetection* detector) {
    detector->ready.store(false, std::memory_order_release);
    KRRingBuffer_cleanup(&detector->dataBuffer);
    freeArrays(detector);
    detector->lastNote = 0;
    detector->lastThreshold = 0;
}

void KRPitchDetection_writeInput(KRPitchDetection* detector, const float* samples,
                                 uint32_t count) noexcept {
    if (count == 0 || !detector->ready.load(std::memory_order_acquire)) return;
    KRRingBuffer* rb = &detector->dataBuffer;
    uint32_t left = count;
    while (left > 0) {
        int32_t availableBytes = 0;
        float* head = static_cast<float*>(KRRingBuffer_head(rb, &availableBytes));
        uint32_t k = left;
        if (k > static_cast<uint32_t>(availableBytes) / sizeof(float))
            k = static_cast<uint32_t>(availableBytes) / sizeof(float);
        if (k > KR_BUFFER_CHUNK_SIZE) k = KR_BUFFER_CHUNK_SIZE;
        if (k == 0) return;  // cannot happen while the window invariant holds
        std::memcpy(head, samples, sizeof(float) * k);
        // Produce, then consume as much at once: the window keeps its length
        // and slides by k samples.
        KRRingBuffer_produce(rb, static_cast<int32_t>(sizeof(float) * k));
        KRRingBuffer_consume(rb, static_cast<int32_t>(sizeof(float) * k));
        samples += k;
        left -= k;
    }
}

namespace {

void freeArrays(KRPitchDetection* detector) {
    float** arrays[] = {&detector->processBuffer,
                        &detector->buffer1,
                        &detector->buffer2,
                        &detector->corrections,
                        &detector->localMaxCorrections,
                        &detector->localMaxDelaySample,
                        &detector->newPitchs,
                        &detector->noteSPP};
    for (float** a : arrays) {
        std::free(*a);
        *a = nullptr;
    }
    krt::tuner::destroyWorkspace(detector->workspace);
    detector->workspace = nullptr;
}

// Copies the newest window from the ring buffer into processBuffer.
void takeSnapshot(KRPitchDetection* detector) {
    int32_t availableBytes = 0;
    const float* tail =
        static_cast<const float*>(KRRingBuffer_tail(&detector->dataBuffer, &availableBytes));
    int32_t count = availableBytes / static_cast<int32_t>(sizeof(float));
    if (count > detector->storeSize) count = detector->storeSize;
    if (tail != nullptr && count > 0)
        std::memcpy(detector->processBuffer, tail, sizeof(float) * static_cast<size_t>(count));
}

// Collects the lags whose values must be recomputed exactly.
struct Uncertain {
    const float* err;    // per-lag bound; null when every value is exact
    float largestBound;  // of all lags
    uint8_t* marks;
    int32_t* list;
    int32_t count;
    // Lags whose order against a neighbour is not settled and not yet
    // recomputed: the extremum tests next to them are open. That is harmless
    // for a lobe that cannot record a value reaching the threshold or the
    // highest maximum; the pick checks this at the end and otherwise has them
    // recomputed.
    const int32_t* deferred = nullptr;
    int32_t deferredCount = 0;
    float* lobeUpper = nullptr;
    uint8_t* lobeOpen = nullptr;
    bool again = false;  // the deferral was given up: pick once more

    bool exact(int32_t lag) const { return err == nullptr || err[lag] == 0.0f; }
    float bound(int32_t lag) const { return err == nullptr ? 0.0f : err[lag]; }
    void mark(int32_t lag) {
        if (exact(lag) || marks[lag]) return;
        marks[lag] = 1;
        list[count++] = lag;
    }
    // The same check, with the rare marking kept off the common path.
    // boundQ is bound(q), kept by the caller so that the common path needs
    // no load that depends on q.
    void unsureRarely(float difference, int32_t p, float q, float boundQ) {
        if (__builtin_expect(std::fabs(difference) <= bound(p) + boundQ, 0))
            unsure(difference, p, static_cast<int32_t>(q));
    }
    // True when `difference` of values at lags p and q could have the other
    // sign (or be zero) in the plain computation; marks both lags then.
    bool unsure(float difference, int32_t p, int32_t q) {
        if (exact(p) && exact(q)) return false;
        if (std::fabs(difference) <= bound(p) + bound(q)) {
            mark(p);
            mark(q);
            return true;
        }
        return false;
    }
};

// The largest of the per-lag bounds, in eight lanes so the loop vectorises.
float largestBound(const float* __restrict err) {
    float lanes[8] = {};
    int32_t tau = kMinLag;
    for (; tau + 8 <= kMaxLag + 1; tau += 8)
        for (int32_t l = 0; l < 8; ++l) lanes[l] = std::max(lanes[l], err[tau + l]);
    float m = 0;
    for (float v : lanes) m = std::max(m, v);
    for (; tau <= kMaxLag; ++tau) m = std::max(m, err[tau]);
    return m;
}

// True when no lobe with an open extremum test can matter: whatever it
// records stays below both the plain computation's highest maximum and its
// threshold, so it is neither picked nor the highest, in either computation.
// M is the highest maximum found; it comes from a settled lobe when the check
// passes, so the plain computation's lies within maxBound of it.
bool openLobesAreBelow(const KRPitchDetection* detector, const Uncertain* u, float M,
                       float maxBound, int32_t lastLobe) {
    const float factor = std::fmaf(0.0006097562f, detector->lastNote, 0.8771951f);
    if (!(factor > 0.0f) || !(M > 0.0f)) return false;
    // A lower bound of the plain highest maximum, rounded down with margin.
    const double low = (static_cast<double>(M) - static_cast<double>(maxBound)) * (1.0 - 1e-6);
    if (!(low > 0.0)) return false;
    float mLow = static_cast<float>(low);
    if (static_cast<double>(mLow) > low) mLow = std::nextafter(mLow, 0.0f);
    // Rounding is monotonic: the plain threshold is at least this.
    const float tLow = factor * mLow;
    const double limit = static_cast<double>(std::min(mLow, tLow)) * (1.0 - 1e-6);
    if (!(limit > 0.0)) return false;
    for (int32_t k = 0; k <= lastLobe; ++k)
        if (u->lobeOpen[k] && !(static_cast<double>(u->lobeUpper[k]) < limit)) return false;
    return true;
}

// Steps 3.5 to 7 of the analysis over the filled `corrections`: lobe
// bookkeeping, highest maximum, threshold and pick.
template <bool kChecked>
float pickPeriod(KRPitchDetection* detector, Uncertain* u) {
    const float* __restrict n = detector->corrections;
    float* lmc = detector->localMaxCorrections;
    float* lmd = detector->localMaxDelaySample;
    // First, for every lag, whether it opens a lobe (a sign change, a zero or
    // a NaN against the previous lag; lag 15 always does, the value before it
    // counts as 0) and whether the previous lag is a strict extremum. This
    // pass has no branches; the bookkeeping then visits only those lags.
    uint8_t* __restrict events = krt::tuner::lagEvents(detector->workspace);
    const int32_t eventCount = krt::tuner::markLagEvents(n, kMinLag, kMaxLag, events);
    // Bit 2: the extremum test of lag tau - 1 is open, so the bookkeeping
    // must visit it. A deferred lag d takes part in the tests of d - 1, d and
    // d + 1 (made at steps d, d + 1 and d + 2); those of its neighbours are
    // open when their order against d is unsettled.
    bool deferring = false;
    if constexpr (kChecked) {
        deferring = u->deferredCount > 0;
        auto unsettled = [&](int32_t p, int32_t q) {
            const float b = u->bound(p) + u->bound(q);
            return b > 0.0f && !(std::fabs(n[q] - n[p]) > b);
        };
        auto open = [&](int32_t step) {
            if (step >= kMinLag && step <= kMaxLag) events[step] |= 4;
        };
        for (int32_t j = 0; j < u->deferredCount; ++j) {
            const int32_t d = u->deferred[j];
            if (d - 1 >= kMinLag && unsettled(d - 1, d)) open(d);
            open(d + 1);
            if (d + 1 <= kMaxLag && unsettled(d, d + 1)) open(d + 2);
        }
    }
    int32_t i = -1;
    float value = 0;
    float lag = 0;
    float valueBound = 0;  // bound of value (0 while it is the exact 0 of a new lobe)
    // The highest maximum of the closed lobes, kept as they close (what a
    // maximum over localMaxCorrections[0 .. i-1] gives at the end).
    float highest = -INFINITY;
    // Per-lag bounds; every value is exact in the unchecked computation.
    const float* err = nullptr;
    if constexpr (kChecked) err = u->err;
    // One step of the bookkeeping at lag tau with its events e, built with
    // and without the deferral's lobe records. A lobe's value and lag are
    // stored when the next lobe opens, and the last lobe's after the loop.
    auto step = [&]<bool kDeferring>(int32_t tau, uint8_t e) {
        if (e & 1) {
            if (i >= 0) {
                highest = std::max(highest, value);
                lmc[i] = value;
                lmd[i] = lag;
            }
            ++i;
            value = 0;
            lag = 0;
            valueBound = 0;
            if constexpr (kChecked && kDeferring) {
                u->lobeUpper[i] = 0;  // a lobe without an extremum records 0
                u->lobeOpen[i] = 0;
            }
        }
        // Extremum test for lag tau - 1, credited to the lobe current now.
        const float a = n[tau - 1];
        const bool extremum = (e & 2) != 0;
        if constexpr (kChecked) {
            if constexpr (kDeferring) {
                if (e & 6) {
                    // A candidate that is, or may be, an extremum of this lobe.
                    u->lobeUpper[i] = std::max(u->lobeUpper[i], a + err[tau - 1]);
                    if (e & 4) u->lobeOpen[i] = 1;
                }
            }
            // An open lobe's comparisons are settled by the check at the end.
            if (extremum && !(kDeferring && u->lobeOpen[i]))
                u->unsureRarely(std::fabs(a) - std::fabs(value), tau - 1, lag, valueBound);
        }
        const bool larger = extremum && std::fabs(a) > std::fabs(value);
        value = larger ? a : value;
        lag = larger ? static_cast<float>(tau - 1) : lag;
        if constexpr (kChecked) valueBound = larger ? err[tau - 1] : valueBound;
    };
    auto visit = [&]<bool kDeferring>() {
        if (eventCount > 256) {
            // Noisy input: events everywhere, so visit every lag without branching on them.
            for (int32_t tau = kMinLag; tau <= kMaxLag; ++tau)
                step.template operator()<kDeferring>(tau, events[tau]);
        } else {
            // Tonal input: few lobes; skip eight quiet lags at a time.
            for (int32_t tau = kMinLag; tau <= kMaxLag; ++tau) {
                if (tau + 8 <= kMaxLag + 1) {
                    uint64_t eight;
                    std::memcpy(&eight, events + tau, sizeof eight);
                    if (eight == 0) {
                        tau += 7;
                        continue;
                    }
                }
                if (events[tau] != 0) step.template operator()<kDeferring>(tau, events[tau]);
            }
        }
    };
    if (deferring)
        visit.template operator()<true>();
    else
        visit.template operator()<false>();
    if (i >= 0) {
        lmc[i] = value;
        lmd[i] = lag;
    }
    // 4. no sign change after lag 15
    if (i < 1) return 0;
    // 5. highest maximum, leaving out the last (open) lobe
    const float M = highest;
    // 6. threshold: 0.89 for note 21 up to 0.94 for note 103
    const float T = std::fmaf(0.0006097562f, detector->lastNote, 0.8771951f) * M;
    detector->lastThreshold = T;
    // How far M may lie from the plain computation's: at most the largest bound.
    float maxBound = 0;
    if constexpr (kChecked) maxBound = u->largestBound;
    // 7. the first lobe after lobe 0 that reaches the threshold
    float period = 0;
    for (int32_t k = 1; k <= i; ++k) {
        if constexpr (kChecked) {
            const int32_t lag = static_cast<int32_t>(lmd[k]);
            if (deferring && u->lobeOpen[k]) {
                if (lmc[k] >= T) {
                    // Cannot be settled here: have the open tests recomputed.
                    deferring = false;
                    break;
                }
                continue;
            }
            if (std::fabs(lmc[k] - T) <= u->bound(lag) + maxBound) {
                u->mark(lag);
                // The maximum may come from any lobe within the bounds of M.
                for (int32_t j = 0; j < i; ++j)
                    if (lmc[j] >= M - 2 * maxBound) u->mark(static_cast<int32_t>(lmd[j]));
            }
        }
        if (lmc[k] >= T) {
            period = lmd[k];
            break;
        }
    }
    if constexpr (kChecked) {
        if (u->deferredCount > 0 &&
            !(deferring && openLobesAreBelow(detector, u, M, maxBound, i))) {
            // Some open lobe might matter: recompute the deferred lags and pick again.
            for (int32_t j = 0; j < u->deferredCount; ++j) u->mark(u->deferred[j]);
            u->deferredCount = 0;
            u->again = true;
        }
    }
    return period;
}

// Fills corrections[15..1741] the plain way: per lag, two squarings, one
// addition, one multiplication and two single-precision sums over the window.
void plainCorrelation(KRPitchDetection* detector, float* third) {
    const float* x = detector->processBuffer;
    for (int32_t tau = kMinLag; tau <= kMaxLag; ++tau) {
        // 1. window length, compared as unsigned
        uint32_t w = static_cast<uint32_t>(detector->storeSize - tau);
        if (w > static_cast<uint32_t>(detector->maxNSDPPeriod))
            w = static_cast<uint32_t>(detector->maxNSDPPeriod);
        // 2. stride and count
        const int32_t s = static_cast<int32_t>(std::fmax(static_cast<double>(w) * 0.0004, 1.0));
        const size_t count = w / static_cast<uint32_t>(s);
        // 3. squares, their sum, products
        krt::vdsp::vsq(x, s, detector->buffer1, 1, count);
        krt::vdsp::vsq(x + tau, s, detector->buffer2, 1, count);
        krt::vdsp::vadd(detector->buffer1, 1, detector->buffer2, 1, third, 1, count);
        krt::vdsp::vmul(x, s, x + tau, s, detector->buffer1, 1, count);
        const float m = krt::vdsp::sve(third, 1, count);
        const float r = krt::vdsp::sve(detector->buffer1, 1, count);
        // 4. normalised correlation (0 / 0 for an all-zero window)
        detector->corrections[tau] = (r + r) / m;
    }
}

}  // namespace

float KRPitchDetection_findPeriodReference(KRPitchDetection* detector) {
    if (!detector->ready.load(std::memory_order_acquire)) return 0;
    takeSnapshot(detector);
    plainCorrelation(detector, krt::tuner::scratch(detector->workspace));
    return pickPeriod<false>(detector, nullptr);
}

float KRPitchDetection_pickFromCorrections(KRPitchDetection* detector) {
    if (!detector->ready.load(std::memory_order_acquire)) return 0;
    return pickPeriod<false>(detector, nullptr);
}

float KRPitchDetection_findPeriod(KRPitchDetection* detector) {
    // 1. nothing before init
    if (!detector->ready.load(std::memory_order_acquire)) return 0;
    // 2. snapshot of the newest window
    takeSnapshot(detector);
    KRPitchDetectionWorkspace* ws = detector->workspace;
    const float* x = detector->processBuffer;
    float* err = nullptr;
    // 3. correlation by lag
    if (!krt::tuner::fastCorrelation(ws, x, kMinLag, kMaxLag, detector->corrections, &err)) {
        plainCorrelation(detector, krt::tuner::scratch(ws));
        return pickPeriod<false>(detector, nullptr);
    }
    // Signs and neighbour orders that the error bounds cannot settle: those
    // lags get the plain computation's exact values. Unsure signs decide the
    // lobes and are settled at once; unsure orders only matter in lobes that
    // could reach the threshold, so those of negative values (minima, as a
    // rule, which no positive threshold needs) wait. Whether a waiting one
    // matters after all is checked by the pick.
    int32_t* list = krt::tuner::lagList(ws);
    int32_t* deferred = krt::tuner::deferredLags(ws);
    const int32_t unsure = krt::tuner::markUnsureLags(ws, detector->corrections, kMinLag, kMaxLag);
    int32_t settled = 0, waiting = 0;
    for (int32_t j = 0; j < unsure; ++j) {
        const int32_t lag = list[j];
        if (!(detector->corrections[lag] + err[lag] < 0.0f))
            list[settled++] = lag;
        else
            deferred[waiting++] = lag;
    }
    krt::tuner::exactCorrelations(ws, x, list, settled, detector->corrections);
    for (int32_t j = 0; j < settled; ++j) err[list[j]] = 0.0f;
    // 4-7. the pick, repeated while any of its comparisons of extrema and
    // threshold lies within the bounds of values that are not exact
    Uncertain u{err, largestBound(err), krt::tuner::lagMarks(ws), list, 0};
    u.deferred = deferred;
    u.deferredCount = waiting;
    u.lobeUpper = krt::tuner::lobeUpper(ws);
    u.lobeOpen = krt::tuner::lobeOpen(ws);
    for (;;) {
        u.count = 0;
        u.again = false;
        const float period = pickPeriod<true>(detector, &u);
        if (u.count == 0 && !u.again) return period;
        krt::tuner::exactCorrelations(ws, x, u.list, u.count, detector->corrections);
        for (int32_t j = 0; j < u.count; ++j) {
            const int32_t lag = u.list[j];
            err[lag] = 0.0f;
            u.marks[lag] = 0;
        }
    }
}

double KRPitchDetection_refinePeriod(const KRPitchDetection* detector, float period) {
    const int32_t tau = static_cast<int32_t>(period);
    if (detector->corrections == nullptr || tau <= kMinLag || tau >= kMaxLag ||
        static_cast<float>(tau) != period)
        return period;
    const double a = detector->corrections[tau - 1];
    const double b = detector->corrections[tau];
    const double c = detector->corrections[tau + 1];
    const double curvature = a - 2.0 * b + c;
    if (!std::isfinite(curvature) || !(curvature < 0.0)) return period;
    const double shift = 0.5 * (a - c) / curvature;
    if (!(std::fabs(shift) <= 1.0)) return period;
    return tau + shift;
}
