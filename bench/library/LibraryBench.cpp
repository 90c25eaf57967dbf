// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Archive write/read of a result shaped like the default library (2 categories,
// 87 notes, intervals 1 and 2 both ways, 2 layers x 2 takes), the analysis of a
// small folder of WAV files, and the player's sample reader.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "library/NoteMappingHelper.h"
#include "library/NoteMappingTables.h"
#include "platform/AudioFileReader.h"

namespace {

KRAnalyzeResult defaultShapedResult() {
    KRAnalyzeResult r({"Guitar", "Organ"}, 21, 108);
    int32_t slot = 0;
    for (auto& cat : r.listCategories()) {
        auto make = [&](int32_t start, int32_t end, const std::string& folder) {
            KRAnalyzeNoteDes des(start, end);
            for (int32_t v : {64, 127})
                for (int take = 1; take <= 2; ++take)
                    des.addPlayInstruction(
                        KRAnalyzePlayInstruction(std::to_string(start) + "_v" + std::to_string(v) +
                                                     "_r" + std::to_string(take) + ".wav",
                                                 cat.categoryName() + folder, end, v, slot++, 0, 0,
                                                 67200, 12000, 60000, 1.0f));
            return des;
        };
        for (int32_t n = 22; n <= 103; n += 3) cat.single()[n] = make(n, n, "/single");
        for (int32_t n = 21; n < 108; ++n)
            if (!cat.single().count(n)) {
                const int32_t m = n < 22 ? 22 : ((n - 22) / 3) * 3 + 22;
                cat.single()[n] = cat.single()[m].generateNewNoteDesWithDifferent(n - m);
            }
        for (int d = 0; d < 2; ++d)
            for (int32_t i : {1, 2})
                for (int32_t n = 21; n < 108; ++n)
                    cat.transition()[d][i][n] = make(n, d == 0 ? n + i : n - i, "/transition");
        cat.setMaxLegatoRange(2);
    }
    r.setTotalSlot(slot);
    r.setMaxLegatoRange(2);
    r.generateSummaryData();
    return r;
}

void BM_ArchiveWrite(benchmark::State& state) {
    const KRAnalyzeResult r = defaultShapedResult();
    size_t bytes = 0;
    for (auto _ : state) {
        auto data = krt::archiveAnalyzeResult(r);
        bytes = data.size();
        benchmark::DoNotOptimize(data.data());
    }
    state.counters["archive_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ArchiveWrite)->Unit(benchmark::kMillisecond);

void BM_ArchiveRead(benchmark::State& state) {
    const auto data = krt::archiveAnalyzeResult(defaultShapedResult());
    for (auto _ : state) {
        KRAnalyzeResult r;
        std::string error;
        if (!krt::unarchiveAnalyzeResult(data.data(), data.size(), &r, &error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(r.totalSlot());
    }
}
BENCHMARK(BM_ArchiveRead)->Unit(benchmark::kMillisecond);

// Analysis of a folder with 64 one-second WAV files (open each once for its length).
void BM_AnalyzeFolder(benchmark::State& state) {
    const std::string root =
        (std::filesystem::temp_directory_path() / "krt-bench-library").string();
    std::filesystem::remove_all(root);
    std::vector<float> x(48000, 0.0f);
    for (int n = 24; n < 88; ++n) {
        std::filesystem::create_directories(root + "/Cat/single");
        krt::writeWavFile(root + "/Cat/single/" + std::to_string(n) + "_v100.wav", {x}, 48000,
                          nullptr);
    }
    NoteMappingHelper helper;
    for (auto _ : state) {
        const KRAnalyzeResult r = helper.analyzeFolderAtPath(root);
        benchmark::DoNotOptimize(r.totalSlot());
    }
    std::filesystem::remove_all(root);
    state.counters["files"] = 64;
}
BENCHMARK(BM_AnalyzeFolder)->Unit(benchmark::kMillisecond);

// The player's sample reader on a 60 s file: sequential 6000-frame chunks (a
// voice's refills) and chunks of a 2400-frame loop (a seek at every wrap), at
// 48 kHz and at 44.1 kHz (converted while streaming). "heap_bytes" is what one
// open reader holds on the heap after its reads: it does not grow with the file.
void BM_SampleReader(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const bool loop = state.range(1) != 0;
    const std::string path =
        (std::filesystem::temp_directory_path() / "krt-bench-reader.wav").string();
    const size_t frames = static_cast<size_t>(rate * 60);
    std::vector<float> x(frames);
    for (size_t i = 0; i < frames; ++i) x[i] = 0.3f * static_cast<float>(std::sin(0.0577 * i));
    krt::writeWavFile(path, {x}, rate, nullptr);
    x.clear();
    x.shrink_to_fit();
    KRMappedFile mapped;
    KRMappedFile_map(&mapped, path.c_str());
    const size_t before = mallinfo2().uordblks;
    auto* reader = new KRSampleFileReader();
    std::string error;
    if (!KRSampleFileReader_open(reader, &mapped, 48000, 2, false, &error))
        state.SkipWithError(error.c_str());
    std::vector<float> l(6000), r(6000);
    float* ch[2] = {l.data(), r.data()};
    int64_t pos = 0;
    uint64_t delivered = 0;
    for (auto _ : state) {
        uint32_t n = 6000;
        if (loop) {
            // loop 24000..26400: every chunk wraps two or three times
            while (n > 0) {
                if (pos < 24000 || pos >= 26400) pos = 24000;
                const uint32_t k = std::min<uint32_t>(n, static_cast<uint32_t>(26400 - pos));
                KRSampleFileReader_read(reader, pos, k, ch);
                pos += k;
                n -= k;
            }
        } else {
            if (pos + 6000 > reader->frameCount) pos = 0;
            pos += KRSampleFileReader_read(reader, pos, n, ch);
        }
        delivered += 6000;
        benchmark::DoNotOptimize(l.data());
    }
    const size_t after = mallinfo2().uordblks;
    state.counters["heap_bytes"] = static_cast<double>(after > before ? after - before : 0);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
    KRSampleFileReader_close(reader);
    delete reader;
    KRMappedFile_unmap(&mapped);
    std::filesystem::remove(path);
}
BENCHMARK(BM_SampleReader)
    ->ArgNames({"rate", "loop"})
    ->Args({48000, 0})
    ->Args({44100, 0})
    ->Args({48000, 1})
    ->Args({44100, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
