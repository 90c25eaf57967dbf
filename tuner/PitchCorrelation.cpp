// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "tuner/PitchCorrelation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

struct KRPitchDetectionWorkspace {
    int32_t storeSize = 0;
    int32_t window = 0;
    int32_t lagCount = 0;
    int32_t fftSize = 0;
    AVTXContext* forward = nullptr;
    av_tx_fn forwardFn = nullptr;
    AVTXContext* inverse = nullptr;
    av_tx_fn inverseFn = nullptr;
    // head (the first `window` samples) as real part and the whole window as
    // imaginary part, zero-padded, and its spectrum; once transformed, the
    // packed input's place holds the cross spectrum
    AVComplexFloat* packed = nullptr;
    AVComplexFloat* spectrum = nullptr;
    AVComplexFloat* folded = nullptr;  // the cross spectrum folded for a half-size inverse
    float* twiddles = nullptr;         // of the fold, in its layout (see foldTwiddles)
    float* products = nullptr;         // sum over k of x[k] * x[k + lag], by lag
    double* energies = nullptr;        // by lag: energy of the head plus the lagged window
    float* squares = nullptr;          // x^2 rounded to single precision
    // The window the squares were made from; null once a new window came in.
    // They are only needed for the exact recomputation, which many analyses
    // never reach.
    const float* squaresFrom = nullptr;
    float* errorBounds = nullptr;
    uint8_t* marks = nullptr;
    uint8_t* events = nullptr;
    int32_t* list = nullptr;
    int32_t* deferred = nullptr;  // lags whose order is left open while it cannot matter
    float* lobeUpper = nullptr;   // per lobe: the largest value it could record
    uint8_t* lobeOpen = nullptr;  // per lobe: some extremum test was left open
    float* scratch = nullptr;
};

