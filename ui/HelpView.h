// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The help pages: the pictures of the resources' "HelpMenu" folder in name
// order, one page each, shown at start while the "showhelp" setting is true
// (CT). The widgets sit behind HelpPagesView.

#include <string>
#include <vector>

#include "ui/KRColor.h"
#include "ui/KRControls.h"

namespace krt {
class Settings;
}

namespace krt::ui {

class HelpPagesView {
  public:
    virtual ~HelpPagesView() = default;
    virtual void setHidden(bool hidden) = 0;
    // One page per picture path, in order.
    virtual void setPages(const std::vector<std::string>& picturePaths) = 0;
    virtual void setCurrentPage(int page) = 0;
    virtual void scrollToPage(int page) = 0;
};

class HelpView {
  public:
    HelpView(Settings& settings, HelpPagesView* view) : settings_(settings), view_(view) {}

    // First layout pass: hidden unless "showhelp", then the pages.
    void initVariable(const std::string& resourcesDirectory);
    void loadHelpMenu(const std::string& resourcesDirectory);
    // The close button: hidden, and no help at the next start.
    void closeBtnTouchUp();
    void pageControlChangePage(int page);
    // Page shown for a scroll offset: offset / width in single precision,
    // rounded half away from zero.
    static int updateCurrentPage(float offsetX, float width);
    void scrolledTo(float offsetX, float width);
    void changeColor(const KRColor&, const KRColor&, const KRColor&) {}

    const std::vector<std::string>& helpFiles() const { return helpFiles_; }
    const std::string& hmPath() const { return hmPath_; }
    int currentPage() const { return currentPage_; }
    KRUIControlState& controlState() { return state_; }

    // Name-sorted "*.png" entries of a folder (none when it is missing).
    static std::vector<std::string> sortedPictures(const std::string& folder);

  private:
    Settings& settings_;
    HelpPagesView* view_;
    KRUIControlState state_;
    std::vector<std::string> helpFiles_;
    std::string hmPath_;
    int currentPage_ = 0;
};

}  // namespace krt::ui
