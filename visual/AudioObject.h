// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The oscilloscope buffers of the circle trace: each microphone sample is
// low-pass filtered, scaled into a radius around 1 and placed on a circle of N
// angle steps (N = the integer part of the turn length L, two periods of the
// current note); single samples are dropped now and then so that a turn spans
// L input samples on average. Points go into a ring of seven buffers: the audio
// thread fills one, the drawing loop copies the newest finished ones.
//
// Threads: the feed runs on the audio thread (RT), the swap request and the
// reader's copy on the drawing loop, the turn-length reset on the main thread
// (CT; it may be the drawing loop's thread). Nothing locks: one small atomic
// gate hands buffers between the three. The audio thread never waits on it: a
// swap or reset it cannot serve at once waits for its next feed; a reset asked
// for while a feed runs is applied by that feed before it returns.

#include <atomic>
#include <cstdint>

#include "effects/KRMultiLevelBiquad.h"
#include "tuner/TuningLoop.h"

namespace krt {

class AudioObject final : public TuningOscilloscope {
  public:
    static constexpr int32_t kBufferCount = 7;        // the point ring
    static constexpr int32_t kBufferPoints = 40960;   // points per ring buffer
    static constexpr int32_t kTurnSlots = 10;         // turn slots
    static constexpr int32_t kMaxFrames = 4096;       // frames per filter pass
    static constexpr int32_t kMaxTurnLength = 4096;   // N at most
    static constexpr int32_t kMaxDrawBuffers = 5;     // ring buffers per reader's copy
    // Points the reader's copy may need: five whole buffers.
    static constexpr int32_t kMaxDrawPoints = kMaxDrawBuffers * kBufferPoints;

    struct OscilloBuffer {
        bool ready = false;
        int32_t fillIndex = 0;
    };

    // OFF: generateNumber 774, the filters, a turn length of 500, no swap request.
    AudioObject();
    ~AudioObject() override;
    AudioObject(const AudioObject&) = delete;
    AudioObject& operator=(const AudioObject&) = delete;

    // CT: a new turn length in samples; clears every buffer. Values below 1 or
    // not finite stop the trace (every feed is dropped) until the next length.
    // A feed in progress is never disturbed: the reset then runs on the audio
    // thread at the end of that feed.
    void updateBufferLength(float length) noexcept;

    // RT: one input callback, first buffer of the list (read only, never
    // written). Callbacks longer than 4096 frames are placed in pieces.
    void feedData(uint32_t frames, const float* const* buffers,
                  uint32_t bufferCount) noexcept override;
    // RT: the same for one mono buffer.
    void feedMono(const float* samples, uint32_t frames) noexcept;

    // CT: the automatic trace level. On (the default), the filtered input is
    // scaled so that its recent peak moves the radius by kAutoRipple: quiet and
    // loud input ripple alike and the radius stays positive (1 - kAutoRipple at
    // least). Off, the fixed gain 8/3 applies, as does any boost before it.
    void setAutoLevel(bool on) noexcept override { autoLevel_.store(on, std::memory_order_relaxed); }
    bool autoLevel() const noexcept { return autoLevel_.load(std::memory_order_relaxed); }
    static constexpr float kAutoRipple = 0.15f;
    // Input peaks below this level (-60 dBFS) are not raised further: silence stays flat.
    static constexpr float kAutoFloor = 0.001f;
    // The peak follower falls by 1/e in this many seconds once the input gets quieter.
    static constexpr float kAutoRelease = 0.5f;
    // Points a reader's copy keeps at most: the cut to three turns leaves
    // fewer than four turns of the longest length.
    static constexpr int32_t kMaxFramePoints = 4 * kMaxTurnLength - 1;

    // Reader: asks the audio thread to hand over the buffer it is filling.
    void requestSwapBuffers() noexcept;
    // Reader: copies the newest finished points into `destination` (room for
    // kMaxDrawPoints points, x and y interleaved); `size` gets the point count
    // and `skipSample` the number of ring buffers used minus one (0-4).
    void copyToDrawBuffer(float* destination, int32_t* size, int32_t* skipSample) noexcept;

    static int32_t getNextBufferIndex(int32_t index, int32_t count) noexcept;
    static int32_t getPreviousBufferIndex(int32_t index, int32_t count) noexcept;

