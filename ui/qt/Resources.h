// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Where the interface finds its pictures and font (CT).

#include <QPixmap>
#include <QString>

namespace krt::ui::qt {

// The resources folder (KRTUNER_RESOURCES, the installed share folder, or the build tree's).
QString resourcesPath();
// A note picture of the resources' "pictures" folder by name; ".png" is added
// when the name has no extension. A null pixmap when missing.
QPixmap pictureNamed(const QString& name);
// The terminal-style font, registered under the family name "GlassTTYVT220-Medium".
// True when the font file was found.
bool loadTerminalFont();
inline constexpr const char* kTerminalFontFamily = "GlassTTYVT220-Medium";

}  // namespace krt::ui::qt
