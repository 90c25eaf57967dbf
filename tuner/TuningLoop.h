// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The tuning loop of the main screen: holds the current note, runs the pitch
// detector on every 0.1 s tick in the detect option, makes a note current
// after four identical detections in a row, and plays reference notes in the
// palette and chromatic options. Free of any GUI toolkit: its collaborators
// sit behind the small interfaces below, so the app, the command line and the
// tests drive the same code. The owner calls findNewPitch every 0.1 s (a timer
// in the app, the audio clock in the command line).
//
// Threads: micInputReceived runs on the audio thread (RT); everything else on
// the main thread (CT).

#include <atomic>
#include <cstdint>
#include <optional>

#include "tuner/KRPitchDetection.h"
#include "tuner/Settings.h"
#include "tuner/TuningReadout.h"

namespace krt {

// The circle-trace renderer.
class TuningRenderer {
  public:
    virtual ~TuningRenderer() = default;
    // CT: the current pitch class and the period to draw against (two periods of the note).
    virtual void changeNote(int32_t note, float spp) = 0;
};

// The main screen's recolouring for a new current note.
class TuningAppearance {
  public:
    virtual ~TuningAppearance() = default;
    virtual void changeElementsColor() = 0;  // CT
};

// The settings panel content, which knows the accepted reference pitch.
class TuningFrequencySource {
  public:
    virtual ~TuningFrequencySource() = default;
    // CT: frequency in Hz of note + 12 * octave (0 until a reference pitch is accepted).
    virtual float convertToFrequency(float note, float octave) = 0;
    // CT: the MIDI note whose target lies nearest to `hz` when the notes have
    // their own targets (a tuning system); empty: the fixed 441 Hz grid applies.
    virtual std::optional<int32_t> nearestNote(double /*hz*/) { return std::nullopt; }
};

// The oscilloscope buffers.
class TuningOscilloscope {
  public:
    virtual ~TuningOscilloscope() = default;
    // RT: one input buffer list (non-interleaved 32-bit floats), read only.
    virtual void feedData(uint32_t frames, const float* const* buffers,
                          uint32_t bufferCount) noexcept = 0;
    // CT: whether the trace scales its ripple to the input's level itself.
    virtual void setAutoLevel(bool) noexcept {}
};

// Where reference-note MIDI events go (the sampler controller's MIDI controller).
class TuningMidiSink {
  public:
    virtual ~TuningMidiSink() = default;
    // CT: one complete MIDI channel message (status, data1, data2).
    virtual void receivedMidiBusClientEvent(uint8_t status, uint8_t data1, uint8_t data2) = 0;
};

// The sampler controller's side: audio engine and reference tuning.
class TuningHost {
  public:
    virtual ~TuningHost() = default;
    virtual void setReferencePitch(float hz) = 0;  // CT
    virtual void startAudioEngine() = 0;           // CT
    virtual void stopAudioEngine() = 0;            // CT
    virtual void disableMicInput() {}              // CT
};

// A frequency source with a fixed reference pitch (command line, tests).
class FixedReferencePitch final : public TuningFrequencySource {
  public:
    explicit FixedReferencePitch(float referencePitch) : referencePitch_(referencePitch) {}
    float convertToFrequency(float note, float octave) override;
    void setReferencePitch(float hz) { referencePitch_ = hz; }
    float referencePitch() const { return referencePitch_; }

  private:
    float referencePitch_;
};

struct TuningCollaborators {
    TuningRenderer* renderer = nullptr;
    TuningAppearance* appearance = nullptr;
    TuningFrequencySource* frequencies = nullptr;
    TuningOscilloscope* oscilloscope = nullptr;
    TuningMidiSink* midi = nullptr;
    TuningHost* host = nullptr;
};

// What the latest tick found, beyond what the loop itself keeps.
struct TuningTick {
    float period = 0;             // detector result in whole samples, 0 for none
    std::optional<int32_t> note;  // MIDI note of this tick's detection
    double refinedPeriod = 0;     // fractional period (display only)
    double hz = 0;                // refined frequency
    double cents = 0;             // against `note`, the note this tick detected,
                                  // at the reference pitch
    double levelDb = -200;        // RMS of the analysed window, dBFS
};

class TuningLoop {
  public:
    static constexpr float kInputGain = 3.1622777f;  // +10 dB
    static constexpr double kLogSampleRate = 48000.0;
    static constexpr int32_t kStableCount = 3;

