// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The theme (ui/Theme.h) as the widgets' palettes: the one place where the
// note's colours reach a widget. No style sheet is used, so nothing overrides
// them; the Fusion style draws from the palettes as given.

#include <QPalette>

#include "ui/Theme.h"

#include <functional>
#include <string>

class QMessageBox;
class QWidget;

namespace krt::ui::qt {

QColor toQColor(const KRColor& c);

// The theme of the program's window (one window per process); dialogs made
// later take their colours from it. Starts as the theme of A.
const Theme& currentTheme();
void setCurrentTheme(const Theme& theme);

// Makes the Fusion style the application's (it draws with the palettes).
void useThemedStyle();

// Palettes by place.
QPalette panelPalette(const Theme& t);  // settings panel and help pages
QPalette listPalette(const KRColor& text, const KRColor& background, const KRColor& selectedText,
                     const KRColor& selectedBackground);
QPalette buttonPalette(const KRColor& title, const KRColor& background);
QPalette dialogPalette(const Theme& t);
// Gives `w` and every widget under it `palette`.
void setPaletteTree(QWidget* w, const QPalette& palette);

// A window-modal question in the theme's dialog colours with a cancel action
// `no` and an action `yes` ("yesButton"; destructive: `no` is the default),
// `onYes` run when `yes` is clicked. The box deletes itself when answered.
QMessageBox* openConfirmBox(QWidget* parent, const char* objectName, const std::string& title,
                            const std::string& message, const std::string& no,
                            const std::string& yes, bool destructive, std::function<void()> onYes);

}  // namespace krt::ui::qt
