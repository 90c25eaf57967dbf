// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Note names on the command line. Every command prints and reads notes in one
// scheme: the tuner screen's ("display": the octave is the MIDI note / 12, so
// MIDI 69 is A5 and middle C is C5) or scientific pitch notation ("scientific":
// octave = MIDI note / 12 - 1, MIDI 69 is A4). The option --names or the
// setting "notenaming" chooses; the screen's is the default.

#include <cstdint>
#include <optional>
#include <string>

namespace cli {

enum class NoteNaming { Display, Scientific };

// The scheme in force for this run.
NoteNaming noteNaming();
void setNoteNaming(NoteNaming naming);
// "display" / "scientific" and back; nullopt for any other text.
const char* noteNamingName(NoteNaming naming);
std::optional<NoteNaming> noteNamingByName(const std::string& text);
// The scheme stored in the settings ("notenaming"), display when unset or unknown.
NoteNaming storedNoteNaming();

// The name of a MIDI note in the scheme: "A5", "C#/D♭5" (display), "A4" (scientific).
std::string noteName(int32_t note);
// The name with the MIDI number beside it: "A5 (MIDI 69)".
std::string noteLabel(int32_t note);

// A note given on the command line: a MIDI number 0..127, or a name in the
// scheme: a letter A-G (either case), an optional sharp (# or ♯) or flat (b or
// ♭), an optional second spelling of the same note after a slash as the
// program prints it ("C#/D♭5"), and the octave (scientific octaves may be -1).
// nullopt when the text is no note or lies outside 0..127.
std::optional<int32_t> parseNoteName(const std::string& text);

// What parseNoteName takes, for error messages: "a MIDI number 0-127 or a name such as A5, C#5, Db5".
std::string noteSyntaxHint();

}  // namespace cli
