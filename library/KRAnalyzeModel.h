// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The analysis of a sample folder: a result with its categories, each category
// with its single notes and legato transitions, each note with its velocity
// layers, each layer with its play instructions (the sample regions that can
// sound it). Records own their children by value; a copy is a deep copy.
// Stored as a keyed archive ("mappingInstruction.kr"). All CT/OFF.
//
// Dictionaries are std::map, so iterating one visits its keys in ascending order.

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace krt {
class KeyedEncoder;
class KeyedDecoder;
}  // namespace krt

// One sample region that can sound a note.
class KRAnalyzePlayInstruction {
  public:
    KRAnalyzePlayInstruction() = default;
    // initWithFileName:FolderName:NoteId:NoteVelocity:CacheId:PreloadId:NoteStartFrame:
    // NoteEndFrame:LoopStart:LoopEnd:PitchShift:
    KRAnalyzePlayInstruction(std::string fileName, std::string folderName, int32_t noteId,
                             int32_t noteVelocity, int32_t cacheId, int32_t preloadId,
                             int32_t noteStartFrame, int32_t noteEndFrame, int32_t loopStart,
                             int32_t loopEnd, float pitchShift);

    // Copy for a note `different` semitones away: noteId + d, stride 2^(d/12) in
    // single precision (replacing, not multiplying, the source's stride).
    KRAnalyzePlayInstruction generatePlayInstructionWithDifferent(int32_t different) const;

    int32_t noteId() const { return noteId_; }
    void setNoteId(int32_t v) { noteId_ = v; }
    int32_t noteVelocity() const { return noteVelocity_; }
    void setNoteVelocity(int32_t v) { noteVelocity_ = v; }
    int32_t cacheId() const { return cacheId_; }
    void setCacheId(int32_t v) { cacheId_ = v; }
    int32_t preloadId() const { return preloadId_; }
    void setPreloadId(int32_t v) { preloadId_ = v; }
    int32_t noteStartFrame() const { return noteStartFrame_; }
    void setNoteStartFrame(int32_t v) { noteStartFrame_ = v; }
    int32_t noteEndFrame() const { return noteEndFrame_; }
    void setNoteEndFrame(int32_t v) { noteEndFrame_ = v; }
    float pitchShiftStride() const { return pitchShiftStride_; }
    void setPitchShiftStride(float v) { pitchShiftStride_ = v; }
    int32_t loopStartFrame() const { return loopStartFrame_; }
    void setLoopStartFrame(int32_t v) { loopStartFrame_ = v; }
    int32_t loopEndFrame() const { return loopEndFrame_; }
    void setLoopEndFrame(int32_t v) { loopEndFrame_ = v; }
    const std::string& fileName() const { return fileName_; }
    void setFileName(std::string v) { fileName_ = std::move(v); }
    const std::string& folderName() const { return folderName_; }
    void setFolderName(std::string v) { folderName_ = std::move(v); }

    void encodeWithCoder(krt::KeyedEncoder& coder) const;
    // Fills this (fresh) record from the coder; false when the coder failed.
    bool initWithCoder(krt::KeyedDecoder& coder);

    bool operator==(const KRAnalyzePlayInstruction&) const = default;

  private:
    int32_t noteId_ = 0;
    int32_t noteVelocity_ = 0;
    int32_t cacheId_ = 0;
    int32_t preloadId_ = 0;
    int32_t noteStartFrame_ = 0;
    int32_t noteEndFrame_ = 0;
    float pitchShiftStride_ = 0.0f;
    int32_t loopStartFrame_ = 0;
    int32_t loopEndFrame_ = 0;
    std::string fileName_;
    std::string folderName_;
};

// One velocity layer: its round-robin alternatives in insertion order.
class KRAnalyzePlayVelocity {
  public:
    KRAnalyzePlayVelocity() = default;
    // initWithVelocityNumber:
    explicit KRAnalyzePlayVelocity(int32_t velocityNumber) : velocityNumber_(velocityNumber) {}

    void addPlayInstruction(KRAnalyzePlayInstruction instruction);
    KRAnalyzePlayVelocity generateNewVelocityWithDifferent(int32_t different) const;

