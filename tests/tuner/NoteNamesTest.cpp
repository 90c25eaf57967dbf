// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include <gtest/gtest.h>

#include "tuner/NoteConverter.h"
#include "tuner/NoteNames.h"

namespace krt {
namespace {

TEST(NoteNames, ThreeNumberingsNameMidi52Differently) {
    EXPECT_EQ(convertNameToNote("E2"), 52);
    EXPECT_EQ(NoteConverter::sharedData().ConvertMidiToNoteName(52), "E3");
    EXPECT_EQ(getNoteNameByNote(52), "E4");
}

TEST(NoteNames, DisplayNames) {
    EXPECT_EQ(getNoteNameByNote(61), "C#/D\u266D5");
    EXPECT_EQ(getNoteNameByNote(60), "C5");
    EXPECT_EQ(getNoteNameByNote(69), "A5");
    EXPECT_EQ(getNoteNameByNote(9, -1), "A");
    EXPECT_EQ(getNoteNameByNote(12, 3), "3");
    EXPECT_EQ(getNoteNameByNote(-1, 3), "3");
    EXPECT_EQ(getNoteNameByNote(3, 0), "D#/E\u266D0");
    EXPECT_EQ(getImgNameByNote(10), "A#");
    EXPECT_EQ(getImgNameByNote(12), "");
    EXPECT_EQ(getOctaveFromNote(59), 4);
    EXPECT_EQ(getOctaveFromNote(-13), -1);
    EXPECT_EQ(getFullNoteFromNote(9, 5), 69);
}

TEST(NoteNames, LetterNamesAreExactAndCaseSensitive) {
    struct Case {
        const char* name;
        int32_t pitchClass;
    };
    const Case cases[] = {{"C", 0},   {"C#", 1}, {"Db", 1}, {"Eb", 3}, {"Gb", 6}, {"Ab", 8},
                          {"Bb", 10}, {"B", 11}, {"bb", 0}, {"H", 0},  {"", 0},   {"C# ", 0}};
    for (const auto& c : cases) EXPECT_EQ(getNoteByName(c.name), c.pitchClass) << c.name;
}

TEST(NoteNames, PresetTableNames) {
    struct Case {
        const char* name;
        int32_t note;
    };
    const Case cases[] = {{"E2", 52},  {"B0", 35},  {"Bb3", 70}, {"F5", 89},  {"C3", 60},
                          {"Db3", 61}, {"C#3", 61}, {"Ab3", 68}, {"F#2", 54}, {"", 24}};
    for (const auto& c : cases) EXPECT_EQ(convertNameToNote(c.name), c.note) << c.name;
}

TEST(NoteNames, FrequencyAgainstReferencePitch) {
    EXPECT_FLOAT_EQ(convertToFrequency(69, 0, 440.0f), 440.0f);
    // The octave argument counts downwards: note - 12 * octave.
    EXPECT_FLOAT_EQ(convertToFrequency(81, 1, 440.0f), 440.0f);
    EXPECT_FLOAT_EQ(convertToFrequency(81, 0, 442.0f), 884.0f);
    EXPECT_NEAR(convertToFrequency(60, 0, 440.0f), 261.6256f, 1e-3);
    EXPECT_EQ(convertToFrequency(60, 0, 0.0f), 0.0f);
}

TEST(NoteConverter, MidiToName) {
    const auto& nc = NoteConverter::sharedData();
    struct Case {
        int32_t note;
        const char* name;
    };
    const Case cases[] = {{60, "C4"}, {61, "C#4"}, {69, "A4"},  {12, "C0"}, {11, ""},
                          {0, ""},    {-5, ""},    {127, "G9"}, {23, "B0"}, {70, "A#4"}};
    for (const auto& c : cases) EXPECT_EQ(nc.ConvertMidiToNoteName(c.note), c.name) << c.note;
    for (int32_t n = 12; n < 128; ++n)
        EXPECT_EQ(nc.ConvertNoteNameToMidi(nc.ConvertMidiToNoteName(n)), n) << n;
}

TEST(NoteConverter, NameToMidi) {
    const auto& nc = NoteConverter::sharedData();
    struct Case {
        const char* name;
        int32_t note;
    };
    const Case cases[] = {{"C4", 60},   {"C#4", 61}, {"Db4", 61}, {"Bb3", 58},
                          {"A0", 21},   {"H3", -1},  {"C10", 11}, {"C-1", 23},
                          {"C#10", -1}, {"", -1},    {"c4", -1}};
    for (const auto& c : cases) EXPECT_EQ(nc.ConvertNoteNameToMidi(c.name), c.note) << c.name;
    EXPECT_EQ(nc.ConvertNoteNameToMidiString("Db4"), "61");
    EXPECT_EQ(nc.ConvertNoteNameToMidiString("H3"), "-1");
    EXPECT_EQ(&NoteConverter::sharedData(), &nc);
    EXPECT_EQ(nc.listNumber().size(), 7u);
    EXPECT_EQ(nc.listNote()[6], "B");
}

}  // namespace
}  // namespace krt
