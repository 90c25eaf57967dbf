// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tuner/KRPitchDetection.h"
#include "tuner/PitchCorrelation.h"

namespace {

constexpr double kRate = 48000.0;

std::vector<float> sine(double hz, size_t frames, double amplitude = 0.5, double phase = 0.0) {
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; ++i)
        s[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * i / kRate + phase));
    return s;
}

class Detector {
  public:
    Detector() { KRPitchDetection_init(&d, 48000); }
    ~Detector() { KRPitchDetection_destroy(&d); }
    Detector(const Detector&) = delete;
    Detector& operator=(const Detector&) = delete;

    void feed(const std::vector<float>& s, uint32_t block = 256) {
        for (size_t i = 0; i < s.size(); i += block)
            KRPitchDetection_writeInput(
                &d, s.data() + i, static_cast<uint32_t>(std::min<size_t>(block, s.size() - i)));
    }
    // The newest storeSize samples as the ring buffer holds them.
    std::vector<float> window() {
        int32_t bytes = 0;
        const float* tail = static_cast<const float*>(KRRingBuffer_tail(&d.dataBuffer, &bytes));
        return std::vector<float>(tail, tail + bytes / 4);
    }
    KRPitchDetection d{};
};

TEST(KRPitchDetection, InitialisesConstantsAndAWindowOfZeros) {
    Detector det;
    EXPECT_TRUE(det.d.ready.load());
    EXPECT_EQ(det.d.storeSize, 3790);
    EXPECT_EQ(det.d.maxNSDPPeriod, 2048);
    EXPECT_EQ(det.d.sampleRate, 48000);
    EXPECT_EQ(det.d.lastThreshold, 0.0f);
    EXPECT_EQ(KRRingBuffer_fillCount(&det.d.dataBuffer), 15160);
    EXPECT_GE(det.d.dataBuffer.length, 17208 + 1);
    const auto w = det.window();
    ASSERT_EQ(w.size(), 3790u);
    for (float v : w) ASSERT_EQ(v, 0.0f);
    // An all-zero window has no pitch, in both computations.
    EXPECT_EQ(KRPitchDetection_findPeriod(&det.d), 0.0f);
    EXPECT_EQ(KRPitchDetection_findPeriodReference(&det.d), 0.0f);
}

TEST(KRPitchDetection, WritesSlideTheWindow) {
    Detector det;
    std::vector<float> block(1300);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i + 1);
    const int32_t headBefore = det.d.dataBuffer.head;
    KRPitchDetection_writeInput(&det.d, block.data(), 1300);
    // Blocks of 512, 512 and 276: the head moved by all of them, the fill stays one window.
    EXPECT_EQ(det.d.dataBuffer.head, (headBefore + 4 * 1300) % det.d.dataBuffer.length);
    EXPECT_EQ(KRRingBuffer_fillCount(&det.d.dataBuffer), 15160);
    const auto w = det.window();
    ASSERT_EQ(w.size(), 3790u);
    for (size_t i = 0; i < 3790 - 1300; ++i) ASSERT_EQ(w[i], 0.0f) << i;
    for (size_t i = 0; i < 1300; ++i) ASSERT_EQ(w[3790 - 1300 + i], block[i]) << i;

    // A long write keeps only the newest 3790 samples, across the wrap of the buffer.
    std::vector<float> longer(10000);
    for (size_t i = 0; i < longer.size(); ++i) longer[i] = static_cast<float>(i);
    det.feed(longer, 700);
    const auto w2 = det.window();
    for (size_t i = 0; i < 3790; ++i) ASSERT_EQ(w2[i], static_cast<float>(10000 - 3790 + i));
}

TEST(KRPitchDetection, EmptyWritesAndWritesBeforeInitChangeNothing) {
    Detector det;
    const float one = 1.0f;
    const int32_t head = det.d.dataBuffer.head;
    KRPitchDetection_writeInput(&det.d, &one, 0);
    EXPECT_EQ(det.d.dataBuffer.head, head);
    EXPECT_EQ(KRRingBuffer_fillCount(&det.d.dataBuffer), 15160);

    KRPitchDetection fresh{};
    KRPitchDetection_writeInput(&fresh, &one, 1);
    EXPECT_EQ(fresh.dataBuffer.buffer, nullptr);
    EXPECT_EQ(KRPitchDetection_findPeriod(&fresh), 0.0f);
}

