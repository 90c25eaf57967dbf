// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/qt/HelpViewWidget.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "ui/qt/Resources.h"
#include "ui/qt/ThemePalettes.h"

namespace krt::ui::qt {

KRPageControl::KRPageControl(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void KRPageControl::setNumberOfPages(int n) {
    pages_ = std::max(0, n);
    current_ = std::clamp(current_, 0, std::max(0, pages_ - 1));
    updateGeometry();
    update();
}

void KRPageControl::setCurrentPage(int page) {
    current_ = std::clamp(page, 0, std::max(0, pages_ - 1));
    update();
}

QSize KRPageControl::sizeHint() const {
    return QSize(std::max(1, pages_) * 18, 18);
}

void KRPageControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < pages_; ++i) {
        const QPointF c(9 + 18 * i, height() / 2.0);
        p.setPen(QPen(Qt::white, 1));
        p.setBrush(i == current_ ? QBrush(Qt::white) : QBrush(Qt::NoBrush));
        p.drawEllipse(c, 4.5, 4.5);
    }
}

void KRPageControl::mousePressEvent(QMouseEvent* e) {
    const int page = int(e->position().x() / 18);
    if (page >= 0 && page < pages_) {
        setCurrentPage(page);
        emit pageChanged(page);
    }
}

HelpViewWidget::HelpViewWidget(Settings& settings, QWidget* parent)
    : KRUIControl("HelpView", parent) {
    setObjectName("helpView");
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    help_ = std::make_unique<HelpView>(settings, this);
    scrollView_ = outlet<QScrollArea>("scrollView");
    pageControl_ = outlet<KRPageControl>("pageControl");
    pagesHost_ = new QWidget;
    scrollView_->setWidget(pagesHost_);
    connect(outlet<QPushButton>("doneBtn"), &QPushButton::clicked, this,
            [this] { help_->closeBtnTouchUp(); });
    connect(pageControl_, &KRPageControl::pageChanged, this,
            [this](int page) { help_->pageControlChangePage(page); });
    connect(scrollView_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        help_->scrolledTo(float(value), float(scrollView_->viewport()->width()));
    });
    setFocusPolicy(Qt::StrongFocus);
}

void HelpViewWidget::applyTheme(const Theme& t) {
    const QPalette p = panelPalette(t);
    setPalette(p);
    setPaletteTree(content(), p);
}

void HelpViewWidget::initVariable() {
    help_->initVariable(resourcesPath().toStdString());
}

void HelpViewWidget::setPages(const std::vector<std::string>& picturePaths) {
    qDeleteAll(helpViews_);
    helpViews_.clear();
    pictures_.clear();
    for (const auto& path : picturePaths) {
        auto* view = new QLabel(pagesHost_);
        view->setAlignment(Qt::AlignCenter);
        pictures_.push_back(QPixmap(QString::fromStdString(path)));
        helpViews_.push_back(view);
        view->show();
    }
    pageControl_->setNumberOfPages(int(picturePaths.size()));
    layoutHelpViews();
}

void HelpViewWidget::layoutHelpViews() {
    const QSize page = scrollView_->viewport()->size();
    pagesHost_->resize(page.width() * std::max<qsizetype>(1, helpViews_.size()), page.height());
    for (int i = 0; i < helpViews_.size(); ++i) {
        helpViews_[i]->setGeometry(page.width() * i, 0, page.width(), page.height());
        if (!pictures_[i].isNull())
            helpViews_[i]->setPixmap(
                pictures_[i].scaled(page, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    scrollToPage(help_->currentPage());
}

void HelpViewWidget::setCurrentPage(int page) {
    pageControl_->setCurrentPage(page);
}

void HelpViewWidget::scrollToPage(int page) {
    scrollView_->horizontalScrollBar()->setValue(scrollView_->viewport()->width() * page);
}

void HelpViewWidget::keyPressEvent(QKeyEvent* e) {
    const int pages = int(helpViews_.size());
    if (e->key() == Qt::Key_Right && help_->currentPage() + 1 < pages)
        help_->pageControlChangePage(help_->currentPage() + 1);
    else if (e->key() == Qt::Key_Left && help_->currentPage() > 0)
        help_->pageControlChangePage(help_->currentPage() - 1);
    else if (e->key() == Qt::Key_Escape)
        help_->closeBtnTouchUp();
    else
        KRUIControl::keyPressEvent(e);
}

void HelpViewWidget::wheelEvent(QWheelEvent* e) {
    const int pages = int(helpViews_.size());
    const int step = e->angleDelta().y() < 0 || e->angleDelta().x() < 0 ? 1 : -1;
    const int page = std::clamp(help_->currentPage() + step, 0, std::max(0, pages - 1));
    help_->pageControlChangePage(page);
}

}  // namespace krt::ui::qt
