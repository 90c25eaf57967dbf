// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/HelpView.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "platform/Paths.h"
#include "tuner/Settings.h"

namespace krt::ui {

std::vector<std::string> HelpView::sortedPictures(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto& path = it->path();
        if (path.extension() == ".png") names.push_back(path.filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void HelpView::initVariable(const std::string& resourcesDirectory) {
    if (view_) view_->setHidden(!settings_.getShowHelp());
    loadHelpMenu(resourcesDirectory);
}

void HelpView::loadHelpMenu(const std::string& resourcesDirectory) {
    hmPath_ = paths::join(resourcesDirectory, "HelpMenu");
    helpFiles_ = sortedPictures(hmPath_);
    std::vector<std::string> full;
    for (const auto& name : helpFiles_) full.push_back(paths::join(hmPath_, name));
    currentPage_ = 0;
    if (view_) {
        view_->setPages(full);
        view_->setCurrentPage(0);
    }
}

void HelpView::closeBtnTouchUp() {
    if (view_) view_->setHidden(true);
    settings_.setShowHelp(false);
}

void HelpView::pageControlChangePage(int page) {
    currentPage_ = page;
    if (view_) view_->scrollToPage(page);
}

int HelpView::updateCurrentPage(float offsetX, float width) {
    if (!(width > 0)) return 0;
    const float page = offsetX / width;
    return static_cast<int>(std::lround(page));
}

void HelpView::scrolledTo(float offsetX, float width) {
    currentPage_ = updateCurrentPage(offsetX, width);
    if (view_) view_->setCurrentPage(currentPage_);
}

}  // namespace krt::ui
