// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "library/NoteMappingTables.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Log.h"

// ---------------------------------------------------------------------------
// Tables

KRNoteDes* KRNoteMapping_newNoteDesArray(int32_t count) {
    if (count <= 0) return nullptr;
    return new KRNoteDes[static_cast<size_t>(count)]();
}

void KRNoteMapping_freeNoteDesContents(KRNoteDes* des) {
    if (des == nullptr || des->velocities == nullptr) return;
    for (int32_t k = 0; k < des->velocityCount; ++k) {
        KRPlayVelocity& layer = des->velocities[k];
        for (int32_t j = 0; j < layer.instructionCount; ++j) {
            delete layer.instructions[j].region;
            delete layer.instructions[j].state;
        }
        delete[] layer.instructions;
    }
    delete[] des->velocities;
    des->velocities = nullptr;
    des->velocityCount = 0;
}

static void freeNoteDesArray(KRNoteDes* notes, int32_t count) {
    if (notes == nullptr) return;
    for (int32_t i = 0; i < count; ++i) KRNoteMapping_freeNoteDesContents(&notes[i]);
    delete[] notes;
}

void KRNoteMapping_init(KRNoteMappingController* controller, KRSamplerCore* core, int32_t fromNote,
                        int32_t toNote, int32_t categoryCount, int32_t channelCount) {
    controller->samplerCore = core;
    controller->totalSlot = 0;
    controller->mapFromMidiNote = fromNote;
    controller->mapToMidiNote = toNote;
    controller->totalCategory = categoryCount;
    controller->totalChannel = channelCount;

    controller->emptyNoteDes = new KRNoteDes();
    controller->emptyInstruction = new KRPlayInstruction();

    controller->categoryCount = std::max(categoryCount, 0);
    controller->categories = controller->categoryCount > 0
                                 ? new KRMappingCategory[static_cast<size_t>(categoryCount)]()
                                 : nullptr;
    for (int32_t i = 0; i < controller->categoryCount; ++i) {
        KRMappingCategory& category = controller->categories[i];
        category.categoryIndex = i;
        category.channelCount = std::max(channelCount, 0);
        category.channels = category.channelCount > 0
                                ? new KRChannelMapping[static_cast<size_t>(channelCount)]()
                                : nullptr;
        for (int32_t c = 0; c < category.channelCount; ++c) category.channels[c].channelIndex = c;
    }
}

void KRNoteMapping_initTransitionTables(KRTransitionRange* transitions, int32_t intervalCount,
                                        int32_t fromNote, int32_t toNote) {
    transitions->fromNote = fromNote;
    transitions->toNote = toNote;
    auto* tables = new KRTransitionTables();
    const int32_t notes = toNote - fromNote;
    if (intervalCount > 0 && notes > 0) {
        tables->intervalCount = intervalCount;
        tables->noteCount = notes;
        tables->up = new KRNoteDes*[static_cast<size_t>(intervalCount)];
        tables->down = new KRNoteDes*[static_cast<size_t>(intervalCount)];
        for (int32_t i = 0; i < intervalCount; ++i) {
            tables->up[i] = KRNoteMapping_newNoteDesArray(notes);
            tables->down[i] = KRNoteMapping_newNoteDesArray(notes);
        }
    }
    transitions->tables = tables;
}

KRNoteDes* KRNoteMapping_getNoteDes(const KRNoteMappingController* controller,
                                    int32_t categoryIndex, int32_t channel, int32_t fromNote,
                                    int32_t toNote, bool transition) noexcept {
    KRNoteDes* const empty = controller->emptyNoteDes;
    if (categoryIndex < 0 || channel < 0 || categoryIndex >= controller->totalCategory ||
        channel >= controller->totalChannel || categoryIndex >= controller->categoryCount)
        return empty;
    const KRMappingCategory& category = controller->categories[categoryIndex];
    if (channel >= category.channelCount) return empty;
    const KRChannelMapping& row = category.channels[channel];

    if (transition) {
        if (fromNote == toNote) return empty;
        const int32_t interval = std::abs(fromNote - toNote);
        if (interval > controller->maxLegatoRange) return empty;
        if (row.transitions.fromNote < 1) return empty;
        const int32_t x = fromNote - controller->mapFromMidiNote;
        if (x < 0 || fromNote >= controller->mapToMidiNote) return empty;
        // The row's own bounds also hold (a table narrower than the controller's range).
        const KRTransitionTables* tables = row.transitions.tables;
        if (tables == nullptr || interval > tables->intervalCount || x >= tables->noteCount)
            return empty;
        return fromNote > toNote ? &tables->down[interval - 1][x] : &tables->up[interval - 1][x];
    }

    if (row.singles.fromNote < 1) return empty;
    const int32_t x = toNote - controller->mapFromMidiNote;
    if (x < 0 || toNote >= controller->mapToMidiNote) return empty;
    if (x >= row.singles.toNote - row.singles.fromNote) return empty;
    return &row.singles.notes[x];
}

