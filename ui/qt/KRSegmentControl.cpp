// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/qt/KRSegmentControl.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "ui/KRControls.h"

namespace krt::ui::qt {

KRSegmentControl::KRSegmentControl(QWidget* parent) : QWidget(parent) {
    colors_.title = colorWithWhite(0.85f);
    colors_.background = colorWithWhite(0.11f);
    colors_.selectedTint = colorWithWhite(0.31f);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

void KRSegmentControl::setSegments(const QStringList& titles) {
    titles_ = titles;
    enabled_ = QVector<bool>(titles.size(), true);
    if (selected_ >= titles_.size()) selected_ = -1;
    updateGeometry();
    update();
}

void KRSegmentControl::setTitle(int segment, const QString& title) {
    if (segment < 0 || segment >= numberOfSegments()) return;
    titles_[segment] = title;
    update();
}

QString KRSegmentControl::titleForSegment(int segment) const {
    return segment >= 0 && segment < numberOfSegments() ? titles_[segment] : QString();
}

void KRSegmentControl::setEnabledForSegment(int segment, bool enabled) {
    if (segment < 0 || segment >= numberOfSegments()) return;
    enabled_[segment] = enabled;
    update();
}

bool KRSegmentControl::isEnabledForSegment(int segment) const {
    return segment >= 0 && segment < numberOfSegments() && enabled_[segment];
}

void KRSegmentControl::setSelectedSegmentIndex(int segment) {
    selected_ = segment >= 0 && segment < numberOfSegments() ? segment : -1;
    update();
}

void KRSegmentControl::setColors(const SegmentColors& colors) {
    colors_ = colors;
    update();
}

QPoint KRSegmentControl::segmentCenter(int segment) const {
    const double w = double(width()) / std::max(1, numberOfSegments());
    return QPoint(int(w * (segment + 0.5)), height() / 2);
}

QSize KRSegmentControl::sizeHint() const {
    const QFontMetrics fm(font());
    int w = 0;
    for (const auto& t : titles_) w = std::max(w, fm.horizontalAdvance(t) + 16);
    return QSize(std::max(1, numberOfSegments()) * w, fm.height() + 14);
}

QSize KRSegmentControl::minimumSizeHint() const {
    return QSize(numberOfSegments() * 24, QFontMetrics(font()).height() + 10);
}

int KRSegmentControl::segmentAt(double x) const {
    if (numberOfSegments() == 0 || width() <= 0) return -1;
    const int i = int(x / (double(width()) / numberOfSegments()));
    return std::clamp(i, 0, numberOfSegments() - 1);
}

void KRSegmentControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(r, 6, 6);
    p.fillPath(outline, toQColor(colors_.background));
    const int n = numberOfSegments();
    const double w = r.width() / std::max(1, n);
    p.setClipPath(outline);
    for (int i = 0; i < n; ++i) {
        const QRectF seg(r.left() + i * w, r.top(), w, r.height());
        if (i == selected_) p.fillRect(seg.adjusted(2, 2, -2, -2), toQColor(colors_.selectedTint));
        QColor title = toQColor(colors_.title);
        if (!enabled_[i]) title.setAlphaF(0.35);
        p.setPen(title);
        p.drawText(seg, Qt::AlignCenter, titles_[i]);
        if (i > 0) {
            p.setPen(QPen(toQColor(colors_.selectedTint), 1));
            p.drawLine(QPointF(seg.left(), seg.top() + 4), QPointF(seg.left(), seg.bottom() - 4));
        }
    }
    p.setClipping(false);
    p.setPen(QPen(toQColor(colors_.selectedTint), 1));
    p.drawPath(outline);
}

void KRSegmentControl::mousePressEvent(QMouseEvent* e) {
    // The selection when the touch began.
    currentSelectedSCIndex_ = selected_;
    pressed_ = e->button() == Qt::LeftButton;
}

void KRSegmentControl::mouseReleaseEvent(QMouseEvent* e) {
    if (!pressed_ || e->button() != Qt::LeftButton) return;
    pressed_ = false;
    const double x = e->position().x();
    if (!rect().contains(e->position().toPoint())) return;
    // The base handling: a tap on another enabled segment selects it.
    const int touched = segmentAt(x);
    if (touched >= 0 && touched != selected_ && isEnabledForSegment(touched)) {
        setSelectedSegmentIndex(touched);
        emit valueChanged();
    }
    // A tap on the segment that was selected already reports a change too.
    if (segmentRetapSendsValueChanged(
            float(x), float(width()), numberOfSegments(),
            [this](int64_t i) { return isEnabledForSegment(int(i)); }, currentSelectedSCIndex_,
            selected_))
        emit valueChanged();
}

}  // namespace krt::ui::qt
