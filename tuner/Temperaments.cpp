// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "tuner/Temperaments.h"

#include <cctype>
#include <cmath>

namespace krt {

namespace {

// Sizes in cents of the intervals the temperaments are built from.
const double kPureFifth = 1200.0 * std::log2(3.0 / 2.0);                  // 701.955
const double kPythagoreanComma = 1200.0 * std::log2(531441.0 / 524288.0);  // 23.460
const double kSyntonicComma = 1200.0 * std::log2(81.0 / 80.0);             // 21.506

// The eleven fifths of the chain Eb-Bb-F-C-G-D-A-E-B-F#-C#-G# (the wolf lies
// between G# and Eb), each given as its narrowing from a pure fifth.
enum Fifth { EbBb, BbF, FC, CG, GD, DA, AE, EB, BFs, FsCs, CsGs, kFifths };

// Cents above C of each pitch class, from the chain's fifths.
std::array<double, 12> fromFifths(const std::array<double, kFifths>& narrowing) {
    static constexpr int kChain[12] = {3, 10, 5, 0, 7, 2, 9, 4, 11, 6, 1, 8};  // Eb .. G#
    constexpr int kC = 3;                                                    // C's place
    std::array<double, 12> position{};
    double up = 0;
    for (int k = kC + 1; k < 12; ++k) {
        up += kPureFifth - narrowing[static_cast<size_t>(k - 1)];
        position[static_cast<size_t>(kChain[k])] = up;
    }
    double down = 0;
    for (int k = kC - 1; k >= 0; --k) {
        down -= kPureFifth - narrowing[static_cast<size_t>(k)];
        position[static_cast<size_t>(kChain[k])] = down;
    }
    for (double& c : position) c = std::fmod(std::fmod(c, 1200.0) + 1200.0, 1200.0);
    return position;
}

std::array<double, kFifths> narrowed(std::initializer_list<Fifth> which, double by) {
    std::array<double, kFifths> n{};
    for (Fifth f : which) n[f] = by;
    return n;
}

std::array<double, 12> fromRatios(const std::array<double, 12>& ratios) {
    std::array<double, 12> c{};
    for (size_t i = 0; i < 12; ++i) c[i] = 1200.0 * std::log2(ratios[i]);
    return c;
}

// The published definitions, as in J. Murray Barbour, "Tuning and
// Temperament: A Historical Survey" (1951), and Owen Jorgensen, "Tuning"
// (1991); the tables these give are those of the temperaments' articles in
// the Grove Dictionary and on Wikipedia (cents above C, to 0.01 cent).
std::vector<Temperament> makeTemperaments() {
    const double pc4 = kPythagoreanComma / 4, pc6 = kPythagoreanComma / 6;
    const double sc4 = kSyntonicComma / 4, sc6 = kSyntonicComma / 6;
    const double schisma = kPythagoreanComma - kSyntonicComma;
    std::array<double, 12> equal{};
    for (size_t i = 0; i < 12; ++i) equal[i] = 100.0 * static_cast<double>(i);
    std::array<double, kFifths> all4{}, all6{};
    all4.fill(sc4);
    all6.fill(sc6);
    return {
        {"equal", "Equal temperament", "twelve equal semitones of 100 cents", equal},
        {"pythagorean", "Pythagorean", "eleven pure fifths from Eb to G#; the wolf between G# and Eb",
         fromFifths({})},
        {"just", "5-limit just (major)",
         "1/1 16/15 9/8 6/5 5/4 4/3 45/32 3/2 8/5 5/3 9/5 15/8 above the root",
         fromRatios({1.0, 16.0 / 15, 9.0 / 8, 6.0 / 5, 5.0 / 4, 4.0 / 3, 45.0 / 32, 3.0 / 2,
                     8.0 / 5, 5.0 / 3, 9.0 / 5, 15.0 / 8})},
        {"quarter-comma-meantone", "Quarter-comma meantone",
         "every fifth from Eb to G# a quarter syntonic comma narrow: pure major thirds",
         fromFifths(all4)},
        {"sixth-comma-meantone", "Sixth-comma meantone",
         "every fifth from Eb to G# a sixth of a syntonic comma narrow", fromFifths(all6)},
        {"werckmeister-iii", "Werckmeister III",
         "C-G-D-A and B-F# a quarter Pythagorean comma narrow, the other fifths pure",
         fromFifths(narrowed({CG, GD, DA, BFs}, pc4))},
        {"kirnberger-iii", "Kirnberger III",
         "C-G-D-A-E a quarter syntonic comma narrow, F#-C# a schisma narrow, the rest pure",
         [&] {
             auto n = narrowed({CG, GD, DA, AE}, sc4);
             n[FsCs] = schisma;
             return fromFifths(n);
         }()},
        {"vallotti", "Vallotti",
         "F-C-G-D-A-E-B a sixth Pythagorean comma narrow, the other fifths pure",
         fromFifths(narrowed({FC, CG, GD, DA, AE, EB}, pc6))},
        {"young-ii", "Young II",
         "C-G-D-A-E-B-F# a sixth Pythagorean comma narrow, the other fifths pure",
         fromFifths(narrowed({CG, GD, DA, AE, EB, BFs}, pc6))},
    };
}

}  // namespace

const std::vector<Temperament>& builtInTemperaments() {
    static const std::vector<Temperament> temperaments = makeTemperaments();
    return temperaments;
}

const Temperament* findTemperament(std::string_view name) {
    for (const Temperament& t : builtInTemperaments()) {
        const std::string_view n = t.name;
        if (n.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < n.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(name[i])) == n[i];
        if (same) return &t;
    }
    return nullptr;
}

}  // namespace krt
