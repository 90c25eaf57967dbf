// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "library/NoteMappingHelper.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>

#include "library/FileHelper.h"
#include "platform/FileIO.h"
#include "platform/Log.h"
#include "platform/Paths.h"

KRAnalyzeResult NoteMappingHelper::analyzeFolder(const std::string& rootFolderName) {
    return analyzeFolderAtPath(krt::paths::join(krt::paths::resourcesDirectory(), rootFolderName));
}

KRAnalyzeResult NoteMappingHelper::analyzeFolderAtPath(const std::string& rootPath) {
    loopMessages_.clear();
    skippedFiles_.clear();
    // 1. categories in (sorted) listing order
    const std::vector<std::string> names = FileHelper::getAllFolderNameInFolderPath(rootPath);
    // 2. the result with one empty category per folder
    KRAnalyzeResult result(names, mapFromMidiNote_, mapToMidiNote_);
    // 3. singles, then transitions, of each category
    for (auto& category : result.listCategories()) {
        addSingleNoteDataToCategory(category, rootPath, result);
        addTransitionNoteDataToCategory(category, rootPath, result);
        int32_t range = 0;
        for (const auto& direction : category.transition())
            if (!direction.empty()) range = std::max(range, direction.rbegin()->first);
        category.setMaxLegatoRange(range);
        if (range > result.maxLegatoRange()) result.setMaxLegatoRange(range);
    }
    // 4. cache slots and their preload ids
    result.generateSummaryData();
    // 5.
    krt::logDebug("analyze cache Slot = %d ", result.totalSlot());
    return result;
}

bool NoteMappingHelper::parseFile(const std::string& path) {
    if (progress_) progress_(path);
    // A name the grammar cannot mean would be read as note 0 (or a field 0) and
    // lent to its neighbours at the wrong pitch.
    const std::string nameProblem = KRAudioFile::nameProblem(krt::paths::lastComponent(path));
    if (!nameProblem.empty()) {
        skippedFiles_.push_back(path + ": " + nameProblem);
        krt::logLine(skippedFiles_.back());
        return false;
    }
    std::string why;
    const int64_t frames = FileHelper::getLengthInFramesOfAudioFile(path, &why);
    if (frames < 0) {
        // A file that cannot be decoded would give the player a slot it can never
        // fill; leaving it out keeps the rest of the library usable.
        skippedFiles_.push_back(path + ": not a readable sound file (" + why + ")");
        krt::logLine(skippedFiles_.back());
        return false;
    }
    audioFile_.extractInfoFromName(path);
    audioFile_.setLengthInFrame(frames);
    // MIDI has notes 0 to 127; larger numbers would make borrowed copies with
    // unusable playback rates (and note numbers past the 32-bit range).
    if (audioFile_.startNote() > krt::kAnalyzeMaxNote - 1 ||
        audioFile_.endNote() > krt::kAnalyzeMaxNote - 1) {
        skippedFiles_.push_back(path + ": note number outside the MIDI range 0 to 127");
        krt::logLine(skippedFiles_.back());
        return false;
    }
    const std::string message = audioFile_.checkLoopFrame();
    if (!message.empty()) loopMessages_.push_back(message);
    // Cases the loop check lets through: a loop of no length cannot be played
    // (the sample plays without a loop), and a loop end past the end of the
    // file without a loop start is as wrong as one with it.
    char line[96];
    std::string more;
    if (audioFile_.startLoop() >= 1 && audioFile_.startLoop() == audioFile_.endLoop()) {
        std::snprintf(line, sizeof line, " startLoop(%d) = endLoop(%d): no loop played",
                      audioFile_.startLoop(), audioFile_.endLoop());
        more = path + line;
        audioFile_.setStartLoop(0);
        audioFile_.setEndLoop(0);
    } else if (message.empty() && audioFile_.endLoop() >= 1 &&
               audioFile_.lengthInFrame() < audioFile_.endLoop()) {
        std::snprintf(line, sizeof line, " endLoop(%d) > lengthInFrame(%lld)",
                      audioFile_.endLoop(), static_cast<long long>(audioFile_.lengthInFrame()));
        more = path + line;
    }
    if (!more.empty()) {
        krt::logLine(more);
        loopMessages_.push_back(more);
    }
    return true;
}

