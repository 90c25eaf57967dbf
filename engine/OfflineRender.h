// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Renders a timed list of key events through a player into memory, faster than
// real time (OFF: nothing else may drive the player meanwhile). Used by the
// command line, the tests and the benchmarks.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/SamplerPlayer.h"

struct KRRenderEvent {
    enum class Type { NoteOn, NoteOff, PitchBend, Sustain, AllNotesOff };
    double time = 0;  // seconds from the start
    Type type = Type::NoteOn;
    int32_t channel = 0;
    int32_t data1 = 0;  // note, or the 14-bit bend value
    int32_t data2 = 0;  // velocity, or pedal down (non-zero)
};

struct KRRenderOptions {
    double referencePitch = 440.0;  // A4 in Hz
    uint32_t bufferFrames = 256;    // frames per render call
    bool effects = true;            // early reflections, static delay, reverb
    float masterVolume = 1.0f;
    // false: each call is stamped as real time (calls one buffer apart), so the
    // loader thread serves the refills and the render waits for it between
    // calls; true: calls are stamped as too fast, so the render thread reads
    // the refills itself. Both give the same audio.
    bool offlinePath = false;
    std::function<void(double seconds)> progress;  // called about once per second of audio
};

// Receives each rendered block (one pointer per output channel); returning
// false stops the render.
using KRRenderSink =
    std::function<bool(const float* const* channels, uint32_t channelCount, uint32_t frames)>;

// Sorts `events` by time (stable) and renders `seconds` of audio at the output
// rate block by block into `sink`, so memory does not grow with the length.
// False when the sink stopped it.
bool KRSamplerPlayer_renderEventsTo(KRSamplerPlayer* player, std::vector<KRRenderEvent> events,
                                    double seconds, const KRRenderOptions& options,
                                    const KRRenderSink& sink);

// The same into `out` (one vector per output channel), for short renders.
void KRSamplerPlayer_renderEvents(KRSamplerPlayer* player, std::vector<KRRenderEvent> events,
                                  double seconds, const KRRenderOptions& options,
                                  std::vector<std::vector<float>>* out);

// Reads the note, pitch-bend, sustain (CC 64) and all-notes-off (CC 123) events
// of a Standard MIDI File, with their times in seconds, in playing order
// (tracks merged by time). False with `error` set to a readable reason when the
// file is missing, not a MIDI file, or damaged (event times past 2^31 ticks
// included). Time taken grows with the number of events, not of tracks.
bool KRLoadMidiFileEvents(const std::string& path, std::vector<KRRenderEvent>* events,
                          std::string* error);

// The same for the bytes of a file held in memory (at most 2^31 - 1 bytes).
bool KRParseMidiFileEvents(const uint8_t* data, size_t length, std::vector<KRRenderEvent>* events,
                           std::string* error);

// What a note on `channel` would play with: Playable, NoSample (the library
// has nothing for it), or Unreadable (every sample file it could use failed to
// open or decode, so it can only be silent).
enum class KRNoteSound { Playable, NoSample, Unreadable };
KRNoteSound KRSamplerPlayer_noteSound(const KRSamplerPlayer* player, int32_t note,
                                      int32_t channel);

// Waits (up to `timeoutSeconds`) until the loader thread has served every
// pending refill request; false on timeout.
bool KRSamplerCore_waitForRefills(KRSamplerCore* core, double timeoutSeconds);
