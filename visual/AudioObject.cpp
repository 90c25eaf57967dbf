// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "visual/AudioObject.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace krt {

namespace {
constexpr float kScale = 2.6666667f;  // 8/3: filtered input to radius offset
constexpr int32_t kSkipSpread = 7559;
}  // namespace

AudioObject::AudioObject() {
    vBuffers_ = static_cast<float*>(
        std::calloc(size_t(kBufferCount) * 2 * kBufferPoints, sizeof(float)));
    if (vBuffers_ == nullptr) throw std::bad_alloc();
    feedBuffers_ = vBuffers_;
    generateNumber_ = 774;
    setupFilters();
    applyBufferLength(500);
    gate_.store(0, std::memory_order_relaxed);
}

AudioObject::~AudioObject() {
    KRMultiLevelBiquad_destroy(&bqf_);
    std::free(vBuffers_);
}

void AudioObject::setupFilters() {
    KRMultiLevelBiquad_init(&bqf_, 1, 48000, false, true);
    KRMultiLevelBiquad_setLowPass12db(&bqf_, 2500, 0);
    cutoff_ = 2500;
}

int32_t AudioObject::getNextBufferIndex(int32_t index, int32_t count) noexcept {
    return (index + count) % kBufferCount;
}

int32_t AudioObject::getPreviousBufferIndex(int32_t index, int32_t count) noexcept {
    return ((index - count) % kBufferCount + kBufferCount) % kBufferCount;
}

// ---- the gate -------------------------------------------------------------

bool AudioObject::tryExclusive(uint8_t blockers) noexcept {
    uint8_t s = gate_.load(std::memory_order_seq_cst);
    for (;;) {
        if (s & blockers) return false;
        if (gate_.compare_exchange_weak(s, uint8_t(s | kResetting), std::memory_order_seq_cst))
            return true;
    }
}

void AudioObject::releaseExclusive() noexcept {
    gate_.fetch_and(uint8_t(~kResetting), std::memory_order_seq_cst);
}

void AudioObject::servePendingLength() noexcept {
    const uint64_t pending = pendingLength_.exchange(0, std::memory_order_seq_cst);
    if (pending & kPendingBit) applyBufferLength(std::bit_cast<float>(uint32_t(pending)));
}

bool AudioObject::shouldSwapBuffers() const noexcept {
    return (gate_.load(std::memory_order_acquire) & kSwapRequested) != 0;
}

// ---- turn length ----------------------------------------------------------

void AudioObject::updateBufferLength(float length) noexcept {
    pendingLength_.store(kPendingBit | std::bit_cast<uint32_t>(length), std::memory_order_seq_cst);
    for (;;) {
        uint8_t s = gate_.load(std::memory_order_seq_cst);
        // A feed in progress applies it before it returns.
        if (s & kFeeding) return;
        // A copy or a swap on another thread ends in moments.
        if (s & (kReading | kResetting)) {
            std::this_thread::yield();
            continue;
        }
        if (gate_.compare_exchange_weak(s, uint8_t(s | kResetting), std::memory_order_seq_cst))
            break;
    }
    servePendingLength();
    releaseExclusive();
}

void AudioObject::applyBufferLength(float length) noexcept {
    // Lengths the circle table cannot hold are clamped; nonsense stops the trace.
    if (!std::isfinite(length) || length < 1.0f) length = 0;
    length = std::min(length, float(kMaxTurnLength));
    // 1.
    skipRate_ = generateNumber_ * (length - std::floor(length));
    const int32_t n = static_cast<int32_t>(std::floor(length));
    glBufferLength_ = n;
    // 2. (2400 / 0 is infinite: ten slots)
    const float slots = std::ceil(static_cast<float>(2400.0 / double(n)));
    oscilloCount_ = slots >= float(kTurnSlots) ? kTurnSlots : static_cast<int32_t>(slots);
    // 3.
    for (int32_t s = 0; s < oscilloCount_; ++s) oscilloBuffers_[s] = OscilloBuffer{};
    // 4.
    const size_t cleared = std::min<size_t>(size_t(2) * size_t(n) * size_t(oscilloCount_),
                                            size_t(2) * kBufferPoints);
    for (int32_t b = 0; b < kBufferCount; ++b) {
        std::memset(vBuffers_ + size_t(b) * 2 * kBufferPoints, 0, cleared * sizeof(float));
        vBuffersSize_[b] = 0;
    }
    // 5.
    feedBuffers_ = vBuffers_;
    feedBufferIdx_ = 0;
    bi_currentIdx_ = 0;
    newestOscilloBufferIdx_ = 0;
    // 6.
    prepareCircleArray(n);
    // 7.
    skipCount_ = 0;
    skipAudioStartPos_ = 0;
    // 8. the low pass follows the turn length (lengths under 160 keep the last one)
    const int32_t g = static_cast<int32_t>(double(n) * 5 * 0.00125);
    if (g > 0) {
        cutoff_ = 2500.0f / float(g);
        KRMultiLevelBiquad_setLowPass12db(&bqf_, cutoff_, 0);
    }
}

