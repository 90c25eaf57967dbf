// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/qt/Glowing.h"

#include <QPainter>
#include <QPainterPath>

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

constexpr int kPadX = 9, kPadY = 5;
constexpr double kRadius = 6;

}  // namespace

void GlowingLabel::awakeFromNib() {
    setFont(terminalFont(font()));
}

void GlowingLabel::setBacking(bool on) {
    backing_ = on;
    update();
}

QRect GlowingLabel::backingRect() const {
    if (!backing_ || text().isEmpty()) return {};
    const int flags = int(alignment()) | (wordWrap() ? int(Qt::TextWordWrap) : 0);
    const QRect area = contentsRect();
    QRect r = fontMetrics().boundingRect(area, flags, text());
    r.adjust(-kPadX, -kPadY + 2, kPadX, kPadY - 2);
    return r.intersected(rect());
}

void GlowingLabel::paintEvent(QPaintEvent* e) {
    if (const QRect plate = backingRect(); !plate.isEmpty()) {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(plate), kRadius, kRadius);
        p.fillPath(path, palette().color(QPalette::Window));
    }
    QLabel::paintEvent(e);
}

void GlowingButton::awakeFromNib() {
    setFont(terminalFont(font()));
}

void GlowingButton::setElided(bool on) {
    elided_ = on;
    updateGeometry();
    update();
}

QRect GlowingButton::titleRect() const {
    return rect().adjusted(kPadX, kPadY, -kPadX, -kPadY);
}

QString GlowingButton::shownText() const {
    if (!elided_) return text();
    return fontMetrics().elidedText(text(), Qt::ElideRight, titleRect().width());
}

QSize GlowingButton::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    return QSize(fm.horizontalAdvance(text()) + 2 * kPadX + 2, fm.height() + 2 * kPadY + 2);
}

QSize GlowingButton::minimumSizeHint() const {
    if (!elided_) return sizeHint();
    const QFontMetrics fm = fontMetrics();
    return QSize(fm.horizontalAdvance(QStringLiteral("MMM\u2026")) + 2 * kPadX + 2,
                 fm.height() + 2 * kPadY + 2);
}

void GlowingButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    QColor title = pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                             QPalette::ButtonText);
    QColor fill = pal.color(QPalette::Button);
    QPainterPath plate;
    plate.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    p.fillPath(plate, fill);
    if (isDown() || isChecked()) {
        QColor press = title;
        press.setAlphaF(0.22f);
        p.fillPath(plate, press);
    }
    QColor border = title;
    border.setAlphaF(border.alphaF() * 0.7f);
    p.setPen(QPen(border, 1));
    p.drawPath(plate);
    p.setPen(title);
    p.setFont(font());
    p.drawText(titleRect(), Qt::AlignCenter, shownText());
}

void awakeGlowingControls(QWidget* root) {
    for (auto* l : root->findChildren<GlowingLabel*>()) l->awakeFromNib();
    for (auto* b : root->findChildren<GlowingButton*>()) b->awakeFromNib();
}

}  // namespace krt::ui::qt
