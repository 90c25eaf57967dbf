// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Single-producer, single-consumer circular byte buffer. Its length is rounded
// up to whole memory pages and its memory is mapped twice back to back, so the
// free space after the head and the data after the tail are always one
// contiguous region. With `atomic` set the fill count changes with an atomic
// add (full barrier), so producer and consumer may run on different threads.

#include <atomic>
#include <cstdint>

struct KRRingBuffer {
    void* buffer = nullptr;
    int32_t length = 0;  // bytes, a whole number of pages
    // Each index is moved by one side only; atomics (relaxed) so that the other
    // side may read it, as a snapshot reader of the newest data does.
    std::atomic<int32_t> tail{0};
    std::atomic<int32_t> head{0};
    std::atomic<int32_t> fillCount{0};
    bool atomic = false;
};

// OFF: maps the buffer; false when the memory could not be mapped.
bool KRRingBuffer_init(KRRingBuffer* rb, int32_t length, bool atomic = true);
// OFF: unmaps the buffer; the record may be initialised again.
void KRRingBuffer_cleanup(KRRingBuffer* rb);
// Consumer side: empties the buffer by consuming its whole fill count.
void KRRingBuffer_clear(KRRingBuffer* rb) noexcept;

// Consumer side (RT): pointer to the oldest data and the bytes available there.
inline void* KRRingBuffer_tail(KRRingBuffer* rb, int32_t* availableBytes) noexcept {
    *availableBytes = rb->fillCount.load(std::memory_order_acquire);
    if (*availableBytes == 0) return nullptr;
    return static_cast<char*>(rb->buffer) + rb->tail.load(std::memory_order_relaxed);
}

// Producer side (RT): pointer to the free space and the bytes free there.
inline void* KRRingBuffer_head(KRRingBuffer* rb, int32_t* availableBytes) noexcept {
    *availableBytes = rb->length - rb->fillCount.load(std::memory_order_acquire);
    if (*availableBytes == 0) return nullptr;
    return static_cast<char*>(rb->buffer) + rb->head.load(std::memory_order_relaxed);
}

// RT: advances the tail by `amount` bytes; checks that the fill count stays >= 0.
void KRRingBuffer_consume(KRRingBuffer* rb, int32_t amount) noexcept;
// RT: advances the head by `amount` bytes; checks that the fill count stays <= length.
void KRRingBuffer_produce(KRRingBuffer* rb, int32_t amount) noexcept;
// RT: copies `len` bytes in and produces them; false (nothing written) when they do not fit.
bool KRRingBuffer_produceBytes(KRRingBuffer* rb, const void* src, int32_t len) noexcept;
// RT: bytes currently held.
inline int32_t KRRingBuffer_fillCount(const KRRingBuffer* rb) noexcept {
    return rb->fillCount.load(std::memory_order_acquire);
}