struct SineCase {
    double hz;
    float period;
};

TEST(KRPitchDetection, PeriodsOfPureSines) {
    // 27.57 Hz peaks exactly at lag 1741, past the last lag that can be an
    // extremum; above 2400 Hz the first peak lies in lobe 0, which is never picked.
    const SineCase cases[] = {{440.0, 109}, {82.05, 585},        {28.5, 1684},
                              {2500.0, 38}, {48000.0 / 1741, 0}, {110.0, 436}};
    for (const auto& c : cases) {
        Detector det;
        det.feed(sine(c.hz, 3790));
        EXPECT_EQ(KRPitchDetection_findPeriodReference(&det.d), c.period) << c.hz;
        EXPECT_EQ(KRPitchDetection_findPeriod(&det.d), c.period) << c.hz;
    }
}

// Number of lobes and the highest maximum as the pick sees them.
float highestMaximum(const KRPitchDetection& d) {
    int32_t i = -1;
    for (int32_t tau = 15; tau <= 1741; ++tau)
        if (!(d.corrections[tau - 1] * d.corrections[tau] > 0)) ++i;
    float m = -INFINITY;
    for (int32_t k = 0; k < i; ++k) m = std::max(m, d.localMaxCorrections[k]);
    return m;
}

TEST(KRPitchDetection, ThresholdFollowsTheLastNote) {
    struct Case {
        float lastNote;
        float factor;
    };
    const Case cases[] = {{0, 0.8771951f}, {21, 0.89f}, {103, 0.94f}};
    for (const auto& c : cases) {
        Detector det;
        det.feed(sine(220.0, 3790));
        det.d.lastNote = c.lastNote;
        ASSERT_EQ(KRPitchDetection_findPeriodReference(&det.d), 218.0f);
        const float m = highestMaximum(det.d);
        EXPECT_GT(m, 0.99f);
        EXPECT_NEAR(det.d.lastThreshold / m, c.factor, 1e-6) << c.lastNote;
        EXPECT_EQ(det.d.lastThreshold, std::fmaf(0.0006097562f, c.lastNote, 0.8771951f) * m);
    }
}

