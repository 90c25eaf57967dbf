// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// When the circle trace draws a frame: only while the window shows it (not
// minimised, hidden or covered by an opaque panel) and the input sounds, and
// for a moment after it falls silent; then one frame of the ring at rest (a
// still, whole circle, as a silent input settles to), so what stays on the
// screen is never a part-filled turn or a blur of old ones. Each frame
// follows the display's report that the previous one is on the screen, never
// sooner than the frame interval: no timer runs while nothing changes.
// feed runs on the audio thread (RT), the rest on the main thread (CT).

#include <atomic>
#include <cstdint>

namespace krt::ui {

class TracePacing {
  public:
    // A block peaking at -60 dBFS or more sounds.
    static constexpr float kSoundingPeak = 0.001f;
    // Frames go on this long after the input fell silent.
    static constexpr double kSettleSeconds = 0.5;
    // At most this many frames a second, whatever the display's rate.
    static constexpr double kMaxFramesPerSecond = 30.0;

    explicit TracePacing(double sampleRate = 48000.0) : sampleRate_(sampleRate) {}

    // RT: one block of the signal the trace shows.
    void feed(const float* samples, uint32_t frames) noexcept;
    // CT: whether the input sounded within the settle time.
    bool sounding() const;
    // CT: whether a frame of the live trace is wanted now.
    bool shouldDraw(bool shown, bool covered) const { return shown && !covered && sounding(); }
    // CT: whether the ring at rest still has to be drawn: the input is
    // silent and the last frame drawn was a live one (or none was).
    bool restFrameWanted(bool shown, bool covered) const {
        return shown && !covered && !sounding() && !restShown_;
    }
    // CT: a frame was drawn; `rest` when it showed the ring at rest.
    void frameDrawn(bool rest) { restShown_ = rest; }
    // CT: milliseconds to wait before asking for the next frame when the last
    // one began `sinceLastFrameMs` ago on a display refreshing `refreshHz` times a second.
    static int nextFrameDelayMs(double sinceLastFrameMs, double refreshHz);

  private:
    double sampleRate_;
    // Frames since the last block that sounded (saturating); starts silent.
    std::atomic<uint32_t> silentFrames_{UINT32_MAX};
    bool restShown_ = false;
};

}  // namespace krt::ui