KRAnalyzePlayInstruction NoteMappingHelper::makeInstruction(const std::string& folderName,
                                                            const KRAnalyzeResult& result) const {
    const int64_t frames = audioFile_.lengthInFrame();
    const int32_t endFrame = frames > std::numeric_limits<int32_t>::max()
                                 ? std::numeric_limits<int32_t>::max()
                                 : static_cast<int32_t>(frames);
    return KRAnalyzePlayInstruction(audioFile_.fileName(), folderName, audioFile_.endNote(),
                                    audioFile_.velocity(), result.totalSlot(), 0, 0, endFrame,
                                    audioFile_.startLoop(), audioFile_.endLoop(), 1.0f);
}

void NoteMappingHelper::addSingleNoteDataToCategory(KRAnalyzeCategory& category,
                                                    const std::string& rootPath,
                                                    KRAnalyzeResult& result) {
    // 1.
    const std::string folder =
        krt::paths::join(krt::paths::join(rootPath, category.categoryName()), "single");
    const std::vector<std::string> files = FileHelper::getAllAudioFilesPathInFolder(folder);
    const std::string folderName = category.categoryName() + "/single";
    std::vector<int32_t> sampled;
    // 2.
    for (const auto& path : files) {
        if (!parseFile(path)) continue;
        KRAnalyzePlayInstruction instruction = makeInstruction(folderName, result);
        const int32_t endNote = audioFile_.endNote();
        auto it = category.single().find(endNote);
        if (it == category.single().end())
            it = category.single()
                     .emplace(endNote, KRAnalyzeNoteDes(audioFile_.startNote(), endNote))
                     .first;
        it->second.addPlayInstruction(std::move(instruction));
        // A single named with a range is keyed by its end note; that is the note
        // the copies must borrow from, so it is the one recorded as sampled.
        if (std::find(sampled.begin(), sampled.end(), endNote) == sampled.end())
            sampled.push_back(endNote);
        result.setTotalSlot(result.totalSlot() + 1);
    }
    // 3.
    std::sort(sampled.begin(), sampled.end());
    // 4. borrowed notes, each copied from a recorded one
    if (sampled.empty()) return;
    for (int32_t n = category.mapFromMidiNote(); n < category.mapToMidiNote(); ++n) {
        if (std::binary_search(sampled.begin(), sampled.end(), n)) continue;
        const int32_t m = findNearestNote(n, sampled);
        auto source = category.single().find(m);
        if (source == category.single().end()) continue;
        category.single()[n] = source->second.generateNewNoteDesWithDifferent(n - m);
    }
}

void NoteMappingHelper::addTransitionNoteDataToCategory(KRAnalyzeCategory& category,
                                                        const std::string& rootPath,
                                                        KRAnalyzeResult& result) {
    // 1.
    const std::string folder =
        krt::paths::join(krt::paths::join(rootPath, category.categoryName()), "transition");
    const std::vector<std::string> files = FileHelper::getAllAudioFilesPathInFolder(folder);
    const std::string folderName = category.categoryName() + "/transition";
    std::array<std::map<int32_t, std::vector<int32_t>>, 2> sampled;
    bool any = false;
    // 2.
    for (const auto& path : files) {
        if (!parseFile(path)) continue;
        any = true;
        KRAnalyzePlayInstruction instruction = makeInstruction(folderName, result);
        const int d = audioFile_.noteUpOrDown() ? KRAnalyzeCategory::kDown : KRAnalyzeCategory::kUp;
        const int32_t interval = audioFile_.noteDifferent();
        const int32_t startNote = audioFile_.startNote();
        auto& byStart = category.transition()[d][interval];
        auto& starts = sampled[d][interval];
        auto it = byStart.find(startNote);
        if (it == byStart.end()) {
            it =
                byStart.emplace(startNote, KRAnalyzeNoteDes(startNote, audioFile_.endNote())).first;
            starts.push_back(startNote);
        }
        it->second.addPlayInstruction(std::move(instruction));
        result.setTotalSlot(result.totalSlot() + 1);
    }
    // 3.
    for (auto& direction : sampled)
        for (auto& [interval, starts] : direction) std::sort(starts.begin(), starts.end());
    // 4. borrowed start notes; a shifted transition keeps its interval and direction
    if (!any || category.mapFromMidiNote() >= category.mapToMidiNote()) return;
    for (int d = 0; d < 2; ++d) {
        for (auto& [interval, byStart] : category.transition()[d]) {
            const std::vector<int32_t>& starts = sampled[d][interval];
            for (int32_t n = category.mapFromMidiNote(); n < category.mapToMidiNote(); ++n) {
                if (std::binary_search(starts.begin(), starts.end(), n)) continue;
                const int32_t m = findNearestNote(n, starts);
                auto source = byStart.find(m);
                if (source == byStart.end()) continue;
                byStart[n] = source->second.generateNewNoteDesWithDifferent(n - m);
            }
        }
    }
}