// Test signals for the comparison of the fast analysis with the plain one.
std::vector<std::pair<std::string, std::vector<float>>> testSignals() {
    std::vector<std::pair<std::string, std::vector<float>>> signals;
    const size_t n = 3790;
    std::mt19937 rng(1234);
    std::normal_distribution<double> gauss(0.0, 1.0);
    // Sines from 25 Hz to 3300 Hz, 3/8 semitone apart, with varying phase and level.
    int index = 0;
    for (double hz = 25.0; hz < 3300.0; hz *= std::pow(2.0, 1.0 / 32.0), ++index) {
        const double amp = std::pow(10.0, -(index % 7));
        signals.emplace_back("sine " + std::to_string(hz), sine(hz, n, amp, 0.37 * index));
    }
    // Harmonic tones with decaying partials, plus noise.
    for (double hz : {41.2, 55.0, 82.41, 98.0, 146.8, 196.0, 246.9, 329.6, 440.0, 659.3, 1318.5}) {
        std::vector<float> s(n);
        for (size_t i = 0; i < n; ++i) {
            double v = 0;
            for (int h = 1; h <= 12; ++h)
                v += std::sin(2 * M_PI * hz * h * i / kRate + h) / (h * (h % 3 ? 1.0 : 2.5));
            s[i] = static_cast<float>(0.2 * v + 0.01 * gauss(rng));
        }
        signals.emplace_back("harmonic " + std::to_string(hz), s);
    }
    // Plucked strings (Karplus-Strong), as an instrument would sound.
    for (double hz : {73.4, 110.0, 196.0, 440.0, 880.0}) {
        const size_t p = static_cast<size_t>(kRate / hz);
        std::vector<float> line(p);
        for (auto& v : line) v = static_cast<float>(gauss(rng) * 0.3);
        std::vector<float> s(n);
        for (size_t i = 0; i < n; ++i) {
            s[i] = line[i % p];
            line[i % p] = 0.498f * (line[i % p] + line[(i + 1) % p]);
        }
        signals.emplace_back("pluck " + std::to_string(hz), s);
    }
    // Mixtures of one to three harmonic tones at random pitches, levels and
    // spectral slopes, with or without noise and offset: flat extrema deep in
    // negative lobes (whose order the fast analysis may leave open) next to
    // lobes close to the threshold (where it must not).
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (int m = 0; m < 48; ++m) {
        const int tones = 1 + m % 3;
        double f0[3], amp[3], phase[3], slope[3];
        for (int t = 0; t < tones; ++t) {
            f0[t] = 27.0 * std::pow(2.0, 7.0 * uniform(rng));
            amp[t] = uniform(rng);
            phase[t] = 6.28 * uniform(rng);
            slope[t] = 2.0 * uniform(rng);
        }
        const int partials = 1 + m % 12;
        const double noiseLevel = m % 4 == 0 ? 0.0 : std::pow(10.0, -4.0 * uniform(rng));
        const double level = std::pow(10.0, -6.0 + 8.0 * uniform(rng));
        const double offset = m % 5 == 0 ? uniform(rng) - 0.5 : 0.0;
        std::vector<float> s(n);
        for (size_t i = 0; i < n; ++i) {
            double v = 0;
            for (int t = 0; t < tones; ++t)
                for (int h = 1; h <= partials && f0[t] * h < 24000.0; ++h)
                    v += amp[t] * std::sin(2 * M_PI * f0[t] * h * i / kRate + phase[t] * h) /
                         std::pow(h, slope[t]);
            s[i] = static_cast<float>(level * (v + noiseLevel * gauss(rng) + offset));
        }
        signals.emplace_back("mixture " + std::to_string(m), s);
    }
    // Noise, silence with a tail, a tiny signal, DC, an impulse, a chirp.
    std::vector<float> noise(n), tail(n, 0.0f), tiny(n), dc(n, 0.25f), impulse(n, 0.0f), chirp(n);
    for (auto& v : noise) v = static_cast<float>(gauss(rng));
    for (size_t i = 3000; i < n; ++i) tail[i] = static_cast<float>(std::sin(i * 0.05));
    for (size_t i = 0; i < n; ++i) tiny[i] = static_cast<float>(1e-21 * std::sin(i * 0.01));
    impulse[1000] = 1.0f;
    for (size_t i = 0; i < n; ++i) chirp[i] = static_cast<float>(std::sin(1e-5 * i * i + 0.02 * i));
    // A quiet start and a loud end: the correlation's rounding scales with the
    // loud part while the energy of some lagged windows is small.
    for (double quiet : {0.0, 1e-7, 1e-4, 1e-2}) {
        for (size_t onset : {2048u, 3000u, 3600u}) {
            std::vector<float> s(n);
            for (size_t i = 0; i < n; ++i) {
                const double loud = i >= onset ? std::sin(2 * M_PI * 196.0 * i / kRate) : 0.0;
                s[i] = static_cast<float>(loud + quiet * gauss(rng));
            }
            signals.emplace_back(
                "onset " + std::to_string(onset) + " after " + std::to_string(quiet), s);
        }
    }
    signals.emplace_back("noise", noise);
    signals.emplace_back("late onset", tail);
    signals.emplace_back("tiny", tiny);
    signals.emplace_back("dc", dc);
    signals.emplace_back("impulse", impulse);
    signals.emplace_back("chirp", chirp);
    // Windows the fast analysis leaves to the plain computation: a NaN sample,
    // samples too loud for the spectra.
    std::vector<float> withNan = sine(330.0, n), loud = sine(330.0, n, 1e13);
    withNan[2500] = NAN;
    signals.emplace_back("nan sample", withNan);
    signals.emplace_back("too loud", loud);
    return signals;
}

TEST(KRPitchDetection, FastAnalysisGivesThePlainComputationsPeriods) {
    Detector det;
    int found = 0;
    const float lastNotes[] = {0.0f, 45.0f, 69.0f, 103.0f};
#ifdef NDEBUG
    const size_t every = 1;
    const int enough = 240;
#else
    // Unoptimised (sanitizer) builds run the plain computation a hundred
    // times slower: a sample of the signals, every kind included.
    const size_t every = 13;
    const int enough = 10;
#endif
    const size_t everyOther = every == 1 ? 1 : 5;
    size_t index = 0;
    for (const auto& [name, s] : testSignals()) {
        const bool sine = name.rfind("sine", 0) == 0;
        if (index++ % (sine ? every : everyOther) != 0) continue;
        const float lastNote = lastNotes[index % 4];
        det.feed(s);
        det.d.lastNote = lastNote;
        const float plain = KRPitchDetection_findPeriodReference(&det.d);
        const float fast = KRPitchDetection_findPeriod(&det.d);
        ASSERT_EQ(fast, plain) << name << " lastNote " << lastNote;
        if (plain > 0) ++found;
    }
    EXPECT_GT(found, enough);
}

