// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "apps/krtuner-cli/NoteNaming.h"

#include <atomic>
#include <cctype>

#include "host/HostSupport.h"
#include "platform/NumberText.h"
#include "tuner/NoteNames.h"

namespace cli {

namespace {

std::atomic<int>& current() {
    static std::atomic<int> naming{static_cast<int>(NoteNaming::Display)};
    return naming;
}

int32_t octaveOf(int32_t note) {
    return noteNaming() == NoteNaming::Display ? note / 12 : note / 12 - 1;
}

// Reads a letter with its accidental at `text[*at]`; the pitch class offset
// from C (may be -1 or 12 for Cb and B#), or nullopt.
std::optional<int32_t> readSpelling(const std::string& text, size_t* at) {
    static const int32_t kLetters[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
    if (*at >= text.size()) return std::nullopt;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[*at])));
    if (letter < 'A' || letter > 'G') return std::nullopt;
    int32_t pc = kLetters[letter - 'A'];
    ++*at;
    if (text.compare(*at, 1, "#") == 0) {
        pc += 1;
        *at += 1;
    } else if (text.compare(*at, 3, "\u266F") == 0) {
        pc += 1;
        *at += 3;
    } else if (text.compare(*at, 1, "b") == 0) {
        pc -= 1;
        *at += 1;
    } else if (text.compare(*at, 3, "\u266D") == 0) {
        pc -= 1;
        *at += 3;
    }
    return pc;
}

}  // namespace

NoteNaming noteNaming() {
    return static_cast<NoteNaming>(current().load());
}

void setNoteNaming(NoteNaming naming) {
    current().store(static_cast<int>(naming));
}

const char* noteNamingName(NoteNaming naming) {
    return naming == NoteNaming::Display ? "display" : "scientific";
}

std::optional<NoteNaming> noteNamingByName(const std::string& text) {
    if (text == "display") return NoteNaming::Display;
    if (text == "scientific") return NoteNaming::Scientific;
    return std::nullopt;
}

NoteNaming storedNoteNaming() {
    const krt::ObjectPtr stored = krt::host::storedSetting("notenaming");
    if (!stored || !stored->isString()) return NoteNaming::Display;
    return noteNamingByName(stored->stringValue()).value_or(NoteNaming::Display);
}

std::string noteName(int32_t note) {
    if (note < 0 || note > 127) return "?";
    const int32_t pc = note % 12;
    return std::string(krt::kDisplayNoteNames[pc]) + std::to_string(octaveOf(note));
}

std::string noteLabel(int32_t note) {
    return noteName(note) + " (MIDI " + std::to_string(note) + ")";
}

std::optional<int32_t> parseNoteName(const std::string& text) {
    if (const auto n = krt::parseWholeInteger(text)) {
        if (*n < 0 || *n > 127) return std::nullopt;
        return static_cast<int32_t>(*n);
    }
    size_t at = 0;
    const auto pc = readSpelling(text, &at);
    if (!pc) return std::nullopt;
    if (at < text.size() && text[at] == '/') {
        ++at;
        const auto other = readSpelling(text, &at);
        if (!other || (*other - *pc + 24) % 12 != 0) return std::nullopt;
    }
    const std::string octaveText = text.substr(at);
    if (octaveText.empty() || octaveText.size() > 3) return std::nullopt;
    size_t digits = octaveText[0] == '-' ? 1 : 0;
    if (digits == octaveText.size()) return std::nullopt;
    for (size_t i = digits; i < octaveText.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(octaveText[i]))) return std::nullopt;
    int32_t octave = std::stoi(octaveText);
    if (noteNaming() == NoteNaming::Scientific) octave += 1;
    const int32_t note = 12 * octave + *pc;
    if (note < 0 || note > 127) return std::nullopt;
    return note;
}

std::string noteSyntaxHint() {
    return noteNaming() == NoteNaming::Display
               ? "a MIDI number 0-127 or a name such as A5 (MIDI 69), C#5, Db5"
               : "a MIDI number 0-127 or a name such as A4 (MIDI 69), C#4, Db4";
}

}  // namespace cli
