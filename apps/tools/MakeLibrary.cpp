// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// krt-make-library OUTDIR: synthesises the default sample library (a plucked
// string and an organ, each with singles, two velocity layers, two round-robin
// takes and legato transitions), checks that every single is in tune, and
// analyses the folder into OUTDIR/mappingInstruction.kr.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "apps/tools/SampleSynth.h"
#include "library/NoteMappingHelper.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFirstNote = 22;
constexpr int kLastNote = 103;
constexpr int kSingleStep = 3;      // the analysis fills the notes between
constexpr int kTransitionStep = 6;  // start notes of the recorded glides
constexpr int kVelocities[] = {64, 127};
constexpr int kTakes = 2;
constexpr double kMaxCents = 3.0;

struct Counts {
    int files = 0;
    int outOfTune = 0;
    double worstCents = 0;
};

bool write(const fs::path& path, const std::vector<float>& x, Counts& counts) {
    std::string error;
    if (!synth::writeWav16(path.string(), x, &error)) {
        std::fprintf(stderr, "krt-make-library: %s\n", error.c_str());
        return false;
    }
    ++counts.files;
    return true;
}

void checkTune(const std::string& name, const std::vector<float>& x, int note, Counts& counts) {
    const double cents = synth::centsOff(x, note);
    counts.worstCents = std::max(counts.worstCents, std::fabs(cents));
    if (std::fabs(cents) > kMaxCents) {
        std::fprintf(stderr, "krt-make-library: %s is %+.2f cents off its note\n", name.c_str(),
                     cents);
        ++counts.outOfTune;
    }
}

bool makeCategory(const fs::path& root, const std::string& category, bool sustained,
                  Counts& counts) {
    const fs::path single = root / category / "single";
    const fs::path transition = root / category / "transition";
    fs::create_directories(single);
    fs::create_directories(transition);
    for (int note = kFirstNote; note <= kLastNote; note += kSingleStep) {
        for (int velocity : kVelocities) {
            for (int take = 1; take <= kTakes; ++take) {
                std::vector<float> x;
                std::string name = std::to_string(note) + "_v" + std::to_string(velocity) + "_r" +
                                   std::to_string(take);
                if (sustained) {
                    synth::OrganParams p;
                    p.startNote = p.endNote = note;
                    p.velocity = velocity;
                    p.seed = static_cast<uint32_t>(take);
                    int32_t ls = 0, le = 0;
                    x = synth::organ(p, &ls, &le);
                    name += "_ls" + std::to_string(ls) + "_le" + std::to_string(le);
                } else {
                    synth::PluckParams p;
                    p.startNote = p.endNote = note;
                    p.velocity = velocity;
                    p.seed = static_cast<uint32_t>(take);
                    // A reference tone rings out as a real string does.
                    p.seconds = synth::pluckRingSeconds(note);
                    x = synth::pluck(p);
                }
                name += ".wav";
                checkTune(category + "/single/" + name, x, note, counts);
                if (!write(single / name, x, counts)) return false;
            }
        }
    }
    for (int start = kFirstNote; start <= kLastNote; start += kTransitionStep) {
        for (int interval : {1, 2, -1, -2}) {
            const int end = start + interval;
            for (int velocity : kVelocities) {
                std::vector<float> x;
                if (sustained) {
                    synth::OrganParams p;
                    p.startNote = start;
                    p.endNote = end;
                    p.velocity = velocity;
                    p.seconds = 1.0;
                    p.glideAt = 0.25;
                    int32_t ls = 0, le = 0;
                    x = synth::organ(p, &ls, &le);
                } else {
                    synth::PluckParams p;
                    p.startNote = start;
                    p.endNote = end;
                    p.velocity = velocity;
                    p.seconds = 1.0;
                    p.glideAt = 0.2;
                    x = synth::pluck(p);
                }
                const std::string name = std::to_string(start) + "-" + std::to_string(end) + "_v" +
                                         std::to_string(velocity) + ".wav";
                if (!write(transition / name, x, counts)) return false;
            }
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || !std::strcmp(argv[1], "--help")) {
        std::fprintf(argc == 2 ? stdout : stderr,
                     "usage: krt-make-library OUTDIR\n"
                     "Writes the default sample library (Guitar, Organ) into OUTDIR and its\n"
                     "analysis archive OUTDIR/mappingInstruction.kr.\n");
        return argc == 2 ? 0 : 2;
    }
    const fs::path out = argv[1];
    // Build beside the target, then swap it in, so an interrupted run leaves no half library.
    const fs::path work = out.string() + ".partial";
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);
    if (ec) {
        std::fprintf(stderr, "krt-make-library: %s: %s\n", work.c_str(), ec.message().c_str());
        return 1;
    }
    Counts counts;
    if (!makeCategory(work, "Guitar", false, counts) || !makeCategory(work, "Organ", true, counts))
        return 1;
    if (counts.outOfTune > 0) {
        std::fprintf(stderr, "krt-make-library: %d single%s out of tune by more than %.0f cents\n",
                     counts.outOfTune, counts.outOfTune == 1 ? "" : "s", kMaxCents);
        return 1;
    }
    NoteMappingHelper helper;
    std::fflush(stdout);
    const KRAnalyzeResult result = helper.analyzeFolderAtPath(work.string());
    std::string error;
    if (!helper.skippedFiles().empty() || !helper.loopMessages().empty()) {
        std::fprintf(stderr, "krt-make-library: the analysis found problems in the new files\n");
        return 1;
    }
    if (!NoteMappingHelper::writeAnalyzeToFile(result, (work / krt::kAnalyzeArchiveName).string(),
                                               &error)) {
        std::fprintf(stderr, "krt-make-library: %s\n", error.c_str());
        return 1;
    }
    fs::remove_all(out, ec);
    fs::rename(work, out, ec);
    if (ec) {
        std::fprintf(stderr, "krt-make-library: %s: %s\n", out.c_str(), ec.message().c_str());
        return 1;
    }
    std::printf(
        "krt-make-library: %d files, %d categories, %d cache slots, singles within %.2f "
        "cents, in %s\n",
        counts.files, result.totalCategory(), result.totalSlot(), counts.worstCents, out.c_str());
    return 0;
}