    int32_t velocityNumber() const { return velocityNumber_; }
    void setVelocityNumber(int32_t v) { velocityNumber_ = v; }
    const std::vector<KRAnalyzePlayInstruction>& listPlayInstruction() const {
        return listPlayInstruction_;
    }
    std::vector<KRAnalyzePlayInstruction>& listPlayInstruction() { return listPlayInstruction_; }
    void setListPlayInstruction(std::vector<KRAnalyzePlayInstruction> v) {
        listPlayInstruction_ = std::move(v);
    }

    void encodeWithCoder(krt::KeyedEncoder& coder) const;
    bool initWithCoder(krt::KeyedDecoder& coder);

    bool operator==(const KRAnalyzePlayVelocity&) const = default;

  private:
    int32_t velocityNumber_ = 0;
    std::vector<KRAnalyzePlayInstruction> listPlayInstruction_;
};

// A note (single) or a start note of a legato interval (transition).
class KRAnalyzeNoteDes {
  public:
    KRAnalyzeNoteDes() = default;
    // initWithStartNote:EndNote: (isTransition := start != end)
    KRAnalyzeNoteDes(int32_t startNote, int32_t endNote)
        : isTransition_(startNote != endNote), startNote_(startNote), endNote_(endNote) {}

    // Files the instruction under the layer of its noteVelocity, creating the layer.
    void addPlayInstruction(KRAnalyzePlayInstruction instruction);
    // Copy with both notes moved by `different` and every layer shifted.
    KRAnalyzeNoteDes generateNewNoteDesWithDifferent(int32_t different) const;

    const std::map<int32_t, KRAnalyzePlayVelocity>& listVelocity() const { return listVelocity_; }
    std::map<int32_t, KRAnalyzePlayVelocity>& listVelocity() { return listVelocity_; }
    void setListVelocity(std::map<int32_t, KRAnalyzePlayVelocity> v) {
        listVelocity_ = std::move(v);
    }
    bool isTransition() const { return isTransition_; }
    void setIsTransition(bool v) { isTransition_ = v; }
    int32_t startNote() const { return startNote_; }
    void setStartNote(int32_t v) { startNote_ = v; }
    int32_t endNote() const { return endNote_; }
    void setEndNote(int32_t v) { endNote_ = v; }

    void encodeWithCoder(krt::KeyedEncoder& coder) const;
    bool initWithCoder(krt::KeyedDecoder& coder);

    bool operator==(const KRAnalyzeNoteDes&) const = default;

  private:
    std::map<int32_t, KRAnalyzePlayVelocity> listVelocity_;
    bool isTransition_ = false;
    int32_t startNote_ = 0;
    int32_t endNote_ = 0;
};

// note -> record
using KRAnalyzeNoteMap = std::map<int32_t, KRAnalyzeNoteDes>;
// interval in semitones -> start note -> record
using KRAnalyzeIntervalMap = std::map<int32_t, KRAnalyzeNoteMap>;

// One category folder.
class KRAnalyzeCategory {
  public:
    static constexpr int kUp = 0;    // transition[0]: end note not below the start note
    static constexpr int kDown = 1;  // transition[1]: start note above the end note

    KRAnalyzeCategory() = default;

    const std::string& categoryName() const { return categoryName_; }
    void setCategoryName(std::string v) { categoryName_ = std::move(v); }
    int32_t categoryIndex() const { return categoryIndex_; }
    void setCategoryIndex(int32_t v) { categoryIndex_ = v; }
    const KRAnalyzeNoteMap& single() const { return single_; }
    KRAnalyzeNoteMap& single() { return single_; }
    void setSingle(KRAnalyzeNoteMap v) { single_ = std::move(v); }
    const std::array<KRAnalyzeIntervalMap, 2>& transition() const { return transition_; }
    std::array<KRAnalyzeIntervalMap, 2>& transition() { return transition_; }
    void setTransition(std::array<KRAnalyzeIntervalMap, 2> v) { transition_ = std::move(v); }
    int32_t mapFromMidiNote() const { return mapFromMidiNote_; }
    void setMapFromMidiNote(int32_t v) { mapFromMidiNote_ = v; }
    int32_t mapToMidiNote() const { return mapToMidiNote_; }
    void setMapToMidiNote(int32_t v) { mapToMidiNote_ = v; }
    int32_t maxLegatoRange() const { return maxLegatoRange_; }
    void setMaxLegatoRange(int32_t v) { maxLegatoRange_ = v; }

