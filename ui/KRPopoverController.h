// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// A small list shown as a popover beside a source view, with New (a name
// prompt), Save, Delete (editing mode) and Cancel. It decides nothing itself:
// selections, deletions, name checks, creations and saves go to its delegate
// (CT). The widgets sit behind PopoverView.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/KRColor.h"
#include "ui/KRControls.h"

namespace krt::ui {

// A listed object: what the list shows is its "displayvalue".
struct PopoverItem {
    std::string displayvalue;
};

// The view the popover points at, with its frame origin's vertical position
// in window coordinates.
struct SourceView {
    const void* handle = nullptr;
    float windowY = 0;
};

class KRPopoverControllerDelegate {
  public:
    virtual ~KRPopoverControllerDelegate() = default;
    virtual void KRPopoverController_ValueIsSelectedAtIndex(int32_t row, const PopoverItem& object,
                                                            const SourceView& view) = 0;
    virtual void KRPopoverController_ValueIsDeletedAtIndex(int32_t row, const PopoverItem& object,
                                                           const SourceView& view) = 0;
    virtual bool KRPopoverController_NewValueIsCreating(const std::string& text,
                                                        const SourceView& view) = 0;
    virtual void KRPopoverController_NewValueIsCreated(const std::string& text,
                                                       const SourceView& view) = 0;
    virtual void KRPopoverController_SaveIsClicked() = 0;
};

// The window's root view: its height decides the arrow, and it presents the prompt.
class PopoverRoot {
  public:
    virtual ~PopoverRoot() = default;
    virtual float rootViewHeight() const = 0;
};

enum class ArrowDirection { Up, Down };
enum class PopoverButton { New, Save, Cancel, Delete };

struct NamePrompt {
    std::string title = "Veltaro";
    std::string message;
    std::string placeholder = "Please input a name here...";
    std::string cancelTitle = "Cancel";
    std::string okTitle = "OK";
};

struct PopoverColors {
    KRColor listBackground, menuBackground, buttonTitle, text, highlightText, selectedBackground,
        viewBackground;
};

class PopoverView {
  public:
    virtual ~PopoverView() = default;
    virtual void setMenuHidden(bool hidden) = 0;
    virtual void setButtonHidden(PopoverButton button, bool hidden) = 0;
    virtual void setTableBottomConstraint(float value) = 0;
    virtual void setSaveButtonConstraint(float value) = 0;
    virtual void setArrowDirection(ArrowDirection direction) = 0;
    virtual void reloadList() = 0;
    // Selects a row without animation, scrolled to the middle (-1: none).
    virtual void selectRow(int32_t row) = 0;
    virtual void setEditing(bool editing) = 0;
    virtual void setDeleteTitle(const std::string& title) = 0;
    virtual void dismiss(bool animated) = 0;
    // Shows the name prompt with its OK action disabled.
    virtual void presentNamePrompt(const NamePrompt& prompt) = 0;
    virtual void setNamePromptOkEnabled(bool enabled) = 0;
    // A confirmation with a cancel action `no` and a destructive action `yes`.
    virtual void presentDeleteConfirm(const std::string& title, const std::string& message,
                                      const std::string& no, const std::string& yes,
                                      std::function<void()> onYes) = 0;
    virtual void applyColors(const PopoverColors& colors) = 0;
};

class KRPopoverController {
  public:
    KRPopoverController() = default;
    // A new controller (the list, source view and delegate may be empty).
    static std::unique_ptr<KRPopoverController> createPopoverControllerWithDataSource(
        std::vector<PopoverItem> list, SourceView sourceView,
        KRPopoverControllerDelegate* delegate);
    // Prepares a controller for presentation.
    static void resetPopoverController(KRPopoverController& controller,
                                       std::vector<PopoverItem> list, SourceView sourceView,
                                       int32_t selectedIndex, bool canEdit, Idiom idiom);

    void setView(PopoverView* view) { view_ = view; }
    void setDelegate(KRPopoverControllerDelegate* d) { delegate_ = d; }
    void setMyRootViewController(PopoverRoot* root) { myRootViewController_ = root; }
    void changeElementColors(const KRColor& c, const KRColor& b);

    // Actions.
    void new_clicked();
    void save_clicked();
    void cancel_clicked();
    void delete_clicked();
    void textDidChanged(const std::string& text);
    void okClicked(const std::string& text);
    void dismiss();

    // The list.
    int32_t numberOfRows() const { return static_cast<int32_t>(dataSource_.size()); }
    const std::string& rowText(int32_t row) const { return dataSource_.at(row).displayvalue; }
    void didSelectRow(int32_t row);
    // Swipe-to-delete and delete-while-editing.
    void commitDelete(int32_t row);
    // A row tapped while editing: asks first; the row goes (commitDelete)
    // only when the deletion is confirmed.
    void requestDelete(int32_t row);
    bool isEditing() const { return editing_; }

    const std::vector<PopoverItem>& dataSource() const { return dataSource_; }
    const SourceView& sourceView() const { return sourceView_; }
    int32_t selectedIndex() const { return selectedIndex_; }
    bool canEdit() const { return canEdit_; }
    ArrowDirection arrowDirection() const { return arrow_; }
    const KRColor& tbTextColor() const { return tbTextColor_; }
    const KRColor& tbHighlightTextColor() const { return tbHighlightTextColor_; }
    const KRColor& tbSelectedBGColor() const { return tbSelectedBGColor_; }
    bool promptShown() const { return promptShown_; }
    bool promptOkEnabled() const { return promptOkEnabled_; }

  private:
    PopoverView* view_ = nullptr;
    KRPopoverControllerDelegate* delegate_ = nullptr;
    PopoverRoot* myRootViewController_ = nullptr;
    std::vector<PopoverItem> dataSource_;
    SourceView sourceView_;
    int32_t selectedIndex_ = -1;
    bool canEdit_ = false;
    bool editing_ = false;
    ArrowDirection arrow_ = ArrowDirection::Up;
    KRColor tbTextColor_ = colorWithWhite(73.0f / 255.0f);
    KRColor tbHighlightTextColor_ = {161.0f / 255.0f, 214.0f / 255.0f, 231.0f / 255.0f, 1.0f};
    KRColor tbSelectedBGColor_ = colorWithWhite(73.0f / 255.0f);
    bool promptShown_ = false;
    bool promptOkEnabled_ = false;
};

}  // namespace krt::ui
