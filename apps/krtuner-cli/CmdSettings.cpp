// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// krtuner-cli settings: reads and writes the tuner's stored settings
// (main.plist of the settings folder) with the checks the program applies, so nobody edits
// the property list by hand.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/krtuner-cli/Commands.h"
#include "apps/krtuner-cli/Json.h"
#include "apps/krtuner-cli/NoteNaming.h"
#include "apps/krtuner-cli/Sounds.h"
#include "apps/krtuner-cli/TuningOptions.h"
#include "host/AudioEngine.h"
#include "platform/NumberText.h"
#include "platform/Object.h"
#include "tuner/ScreenSettings.h"
#include "platform/Paths.h"
#include "tuner/ReferencePitch.h"
#include "tuner/Settings.h"

namespace cli {

namespace {

const char* const kDescription =
    "Reads and changes the stored settings of the tuner (main.plist in\n"
    "~/.config/krtuner, or $XDG_CONFIG_HOME/krtuner, or $KRTUNER_HOME/Settings),\n"
    "checked as the program checks them. Without an action: list. 'reset' moves the\n"
    "settings file aside (to main.plist.old-DATE beside it; nothing is deleted), so\n"
    "every key is back to its default: the way out when the file is damaged.";

const char* const kFooter =
    "keys:\n"
    "  referencepitch     reference pitch of the A of MIDI 69: 400.0 to 453.0 Hz in\n"
    "                     steps of 0.1 (default 440.0); used by every command\n"
    "  noteoption         detect, palette or chromatic (or 0, 1, 2; default detect)\n"
    "  noteintervalshift  step of the large note buttons: 12, 5 or 7 (default 12)\n"
    "  inputboost         true or false (default false)\n"
    "  readoutgate        level below which the readout says \"too quiet\": -120 to 0\n"
    "                     dBFS (default -60)\n"
    "  autotracelevel     true (the default): the trace scales its ripple to the\n"
    "                     input's level; false: a fixed gain"
    "  audioapi           jack, pulse, alsa or default (JACK when a server runs, else\n"
    "                     PulseAudio, else ALSA)\n"
    "  midiapi            jack, alsa or default\n"
    "  audioinput         the input device (a name from 'devices') or default; used\n"
    "                     with the stored audio API when --device is not given\n"
    "  audiooutput        the output device, the same way\n"
    "  midiinput          all (the default), none, or the name of one MIDI input\n"
    "                     port that instrument listens to\n"
    "  temperament        the tuning system of detect, render and play: a built-in\n"
    "                     temperament (see 'temperaments'), a Scala scale file, or\n"
    "                     default (equal temperament)\n"
    "  temperamentroot    the key it is laid on: C (the default) ... B\n"
    "  stretch            stretch tuning for pianos: true or false (default false)\n"
    "  notenaming         display (A5 is MIDI 69, the default) or scientific (A4)\n"
    "  sound              the sound (a category of the sample library, see 'sounds')\n"
    "                     that play, render and instrument use, or default\n"
    "\n"
    "Exit status: 0 done, 1 the settings file could not be read or written, 2 an\n"
    "unknown key or a value the key does not take.";

struct Key {
    const char* name;
    // The stored value as text, or nullopt when unset (the default applies).
    std::function<std::string(krt::Settings&)> show;
    // Checks `text`; on success sets the value (null: remove the key) and
    // returns an empty string, else the reason.
    std::function<std::string(const std::string& text, krt::ObjectPtr* value)> parse;
};

std::string storedString(krt::Settings& s, const char* key, const char* fallback) {
    const std::string* v = s.settings() ? s.settings()->getString(key) : nullptr;
    return v ? *v : fallback;
}

// A device chosen by its name (see 'devices'); "default" forgets the choice.
std::string booleanValue(const std::string& text, krt::ObjectPtr* value) {
    if (text == "true" || text == "yes" || text == "on" || text == "1") {
        *value = krt::makeBoolean(true);
    } else if (text == "false" || text == "no" || text == "off" || text == "0") {
        *value = krt::makeBoolean(false);
    } else {
        return "takes true or false";
    }
    return "";
}

std::string deviceName(const std::string& text, krt::ObjectPtr* value) {
    if (text.empty()) return "takes a device's name or default";
    *value = text == "default" ? nullptr : krt::makeString(text);
    return "";
}

std::string oneOf(const std::string& text, const std::vector<std::string>& allowed,
                  krt::ObjectPtr* value) {
    if (text == "default") {
        *value = nullptr;
        return "";
    }
    if (std::find(allowed.begin(), allowed.end(), text) == allowed.end()) {
        std::string list;
        for (const auto& a : allowed) list += a + ", ";
        return "takes " + list + "or default";
    }
    *value = krt::makeString(text);
    return "";
}

const std::vector<Key>& keys() {
    static const std::vector<Key> table = {
        {"referencepitch",
         [](krt::Settings& s) {
             char text[32];
             std::snprintf(text, sizeof text, "%.1f", s.getRP());
             return std::string(text);
         },
         [](const std::string& text, krt::ObjectPtr* value) -> std::string {
             const auto v = krt::parseWholeDouble(text);
             if (!v || !krt::isReferencePitch(*v))
                 return "must be a number from " + krt::referencePitchRangeText();
             const double tenths = std::round(*v * 10.0);
             if (std::fabs(tenths - *v * 10.0) > 1e-6) return "goes in steps of 0.1 Hz";
             *value = krt::makeReal(static_cast<float>(tenths / 10.0));
             return "";
         }},
        {"noteoption",
         [](krt::Settings& s) {
             static const char* const names[] = {"detect", "palette", "chromatic"};
             const int32_t o = s.getNoteOption();
             return o >= 0 && o <= 2 ? std::string(names[o]) : std::to_string(o);
         },
         [](const std::string& text, krt::ObjectPtr* value) -> std::string {
             static const std::vector<std::string> names = {"detect", "palette", "chromatic"};
             for (size_t i = 0; i < names.size(); ++i)
                 if (text == names[i] || text == std::to_string(i)) {
                     *value = krt::makeInteger(static_cast<int64_t>(i));
                     return "";
                 }
             return "takes detect, palette or chromatic (0, 1, 2)";
         }},
        {"noteintervalshift",
         [](krt::Settings& s) { return std::to_string(s.getNoteIntervalShift()); },
         [](const std::string& text, krt::ObjectPtr* value) -> std::string {
             const auto v = krt::parseWholeInteger(text);
             if (!v || (*v != 12 && *v != 5 && *v != 7)) return "takes 12, 5 or 7";
             *value = krt::makeInteger(*v);
             return "";
         }},
        {"inputboost",
         [](krt::Settings& s) { return std::string(s.getInputBoost() ? "true" : "false"); },
         booleanValue},
        {"readoutgate",
         [](krt::Settings& s) {
             char text[32];
             std::snprintf(text, sizeof text, "%g", krt::readoutGateDb(s));
             return std::string(text);
         },
         [](const std::string& text, krt::ObjectPtr* value) -> std::string {
             const auto v = krt::parseWholeDouble(text);
             if (!v || !std::isfinite(*v) || *v < -120.0 || *v > 0.0)
                 return "must be a number from -120 to 0 (dBFS)";
             *value = krt::makeReal(*v);
             return "";
         }},
        {"autotracelevel",
         [](krt::Settings& s) { return std::string(krt::autoTraceLevel(s) ? "true" : "false"); },
         booleanValue},
        {"audioapi", [](krt::Settings& s) { return storedString(s, "audioapi", "default"); },
         [](const std::string& text, krt::ObjectPtr* value) {
             return oneOf(text, audioEngineAvailableApis(), value);
         }},
        {"midiapi", [](krt::Settings& s) { return storedString(s, "midiapi", "default"); },
         [](const std::string& text, krt::ObjectPtr* value) {
             return oneOf(text, {"jack", "alsa"}, value);
         }},
        {"audioinput",
         [](krt::Settings& s) {
             const std::string v = storedString(s, "audioinput", "");
             return v.empty() ? std::string("default") : v;
         },
         deviceName},
        {"audiooutput",
         [](krt::Settings& s) {
             const std::string v = storedString(s, "audiooutput", "");
             return v.empty() ? std::string("default") : v;
         },
         deviceName},
        {"midiinput",
         [](krt::Settings& s) {
             const std::string* v = s.settings() ? s.settings()->getString("midiinput") : nullptr;
             return !v ? std::string("all") : v->empty() ? std::string("none") : *v;
         },
         [](const std::string& text, krt::ObjectPtr* value) -> std::string {
             if (text.empty()) return "takes all, none or a port's name";
             // No value: every input port; an empty name: none.
             *value = text == "all" ? nullptr : krt::makeString(text == "none" ? "" : text);
             return "";
         }},
        {"temperament", showTemperamentSetting, parseTemperamentSetting},
        {"temperamentroot", showRootSetting, parseRootSetting},
        {"stretch", showStretchSetting, parseStretchSetting},
        {"notenaming", [](krt::Settings& s) { return storedString(s, "notenaming", "display"); },
         [](const std::string& text, krt::ObjectPtr* value) {
             return oneOf(text, {"display", "scientific"}, value);
         }},
        {"sound", [](krt::Settings& s) { return storedString(s, "sound", "default"); },
         [](const std::string& text, krt::ObjectPtr* value) -> std::string {
             if (text == "default") {
                 *value = nullptr;
                 return "";
             }
             std::string problem;
             if (!findSound(text, "", &problem)) return problem;
             *value = krt::makeString(*findSound(text, "", &problem));
             return "";
         }},
    };
    return table;
}

const Key* findKey(const std::string& name) {
    for (const Key& k : keys())
        if (name == k.name) return &k;
    return nullptr;
}

std::string keyList() {
    std::string out;
    for (const Key& k : keys()) out += std::string(out.empty() ? "" : ", ") + k.name;
    return out;
}

struct SettingsOptions {
    bool json = false;
    std::string action;
    std::vector<std::string> operands;
    std::vector<std::string> unknown;
};

int failWith(bool json, int status, const std::string& message) {
    if (json) printJson(Json{{"ok", false}, {"error", message}});
    return fail("settings", status, message);
}

// Moves the settings file aside under a name that is not taken yet.
int resetSettings(bool json) {
    const std::string path = settingsFilePath();
    if (!krt::paths::exists(path)) {
        if (json) printJson(Json{{"ok", true}, {"file", path}, {"moved", Json()}});
        else std::printf("no settings file at %s; every key has its default\n", path.c_str());
        return 0;
    }
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string aside = path + ".old-" + stamp;
    for (int n = 2; krt::paths::exists(aside); ++n)
        aside = path + ".old-" + stamp + "-" + std::to_string(n);
    if (std::rename(path.c_str(), aside.c_str()) != 0)
        return failWith(json, 1, "cannot move " + path + " aside: " + std::strerror(errno));
    if (json)
        printJson(Json{{"ok", true}, {"file", path}, {"moved", aside}});
    else
        std::printf("moved %s to %s; every key has its default again\n", path.c_str(),
                    aside.c_str());
    return 0;
}

int runSettings(const SettingsOptions& o, CLI::App* app) {
    if (!o.unknown.empty())
        return failWith(o.json, 2,
                        "unknown action '" + o.unknown[0] + "' (list, get, set or reset)");
    const std::string action = o.action.empty() ? "list" : o.action;
    const size_t wanted = action == "list" || action == "reset" ? 0 : action == "get" ? 1 : 2;
    if (o.operands.size() != wanted) {
        const std::string problem = wanted == 0   ? "takes no arguments"
                                    : wanted == 1 ? "needs one KEY"
                                                  : "needs a KEY and a VALUE";
        if (o.json) printJson(Json{{"ok", false}, {"error", "settings " + action + ": " + problem}});
        std::fprintf(stderr, "krtuner-cli settings %s: %s\n\n%s", action.c_str(),
                     problem.c_str(), helpText(app).c_str());
        return 2;
    }
    if (action == "reset") return resetSettings(o.json);
    const Key* key = nullptr;
    if (wanted > 0) {
        key = findKey(o.operands[0]);
        if (!key)
            return failWith(o.json, 2,
                            "unknown key '" + o.operands[0] + "' (keys: " + keyList() + ")");
    }

    if (const std::string problem = settingsFileProblem(); !problem.empty())
        return failWith(o.json, 1,
                        "the settings file " + settingsFilePath() + " cannot be read (" + problem +
                            "); it is left as it is. " + settingsResetHint());
    krt::Settings& settings = krt::Settings::sharedSettings();
    if (!settings.loadProblem().empty())
        return failWith(o.json, 1,
                        "the settings file " + settings.filePath() +
                            " cannot be read as settings (" + settings.loadProblem() +
                            "); it is left as it is. " + settingsResetHint());

    if (action == "list") {
        if (o.json) {
            Json out;
            for (const Key& k : keys()) out[k.name] = k.show(settings);
            printJson(Json{{"ok", true}, {"file", settings.filePath()}, {"settings", out}});
            return 0;
        }
        for (const Key& k : keys()) {
            const bool stored = settings.settings()->contains(k.name);
            std::printf("%-18s %s%s\n", k.name, k.show(settings).c_str(),
                        stored ? "" : "  (default)");
        }
        return 0;
    }
    if (action == "get") {
        if (o.json)
            printJson(Json{{"ok", true}, {"key", key->name}, {"value", key->show(settings)}});
        else
            std::printf("%s\n", key->show(settings).c_str());
        return 0;
    }
    // "default" removes the key, whatever its kind of value.
    krt::ObjectPtr value;
    const std::string problem =
        o.operands[1] == "default" ? std::string() : key->parse(o.operands[1], &value);
    if (!problem.empty())
        return failWith(o.json, 2, std::string(key->name) + " " + problem + " (got '" +
                                       o.operands[1] + "')");
    settings.settings()->set(key->name, value);
    if (!settings.saveSettingsToFile())
        return failWith(o.json, 1, "could not save the setting: " + settings.saveProblem());
    if (o.json)
        printJson(Json{{"ok", true}, {"key", key->name}, {"value", key->show(settings)}});
    else
        std::printf("%s = %s\n", key->name, key->show(settings).c_str());
    return 0;
}

}  // namespace

Command addSettings(CLI::App& cli) {
    auto o = std::make_shared<SettingsOptions>();
    CLI::App* app = addCommand(cli, "settings", "read and change the stored settings",
                               "[list | get KEY | set KEY VALUE | reset] [--json]", kDescription,
                               kFooter);
    app->add_flag("--json", o->json, "machine-readable output on standard output");
    app->add_option("ACTION", o->unknown)->type_name("ACTION");
    app->require_subcommand(0, 1);
    const std::vector<ActionHelp> actions = {
        {"list", "every key with its value; (default) marks unset ones (the default action)", "",
         "", "krtuner-cli settings list --json"},
        {"get", "the value of KEY", "KEY", "one of the keys below",
         "krtuner-cli settings get referencepitch"},
        {"set", "check VALUE and store it under KEY; \"default\" removes the key", "KEY VALUE",
         "one of the keys below and a value it takes, or default",
         "krtuner-cli settings set referencepitch 442"},
        {"reset", "move the settings file aside, so every key is back to its default", "", "",
         "krtuner-cli settings reset"},
    };
    addActions(app, actions, &o->action, &o->operands);
    return {app, [o, app] { return runSettings(*o, app); }};
}

}  // namespace cli
