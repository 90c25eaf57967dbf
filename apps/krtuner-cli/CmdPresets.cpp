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
    "list [--json]\n"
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
Library openLibrary() {
    Library lib;
    lib.settings = &krt::Settings::sharedSettings();
    lib.presets = krt::makePresetLibrary();
    const bool firstRun = lib.presets->isFirstTimeRun();
    const std::string chosen = lib.settings->getPreset();
    krt::setupUserSettingPreset(*lib.presets, chosen);
    if (firstRun) {
        // The working preset starts as the chosen tuning, and the library is
        // written now, so the folder holds what the listing shows.
        if (chosen != krt::kWorkingPresetName && lib.presets->preset(chosen))
            lib.presets->_copyPresetToCurrentPreset(chosen);
        if (lib.presets->_save())
            krt::log("first run: wrote the built-in tunings into %s",
                     lib.presets->userSettingFolderURL().c_str());
        else
            krt::log("first run: could not write the preset library in %s",
                     lib.presets->userSettingFolderURL().c_str());
    }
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
    std::fprintf(stderr, "krtuner-cli presets: %s\n", message.c_str());
    return code;
}

// Saves the library and the tuner's settings; reports a failed write.
int saveAll(Library& lib, bool json) {
    const bool libraryOk = lib.presets->_save();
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
        std::fprintf(stderr, "krtuner-cli presets: unknown action '%s'\n\n%s",
                     o.unknown[0].c_str(), usageText().c_str());
        return 2;
    }
    if (o.action.empty()) {
        std::fputs(usageText().c_str(), stderr);
        return 2;
    }
    std::vector<std::string> pos{o.action};
    pos.insert(pos.end(), o.operands.begin(), o.operands.end());
    const std::string& action = pos[0];
    const size_t operands = pos.size() - 1;
    auto needName = [&]() -> std::optional<int> {
        if (operands != 1) {
            std::fprintf(stderr, "krtuner-cli presets %s: needs exactly one preset NAME\n",
                         action.c_str());
            return 2;
        }
        return std::nullopt;
    };

    if (action == "list" || action == "save") {
        if (operands != 0) {
            std::fprintf(stderr, "krtuner-cli presets %s: takes no arguments\n", action.c_str());
            return 2;
        }
    } else if (action == "show" || action == "select" || action == "new" || action == "delete") {
        if (auto code = needName()) return *code;
    } else if (action == "set") {
        if (operands < 1 || operands > static_cast<size_t>(krt::kPresetNoteCount)) {
            std::fprintf(stderr, "krtuner-cli presets set: give 1 to 6 notes, string 1 first\n");
            return 2;
        }
    } else {
        std::fprintf(stderr, "krtuner-cli presets: unknown action '%s'\n\n%s", action.c_str(),
                     usageText().c_str());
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

    Library lib = openLibrary();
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
        if (presets.preset(name))
            return fail(json, 2, "a preset named '" + name + "' exists already");
        const std::string problem = krt::UserSettingController::checkPresetName(name);
        if (!problem.empty()) return fail(json, 2, problem);
        if (!presets._newPreset(name)) return fail(json, 1, "could not create '" + name + "'");
        // The new preset takes the working preset's notes and becomes the choice.
        presets.setActivePresetName(name);
        presets._copyPresetToCurrentPreset(krt::kWorkingPresetName);
        presets.UnManagedStorage()->set(krt::kChosenPresetKey, krt::makeString(name));
        presets.setActivePresetName(krt::kWorkingPresetName);
        presets._copyPresetToCurrentPreset(name);
        lib.settings->setPreset(name);
        if (int code = saveAll(lib, json)) return code;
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
        if (int code = saveAll(lib, json)) return code;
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
    struct Action {
        const char* name;
        const char* summary;
        const char* operands;
    };
    static const Action kActions[] = {
        {"list", "the presets with their notes; '*' marks the chosen one", ""},
        {"show", "the notes of one preset (\"default\" is the working preset)", "NAME"},
        {"select", "copy the preset into the working preset and remember the choice", "NAME"},
        {"new", "create a preset from the working preset's notes and choose it", "NAME"},
        {"save", "store the working preset's notes into the chosen preset", ""},
        {"delete", "remove a preset and its file", "NAME"},
        {"set", "change the working preset's notes, string 1 first", "NOTE1 [NOTE2 .. NOTE6]"},
    };
    for (const Action& a : kActions) {
        CLI::App* sub = app->add_subcommand(a.name, a.summary);
        sub->fallthrough();
        sub->set_help_flag();
        sub->add_option("OPERANDS", o->operands)->type_name(a.operands);
        sub->callback([o, name = std::string(a.name)] { o->action = name; });
    }
    return {app, [o] { return runPresets(*o); }};
}

}  // namespace cli
