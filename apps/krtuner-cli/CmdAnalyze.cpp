// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// krtuner-cli analyze ROOT [--out FILE]: analyses a sample root folder into its
// keyed archive "mappingInstruction.kr".

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "apps/krtuner-cli/Commands.h"
#include "apps/krtuner-cli/Progress.h"
#include "library/FileHelper.h"
#include "library/NoteMappingHelper.h"
#include "platform/Log.h"
#include "platform/OutputSafety.h"
#include "platform/Paths.h"

namespace cli {

namespace {

const char* const kDescription =
    "Analyses the sample library folder ROOT and writes its analysis archive\n"
    "(ROOT/mappingInstruction.kr, or FILE). ROOT holds one folder per category;\n"
    "each category holds \"single\" and \"transition\" folders of sound files\n"
    "(.wav .flac .caf .m4a) named by note, for example:\n"
    "  Piano/single/60_v100_r1.wav       note 60, velocity layer 100, take 1\n"
    "  Piano/single/60_v100_ls9000_le40000.wav   with loop points (frames)\n"
    "  Piano/transition/60-62_v100.wav   legato glide from 60 up to 62\n"
    "Folders and files are taken in name order, so the same folder always gives\n"
    "the same archive. Notes without a sample of their own borrow the nearest\n"
    "sampled note, pitch-shifted.";

std::string joinInts(const std::set<int32_t>& values) {
    std::string out;
    for (int32_t v : values) out += (out.empty() ? "" : " ") + std::to_string(v);
    return out.empty() ? "none" : out;
}

void printSummary(const KRAnalyzeResult& r, FILE* to) {
    std::fprintf(to, "%d categor%s, notes %d to %d, %d cache slots, largest legato interval %d\n",
                r.totalCategory(), r.totalCategory() == 1 ? "y" : "ies", r.mapFromMidiNote(),
                r.mapToMidiNote() - 1, r.totalSlot(), r.maxLegatoRange());
    for (const auto& cat : r.listCategories()) {
        std::set<int32_t> recorded, layers;
        for (const auto& [note, des] : cat.single())
            for (const auto& [v, layer] : des.listVelocity()) {
                layers.insert(v);
                for (const auto& ins : layer.listPlayInstruction())
                    if (ins.pitchShiftStride() == 1.0f) recorded.insert(note);
            }
        int32_t firstSlot = -1, lastSlot = -1;
        auto slots = [&](const KRAnalyzeNoteDes& des) {
            for (const auto& [v, layer] : des.listVelocity())
                for (const auto& ins : layer.listPlayInstruction()) {
                    if (firstSlot < 0 || ins.cacheId() < firstSlot) firstSlot = ins.cacheId();
                    if (ins.cacheId() > lastSlot) lastSlot = ins.cacheId();
                }
        };
        for (const auto& [note, des] : cat.single()) slots(des);
        std::fprintf(to, "  [%d] %s: %zu recorded notes, %zu notes mapped, velocity layers %s\n",
                    cat.categoryIndex(), cat.categoryName().c_str(), recorded.size(),
                    cat.single().size(), joinInts(layers).c_str());
        for (int d = 0; d < 2; ++d) {
            std::set<int32_t> intervals;
            size_t starts = 0;
            for (const auto& [interval, notes] : cat.transition()[d]) {
                intervals.insert(interval);
                for (const auto& [note, des] : notes) {
                    slots(des);
                    bool recorded = false;
                    for (const auto& [v, layer] : des.listVelocity())
                        for (const auto& ins : layer.listPlayInstruction())
                            recorded = recorded || ins.pitchShiftStride() == 1.0f;
                    if (recorded) ++starts;
                }
            }
            std::fprintf(to, "      transitions %-4s intervals %s (%zu recorded glides)\n",
                        d == 0 ? "up" : "down", joinInts(intervals).c_str(), starts);
        }
        if (firstSlot >= 0)
            std::fprintf(to, "      cache slots %d to %d\n", firstSlot, lastSlot);
        else
            std::fprintf(to, "      no sound files\n");
    }
}

struct AnalyzeOptions {
    Text out;
    bool quiet = false;
    std::vector<std::string> roots;
};

int runAnalyze(const AnalyzeOptions& o) {
    if (o.roots.size() != 1) {
        std::fprintf(stderr, "krtuner-cli analyze: give exactly one sample root folder\n");
        std::fprintf(stderr, "usage: krtuner-cli analyze ROOT [--out FILE]\n");
        return 2;
    }
    std::string root = o.roots[0];
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (!krt::paths::exists(root)) {
        std::fprintf(stderr, "krtuner-cli analyze: %s: no such folder\n", root.c_str());
        return 1;
    }
    if (!krt::paths::isDirectory(root)) {
        std::fprintf(stderr, "krtuner-cli analyze: %s: not a folder\n", root.c_str());
        return 1;
    }
    std::string why;
    if (!FileHelper::canListFolder(root, &why)) {
        std::fprintf(stderr, "krtuner-cli analyze: cannot read the folder %s\n", why.c_str());
        return 1;
    }
    const std::string out =
        o.out.valueOr(krt::paths::join(root, krt::kAnalyzeArchiveName));
    if (out.empty()) {
        std::fprintf(stderr, "krtuner-cli analyze: --out needs a file name\n");
        return 2;
    }
    if (krt::paths::isDirectory(out)) {
        std::fprintf(stderr,
                     "krtuner-cli analyze: --out %s is a folder; give the archive's file name "
                     "(for example %s)\n",
                     out.c_str(), krt::paths::join(out, krt::kAnalyzeArchiveName).c_str());
        return 1;
    }
    const bool quiet = o.quiet;
    // The archive never replaces a sample or lands in a folder of samples.
    std::vector<std::string> sampleFolders;
    for (const auto& c : FileHelper::getAllFolderNameInFolderPath(root))
        for (const char* sub : {"single", "transition"})
            sampleFolders.push_back(krt::paths::join(krt::paths::join(root, c), sub));
    if (!outputAllowed("analyze", out, {}, sampleFolders)) return 1;
    // The summary is a message when the archive goes to standard output.
    FILE* const summary = krt::isStandardOutput(out) ? stderr : stdout;

    // Count the files first so the progress bar knows its end.
    const std::vector<std::string> categories = FileHelper::getAllFolderNameInFolderPath(root);
    size_t total = 0;
    for (const auto& c : categories)
        for (const char* sub : {"single", "transition"})
            total += FileHelper::getAllAudioFilesPathInFolder(
                         krt::paths::join(krt::paths::join(root, c), sub))
                         .size();
    // An empty archive would silently replace a good one (a mistyped root, or
    // samples moved away), so a folder without sound files is refused.
    if (categories.empty()) {
        std::fprintf(stderr,
                     "krtuner-cli analyze: %s has no category folders (names without a dot); "
                     "nothing written\n",
                     root.c_str());
        return 1;
    }
    if (total == 0) {
        std::fprintf(stderr,
                     "krtuner-cli analyze: no sound files in the \"single\" or \"transition\" "
                     "folders of %s; nothing written\n",
                     root.c_str());
        return 1;
    }

    Progress bar(quiet ? 0.0 : static_cast<double>(total));
    size_t analysed = 0;
    NoteMappingHelper helper;
    helper.setProgressHandler([&](const std::string& path) {
        bar.update(static_cast<double>(++analysed), krt::paths::lastComponent(path));
    });
    // The analysis logs what it finds wrong; those lines are reported below, once.
    std::vector<std::string> logged;
    krt::LogSink previous =
        krt::setLogSink([&logged](const std::string& line) { logged.push_back(line); });
    const KRAnalyzeResult result = helper.analyzeFolderAtPath(root);
    krt::setLogSink(previous);
    bar.finish();
    for (const auto& line : logged) {
        bool reported = false;
        for (const auto& m : helper.loopMessages()) reported = reported || m == line;
        for (const auto& m : helper.skippedFiles()) reported = reported || m == line;
        if (!reported) krt::logLine(line);
    }

    for (const auto& m : helper.loopMessages())
        std::fprintf(stderr, "loop check: %s (file used as it is)\n", m.c_str());
    for (const auto& m : helper.skippedFiles()) std::fprintf(stderr, "skipped: %s\n", m.c_str());

    if (!NoteMappingHelper::writeAnalyzeToFile(result, out, &why)) {
        std::fprintf(stderr, "krtuner-cli analyze: cannot write the archive: %s\n", why.c_str());
        return 1;
    }
    if (!quiet) {
        printSummary(result, summary);
        std::fprintf(summary, "%zu loop-check message%s, %zu file%s skipped\n",
                     helper.loopMessages().size(), helper.loopMessages().size() == 1 ? "" : "s",
                     helper.skippedFiles().size(), helper.skippedFiles().size() == 1 ? "" : "s");
        std::fprintf(summary, "wrote %s\n", out.c_str());
    }
    return 0;
}

}  // namespace

Command addAnalyze(CLI::App& cli) {
    auto o = std::make_shared<AnalyzeOptions>();
    CLI::App* app =
        addCommand(cli, "analyze", "analyse a sample library folder into mappingInstruction.kr",
                   "ROOT [--out FILE]", kDescription);
    addText(app, "--out", &o->out, "write the archive here instead of into ROOT", "FILE");
    app->add_flag("--quiet", o->quiet, "no summary, only errors");
    app->add_option("ROOT", o->roots, "the sample library folder")->type_name("ROOT");
    return {app, [o] { return runAnalyze(*o); }};
}

}  // namespace cli
