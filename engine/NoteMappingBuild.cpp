// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "engine/NoteMappingBuild.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "library/NoteMappingHelper.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace {

// The sample files of one library as a build made them, owned by every player
// that uses them; the last one frees them.
struct SharedSampleFiles {
    KRSamplerCore files;  // only its sample-file members are used
    ~SharedSampleFiles() { KRSamplerCore_freeSampleFiles(&files); }
};

std::mutex& sharedFilesMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, std::weak_ptr<SharedSampleFiles>>& sharedFilesRegistry() {
    static std::map<std::string, std::weak_ptr<SharedSampleFiles>> registry;
    return registry;
}

// What makes two builds' sample files the same: the library (its folder and
// its archive's identity) and the sizes and format its preloads were read with.
std::string sharedFilesKey(const KRSamplerCore* core, const std::string& sampleRoot) {
    char* real = ::realpath(sampleRoot.c_str(), nullptr);
    std::string key = real != nullptr ? std::string(real) : sampleRoot;
    std::free(real);
    struct stat st {};
    const std::string archive = krt::paths::join(sampleRoot, krt::kAnalyzeArchiveName);
    if (::stat(archive.c_str(), &st) == 0)
        key += "|" + std::to_string(st.st_size) + "|" + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec) + "|" + std::to_string(st.st_ino);
    key += "|" + std::to_string(core->preloadFrames) + "|" +
           std::to_string(core->config->audioCacheDes.mSampleRate) + "|" +
           std::to_string(core->channelCount);
    return key;
}

struct Builder {
    KRSamplerPlayer* player;
    KRSamplerCore* core;
    const setting* config;
    const KRAnalyzeResult& result;
    std::string sampleRoot;
    std::map<int32_t, std::vector<int32_t>> alreadyAddedCache;
    KRNoteMappingBuildStats stats;
    bool filesReady = false;  // the sample files come from an earlier build

    void openCacheSlot(int32_t q, const KRAnalyzePlayInstruction& I) {
        KRCacheSlot& slot = core->cacheSlots[q];
        // 1. preload slots
        const auto it = result.preloadSlotDic().find(q);
        const int32_t m =
            it == result.preloadSlotDic().end() ? 0 : static_cast<int32_t>(it->second.size());
        slot.preloadSlotCount = m;
        slot.preloadSlots = m > 0 ? new KRPreloadSlot[static_cast<size_t>(m)]() : nullptr;
        const size_t preloadBytes =
            static_cast<size_t>(core->preloadFrames) * config->audioCacheDes.mBytesPerFrame;
        for (int32_t p = 0; p < m; ++p) {
            slot.preloadSlots[p].channelData =
                new uint8_t*[static_cast<size_t>(std::max(slot.channelCount, 1))]();
            for (int32_t c = 0; c < slot.channelCount; ++c)
                slot.preloadSlots[p].channelData[c] =
                    new uint8_t[std::max<size_t>(preloadBytes, 1)]();
        }
        // 2-3. map the file
        const std::string path =
            krt::paths::join(krt::paths::join(sampleRoot, I.folderName()), I.fileName());
        KRMappedFile& mapped = core->mappedFiles[q];
        KRMappedFile_map(&mapped, path.c_str());
        // 4-6. reader
        auto* reader = new KRSampleFileReader();
        std::string error;
        const std::string& name = I.fileName();
        const bool m4a = name.size() >= 3 && name.compare(name.size() - 3, 3, "m4a") == 0;
        if (KRSampleFileReader_open(reader, &mapped, config->audioCacheDes.mSampleRate,
                                    slot.channelCount, m4a, &error)) {
            ++stats.filesOpened;
        } else {
            ++stats.filesFailed;
            if (mapped.byteLength > 0)
                krt::log("cannot decode sample file %s: %s", path.c_str(), error.c_str());
        }
        slot.fileReader = reader;
        slot.frameCount = static_cast<int32_t>(std::min<int64_t>(reader->frameCount, INT32_MAX));
    }

