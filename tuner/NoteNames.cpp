// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "tuner/NoteNames.h"

#include <cmath>

#include "platform/NumberText.h"

namespace krt {

const char* const kDisplayNoteNames[12] = {"C",          "C#/D\u266D", "D",          "D#/E\u266D",
                                           "E",          "F",          "F#/G\u266D", "G",
                                           "G#/A\u266D", "A",          "A#/B\u266D", "B"};

const char* const kImageNoteNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                         "F#", "G",  "G#", "A",  "A#", "B"};

namespace {

struct LetterName {
    const char* name;
    int32_t pitchClass;
};

constexpr LetterName kLetterNames[] = {
    {"C", 0},  {"C#", 1}, {"Db", 1},  {"D", 2},   {"D#", 3}, {"Eb", 3},
    {"E", 4},  {"F", 5},  {"F#", 6},  {"Gb", 6},  {"G", 7},  {"G#", 8},
    {"Ab", 8}, {"A", 9},  {"A#", 10}, {"Bb", 10}, {"B", 11},
};

// Pitch class as the integer part of the float remainder of note / 12
// (negative for negative notes, which then have no name).
int32_t pitchClassOf(int32_t note) {
    return static_cast<int32_t>(std::fmod(static_cast<float>(note), 12.0f));
}

// Byte length of the last UTF-8 character of the text.
size_t lastCharacterLength(std::string_view text) {
    size_t n = 1;
    while (n < text.size() && (static_cast<unsigned char>(text[text.size() - n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

}  // namespace

int32_t getOctaveFromNote(int32_t note) {
    return note / 12;
}

int32_t getFullNoteFromNote(int32_t pitchClass, int32_t octave) {
    return static_cast<int32_t>(static_cast<int64_t>(pitchClass) +
                                12 * static_cast<int64_t>(octave));
}

std::string getNoteNameByNote(int32_t pitchClass, int32_t octave) {
    std::string name = (pitchClass >= 0 && pitchClass < 12) ? kDisplayNoteNames[pitchClass] : "";
    if (octave >= 0) name += std::to_string(octave);
    return name;
}

std::string getNoteNameByNote(int32_t note) {
    return getNoteNameByNote(pitchClassOf(note), getOctaveFromNote(note));
}

std::string getImgNameByNote(int32_t pitchClass) {
    return (pitchClass >= 0 && pitchClass < 12) ? kImageNoteNames[pitchClass] : "";
}

int32_t getNoteByName(std::string_view name) {
    for (const auto& l : kLetterNames)
        if (name == l.name) return l.pitchClass;
    return 0;
}

int32_t convertNameToNote(std::string_view name) {
    // An empty name has no last character; it reads as octave digit 0 and letter "".
    if (name.empty()) return getFullNoteFromNote(getNoteByName(name), 2);
    // 1. the octave digit is the last character
    const size_t lastLength = lastCharacterLength(name);
    const std::string last(name.substr(name.size() - lastLength));
    const int64_t d = leadingInteger(last);
    // 2. the letter name is the text with every occurrence of that character removed
    std::string base;
    for (size_t i = 0; i < name.size();) {
        if (name.compare(i, lastLength, last) == 0) {
            i += lastLength;
        } else {
            base += name[i];
            ++i;
        }
    }
    // 3. preset-table octave: digit + 2
    return getFullNoteFromNote(getNoteByName(base), static_cast<int32_t>(d + 2));
}

float convertToFrequency(float note, float octave, float referencePitch) {
    // The semitone distance from A4 in single precision with one rounding for
    // the octave term, then the power in double precision.
    const float e = std::fmaf(octave, -12.0f, note + -69.0f);
    return static_cast<float>(std::pow(2.0, static_cast<double>(e) * (1.0 / 12.0)) *
                              static_cast<double>(referencePitch));
}

}  // namespace krt
