// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The sounds of a sample library: its categories ("Guitar", "Organ"), chosen
// with --sound NAME or the stored setting "sound".

#include <optional>
#include <string>
#include <vector>

namespace cli {

struct Sound {
    int32_t index = 0;
    std::string name;
    int32_t lowest = 0, highest = 0;  // the notes it plays
    int32_t recorded = 0;             // notes with a sample of their own
    bool sustained = false;           // its samples loop: it sounds as long as a key is held
};

// The sounds of the library folder `library` ("" for the program's own), from
// its analysis archive; nullopt with `error` when there is none.
std::optional<std::vector<Sound>> librarySounds(const std::string& library, std::string* error);

// The stored name of the sound called `name` (any letter case) in `library`;
// nullopt with `problem` ("no sound 'x' in ...; sounds: Guitar, Organ").
std::optional<std::string> findSound(const std::string& name, const std::string& library,
                                     std::string* problem);

// The stored sound name (setting "sound"), read without creating the
// settings file; nullopt when unset.
std::optional<std::string> storedSoundName();

// The sound a command plays: `option` (--sound) when given, else the stored
// "sound", else the first. nullopt with `problem` when `option` names no
// sound; a stored sound the library lacks is reported on standard error for
// `command` and replaced by the first. A sustained sound is played with its
// loops, so it lasts as long as the note is held.
std::optional<Sound> chosenSound(const std::optional<std::string>& option,
                                 const std::string& library, const std::string& command,
                                 std::string* problem);

}  // namespace cli