namespace krt::tuner {

namespace {

// How far the plain computation's value may lie from the true correlation.
// The worst case of its sums (256 terms per partial sum plus three combining
// steps, every term already rounded: 261 roundings of 2^-24 for the energy,
// 259 for the products, the product sum at most half the energy) is
// |error| <= 2 * 259u / 2 + 261u < 3.2e-5, reached only when every rounding
// errs the same way. Rounding errors of such sums largely cancel: the observed
// deviation stays below 1e-6, and this bound is set well above that rather
// than at the worst case, which would send several times more lags to the
// exact recomputation.
#ifndef KRT_PLAIN_BOUND
#define KRT_PLAIN_BOUND 5.0e-6
#endif
constexpr double kPlainBound = KRT_PLAIN_BOUND;
// Rounding of the single-precision FFT correlation relative to the norms of
// its two inputs: about log2(4096) * 2^-24 per pass in the worst case; the
// observed error is a hundred times smaller. Generous on purpose.
#ifndef KRT_FFT_BOUND
#define KRT_FFT_BOUND 2.0e-6
#endif
constexpr double kFftBound = KRT_FFT_BOUND;
// Windows with more energy than this could overflow the spectra (products of
// up to 1e28 summed over 4096 bins stay far below the float range); such
// windows, and non-finite ones, are left to the plain computation.
constexpr double kLargestEnergy = 1.0e24;
// Below this energy the plain computation's squares underflow and its
// relative accuracy is gone; such lags are computed exactly.
constexpr double kSmallestEnergy = 1.0e-25;

void* allocate(size_t bytes) {
    void* p = av_mallocz(bytes);
    return p;
}

// The long vector loops are built for AVX2 as well and picked at load time
// (GCC function multi-versioning); rounding is the same in both builds. The
// load-time resolver runs before a sanitizer runtime is ready, so sanitizer
// builds use the plain version.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__AVX2__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KRT_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KRT_VECTOR_CLONES
#endif

#if defined(__clang__)
// Clang has no GCC __builtin_shuffle with a mask vector (its shufflevector
// takes constant indices); element-wise versions with the same meaning keep
// the clang builds (the libFuzzer targets) compiling. GCC builds are unchanged.
template <typename V, typename M>
V krtShuffle(V a, M mask) {
    constexpr int n = sizeof(V) / sizeof(a[0]);
    V r;
    for (int i = 0; i < n; ++i) r[i] = a[mask[i] & (n - 1)];
    return r;
}
template <typename V, typename M>
V krtShuffle(V a, V b, M mask) {
    constexpr int n = sizeof(V) / sizeof(a[0]);
    V r;
    for (int i = 0; i < n; ++i) {
        const int k = static_cast<int>(mask[i] & (2 * n - 1));
        r[i] = k < n ? a[k] : b[k - n];
    }
    return r;
}
#define __builtin_shuffle krtShuffle
#endif

// Eight partial sums, combined as the vector sum of the platform does.
typedef float v8sf __attribute__((vector_size(32)));
typedef int v8si __attribute__((vector_size(32)));

// Always inlined, also in unoptimised builds: a 32-byte vector passed between
// a function built for AVX2 and one built without it would use two different
// calling conventions.
__attribute__((always_inline)) inline v8sf load8(const float* p) {
    v8sf v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

__attribute__((always_inline)) inline float combine(v8sf a) {
    return ((a[0] + a[4]) + (a[1] + a[5])) + ((a[2] + a[6]) + (a[3] + a[7]));
}

// The fold's twiddles for the bins k..k+3 of each block of four: eight
// factors of the swapped difference, (-cos_j, cos_j) per bin, then eight of
// the difference itself, (-sin_j, -sin_j). cos and sin are those of
// 2 pi j / n.
void foldTwiddles(float* tw, int32_t n) {
    for (int32_t j = 0; j < n / 2; ++j) {
        const double angle = 2.0 * M_PI * j / n;
        const float c = static_cast<float>(std::cos(angle));
        const float s = static_cast<float>(std::sin(angle));
        float* block = tw + 4 * (j / 4 * 4) + 2 * (j % 4);
        block[0] = -c;
        block[1] = c;
        block[8] = -s;
        block[9] = -s;
    }
}

}  // namespace

KRPitchDetectionWorkspace* createWorkspace(int32_t storeSize, int32_t windowLength,
                                           int32_t lagCount) {
    auto* ws = new (std::nothrow) KRPitchDetectionWorkspace;
    if (ws == nullptr) return nullptr;
    ws->storeSize = storeSize;
    ws->window = windowLength;
    ws->lagCount = lagCount;
    int32_t n = 1;
    while (n < windowLength + lagCount) n *= 2;
    ws->fftSize = n;
    const float one = 1.0f;
    bool ok = av_tx_init(&ws->forward, &ws->forwardFn, AV_TX_FLOAT_FFT, 0, n, &one, 0) == 0 &&
              av_tx_init(&ws->inverse, &ws->inverseFn, AV_TX_FLOAT_FFT, 1, n / 2, &one, 0) == 0;
    ws->packed = static_cast<AVComplexFloat*>(allocate(sizeof(AVComplexFloat) * n));
    // one more bin after the spectrum: Z_N, a copy of Z_0, for the fold's backward reads
    ws->spectrum = static_cast<AVComplexFloat*>(allocate(sizeof(AVComplexFloat) * (n + 1)));
    ws->folded = static_cast<AVComplexFloat*>(allocate(sizeof(AVComplexFloat) * (n / 2)));
    ws->twiddles = static_cast<float*>(allocate(sizeof(float) * 2 * n));
    ws->products = static_cast<float*>(allocate(sizeof(float) * (n + 2)));
    if (ws->twiddles) foldTwiddles(ws->twiddles, n);
    ws->energies = static_cast<double*>(allocate(sizeof(double) * lagCount));
    ws->squares = static_cast<float*>(allocate(sizeof(float) * storeSize));
    ws->errorBounds = static_cast<float*>(allocate(sizeof(float) * lagCount));
    ws->marks = static_cast<uint8_t*>(allocate(lagCount));
    ws->events = static_cast<uint8_t*>(allocate(lagCount + 8));
    ws->list = static_cast<int32_t*>(allocate(sizeof(int32_t) * lagCount));
    ws->deferred = static_cast<int32_t*>(allocate(sizeof(int32_t) * lagCount));
    ws->lobeUpper = static_cast<float*>(allocate(sizeof(float) * lagCount));
    ws->lobeOpen = static_cast<uint8_t*>(allocate(lagCount));
    ws->scratch = static_cast<float*>(allocate(sizeof(float) * storeSize));
    ok = ok && ws->packed && ws->spectrum && ws->folded && ws->twiddles && ws->products &&
         ws->energies && ws->events && ws->squares && ws->errorBounds && ws->marks && ws->list &&
         ws->scratch && ws->deferred && ws->lobeUpper && ws->lobeOpen;
    if (!ok) {
        destroyWorkspace(ws);
        return nullptr;
    }
    return ws;
}

void destroyWorkspace(KRPitchDetectionWorkspace* ws) {
    if (ws == nullptr) return;
    av_tx_uninit(&ws->forward);
    av_tx_uninit(&ws->inverse);
    av_freep(&ws->packed);
    av_freep(&ws->spectrum);
    av_freep(&ws->folded);
    av_freep(&ws->twiddles);
    av_freep(&ws->products);
    av_freep(&ws->energies);
    av_freep(&ws->squares);
    av_freep(&ws->errorBounds);
    av_freep(&ws->marks);
    av_freep(&ws->events);
    av_freep(&ws->list);
    av_freep(&ws->deferred);
    av_freep(&ws->lobeUpper);
    av_freep(&ws->lobeOpen);
    av_freep(&ws->scratch);
    delete ws;
}

uint8_t* lagEvents(KRPitchDetectionWorkspace* ws) {
    return ws->events;
}

KRT_VECTOR_CLONES int32_t markLagEvents(const float* __restrict n, int32_t minLag, int32_t maxLag,
                                        uint8_t* __restrict events) {
    int32_t count = 0;
    for (int32_t tau = minLag; tau <= maxLag; ++tau) {
        const float c = n[tau], a = n[tau - 1], b = n[tau - 2];
        const int open = !(a * c > 0);
        const int extremum = (a - b) * (a - c) > 0;
        events[tau] = static_cast<uint8_t>(open | (extremum << 1));
        count += (open | extremum);
    }
    return count;
}
uint8_t* lagMarks(KRPitchDetectionWorkspace* ws) {
    return ws->marks;
}
int32_t* deferredLags(KRPitchDetectionWorkspace* ws) {
    return ws->deferred;
}
float* lobeUpper(KRPitchDetectionWorkspace* ws) {
    return ws->lobeUpper;
}
uint8_t* lobeOpen(KRPitchDetectionWorkspace* ws) {
    return ws->lobeOpen;
}
int32_t* lagList(KRPitchDetectionWorkspace* ws) {
    return ws->list;
}
float* scratch(KRPitchDetectionWorkspace* ws) {
    return ws->scratch;
}

namespace {

// One exact lag: (x^2 + y^2) and x * y, each rounded before it is summed into
// eight partial sums. Built twice, for AVX2 (one register holds the eight
// sums) and for the baseline (two registers); both round identically.
template <int kVariant>
__attribute__((always_inline)) inline float exactLag(const float* __restrict sq,
                                                     const float* __restrict x, int32_t w,
                                                     int32_t lag) {
    v8sf energy = {};
    v8sf product = {};
    int32_t k = 0;
    for (; k + 8 <= w; k += 8) {
        energy += load8(sq + k) + load8(sq + k + lag);
        product += load8(x + k) * load8(x + k + lag);
    }
    float m = combine(energy);
    float r = combine(product);
    for (; k < w; ++k) {
        m += sq[k] + sq[k + lag];
        r += x[k] * x[k + lag];
    }
    return (r + r) / m;
}

// Four lags side by side: each lag keeps its own eight partial sums, added in
// the same order as exactLag, so every result is rounded identically; the four
// independent chains keep the adder busy instead of waiting on one sum.
template <int kVariant>
__attribute__((always_inline)) inline void exactLags4(const float* __restrict sq,
                                                      const float* __restrict x, int32_t w,
                                                      const int32_t* lags, float* __restrict out) {
    const int32_t l0 = lags[0], l1 = lags[1], l2 = lags[2], l3 = lags[3];
    v8sf e0 = {}, e1 = {}, e2 = {}, e3 = {};
    v8sf p0 = {}, p1 = {}, p2 = {}, p3 = {};
    int32_t k = 0;
    for (; k + 8 <= w; k += 8) {
        const v8sf s = load8(sq + k);
        const v8sf v = load8(x + k);
        e0 += s + load8(sq + k + l0);
        p0 += v * load8(x + k + l0);
        e1 += s + load8(sq + k + l1);
        p1 += v * load8(x + k + l1);
        e2 += s + load8(sq + k + l2);
        p2 += v * load8(x + k + l2);
        e3 += s + load8(sq + k + l3);
        p3 += v * load8(x + k + l3);
    }
    float m[4] = {combine(e0), combine(e1), combine(e2), combine(e3)};
    float r[4] = {combine(p0), combine(p1), combine(p2), combine(p3)};
    for (int32_t j = 0; j < 4; ++j) {
        const int32_t lag = lags[j];
        for (int32_t i = k; i < w; ++i) {
            m[j] += sq[i] + sq[i + lag];
            r[j] += x[i] * x[i + lag];
        }
        out[j] = (r[j] + r[j]) / m[j];
    }
}

template <int kVariant>
__attribute__((always_inline)) inline void exactLagList(const float* sq, const float* x, int32_t w,
                                                        const int32_t* lags, int32_t count,
                                                        float* corrections) {
    int32_t j = 0;
    for (; j + 4 <= count; j += 4) {
        float out[4];
        exactLags4<kVariant>(sq, x, w, lags + j, out);
        for (int32_t q = 0; q < 4; ++q) corrections[lags[j + q]] = out[q];
    }
    if (j == count) return;
    // The last one to three lags: a batch of four with the last lag repeated
    // costs about as much as a single lag alone.
    int32_t rest[4];
    for (int32_t q = 0; q < 4; ++q) rest[q] = lags[std::min(j + q, count - 1)];
    float out[4];
    exactLags4<kVariant>(sq, x, w, rest, out);
    for (int32_t q = 0; j + q < count; ++q) corrections[lags[j + q]] = out[q];
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__AVX2__)
__attribute__((target("avx2"))) float exactLagAvx2(const float* sq, const float* x, int32_t w,
                                                   int32_t lag) {
    return exactLag<1>(sq, x, w, lag);
}
__attribute__((target("avx2"))) void exactLagListAvx2(const float* sq, const float* x, int32_t w,
                                                      const int32_t* lags, int32_t count,
                                                      float* corrections) {
    exactLagList<1>(sq, x, w, lags, count, corrections);
}
const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#else
float exactLagAvx2(const float* sq, const float* x, int32_t w, int32_t lag) {
    return exactLag<1>(sq, x, w, lag);
}
void exactLagListAvx2(const float* sq, const float* x, int32_t w, const int32_t* lags,
                      int32_t count, float* corrections) {
    exactLagList<1>(sq, x, w, lags, count, corrections);
}
const bool kHaveAvx2 = false;
#endif

}  // namespace

namespace {

// Squares as the plain computation rounds them.
KRT_VECTOR_CLONES void squaresOf(const float* __restrict x, float* __restrict squares, int32_t n) {
    for (int32_t i = 0; i < n; ++i) squares[i] = x[i] * x[i];
}

void needSquares(KRPitchDetectionWorkspace* ws, const float* x) {
    if (ws->squaresFrom == x) return;
    squaresOf(x, ws->squares, ws->storeSize);
    ws->squaresFrom = x;
}

}  // namespace

float exactCorrelation(KRPitchDetectionWorkspace* ws, const float* x, int32_t lag) {
    needSquares(ws, x);
    if (kHaveAvx2) return exactLagAvx2(ws->squares, x, ws->window, lag);
    return exactLag<0>(ws->squares, x, ws->window, lag);
}

void exactCorrelations(KRPitchDetectionWorkspace* ws, const float* x, const int32_t* lags,
                       int32_t count, float* corrections) {
    if (count <= 0) return;
    needSquares(ws, x);
    if (kHaveAvx2)
        exactLagListAvx2(ws->squares, x, ws->window, lags, count, corrections);
    else
        exactLagList<0>(ws->squares, x, ws->window, lags, count, corrections);
}

namespace {

typedef double v4df __attribute__((vector_size(32)));
typedef long long v4di __attribute__((vector_size(32)));

inline double square(float v) {
    return static_cast<double>(v) * v;
}

// Four floats from p, widened to double.
__attribute__((always_inline)) inline v4df widen4(const float* p) {
    return v4df{p[0], p[1], p[2], p[3]};
}

// Sum of x[k]^2 for `from` <= k < `to`, in double precision (the squares of
// floats are exact there, only the additions round).
KRT_VECTOR_CLONES double energy(const float* __restrict x, int32_t from, int32_t to) {
    // Four sums side by side, so that the adds do not wait on each other.
    v4df s0 = {}, s1 = {}, s2 = {}, s3 = {};
    int32_t k = from;
    for (; k + 16 <= to; k += 16) {
        const v4df v0 = widen4(x + k), v1 = widen4(x + k + 4);
        const v4df v2 = widen4(x + k + 8), v3 = widen4(x + k + 12);
        s0 += v0 * v0;
        s1 += v1 * v1;
        s2 += v2 * v2;
        s3 += v3 * v3;
    }
    for (; k + 4 <= to; k += 4) {
        const v4df v = widen4(x + k);
        s0 += v * v;
    }
    const v4df sum = (s0 + s1) + (s2 + s3);
    double total = (sum[0] + sum[1]) + (sum[2] + sum[3]);
    for (; k < to; ++k) total += square(x[k]);
    return total;
}

// m[lag] = energy of the head + energy of the window lagged by `lag`, for
// minLag <= lag <= maxLag, in double precision. Each lagged window's energy
// is the previous one's plus the square entering it minus the one leaving
// it: prefix sums of those differences, in four stretches side by side, each
// four at a time (two shifted adds inside the vector, then the running total
// of the stretch). The stretches are joined afterwards by adding the total of
// those before them. Rounding stays within a few thousand double-precision
// roundings of the whole window's energy, far below what the bounds allow.
KRT_VECTOR_CLONES void lagEnergies(const float* __restrict x, int32_t w, int32_t minLag,
                                   int32_t maxLag, double headEnergy, double* __restrict m) {
    m[minLag] = headEnergy + ((headEnergy - energy(x, 0, minLag)) + energy(x, w, w + minLag));
    const int32_t first = minLag + 1;
    const int32_t count = maxLag - minLag;
    constexpr int32_t kParts = 4;
    const int32_t part = count / (4 * kParts) * 4;
    const v4df zero = {};
    const v4di shift1 = {4, 0, 1, 2};
    const v4di shift2 = {4, 5, 0, 1};
    const v4di last = {3, 3, 3, 3};
    v4df carry[kParts] = {};
    carry[0] = v4df{} + m[minLag];
    for (int32_t i = 0; i < part; i += 4) {
        for (int32_t c = 0; c < kParts; ++c) {
            const int32_t lag = first + c * part + i;
            const v4df a = widen4(x + lag + w - 1);  // entering
            const v4df b = widen4(x + lag - 1);      // leaving
            v4df v = a * a - b * b;
            v += __builtin_shuffle(v, zero, shift1);
            v += __builtin_shuffle(v, zero, shift2);
            v += carry[c];
            std::memcpy(m + lag, &v, sizeof v);
            carry[c] = __builtin_shuffle(v, last);
        }
    }
    // The last stretch takes the remainder.
    double sum = carry[kParts - 1][0];
    for (int32_t lag = first + kParts * part; lag <= maxLag; ++lag) {
        sum += square(x[lag + w - 1]) - square(x[lag - 1]);
        m[lag] = sum;
    }
    for (int32_t c = 1; c < kParts; ++c) {
        // The previous stretch is global by now; its last entry is this one's offset.
        const int32_t begin = first + c * part;
        const int32_t end = c == kParts - 1 ? maxLag + 1 : begin + part;
        const double offset = m[begin - 1];
        for (int32_t lag = begin; lag < end; ++lag) m[lag] += offset;
    }
}

// Head and whole window packed as one complex sequence, zero-padded.
//
// Made in the same pass: the energies of the head and of the whole window
// (sums of squares in double precision, eight sums side by side).
KRT_VECTOR_CLONES void pack(const float* __restrict x, int32_t w, int32_t n, int32_t fftSize,
                            float* __restrict packed, double* headEnergy, double* totalEnergy) {
    const v8si firstFour = {0, 0, 1, 1, 2, 2, 3, 3};
    const v8si lastFour = {4, 4, 5, 5, 6, 6, 7, 7};
    const v8sf zero = {};
    const v8si imaginaryOnly = {8, 0, 8, 1, 8, 2, 8, 3};  // (0, x0, 0, x1, ...)
    const v8si imaginaryOnlyHigh = {8, 4, 8, 5, 8, 6, 8, 7};
    v4df sums[2][4] = {};
    double tails[2] = {0.0, 0.0};
    for (int32_t part = 0; part < 2; ++part) {
        const bool head = part == 0;
        const int32_t begin = head ? 0 : w;
        const int32_t end = head ? w : n;
        v4df* s = sums[part];
        int32_t k = begin;
        for (; k + 16 <= end; k += 16) {
            for (int32_t h = 0; h < 2; ++h) {
                const v8sf v = load8(x + k + 8 * h);
                const v8sf low = head ? __builtin_shuffle(v, firstFour)
                                      : __builtin_shuffle(v, zero, imaginaryOnly);
                const v8sf high = head ? __builtin_shuffle(v, lastFour)
                                       : __builtin_shuffle(v, zero, imaginaryOnlyHigh);
                std::memcpy(packed + 2 * (k + 8 * h), &low, sizeof low);
                std::memcpy(packed + 2 * (k + 8 * h) + 8, &high, sizeof high);
                const v4df a = widen4(x + k + 8 * h), b = widen4(x + k + 8 * h + 4);
                s[2 * h] += a * a;
                s[2 * h + 1] += b * b;
            }
        }
        for (; k < end; ++k) {
            packed[2 * k] = head ? x[k] : 0.0f;
            packed[2 * k + 1] = x[k];
            tails[part] += square(x[k]);
        }
    }
    for (int32_t k = n; k < fftSize; ++k) {
        packed[2 * k] = 0.0f;
        packed[2 * k + 1] = 0.0f;
    }
    double totals[2];
    for (int32_t part = 0; part < 2; ++part) {
        const v4df* s = sums[part];
        const v4df sum = (s[0] + s[1]) + (s[2] + s[3]);
        totals[part] = ((sum[0] + sum[1]) + (sum[2] + sum[3])) + tails[part];
    }
    *headEnergy = totals[0];
    *totalEnergy = totals[0] + totals[1];
}

// From Z = FFT(head + i whole), with a = Z_j and b = Z_-j:
// 2 FFT(head)_j = a + conj(b) and 2 FFT(whole)_j = -i (a - conj(b)), so the
// cross spectrum c_j = conj(FFT(head)_j) FFT(whole)_j is, times 4,
// 2 Im(a b) + i (|b|^2 - |a|^2).
//
// The real inverse transform of the Hermitian cross spectrum c (N/2 + 1
// bins) as a complex transform of half the size: with M = N/2 and
// W = e^(2 pi i / N), V_k = (c_k + conj(c_(M-k))) + i W^k (c_k - conj(c_(M-k))).
// The inverse of V holds y[2m] in its real and y[2m + 1] in its imaginary
// parts, so read as floats it is y in order (times N).
//
// Two passes, four bins at a time on interleaved complex values. First c_k
// for k = 0..M (each once) from Z_k and Z_(N-k), the latter read backwards
// with one permute (Z_N is Z_0, stored after the spectrum); the pairwise sums
// come from swapped copies and a blend, which keeps the shuffles few. Then
// the fold from c_k and c_(M-k), the latter read backwards; the twiddles come
// in its layout (see foldTwiddles).
__attribute__((always_inline)) inline v8sf crossBins(v8sf a, v8sf b) {
    const v8si swap = {1, 0, 3, 2, 5, 4, 7, 6};
    const v8sf p = (a + a) * __builtin_shuffle(b, swap);  // 2 (ar bi, ai br)
    const v8sf q = b * b - a * a;                         // (br^2 - ar^2, bi^2 - ai^2)
    const v8sf re = p + __builtin_shuffle(p, swap);
    const v8sf im = q + __builtin_shuffle(q, swap);
    const v8si blend = {0, 9, 2, 11, 4, 13, 6, 15};
    return __builtin_shuffle(re, im, blend);
}

KRT_VECTOR_CLONES void foldedCrossSpectrum(const float* __restrict z, const float* __restrict tw,
                                           int32_t n, float* __restrict cross,
                                           float* __restrict v) {
    const int32_t half = n / 2;
    const v8si reverse = {6, 7, 4, 5, 2, 3, 0, 1};  // four complex values, last first
    const v8si swap = {1, 0, 3, 2, 5, 4, 7, 6};
    const v8sf conjugate = {1, -1, 1, -1, 1, -1, 1, -1};
    // c_0 .. c_(M+3), times 4
    for (int32_t k = 0; k <= half; k += 4) {
        const v8sf c =
            crossBins(load8(z + 2 * k), __builtin_shuffle(load8(z + 2 * (n - k - 3)), reverse));
        std::memcpy(cross + 2 * k, &c, sizeof c);
    }
    for (int32_t k = 0; k < half; k += 4) {
        const v8sf c = load8(cross + 2 * k);
        const v8sf mc = __builtin_shuffle(load8(cross + 2 * (half - k - 3)), reverse) * conjugate;
        const v8sf sum = c + mc;
        const v8sf d = c - mc;
        // i W^k d = (-(cos di + sin dr), cos dr - sin di)
        const v8sf out =
            sum + __builtin_shuffle(d, swap) * load8(tw + 4 * k) + d * load8(tw + 4 * k + 8);
        std::memcpy(v + 2 * k, &out, sizeof out);
    }
}

// n = 2 r / m and its bound for every lag; returns how many lags are too quiet for the bound.
KRT_VECTOR_CLONES int32_t normalise(const double* __restrict energies, const float* __restrict r,
                                    int32_t minLag, int32_t maxLag, float scale, float plainBound,
                                    float fftError, float* __restrict corrections,
                                    float* __restrict err) {
    // Lags with too little energy for the bounds to hold: counted, handled by the caller.
    const float limit = std::max(static_cast<float>(kSmallestEnergy), 4.0f * fftError);
    int32_t quiet = 0;
    for (int32_t lag = minLag; lag <= maxLag; ++lag) {
        // The energies need double precision; the rest does not.
        const float m = static_cast<float>(energies[lag]);
        quiet += m < limit;
        const float inverse = 1.0f / m;
        corrections[lag] = scale * r[lag] * inverse;
        err[lag] = plainBound + fftError * inverse;
    }
    return quiet;
}

}  // namespace

bool fastCorrelation(KRPitchDetectionWorkspace* ws, const float* x, int32_t minLag, int32_t maxLag,
                     float* corrections, float** errorBounds) {
    const int32_t n = ws->storeSize;
    const int32_t w = ws->window;
    ws->squaresFrom = nullptr;  // a new window
    double headEnergy = 0.0, totalEnergy = 0.0;
    pack(x, w, n, ws->fftSize, reinterpret_cast<float*>(ws->packed), &headEnergy, &totalEnergy);
    // Also false for a NaN or infinite sample, which makes the sum one.
    if (!(totalEnergy <= kLargestEnergy)) return false;
    double* energies = ws->energies;
    lagEnergies(x, w, minLag, maxLag, headEnergy, energies);

    // Sum over k < w of x[k] * x[k + lag] for every lag at once: the inverse
    // transform of conj(FFT(head)) * FFT(whole). The padding keeps the
    // circular correlation from wrapping for lags up to fftSize - w.
    ws->forwardFn(ws->forward, ws->spectrum, ws->packed, sizeof(AVComplexFloat));
    ws->spectrum[ws->fftSize] = ws->spectrum[0];
    // The transform's input is no longer needed: it holds the cross spectrum.
    foldedCrossSpectrum(reinterpret_cast<const float*>(ws->spectrum), ws->twiddles, ws->fftSize,
                        reinterpret_cast<float*>(ws->packed), reinterpret_cast<float*>(ws->folded));
    ws->inverseFn(ws->inverse, ws->products, ws->folded, sizeof(AVComplexFloat));

    // The head's spectrum is separated from the packed transform, whose
    // rounding scales with both inputs together: a quiet head does not make
    // the head's spectrum any more accurate than the whole window's. So the
    // products err in proportion to |packed| * |whole|, not |head| * |whole|.
    const float fftError =
        static_cast<float>(2.0 * kFftBound * std::sqrt((headEnergy + totalEnergy) * totalEnergy));
    float* err = ws->errorBounds;
    // 2 r / m, where the transforms left r times 4 N
    const float scale = 0.5f / static_cast<float>(ws->fftSize);
    const int32_t quiet = normalise(energies, ws->products, minLag, maxLag, scale,
                                    static_cast<float>(kPlainBound), fftError, corrections, err);
    // Quiet or badly conditioned lags: the plain computation's own values.
    if (quiet > 0) {
        for (int32_t lag = minLag; lag <= maxLag; ++lag) {
            // (Both vectors all zero make m a rounding residue of the
            // windows before; the recomputation then divides 0 by 0 as the
            // plain computation does.)
            const double m = energies[lag];
            if (static_cast<float>(m) <
                std::max(static_cast<float>(kSmallestEnergy), 4.0f * fftError)) {
                corrections[lag] = exactCorrelation(ws, x, lag);
                err[lag] = 0.0f;
            }
        }
    }
    *errorBounds = err;
    return true;
}

KRT_VECTOR_CLONES int32_t markUnsureLags(KRPitchDetectionWorkspace* ws, const float* corrections,
                                         int32_t minLag, int32_t maxLag) {
    const float* err = ws->errorBounds;
    uint8_t* marks = ws->marks;
    // Bit 0: the sign of this lag is unsure; bit 1: its order against the previous lag is.
    for (int32_t lag = minLag; lag <= maxLag; ++lag) {
        const float d = corrections[lag] - corrections[lag - 1];
        const int sign = std::fabs(corrections[lag]) <= err[lag];
        const int order = std::fabs(d) <= err[lag] + err[lag - 1];
        marks[lag] = static_cast<uint8_t>(sign | (order << 1));
    }
    int32_t count = 0;
    for (int32_t lag = minLag; lag <= maxLag; ++lag) {
        // Most lags are settled: skip eight clear marks at a time.
        if (lag + 9 <= maxLag) {
            uint64_t eight;
            std::memcpy(&eight, marks + lag, sizeof eight);
            if (eight == 0 && marks[lag + 8] == 0) {
                lag += 7;
                continue;
            }
        }
        const bool next = lag + 1 <= maxLag && (marks[lag + 1] & 2);
        if ((marks[lag] || next) && err[lag] != 0.0f) ws->list[count++] = lag;
    }
    std::memset(marks + minLag, 0, static_cast<size_t>(maxLag - minLag + 1));
    return count;
}

}  // namespace krt::tuner
