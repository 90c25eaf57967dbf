// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "tuner/TuningSystem.h"

#include <cmath>
#include <limits>

#include "tuner/NoteNames.h"
#include "tuner/Stretch.h"

namespace krt {

namespace {

constexpr double kUnmapped = std::numeric_limits<double>::quiet_NaN();

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Cents of scale degree `d` (0 = 1/1, N = the period, beyond: repeated).
double degreeCents(const ScalaScale& scale, int64_t d) {
    const int64_t n = static_cast<int64_t>(scale.cents.size());
    const int64_t q = floorDiv(d, n);
    const int64_t i = d - q * n;
    return static_cast<double>(q) * scale.cents.back() +
           (i == 0 ? 0.0 : scale.cents[static_cast<size_t>(i - 1)]);
}

}  // namespace

TuningSystem::TuningSystem() {
    for (int32_t n = 0; n < 128; ++n) cents_[static_cast<size_t>(n)] = 100.0 * (n - 69);
}

TuningSystem TuningSystem::fromTemperament(const Temperament& temperament, int32_t root) {
    TuningSystem t;
    t.name_ = temperament.name;
    t.root_ = ((root % 12) + 12) % 12;
    // Distance from equal temperament of each pitch class, A's taken out so
    // that A keeps the reference pitch.
    std::array<double, 12> offset{};
    bool equal = true;
    for (int32_t pc = 0; pc < 12; ++pc) {
        const int32_t k = ((pc - t.root_) % 12 + 12) % 12;
        offset[static_cast<size_t>(pc)] = temperament.cents[static_cast<size_t>(k)] - 100.0 * k;
        equal = equal && offset[static_cast<size_t>(pc)] == 0.0;
    }
    t.equal_ = equal;
    for (int32_t n = 0; n < 128; ++n)
        t.cents_[static_cast<size_t>(n)] =
            100.0 * (n - 69) + offset[static_cast<size_t>(n % 12)] - offset[9];
    return t;
}

std::optional<TuningSystem> TuningSystem::fromScale(const ScalaScale& scale,
                                                    const KeyboardMapping* mapping, int32_t root,
                                                    const std::string& name, std::string* error) {
    if (scale.cents.empty()) {
        if (error) *error = "the scale has no notes";
        return std::nullopt;
    }
    TuningSystem t;
    t.name_ = name;
    t.root_ = ((root % 12) + 12) % 12;
    t.equal_ = false;
    if (mapping == nullptr) {
        const int64_t degreeZero = 60 + t.root_;
        const double a = degreeCents(scale, 69 - degreeZero);
        for (int32_t n = 0; n < 128; ++n)
            t.cents_[static_cast<size_t>(n)] = degreeCents(scale, n - degreeZero) - a;
        return t;
    }
    const KeyboardMapping& m = *mapping;
    const double octave =
        m.octaveDegree == 0 ? scale.cents.back() : degreeCents(scale, m.octaveDegree);
    // Cents of a key above degree 0, NaN when the pattern leaves it unmapped.
    auto keyCents = [&](int32_t key) {
        const int64_t offset = key - m.middleNote;
        if (m.size == 0) return degreeCents(scale, offset);
        const int64_t q = floorDiv(offset, m.size);
        const int64_t j = offset - q * m.size;
        if (j >= static_cast<int64_t>(m.degrees.size()) || m.degrees[static_cast<size_t>(j)] < 0)
            return kUnmapped;
        return static_cast<double>(q) * octave +
               degreeCents(scale, m.degrees[static_cast<size_t>(j)]);
    };
    const double reference = keyCents(m.referenceNote);
    if (std::isnan(reference)) {
        if (error)
            *error = "the keyboard mapping leaves its reference note " +
                     std::to_string(m.referenceNote) + " unmapped";
        return std::nullopt;
    }
    const double shift = 1200.0 * std::log2(m.referenceFrequency / 440.0);
    for (int32_t n = 0; n < 128; ++n) {
        const bool retuned = n >= m.firstNote && n <= m.lastNote;
        t.cents_[static_cast<size_t>(n)] = retuned ? keyCents(n) - reference + shift : kUnmapped;
    }
    return t;
}

double TuningSystem::centsFromReference(int32_t note) const noexcept {
    if (note < 0 || note > 127) return kUnmapped;
    const double c = cents_[static_cast<size_t>(note)];
    return stretch_ ? c + railsbackStretchCents(c / 100.0) : c;
}

float TuningSystem::frequency(int32_t note, float referencePitch) const noexcept {
    if (equal_ && !stretch_)
        return convertToFrequency(static_cast<float>(note), 0.0f, referencePitch);
    const double c = centsFromReference(note);
    if (std::isnan(c)) return 0.0f;
    const double hz = static_cast<double>(referencePitch) * std::exp2(c / 1200.0);
    // A scale may reach beyond what a float holds: that note is out of any range.
    return hz < std::numeric_limits<float>::max() ? static_cast<float>(hz)
                                                   : std::numeric_limits<float>::infinity();
}

double TuningSystem::centsFromEqual(int32_t note) const noexcept {
    return centsFromReference(note) - 100.0 * (note - 69);
}

std::optional<int32_t> TuningSystem::nearestNote(double hz, float referencePitch) const noexcept {
    if (!(hz > 0) || !(referencePitch > 0)) return std::nullopt;
    const double target = 1200.0 * std::log2(hz / static_cast<double>(referencePitch));
    std::optional<int32_t> best;
    double bestDistance = 0;
    for (int32_t n = 0; n < 128; ++n) {
        const double c = centsFromReference(n);
        if (std::isnan(c)) continue;
        const double distance = std::fabs(c - target);
        if (!best || distance < bestDistance) {
            best = n;
            bestDistance = distance;
        }
    }
    return best;
}

std::optional<int32_t> parseTemperamentRoot(const std::string& text) {
    if (text.empty() || text.size() > 2) return std::nullopt;
    if (text[0] >= '0' && text[0] <= '9') {
        int32_t v = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        if (v > 11) return std::nullopt;
        return v;
    }
    static constexpr int32_t kLetters[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
    char letter = text[0];
    if (letter >= 'a' && letter <= 'g') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'G') return std::nullopt;
    int32_t pc = kLetters[letter - 'A'];
    if (text.size() == 2) {
        if (text[1] == '#')
            ++pc;
        else if (text[1] == 'b')
            --pc;
        else
            return std::nullopt;
    }
    return (pc + 12) % 12;
}

const char* temperamentRootName(int32_t pitchClass) {
    static const char* const kNames[12] = {"C", "C#", "D", "Eb", "E", "F",
                                           "F#", "G", "G#", "A", "Bb", "B"};
    return kNames[((pitchClass % 12) + 12) % 12];
}

}  // namespace krt
