// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The window's side of the settings file it shares with the command line: it
// brings in what another program saved, saves the window's own changes while
// the window runs, and words what goes wrong with the file for the message
// line: where the file is and what to do (CT).

#include <string>
#include <vector>

namespace krt {
class Settings;
}

namespace krt::ui {

class SettingsStoreKeeper {
  public:
    explicit SettingsStoreKeeper(Settings& settings);

    // The file may have changed (its folder changed, the window came to the
    // front): the store takes the file's values. The keys that changed.
    std::vector<std::string> fileMayHaveChanged();
    // A periodic chance to save: only when the window changed something.
    void saveIfChanged();
    // Saves now (the window goes to the background or closes).
    bool save();

    // The message for the window's message line; "" while all is well. One
    // message per problem, kept while it lasts and gone when it is mended.
    const std::string& message() const { return message_; }

  private:
    void update();

    Settings& settings_;
    std::string message_;
};

}  // namespace krt::ui
