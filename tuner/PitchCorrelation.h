// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The fast evaluation of the pitch detector's normalised correlation (CT).
//
// The plain computation costs 2048 multiply-adds per lag. Here the products
// x[k] * x[k + lag] of all lags come from one FFT correlation and the energy
// terms from running sums, which is some fifty times cheaper but rounds
// differently. Every value carries a bound on how far it may lie from what the
// plain single-precision computation gives; wherever a decision of the pick
// (a sign, an extremum, a comparison with the threshold) falls within those
// bounds, the lags involved are recomputed with exactly the plain
// computation's arithmetic and summation order. The pick therefore returns the
// same lag as the plain computation.

#include <cstdint>

struct KRPitchDetectionWorkspace;

namespace krt::tuner {

// Allocates the workspace for the fixed window; null when memory or the FFT
// set-up is not available (the detector then computes every lag plainly).
KRPitchDetectionWorkspace* createWorkspace(int32_t storeSize, int32_t windowLength,
                                           int32_t lagCount);
void destroyWorkspace(KRPitchDetectionWorkspace* workspace);

// Fills corrections[minLag..maxLag] with the fast values and errorBounds with
// their bounds (0 for values computed exactly). False when the window is
// outside the range the bounds hold for (non-finite or huge samples); nothing
// is then usable.
bool fastCorrelation(KRPitchDetectionWorkspace* ws, const float* x, int32_t minLag, int32_t maxLag,
                     float* corrections, float** errorBounds);

// Lists in lagList the lags whose sign, or whose order against the previous
// lag, the error bounds cannot settle; returns how many. Marks are left clear.
int32_t markUnsureLags(KRPitchDetectionWorkspace* ws, const float* corrections, int32_t minLag,
                       int32_t maxLag);

// Computes the correlation at `lag` exactly as the plain computation does
// (product and square rounded to single precision, eight partial sums).
float exactCorrelation(KRPitchDetectionWorkspace* ws, const float* x, int32_t lag);
// The same for `count` lags at once (several side by side, each rounded as
// alone), stored into corrections[lag].
void exactCorrelations(KRPitchDetectionWorkspace* ws, const float* x, const int32_t* lags,
                       int32_t count, float* corrections);

// Per-lag marks of the workspace, used to collect the lags to recompute.
uint8_t* lagMarks(KRPitchDetectionWorkspace* ws);
int32_t* lagList(KRPitchDetectionWorkspace* ws);
// Lags whose order against a neighbour is left unsettled, and per lobe the
// largest value it could record and whether any of its extremum tests is open.
int32_t* deferredLags(KRPitchDetectionWorkspace* ws);
float* lobeUpper(KRPitchDetectionWorkspace* ws);
uint8_t* lobeOpen(KRPitchDetectionWorkspace* ws);
// Per-lag event flags of the pick.
uint8_t* lagEvents(KRPitchDetectionWorkspace* ws);
// For every lag of minLag..maxLag of the correlation n: bit 0 when it opens a
// lobe (n[lag - 1] * n[lag] is not above 0), bit 1 when lag - 1 is a strict
// extremum ((a - b) * (a - c) > 0 around it). Returns how many lags have any.
int32_t markLagEvents(const float* n, int32_t minLag, int32_t maxLag, uint8_t* events);
// Scratch of window length for the plain computation's third vector.
float* scratch(KRPitchDetectionWorkspace* ws);

}  // namespace krt::tuner
