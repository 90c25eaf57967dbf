// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Keeps the screen saver away while the tuner runs, through the session's
// org.freedesktop.ScreenSaver service; does nothing without a session bus.

#include <cstdint>

#include "ui/ViewController.h"

namespace krt::ui::qt {

class ScreenSaverInhibitor final : public IdleTimer {
  public:
    ~ScreenSaverInhibitor() override { setIdleTimerDisabled(false); }
    void setIdleTimerDisabled(bool disabled) override;
    bool inhibited() const { return cookie_ != 0; }

  private:
    uint32_t cookie_ = 0;
};

}  // namespace krt::ui::qt
