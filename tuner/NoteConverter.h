// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Note names of the settings descriptors: octave = note / 12 - 1, sharps only,
// so MIDI 60 is "C4". One shared instance, created on first use (CT).

#include <cstdint>
#include <string>
#include <vector>

namespace krt {

class NoteConverter {
  public:
    // The shared instance; creation is thread-safe, use is main-thread only.
    static NoteConverter& sharedData();

    NoteConverter();
    NoteConverter(const NoteConverter&) = delete;
    NoteConverter& operator=(const NoteConverter&) = delete;

    // "C4" for 60, "C#4" for 61; "" for notes below 12.
    std::string ConvertMidiToNoteName(int32_t note) const;
    // 60 for "C4", 61 for "C#4" and "Db4"; -1 when the letter is unknown ("H3").
    int32_t ConvertNoteNameToMidi(const std::string& name) const;
    // ConvertNoteNameToMidi formatted as a decimal integer ("-1" when unknown).
    std::string ConvertNoteNameToMidiString(const std::string& name) const;

    // The natural notes of MIDI octave 1 (12, 14, 16, 17, 19, 21, 23) and their letters.
    const std::vector<int32_t>& listNumber() const { return listNumber_; }
    void setListNumber(std::vector<int32_t> list) { listNumber_ = std::move(list); }
    const std::vector<std::string>& listNote() const { return listNote_; }
    void setListNote(std::vector<std::string> list) { listNote_ = std::move(list); }

  private:
    std::vector<int32_t> listNumber_;
    std::vector<std::string> listNote_;
};

}  // namespace krt