int32_t NoteMappingHelper::findNearestNote(int32_t note, const std::vector<int32_t>& notes) {
    // 1.
    if (notes.empty()) return 0;
    auto distance = [note](int32_t member) {
        const int64_t d = static_cast<int64_t>(member) - note;
        return d < 0 ? -d : d;
    };
    // 2.
    int64_t previous = distance(notes[0]);
    if (previous == 1) return notes[0];
    // 3.
    for (size_t i = 1; i < notes.size(); ++i) {
        const int64_t d = distance(notes[i]);
        if (d == 1) return notes[i];
        if (d >= previous) return notes[i - 1];
        previous = d;
    }
    // 4.
    return notes.back();
}

bool NoteMappingHelper::writeAnalyzeToFile(const KRAnalyzeResult& result, const std::string& path,
                                           std::string* error) {
    // An archive that maps no sample file would silently replace a working one
    // (a library whose files all became unreadable); there is nothing to store.
    if (result.totalSlot() <= 0) {
        if (error)
            *error = path + ": no readable sound file in the library; nothing written";
        return false;
    }
    const std::vector<uint8_t> bytes = krt::archiveAnalyzeResult(result);
    if (bytes.empty()) {
        if (error) *error = path + ": could not encode the analysis";
        return false;
    }
    return krt::writeFileAtomically(path, bytes.data(), bytes.size(), error);
}

bool NoteMappingHelper::saveAnalyzeToFile(const KRAnalyzeResult& result) {
    const std::string folder = krt::paths::documentsDirectory();
    const std::string path = krt::paths::join(folder, krt::kAnalyzeArchiveName);
    std::string error;
    const bool ok =
        krt::paths::createDirectories(folder) && writeAnalyzeToFile(result, path, &error);
    krt::log("path = %s", path.c_str());
    krt::log("result = %d", ok ? 1 : 0);
    return ok;
}

std::optional<KRAnalyzeResult> NoteMappingHelper::readAnalyzeFromFile(const std::string& path,
                                                                      std::string* error) {
    std::vector<uint8_t> bytes;
    if (!krt::readWholeFile(path, &bytes, error)) return std::nullopt;
    KRAnalyzeResult result;
    std::string why;
    if (!krt::unarchiveAnalyzeResult(bytes.data(), bytes.size(), &result, &why)) {
        if (error) *error = path + ": " + why;
        return std::nullopt;
    }
    return result;
}

std::optional<KRAnalyzeResult> NoteMappingHelper::getAnalyzeDataFromFolder(
    const std::string& rootFolderName) {
    const std::string path =
        krt::paths::join(krt::paths::join(krt::paths::resourcesDirectory(), rootFolderName),
                         krt::kAnalyzeArchiveName);
    std::string error;
    auto result = readAnalyzeFromFile(path, &error);
    if (!result) {
        // A missing archive means an empty library; a damaged one is worth a line.
        if (krt::paths::exists(path)) krt::logLine(error);
        return std::nullopt;
    }
    result->setRootName(rootFolderName);
    return result;
}
