// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/qt/Resources.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QHash>

#include "platform/Log.h"
#include "platform/Paths.h"

namespace krt::ui::qt {

QString resourcesPath() {
    return QString::fromStdString(krt::paths::resourcesDirectory());
}

QPixmap pictureNamed(const QString& name) {
    static QHash<QString, QPixmap> cache;
    QString file = name;
    if (!file.contains('.')) file += ".png";
    auto it = cache.find(file);
    if (it != cache.end()) return *it;
    QPixmap pixmap(resourcesPath() + "/pictures/" + file);
    cache.insert(file, pixmap);
    return pixmap;
}

bool loadTerminalFont() {
    static const bool loaded = [] {
        const QString path = resourcesPath() + "/fonts/GlassTTYVT220-Medium.ttf";
        const int id = QFontDatabase::addApplicationFont(path);
        if (id < 0) {
            krt::log("font %s not found; the platform's substitute is used",
                     path.toUtf8().constData());
            return false;
        }
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty()) return false;
        // The interface asks for the font by this name.
        if (families.first() != kTerminalFontFamily)
            QFont::insertSubstitution(kTerminalFontFamily, families.first());
        return true;
    }();
    return loaded;
}

}  // namespace krt::ui::qt
