// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The player's note-mapping tables: for every category and MIDI channel one
// note descriptor per mapped note (singles) and per start note of every legato
// interval in each direction (transitions). Each descriptor holds velocity
// layers, each layer its round-robin play instructions, each instruction its
// sample region and play state. Lookups are index arithmetic only (RT-safe).
//
// Also here: the records for the sample files the tables refer to (memory
// mapping, decoding reader, in-memory preload heads), which the player's core
// owns and the table build fills.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct KRSampleRegion {
    int32_t noteId = 0;
    int32_t noteVelocity = 0;
    int32_t noteStartFrame = 0;
    int32_t noteEndFrame = 0;
    int32_t cacheId = 0;
    int32_t preloadId = 0;
};

struct KRPlayState {
    bool loop = false;
    int32_t loopStartFrame = 0;
    int32_t loopEndFrame = 0;
    bool startFading = false;
    int32_t startFadeFrames = 0;
    bool fadeIn = false;
    uint32_t fadeInFrames = 0;
    bool pitchShift = false;
    float pitchShiftStride = 1.0f;
    float pitchBend = 1.0f;
    bool vibrato = false;
    float vibratoDepth = 1.0f;
    bool roundRobinFilter = false;
    bool tremolo = false;
};

struct KRNoteDes;

struct KRPlayInstruction {
    uint64_t voiceSlot = 0;  // written by the player's key handling
    std::string filePath;    // "<folderName>/<fileName>", relative to the sample root
    KRSampleRegion* region = nullptr;
    KRPlayState* state = nullptr;
    KRPlayInstruction* selfRef = nullptr;
    KRNoteDes* noteDes = nullptr;
    int32_t* startNoteRef = nullptr;
    int32_t* endNoteRef = nullptr;
};

struct KRPlayVelocity {
    int32_t velocityNumber = 0;
    int32_t roundRobinIndex = 0;
    KRPlayInstruction* instructions = nullptr;
    int32_t instructionCount = 0;
};

// endNote 0 marks an absent descriptor.
struct KRNoteDes {
    bool isTransition = false;
    int32_t startNote = 0;
    int32_t endNote = 0;
    KRPlayVelocity* velocities = nullptr;
    int32_t velocityCount = 0;
};

// up[i - 1] / down[i - 1]: (toNote - fromNote) descriptors for interval i.
struct KRTransitionTables {
    KRNoteDes** up = nullptr;
    KRNoteDes** down = nullptr;
    int32_t intervalCount = 0;
    int32_t noteCount = 0;
};

struct KRTransitionRange {
    int32_t fromNote = 0;  // 0: the row has no transition tables
    int32_t toNote = 0;
    KRTransitionTables* tables = nullptr;
};

struct KRSingleRange {
    int32_t fromNote = 0;  // 0: the row has no single table
    int32_t toNote = 0;
    KRNoteDes* notes = nullptr;
};

struct KRChannelMapping {
    int32_t channelIndex = 0;
    KRTransitionRange transitions;
    KRSingleRange singles;
};

struct KRMappingCategory {
    std::string name;
    int32_t categoryIndex = 0;
    int32_t channelCount = 0;
    KRChannelMapping* channels = nullptr;
};

struct KRSamplerCore;

struct KRNoteMappingController {
    int32_t totalSlot = 0;
    int32_t mapFromMidiNote = 0;
    int32_t mapToMidiNote = 0;
    int32_t maxLegatoRange = 0;
    int32_t totalCategory = 0;
    int32_t totalChannel = 0;
    KRSamplerCore* samplerCore = nullptr;
    int32_t categoryCount = 0;
    KRMappingCategory* categories = nullptr;
    KRNoteDes* emptyNoteDes = nullptr;
    KRPlayInstruction* emptyInstruction = nullptr;
};

// OFF: sets up the controller with empty rows (no tables) for every category and channel.
void KRNoteMapping_init(KRNoteMappingController* controller, KRSamplerCore* core, int32_t fromNote,
                        int32_t toNote, int32_t categoryCount, int32_t channelCount);
// OFF: allocates a row's up and down tables, every entry an absent descriptor.
void KRNoteMapping_initTransitionTables(KRTransitionRange* transitions, int32_t intervalCount,
                                        int32_t fromNote, int32_t toNote);
// RT: the descriptor to play; `emptyNoteDes` when nothing matches. The result
// may still be absent (endNote 0).
KRNoteDes* KRNoteMapping_getNoteDes(const KRNoteMappingController* controller,
                                    int32_t categoryIndex, int32_t channel, int32_t fromNote,
                                    int32_t toNote, bool transition) noexcept;