    // Start-up: detector at 48000 Hz, play sound off. Null collaborators are skipped.
    TuningLoop(Settings& settings, TuningCollaborators collaborators);
    ~TuningLoop();
    TuningLoop(const TuningLoop&) = delete;
    TuningLoop& operator=(const TuningLoop&) = delete;

    // CT: one analysis tick.
    void findNewPitch();
    // CT: makes pitch class + 12 * octave current when its frequency is in range.
    void noteChanged(int32_t note, int32_t octave);
    // CT: reloads the current note of the active note option.
    void resetCurrentNote();
    void changeReferencePitch(float hz);
    void playNote(int32_t note);
    void midiMessage_playOnNote(int32_t note, int32_t channel);
    void midiMessage_playOffNote(int32_t note, int32_t channel);
    void midiMessage_playOffAllNotesForChannel(int32_t channel);
    void setInputBoost(bool boost);
    // CT: the trace's automatic level on or off (see TuningOscilloscope).
    void setTraceAutoLevel(bool on) {
        if (TuningOscilloscope* s = oscilloscope_.load(std::memory_order_acquire)) s->setAutoLevel(on);
    }
    // CT, before input flows or while it is stopped: where the trace's copy of
    // the input goes (the collaborators' oscilloscope at first; null: none).
    void setOscilloscope(TuningOscilloscope* oscilloscope) {
        oscilloscope_.store(oscilloscope, std::memory_order_release);
    }

    // Note stepping of the palette and chromatic options.
    void increaseSBtnTouchUp();
    void decreaseSBtnTouchUp();
    void increaseDBtnTouchUp();
    void decreaseDBtnTouchUp();
    void noteBtnTouchUp();
    // `paletteNote`: the main screen's palette note at the selected segment.
    void noteSCValueChanged(int32_t paletteNote);

    // Sampler-controller delegate operations.
    void appHasGoneInBackground();
    void appHasGoneForeground();
    void disbaleMicInput();

    // RT: one microphone buffer list. The buffers are only read: they may be
    // the audio server's own, which other programs read too; the boost works on
    // a copy of the loop's own.
    void micInputReceived(uint32_t frames, const float* const* buffers,
                          uint32_t bufferCount) noexcept;

    // State.
    int32_t note() const { return note_; }
    int32_t octave() const { return octave_; }
    // The current MIDI note; empty until a note was accepted.
    std::optional<int32_t> currentNote() const;
    int32_t lastNewNote() const { return lastNewNote_; }
    int32_t newNoteCount() const { return newNoteCount_; }
    bool playSound() const { return playSound_; }
    void setPlaySound(bool on) { playSound_ = on; }
    bool inputBoost() const { return inputBoost_.load(std::memory_order_acquire); }
    const TuningTick& lastTick() const { return lastTick_; }
    // What the screen's text may say about the latest tick (level gate,
    // stability check and smoothing over the detections; see TuningReadout.h).
    const TuningReadout& readout() const { return readoutFilter_.readout(); }
    KRPitchDetection& pitchDetection() { return pitchDetection_; }
    double deviceSampleRate() const { return deviceSampleRate_; }

  private:
    void stepNote(int32_t c, int32_t o);
    // The analysis of findNewPitch; false when the tick did not listen.
    bool analyse();
    void refine(float period, int32_t detected);

    Settings& settings_;
    TuningCollaborators c_;
    std::atomic<TuningOscilloscope*> oscilloscope_{nullptr};
    KRPitchDetection pitchDetection_{};
    int32_t note_ = 0;
    int32_t octave_ = 0;
    bool hasCurrent_ = false;
    double deviceSampleRate_ = 0;
    std::atomic<bool> inputBoost_{false};
    float inputGain_ = 0;
    static constexpr uint32_t kBoostFrames = 1024;
    float boosted_[kBoostFrames] = {};  // RT: the boosted copy of the first channel
    int32_t lastNewNote_ = 0;
    int32_t newNoteCount_ = 0;
    bool playSound_ = false;
    TuningTick lastTick_;
    ReadoutFilter readoutFilter_;
};

}  // namespace krt
