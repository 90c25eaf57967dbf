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

#include "apps/krtuner-cli/Args.h"
#include "apps/krtuner-cli/Commands.h"
#include "platform/NumberText.h"
#include "settings/BuiltinPresets.h"
#include "settings/UserSettingController.h"
#include "settings/UserSettingHelper.h"
#include "tuner/NoteNames.h"
#include "tuner/Settings.h"

namespace cli {

namespace {

const char* const kUsage =
    "usage: krtuner-cli presets list [--json]\n"
    "       krtuner-cli presets show NAME [--json]\n"
    "       krtuner-cli presets select NAME [--json]\n"
    "       krtuner-cli presets new NAME [--json]\n"
    "       krtuner-cli presets save [--json]\n"
    "       krtuner-cli presets delete NAME [--json]\n"
    "       krtuner-cli presets set NOTE1 [NOTE2 .. NOTE6] [--json]\n"
    "\n"
    "Tuning presets hold up to six notes, one per string. The working preset\n"
    "\"default\" is the palette the tuner shows; choosing a preset copies its notes\n"
    "into it.\n"
    "\n"
    "  list          the presets with their notes; '*' marks the chosen one\n"
    "  show NAME     the notes of one preset (\"default\" is the working preset)\n"
    "  select NAME   copy the preset into the working preset and remember the choice\n"
    "  new NAME      create a preset from the working preset's notes and choose it\n"
    "  save          store the working preset's notes into the chosen preset\n"
    "  delete NAME   remove a preset and its file\n"
    "  set NOTE...   change the working preset's notes, string 1 first; a note is a\n"
    "                name as in the built-in table (E2 is MIDI 52, sharps C# or flats\n"
    "                Db), a MIDI number 1..103, or 0 / none for no string\n"
    "\n"
    "options:\n"
    "  --json        machine-readable output on standard output\n"
    "  --help        this text\n"
    "\n"
    "The library lives in $KRTUNER_HOME/groups/<group> (default\n"
    "~/.local/share/krtuner/groups/<group>), the chosen preset also in the tuner's\n"
    "settings (Settings/main.plist).\n";

constexpr int kMaxNote = 103;

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// A note in the numbering of the built-in table (MIDI 52 is E2); "-" for none.
std::string noteName(int32_t note) {
    static const char* const kNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                           "F#", "G",  "G#", "A",  "A#", "B"};
    if (note <= 0) return "-";
    const int32_t octave = note / 12 - 2;
    if (octave < 0 || octave > 9) return std::to_string(note);
    return kNames[note % 12] + std::to_string(octave);
}

// A note argument: a table name (E2, F#3, Bb3), a MIDI number, or 0 / none.
std::optional<int32_t> parseNote(const std::string& text) {
    if (text == "none" || text == "-") return 0;
    if (auto n = krt::parseWholeInteger(text)) {
        if (*n < 0 || *n > kMaxNote) return std::nullopt;
        return static_cast<int32_t>(*n);
    }
    static const char* const kLetters[] = {"C",  "C#", "Db", "D",  "D#", "Eb", "E",  "F", "F#",
                                           "Gb", "G",  "G#", "Ab", "A",  "A#", "Bb", "B"};
    if (text.size() < 2 || text.back() < '0' || text.back() > '9') return std::nullopt;
    const std::string base = text.substr(0, text.size() - 1);
    bool known = false;
    for (const char* l : kLetters) known = known || base == l;
    if (!known) return std::nullopt;
    const int32_t note = krt::convertNameToNote(text);
    if (note < 0 || note > kMaxNote) return std::nullopt;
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
    krt::setupUserSettingPreset(*lib.presets, lib.settings->getPreset());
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
        char cell[16];
        std::snprintf(cell, sizeof cell, "%-4s", noteName(notes[i]).c_str());
        out += (i ? " " : "") + std::string(cell);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string notesJson(const std::vector<int32_t>& notes) {
    std::string midi = "[", names = "[";
    for (size_t i = 0; i < notes.size(); ++i) {
        midi += (i ? "," : "") + std::to_string(notes[i]);
        names += (i ? "," : "") + (notes[i] > 0 ? jsonString(noteName(notes[i])) : "null");
    }
    return "\"notes\":" + midi + "],\"names\":" + names + "]";
}

std::string presetJson(const std::string& name, const krt::UserSetting& preset, bool chosen) {
    return "{\"name\":" + jsonString(name) + "," + notesJson(notesOf(preset)) +
           ",\"chosen\":" + (chosen ? "true" : "false") + "}";
}

int fail(bool json, int code, const std::string& message) {
    if (json) std::printf("{\"ok\":false,\"error\":%s}\n", jsonString(message).c_str());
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
                    "could not write the settings in " + krt::Settings::documentsDirectory() +
                        "/Settings; the choice is not remembered");
    return 0;
}

// Prints one preset after a change, or the result object.
int report(Library& lib, bool json, const std::string& action, const std::string& name) {
    auto working = lib.presets->preset(krt::kWorkingPresetName);
    if (json) {
        std::printf(
            "{\"ok\":true,\"action\":%s,\"preset\":%s,\"chosen\":%s,\"working\":%s}\n",
            jsonString(action).c_str(), jsonString(name).c_str(),
            jsonString(chosenName(lib)).c_str(),
            working ? presetJson(krt::kWorkingPresetName, *working, false).c_str() : "null");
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
        std::string out =
            "{\"ok\":true,\"folder\":" + jsonString(lib.presets->userSettingFolderURL()) +
            ",\"chosen\":" + jsonString(chosen) + ",\"working\":" +
            (working ? presetJson(krt::kWorkingPresetName, *working, false) : "null") +
            ",\"presets\":[";
        for (size_t i = 0; i < names.size(); ++i)
            out += (i ? "," : "") +
                   presetJson(names[i], *lib.presets->preset(names[i]), names[i] == chosen);
        std::printf("%s]}\n", out.c_str());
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
        std::printf("{\"ok\":true,\"preset\":%s}\n",
                    presetJson(name, *preset, name == chosenName(lib)).c_str());
        return 0;
    }
    std::printf("%s%s\n", name.c_str(), name == chosenName(lib) ? " (chosen)" : "");
    for (size_t i = 0; i < notes.size(); ++i) {
        if (notes[i] > 0)
            std::printf("  string %zu: %-4s MIDI %d\n", i + 1, noteName(notes[i]).c_str(),
                        notes[i]);
        else
            std::printf("  string %zu: none\n", i + 1);
    }
    return 0;
}

}  // namespace

int runPresets(int argc, char** argv) {
    Args args(argc, argv, {}, {"json"});
    if (args.has("help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const bool json = args.has("json");
    if (!args.ok()) {
        std::fprintf(stderr, "krtuner-cli presets: %s\n\n%s", args.error().c_str(), kUsage);
        return 2;
    }
    const auto& pos = args.positional();
    if (pos.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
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
                     kUsage);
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
                    "'" + pos[i] + "' is not a note (E2, F#3, Bb3, a MIDI number 0..103 or none)");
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

}  // namespace cli
