// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// krt-make-pictures: draws the interface's pictures, help pages and icon into
// a resources folder (run while building, with the offscreen platform).

#include <QGuiApplication>
#include <cstdio>
#include <cstring>

#include "ui/qt/Pictures.h"

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(argc == 2 ? stdout : stderr,
                     "usage: krt-make-pictures RESOURCES_DIR\n"
                     "Draws the note pictures (pictures/), help pages (HelpMenu/) and icons "
                     "(icons/).\n");
        return argc == 2 ? 0 : 2;
    }
    QGuiApplication app(argc, argv);
    QString error;
    if (!krt::ui::qt::writeAllPictures(QString::fromLocal8Bit(argv[1]), &error)) {
        std::fprintf(stderr, "krt-make-pictures: %s\n", error.toUtf8().constData());
        return 1;
    }
    return 0;
}