void KRNoteMapping_free(KRNoteMappingController* controller) {
    for (int32_t i = 0; i < controller->categoryCount; ++i) {
        KRMappingCategory& category = controller->categories[i];
        for (int32_t c = 0; c < category.channelCount; ++c) {
            KRChannelMapping& row = category.channels[c];
            freeNoteDesArray(row.singles.notes, row.singles.toNote - row.singles.fromNote);
            if (KRTransitionTables* tables = row.transitions.tables) {
                for (int32_t k = 0; k < tables->intervalCount; ++k) {
                    freeNoteDesArray(tables->up[k], tables->noteCount);
                    freeNoteDesArray(tables->down[k], tables->noteCount);
                }
                delete[] tables->up;
                delete[] tables->down;
                delete tables;
            }
        }
        delete[] category.channels;
    }
    delete[] controller->categories;
    delete controller->emptyNoteDes;
    delete controller->emptyInstruction;
    KRSamplerCore* core = controller->samplerCore;
    *controller = KRNoteMappingController{};
    controller->samplerCore = core;
}

// ---------------------------------------------------------------------------
// Mapped files

bool KRMappedFile_map(KRMappedFile* file, const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    file->fileDescriptor = fd;
    if (fd < 0) {
        const int error = errno;
        krt::logDebug("MAP_FAILED. errno=%d", error);
        krt::log("cannot open sample file %s: %s", path, std::strerror(error));
        file->byteLength = 0;
        file->mappedAddress = nullptr;
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        // Nothing to map: an empty file, or not a regular file.
        krt::logDebug("MAP_FAILED. errno=%d", S_ISREG(info.st_mode) ? EINVAL : ENODEV);
        krt::log("cannot map sample file %s: %s", path,
                 S_ISREG(info.st_mode) ? "the file is empty" : "not a regular file");
        close(fd);
        file->fileDescriptor = -1;
        file->byteLength = 0;
        file->mappedAddress = nullptr;
        return false;
    }
    void* address = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        krt::logDebug("MAP_FAILED. errno=%d", errno);
        close(fd);
        file->fileDescriptor = -1;
        file->byteLength = 0;
        file->mappedAddress = nullptr;
        return false;
    }
    file->mappedAddress = address;
    file->byteLength = info.st_size;
    close(fd);  // the mapping stays valid
    file->fileDescriptor = -1;
    return true;
}

void KRMappedFile_unmap(KRMappedFile* file) {
    if (file->mappedAddress != nullptr && file->byteLength > 0)
        munmap(const_cast<void*>(file->mappedAddress), static_cast<size_t>(file->byteLength));
    if (file->fileDescriptor >= 0) close(file->fileDescriptor);
    *file = KRMappedFile{};
}

int32_t KRMappedFile_read(const KRMappedFile* file, int64_t position, uint32_t count,
                          void* destination, uint32_t* actualCount) noexcept {
    uint32_t n = 0;
    if (position >= 0 && position < file->byteLength && file->mappedAddress != nullptr) {
        n = static_cast<uint32_t>(std::min<int64_t>(file->byteLength - position, count));
        std::memcpy(destination, static_cast<const char*>(file->mappedAddress) + position, n);
    }
    if (actualCount != nullptr) *actualCount = n;
    return 0;
}

int64_t KRMappedFile_getSize(const KRMappedFile* file) noexcept {
    return file->byteLength;
}
