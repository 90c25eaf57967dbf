// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// krtuner-cli temperaments: the built-in temperaments with their cent tables.

#include <cstdio>
#include <memory>
#include <string>

#include "apps/krtuner-cli/Commands.h"
#include "apps/krtuner-cli/Json.h"
#include "apps/krtuner-cli/TuningOptions.h"
#include "tuner/Temperaments.h"

namespace cli {

namespace {

const char* const kDescription =
    "Lists the built-in temperaments that --temperament takes (detect, render,\n"
    "play), each with its cent table: the cents of its twelve notes above the\n"
    "root, and their distance from equal temperament. Laid on --root (default C);\n"
    "in use, A (MIDI 69) keeps the reference pitch and the other notes are placed\n"
    "from it.";

const char* const kFooter =
    "--json gives one JSON object per temperament and line:\n"
    "  {\"name\":\"werckmeister-iii\",\"title\":\"Werckmeister III\",\"about\":\"...\",\n"
    "   \"root\":\"C\",\"notes\":[\"C\",...],\"cents\":[0.0,90.22,...],\"fromEqual\":[0.0,-9.78,...]}\n"
    "cents: above the root, in the order of notes (from the root upward); fromEqual:\n"
    "cents minus the equal-tempered interval.";

struct TemperamentsOptions {
    bool json = false;
    Text root;
};

int runTemperaments(const TemperamentsOptions& o) {
    int32_t root = 0;
    int status = 0;
    if (!chosenRoot(o.root, "temperaments", &root, &status)) return status;
    for (const krt::Temperament& t : krt::builtInTemperaments()) {
        if (o.json) {
            Json notes = Json::array(), cents = Json::array(), fromEqual = Json::array();
            for (int32_t k = 0; k < 12; ++k) {
                notes.push_back(rootName(root + k));
                cents.push_back(jsonRounded(t.cents[static_cast<size_t>(k)], 2));
                fromEqual.push_back(jsonRounded(t.cents[static_cast<size_t>(k)] - 100.0 * k, 2));
            }
            printJson(Json{{"name", t.name},
                           {"title", t.title},
                           {"about", t.about},
                           {"root", rootName(root)},
                           {"notes", notes},
                           {"cents", cents},
                           {"fromEqual", fromEqual}});
            continue;
        }
        std::printf("%s  (%s)\n  %s\n", t.name, t.title, t.about);
        std::string names = "  note  ", above = "  cents ", off = "  +/-ET ";
        for (int32_t k = 0; k < 12; ++k) {
            char cell[32];
            std::snprintf(cell, sizeof cell, "%8s", rootName(root + k));
            names += cell;
            std::snprintf(cell, sizeof cell, "%8.2f", t.cents[static_cast<size_t>(k)]);
            above += cell;
            double d = t.cents[static_cast<size_t>(k)] - 100.0 * k;
            if (d > -0.005 && d < 0.005) d = 0;
            std::snprintf(cell, sizeof cell, "%+8.2f", d);
            off += cell;
        }
        std::printf("%s\n%s\n%s\n\n", names.c_str(), above.c_str(), off.c_str());
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace

Command addTemperaments(CLI::App& cli) {
    auto o = std::make_shared<TemperamentsOptions>();
    CLI::App* app = addCommand(cli, "temperaments",
                               "list the built-in temperaments with their cent tables",
                               "[--json] [--root NOTE]", kDescription, kFooter);
    app->add_flag("--json", o->json, "one JSON object per temperament and line (below)");
    addText(app, "--root", &o->root, "the key the tables are laid on: C, C#, Db, ... B or 0-11",
            "NOTE");
    return {app, [o] { return runTemperaments(*o); }};
}

}  // namespace cli
