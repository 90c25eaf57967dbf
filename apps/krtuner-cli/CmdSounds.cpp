// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// krtuner-cli sounds: the sounds of the sample library (its categories), one
// of which play, render and instrument use.

#include <cstdio>
#include <memory>
#include <string>

#include "apps/krtuner-cli/Commands.h"
#include "apps/krtuner-cli/Json.h"
#include "apps/krtuner-cli/NoteNaming.h"
#include "apps/krtuner-cli/Sounds.h"
#include "platform/Paths.h"

namespace cli {

namespace {

const char* const kDescription =
    "Lists the sounds of the sample library - its categories, such as Guitar\n"
    "(plucked strings that ring out) and Organ (a sustained tone that lasts as long\n"
    "as the note is held) - with the notes they play. '*' marks the sound that play,\n"
    "render and instrument use: --sound NAME on those commands, else the stored\n"
    "choice ('krtuner-cli settings set sound NAME'), else the first.";

struct SoundsOptions {
    bool json = false;
    Text library;
};

int runSounds(const SoundsOptions& o) {
    const std::string library = o.library.valueOr("");
    std::string error;
    const auto sounds = librarySounds(library, &error);
    if (!sounds) {
        if (o.json) printJson(Json{{"ok", false}, {"error", error}});
        return fail("sounds", 1, error);
    }
    const std::optional<std::string> storedName = storedSoundName();
    int32_t chosen = 0;
    for (const Sound& s : *sounds)
        if (storedName && *storedName == s.name) chosen = s.index;
    if (o.json) {
        Json list = Json::array();
        for (const Sound& s : *sounds) {
            Json j;
            j["index"] = s.index;
            j["name"] = s.name;
            j["lowest"] = s.lowest;
            j["highest"] = s.highest;
            j["lowestName"] = noteName(s.lowest);
            j["highestName"] = noteName(s.highest);
            j["recordedNotes"] = s.recorded;
            j["sustained"] = s.sustained;
            j["chosen"] = s.index == chosen;
            list.push_back(j);
        }
        printJson(Json{{"ok", true}, {"sounds", list}});
        return 0;
    }
    for (const Sound& s : *sounds)
        std::printf("%c %-12s notes %s to %s, %d recorded, %s\n", s.index == chosen ? '*' : ' ',
                    s.name.c_str(), noteLabel(s.lowest).c_str(), noteLabel(s.highest).c_str(),
                    s.recorded, s.sustained ? "sustained (lasts while held)" : "rings out");
    return 0;
}

}  // namespace

Command addSounds(CLI::App& cli) {
    auto o = std::make_shared<SoundsOptions>();
    CLI::App* app = addCommand(cli, "sounds", "list the sounds of the sample library",
                               "[--library DIR] [--json]", kDescription);
    addText(app, "--library", &o->library,
            "sample library folder holding mappingInstruction.kr (default: the library that "
            "comes with KRTuner)",
            "DIR");
    app->add_flag("--json", o->json, "one JSON object on standard output");
    return {app, [o] { return runSounds(*o); }};
}

}  // namespace cli
