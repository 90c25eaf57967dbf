// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Lock-free hand-over of whole parameter sets from one writer thread to one
// reader thread. Three slots: the writer fills its back slot and swaps it into
// the middle; the reader swaps the middle with its front slot when something new
// was published. Neither side ever sees a slot the other one is writing, so a
// set is never torn, nothing is allocated and neither side waits.

#include <atomic>

class KRTripleBufferIndex {
  public:
    // OFF: back = 0, middle = 1 (nothing published), front = 2.
    void reset() noexcept {
        back_ = 0;
        middle_.store(1, std::memory_order_relaxed);
        front_ = 2;
    }
    // Writer: the slot to fill next.
    unsigned back() const noexcept { return back_; }
    // Writer: hands the back slot over; the writer gets a free slot back.
    void publish() noexcept {
        back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & kIndex;
    }
    // Reader (RT): takes the newest published slot; false when nothing new.
    bool take() noexcept {
        if ((middle_.load(std::memory_order_relaxed) & kFresh) == 0) return false;
        front_ = middle_.exchange(front_, std::memory_order_acq_rel) & kIndex;
        return true;
    }
    // Reader: the slot in use.
    unsigned front() const noexcept { return front_; }
    // Any thread: a published slot waits to be taken.
    bool pending() const noexcept {
        return (middle_.load(std::memory_order_acquire) & kFresh) != 0;
    }

  private:
    static constexpr unsigned kIndex = 3;
    static constexpr unsigned kFresh = 4;
    std::atomic<unsigned> middle_{1};
    unsigned back_ = 0;
    unsigned front_ = 2;
};
