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

#include "platform/AudioFileReader.h"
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

// ---------------------------------------------------------------------------
// Reader over the mapped bytes

namespace {

sf_count_t vioLength(void* user) {
    auto* r = static_cast<KRSampleFileReader*>(user);
    return std::max<int64_t>(KRMappedFile_getSize(r->source), 0);
}

sf_count_t vioSeek(sf_count_t offset, int whence, void* user) {
    auto* r = static_cast<KRSampleFileReader*>(user);
    const sf_count_t length = vioLength(user);
    sf_count_t target = r->cursor;
    switch (whence) {
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = r->cursor + offset;
            break;
        case SEEK_END:
            target = length + offset;
            break;
        default:
            return -1;
    }
    if (target < 0) return -1;
    r->cursor = target;
    return r->cursor;
}

sf_count_t vioRead(void* destination, sf_count_t count, void* user) {
    auto* r = static_cast<KRSampleFileReader*>(user);
    if (count <= 0) return 0;
    uint32_t got = 0;
    const uint32_t ask = static_cast<uint32_t>(std::min<sf_count_t>(count, INT32_MAX));
    KRMappedFile_read(r->source, r->cursor, ask, destination, &got);
    r->cursor += got;
    return got;
}

sf_count_t vioWrite(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t vioTell(void* user) {
    return static_cast<KRSampleFileReader*>(user)->cursor;
}

constexpr uint32_t kDecodeBlock = 4096;

// Reads up to `frames` frames from the current libsndfile position and spreads
// them over the client channels starting at `offset`.
uint32_t decodeInto(KRSampleFileReader* r, uint32_t frames, float* const* channels,
                    uint32_t offset) {
    uint32_t done = 0;
    const int32_t fc = r->fileChannels;
    while (done < frames) {
        const uint32_t ask = std::min(frames - done, kDecodeBlock);
        const sf_count_t got = sf_readf_float(r->file, r->interleaved.data(), ask);
        if (got <= 0) break;
        for (int32_t c = 0; c < r->clientChannels; ++c) {
            const int32_t from = c < fc ? c : 0;
            float* out = channels[c] + offset + done;
            for (sf_count_t i = 0; i < got; ++i) out[i] = r->interleaved[i * fc + from];
        }
        done += static_cast<uint32_t>(got);
        if (static_cast<uint32_t>(got) < ask) break;
    }
    return done;
}

}  // namespace

bool KRSampleFileReader_open(KRSampleFileReader* reader, const KRMappedFile* source,
                             double clientSampleRate, int32_t clientChannels, std::string* error) {
    reader->source = source;
    reader->clientChannels = clientChannels;
    reader->clientSampleRate = clientSampleRate;
    reader->cursor = 0;
    reader->frameCount = 0;
    reader->io = SF_VIRTUAL_IO{vioLength, vioSeek, vioRead, vioWrite, vioTell};
    if (KRMappedFile_getSize(source) <= 0) {
        if (error) *error = "empty file";
        return false;
    }
    SF_INFO info{};
    reader->file = sf_open_virtual(&reader->io, SFM_READ, &info, reader);
    if (reader->file == nullptr) {
        if (error) *error = sf_strerror(nullptr);
        return false;
    }
    if (info.channels <= 0 || info.samplerate <= 0) {
        if (error) *error = "no audio channels";
        sf_close(reader->file);
        reader->file = nullptr;
        return false;
    }
    reader->fileChannels = info.channels;
    reader->fileSampleRate = info.samplerate;
    reader->interleaved.assign(static_cast<size_t>(kDecodeBlock) * info.channels, 0.0f);
    const int64_t fileFrames = info.frames > 0 ? info.frames : 0;

    if (clientSampleRate <= 0 || static_cast<double>(info.samplerate) == clientSampleRate) {
        reader->frameCount = fileFrames;
        return true;
    }
    // Another rate: decode everything once and convert it; reads then come from memory.
    std::vector<std::vector<float>> raw(static_cast<size_t>(clientChannels),
                                        std::vector<float>(static_cast<size_t>(fileFrames)));
    std::vector<float*> pointers;
    for (auto& ch : raw) pointers.push_back(ch.data());
    const uint32_t got =
        decodeInto(reader, static_cast<uint32_t>(std::min<int64_t>(fileFrames, UINT32_MAX)),
                   pointers.data(), 0);
    reader->converted.resize(static_cast<size_t>(clientChannels));
    for (int32_t c = 0; c < clientChannels; ++c)
        reader->converted[c] =
            krt::resampleChannel(raw[c].data(), got, info.samplerate, clientSampleRate);
    reader->frameCount =
        reader->converted.empty() ? 0 : static_cast<int64_t>(reader->converted[0].size());
    sf_close(reader->file);
    reader->file = nullptr;
    return true;
}

void KRSampleFileReader_close(KRSampleFileReader* reader) {
    if (reader->file != nullptr) sf_close(reader->file);
    reader->file = nullptr;
    reader->converted.clear();
    reader->interleaved.clear();
    reader->frameCount = 0;
}

uint32_t KRSampleFileReader_read(KRSampleFileReader* reader, int64_t frame, uint32_t frames,
                                 float* const* channels) {
    std::lock_guard<std::mutex> lock(reader->guard);
    if (frame < 0 || frame >= reader->frameCount || frames == 0) return 0;
    if (!reader->converted.empty()) {
        const uint32_t n =
            static_cast<uint32_t>(std::min<int64_t>(reader->frameCount - frame, frames));
        for (int32_t c = 0; c < reader->clientChannels; ++c)
            std::memcpy(channels[c], reader->converted[c].data() + frame, n * sizeof(float));
        return n;
    }
    if (reader->file == nullptr) return 0;
    if (sf_seek(reader->file, frame, SEEK_SET) < 0) return 0;
    return decodeInto(reader, frames, channels, 0);
}
