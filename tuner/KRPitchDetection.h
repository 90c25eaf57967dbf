// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Pitch detector: a normalised square-difference correlation (McLeod & Wyvill,
// "A smarter way to find pitch", 2005) over lags 15..1741 of the newest 3790
// input samples, followed by a pick of the first key maximum that reaches a
// note-dependent share of the highest maximum. Sized for 48000 Hz, where the
// lag range spans 27.57 Hz to 3200 Hz (MIDI 21 to 103).
//
// The audio thread writes every input buffer (KRPitchDetection_writeInput);
// the main thread analyses the newest window (KRPitchDetection_findPeriod).

#include <atomic>
#include <cstdint>

#include "platform/RingBuffer.h"

// The largest block written into the ring buffer at once, in samples.
#define KR_BUFFER_CHUNK_SIZE 512

struct KRPitchDetectionWorkspace;

// A detector starts zero-filled, like the controller that embeds it.
struct KRPitchDetection {
    KRRingBuffer dataBuffer;               // newest storeSize samples, 32-bit floats
    int32_t storeSize = 0;                 // samples kept and analysed: 3790
    int32_t sampleRate = 0;                // Hz
    int32_t maxNSDPPeriod = 0;             // upper bound of the correlation window: 2048
    float* processBuffer = nullptr;        // snapshot of the newest storeSize samples, oldest first
    float* buffer1 = nullptr;              // scratch
    float* buffer2 = nullptr;              // scratch
    float* corrections = nullptr;          // normalised correlation by lag (index = lag)
    float* localMaxCorrections = nullptr;  // per lobe: the extremum value
    float* localMaxDelaySample = nullptr;  // per lobe: the lag of that extremum
    float* newPitchs = nullptr;            // unused
    float* noteSPP = nullptr;              // unused
    std::atomic<bool> ready{false};        // set last by init; writes and analyses wait for it
    float lastThreshold = 0;               // threshold of the latest analysis
    float lastNote = 0;                    // MIDI note of the latest detection, set by the caller

    // Scratch of the fast analysis (spectra, prefix energies, error bounds).
    KRPitchDetectionWorkspace* workspace = nullptr;
};

// CT: sets the detector up for `sampleRate` Hz and fills its window with zeros.
// Allocates every buffer; stops with an assertion when the ring buffer is too small.
void KRPitchDetection_init(KRPitchDetection* detector, int32_t sampleRate);
// CT/OFF: frees what init allocated and clears the record (not part of the
// running tuner, which keeps its detector until the process ends).
void KRPitchDetection_destroy(KRPitchDetection* detector);

// RT: slides `count` samples into the window, in blocks of at most
// KR_BUFFER_CHUNK_SIZE. Dropped before init.
void KRPitchDetection_writeInput(KRPitchDetection* detector, const float* samples,
                                 uint32_t count) noexcept;

// CT: the period of the newest window in whole samples (15..1740), or 0 when
// no pitch was found. The caller stores the note of a detection in lastNote.
float KRPitchDetection_findPeriod(KRPitchDetection* detector);

// CT: the same analysis, computed lag by lag in the straightforward way (two
// squarings, one addition, one multiplication and two sums per lag). It is the
// definition the fast analysis is checked against; slower by two orders.
float KRPitchDetection_findPeriodReference(KRPitchDetection* detector);

// CT: steps 4-7 of the analyses alone (lobes, highest maximum, threshold and
// pick) over `corrections[15..1741]` as they stand; both analyses end with it.
float KRPitchDetection_pickFromCorrections(KRPitchDetection* detector);

// CT: after an analysis that returned `period`, the fractional period found by
// fitting a parabola through the correlation at period - 1, period, period + 1;
// `period` itself when the fit is not usable. Extra precision for display only.
double KRPitchDetection_refinePeriod(const KRPitchDetection* detector, float period);
