// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "platform/RingBuffer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

TEST(RingBuffer, LengthIsRoundedUpToWholePages) {
    const int32_t page = static_cast<int32_t>(sysconf(_SC_PAGESIZE));
    for (int32_t requested : {1, page - 1, page, page + 1, 17208}) {
        KRRingBuffer rb;
        ASSERT_TRUE(KRRingBuffer_init(&rb, requested));
        EXPECT_EQ(rb.length % page, 0);
        EXPECT_GE(rb.length, requested);
        EXPECT_LT(rb.length - requested, page);
        KRRingBuffer_cleanup(&rb);
    }
}

TEST(RingBuffer, DataAcrossTheWrapIsOneContiguousRegion) {
    KRRingBuffer rb;
    ASSERT_TRUE(KRRingBuffer_init(&rb, 4096));
    const int32_t len = rb.length;
    // Move head and tail close to the end, then write across it.
    std::vector<uint8_t> filler(static_cast<size_t>(len - 100), 0);
    ASSERT_TRUE(KRRingBuffer_produceBytes(&rb, filler.data(), len - 100));
    KRRingBuffer_consume(&rb, len - 100);

    std::vector<uint8_t> data(300);
    std::iota(data.begin(), data.end(), 0);
    ASSERT_TRUE(KRRingBuffer_produceBytes(&rb, data.data(), 300));
    int32_t available = 0;
    auto* tail = static_cast<uint8_t*>(KRRingBuffer_tail(&rb, &available));
    ASSERT_EQ(available, 300);
    EXPECT_EQ(std::memcmp(tail, data.data(), 300), 0);
    // The wrapped part really lives at the start of the buffer.
    EXPECT_EQ(static_cast<uint8_t*>(rb.buffer)[0], data[100]);
    KRRingBuffer_cleanup(&rb);
}

TEST(RingBuffer, HeadReportsFreeSpaceAndProduceFailsWhenFull) {
    KRRingBuffer rb;
    ASSERT_TRUE(KRRingBuffer_init(&rb, 4096, false));
    int32_t space = 0;
    ASSERT_NE(KRRingBuffer_head(&rb, &space), nullptr);
    EXPECT_EQ(space, rb.length);
    std::vector<uint8_t> full(static_cast<size_t>(rb.length), 1);
    EXPECT_TRUE(KRRingBuffer_produceBytes(&rb, full.data(), rb.length));
    EXPECT_EQ(KRRingBuffer_head(&rb, &space), nullptr);
    EXPECT_EQ(space, 0);
    EXPECT_FALSE(KRRingBuffer_produceBytes(&rb, full.data(), 1));
    KRRingBuffer_clear(&rb);
    EXPECT_EQ(KRRingBuffer_fillCount(&rb), 0);
    KRRingBuffer_cleanup(&rb);
}

TEST(RingBufferDeathTest, ConsumingMoreThanHeldStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KRRingBuffer rb;
    ASSERT_TRUE(KRRingBuffer_init(&rb, 4096));
    EXPECT_DEATH(KRRingBuffer_consume(&rb, 4), "fillCount.*>= 0");
    KRRingBuffer_cleanup(&rb);
}

TEST(RingBuffer, ProducerAndConsumerThreadsSeeEveryByteInOrder) {
    KRRingBuffer rb;
    ASSERT_TRUE(KRRingBuffer_init(&rb, 4096, true));
    constexpr uint32_t kCount = 200000;
    std::thread producer([&] {
        uint32_t next = 0;
        while (next < kCount) {
            int32_t space = 0;
            auto* head = static_cast<uint32_t*>(KRRingBuffer_head(&rb, &space));
            const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(space) / 4, kCount - next);
            for (uint32_t i = 0; i < n; ++i) head[i] = next + i;
            if (n) KRRingBuffer_produce(&rb, static_cast<int32_t>(n * 4));
            next += n;
        }
    });
    uint32_t expected = 0;
    bool inOrder = true;
    while (expected < kCount) {
        int32_t available = 0;
        auto* tail = static_cast<uint32_t*>(KRRingBuffer_tail(&rb, &available));
        const uint32_t n = static_cast<uint32_t>(available) / 4;
        for (uint32_t i = 0; i < n; ++i) inOrder &= tail[i] == expected + i;
        if (n) KRRingBuffer_consume(&rb, static_cast<int32_t>(n * 4));
        expected += n;
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    KRRingBuffer_cleanup(&rb);
}