    void encodeWithCoder(krt::KeyedEncoder& coder) const;
    bool initWithCoder(krt::KeyedDecoder& coder);

    bool operator==(const KRAnalyzeCategory&) const = default;

  private:
    std::string categoryName_;
    int32_t categoryIndex_ = 0;
    KRAnalyzeNoteMap single_;
    std::array<KRAnalyzeIntervalMap, 2> transition_;
    int32_t mapFromMidiNote_ = 0;
    int32_t mapToMidiNote_ = 0;
    int32_t maxLegatoRange_ = 0;
};

// The archive's root object.
class KRAnalyzeResult {
  public:
    KRAnalyzeResult() = default;
    // initWithListCategory:FromMidi:ToMidi:
    KRAnalyzeResult(const std::vector<std::string>& categoryNames, int32_t fromMidi,
                    int32_t toMidi);

    // Rebuilds preloadSlotDic: cache slot id -> preload ids used in that slot.
    void generateSummaryData();

    const std::vector<KRAnalyzeCategory>& listCategories() const { return listCategories_; }
    std::vector<KRAnalyzeCategory>& listCategories() { return listCategories_; }
    void setListCategories(std::vector<KRAnalyzeCategory> v) { listCategories_ = std::move(v); }
    int32_t totalCategory() const { return totalCategory_; }
    void setTotalCategory(int32_t v) { totalCategory_ = v; }
    int32_t mapFromMidiNote() const { return mapFromMidiNote_; }
    void setMapFromMidiNote(int32_t v) { mapFromMidiNote_ = v; }
    int32_t mapToMidiNote() const { return mapToMidiNote_; }
    void setMapToMidiNote(int32_t v) { mapToMidiNote_ = v; }
    int32_t totalSlot() const { return totalSlot_; }
    void setTotalSlot(int32_t v) { totalSlot_ = v; }
    int32_t maxLegatoRange() const { return maxLegatoRange_; }
    void setMaxLegatoRange(int32_t v) { maxLegatoRange_ = v; }
    const std::map<int32_t, std::set<int32_t>>& preloadSlotDic() const { return preloadSlotDic_; }
    std::map<int32_t, std::set<int32_t>>& preloadSlotDic() { return preloadSlotDic_; }
    void setPreloadSlotDic(std::map<int32_t, std::set<int32_t>> v) {
        preloadSlotDic_ = std::move(v);
    }
    // Not archived: set by the loader.
    const std::string& rootName() const { return rootName_; }
    void setRootName(std::string v) { rootName_ = std::move(v); }

    void encodeWithCoder(krt::KeyedEncoder& coder) const;
    bool initWithCoder(krt::KeyedDecoder& coder);

    bool operator==(const KRAnalyzeResult&) const = default;

  private:
    std::vector<KRAnalyzeCategory> listCategories_;
    int32_t totalCategory_ = 0;
    int32_t mapFromMidiNote_ = 0;
    int32_t mapToMidiNote_ = 0;
    int32_t totalSlot_ = 0;
    int32_t maxLegatoRange_ = 0;
    std::map<int32_t, std::set<int32_t>> preloadSlotDic_;
    std::string rootName_;
};

namespace krt {

// The analysis archive's file name, in the sample root folder.
inline constexpr const char* kAnalyzeArchiveName = "mappingInstruction.kr";

// The keyed archive (binary property list) of a result.
std::vector<uint8_t> archiveAnalyzeResult(const KRAnalyzeResult& result);
// Reads a result from archive bytes. False with `error` set (a readable reason)
// when the bytes are not a keyed archive of a result, hold references that
// dangle or loop, have a wrong type under a key, or carry values too large for
// the player's tables (note range, slot count, legato range, negative frames).
bool unarchiveAnalyzeResult(const void* data, size_t length, KRAnalyzeResult* result,
                            std::string* error);

// Limits a loaded result must respect (the player sizes its tables from them).
inline constexpr int32_t kAnalyzeMaxSlots = 1 << 20;
inline constexpr int32_t kAnalyzeMaxCategories = 4096;
inline constexpr int32_t kAnalyzeMaxNote = 128;  // mapped notes lie in 0 .. 127

}  // namespace krt
