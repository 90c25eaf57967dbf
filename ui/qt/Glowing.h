// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// A label and a button in the terminal-style font "GlassTTYVT220-Medium", at
// the point size their interface file gave them. Both draw themselves from
// their palettes (the theme's colours): the button as a rounded plate
// (Button) with its title (ButtonText), eliding a title too long for it when
// asked; the label, with a backing, on a rounded plate (Window) fitted to
// its text, so it stays readable over the circle trace.

#include <QLabel>
#include <QPushButton>

namespace krt::ui::qt {

class GlowingLabel : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;
    // After the interface file set the properties.
    void awakeFromNib();
    void setBacking(bool on);
    bool backing() const { return backing_; }
    // The plate's rectangle (empty without a backing or a text).
    QRect backingRect() const;

  protected:
    void paintEvent(QPaintEvent* e) override;

  private:
    bool backing_ = false;
};

class GlowingButton : public QPushButton {
    Q_OBJECT
  public:
    using QPushButton::QPushButton;
    void awakeFromNib();
    // A title wider than the button ends in "…" (the full title is the tooltip).
    void setElided(bool on);
    bool elided() const { return elided_; }
    // The title as drawn.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* e) override;

  private:
    QRect titleRect() const;
    bool elided_ = false;
};

// Calls awakeFromNib on every glowing control under `root`.
void awakeGlowingControls(QWidget* root);

}  // namespace krt::ui::qt
