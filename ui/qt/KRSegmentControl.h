// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// A segmented control drawn by itself: segments with titles, one selected,
// each enabled or not, in the note colours. A tap on the selected segment
// reports a change as well (valueChanged), which replays a palette note.

#include <QColor>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include "ui/KRColor.h"
#include "ui/qt/ThemePalettes.h"

namespace krt::ui::qt {

class KRSegmentControl : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QStringList segments READ segments WRITE setSegments)

  public:
    explicit KRSegmentControl(QWidget* parent = nullptr);

    QStringList segments() const { return titles_; }
    void setSegments(const QStringList& titles);
    int numberOfSegments() const { return static_cast<int>(titles_.size()); }
    void setTitle(int segment, const QString& title);
    QString titleForSegment(int segment) const;
    void setEnabledForSegment(int segment, bool enabled);
    bool isEnabledForSegment(int segment) const;
    // -1: none.
    void setSelectedSegmentIndex(int segment);
    int selectedSegmentIndex() const { return selected_; }
    void setColors(const SegmentColors& colors);
    const SegmentColors& colors() const { return colors_; }
    // The centre of a segment in the control (for tests and keyboard use).
    QPoint segmentCenter(int segment) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    void valueChanged();

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

  private:
    int segmentAt(double x) const;

    QStringList titles_;
    QVector<bool> enabled_;
    int selected_ = -1;
    int64_t currentSelectedSCIndex_ = -1;
    bool pressed_ = false;
    SegmentColors colors_;
};

}  // namespace krt::ui::qt
