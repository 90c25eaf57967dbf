// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The settings panel's tuning-system row: the temperament list (with "Scala
// file..." opening a file dialog), the root key and a stretch switch, and a
// line for a refused Scala file. It only shows what TuningSystemChoice tells
// it and hands the choices back.

#include <QWidget>

#include "ui/TuningSystemChoice.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QVBoxLayout;

namespace krt::ui::qt {

class TuningSystemRow : public QWidget, public TuningSystemRowView {
    Q_OBJECT
  public:
    explicit TuningSystemRow(QWidget* parent = nullptr);
    // Puts a row into the panel content `content` (a vertical layout) before
    // its widget `before` (at the end when there is none); the row made.
    static TuningSystemRow* insertInto(QWidget* content, const char* before);
    // The controller (null: none); the row shows its choice at once.
    void setController(TuningSystemChoice* controller);

    void setTemperaments(const std::vector<std::string>& titles, int selected) override;
    void setRoot(int pitchClass) override;
    void setStretchOn(bool on) override;
    void setMessage(const std::string& text) override;
    void chooseScalaFile() override;

  private:
    TuningSystemChoice* controller_ = nullptr;
    QComboBox* temperament_;
    QComboBox* root_;
    QCheckBox* stretch_;
    QLabel* message_;
};

}  // namespace krt::ui::qt
