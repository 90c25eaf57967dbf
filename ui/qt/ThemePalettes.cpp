// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/qt/ThemePalettes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace krt::ui::qt {

namespace {

Theme& theTheme() {
    static Theme theme = themeForPitchClass(9);
    return theme;
}

}  // namespace

QColor toQColor(const KRColor& c) {
    return QColor::fromRgbF(c.red, c.green, c.blue, c.alpha);
}

const Theme& currentTheme() {
    return theTheme();
}

void setCurrentTheme(const Theme& theme) {
    theTheme() = theme;
}

void useThemedStyle() {
    if (QApplication::style() && QApplication::style()->name().compare("fusion", Qt::CaseInsensitive) == 0)
        return;
    if (QStyle* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
}

QPalette panelPalette(const Theme& t) {
    QPalette p;
    const QColor background = toQColor(t.panelBackground), caption = toQColor(t.caption);
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::WindowText, caption);
    p.setColor(QPalette::Base, toQColor(t.buttonBackground));
    p.setColor(QPalette::AlternateBase, toQColor(t.buttonBackground));
    p.setColor(QPalette::Text, caption);
    p.setColor(QPalette::Button, toQColor(t.buttonBackground));
    p.setColor(QPalette::ButtonText, toQColor(t.buttonTitle));
    p.setColor(QPalette::Highlight, toQColor(t.pickerSelectedBackground));
    p.setColor(QPalette::HighlightedText, toQColor(t.pickerSelectedText));
    p.setColor(QPalette::ToolTipBase, background);
    p.setColor(QPalette::ToolTipText, caption);
    p.setColor(QPalette::PlaceholderText, caption.darker(140));
    QColor dim = caption;
    dim.setAlphaF(0.45f);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, dim);
    return p;
}

QPalette listPalette(const KRColor& text, const KRColor& background, const KRColor& selectedText,
                     const KRColor& selectedBackground) {
    QPalette p;
    p.setColor(QPalette::Base, toQColor(background));
    p.setColor(QPalette::Window, toQColor(background));
    p.setColor(QPalette::Text, toQColor(text));
    p.setColor(QPalette::WindowText, toQColor(text));
    p.setColor(QPalette::Highlight, toQColor(selectedBackground));
    p.setColor(QPalette::HighlightedText, toQColor(selectedText));
    p.setColor(QPalette::Button, toQColor(background));
    p.setColor(QPalette::ButtonText, toQColor(text));
    return p;
}

QPalette buttonPalette(const KRColor& title, const KRColor& background) {
    QPalette p;
    p.setColor(QPalette::Button, toQColor(background));
    p.setColor(QPalette::Window, toQColor(background));
    p.setColor(QPalette::ButtonText, toQColor(title));
    p.setColor(QPalette::WindowText, toQColor(title));
    QColor dim = toQColor(title);
    dim.setAlphaF(0.45f);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, dim);
    return p;
}

QPalette dialogPalette(const Theme& t) {
    QPalette p = panelPalette(t);
    p.setColor(QPalette::Window, toQColor(t.dialogBackground));
    p.setColor(QPalette::WindowText, toQColor(t.dialogText));
    p.setColor(QPalette::Text, toQColor(t.dialogText));
    p.setColor(QPalette::Base, toQColor(t.panelBackground));
    p.setColor(QPalette::ButtonText, toQColor(t.dialogText));
    return p;
}

void setPaletteTree(QWidget* w, const QPalette& palette) {
    if (!w) return;
    w->setPalette(palette);
    for (QWidget* child : w->findChildren<QWidget*>()) child->setPalette(palette);
}

QMessageBox* openConfirmBox(QWidget* parent, const char* objectName, const std::string& title,
                            const std::string& message, const std::string& no,
                            const std::string& yes, bool destructive, std::function<void()> onYes) {
    auto* box = new QMessageBox(parent);
    box->setObjectName(objectName);
    setPaletteTree(box, dialogPalette(currentTheme()));
    box->setWindowTitle(QString::fromStdString(title));
    box->setText(QString::fromStdString(title));
    box->setInformativeText(QString::fromStdString(message));
    QPushButton* noButton = box->addButton(QString::fromStdString(no), QMessageBox::RejectRole);
    QPushButton* yesButton = box->addButton(
        QString::fromStdString(yes), destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    yesButton->setObjectName("yesButton");
    box->setDefaultButton(destructive ? noButton : yesButton);
    box->setEscapeButton(noButton);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [box, yesButton, onYes](QAbstractButton* b) {
        if (b == yesButton && onYes) onYes();
        box->deleteLater();
    });
    box->open();
    return box;
}

}  // namespace krt::ui::qt
