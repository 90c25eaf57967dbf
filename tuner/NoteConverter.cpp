// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "tuner/NoteConverter.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "platform/NumberText.h"

namespace krt {

namespace {

// The integer value of a text in the manner of a string's intValue: the
// leading integer, saturated to 32 bits.
int64_t intValueOf(const std::string& text) {
    const int64_t v = leadingInteger(text);
    return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}

}  // namespace

NoteConverter& NoteConverter::sharedData() {
    static NoteConverter instance;
    return instance;
}

NoteConverter::NoteConverter()
    : listNumber_{12, 14, 16, 17, 19, 21, 23}, listNote_{"C", "D", "E", "F", "G", "A", "B"} {}

std::string NoteConverter::ConvertMidiToNoteName(int32_t note) const {
    // 1. octave from a double-precision multiply by 1/12, truncated
    const int64_t q = static_cast<int64_t>(static_cast<double>(note) * (1.0 / 12.0));
    if (q - 1 < 0) return "";
    const int64_t octave = q - 1;
    // 2. the note moved into MIDI octave 1 (12..23)
    const int64_t v = static_cast<int64_t>(note) - 12 * octave;
    // 3. a natural note, or the sharp of the natural note below it
    const auto it = std::find(listNumber_.begin(), listNumber_.end(), v);
    size_t index = 0;
    bool sharp = false;
    if (it != listNumber_.end()) {
        index = static_cast<size_t>(it - listNumber_.begin());
    } else {
        const auto below = std::find(listNumber_.begin(), listNumber_.end(), v - 1);
        if (below == listNumber_.end()) return "";  // only with a replaced list
        index = static_cast<size_t>(below - listNumber_.begin());
        sharp = true;
    }
    if (index >= listNote_.size()) return "";
    return listNote_[index] + (sharp ? "#" : "") + std::to_string(octave);
}

int32_t NoteConverter::ConvertNoteNameToMidi(const std::string& name) const {
    // 1. the letter is the first half of the text
    const size_t h = name.size() / 2;
    const std::string letter = name.substr(0, h);
    const auto it = std::find(listNote_.begin(), listNote_.end(), letter);
    if (it == listNote_.end()) return -1;
    const size_t index = static_cast<size_t>(it - listNote_.begin());
    if (index >= listNumber_.size()) return -1;
    // 2. its number in MIDI octave 1
    int64_t v = listNumber_[index];
    std::string rest = name.substr(h);
    // 3. two characters left: an accidental and the octave digit
    if (rest.size() == 2) {
        v += rest[0] == '#' ? 1 : -1;
        rest.erase(0, 1);
    }
    // 4. octave
    return static_cast<int32_t>(v + 12 * intValueOf(rest));
}

std::string NoteConverter::ConvertNoteNameToMidiString(const std::string& name) const {
    return std::to_string(ConvertNoteNameToMidi(name));
}

}  // namespace krt
