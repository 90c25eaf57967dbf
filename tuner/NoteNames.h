// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Note numbers and names of the main screen and the settings panel (CT).
//
// Display numbering (main screen): octave = note / 12, so MIDI 60 is "C5".
// Preset-table numbering (built-in tunings): "C3" is MIDI 60, "E2" is 52.
// The descriptor numbering ("C4" = 60) lives in NoteConverter.

#include <cstdint>
#include <string>
#include <string_view>

namespace krt {

// Display names by pitch class, with the flat sign U+266D ("C#/D♭").
extern const char* const kDisplayNoteNames[12];
// Picture-name stems by pitch class ("C#").
extern const char* const kImageNoteNames[12];

// note / 12, truncating toward zero.
int32_t getOctaveFromNote(int32_t note);
// pitchClass + 12 * octave.
int32_t getFullNoteFromNote(int32_t pitchClass, int32_t octave);
// Display name of the pitch class ("" outside 0..11) followed by the octave
// when the octave is 0 or more.
std::string getNoteNameByNote(int32_t pitchClass, int32_t octave);
// Display name of a MIDI note: 52 gives "E4", 61 gives "C#/D♭5".
std::string getNoteNameByNote(int32_t note);
// Picture-name stem of the pitch class, "" outside 0..11.
std::string getImgNameByNote(int32_t pitchClass);

// Pitch class of a letter name ("C", "C#", "Db", ... "B"), compared exactly;
// 0 for any other text.
int32_t getNoteByName(std::string_view name);
// MIDI note of a preset-table name: a letter name and one octave digit d gives
// pitch class + 12 * (d + 2). "E2" is 52, "Bb3" is 70.
int32_t convertNameToNote(std::string_view name);
// Frequency in Hz of note + 12 * octave against the reference pitch (A4 = 69).
// Gives 0 while the reference pitch is 0.
float convertToFrequency(float note, float octave, float referencePitch);

}  // namespace krt
