#pragma once
// The tuning-system options of the commands that detect or play:
// --temperament NAME|FILE.scl, --kbm FILE.kbm, --root NOTE and --stretch.

#include <optional>
#include <string>

#include "apps/krtuner-cli/Cli.h"
#include "tuner/TuningSystem.h"

namespace cli {

struct TuningChoice {
    Text temperament, keyboardMap, root;
    bool stretch = false;
};

void addTuningOptions(CLI::App* app, TuningChoice* out);

// The chosen tuning system (equal temperament when nothing is given). Empty
// after reporting the problem for `command`; `status` is then 2 for a bad
// argument, 1 for a Scala file that cannot be read or is refused.
std::optional<krt::TuningSystem> chosenTuningSystem(const TuningChoice& choice,
                                                    const std::string& command, int* status);

// The root as a pitch class: a letter name (C, C#, Db, ... B, letter case
// ignored) or a number 0-11; empty when the text is neither.
std::optional<int32_t> parseRoot(const std::string& text);
// The --root given (C when none); false after reporting a bad one for
// `command` (`status` 2).
bool chosenRoot(const Text& root, const std::string& command, int32_t* pitchClass, int* status);
// "C", "C#", ... "B".
const char* rootName(int32_t pitchClass);

// "quarter-comma-meantone on C, stretched", for the log.
std::string tuningDescription(const krt::TuningSystem& system);

}  // namespace cli
