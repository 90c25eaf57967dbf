// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The interface's pictures, drawn by the program itself (at build time, by
// krt-make-pictures): note pictures "Top_<name>", "Bot_<name>" and the
// chromatic "<name><octave>" with their compact "ip_" variants, the help
// pages of "HelpMenu", and the program's icon.

#include <QImage>
#include <QString>

namespace krt::ui::qt {

// Pitch-class names as in the picture names ("C#").
QString pictureNoteName(int pitchClass);
QImage drawTopPicture(int pitchClass, bool compact);
QImage drawBotPicture(int pitchClass, bool compact);
QImage drawChromaticPicture(int pitchClass, int octave, bool compact);
// Help page `index` (0-based) of `count`.
QImage drawHelpPage(int index, int count);
inline constexpr int kHelpPageCount = 4;
QImage drawIcon(int size);

// Writes every picture under `resources` (pictures/, HelpMenu/, icons/);
// false with `error` when a file cannot be written.
bool writeAllPictures(const QString& resources, QString* error);

}  // namespace krt::ui::qt
