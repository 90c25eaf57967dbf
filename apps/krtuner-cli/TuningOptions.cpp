// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "apps/krtuner-cli/TuningOptions.h"

#include <cctype>
#include <cstdio>
#include <filesystem>

#include "host/HostSupport.h"
#include "tuner/ScalaFile.h"
#include "tuner/Temperaments.h"

namespace cli {

namespace {

std::string builtInNames() {
    std::string names;
    for (const krt::Temperament& t : krt::builtInTemperaments())
        names += (names.empty() ? "" : ", ") + std::string(t.name);
    return names;
}

// Read without creating the settings file: a fresh home stays as it was.
krt::ObjectPtr stored(const char* key) {
    return krt::host::storedSetting(key);
}

std::optional<std::string> storedText(const char* key) {
    const krt::ObjectPtr v = stored(key);
    if (!v || !v->isString()) return std::nullopt;
    return v->stringValue();
}

// A built-in's name, or a Scala scale that can be read and used (its
// absolute path); else empty with the reason.
std::optional<std::string> temperamentValue(const std::string& text, std::string* why) {
    if (const krt::Temperament* t = krt::findTemperament(text)) return std::string(t->name);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(text, ec)) {
        *why = "takes a built-in temperament (" + builtInNames() + ") or a Scala scale file";
        return std::nullopt;
    }
    if (!krt::loadScalaScale(text, why)) return std::nullopt;
    return std::filesystem::absolute(text, ec).string();
}

}  // namespace

void addTuningOptions(CLI::App* app, TuningChoice* out) {
    addText(app, "--temperament", &out->temperament,
            "tuning system: a built-in temperament (see 'temperaments') or a Scala scale file "
            "FILE.scl; default: equal temperament",
            "NAME");
    addText(app, "--kbm", &out->keyboardMap,
            "Scala keyboard mapping (.kbm) placing the scale's degrees on the keys (with a .scl)",
            "FILE.kbm");
    addText(app, "--root", &out->root,
            "the key the temperament is laid on: C, C#, Db, ... B or 0-11 (default C)", "NOTE");
    app->add_flag("--stretch", out->stretch,
                  "stretch tuning for pianos (Railsback curve: A0 30 cents flat, C8 30 cents "
                  "sharp)");
    app->add_flag("--no-stretch", out->noStretch, "no stretch tuning, whatever is stored");
}

std::optional<int32_t> parseRoot(const std::string& text) {
    return krt::parseTemperamentRoot(text);
}

bool chosenRoot(const Text& root, const std::string& command, int32_t* pitchClass, int* status) {
    *pitchClass = 0;
    const auto text = root.get();
    if (!text) return true;
    const auto parsed = parseRoot(*text);
    if (!parsed) {
        *status = fail(command, 2, "--root: '" + *text + "' is not a key (C, C#, Db, ... B, or 0-11)");
        return false;
    }
    *pitchClass = *parsed;
    return true;
}

const char* rootName(int32_t pitchClass) {
    return krt::temperamentRootName(pitchClass);
}