// Every fast value lies within its error bound of the plain computation's
// value: the bounds are what the fast analysis's decisions rest on.
TEST(KRPitchDetection, FastValuesLieWithinTheirBounds) {
    Detector det;
    std::vector<float> fast(1742, 0.0f);
#ifdef NDEBUG
    const size_t every = 1, everyOnset = 1;
#else
    // Unoptimised (sanitizer) builds: a sample, with the late onsets (the
    // hardest case for the bounds) more densely.
    const size_t every = 61, everyOnset = 4;
#endif
    size_t index = 0;
    double worstShare = 0;  // largest deviation as a share of its bound
    for (const auto& [name, s] : testSignals()) {
        const bool onset = name.rfind("onset", 0) == 0;
        if (index++ % (onset ? everyOnset : every) != 0) continue;
        det.feed(s);
        KRPitchDetection_findPeriodReference(&det.d);
        float* err = nullptr;
        if (!krt::tuner::fastCorrelation(det.d.workspace, det.d.processBuffer, 15, 1741,
                                         fast.data(), &err))
            continue;  // such windows are computed plainly
        for (int32_t lag = 15; lag <= 1741; ++lag) {
            const float plain = det.d.corrections[lag];
            if (std::isnan(plain)) {
                ASSERT_TRUE(std::isnan(fast[lag])) << name << " lag " << lag;
                continue;
            }
            const double deviation = std::fabs(static_cast<double>(fast[lag]) - plain);
            ASSERT_LE(deviation, err[lag])
                << name << " lag " << lag << ": fast " << fast[lag] << ", plain " << plain;
            if (err[lag] > 0) worstShare = std::max(worstShare, deviation / err[lag]);
        }
    }
    RecordProperty("worst_share_of_bound", std::to_string(worstShare));
}

// The recomputation the fast analysis falls back on must round exactly as the
// plain computation does, alone or four lags side by side, at every lag.
TEST(KRPitchDetection, ExactRecomputationMatchesThePlainValuesBitForBit) {
    Detector det;
    std::vector<int32_t> lags;
    for (int32_t lag = 15; lag <= 1741; ++lag) lags.push_back(lag);
#ifdef NDEBUG
    const size_t every = 9;
#else
    const size_t every = 61;  // unoptimised builds: a few signals of each kind
#endif
    size_t index = 0;
    for (const auto& [name, s] : testSignals()) {
        if (index++ % every != 0) continue;
        det.feed(s);
        KRPitchDetection_findPeriod(&det.d);
        KRPitchDetection_findPeriodReference(&det.d);
        const std::vector<float> plain(det.d.corrections, det.d.corrections + 1742);
        std::vector<float> batch(1742, 0.0f);
        // An odd count leaves a remainder for the one-lag path as well.
        krt::tuner::exactCorrelations(det.d.workspace, det.d.processBuffer, lags.data(),
                                      static_cast<int32_t>(lags.size()), batch.data());
        for (int32_t lag = 15; lag <= 1741; ++lag) {
            const float one =
                krt::tuner::exactCorrelation(det.d.workspace, det.d.processBuffer, lag);
            if (std::isnan(plain[lag])) {
                ASSERT_TRUE(std::isnan(one) && std::isnan(batch[lag])) << name << " lag " << lag;
                continue;
            }
            ASSERT_EQ(std::memcmp(&one, &plain[lag], 4), 0) << name << " lag " << lag;
            ASSERT_EQ(std::memcmp(&batch[lag], &plain[lag], 4), 0) << name << " lag " << lag;
        }
    }
}

