// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The settings panel's tuning-system row: a temperament (the built-ins, or a
// Scala scale file chosen with a file dialog), the key it is laid on and
// stretch tuning on or off. The choice is kept in the stored settings
// "temperament" (a built-in's name or the scale file's absolute path),
// "temperamentroot" (C, C#, ... B) and "stretch", which the command line
// reads too, and handed to the main screen, whose readout, trace and
// reference notes follow it. A Scala file that cannot be used is refused with
// a message and the previous system stays. CT; the widgets sit behind
// TuningSystemRowView.

#include <functional>
#include <string>
#include <vector>

#include "tuner/TuningSystem.h"

namespace krt {
class Settings;
}

namespace krt::ui {

class TuningSystemRowView {
  public:
    virtual ~TuningSystemRowView() = default;
    // The temperament list (titles) and the entry shown.
    virtual void setTemperaments(const std::vector<std::string>& titles, int selected) = 0;
    virtual void setRoot(int pitchClass) = 0;
    virtual void setStretchOn(bool on) = 0;
    // A line under the row ("" hides it): why a Scala file was refused.
    virtual void setMessage(const std::string& text) = 0;
    // Asks for a Scala scale file; the row answers with
    // TuningSystemChoice::scalaFileChosen (an empty path when cancelled).
    virtual void chooseScalaFile() = 0;
};

class TuningSystemChoice {
  public:
    static constexpr const char* kScalaFileTitle = "Scala file...";

    // Takes the stored choice (equal temperament when there is none or it no
    // longer works).
    explicit TuningSystemChoice(Settings& settings);

    // The row to show the choice in (null: none).
    void setView(TuningSystemRowView* view);
    // Told every new system (the main screen).
    void setOnChange(std::function<void(const TuningSystem&)> onChange) {
        onChange_ = std::move(onChange);
    }

    const TuningSystem& system() const { return system_; }
    // The temperament list: the built-ins' titles, the chosen Scala file (its
    // file name) when there is one, then kScalaFileTitle.
    std::vector<std::string> titles() const;
    int selectedIndex() const;
    const std::string& message() const { return message_; }
    // The Scala file in use ("" for a built-in).
    const std::string& scalaFile() const { return scalaFile_; }

    // --- the row's events ------------------------------------------------------
    // An entry of titles() picked: a built-in is taken at once, the last entry
    // asks for a file.
    void temperamentChosen(int index);
    // A Scala file from the dialog (empty: cancelled). False when it was refused.
    bool scalaFileChosen(const std::string& path);
    void rootChosen(int pitchClass);
    void stretchChanged(bool on);
    // Another program changed the stored settings.
    void takeStoredSettings();

  private:
    // Builds the system of `temperament` (a built-in's name or a file) on the
    // current root; false with message_ set when it cannot be used.
    bool build(const std::string& temperament, int root, bool stretch, TuningSystem* out);
    void store();
    void show();
    void changed();

    Settings& settings_;
    TuningSystemRowView* view_ = nullptr;
    std::function<void(const TuningSystem&)> onChange_;
    TuningSystem system_;
    std::string temperament_ = "equal";  // a built-in's name or the scale file's path
    std::string scalaFile_;
    int root_ = 0;
    bool stretch_ = false;
    std::string message_;
};

}  // namespace krt::ui
