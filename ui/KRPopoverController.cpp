// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/KRPopoverController.h"

namespace krt::ui {

std::unique_ptr<KRPopoverController> KRPopoverController::createPopoverControllerWithDataSource(
    std::vector<PopoverItem> list, SourceView sourceView, KRPopoverControllerDelegate* delegate) {
    auto controller = std::make_unique<KRPopoverController>();
    controller->dataSource_ = std::move(list);
    controller->delegate_ = delegate;
    controller->sourceView_ = sourceView;
    controller->arrow_ = ArrowDirection::Up;
    return controller;
}

void KRPopoverController::resetPopoverController(KRPopoverController& c,
                                                 std::vector<PopoverItem> list,
                                                 SourceView sourceView, int32_t selectedIndex,
                                                 bool canEdit, Idiom idiom) {
    PopoverView* v = c.view_;
    // 1. buttons and constraints by editing permission and idiom
    if (v) {
        if (idiom == Idiom::Tablet) {
            if (canEdit) {
                v->setTableBottomConstraint(44);
                v->setMenuHidden(false);
                v->setButtonHidden(PopoverButton::Cancel, true);
            } else {
                v->setMenuHidden(true);
                v->setTableBottomConstraint(0);
            }
        } else if (canEdit) {
            v->setTableBottomConstraint(44);
            v->setMenuHidden(false);
            v->setSaveButtonConstraint(0);
            for (auto b : {PopoverButton::New, PopoverButton::Save, PopoverButton::Delete,
                           PopoverButton::Cancel})
                v->setButtonHidden(b, false);
        } else {
            v->setSaveButtonConstraint(0);
            v->setMenuHidden(false);
            for (auto b : {PopoverButton::New, PopoverButton::Save, PopoverButton::Delete})
                v->setButtonHidden(b, true);
            v->setButtonHidden(PopoverButton::Cancel, false);
        }
    }
    // 2.
    c.dataSource_ = std::move(list);
    c.sourceView_ = sourceView;
    c.selectedIndex_ = selectedIndex;
    c.canEdit_ = canEdit;
    // 3. open above a source in the lower half of the root view
    c.arrow_ = ArrowDirection::Up;
    if (c.myRootViewController_) {
        const float y = sourceView.windowY;
        const float below = c.myRootViewController_->rootViewHeight() - y;
        if (!(below > y)) c.arrow_ = ArrowDirection::Down;
    }
    // 4.-5.
    c.editing_ = false;
    if (v) {
        v->setArrowDirection(c.arrow_);
        v->setEditing(false);
        v->setDeleteTitle("Delete");
        v->reloadList();
        v->selectRow(selectedIndex >= 0 && selectedIndex < c.numberOfRows() ? selectedIndex : -1);
    }
}

void KRPopoverController::changeElementColors(const KRColor& c, const KRColor& b) {
    tbHighlightTextColor_ = colorWithWhite(0.0f);
    tbSelectedBGColor_ = c;
    if (!view_) return;
    PopoverColors colors;
    colors.listBackground = b;
    colors.menuBackground = c;
    colors.buttonTitle = colorWithWhite(0.0f);
    colors.text = tbTextColor_;
    colors.highlightText = tbHighlightTextColor_;
    colors.selectedBackground = tbSelectedBGColor_;
    colors.viewBackground = b;
    view_->applyColors(colors);
    view_->reloadList();
}

void KRPopoverController::didSelectRow(int32_t row) {
    if (row < 0 || row >= numberOfRows()) return;
    const PopoverItem item = dataSource_[row];
    if (view_) view_->dismiss(false);
    if (delegate_) delegate_->KRPopoverController_ValueIsSelectedAtIndex(row, item, sourceView_);
}

void KRPopoverController::commitDelete(int32_t row) {
    if (row < 0 || row >= numberOfRows()) return;
    const PopoverItem item = dataSource_[row];
    if (delegate_) delegate_->KRPopoverController_ValueIsDeletedAtIndex(row, item, sourceView_);
    dataSource_.erase(dataSource_.begin() + row);
    if (view_) view_->reloadList();
}

void KRPopoverController::requestDelete(int32_t row) {
    if (row < 0 || row >= numberOfRows()) return;
    const std::string name = dataSource_[row].displayvalue;
    if (!view_) return;
    view_->presentDeleteConfirm(
        "Delete preset", "Delete \"" + name + "\"? Its file is removed; this cannot be undone.",
        "Cancel", "Delete", [this, name] {
            // The row by its name: the list may have changed meanwhile.
            for (int32_t i = 0; i < numberOfRows(); ++i)
                if (dataSource_[i].displayvalue == name) return commitDelete(i);
        });
}

void KRPopoverController::delete_clicked() {
    editing_ = !editing_;
    if (!view_) return;
    view_->setEditing(editing_);
    view_->setDeleteTitle(editing_ ? "Done" : "Delete");
}

void KRPopoverController::new_clicked() {
    if (view_) view_->dismiss(false);
    promptShown_ = false;
    promptOkEnabled_ = false;
    if (!myRootViewController_) return;
    promptShown_ = true;
    if (view_) view_->presentNamePrompt(NamePrompt{});
}

void KRPopoverController::textDidChanged(const std::string& text) {
    if (!delegate_) return;
    promptOkEnabled_ = delegate_->KRPopoverController_NewValueIsCreating(text, sourceView_);
    if (view_) view_->setNamePromptOkEnabled(promptOkEnabled_);
}

void KRPopoverController::okClicked(const std::string& text) {
    promptShown_ = false;
    // The prompt offers OK only for a text the delegate accepted; a text that
    // changed since is asked again.
    if (!delegate_ || !delegate_->KRPopoverController_NewValueIsCreating(text, sourceView_)) return;
    delegate_->KRPopoverController_NewValueIsCreated(text, sourceView_);
}

void KRPopoverController::save_clicked() {
    dismiss();
    if (delegate_) delegate_->KRPopoverController_SaveIsClicked();
}

void KRPopoverController::cancel_clicked() {
    dismiss();
}

void KRPopoverController::dismiss() {
    if (view_) view_->dismiss(true);
}

}  // namespace krt::ui
