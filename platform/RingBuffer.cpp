// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "platform/RingBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "platform/KRAssert.h"

namespace {

int32_t roundUpToPages(int32_t length) {
    const long page = sysconf(_SC_PAGESIZE);
    const long pages = (static_cast<long>(length) + page - 1) / page;
    return static_cast<int32_t>((pages < 1 ? 1 : pages) * page);
}

void changeFill(KRRingBuffer* rb, int32_t delta) noexcept {
    if (rb->atomic) {
        rb->fillCount.fetch_add(delta, std::memory_order_seq_cst);
    } else {
        rb->fillCount.store(rb->fillCount.load(std::memory_order_relaxed) + delta,
                            std::memory_order_relaxed);
    }
}

}  // namespace

bool KRRingBuffer_init(KRRingBuffer* rb, int32_t length, bool atomic) {
    KR_DSP_ASSERT("KRRingBuffer", length > 0);
    const int32_t size = roundUpToPages(length);

    const int fd = memfd_create("krtuner-ring", MFD_CLOEXEC);
    if (fd < 0) return false;
    if (ftruncate(fd, size) != 0) {
        close(fd);
        return false;
    }
    // Reserve twice the size, then map the same pages into both halves.
    void* base = mmap(nullptr, 2 * static_cast<size_t>(size), PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        close(fd);
        return false;
    }
    char* first = static_cast<char*>(base);
    void* a = mmap(first, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
    void* b = mmap(first + size, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
    close(fd);
    if (a == MAP_FAILED || b == MAP_FAILED) {
        munmap(base, 2 * static_cast<size_t>(size));
        return false;
    }

    rb->buffer = base;
    rb->length = size;
    rb->head.store(0);
    rb->tail.store(0);
    rb->fillCount.store(0);
    rb->atomic = atomic;
    return true;
}

void KRRingBuffer_cleanup(KRRingBuffer* rb) {
    if (rb->buffer != nullptr) munmap(rb->buffer, 2 * static_cast<size_t>(rb->length));
    rb->buffer = nullptr;
    rb->length = 0;
    rb->head.store(0);
    rb->tail.store(0);
    rb->fillCount.store(0);
}

void KRRingBuffer_clear(KRRingBuffer* rb) noexcept {
    int32_t available = 0;
    KRRingBuffer_tail(rb, &available);
    if (available > 0) KRRingBuffer_consume(rb, available);
}

void KRRingBuffer_consume(KRRingBuffer* rb, int32_t amount) noexcept {
    rb->tail.store((rb->tail.load(std::memory_order_relaxed) + amount) % rb->length,
                   std::memory_order_relaxed);
    changeFill(rb, -amount);
    KR_DSP_ASSERT("KRRingBuffer", rb->fillCount.load(std::memory_order_relaxed) >= 0);
}

void KRRingBuffer_produce(KRRingBuffer* rb, int32_t amount) noexcept {
    rb->head.store((rb->head.load(std::memory_order_relaxed) + amount) % rb->length,
                   std::memory_order_relaxed);
    changeFill(rb, amount);
    KR_DSP_ASSERT("KRRingBuffer", rb->fillCount.load(std::memory_order_relaxed) <= rb->length);
}

bool KRRingBuffer_produceBytes(KRRingBuffer* rb, const void* src, int32_t len) noexcept {
    int32_t space = 0;
    void* head = KRRingBuffer_head(rb, &space);
    if (space < len) return false;
    std::memcpy(head, src, static_cast<size_t>(len));
    KRRingBuffer_produce(rb, len);
    return true;
}
