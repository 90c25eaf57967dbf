// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The tuning loop's frequency source for a tuning system: targets, and the
// nearest note of a detection, come from the system at a reference pitch.
// With the default system it behaves exactly like FixedReferencePitch. CT.

#include <optional>
#include <utility>

#include "tuner/NoteNames.h"
#include "tuner/TuningLoop.h"
#include "tuner/TuningSystem.h"

namespace krt {

class TunedFrequencies final : public TuningFrequencySource {
  public:
    TunedFrequencies(TuningSystem system, float referencePitch)
        : system_(std::move(system)), referencePitch_(referencePitch) {}
    float convertToFrequency(float note, float octave) override {
        if (system_.isDefault()) return krt::convertToFrequency(note, octave, referencePitch_);
        return system_.frequency(static_cast<int32_t>(note + 12.0f * octave), referencePitch_);
    }
    std::optional<int32_t> nearestNote(double hz) override {
        if (system_.isDefault()) return std::nullopt;  // the 441 Hz grid
        return system_.nearestNote(hz, referencePitch_);
    }
    void setReferencePitch(float hz) { referencePitch_ = hz; }
    float referencePitch() const { return referencePitch_; }
    const TuningSystem& system() const { return system_; }

  private:
    TuningSystem system_;
    float referencePitch_;
};

}  // namespace krt
