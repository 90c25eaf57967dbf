// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/qt/ScreenSaver.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace krt::ui::qt {

void ScreenSaverInhibitor::setIdleTimerDisabled(bool disabled) {
    if (disabled == (cookie_ != 0)) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusInterface saver("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                         "org.freedesktop.ScreenSaver", bus);
    if (!saver.isValid()) return;
    if (disabled) {
        QDBusReply<uint32_t> reply = saver.call("Inhibit", "KRTuner", "Tuning");
        if (reply.isValid()) cookie_ = reply.value();
    } else {
        saver.call("UnInhibit", cookie_);
        cookie_ = 0;
    }
}

}  // namespace krt::ui::qt
