// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// A label and a button in the terminal-style font "GlassTTYVT220-Medium", at
// the point size their interface file gave them.

#include <QLabel>
#include <QPushButton>

namespace krt::ui::qt {

class GlowingLabel : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;
    // After the interface file set the properties.
    void awakeFromNib();
};

class GlowingButton : public QPushButton {
    Q_OBJECT
  public:
    using QPushButton::QPushButton;
    void awakeFromNib();
};

// Calls awakeFromNib on every glowing control under `root`.
void awakeGlowingControls(QWidget* root);

}  // namespace krt::ui::qt
