// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/qt/PopoverWidget.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/qt/KRSegmentControl.h"
#include "ui/qt/KRUIControl.h"
#include "ui/qt/ThemePalettes.h"

namespace krt::ui::qt {

PopoverWidget::PopoverWidget(QWidget* window) : QWidget(window) {
    setObjectName("popoverBackdrop");
    hide();
    frame_ = new QFrame(this);
    frame_->setObjectName("popoverFrame");
    frame_->setFrameShape(QFrame::StyledPanel);
    frame_->setAutoFillBackground(true);
    loadInterfaceFile("KRPopoverController", frame_);
    list_ = frame_->findChild<QListWidget*>("tbView");
    menu_ = frame_->findChild<QWidget*>("menuView");
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (!controller_) return;
        const int row = list_->row(item);
        if (editing_) {
            controller_->requestDelete(row);  // a tap on a row while editing deletes it, if confirmed
            return;
        }
        controller_->didSelectRow(row);
    });
    // Enter on a row chooses it as a click does.
    connect(list_, &QListWidget::activated, this, [this](const QModelIndex& index) {
        if (controller_ && !editing_) controller_->didSelectRow(index.row());
    });
    const auto wire = [this](PopoverButton b, auto action) {
        connect(button(b), &QPushButton::clicked, this, [this, action] {
            if (controller_) action(*controller_);
        });
    };
    wire(PopoverButton::New, [](KRPopoverController& c) { c.new_clicked(); });
    wire(PopoverButton::Save, [](KRPopoverController& c) { c.save_clicked(); });
    wire(PopoverButton::Delete, [](KRPopoverController& c) { c.delete_clicked(); });
    wire(PopoverButton::Cancel, [](KRPopoverController& c) { c.cancel_clicked(); });
}

QPushButton* PopoverWidget::button(PopoverButton b) const {
    switch (b) {
        case PopoverButton::New:
            return frame_->findChild<QPushButton*>("btnNew");
        case PopoverButton::Save:
            return frame_->findChild<QPushButton*>("btnSave");
        case PopoverButton::Cancel:
            return frame_->findChild<QPushButton*>("btnCancel");
        default:
            return frame_->findChild<QPushButton*>("btnDelete");
    }
}

void PopoverWidget::present(QWidget* source) {
    source_ = source;
    setGeometry(parentWidget()->rect());
    place();
    show();
    raise();
    list_->setFocus();
}

void PopoverWidget::place() {
    const QRect area = rect();
    const int w = std::min(area.width() - 16, 380);
    const int h = std::min(area.height() / 2, 340);
    QRect src = source_ ? QRect(source_->mapTo(parentWidget(), QPoint(0, 0)), source_->size())
                        : QRect(area.center(), QSize(1, 1));
    const int x = std::clamp(src.center().x() - w / 2, 8, std::max(8, area.width() - w - 8));
    // Arrow down: the popover opens above its source.
    const int y = arrow_ == ArrowDirection::Down
                      ? std::max(4, src.top() - h - 4)
                      : std::min(src.bottom() + 4, area.height() - h - 4);
    frame_->setGeometry(x, y, w, h);
}

void PopoverWidget::setMenuHidden(bool hidden) {
    menu_->setHidden(hidden);
}

void PopoverWidget::setButtonHidden(PopoverButton b, bool hidden) {
    if (auto* btn = button(b)) btn->setHidden(hidden);
}

void PopoverWidget::setTableBottomConstraint(float) {}

void PopoverWidget::reloadList() {
    if (!controller_) return;
    const int current = list_->currentRow();
    list_->clear();
    for (int i = 0; i < controller_->numberOfRows(); ++i)
        list_->addItem(QString::fromStdString(controller_->rowText(i)));
    if (current >= 0 && current < list_->count()) list_->setCurrentRow(current);
}

void PopoverWidget::selectRow(int32_t row) {
    if (row < 0 || row >= list_->count()) {
        list_->clearSelection();
        list_->setCurrentRow(-1);
        return;
    }
    list_->setCurrentRow(row);
    list_->scrollToItem(list_->item(row), QAbstractItemView::PositionAtCenter);
}

void PopoverWidget::setEditing(bool editing) {
    editing_ = editing;
    list_->setProperty("editing", editing);
    for (int i = 0; i < list_->count(); ++i) {
        QString text = QString::fromStdString(controller_ ? controller_->rowText(i) : "");
        list_->item(i)->setText(editing ? QString::fromUtf8("\u2212 ") + text : text);
    }
}

void PopoverWidget::setDeleteTitle(const std::string& title) {
    button(PopoverButton::Delete)->setText(QString::fromStdString(title));
}

void PopoverWidget::dismiss(bool) {
    hide();
}

void PopoverWidget::presentNamePrompt(const NamePrompt& p) {
    if (prompt_) prompt_->deleteLater();
    auto* dialog = new QDialog(parentWidget());
    dialog->setObjectName("namePrompt");
    dialog->setPalette(dialogPalette(currentTheme()));
    dialog->setWindowTitle(QString::fromStdString(p.title));
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new QLabel(QString::fromStdString(p.title), dialog);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    promptText_ = new QLineEdit(dialog);
    promptText_->setObjectName("nameField");
    promptText_->setPlaceholderText(QString::fromStdString(p.placeholder));
    layout->addWidget(promptText_);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QString::fromStdString(p.cancelTitle), QDialogButtonBox::RejectRole);
    promptOk_ = buttons->addButton(QString::fromStdString(p.okTitle), QDialogButtonBox::AcceptRole);
    promptOk_->setObjectName("okButton");
    promptOk_->setEnabled(false);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(promptText_, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (controller_) controller_->textDidChanged(t.toStdString());
    });
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        if (controller_ && promptOk_->isEnabled())
            controller_->okClicked(promptText_->text().toStdString());
        dialog->deleteLater();
    });
    connect(dialog, &QDialog::rejected, dialog, &QObject::deleteLater);
    prompt_ = dialog;
    dialog->setModal(true);
    dialog->open();
}

void PopoverWidget::presentDeleteConfirm(const std::string& title, const std::string& message,
                                         const std::string& no, const std::string& yes,
                                         std::function<void()> onYes) {
    if (confirm_) confirm_->deleteLater();
    confirm_ = openConfirmBox(parentWidget(), "deleteConfirm", title, message, no, yes, true,
                              std::move(onYes));
}

void PopoverWidget::setNamePromptOkEnabled(bool enabled) {
    if (prompt_ && promptOk_) promptOk_->setEnabled(enabled);
}

void PopoverWidget::applyColors(const PopoverColors&) {
    // The window's theme colours the popover (applyTheme), contrast checked.
}

void PopoverWidget::applyTheme(const Theme& t) {
    const QPalette list = listPalette(t.listText, t.listBackground, t.listSelectedText,
                                      t.listSelectedBackground);
    frame_->setPalette(list);
    list_->setPalette(list);
    menu_->setAutoFillBackground(true);
    const QPalette menu = buttonPalette(t.menuButtonTitle, t.menuBackground);
    menu_->setPalette(menu);
    for (auto* b : menu_->findChildren<QPushButton*>()) b->setPalette(menu);
}

void PopoverWidget::mousePressEvent(QMouseEvent*) {
    // A click beside the popover closes it.
    if (controller_)
        controller_->dismiss();
    else
        hide();
}

void PopoverWidget::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        if (controller_) controller_->dismiss();
        return;
    }
    QWidget::keyPressEvent(e);
}

}  // namespace krt::ui::qt
