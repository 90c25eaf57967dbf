// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The preset popover's widgets: a list with New, Save, Delete and Cancel in a
// frame beside its source view, over a backdrop that closes it when clicked;
// the name prompt of New. The logic is KRPopoverController's.

#include <QDialog>
#include <QFrame>
#include <QPointer>

#include "ui/KRPopoverController.h"
#include "ui/Theme.h"

class QListWidget;
class QPushButton;
class QLineEdit;
class QMessageBox;

namespace krt::ui::qt {

class PopoverWidget : public QWidget, public PopoverView {
    Q_OBJECT
  public:
    explicit PopoverWidget(QWidget* window);
    void setController(KRPopoverController* controller) { controller_ = controller; }
    // Shows the popover pointing at `source` (a widget of the window).
    void present(QWidget* source);

    void setMenuHidden(bool hidden) override;
    void setButtonHidden(PopoverButton button, bool hidden) override;
    void setTableBottomConstraint(float value) override;
    void setSaveButtonConstraint(float) override {}
    void setArrowDirection(ArrowDirection direction) override { arrow_ = direction; }
    void reloadList() override;
    void selectRow(int32_t row) override;
    void setEditing(bool editing) override;
    void setDeleteTitle(const std::string& title) override;
    void dismiss(bool animated) override;
    void presentNamePrompt(const NamePrompt& prompt) override;
    void setNamePromptOkEnabled(bool enabled) override;
    void presentDeleteConfirm(const std::string& title, const std::string& message,
                              const std::string& no, const std::string& yes,
                              std::function<void()> onYes) override;
    QMessageBox* deleteConfirm() const { return confirm_; }
    void applyColors(const PopoverColors& colors) override;
    // The list, the menu bar and its buttons from the window's theme.
    void applyTheme(const Theme& theme);

    QListWidget* list() const { return list_; }
    QFrame* frame() const { return frame_; }
    QDialog* namePrompt() const { return prompt_; }
    QPushButton* button(PopoverButton b) const;
    bool editing() const { return editing_; }

  protected:
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

  private:
    void place();

    KRPopoverController* controller_ = nullptr;
    QFrame* frame_ = nullptr;
    QListWidget* list_ = nullptr;
    QWidget* menu_ = nullptr;
    QPointer<QWidget> source_;
    QPointer<QDialog> prompt_;
    QPointer<QMessageBox> confirm_;
    QPushButton* promptOk_ = nullptr;
    QLineEdit* promptText_ = nullptr;
    ArrowDirection arrow_ = ArrowDirection::Up;
    bool editing_ = false;
};

}  // namespace krt::ui::qt