// OFF: frees every table, descriptor, instruction, region and state; the
// controller is left empty (every lookup returns nothing, as after a failed init).
void KRNoteMapping_free(KRNoteMappingController* controller);

// OFF: allocates `count` absent descriptors / releases a descriptor's layers.
KRNoteDes* KRNoteMapping_newNoteDesArray(int32_t count);
void KRNoteMapping_freeNoteDesContents(KRNoteDes* des);

// ---------------------------------------------------------------------------
// Sample files

// One memory-mapped sample file; byteLength -1 until mapped, 0 when it could not be.
struct KRMappedFile {
    int64_t byteLength = -1;
    const void* mappedAddress = nullptr;
    int32_t fileDescriptor = -1;
};

// OFF: opens and maps `path` read-only; prints "MAP_FAILED. errno=%d" (or why the
// file could not be opened) and leaves the file reading as empty on failure.
bool KRMappedFile_map(KRMappedFile* file, const char* path);
// OFF: unmaps and closes.
void KRMappedFile_unmap(KRMappedFile* file);
// Any thread: copies up to `count` bytes from `position`; always succeeds (0 = success).
int32_t KRMappedFile_read(const KRMappedFile* file, int64_t position, uint32_t count,
                          void* destination, uint32_t* actualCount) noexcept;
// Any thread: the mapped byte length.
int64_t KRMappedFile_getSize(const KRMappedFile* file) noexcept;

// Decodes a mapped sample file to non-interleaved float frames at the client
// sample rate, with a fixed channel count (a mono file feeds every channel;
// extra file channels are dropped). WAV, FLAC, CAF and the other formats
// libsndfile reads are decoded by libsndfile, m4a by FFmpeg, both from the
// mapped bytes. A file at another rate is converted while it streams (libsoxr),
// so memory stays bounded however long the file is; positions are then client
// frames, and a seek lands on the same output samples a read from the start
// would give. `guard` serialises seek + read, so the loader thread and an
// offline render can share one reader.
struct KRSampleDecoder;
struct KRSampleResampler;
struct KRSampleFileReader {
    const KRMappedFile* source = nullptr;
    KRSampleDecoder* decoder = nullptr;
    KRSampleResampler* resampler = nullptr;  // only for files at another rate
    int32_t fileChannels = 0;
    int32_t clientChannels = 0;
    double fileSampleRate = 0;
    double clientSampleRate = 0;
    int64_t fileFrameCount = 0;  // length in file frames
    int64_t frameCount = 0;      // length in client frames
    int64_t nextFrame = -1;      // client frame the stream continues at (-1: seek first)
    std::vector<float> interleaved;  // decode scratch
    std::mutex guard;
};

// OFF: opens the reader over `source`; false with `error` set when the bytes are
// not sound the decoders understand (the reader then delivers nothing).
// `m4a` chooses FFmpeg's decoder (the analysis reads such files the same way).
bool KRSampleFileReader_open(KRSampleFileReader* reader, const KRMappedFile* source,
                             double clientSampleRate, int32_t clientChannels, bool m4a,
                             std::string* error);
// OFF: closes the reader.
void KRSampleFileReader_close(KRSampleFileReader* reader);
// Loader thread / offline render: seeks to client frame `frame` and reads up to
// `frames` frames into `channels` (clientChannels pointers). Returns the frames
// delivered. Takes `guard` (blocking), so never call it on the render thread in
// online mode.
uint32_t KRSampleFileReader_read(KRSampleFileReader* reader, int64_t frame, uint32_t frames,
                                 float* const* channels);
// Any thread: a position in the file's own frames (as the sample names and the
// analysis count them) in client frames, rounded to the nearest frame.
int64_t KRSampleFileReader_toClientFrames(const KRSampleFileReader* reader, int64_t fileFrames);

// In-memory head of one sample region (the first preload length of frames).
struct KRPreloadSlot {
    uint8_t** channelData = nullptr;  // channelCount buffers of preload length bytes
    int32_t startFrame = 0;
    int32_t endFrame = 0;
    int32_t frameCount = 0;
    int32_t byteCount = 0;
};

// One per sample file.
struct KRCacheSlot {
    KRSampleFileReader* fileReader = nullptr;
    int32_t frameCount = 0;
    KRPreloadSlot* preloadSlots = nullptr;
    int32_t preloadSlotCount = 0;
    int32_t channelCount = 0;
};