    void readPreload(int32_t q, int32_t p, int32_t f) {
        KRCacheSlot& slot = core->cacheSlots[q];
        if (p < 0 || p >= slot.preloadSlotCount) return;
        KRPreloadSlot& pre = slot.preloadSlots[p];
        const uint32_t F = static_cast<uint32_t>(core->preloadFrames);
        AudioBufferList& buffers = core->preloadBuffers;
        buffers.mBuffers[0].mDataByteSize = F * config->audioCacheDes.mBytesPerFrame;
        float* out[AudioBufferList::kMaxBuffers];
        for (int32_t c = 0; c < slot.channelCount; ++c)
            out[c] = static_cast<float*>(buffers.mBuffers[c].mData);
        uint32_t got = 0;
        if (slot.fileReader != nullptr && F > 0 &&
            buffers.mNumberBuffers >= static_cast<uint32_t>(slot.channelCount))
            got = KRSampleFileReader_read(slot.fileReader, f, F, out);
        buffers.mBuffers[0].mDataByteSize = got * config->audioCacheDes.mBytesPerFrame;
        pre.byteCount = static_cast<int32_t>(buffers.mBuffers[0].mDataByteSize);
        pre.frameCount = static_cast<int32_t>(got);
        pre.startFrame = f;
        pre.endFrame = f + static_cast<int32_t>(got);
        for (int32_t c = 0; c < slot.channelCount; ++c)
            std::memcpy(pre.channelData[c], buffers.mBuffers[c].mData,
                        static_cast<size_t>(pre.byteCount));
        ++stats.preloadsRead;
    }

    void transfer(const KRAnalyzeNoteDes& A, KRNoteDes* D) {
        D->startNote = A.startNote();
        D->endNote = A.endNote();
        D->isTransition = A.isTransition();
        D->velocityCount = static_cast<int32_t>(A.listVelocity().size());
        D->velocities = D->velocityCount > 0
                            ? new KRPlayVelocity[static_cast<size_t>(D->velocityCount)]()
                            : nullptr;
        const uint32_t fadeInFrames = static_cast<uint32_t>(std::max(KRSetting_fadeInFrames(config), 0));
        int32_t k = 0;
        for (const auto& [v, layer] : A.listVelocity()) {
            KRPlayVelocity& L = D->velocities[k++];
            L.velocityNumber = v;
            L.roundRobinIndex = 0;
            const auto& list = layer.listPlayInstruction();
            L.instructionCount = static_cast<int32_t>(list.size());
            L.instructions =
                L.instructionCount > 0 ? new KRPlayInstruction[list.size()]() : nullptr;
            for (size_t j = 0; j < list.size(); ++j) {
                const KRAnalyzePlayInstruction& I = list[j];
                KRPlayInstruction& X = L.instructions[j];
                X.filePath = I.folderName() + "/" + I.fileName();
                const int32_t q = I.cacheId();
                const int32_t p = I.preloadId();
                const bool hasSlot = q >= 0 && q < core->cacheSlotCount;
                auto added = alreadyAddedCache.find(q);
                if (hasSlot && added == alreadyAddedCache.end()) {
                    if (!filesReady) openCacheSlot(q, I);
                    added = alreadyAddedCache.emplace(q, std::vector<int32_t>{}).first;
                }
                // The analysis and the sample names count the file's own frames;
                // the reader delivers frames at the player's rate.
                const KRSampleFileReader* reader = hasSlot ? core->cacheSlots[q].fileReader : nullptr;
                auto frames = [reader](int32_t fileFrames) {
                    return static_cast<int32_t>(std::clamp<int64_t>(
                        KRSampleFileReader_toClientFrames(reader, fileFrames), INT32_MIN,
                        INT32_MAX));
                };
                X.region = new KRSampleRegion{I.noteId(),
                                              I.noteVelocity(),
                                              frames(I.noteStartFrame()),
                                              frames(I.noteEndFrame()),
                                              q,
                                              p};
                auto* state = new KRPlayState();
                state->loop = false;
                state->loopStartFrame = frames(I.loopStartFrame());
                state->loopEndFrame = frames(I.loopEndFrame());
                state->startFading = false;
                state->startFadeFrames = 0;
                state->fadeIn = true;
                state->fadeInFrames = fadeInFrames;
                state->pitchShift = true;
                state->pitchShiftStride = I.pitchShiftStride();
                state->pitchBend = 1.0f;
                state->vibrato = false;
                state->vibratoDepth = 1.0f;
                state->roundRobinFilter = false;
                state->tremolo = false;
                X.state = state;
                X.selfRef = &X;
                X.noteDes = D;
                X.startNoteRef = &D->startNote;
                X.endNoteRef = &D->endNote;
                X.voiceSlot = static_cast<uint64_t>(std::max(config->core_maxConcurrentNote, 0));

                if (!hasSlot || filesReady) continue;  // no such file / read already
                if (std::find(added->second.begin(), added->second.end(), p) ==
                    added->second.end()) {
                    added->second.push_back(p);
                    readPreload(q, p, X.region->noteStartFrame);
                }
            }
        }
    }
};

}  // namespace

