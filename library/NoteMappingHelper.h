// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Library analysis: walks a sample root folder (one category per sub-folder,
// each with "single" and "transition" folders of named sound files) and builds
// the analysis tree; reads and writes its keyed archive. CT/OFF.
//
// The player's tables (NoteMappingTables.h) are built from a KRAnalyzeResult by
// the engine (engine/NoteMappingBuild.h); the analysis needs nothing of the
// player but its mapped range, given to the constructor.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/KRAnalyzeModel.h"
#include "library/KRAudioFile.h"

class NoteMappingHelper {
  public:
    // The mapped range: notes mapFromMidiNote up to but not including mapToMidiNote.
    static constexpr int32_t kDefaultMapFromMidiNote = 21;
    static constexpr int32_t kDefaultMapToMidiNote = 108;

    NoteMappingHelper() = default;
    NoteMappingHelper(int32_t mapFromMidiNote, int32_t mapToMidiNote)
        : mapFromMidiNote_(mapFromMidiNote), mapToMidiNote_(mapToMidiNote) {}

    // Analyses the folder of that name in the resources folder.
    KRAnalyzeResult analyzeFolder(const std::string& rootFolderName);
    // Analyses the root folder at `rootPath`; prints "analyze cache Slot = N".
    KRAnalyzeResult analyzeFolderAtPath(const std::string& rootPath);
    void addSingleNoteDataToCategory(KRAnalyzeCategory& category, const std::string& rootPath,
                                     KRAnalyzeResult& result);
    void addTransitionNoteDataToCategory(KRAnalyzeCategory& category, const std::string& rootPath,
                                         KRAnalyzeResult& result);
    // The member of the ascending `notes` nearest to `note`; the lower of two at
    // equal distance; a member at distance 1 as soon as the walk reaches it; 0 when empty.
    static int32_t findNearestNote(int32_t note, const std::vector<int32_t>& notes);

    // Writes the archive to "mappingInstruction.kr" in the documents folder and
    // logs "path = ..." and "result = 1|0".
    bool saveAnalyzeToFile(const KRAnalyzeResult& result);
    // Writes the archive to `path` atomically (temporary file, then rename).
    // A result without sample files is refused (false, nothing written).
    static bool writeAnalyzeToFile(const KRAnalyzeResult& result, const std::string& path,
                                   std::string* error);
    // Loads "mappingInstruction.kr" from the folder of that name in the resources
    // folder and sets rootName; nothing when missing or unreadable.
    std::optional<KRAnalyzeResult> getAnalyzeDataFromFolder(const std::string& rootFolderName);
    // Loads an archive file; nothing with `error` set when it cannot be used.
    static std::optional<KRAnalyzeResult> readAnalyzeFromFile(const std::string& path,
                                                              std::string* error);

    int32_t mapFromMidiNote() const { return mapFromMidiNote_; }
    int32_t mapToMidiNote() const { return mapToMidiNote_; }
    void setMapRange(int32_t fromNote, int32_t toNote) {
        mapFromMidiNote_ = fromNote;
        mapToMidiNote_ = toNote;
    }

    // Called before each sound file is measured (progress display).
    void setProgressHandler(std::function<void(const std::string& path)> handler) {
        progress_ = std::move(handler);
    }
    // What the last analysis found wrong: loop-check messages (the files are used)
    // and files left out because they are not readable sound or name a note past
    // 127 ("<path>: <reason>").
    const std::vector<std::string>& loopMessages() const { return loopMessages_; }
    const std::vector<std::string>& skippedFiles() const { return skippedFiles_; }

  private:
    // Parses one file into the reused record; false when it is not readable sound.
    bool parseFile(const std::string& path);
    KRAnalyzePlayInstruction makeInstruction(const std::string& folderName,
                                             const KRAnalyzeResult& result) const;

    int32_t mapFromMidiNote_ = kDefaultMapFromMidiNote;
    int32_t mapToMidiNote_ = kDefaultMapToMidiNote;
    KRAudioFile audioFile_;
    std::function<void(const std::string&)> progress_;
    std::vector<std::string> loopMessages_;
    std::vector<std::string> skippedFiles_;
};
