// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// One parsed sample file. Its name carries its meaning:
//   <note>[-<endNote>]_v<velocity>_r<roundRobin>_ls<loopStart>_le<loopEnd>_c<correction>.<ext>
// (fields after the note in any order, letters in either case), for example
// 72_v127.wav, 48-55_v90_r3.caf, 60_v100_ls24000_le72000.wav. Every parse
// overwrites every field, so one record serves many files. CT/OFF.

#include <cstdint>
#include <string>

class KRAudioFile {
  public:
    KRAudioFile() = default;
    // initWithFilePath:
    explicit KRAudioFile(const std::string& filePath);

    // Parses name and length (opens the file once); returns the loop-check message,
    // empty when the loop points are fine.
    std::string extractInfoFromFile(const std::string& filePath);
    // Parses only the name (no file access); lengthInFrame is left as it is.
    void extractInfoFromName(const std::string& filePath);
    // The loop-check message (logged when not empty); empty unless both loop
    // points are at least 1 and one of them is out of order or past the end.
    std::string checkLoopFrame() const;
    // What makes a file name something the grammar above cannot mean (it must
    // start with a note number or range followed by '_', and every other part
    // must be a known field with a number, a velocity 0 to 127); empty when
    // the name is fine. The parser reads such names as note 0 or field 0.
    static std::string nameProblem(const std::string& fileName);
    void extractNoteInfo();
    void extractNoteVelocity();
    void extractNoteRoundRobin();
    void extractLoopStart();
    void extractLoopEnd();
    void extractCorrection();

    const std::string& fileName() const { return fileName_; }
    void setFileName(std::string v) { fileName_ = std::move(v); }
    const std::string& filePath() const { return filePath_; }
    void setFilePath(std::string v) { filePath_ = std::move(v); }
    int32_t startNote() const { return startNote_; }
    void setStartNote(int32_t v) { startNote_ = v; }
    int32_t endNote() const { return endNote_; }
    void setEndNote(int32_t v) { endNote_ = v; }
    // True for a downward transition (startNote > endNote).
    bool noteUpOrDown() const { return noteUpOrDown_; }
    void setNoteUpOrDown(bool v) { noteUpOrDown_ = v; }
    int32_t noteDifferent() const { return noteDifferent_; }
    void setNoteDifferent(int32_t v) { noteDifferent_ = v; }
    int32_t startLoop() const { return startLoop_; }
    void setStartLoop(int32_t v) { startLoop_ = v; }
    int32_t endLoop() const { return endLoop_; }
    void setEndLoop(int32_t v) { endLoop_ = v; }
    int32_t velocity() const { return velocity_; }
    void setVelocity(int32_t v) { velocity_ = v; }
    int32_t roundRobin() const { return roundRobin_; }
    void setRoundRobin(int32_t v) { roundRobin_ = v; }
    int32_t correction() const { return correction_; }
    void setCorrection(int32_t v) { correction_ = v; }
    // Frames of the file; -1 when it could not be read as sound.
    int64_t lengthInFrame() const { return lengthInFrame_; }
    void setLengthInFrame(int64_t v) { lengthInFrame_ = v; }

  private:
    int32_t extractField(const char* pattern) const;

    std::string fileName_;
    std::string filePath_;
    int32_t startNote_ = 0;
    int32_t endNote_ = 0;
    bool noteUpOrDown_ = false;
    int32_t noteDifferent_ = 0;
    int32_t startLoop_ = 0;
    int32_t endLoop_ = 0;
    int32_t velocity_ = 0;
    int32_t roundRobin_ = 0;
    int32_t correction_ = 0;
    int64_t lengthInFrame_ = 0;
};
