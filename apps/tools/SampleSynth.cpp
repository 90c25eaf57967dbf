// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "apps/tools/SampleSynth.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>

namespace synth {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Phase delay (samples) at angular frequency w of the two-tap filter (1 - a) + a z^-1.
double twoTapDelay(double a, double w) {
    return std::atan2(a * std::sin(w), (1.0 - a) + a * std::cos(w)) / w;
}
double twoTapGain(double a, double w) {
    return std::abs(std::complex<double>(1.0 - a + a * std::cos(w), -a * std::sin(w)));
}

// Phase delay (samples) at angular frequency w of the allpass (C + z^-1) / (1 + C z^-1).
double allpassDelay(double c, double w) {
    const double num = std::atan2(-std::sin(w), c + std::cos(w));
    const double den = std::atan2(-c * std::sin(w), 1.0 + c * std::cos(w));
    return -(num - den) / w;
}

// The allpass coefficient that delays frequency w by `delay` (0.5 to 1.5 samples).
double allpassForDelay(double delay, double w) {
    double lo = -0.999, hi = 0.999;  // the delay falls as the coefficient rises
    for (int i = 0; i < 50; ++i) {
        const double mid = 0.5 * (lo + hi);
        (allpassDelay(mid, w) > delay ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// Loop settings of a Karplus-Strong string at frequency f: a whole-sample delay,
// a two-tap loss filter and an allpass for the fraction, solved so that the
// loop's phase delay at f is exactly one period.
struct StringLoop {
    int whole;       // delay-line length in samples
    double allpass;  // fractional-delay allpass coefficient
    double loss;     // weight of the loss filter's second tap
    double gain;     // loop gain
};

StringLoop stringLoop(double f, double t60) {
    const double w = 2.0 * kPi * f / kSampleRate;
    const double period = kSampleRate / f;
    // Brighter, longer-ringing high strings: less averaging in the loop.
    const double loss = std::clamp(0.5 - 0.12 * std::log2(f / 110.0), 0.01, 0.5);
    const double rest = period - twoTapDelay(loss, w);
    const int whole = static_cast<int>(std::floor(rest - 0.5));
    const double c = allpassForDelay(rest - whole, w);
    // Per-period gain for the wanted decay, compensating what the loss filter takes.
    const double wanted = std::pow(10.0, -3.0 / (t60 * f));
    return {whole, c, loss, std::min(0.99999, wanted / twoTapGain(loss, w))};
}

// Two-pole resonator (constant peak gain), for the body.
struct Resonator {
    double b0, a1, a2, y1 = 0, y2 = 0, x2 = 0, x1 = 0;
    Resonator(double f, double q) {
        const double w = 2 * kPi * f / kSampleRate;
        const double r = std::exp(-w / (2 * q));
        a1 = -2 * r * std::cos(w);
        a2 = r * r;
        b0 = (1 - r * r) / 2;
    }
    double process(double x) {
        const double y = b0 * (x - x2) - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

void fadeEdges(std::vector<float>& x, double fadeOutSeconds) {
    const size_t fadeIn = 24;
    for (size_t i = 0; i < fadeIn && i < x.size(); ++i) x[i] *= static_cast<float>(i) / fadeIn;
    const size_t n = static_cast<size_t>(fadeOutSeconds * kSampleRate);
    for (size_t i = 0; i < n && i < x.size(); ++i) {
        const double g = 0.5 * (1 + std::cos(kPi * (i + 1) / n));
        x[x.size() - n + i] *= static_cast<float>(g);
    }
}

// Reference tones should sound at a musician's level: about -6 dBFS out of the
// player with its effects at the tuner's velocity (80, the 64 layer). The
// player fades every note in over kPlayerFadeIn and sends the mono sample to
// both outputs 3 dB down; a sustained tone gains about 3 dB in the effects. So
// the level is set on the sample as the player's fade-in leaves it: at
// velocity 127 `loudest` dBFS, 6 dB less at 0 (3 dB less at 64), and never
// above -0.3 dBFS before the fade (the 16-bit file's limit, with room).
constexpr double kPlayerFadeIn = 0.06;

void normalise(std::vector<float>& x, int velocity, double loudest) {
    float raw = 0;
    float faded = 0;
    const double fadeFrames = kPlayerFadeIn * kSampleRate;
    for (size_t i = 0; i < x.size(); ++i) {
        const float a = std::fabs(x[i]);
        raw = std::max(raw, a);
        faded = std::max(faded, a * static_cast<float>(std::min(1.0, double(i) / fadeFrames)));
    }
    if (raw <= 0 || faded <= 0) return;
    const double db = loudest - 6.0 * (1.0 - velocity / 127.0);
    const double g = std::min(std::pow(10.0, db / 20.0) / faded, std::pow(10.0, -0.3 / 20.0) / raw);
    for (float& v : x) v *= static_cast<float>(g);
}

double glideNote(double t, double startNote, double endNote, double at, double time) {
    if (t <= at) return startNote;
    if (t >= at + time) return endNote;
    const double u = (t - at) / time;
    return startNote + (endNote - startNote) * (0.5 - 0.5 * std::cos(kPi * u));
}

}  // namespace

double noteFrequency(double note) {
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

namespace {

// Decay time to -60 dB of a string at frequency f: longer for low strings.
// About 9 s for the low E of a guitar, 5 s for the A above middle C.
double stringT60(double f) { return std::clamp(8.0 * std::pow(110.0 / f, 0.3), 2.0, 12.0); }

}  // namespace

double pluckRingSeconds(double note) {
    return std::clamp(stringT60(noteFrequency(note)), 3.0, 10.0);
}

std::vector<float> pluck(const PluckParams& p) {
    const size_t frames = static_cast<size_t>(p.seconds * kSampleRate);
    std::vector<float> out(frames);
    std::mt19937 rng(p.seed * 7919u + static_cast<uint32_t>(p.startNote * 131 + p.velocity));
    std::uniform_real_distribution<double> noise(-1.0, 1.0);

    const double f0 = noteFrequency(p.startNote);
    const double t60 = stringT60(f0);
    StringLoop loop = stringLoop(f0, t60);
    const bool glides = p.endNote != p.startNote;
    StringLoop target = glides ? stringLoop(noteFrequency(p.endNote), t60) : loop;

    // Excitation: one period of noise, softened for soft notes, with the comb of a
    // pluck a fifth of the way along the string.
    const size_t excLength = static_cast<size_t>(loop.whole);
    std::vector<double> exc(excLength);
    const double bright = 0.15 + 0.8 * (p.velocity / 127.0);
    double lp = 0;
    for (auto& e : exc) {
        lp += bright * (noise(rng) - lp);
        e = lp;
    }
    const size_t pos = std::max<size_t>(1, excLength / 5);
    for (size_t i = excLength; i-- > pos;) exc[i] -= exc[i - pos];
    double mean = 0;
    for (double e : exc) mean += e;
    mean /= std::max<size_t>(1, excLength);
    for (double& e : exc) e -= mean;

    const size_t size = 4096;  // > longest delay (A0: about 1745 samples)
    std::vector<double> line(size, 0.0);
    size_t w = 0;
    double previous = 0, apIn = 0, apOut = 0;
    Resonator body[3] = {Resonator(98, 12), Resonator(204, 14), Resonator(395, 10)};
    double dcIn = 0, dcOut = 0;
    for (size_t n = 0; n < frames; ++n) {
        StringLoop now = loop;
        if (glides) {
            const double note =
                glideNote(n / kSampleRate, p.startNote, p.endNote, p.glideAt, p.glideTime);
            if (note == p.endNote)
                now = target;
            else if (note != p.startNote)
                now = stringLoop(noteFrequency(note), t60);
        }
        // loop: delay line -> allpass (fraction) -> loss filter -> gain
        const double r = line[(w + size - static_cast<size_t>(now.whole)) % size];
        const double ap = now.allpass * r + apIn - now.allpass * apOut;
        apIn = r;
        apOut = ap;
        const double y = now.gain * ((1.0 - now.loss) * ap + now.loss * previous);
        previous = ap;
        const double v = y + (n < excLength ? exc[n] : 0.0);
        line[w % size] = v;
        ++w;
        double s = v;
        for (auto& res : body) s += 0.9 * res.process(v);
        // remove the DC the body might add
        const double hp = s - dcIn + 0.9995 * dcOut;
        dcIn = s;
        dcOut = hp;
        out[n] = static_cast<float>(hp);
    }
    fadeEdges(out, 0.08);
    normalise(out, p.velocity, 0.0);
    return out;
}

std::vector<float> organ(const OrganParams& p, int32_t* loopStart, int32_t* loopEnd) {
    const size_t frames = static_cast<size_t>(p.seconds * kSampleRate);
    std::vector<float> out(frames);
    std::mt19937 rng(p.seed * 104729u + static_cast<uint32_t>(p.startNote * 17 + p.velocity));
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    const bool glides = p.endNote != p.startNote;
    const double f0 = noteFrequency(p.startNote);
    const double maxNote = std::max(p.startNote, p.endNote);
    const int harmonics =
        std::max(1, static_cast<int>(std::min(40.0, 11000.0 / noteFrequency(maxNote))));
    // Flue-pipe-like spectrum: strong low harmonics, odd ones a little louder,
    // brighter for loud notes.
    const double tilt = 1.7 - 0.6 * (p.velocity / 127.0);
    std::vector<double> amp(harmonics), phase(harmonics);
    for (int k = 1; k <= harmonics; ++k) {
        amp[k - 1] = (k % 2 ? 1.0 : 0.6) / std::pow(k, tilt);
        phase[k - 1] = 2 * kPi * uni(rng);
    }
    const double attack = 0.07;
    const double release = 0.15;
    std::vector<std::complex<double>> coef(harmonics);
    for (int k = 1; k <= harmonics; ++k) coef[k - 1] = std::polar(amp[k - 1], phase[k - 1]);
    double cycle = 0;  // phase of the fundamental, in cycles
    std::normal_distribution<double> gauss(0.0, 1.0);
    Resonator chiff(std::min(3.0 * f0, 8000.0), 3);
    for (size_t n = 0; n < frames; ++n) {
        const double t = n / kSampleRate;
        const double note =
            glides ? glideNote(t, p.startNote, p.endNote, p.glideAt, p.glideTime) : p.startNote;
        const double f = noteFrequency(note);
        const int audible = std::min(harmonics, static_cast<int>(20000.0 / f));
        // harmonic k is the k-th power of the fundamental's phasor
        const std::complex<double> z1 = std::polar(1.0, 2 * kPi * cycle);
        std::complex<double> zk = z1;
        double s = 0;
        for (int k = 0; k < audible; ++k) {
            s += (coef[k] * zk).imag();
            zk *= z1;
        }
        cycle += f / kSampleRate;
        cycle -= std::floor(cycle);
        const double env = t < attack ? std::sin(0.5 * kPi * t / attack) : 1.0;
        // breathy onset that is gone before the loop starts
        const double breath =
            t < 0.12 ? 0.25 * std::exp(-t / 0.03) * chiff.process(gauss(rng)) : 0.0;
        out[n] = static_cast<float>(env * s + breath);
    }
    // seamless loop: a stretch of whole periods as close to a whole sample count as
    // the periods allow, in the steady part
    *loopStart = *loopEnd = 0;
    if (!glides) {
        const double period = kSampleRate / f0;
        const double start = std::ceil(0.25 * kSampleRate);
        const double maxLength = (p.seconds - release - 0.05) * kSampleRate - start;
        double bestErr = 1e9, bestLength = 0;
        for (int k = static_cast<int>(0.5 * maxLength / period); k * period <= maxLength; ++k) {
            const double len = k * period;
            const double err = std::fabs(len - std::round(len));
            if (k > 0 && err < bestErr - 1e-9) {
                bestErr = err;
                bestLength = std::round(len);
            }
        }
        *loopStart = static_cast<int32_t>(start);
        *loopEnd = static_cast<int32_t>(start + bestLength);
    }
    fadeEdges(out, release);
    normalise(out, p.velocity, -6.0);
    return out;
}

double measureFrequency(const std::vector<float>& x, double expected, size_t start, size_t length) {
    length = std::min(length, x.size() > start ? x.size() - start : 0);
    if (length < 16) return 0;
    std::vector<double> wx(length);
    for (size_t i = 0; i < length; ++i)
        wx[i] = x[start + i] * (0.5 - 0.5 * std::cos(2 * kPi * (i + 0.5) / length));
    auto magnitude = [&](double f) {
        // Goertzel recurrence: the squared transform magnitude at any frequency
        const double c = 2.0 * std::cos(2 * kPi * f / kSampleRate);
        double s1 = 0, s2 = 0;
        for (size_t i = 0; i < length; ++i) {
            const double s0 = wx[i] + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        return s1 * s1 + s2 * s2 - c * s1 * s2;
    };
    const double lo = expected * std::pow(2.0, -30.0 / 1200);
    const double hi = expected * std::pow(2.0, 30.0 / 1200);
    const double stepHz = kSampleRate / length;  // one bin: Hann's main lobe is four wide
    double best = lo, bestMag = -1;
    for (double f = lo; f <= hi; f += stepHz) {
        const double m = magnitude(f);
        if (m > bestMag) {
            bestMag = m;
            best = f;
        }
    }
    // golden-section refinement inside the best grid cell
    double a = best - stepHz, b = best + stepHz;
    const double g = (std::sqrt(5.0) - 1) / 2;
    double c = b - g * (b - a), d = a + g * (b - a);
    double mc = magnitude(c), md = magnitude(d);
    for (int i = 0; i < 32; ++i) {
        if (mc > md) {
            b = d;
            d = c;
            md = mc;
            c = b - g * (b - a);
            mc = magnitude(c);
        } else {
            a = c;
            c = d;
            mc = md;
            d = a + g * (b - a);
            md = magnitude(d);
        }
    }
    return 0.5 * (a + b);
}

double centsOff(const std::vector<float>& x, double note) {
    const double f = noteFrequency(note);
    const size_t start = static_cast<size_t>(0.15 * kSampleRate);
    const size_t length = static_cast<size_t>(std::max(0.3, 16.0 / f) * kSampleRate);
    const double measured = measureFrequency(x, f, start, length);
    if (measured <= 0) return 1e9;
    return 1200.0 * std::log2(measured / f);
}

bool writeWav16(const std::string& path, const std::vector<float>& x, std::string* error) {
    SF_INFO info{};
    info.channels = 1;
    info.samplerate = static_cast<int>(kSampleRate);
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) {
        if (error) *error = path + ": " + sf_strerror(nullptr);
        return false;
    }
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const sf_count_t n = sf_writef_float(f, x.data(), static_cast<sf_count_t>(x.size()));
    sf_close(f);
    if (n != static_cast<sf_count_t>(x.size())) {
        if (error) *error = path + ": short write";
        return false;
    }
    return true;
}

}  // namespace synth
