// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// krtuner-cli presets: the tuning-preset library of the settings panel without
// a window. It opens the same library (and fills the built-in tunings on a
// first run), and every change is saved the way the panel saves it.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/krtuner-cli/Commands.h"
#include "apps/krtuner-cli/Json.h"
#include "apps/krtuner-cli/NoteNaming.h"
#include "platform/Log.h"
#include "platform/NumberText.h"
#include "platform/Paths.h"
#include "settings/BuiltinPresets.h"
#include "settings/UserSettingController.h"
#include "settings/UserSettingHelper.h"
#include "tuner/NoteNames.h"
#include "tuner/Settings.h"

namespace cli {

namespace {

const char* const kSynopsis =
    "[list] [--json]\n"
    "       krtuner-cli presets show NAME [--json]\n"
    "       krtuner-cli presets select NAME [--json]\n"
    "       krtuner-cli presets new NAME [--json]\n"
    "       krtuner-cli presets save [--json]\n"
    "       krtuner-cli presets delete NAME [--json]\n"
    "       krtuner-cli presets set NOTE1 [NOTE2 .. NOTE6] [--json]";

const char* const kDescription =
    "Tuning presets hold up to six notes, one per string. The working preset\n"
    "\"default\" is the palette the tuner shows; choosing a preset copies its notes\n"
    "into it.";

const char* const kFooter =
    "A note for 'set' is a MIDI number 1..103, a note name (E4 is MIDI 52 in the\n"
    "tuner's display naming, E3 with --names scientific; sharps C# or flats Db),\n"
    "or 0 / none for no string. Notes are shown the same way, MIDI number beside.\n"
    "\n"
    "The presets live in ~/.local/share/krtuner/UserSetting (under $XDG_DATA_HOME\n"
    "or $KRTUNER_HOME when set), the chosen one in unmanagedstorage.plist beside\n"
    "that folder and in the tuner's settings (~/.config/krtuner/main.plist).";

std::string usageText() { return "usage: krtuner-cli presets " + std::string(kSynopsis) + "\n"; }

constexpr int kMaxNote = 103;

// A string's note in the command line's naming; "-" for none.
std::string stringNote(int32_t note) { return note <= 0 ? std::string("-") : noteName(note); }

// `text` padded with spaces to `width` characters (not bytes: "C#/D♭5").
std::string padded(const std::string& text, size_t width) {
    size_t characters = 0;
    for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
    return characters >= width ? text : text + std::string(width - characters, ' ');
}

// A note argument: a name in the command line's naming, a MIDI number, or 0 / none.
std::optional<int32_t> parseNote(const std::string& text) {
    if (text == "none" || text == "-") return 0;
    const auto note = parseNoteName(text);
    if (!note || *note > kMaxNote) return std::nullopt;
    return note;
}

struct Library {
    std::unique_ptr<krt::UserSettingController> presets;
    krt::Settings* settings = nullptr;
};

// Opens the library as the settings panel does: built-in tunings on a first run,
// the chosen preset's name from the tuner's settings.
// `problem` says why a first run could not write the library (one sentence
// instead of a line per preset file).
Library openLibrary(std::string* problem) {
    Library lib;
    // The library's own lines are held back until it is clear whether the
    // first run could write anything.
    std::vector<std::string> logged;
    const krt::LogSink previous =
        krt::setLogSink([&logged](const std::string& line) { logged.push_back(line); });
    lib.settings = &krt::Settings::sharedSettings();
    lib.presets = krt::makePresetLibrary();
    const bool firstRun = lib.presets->isFirstTimeRun();
    const std::string chosen = lib.settings->getPreset();
    krt::setupUserSettingPreset(*lib.presets, chosen);
    bool written = true;
    if (firstRun) {
        // The working preset starts as the chosen tuning, and the library is
        // written now, so the folder holds what the listing shows.
        krt::startWorkingPreset(*lib.presets, chosen);
        written = lib.presets->_save();
    }
    krt::setLogSink(previous);
    if (!written) {
        *problem = "cannot write the preset library in " + lib.presets->userSettingFolderURL() +
                   (logged.empty() ? std::string() : " (" + logged.back() + ")");
        return lib;
    }
    for (const std::string& line : logged) krt::logLine(line);
    if (firstRun)
        krt::log("first run: wrote the built-in tunings into %s",
                 lib.presets->userSettingFolderURL().c_str());
    return lib;
}

std::vector<int32_t> notesOf(const krt::UserSetting& preset) {
    std::vector<int32_t> out;
    for (int i = 0; i < krt::kPresetNoteCount; ++i)
        out.push_back(krt::intReading(preset.getBaseValue(krt::presetNoteKey(i))));
    return out;
}

std::string chosenName(const Library& lib) {
    const std::string* s = lib.presets->UnManagedStorage()->getString(krt::kChosenPresetKey);
    return s ? *s : std::string();
}

std::string notesText(const std::vector<int32_t>& notes) {
    std::string out;
    for (size_t i = 0; i < notes.size(); ++i) {
        out += (i ? " " : "") + padded(stringNote(notes[i]), 7);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

Json presetJson(const std::string& name, const krt::UserSetting& preset, bool chosen) {
    const auto notes = notesOf(preset);
    Json midi = Json::array(), names = Json::array();
    for (int32_t n : notes) {
        midi.push_back(n);
        names.push_back(n > 0 ? Json(noteName(n)) : Json(nullptr));
    }
    Json out;
    out["name"] = name;
    out["notes"] = midi;
    out["names"] = names;
    out["chosen"] = chosen;
    return out;
}

int fail(bool json, int code, const std::string& message) {
    if (json) printJson(Json{{"ok", false}, {"error", message}});
    return cli::fail(std::string("presets"), code, message);
}

// Saves the presets a command changed (the working preset and `others`), the
// library's own storage and the tuner's settings; reports a failed write.
int saveAll(Library& lib, bool json, std::vector<std::string> others = {}) {
    others.push_back(krt::kWorkingPresetName);
    const bool libraryOk = lib.presets->_savePresets(others);
    const bool settingsOk = lib.settings->saveSettingsToFile();
    if (!libraryOk)
        return fail(json, 1, "could not write the preset library in " + lib.presets->appGroupURL());
    if (!settingsOk)
        return fail(json, 1,
                    "could not write the settings in " + krt::paths::settingsDirectory() +
                        "; the choice is not remembered");
    return 0;
}

// Prints one preset after a change, or the result object.
int report(Library& lib, bool json, const std::string& action, const std::string& name) {
    auto working = lib.presets->preset(krt::kWorkingPresetName);
    if (json) {
        Json out;
        out["ok"] = true;
        out["action"] = action;
        out["preset"] = name;
        out["chosen"] = chosenName(lib);
        out["working"] = working ? presetJson(krt::kWorkingPresetName, *working, false) : Json();
        printJson(out);
    } else {
        std::printf("%s '%s'\n", action.c_str(), name.c_str());
        if (working) std::printf("working preset: %s\n", notesText(notesOf(*working)).c_str());
    }
    return 0;
}

int listPresets(Library& lib, bool json) {
    const std::string chosen = chosenName(lib);
    std::vector<std::string> names;
    for (const auto& n : lib.presets->ListPresetName())
        if (n != krt::kWorkingPresetName && std::find(names.begin(), names.end(), n) == names.end())
            names.push_back(n);
    auto working = lib.presets->preset(krt::kWorkingPresetName);
    if (json) {
        Json out;
        out["ok"] = true;
        out["folder"] = lib.presets->userSettingFolderURL();
        out["chosen"] = chosen;
        out["working"] = working ? presetJson(krt::kWorkingPresetName, *working, false) : Json();
        out["presets"] = Json::array();
        for (const auto& n : names)
            out["presets"].push_back(presetJson(n, *lib.presets->preset(n), n == chosen));
        printJson(out);
        return 0;
    }
    size_t width = 0;
    for (const auto& n : names) width = std::max(width, n.size());
    if (working) std::printf("working preset: %s\n", notesText(notesOf(*working)).c_str());
    std::printf("chosen preset:  %s\n\n", chosen.empty() ? "(none)" : chosen.c_str());
    for (const auto& n : names)
        std::printf("%c %-*s  %s\n", n == chosen ? '*' : ' ', static_cast<int>(width), n.c_str(),
                    notesText(notesOf(*lib.presets->preset(n))).c_str());
    std::printf("\n%zu presets in %s\n", names.size(), lib.presets->userSettingFolderURL().c_str());
    return 0;
}

int showPreset(Library& lib, bool json, const std::string& name) {
    auto preset = lib.presets->preset(name);
    if (!preset)
        return fail(json, 2, "no preset named '" + name + "' (see 'krtuner-cli presets list')");
    const auto notes = notesOf(*preset);
    if (json) {
        printJson(Json{{"ok", true}, {"preset", presetJson(name, *preset, name == chosenName(lib))}});
        return 0;
    }
    std::printf("%s%s\n", name.c_str(), name == chosenName(lib) ? " (chosen)" : "");
    for (size_t i = 0; i < notes.size(); ++i) {
        if (notes[i] > 0)
            std::printf("  string %zu: %s MIDI %d\n", i + 1, padded(noteName(notes[i]), 7).c_str(),
                        notes[i]);
        else
            std::printf("  string %zu: none\n", i + 1);
    }
    return 0;
}

struct PresetsOptions {
    bool json = false;
    std::vector<std::string> unknown;  // an action that is none of the subcommands
    std::string action;
    std::vector<std::string> operands;
};

int runPresets(PresetsOptions& o) {
    const bool json = o.json;
    if (!o.unknown.empty()) {
        fail(json, 2, "unknown action '" + o.unknown[0] + "'");
        std::fprintf(stderr, "\n%s", usageText().c_str());
        return 2;
    }
    // Without an action: the list.
    std::vector<std::string> pos{o.action.empty() ? std::string("list") : o.action};
    pos.insert(pos.end(), o.operands.begin(), o.operands.end());
    const std::string& action = pos[0];
    const size_t operands = pos.size() - 1;
    if (action == "list" || action == "save") {
        if (operands != 0) return fail(json, 2, action + " takes no arguments");
    } else if (action == "show" || action == "select" || action == "new" || action == "delete") {
        if (operands != 1)
            return fail(json, 2,
                        action + " needs exactly one preset NAME (see 'krtuner-cli presets " +
                            action + " --help')");
    } else if (action == "set") {
        if (operands < 1 || operands > static_cast<size_t>(krt::kPresetNoteCount))
            return fail(json, 2, "set: give 1 to 6 notes, string 1 first");
    } else {
        fail(json, 2, "unknown action '" + action + "'");
        std::fprintf(stderr, "\n%s", usageText().c_str());
        return 2;
    }

    // Notes are checked before anything is opened or written.
    std::vector<int32_t> newNotes;
    if (action == "set") {
        for (size_t i = 1; i < pos.size(); ++i) {
            auto note = parseNote(pos[i]);
            if (!note)
                return fail(
                    json, 2,
                    "'" + pos[i] + "' is not a note (" + noteSyntaxHint() +
                        ", at most MIDI 103, or none)");
            newNotes.push_back(*note);
        }
    }

    std::string problem;
    Library lib = openLibrary(&problem);
    if (!problem.empty()) return fail(json, 1, problem);
    auto& presets = *lib.presets;
    const std::string name = operands == 1 ? pos[1] : std::string();

    if (action == "list") return listPresets(lib, json);
    if (action == "show") return showPreset(lib, json, name);

    if (action == "select") {
        if (name == krt::kWorkingPresetName || !presets.preset(name))
            return fail(json, 2, "no preset named '" + name + "' to select");
        presets.UnManagedStorage()->set(krt::kChosenPresetKey, krt::makeString(name));
        presets._copyPresetToCurrentPreset(name);
        lib.settings->setPreset(name);
        if (int code = saveAll(lib, json)) return code;
        return report(lib, json, "selected", name);
    }
    if (action == "new") {
        const std::string refused = presets.checkNewPresetName(name);
        if (!refused.empty()) return fail(json, 2, refused);
        if (!presets._newPreset(name)) return fail(json, 1, "could not create '" + name + "'");
        // The new preset takes the working preset's notes and becomes the choice.
        presets.setActivePresetName(name);
        presets._copyPresetToCurrentPreset(krt::kWorkingPresetName);
        presets.UnManagedStorage()->set(krt::kChosenPresetKey, krt::makeString(name));
        presets.setActivePresetName(krt::kWorkingPresetName);
        presets._copyPresetToCurrentPreset(name);
        lib.settings->setPreset(name);
        if (int code = saveAll(lib, json, {name})) return code;
        return report(lib, json, "created", name);
    }
    if (action == "save") {
        const std::string chosen = chosenName(lib);
        if (chosen.empty() || chosen == krt::kWorkingPresetName || !presets.preset(chosen))
            return fail(json, 2,
                        "the chosen preset '" + chosen +
                            "' is not in the library; select or create one first");
        presets.setActivePresetName(chosen);
        presets._copyPresetToCurrentPreset(krt::kWorkingPresetName);
        presets.setActivePresetName(krt::kWorkingPresetName);
        if (int code = saveAll(lib, json, {chosen})) return code;
        return report(lib, json, "saved", chosen);
    }
    if (action == "delete") {
        if (name == krt::kWorkingPresetName)
            return fail(json, 2, "the working preset \"default\" cannot be deleted");
        if (!presets._deletePreset(name)) return fail(json, 2, "no preset named '" + name + "'");
        if (int code = saveAll(lib, json)) return code;
        return report(lib, json, "deleted", name);
    }
    // set
    for (size_t i = 0; i < newNotes.size(); ++i) {
        if (!presets._setBaseValue(krt::makeInteger(newNotes[i]),
                                   krt::presetNoteKey(static_cast<int>(i))))
            return fail(json, 2,
                        "string " + std::to_string(i + 1) + ": note " +
                            std::to_string(newNotes[i]) + " is outside 0..103");
    }
    if (int code = saveAll(lib, json)) return code;
    return report(lib, json, "changed", krt::kWorkingPresetName);
}

}  // namespace

Command addPresets(CLI::App& cli) {
    auto o = std::make_shared<PresetsOptions>();
    CLI::App* app = addCommand(cli, "presets", "list, show, select and edit tuning presets",
                               kSynopsis, kDescription, kFooter);
    app->add_flag("--json", o->json, "machine-readable output on standard output");
    app->add_option("ACTION", o->unknown)->type_name("ACTION");
    app->require_subcommand(0, 1);
    const std::vector<ActionHelp> actions = {
        {"list", "the presets with their notes; '*' marks the chosen one (the default action)",
         "", "", "krtuner-cli presets list --json"},
        {"show", "the notes of one preset (\"default\" is the working preset)", "NAME",
         "the preset's name as 'list' shows it", "krtuner-cli presets show \"Guitar - Drop D\""},
        {"select", "copy the preset into the working preset and remember the choice", "NAME",
         "the preset's name as 'list' shows it",
         "krtuner-cli presets select \"Ukelele - Standard C\""},
        {"new", "create a preset from the working preset's notes and choose it", "NAME",
         "a name no preset has yet, ignoring case", "krtuner-cli presets new \"My open G\""},
        {"save", "store the working preset's notes into the chosen preset", "", "",
         "krtuner-cli presets save"},
        {"delete", "remove a preset and its file", "NAME",
         "the preset's name as 'list' shows it", "krtuner-cli presets delete \"My open G\""},
        {"set", "change the working preset's notes, string 1 first", "NOTE1 [NOTE2 .. NOTE6]",
         "up to six notes: names (E4, C#5, Db5), MIDI numbers 1..103, or none",
         "krtuner-cli presets set D4 A4 D5 G5 B5 E6"},
    };
    addActions(app, actions, &o->action, &o->operands);
    return {app, [o] { return runPresets(*o); }};
}

}  // namespace cli