void AudioObject::prepareCircleArray(int32_t n) noexcept {
    for (int32_t k = 0; k < n; ++k) {
        const float turn = float(2 * k) * 0.5f * (1.0f / float(n));
        const double angle = double(turn) * 2.0 * M_PI;
        circleBuffers_[2 * k] = static_cast<float>(std::cos(angle));
        circleBuffers_[2 * k + 1] = static_cast<float>(std::sin(angle));
    }
}

// ---- the feed (audio thread) ---------------------------------------------

void AudioObject::feedData(uint32_t frames, const float* const* buffers,
                           uint32_t bufferCount) noexcept {
    if (buffers == nullptr || bufferCount == 0 || buffers[0] == nullptr) return;
    feedMono(buffers[0], frames);
}

void AudioObject::feedMono(const float* samples, uint32_t frames) noexcept {
    if (samples == nullptr || frames == 0) return;
    // Enter the feed; a reset running on the main thread clears everything
    // anyway, so this callback is dropped.
    uint8_t s = gate_.load(std::memory_order_seq_cst);
    for (;;) {
        if (s & kResetting) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (gate_.compare_exchange_weak(s, uint8_t(s | kFeeding), std::memory_order_seq_cst))
            break;
    }
    // A length the main thread handed over while a feed ran.
    if (pendingLength_.load(std::memory_order_seq_cst) & kPendingBit) {
        if (tryExclusive(kReading | kResetting)) {
            servePendingLength();
            releaseExclusive();
        }
    }
    // Callbacks longer than the filter buffer go in pieces.
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t piece = std::min<uint32_t>(frames - done, kMaxFrames);
        feedPiece(samples + done, int32_t(piece));
        done += piece;
    }
    // 5.
    serveSwap();
    if (pendingLength_.load(std::memory_order_seq_cst) & kPendingBit) {
        if (tryExclusive(kReading | kResetting)) {
            servePendingLength();
            releaseExclusive();
        }
    }
    gate_.fetch_and(uint8_t(~kFeeding), std::memory_order_seq_cst);
    // A length handed over just before the feed left: nobody else will apply it.
    if (pendingLength_.load(std::memory_order_seq_cst) & kPendingBit) {
        if (tryExclusive(kReading | kResetting | kFeeding)) {
            servePendingLength();
            releaseExclusive();
        }
    }
}

void AudioObject::serveSwap() noexcept {
    uint8_t s = gate_.load(std::memory_order_seq_cst);
    for (;;) {
        if (!(s & kSwapRequested) || (s & (kReading | kResetting))) return;
        const uint8_t taken = uint8_t((s & ~kSwapRequested) | kResetting);
        if (gate_.compare_exchange_weak(s, taken, std::memory_order_seq_cst)) break;
    }
    swapBuffers();
    releaseExclusive();
}

float AudioObject::traceGain(int32_t frames) noexcept {
    if (!autoLevel_.load(std::memory_order_relaxed)) return kScale;
    // The follower takes a new peak at once and lets go slowly, so the piece
    // being placed never moves the radius by more than kAutoRipple.
    float peak = 0;
    for (int32_t i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(filteredAudioData_[i]));
    const float release = std::exp(-float(frames) / (kAutoRelease * 48000.0f));
    autoPeak_ = std::max(peak, autoPeak_ * release);
    if (!std::isfinite(autoPeak_)) autoPeak_ = 0;
    return kAutoRipple / std::max(autoPeak_, kAutoFloor);
}

void AudioObject::feedPiece(const float* x, int32_t frames) noexcept {
    const int32_t n = glBufferLength_;
    // 1. (a full buffer is handed to a waiting reader first, so the trace
    // never freezes on a buffer no feed fits into any more)
    if (n == 0) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (feedBufferIdx_ + frames > kBufferPoints - 1) serveSwap();
    if (feedBufferIdx_ + frames > kBufferPoints - 1) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // 2.
    KRMultiLevelBiquad_processBufferMono(&bqf_, x, filteredAudioData_, uint64_t(frames));
    const float gain = traceGain(frames);
    for (int32_t i = 0; i < frames; ++i)
        filteredAudioData_[i] = filteredAudioData_[i] * gain + 1.0f;
    // 3.
    OscilloBuffer* slot = &oscilloBuffers_[newestOscilloBufferIdx_];
    int32_t c = std::min(n - slot->fillIndex, frames);
    int32_t w = c - skipAudioStartPos_;
    const int32_t fill0 = slot->fillIndex;
    copyDataToBuffer(0, w, fill0);
    slot->fillIndex += w;
    slot->ready = true;
    jumpToNextBuffer();
    // 4.
    int32_t r = frames - c;
    while (r > 0) {
        jumpToNextBuffer();
        slot = &oscilloBuffers_[newestOscilloBufferIdx_];
        c = std::min(n - slot->fillIndex, r);
        w = c - skipAudioStartPos_;
        copyDataToBuffer(frames - r, w, slot->fillIndex);
        slot->fillIndex += w;
        slot->ready = true;
        r -= c;
    }
}

