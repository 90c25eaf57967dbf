// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/qt/TuningSystemRow.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QSignalBlocker>

#include "ui/qt/Glowing.h"

namespace krt::ui::qt {

namespace {

// As the panel's other captions: the terminal face at 11 points.
QLabel* caption(const QString& text, QWidget* parent) {
    auto* l = new GlowingLabel(text, parent);
    QFont f = l->font();
    f.setPointSize(11);
    l->setFont(f);
    l->awakeFromNib();
    l->setWordWrap(true);
    return l;
}

}  // namespace

TuningSystemRow::TuningSystemRow(QWidget* parent) : QWidget(parent) {
    setObjectName("tuningSystemBlock");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* title = caption("Tuning system (temperament, root key, stretch)", this);
    title->setObjectName("tuningTitleLbl");
    column->addWidget(title);
    auto* row = new QWidget(this);
    row->setObjectName("tuningRow");
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    temperament_ = new QComboBox(row);
    temperament_->setObjectName("temperamentCombo");
    root_ = new QComboBox(row);
    root_->setObjectName("rootCombo");
    for (const char* name : {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "G#", "A", "Bb", "B"})
        root_->addItem(name);
    stretch_ = new QCheckBox("Stretch", row);
    stretch_->setObjectName("stretchSwitch");
    for (QComboBox* c : {temperament_, root_}) {
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        c->setMinimumContentsLength(3);
        c->setFocusPolicy(Qt::NoFocus);
    }
    temperament_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    stretch_->setFocusPolicy(Qt::NoFocus);
    line->addWidget(temperament_, 1);
    line->addWidget(root_);
    line->addWidget(stretch_);
    column->addWidget(row);
    message_ = caption(QString(), this);
    message_->setObjectName("tuningMessageLbl");
    message_->hide();
    column->addWidget(message_);

    connect(temperament_, &QComboBox::activated, this, [this](int index) {
        if (controller_) controller_->temperamentChosen(index);
    });
    connect(root_, &QComboBox::activated, this, [this](int index) {
        if (controller_) controller_->rootChosen(index);
    });
    connect(stretch_, &QCheckBox::clicked, this, [this](bool on) {
        if (controller_) controller_->stretchChanged(on);
    });
}

TuningSystemRow* TuningSystemRow::insertInto(QWidget* content, const char* before) {
    auto* layout = qobject_cast<QVBoxLayout*>(content->layout());
    if (!layout) return nullptr;
    auto* row = new TuningSystemRow(content);
    QWidget* next = content->findChild<QWidget*>(before);
    const int at = next ? layout->indexOf(next) : -1;
    layout->insertWidget(at, row);
    return row;
}

void TuningSystemRow::setController(TuningSystemChoice* controller) {
    if (controller_ && controller_ != controller) controller_->setView(nullptr);
    controller_ = controller;
    if (controller_) controller_->setView(this);
}

void TuningSystemRow::setTemperaments(const std::vector<std::string>& titles, int selected) {
    const QSignalBlocker block(temperament_);
    temperament_->clear();
    for (const std::string& t : titles) temperament_->addItem(QString::fromStdString(t));
    temperament_->setCurrentIndex(selected);
    temperament_->setToolTip(temperament_->currentText());
}

void TuningSystemRow::setRoot(int pitchClass) {
    const QSignalBlocker block(root_);
    root_->setCurrentIndex(pitchClass);
}

void TuningSystemRow::setStretchOn(bool on) {
    const QSignalBlocker block(stretch_);
    stretch_->setChecked(on);
}

void TuningSystemRow::setMessage(const std::string& text) {
    message_->setText(QString::fromStdString(text));
    message_->setVisible(!text.empty());
}

void TuningSystemRow::chooseScalaFile() {
    const QString path = QFileDialog::getOpenFileName(
        window(), "Choose a Scala scale", QString(), "Scala scales (*.scl *.SCL);;All files (*)");
    if (controller_) controller_->scalaFileChosen(path.toStdString());
}

}  // namespace krt::ui::qt
