// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The help pages' widgets: the pictures side by side in a paged scroll area,
// a page indicator and a close button. The logic is HelpView's.

#include <QVector>
#include <memory>

#include "ui/HelpView.h"
#include "ui/Theme.h"
#include "ui/qt/KRUIControl.h"

class QLabel;
class QScrollArea;

namespace krt::ui::qt {

// Dots, one per page, the current one filled; a click on a dot changes page.
class KRPageControl : public QWidget {
    Q_OBJECT
  public:
    explicit KRPageControl(QWidget* parent = nullptr);
    void setNumberOfPages(int n);
    int numberOfPages() const { return pages_; }
    void setCurrentPage(int page);
    int currentPage() const { return current_; }
    QSize sizeHint() const override;
  signals:
    void pageChanged(int page);

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

  private:
    int pages_ = 0;
    int current_ = 0;
};

class HelpViewWidget : public KRUIControl, public HelpPagesView {
    Q_OBJECT
  public:
    HelpViewWidget(Settings& settings, QWidget* parent = nullptr);
    HelpView& controller() { return *help_; }
    // The page's black and the Close button from the window's theme.
    void applyTheme(const Theme& theme);

    void setHidden(bool hidden) override { QWidget::setHidden(hidden); }
    void setPages(const std::vector<std::string>& picturePaths) override;
    void setCurrentPage(int page) override;
    void scrollToPage(int page) override;

  protected:
    void initVariable() override;
    void forceUpdateUI() override { layoutHelpViews(); }
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

  private:
    void layoutHelpViews();

    std::unique_ptr<HelpView> help_;
    QScrollArea* scrollView_;
    KRPageControl* pageControl_;
    QWidget* pagesHost_;
    QVector<QLabel*> helpViews_;
    QVector<QPixmap> pictures_;
};

}  // namespace krt::ui::qt