void AudioObject::copyDataToBuffer(int32_t start, int32_t count, int32_t fillIndex) noexcept {
    float* __restrict out = feedBuffers_ + 2 * feedBufferIdx_;
    const float* __restrict in = filteredAudioData_ + start + skipAudioStartPos_;
    const float* __restrict circle = circleBuffers_ + 2 * fillIndex;
    for (int32_t j = 0; j < count; ++j) {
        out[2 * j] = in[j] * circle[2 * j];
        out[2 * j + 1] = in[j] * circle[2 * j + 1];
    }
    feedBufferIdx_ += count;
    skipAudioStartPos_ = 0;
}

void AudioObject::jumpToNextBuffer() noexcept {
    // 1.
    if (oscilloBuffers_[newestOscilloBufferIdx_].fillIndex < glBufferLength_) return;
    // 2.
    newestOscilloBufferIdx_ += 1;
    if (newestOscilloBufferIdx_ >= oscilloCount_) newestOscilloBufferIdx_ = 0;
    oscilloBuffers_[newestOscilloBufferIdx_].fillIndex = 0;
    // 3. spread the dropping turns over the cycle of generateNumber turns
    const int32_t c = skipCount_;
    const float spread = static_cast<float>(c * kSkipSpread);
    skipAudioStartPos_ = std::fmod(spread, generateNumber_) < skipRate_ ? 1 : 0;
    skipCount_ = c + 1;
    if (float(skipCount_) == generateNumber_) skipCount_ = 0;
}

void AudioObject::swapBuffers() noexcept {
    // 1.
    vBuffersSize_[bi_currentIdx_] = feedBufferIdx_;
    // 2.
    const int32_t next = getNextBufferIndex(bi_currentIdx_, 1);
    float* finished = feedBuffers_;
    const int32_t finishedSize = feedBufferIdx_;
    feedBuffers_ = vBuffers_ + size_t(next) * 2 * kBufferPoints;
    feedBufferIdx_ = 0;
    // 3.
    copyLastElementToNextBuffer(finished, feedBuffers_, finishedSize);
    // 4.
    bi_drawIdx_ = getPreviousBufferIndex(bi_currentIdx_, 1);
    bi_currentIdx_ = next;
}

void AudioObject::copyLastElementToNextBuffer(const float* finished, float* next,
                                              int32_t size) noexcept {
    // An empty finished buffer has no last point; the copy then repeats
    // whatever the ring held there (zero after a reset).
    const int32_t last = size > 0 ? size - 1 : 0;
    next[0] = finished[2 * last];
    next[1] = finished[2 * last + 1];
    feedBufferIdx_ += 1;
}

// ---- the reader (drawing loop) ---------------------------------------------

void AudioObject::requestSwapBuffers() noexcept {
    gate_.fetch_or(kSwapRequested, std::memory_order_seq_cst);
}

void AudioObject::copyToDrawBuffer(float* destination, int32_t* size,
                                   int32_t* skipSample) noexcept {
    // Take the ring from the writer's indices; a swap in progress ends in moments.
    uint8_t s = gate_.load(std::memory_order_seq_cst);
    for (;;) {
        if (s & kResetting) {
            std::this_thread::yield();
            s = gate_.load(std::memory_order_seq_cst);
            continue;
        }
        if (gate_.compare_exchange_weak(s, uint8_t(s | kReading), std::memory_order_seq_cst))
            break;
    }
    const int32_t n = glBufferLength_;
    const int32_t drawIdx = bi_drawIdx_;
    // 1. gather
    int32_t count = 1;
    int32_t total = vBuffersSize_[drawIdx];
    while (total < 3 * n && count < kMaxDrawBuffers) {
        total += vBuffersSize_[getPreviousBufferIndex(drawIdx, count)];
        ++count;
    }
    drawBuffers_ = count;
    // 2. copy, oldest first, without each later buffer's repeated first point
    int32_t out = 0;
    for (int32_t m = count - 1; m >= 0; --m) {
        const int32_t b = getPreviousBufferIndex(drawIdx, m);
        const int32_t points = vBuffersSize_[b];
        const int32_t first = (m == count - 1) ? 0 : 1;
        if (points <= first) continue;
        std::memcpy(destination + 2 * out, vBuffer(b) + 2 * first,
                    size_t(points - first) * 2 * sizeof(float));
        out += points - first;
    }
    gate_.fetch_and(uint8_t(~kReading), std::memory_order_seq_cst);
    // 3.
    if (n > 0 && out / n > 3) out = 3 * n;
    *size = out;
    // 4.
    *skipSample = count - 1;
    // A length handed over while this copy held the ring and no feed came since.
    if (pendingLength_.load(std::memory_order_seq_cst) & kPendingBit) {
        if (tryExclusive(kReading | kResetting | kFeeding)) {
            servePendingLength();
            releaseExclusive();
        }
    }
}

}  // namespace krt
