// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/qt/Glowing.h"

#include "ui/qt/Resources.h"

namespace krt::ui::qt {

namespace {

QFont terminalFont(const QFont& given) {
    loadTerminalFont();
    QFont f(kTerminalFontFamily);
    if (given.pointSizeF() > 0)
        f.setPointSizeF(given.pointSizeF());
    else if (given.pixelSize() > 0)
        f.setPixelSize(given.pixelSize());
    return f;
}

}  // namespace

void GlowingLabel::awakeFromNib() {
    setFont(terminalFont(font()));
}

void GlowingButton::awakeFromNib() {
    setFont(terminalFont(font()));
}

void awakeGlowingControls(QWidget* root) {
    for (auto* l : root->findChildren<GlowingLabel*>()) l->awakeFromNib();
    for (auto* b : root->findChildren<GlowingButton*>()) b->awakeFromNib();
}

}  // namespace krt::ui::qt
