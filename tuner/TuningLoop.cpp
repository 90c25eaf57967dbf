// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "tuner/TuningLoop.h"

#include <algorithm>
#include <cmath>

#include "platform/Log.h"
#include "platform/vdsp.h"
#include "tuner/NoteNames.h"
#include "tuner/ScreenSettings.h"

namespace krt {

namespace {

constexpr float kOneOver441 = 0.0022675737f;
// Accepted target periods, as shares of the sample rate: 27.4 Hz up to
// 3135.963394 Hz (G7 at 440 Hz).
constexpr double kShortestPeriod = 0.00031888127326782186;
constexpr double kLongestPeriod = 0.03649635036496351;

}  // namespace

float FixedReferencePitch::convertToFrequency(float note, float octave) {
    return krt::convertToFrequency(note, octave, referencePitch_);
}

TuningLoop::TuningLoop(Settings& settings, TuningCollaborators collaborators)
    : settings_(settings), c_(collaborators), oscilloscope_(collaborators.oscilloscope) {
    playSound_ = false;
    inputGain_ = kInputGain;
    deviceSampleRate_ = kLogSampleRate;
    KRPitchDetection_init(&pitchDetection_, static_cast<int32_t>(kLogSampleRate));
}

TuningLoop::~TuningLoop() {
    KRPitchDetection_destroy(&pitchDetection_);
}

std::optional<int32_t> TuningLoop::currentNote() const {
    if (!hasCurrent_) return std::nullopt;
    return getFullNoteFromNote(note_, octave_);
}

void TuningLoop::findNewPitch() {
    lastTick_ = TuningTick{};
    if (!analyse()) {
        readoutFilter_.off();
        return;
    }
    // The readout: this tick's level and detection, gated and checked.
    readoutFilter_.setGateDb(readoutGateDb(settings_));
    readoutFilter_.update(lastTick_.levelDb, lastTick_.note, lastTick_.hz, lastTick_.cents);
}

bool TuningLoop::analyse() {
    // 1. only in the detect option, only once the detector is set up
    if (settings_.getNoteOption() != 0) return false;
    if (!pitchDetection_.ready.load(std::memory_order_acquire)) return false;
    // 2. period of the newest window
    const float p = KRPitchDetection_findPeriod(&pitchDetection_);
    lastTick_.period = p;
    lastTick_.levelDb = rmsDb(pitchDetection_.processBuffer, pitchDetection_.storeSize);
    if (!(p > 0)) return true;
    // 3. MIDI note against a fixed 441 Hz grid, in single precision
    const float ratio = static_cast<float>(pitchDetection_.sampleRate) * kOneOver441 / p;
    const float x = std::fmaf(std::log2(ratio), 12.0f, 69.0f);
    int32_t n = static_cast<int32_t>(std::round(x));
    // A tuning system places its own notes: the nearest of its targets.
    if (c_.frequencies)
        if (const auto tuned = c_.frequencies->nearestNote(
                static_cast<double>(pitchDetection_.sampleRate) / static_cast<double>(p)))
            n = *tuned;
    // 4. the next analysis's threshold follows this note, whatever it is
    pitchDetection_.lastNote = static_cast<float>(n);
    // 5.
    if (n < 1) return true;
    // 6. stability count
    if (n == lastNewNote_) {
        ++newNoteCount_;
    } else {
        newNoteCount_ = 0;
        lastNewNote_ = n;
    }
    // 7.
    logDebug("new note %d %d", n, newNoteCount_);
    // 8.
    const int32_t pitchClass = static_cast<int32_t>(std::fmod(static_cast<float>(n), 12.0f));
    const int32_t octave = getOctaveFromNote(n);
    // 9. the fourth identical detection makes a new note current
    if ((pitchClass != note_ || octave != octave_) && newNoteCount_ >= kStableCount)
        noteChanged(pitchClass, octave);
    refine(p, n);
    return true;
}

void TuningLoop::refine(float period, int32_t detected) {
    lastTick_.note = detected;
    const double refined = KRPitchDetection_refinePeriod(&pitchDetection_, period);
    lastTick_.refinedPeriod = refined;
    lastTick_.hz = static_cast<double>(pitchDetection_.sampleRate) / refined;
    // Deviation from the note this same tick detected, never from an older one.
    const float target =
        c_.frequencies ? c_.frequencies->convertToFrequency(static_cast<float>(detected), 0) : 0.0f;
    lastTick_.cents = target > 0 ? 1200.0 * std::log2(lastTick_.hz / target) : 0.0;
}

void TuningLoop::noteChanged(int32_t note, int32_t octave) {
    // 1.-3. target frequency and period
    const int32_t full = getFullNoteFromNote(note, octave);
    const float f =
        c_.frequencies ? c_.frequencies->convertToFrequency(static_cast<float>(full), 0) : 0.0f;
    const float spp = static_cast<float>(deviceSampleRate_ / static_cast<double>(f));
    // 4. only notes whose frequency lies between 27.4 Hz and G7 at 440 Hz
    if (!(deviceSampleRate_ * kShortestPeriod <= spp && spp <= deviceSampleRate_ * kLongestPeriod))
        return;
    // 5.
    note_ = note;
    octave_ = octave;
    hasCurrent_ = true;
    // 6.-7.
    if (c_.renderer) c_.renderer->changeNote(note_, 2.0f * spp);
    if (c_.appearance) c_.appearance->changeElementsColor();
    // 8.-9.
    const int32_t option = settings_.getNoteOption();
    if (option != 0 && playSound_) playNote(full);
    if (option == 1) settings_.setPaletteNote(full);
    if (option == 2) settings_.setChromaticNote(full);
}

void TuningLoop::resetCurrentNote() {
    const int32_t option = settings_.getNoteOption();
    int32_t v = 48;
    if (option == 1) v = settings_.getPaletteNote();
    if (option == 2) v = settings_.getChromaticNote();
    // noteChanged takes the note over only when it is in range; a refused
    // note leaves the current one as it is.
    noteChanged(static_cast<int32_t>(std::fmod(static_cast<float>(v), 12.0f)),
                getOctaveFromNote(v));
}

void TuningLoop::changeReferencePitch(float hz) {
    if (c_.host) c_.host->setReferencePitch(hz);
}

void TuningLoop::playNote(int32_t note) {
    midiMessage_playOffAllNotesForChannel(0);
    midiMessage_playOnNote(note, 0);
}

// Channel 0..15 here is channel 1..16 of the MIDI helper, status nibble 0..15.
void TuningLoop::midiMessage_playOnNote(int32_t note, int32_t channel) {
    if (c_.midi)
        c_.midi->receivedMidiBusClientEvent(static_cast<uint8_t>(0x90 | (channel & 0x0F)),
                                            static_cast<uint8_t>(note & 0x7F), 80);
}

void TuningLoop::midiMessage_playOffNote(int32_t note, int32_t channel) {
    if (c_.midi)
        c_.midi->receivedMidiBusClientEvent(static_cast<uint8_t>(0x80 | (channel & 0x0F)),
                                            static_cast<uint8_t>(note & 0x7F), 0);
}

void TuningLoop::midiMessage_playOffAllNotesForChannel(int32_t channel) {
    // Control change 123, all notes off.
    if (c_.midi)
        c_.midi->receivedMidiBusClientEvent(static_cast<uint8_t>(0xB0 | (channel & 0x0F)), 123, 0);
}

void TuningLoop::setInputBoost(bool boost) {
    inputBoost_.store(boost, std::memory_order_release);
}

void TuningLoop::stepNote(int32_t c, int32_t o) {
    while (c > 11) {
        c -= 12;
        o += 1;
    }
    while (c < 0) {
        c += 12;
        o -= 1;
    }
    noteChanged(c, o);
}

void TuningLoop::increaseSBtnTouchUp() {
    stepNote(note_ + 1, octave_);
}
void TuningLoop::decreaseSBtnTouchUp() {
    stepNote(note_ - 1, octave_);
}
void TuningLoop::increaseDBtnTouchUp() {
    stepNote(note_ + settings_.getNoteIntervalShift(), octave_);
}
void TuningLoop::decreaseDBtnTouchUp() {
    stepNote(note_ - settings_.getNoteIntervalShift(), octave_);
}
void TuningLoop::noteBtnTouchUp() {
    resetCurrentNote();
}

void TuningLoop::noteSCValueChanged(int32_t paletteNote) {
    if (paletteNote <= 0) return;  // an empty palette entry
    noteChanged(static_cast<int32_t>(std::fmod(static_cast<float>(paletteNote), 12.0f)),
                paletteNote / 12);
}

void TuningLoop::appHasGoneInBackground() {
    if (c_.host) c_.host->stopAudioEngine();
}

void TuningLoop::appHasGoneForeground() {
    if (c_.host) c_.host->startAudioEngine();
    playSound_ = false;
    resetCurrentNote();
    playSound_ = true;
}

void TuningLoop::disbaleMicInput() {
    if (c_.host) c_.host->disableMicInput();
}

void TuningLoop::micInputReceived(uint32_t frames, const float* const* buffers,
                                  uint32_t bufferCount) noexcept {
    if (buffers == nullptr || bufferCount == 0 || buffers[0] == nullptr) return;
    // 1. the detector always sees the signal without boost
    KRPitchDetection_writeInput(&pitchDetection_, buffers[0], frames);
    TuningOscilloscope* scope = oscilloscope_.load(std::memory_order_acquire);
    if (!scope) return;
    // 2. the oscilloscope sees the boosted one, made in the loop's own buffer
    if (!inputBoost_.load(std::memory_order_acquire)) {
        // 3.
        scope->feedData(frames, buffers, bufferCount);
        return;
    }
    constexpr uint32_t kMaxChannels = 8;
    const float* view[kMaxChannels] = {};
    const uint32_t count = std::min(bufferCount, kMaxChannels);
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(frames - done, kBoostFrames);
        vdsp::vsmul(buffers[0] + done, 1, inputGain_, boosted_, 1, n);
        view[0] = boosted_;
        for (uint32_t i = 1; i < count; ++i) view[i] = buffers[i] ? buffers[i] + done : nullptr;
        // 3.
        scope->feedData(n, view, count);
        done += n;
    }
}

}  // namespace krt
