// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// krtuner-cli inspect ARCHIVE: prints what an analysis archive holds.

#include <cstdio>
#include <memory>
#include <vector>
#include <string>

#include "apps/krtuner-cli/Commands.h"
#include "apps/krtuner-cli/Json.h"
#include "apps/krtuner-cli/NoteNaming.h"
#include "library/NoteMappingHelper.h"
#include "platform/Paths.h"

namespace cli {

namespace {

const char* const kDescription =
    "Prints the content of an analysis archive (mappingInstruction.kr, or a sample\n"
    "folder that holds one): per category the notes with their velocity layers\n"
    "and play instructions (sample file, cache slot, region, loop points,\n"
    "pitch-shift stride), then the legato transitions per direction, interval and\n"
    "start note. A note marked \"from N\" has no sample of its own and plays the\n"
    "sample of note N, pitch-shifted.";

void printNote(const char* indent, int32_t key, const KRAnalyzeNoteDes& des) {
    // A borrowed note plays another note's sample: its source is noteId minus the shift.
    const KRAnalyzePlayInstruction* first = nullptr;
    for (const auto& [v, layer] : des.listVelocity())
        if (!layer.listPlayInstruction().empty()) {
            first = &layer.listPlayInstruction().front();
            break;
        }
    std::string origin = "recorded";
    if (first && first->pitchShiftStride() != 1.0f) {
        char text[64];
        std::snprintf(text, sizeof text, "borrowed, stride %.6g", first->pitchShiftStride());
        origin = text;
    }
    if (des.isTransition())
        std::printf("%s%d %s -> %d %s (%s)\n", indent, des.startNote(),
                    noteName(des.startNote()).c_str(), des.endNote(),
                    noteName(des.endNote()).c_str(), origin.c_str());
    else
        std::printf("%s%d %s (%s)\n", indent, key, noteName(key).c_str(), origin.c_str());
    for (const auto& [v, layer] : des.listVelocity()) {
        std::printf("%s  velocity %d: %zu instruction%s\n", indent, v,
                    layer.listPlayInstruction().size(),
                    layer.listPlayInstruction().size() == 1 ? "" : "s");
        for (const auto& ins : layer.listPlayInstruction()) {
            std::printf("%s    %s/%s  note %d  slot %d", indent, ins.folderName().c_str(),
                        ins.fileName().c_str(), ins.noteId(), ins.cacheId());
            if (ins.preloadId() != 0) std::printf("  preload %d", ins.preloadId());
            std::printf("  frames %d-%d", ins.noteStartFrame(), ins.noteEndFrame());
            if (ins.loopStartFrame() || ins.loopEndFrame())
                std::printf("  loop %d-%d", ins.loopStartFrame(), ins.loopEndFrame());
            std::printf("  stride %.6f\n", ins.pitchShiftStride());
        }
    }
}

Json instructionJson(const KRAnalyzePlayInstruction& ins) {
    return Json{{"folder", ins.folderName()},    {"file", ins.fileName()},
                {"note", ins.noteId()},          {"slot", ins.cacheId()},
                {"preload", ins.preloadId()},    {"startFrame", ins.noteStartFrame()},
                {"endFrame", ins.noteEndFrame()}, {"loopStart", ins.loopStartFrame()},
                {"loopEnd", ins.loopEndFrame()}, {"stride", ins.pitchShiftStride()}};
}

Json noteJson(int32_t key, const KRAnalyzeNoteDes& des) {
    Json out;
    if (des.isTransition()) {
        out["from"] = des.startNote();
        out["fromName"] = noteName(des.startNote());
        out["to"] = des.endNote();
        out["toName"] = noteName(des.endNote());
    } else {
        out["note"] = key;
        out["name"] = noteName(key);
    }
    Json layers = Json::array();
    bool recorded = false;
    for (const auto& [v, layer] : des.listVelocity()) {
        Json list = Json::array();
        for (const auto& ins : layer.listPlayInstruction()) {
            list.push_back(instructionJson(ins));
            recorded = recorded || ins.pitchShiftStride() == 1.0f;
        }
        layers.push_back(Json{{"velocity", v}, {"instructions", list}});
    }
    out["recorded"] = recorded;
    out["velocities"] = layers;
    return out;
}

Json archiveJson(const std::string& path, const KRAnalyzeResult& r, bool summary) {
    Json categories = Json::array();
    for (const auto& cat : r.listCategories()) {
        Json c;
        c["index"] = cat.categoryIndex();
        c["name"] = cat.categoryName();
        c["lowest"] = cat.mapFromMidiNote();
        c["highest"] = cat.mapToMidiNote() - 1;
        c["largestLegatoInterval"] = cat.maxLegatoRange();
        c["singleCount"] = cat.single().size();
        if (!summary) {
            c["singles"] = Json::array();
            for (const auto& [note, des] : cat.single()) c["singles"].push_back(noteJson(note, des));
        }
        Json transitions = Json::object();
        for (int d = 0; d < 2; ++d) {
            Json direction = Json::array();
            for (const auto& [interval, notes] : cat.transition()[d]) {
                Json t{{"interval", interval}, {"startNotes", notes.size()}};
                if (!summary) {
                    t["glides"] = Json::array();
                    for (const auto& [note, des] : notes) t["glides"].push_back(noteJson(note, des));
                }
                direction.push_back(t);
            }
            transitions[d == 0 ? "up" : "down"] = direction;
        }
        c["transitions"] = transitions;
        categories.push_back(c);
    }
    size_t preload = 0;
    for (const auto& [slot, ids] : r.preloadSlotDic()) preload += ids.size();
    return Json{{"ok", true},
                {"archive", path},
                {"lowest", r.mapFromMidiNote()},
                {"highest", r.mapToMidiNote() - 1},
                {"cacheSlots", r.totalSlot()},
                {"largestLegatoInterval", r.maxLegatoRange()},
                {"preloadRegions", preload},
                {"categories", categories}};
}

struct InspectOptions {
    bool json = false;
    bool summary = false;
    std::vector<std::string> archives;
};

int runInspect(const InspectOptions& o) {
    if (o.archives.size() != 1) {
        fail("inspect", 2, "give exactly one archive");
        std::fprintf(stderr, "usage: krtuner-cli inspect ARCHIVE|ROOT [--summary] [--json]\n");
        return 2;
    }
    std::string path = o.archives[0];
    if (krt::paths::isDirectory(path)) path = krt::paths::join(path, krt::kAnalyzeArchiveName);
    std::string error;
    auto loaded = NoteMappingHelper::readAnalyzeFromFile(path, &error);
    if (!loaded) {
        if (o.json) printJson(Json{{"ok", false}, {"error", error}});
        std::fprintf(stderr, "krtuner-cli inspect: %s\n", error.c_str());
        return 1;
    }
    const KRAnalyzeResult& r = *loaded;
    const bool summary = o.summary;
    if (o.json) {
        printJson(archiveJson(path, r, summary));
        return 0;
    }
    std::printf("archive %s\n", path.c_str());
    std::printf(
        "categories %d, mapped notes %d to %d, cache slots %d, largest legato interval %d, "
        "preload regions %zu\n",
        r.totalCategory(), r.mapFromMidiNote(), r.mapToMidiNote() - 1, r.totalSlot(),
        r.maxLegatoRange(), [&r] {
            size_t n = 0;
            for (const auto& [slot, ids] : r.preloadSlotDic()) n += ids.size();
            return n;
        }());
    for (const auto& cat : r.listCategories()) {
        std::printf("\ncategory %d \"%s\": notes %d to %d, largest legato interval %d\n",
                    cat.categoryIndex(), cat.categoryName().c_str(), cat.mapFromMidiNote(),
                    cat.mapToMidiNote() - 1, cat.maxLegatoRange());
        std::printf("  singles: %zu notes\n", cat.single().size());
        if (!summary)
            for (const auto& [note, des] : cat.single()) printNote("    ", note, des);
        for (int d = 0; d < 2; ++d) {
            for (const auto& [interval, notes] : cat.transition()[d]) {
                std::printf("  transitions %s by %d semitone%s: %zu start notes\n",
                            d == 0 ? "up" : "down", interval, interval == 1 ? "" : "s",
                            notes.size());
                if (!summary)
                    for (const auto& [note, des] : notes) printNote("    ", note, des);
            }
        }
    }
    return 0;
}

}  // namespace

Command addInspect(CLI::App& cli) {
    auto o = std::make_shared<InspectOptions>();
    CLI::App* app = addCommand(cli, "inspect", "print the content of an analysis archive",
                               "ARCHIVE [--summary] [--json]", kDescription);
    app->add_flag("--summary", o->summary, "only the totals of each category");
    app->add_flag("--json", o->json, "one JSON object on standard output");
    app->add_option("ARCHIVE", o->archives, "mappingInstruction.kr or the folder holding it")
        ->type_name("ARCHIVE");
    return {app, [o] { return runInspect(*o); }};
}

}  // namespace cli
