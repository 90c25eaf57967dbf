// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// What the real-time code of a test does while it runs: a test binary linked
// with krt_rtprobe has its allocator, lock, print and blocking system-call
// functions interposed, and each counts the calls made on a thread while that
// thread is marked (a Scope, or enter/leave around a callback).
//
// Under AddressSanitizer, ThreadSanitizer or MemorySanitizer the sanitizer owns
// these functions: nothing is interposed, active() is false and every count
// stays zero (the threaded runs still go on for the sanitizer to watch).

#include <string>

namespace krt::rtprobe {

struct Counts {
    long allocations = 0;  // malloc, calloc, realloc, aligned allocations, operator new
    long frees = 0;        // free and operator delete of a non-null pointer
    long locks = 0;        // mutex, read-write lock, semaphore and condition waits
    long prints = 0;       // the printf and puts families, fputs, fputc, fwrite
    long syscalls = 0;     // file, memory-map, sleep, poll and wake-up calls

    bool none() const { return allocations + frees + locks + prints + syscalls == 0; }
    // "2 allocations, 0 frees, 1 lock, ..." for a failure message.
    std::string text() const;
};

// False when a sanitizer prevents interposing: the counts mean nothing then.
bool active();

// The counts gathered since the last reset, from every marked thread.
Counts counts();
void reset();

// Marks the calling thread (nestable): calls it makes now are counted.
void enter();
void leave();

class Scope {
  public:
    Scope() { enter(); }
    ~Scope() { leave(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

}  // namespace krt::rtprobe
