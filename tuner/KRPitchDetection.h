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

struct KRPitchDetection {
    KRRingBuffer dataBuffer;     // newest storeSize samples, 32-bit floats
    int32_t storeSize;           // samples kept and analysed: 3790
    int32_t sampleRate;          // Hz
    int32_t maxNSDPPeriod;       // upper bound of the correlation window: 2048
    float* processBuffer;        // snapshot of the newest storeSize samples, oldest first
    float* buffer1;              // scratch
    float* buffer2;              // scratch
    float* corrections;          // normalised correlation by lag (index = lag)
    float* localMaxCorrections;  // per lobe: the extremum value
    float* localMaxDelaySample;  // per lobe: the lag of that extremum
    float* newPitchs;            // unused
    float* noteSPP;              // unused
    std::atomic<bool> ready;     // set last by init; writes and analyses wait for it
    float lastThreshold;         // threshold of the latest analysis
    float lastNote;              // MIDI note of the latest detection, set by the caller

    // Scratch of the fast analysis (spectra, prefix energies, error bounds).
    KRPitchDetectionWorkspace* workspace;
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

// CT: after an analysis that returned `period`, the fractional period found by
// fitting a parabola through the correlation at period - 1, period, period + 1;
// `period` itself when the fit is not usable. Extra precision for display only.
double KRPitchDetection_refinePeriod(const KRPitchDetection* detector, float period);