TEST(KRPitchDetection, RefinedFrequencyOfPureSinesWithinHalfACent) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> phase(0.0, 2 * M_PI);
    Detector det;
    double worst = 0;
    for (double hz = 40.0; hz <= 2000.0; hz *= std::pow(2.0, 1.0 / 37.0)) {
        det.feed(sine(hz, 3790, 0.3, phase(rng)));
        const float period = KRPitchDetection_findPeriod(&det.d);
        ASSERT_GT(period, 0.0f) << hz;
        const double refined = KRPitchDetection_refinePeriod(&det.d, period);
        const double cents = 1200.0 * std::log2(kRate / refined / hz);
        worst = std::max(worst, std::fabs(cents));
        EXPECT_LT(std::fabs(cents), 0.5)
            << hz << " Hz, period " << period << " refined " << refined;
    }
    RecordProperty("worst_cents", std::to_string(worst));
    // No fit without a detection or at the ends of the lag range.
    EXPECT_EQ(KRPitchDetection_refinePeriod(&det.d, 0.0f), 0.0);
    EXPECT_EQ(KRPitchDetection_refinePeriod(&det.d, 15.0f), 15.0);
    EXPECT_EQ(KRPitchDetection_refinePeriod(&det.d, 1741.0f), 1741.0);
}

}  // namespace

namespace {

// A correlation curve made of lobes: each lobe a half sine between sign
// changes, peaking at `peak` (its value exactly) at lag `at`.
struct Lobe {
    int32_t from, to;  // lags [from, to)
    int32_t at;
    float peak;
};
void drawLobes(KRPitchDetection* d, const std::vector<Lobe>& lobes) {
    for (const Lobe& l : lobes)
        for (int32_t tau = l.from; tau < l.to; ++tau) {
            const double span = tau <= l.at ? l.at - l.from + 1 : l.to - l.at;
            const double x = static_cast<double>(std::abs(tau - l.at)) / span;
            d->corrections[tau] = tau == l.at ? l.peak : static_cast<float>(l.peak * (1 - x) * 0.99);
        }
}

}  // namespace

// The pick rule on curves drawn lag by lag: the highest maximum leaves out the
// last (open) lobe, and a lobe whose value equals the threshold is taken.
TEST(KRPitchDetection, PickRuleOnDrawnCorrelations) {
    struct Case {
        const char* what;
        std::vector<Lobe> lobes;
        float lastNote;
        float period;
    };
    const float T0 = 0.8771951f;  // the threshold factor while lastNote is 0
    const std::vector<Case> cases = {
        // Closed lobes peak at 0.8 (lag 400); the open last lobe peaks at 1.0.
        // M = 0.8 gives T = 0.70: lag 400. (With the open lobe, T = 0.88: 1600.)
        {"open last lobe left out of M",
         {{15, 200, 100, 0.5f}, {200, 300, 250, -0.6f}, {300, 500, 400, 0.8f},
          {500, 1000, 700, -0.7f}, {1000, 1742, 1600, 1.0f}},
         0,
         400},
        // Lobe 2 reaches exactly T = 0.8771951 x 1.0; lobe 4 holds the maximum.
        {"a value equal to the threshold is taken",
         {{15, 100, 50, 0.3f}, {100, 150, 120, -0.5f}, {150, 250, 200, T0}, {250, 400, 300, -0.4f},
          {400, 700, 600, 1.0f}, {700, 1742, 1000, -0.2f}},
         0,
         200},
        // The open last lobe can still be picked when it reaches T.
        {"the last lobe may be picked",
         {{15, 200, 100, 0.9f}, {200, 600, 400, -0.9f}, {600, 1742, 1200, 0.85f}},
         0,
         1200},
        // With lastNote 103 the factor is 0.94: 0.93 x M no longer counts.
        {"threshold follows the last note",
         {{15, 100, 50, 0.3f}, {100, 150, 120, -0.5f}, {150, 250, 200, 0.93f},
          {250, 400, 300, -0.4f}, {400, 700, 600, 1.0f}, {700, 1742, 1000, -0.2f}},
         103,
         600},
    };
    for (const Case& c : cases) {
        Detector det;
        det.d.lastNote = c.lastNote;
        drawLobes(&det.d, c.lobes);
        EXPECT_EQ(KRPitchDetection_pickFromCorrections(&det.d), c.period) << c.what;
    }
    // The drawn equality is exact: the threshold is the lobe's value itself.
    Detector det;
    drawLobes(&det.d, cases[1].lobes);
    KRPitchDetection_pickFromCorrections(&det.d);
    EXPECT_EQ(det.d.lastThreshold, T0);
}