KRNoteMappingBuildStats KRNoteMapping_setupFromAnalyzeData(KRSamplerPlayer* player,
                                                           const KRAnalyzeResult& result,
                                                           int32_t totalChannel,
                                                           const std::string& sampleRoot) {
    KRSamplerCore* core = &player->core;
    const setting* config = player->config;
    // Key events wait for the whole rebuild: they look notes up in the tables
    // being freed and filled here, and held keys point into the old ones.
    std::lock_guard<std::mutex> lock(player->keyLock);
    for (int32_t c = 0; c < player->channelCount; ++c) {
        KRChannelState& st = player->channelStates[c];
        std::fill(st.heldKeys, st.heldKeys + st.heldCapacity, nullptr);
        std::fill(st.sustainedKeys, st.sustainedKeys + st.sustainedCapacity, nullptr);
        st.heldCount = 0;
        st.sustainedCount = 0;
    }
    KRNoteMapping_free(&player->noteMapping);
    KRSamplerCore_freeSampleFiles(core);

    Builder b{player, core, config, result, sampleRoot, {}, {}};
    // Shared sample files: the registry stays locked while a first build
    // makes them, so that a second build waits for them instead of reading twice.
    std::unique_lock<std::mutex> shareLock;
    std::string shareKey;
    const int32_t slots = std::max(result.totalSlot(), 0);
    if (core->shareSampleFiles && slots > 0) {
        shareLock = std::unique_lock<std::mutex>(sharedFilesMutex());
        shareKey = sharedFilesKey(core, sampleRoot);
        auto it = sharedFilesRegistry().find(shareKey);
        std::shared_ptr<SharedSampleFiles> files =
            it != sharedFilesRegistry().end() ? it->second.lock() : nullptr;
        if (files && files->files.cacheSlotCount == slots) {
            core->cacheSlots = files->files.cacheSlots;
            core->cacheSlotCount = files->files.cacheSlotCount;
            core->mappedFiles = files->files.mappedFiles;
            core->mappedFileCount = files->files.mappedFileCount;
            core->sharedSampleFiles = files;
            b.filesReady = true;
            for (int32_t q = 0; q < slots; ++q)
                if (core->cacheSlots[q].fileReader != nullptr &&
                    core->cacheSlots[q].fileReader->frameCount > 0)
                    ++b.stats.filesOpened;
        }
    }
    // 2-3. cache slots and mapped files
    if (!b.filesReady) {
        core->cacheSlotCount = slots;
        core->cacheSlots = slots > 0 ? new KRCacheSlot[static_cast<size_t>(slots)]() : nullptr;
        for (int32_t q = 0; q < slots; ++q) core->cacheSlots[q].channelCount = core->channelCount;
        core->mappedFileCount = static_cast<uint64_t>(slots);
        core->mappedFiles = slots > 0 ? new KRMappedFile[static_cast<size_t>(slots)]() : nullptr;
    }

    // 4-5.
    KRNoteMappingController* controller = &player->noteMapping;
    const int32_t channels = std::max(totalChannel, 0);
    KRNoteMapping_init(controller, core, result.mapFromMidiNote(), result.mapToMidiNote(),
                       std::max(result.totalCategory(), 0), channels);
    controller->totalSlot = result.totalSlot();
    controller->maxLegatoRange = result.maxLegatoRange();

    // 6.
    for (const KRAnalyzeCategory& K : result.listCategories()) {
        const int32_t index = K.categoryIndex();
        if (index < 0 || index >= controller->totalCategory) continue;
        KRMappingCategory& G = controller->categories[index];
        G.name = K.categoryName();
        G.categoryIndex = index;
        for (int32_t c = 0; c < channels; ++c) {
            KRChannelMapping& W = G.channels[c];
            // singles
            if (!K.single().empty() && controller->mapToMidiNote > controller->mapFromMidiNote) {
                W.singles.fromNote = controller->mapFromMidiNote;
                W.singles.toNote = controller->mapToMidiNote;
                W.singles.notes =
                    KRNoteMapping_newNoteDesArray(W.singles.toNote - W.singles.fromNote);
                for (const auto& [n, des] : K.single()) {
                    if (n < W.singles.fromNote || n >= W.singles.toNote) continue;
                    b.transfer(des, &W.singles.notes[n - W.singles.fromNote]);
                }
            }
            // transitions (only when the category has upward ones)
            if (!K.transition()[KRAnalyzeCategory::kUp].empty()) {
                KRNoteMapping_initTransitionTables(&W.transitions, controller->maxLegatoRange,
                                                   K.mapFromMidiNote(), K.mapToMidiNote());
                KRTransitionTables* tables = W.transitions.tables;
                for (int dir = 0; dir < 2; ++dir) {
                    for (const auto& [interval, starts] : K.transition()[dir]) {
                        if (interval < 1 || interval > tables->intervalCount) continue;
                        for (const auto& [s, des] : starts) {
                            const int32_t x = s - K.mapFromMidiNote();
                            if (x < 0 || x >= tables->noteCount) continue;
                            KRNoteDes* target = dir == 0 ? &tables->up[interval - 1][x]
                                                         : &tables->down[interval - 1][x];
                            b.transfer(des, target);
                        }
                    }
                }
            }
        }
    }
    // A first build hands its sample files over to the registry.
    if (shareLock.owns_lock() && !b.filesReady) {
        auto files = std::make_shared<SharedSampleFiles>();
        files->files.cacheSlots = core->cacheSlots;
        files->files.cacheSlotCount = core->cacheSlotCount;
        files->files.mappedFiles = core->mappedFiles;
        files->files.mappedFileCount = core->mappedFileCount;
        core->sharedSampleFiles = files;
        sharedFilesRegistry()[shareKey] = files;
    }
    return b.stats;
}

bool KRSamplerPlayer_loadLibrary(KRSamplerPlayer* player, const std::string& sampleRoot,
                                 std::string* error, KRNoteMappingBuildStats* stats) {
    const std::string archive = krt::paths::join(sampleRoot, krt::kAnalyzeArchiveName);
    std::string why;
    std::optional<KRAnalyzeResult> result = NoteMappingHelper::readAnalyzeFromFile(archive, &why);
    if (!result) {
        // The reader's message already names the archive.
        if (error) {
            if (!krt::paths::exists(archive))
                *error = archive + ": no such file; make it with 'krtuner-cli analyze " +
                         sampleRoot + "'";
            else
                *error = why.empty() ? archive + ": cannot be read" : why;
        }
        KRNoteMapping_setupFromAnalyzeData(player, KRAnalyzeResult{},
                                           player->config->sp_maxMidiChannel, sampleRoot);
        return false;
    }
    result->setRootName(krt::paths::lastComponent(sampleRoot));
    const KRNoteMappingBuildStats s = KRNoteMapping_setupFromAnalyzeData(
        player, *result, player->config->sp_maxMidiChannel, sampleRoot);
    if (stats) *stats = s;
    return true;
}