    // State, for the renderer's host and for tests. Read them on the thread that
    // owns them or while no feed runs.
    int32_t glBufferLength() const noexcept { return glBufferLength_; }
    int32_t oscilloCount() const noexcept { return oscilloCount_; }
    float skipRate() const noexcept { return skipRate_; }
    int32_t skipCount() const noexcept { return skipCount_; }
    int32_t skipAudioStartPos() const noexcept { return skipAudioStartPos_; }
    float generateNumber() const noexcept { return generateNumber_; }
    int32_t newestOscilloBufferIdx() const noexcept { return newestOscilloBufferIdx_; }
    const OscilloBuffer& oscilloBuffer(int32_t slot) const noexcept { return oscilloBuffers_[slot]; }
    int32_t bi_currentIdx() const noexcept { return bi_currentIdx_; }
    int32_t bi_drawIdx() const noexcept { return bi_drawIdx_; }
    int32_t feedBufferIdx() const noexcept { return feedBufferIdx_; }
    int32_t vBufferSize(int32_t buffer) const noexcept { return vBuffersSize_[buffer]; }
    const float* vBuffer(int32_t buffer) const noexcept { return vBuffers_ + buffer * 2 * kBufferPoints; }
    int32_t drawBuffers() const noexcept { return drawBuffers_; }
    const float* circleBuffers() const noexcept { return circleBuffers_; }
    bool shouldSwapBuffers() const noexcept;
    // The low-pass cut-off in Hz the feed filters with.
    float cutoff() const noexcept { return cutoff_; }
    // Callbacks dropped whole (overflow with no swap to serve, no turn length).
    uint64_t droppedCallbacks() const noexcept { return dropped_.load(std::memory_order_relaxed); }

  private:
    void setupFilters();
    void applyBufferLength(float length) noexcept;
    void prepareCircleArray(int32_t n) noexcept;
    void feedPiece(const float* x, int32_t frames) noexcept;
    // RT: the scale of the filtered piece in filteredAudioData_ (fixed or automatic).
    float traceGain(int32_t frames) noexcept;
    void copyDataToBuffer(int32_t start, int32_t count, int32_t fillIndex) noexcept;
    void jumpToNextBuffer() noexcept;
    void swapBuffers() noexcept;
    void copyLastElementToNextBuffer(const float* finished, float* next, int32_t size) noexcept;
    bool tryExclusive(uint8_t busyBit) noexcept;
    void serveSwap() noexcept;
    void servePendingLength() noexcept;
    void releaseExclusive() noexcept;

    OscilloBuffer oscilloBuffers_[kTurnSlots];
    float* vBuffers_ = nullptr;  // kBufferCount x 2 x kBufferPoints floats
    int32_t vBuffersSize_[kBufferCount] = {};
    float* feedBuffers_ = nullptr;
    int32_t feedBufferIdx_ = 0;
    int32_t bi_currentIdx_ = 0;
    int32_t bi_drawIdx_ = 0;
    int32_t drawBuffers_ = 1;
    float circleBuffers_[2 * kMaxTurnLength] = {};
    int32_t newestOscilloBufferIdx_ = 0;
    int32_t glBufferLength_ = 0;
    int32_t oscilloCount_ = 0;
    float skipRate_ = 0;
    int32_t skipCount_ = 0;
    int32_t skipAudioStartPos_ = 0;
    float generateNumber_ = 774;
    float cutoff_ = 2500;
    std::atomic<bool> autoLevel_{true};
    float autoPeak_ = 0;  // RT: the peak follower of the filtered input
    KRMultiLevelBiquad bqf_;
    float filteredAudioData_[kMaxFrames] = {};

    // The gate: who holds the shared buffers and indices, and what waits.
    static constexpr uint8_t kSwapRequested = 1;  // reader asked for a swap
    static constexpr uint8_t kReading = 2;        // reader is copying
    static constexpr uint8_t kFeeding = 4;        // audio thread inside a feed
    static constexpr uint8_t kResetting = 8;      // a swap or reset is rewriting indices
    std::atomic<uint8_t> gate_{0};
    // A turn length waiting to be applied: kPendingBit | the float's bit pattern.
    static constexpr uint64_t kPendingBit = uint64_t(1) << 32;
    std::atomic<uint64_t> pendingLength_{0};
    std::atomic<uint64_t> dropped_{0};
};

}  // namespace krt
