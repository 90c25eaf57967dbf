#include "apps/krtuner-cli/TuningOptions.h"

#include <cctype>
#include <filesystem>

#include "tuner/ScalaFile.h"
#include "tuner/Temperaments.h"

namespace cli {

namespace {

const char* const kRootNames[12] = {"C",  "C#", "D",  "Eb", "E",  "F",
                                    "F#", "G",  "G#", "A",  "Bb", "B"};

std::string builtInNames() {
    std::string names;
    for (const krt::Temperament& t : krt::builtInTemperaments())
        names += (names.empty() ? "" : ", ") + std::string(t.name);
    return names;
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
}

std::optional<int32_t> parseRoot(const std::string& text) {
    if (text.size() == 1 || text.size() == 2) {
        if (std::isdigit(static_cast<unsigned char>(text[0]))) {
            const int v = std::stoi(text);
            if (std::isdigit(static_cast<unsigned char>(text.back())) && v >= 0 && v <= 11)
                return v;
            return std::nullopt;
        }
        static constexpr int kLetters[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        if (letter < 'A' || letter > 'G') return std::nullopt;
        int pc = kLetters[letter - 'A'];
        if (text.size() == 2) {
            if (text[1] == '#')
                ++pc;
            else if (text[1] == 'b')
                --pc;
            else
                return std::nullopt;
        }
        return (pc + 12) % 12;
    }
    return std::nullopt;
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
    return kRootNames[((pitchClass % 12) + 12) % 12];
}

std::optional<krt::TuningSystem> chosenTuningSystem(const TuningChoice& choice,
                                                    const std::string& command, int* status) {
    int32_t root = 0;
    if (!chosenRoot(choice.root, command, &root, status)) return std::nullopt;
    const std::string name = choice.temperament.valueOr("equal");
    if (const krt::Temperament* t = krt::findTemperament(name)) {
        if (choice.keyboardMap.given) {
            *status = fail(command, 2, "--kbm goes with a Scala scale (--temperament FILE.scl)");
            return std::nullopt;
        }
        krt::TuningSystem system = krt::TuningSystem::fromTemperament(*t, root);
        system.setStretch(choice.stretch);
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
    system->setStretch(choice.stretch);
    return system;
}

std::string tuningDescription(const krt::TuningSystem& system) {
    std::string text = system.name() + " on " + rootName(system.root());
    if (system.stretch()) text += ", stretched";
    return text;
}

}  // namespace cli
