// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The tuning system: the target frequency of every MIDI note from the
// reference pitch. MIDI 69 (A) sounds at the reference pitch and every other
// note is placed from it by the temperament (cent offsets per pitch class
// laid on a root) or a Scala scale (with a keyboard mapping or degree by
// degree from the root), plus an optional stretch (Stretch.h). The tuner's
// readout, the trace's period and the sampler's reference notes all ask it.
// Twelve-tone equal temperament without stretch, the default, gives exactly
// the frequencies of convertToFrequency (NoteNames.h).
//
// Built on the control thread; a built system is read-only, so any thread
// may ask it (frequency() does not allocate).

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "tuner/ScalaFile.h"
#include "tuner/Temperaments.h"

namespace krt {

class TuningSystem {
  public:
    // Twelve-tone equal temperament.
    TuningSystem();
    // A built-in (or any twelve-note) temperament laid on `root` (pitch class 0..11, 0 = C).
    static TuningSystem fromTemperament(const Temperament& temperament, int32_t root);
    // A Scala scale of any size. Without a mapping, degree 0 lies on MIDI
    // 60 + root and each key up is the next degree (the scale repeating at its
    // period); A (69) keeps the reference pitch. With a mapping, the mapping
    // places the degrees, and its reference note sounds at its frequency times
    // (reference pitch / 440). `name` names it (the file). Empty with `error`
    // when the mapping cannot be used with the scale.
    static std::optional<TuningSystem> fromScale(const ScalaScale& scale,
                                                 const KeyboardMapping* mapping, int32_t root,
                                                 const std::string& name, std::string* error);

    void setStretch(bool on) { stretch_ = on; }
    bool stretch() const { return stretch_; }
    // Equal temperament without stretch: every frequency is the default one.
    bool isDefault() const { return equal_ && !stretch_; }
    const std::string& name() const { return name_; }
    int32_t root() const { return root_; }

    // Target frequency of MIDI `note` at `referencePitch` (the A of MIDI 69);
    // 0 when the note is unmapped (or outside 0..127 in a non-equal system).
    float frequency(int32_t note, float referencePitch) const noexcept;
    // The note's distance from equal temperament in cents (stretch included);
    // NaN when it is unmapped.
    double centsFromEqual(int32_t note) const noexcept;
    // The mapped MIDI note whose target lies nearest to `hz`; empty when none is.
    std::optional<int32_t> nearestNote(double hz, float referencePitch) const noexcept;

  private:
    double centsFromReference(int32_t note) const noexcept;  // with stretch; NaN unmapped

    std::string name_ = "equal";
    int32_t root_ = 0;
    bool equal_ = true;
    bool stretch_ = false;
    // Unstretched cents of each MIDI note above the reference pitch (NaN: unmapped).
    std::array<double, 128> cents_{};
};

// The settings keys that hold the chosen tuning system, for the window and the
// command line alike: "temperament" (a built-in's name or a Scala file's
// absolute path), "temperamentroot" (the root's name) and "stretch".
inline constexpr const char* kTemperamentKey = "temperament";
inline constexpr const char* kTemperamentRootKey = "temperamentroot";
inline constexpr const char* kStretchKey = "stretch";

// A root as stored or typed: C, C#, Db, ... B (any letter case) or 0-11;
// nothing for any other text.
std::optional<int32_t> parseTemperamentRoot(const std::string& text);
// The root's name as it is stored (sharps, but Eb and Bb).
const char* temperamentRootName(int32_t pitchClass);

}  // namespace krt
