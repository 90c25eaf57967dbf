// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The base of the interface's controls: a widget that fills itself from an
// interface file chosen by the window's size class (compact files for small
// windows, regular "<type>_iPad" files for large ones, the regular file when a
// type has no compact one) and builds its contents at its first layout pass.

#include <QWidget>
#include <functional>

#include "ui/KRControls.h"

namespace krt::ui::qt {

// The compiled interface files, by name ("SettingContent", "SettingContent_iPad").
using FormSetup = std::function<void(QWidget*)>;
bool hasInterfaceFile(const QString& name);
// Builds the file's widgets into `owner`; false when there is no such file.
bool loadInterfaceFile(const QString& name, QWidget* owner);

// The size class of the program's window.
Idiom currentIdiom();
void setCurrentIdiom(Idiom idiom);

class KRUIControl : public QWidget {
    Q_OBJECT
  public:
    // Loads the interface file of `typeName` for the current idiom.
    KRUIControl(const QString& typeName, QWidget* parent = nullptr);

    bool IsUseIphoneInterface() const { return isUseIphoneInterface_; }
    QWidget* content() const { return content_; }
    // A child of the interface file by object name.
    template <class T>
    T* outlet(const char* name) const {
        return content_ ? content_->findChild<T*>(name) : nullptr;
    }
    // Runs the first layout pass now when it has not run yet.
    void ensureInitialized();
    bool initialized() const { return state_.initCount > 0; }
    // Loads the interface file again for the current idiom (the window
    // changed size class); the old widgets go. The first layout pass is not
    // run again: the owner moves its state over.
    void reloadInterface();

  protected:
    virtual void initVariable() {}
    virtual void forceUpdateUI() {}
    void resizeEvent(QResizeEvent* e) override;

  private:
    void layoutSubviews();
    void loadContent();

    QString typeName_;
    QWidget* content_ = nullptr;
    bool isUseIphoneInterface_ = false;
    KRUIControlState state_;
};

}  // namespace krt::ui::qt
