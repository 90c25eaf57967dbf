// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/qt/KRUIControl.h"

#include <QHash>
#include <QVBoxLayout>

#include "ui/qt/Glowing.h"
#include "ui_HelpView_iPad.h"
#include "ui_KRPopoverController.h"
#include "ui_MainScreen.h"
#include "ui_MainScreen_iPad.h"
#include "ui_SettingContent.h"
#include "ui_SettingContent_iPad.h"
#include "ui_SettingView.h"
#include "ui_SettingView_iPad.h"

namespace krt::ui::qt {

namespace {

template <class Form>
FormSetup setupOf() {
    return [](QWidget* owner) {
        // The generated object lives as long as its widgets need none of it.
        Form form;
        form.setupUi(owner);
    };
}

const QHash<QString, FormSetup>& forms() {
    static const QHash<QString, FormSetup> table = {
        {"MainScreen", setupOf<Ui::MainScreen>()},
        {"MainScreen_iPad", setupOf<Ui::MainScreen_iPad>()},
        {"SettingView", setupOf<Ui::SettingView>()},
        {"SettingView_iPad", setupOf<Ui::SettingView_iPad>()},
        {"SettingContent", setupOf<Ui::SettingContent>()},
        {"SettingContent_iPad", setupOf<Ui::SettingContent_iPad>()},
        {"HelpView_iPad", setupOf<Ui::HelpView_iPad>()},
        {"KRPopoverController", setupOf<Ui::KRPopoverController>()},
    };
    return table;
}

Idiom idiomInUse = Idiom::Phone;

}  // namespace

bool hasInterfaceFile(const QString& name) {
    return forms().contains(name);
}

bool loadInterfaceFile(const QString& name, QWidget* owner) {
    auto it = forms().find(name);
    if (it == forms().end()) return false;
    (*it)(owner);
    awakeGlowingControls(owner);
    return true;
}

Idiom currentIdiom() {
    return idiomInUse;
}
void setCurrentIdiom(Idiom idiom) {
    idiomInUse = idiom;
}

KRUIControl::KRUIControl(const QString& typeName, QWidget* parent)
    : QWidget(parent), typeName_(typeName) {
    // The content fills the control.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    loadContent();
}

void KRUIControl::loadContent() {
    const InterfaceChoice choice = chooseInterfaceFile(
        typeName_.toStdString(), currentIdiom(),
        [](const std::string& n) { return hasInterfaceFile(QString::fromStdString(n)); });
    isUseIphoneInterface_ = choice.IsUseIphoneInterface;
    content_ = new QWidget(this);
    loadInterfaceFile(QString::fromStdString(choice.fileName), content_);
    content_->setAutoFillBackground(false);
    layout()->addWidget(content_);
}

void KRUIControl::reloadInterface() {
    delete content_;
    content_ = nullptr;
    loadContent();
}

void KRUIControl::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    layoutSubviews();
}

void KRUIControl::ensureInitialized() {
    if (state_.initCount == 0) layoutSubviews();
}

void KRUIControl::layoutSubviews() {
    if (state_.layoutSubviews() == KRUIControlState::Pass::InitVariable)
        initVariable();
    else
        forceUpdateUI();
}

}  // namespace krt::ui::qt