std::optional<krt::TuningSystem> chosenTuningSystem(const TuningChoice& choice,
                                                    const std::string& command, int* status) {
    int32_t root = 0;
    if (!chosenRoot(choice.root, command, &root, status)) return std::nullopt;
    if (choice.stretch && choice.noStretch) {
        *status = fail(command, 2, "give --stretch or --no-stretch, not both");
        return std::nullopt;
    }
    // What the options leave open comes from the stored settings.
    std::string name = choice.temperament.valueOr("equal");
    bool stretch = choice.stretch;
    if (!choice.temperament.given) {
        if (const std::optional<std::string> text = storedText(krt::kTemperamentKey)) {
            std::string why;
            if (temperamentValue(*text, &why)) {
                name = *text;
            } else {
                std::fprintf(stderr,
                             "krtuner-cli %s: the stored temperament %s is unusable (%s); using "
                             "equal temperament\n",
                             command.c_str(), text->c_str(), why.c_str());
            }
        }
    }
    if (!choice.root.given) {
        if (const std::optional<std::string> text = storedText(krt::kTemperamentRootKey))
            root = parseRoot(*text).value_or(0);
    }
    if (!choice.stretch && !choice.noStretch) {
        const krt::ObjectPtr s = stored(krt::kStretchKey);
        stretch = s && s->kind() == krt::ObjectKind::Boolean && s->boolValue();
    }
    if (const krt::Temperament* t = krt::findTemperament(name)) {
        if (choice.keyboardMap.given) {
            *status = fail(command, 2, "--kbm goes with a Scala scale (--temperament FILE.scl)");
            return std::nullopt;
        }
        krt::TuningSystem system = krt::TuningSystem::fromTemperament(*t, root);
        system.setStretch(stretch);
        return system;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(name, ec)) {
        *status = fail(command, 2,
                       "--temperament: '" + name +
                           "' is neither a built-in temperament (" + builtInNames() +
                           ") nor a Scala scale file");
        return std::nullopt;
    }
    std::string error;
    const std::optional<krt::ScalaScale> scale = krt::loadScalaScale(name, &error);
    if (!scale) {
        *status = fail(command, 1, error);
        return std::nullopt;
    }
    std::optional<krt::KeyboardMapping> mapping;
    if (auto kbm = choice.keyboardMap.get()) {
        mapping = krt::loadKeyboardMapping(*kbm, &error);
        if (!mapping) {
            *status = fail(command, 1, error);
            return std::nullopt;
        }
    }
    std::optional<krt::TuningSystem> system = krt::TuningSystem::fromScale(
        *scale, mapping ? &*mapping : nullptr, root, name, &error);
    if (!system) {
        *status = fail(command, 1, choice.keyboardMap.value + ": " + error);
        return std::nullopt;
    }
    system->setStretch(stretch);
    return system;
}

std::string showTemperamentSetting(krt::Settings& settings) {
    const std::string* v = settings.settings() ? settings.settings()->getString(krt::kTemperamentKey)
                                               : nullptr;
    return v ? *v : "equal";
}

std::string parseTemperamentSetting(const std::string& text, krt::ObjectPtr* value) {
    if (text == "default") {
        *value = nullptr;
        return "";
    }
    std::string why;
    const std::optional<std::string> v = temperamentValue(text, &why);
    if (!v) return why;
    *value = krt::makeString(*v);
    return "";
}

std::string showRootSetting(krt::Settings& settings) {
    const std::string* v =
        settings.settings() ? settings.settings()->getString(krt::kTemperamentRootKey) : nullptr;
    return v ? *v : "C";
}

std::string parseRootSetting(const std::string& text, krt::ObjectPtr* value) {
    if (text == "default") {
        *value = nullptr;
        return "";
    }
    const auto root = parseRoot(text);
    if (!root) return "takes a key: C, C#, Db, ... B, or 0-11";
    *value = krt::makeString(rootName(*root));
    return "";
}

std::string showStretchSetting(krt::Settings& settings) {
    const krt::ObjectPtr v = settings.settings() ? settings.settings()->get(krt::kStretchKey) : nullptr;
    return v && v->kind() == krt::ObjectKind::Boolean && v->boolValue() ? "true" : "false";
}

std::string parseStretchSetting(const std::string& text, krt::ObjectPtr* value) {
    if (text == "true" || text == "on" || text == "1") {
        *value = krt::makeBoolean(true);
    } else if (text == "false" || text == "off" || text == "0" || text == "default") {
        *value = nullptr;
    } else {
        return "takes true or false";
    }
    return "";
}

std::string tuningDescription(const krt::TuningSystem& system) {
    std::string text = system.name() + " on " + rootName(system.root());
    if (system.stretch()) text += ", stretched";
    return text;
}

}  // namespace cli
