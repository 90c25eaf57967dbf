// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The default sample library of the build tree: every single sample in tune,
// and its archive equal to a fresh analysis of the folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "apps/tools/SampleSynth.h"
#include "library/FileHelper.h"
#include "library/KRAudioFile.h"
#include "library/NoteMappingHelper.h"
#include "platform/AudioFileReader.h"
#include "platform/Paths.h"

#ifdef KRT_HAVE_TUNER
#include "tuner/KRPitchDetection.h"
#endif

namespace {

std::string libraryRoot() {
    return krt::paths::sampleLibraryDirectory();
}

std::vector<std::string> singles() {
    std::vector<std::string> out;
    for (const auto& cat : FileHelper::getAllFolderNameInFolderPath(libraryRoot()))
        for (auto& f :
             FileHelper::getAllAudioFilesPathInFolder(libraryRoot() + "/" + cat + "/single"))
            out.push_back(std::move(f));
    return out;
}

TEST(DefaultLibrary, HasTwoCategoriesWithLayersTakesLoopsAndTransitions) {
    auto loaded = NoteMappingHelper::readAnalyzeFromFile(
        libraryRoot() + "/" + krt::kAnalyzeArchiveName, nullptr);
    ASSERT_TRUE(loaded.has_value()) << "no default library in " << libraryRoot();
    const KRAnalyzeResult& r = *loaded;
    ASSERT_GE(r.listCategories().size(), 2u);
    bool anyLoop = false;
    for (const auto& cat : r.listCategories()) {
        EXPECT_EQ(cat.single().size(), 87u) << cat.categoryName();
        for (const auto& [note, des] : cat.single()) {
            EXPECT_EQ(des.listVelocity().size(), 2u) << cat.categoryName() << " " << note;
            for (const auto& [v, layer] : des.listVelocity()) {
                EXPECT_EQ(layer.listPlayInstruction().size(), 2u);
                for (const auto& ins : layer.listPlayInstruction())
                    anyLoop = anyLoop || ins.loopEndFrame() > ins.loopStartFrame();
            }
        }
        for (int d = 0; d < 2; ++d) {
            EXPECT_EQ(cat.transition()[d].count(1), 1u) << cat.categoryName();
            EXPECT_EQ(cat.transition()[d].count(2), 1u) << cat.categoryName();
        }
        EXPECT_EQ(cat.maxLegatoRange(), 2);
    }
    EXPECT_TRUE(anyLoop);

    // The shipped archive is what the project's own analysis makes of the folder.
    NoteMappingHelper helper;
    testing::internal::CaptureStdout();
    const KRAnalyzeResult fresh = helper.analyzeFolderAtPath(libraryRoot());
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fresh == r);
}

// Deviation of a single from its note, measured with the project's own pitch
// detector (whole-sample period refined by its parabola fit) after the attack.
#ifdef KRT_HAVE_TUNER
// One detector for all files: each analysis fills its whole window anew.
double detectedCents(KRPitchDetection* d, const std::vector<float>& x, int note, size_t start) {
    KRPitchDetection_writeInput(d, x.data() + start, static_cast<uint32_t>(d->storeSize));
    const float period = KRPitchDetection_findPeriod(d);
    if (period <= 0) return 1e9;
    const double f = 48000.0 / KRPitchDetection_refinePeriod(d, period);
    return 1200.0 * std::log2(f / (440.0 * std::pow(2.0, (note - 69) / 12.0)));
}
#endif

// The estimate used below can see a few cents.
TEST(DefaultLibrary, PitchEstimateResolvesCents) {
    for (double detune : {-5.0, 0.0, 2.0, 5.0}) {
        for (int note : {22, 60, 103}) {
            const double f = synth::noteFrequency(note + detune / 100.0);
            std::vector<float> x(48000);
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * f * i / 48000.0) +
                                          0.2 * std::sin(4 * M_PI * f * i / 48000.0));
            EXPECT_NEAR(synth::centsOff(x, note), detune, 0.3) << note << " " << detune;
        }
    }
    synth::PluckParams p;
    p.startNote = p.endNote = 64.2;  // 20 cents sharp of 64
    EXPECT_NEAR(synth::centsOff(synth::pluck(p), 64), 20.0, 0.5);
}

// Every single, measured two ways: a precise spectral-peak estimate (octave
// included), and the tuner's own detector. The detector names notes by pitch
// class: near the top of its range it may answer an octave low, and its lags end
// just short of A0, so its reading is compared modulo octaves, for notes whose
// period it can reach.
TEST(DefaultLibrary, EverySingleIsInTune) {
    const auto files = singles();
    ASSERT_GE(files.size(), 100u);
    double worstPrecise = 0, worstDetector = 0;
#ifdef KRT_HAVE_TUNER
    KRPitchDetection detector{};
    KRPitchDetection_init(&detector, 48000);
#endif
    for (const auto& path : files) {
        KRAudioFile file;
        file.extractInfoFromName(path);
        krt::DecodedAudio audio;
        std::string error;
        ASSERT_TRUE(krt::decodeAudioFile(path, 0, &audio, &error)) << path << ": " << error;
        ASSERT_EQ(audio.sourceSampleRate, 48000) << path;
        const auto& x = audio.channels[0];
        const double precise = synth::centsOff(x, file.endNote());
        worstPrecise = std::max(worstPrecise, std::fabs(precise));
        EXPECT_LE(std::fabs(precise), 3.0) << path;
#ifdef KRT_HAVE_TUNER
        const size_t start = 9600;  // 0.2 s: past the attack
        ASSERT_GT(x.size(), start + 2 * 4800 + 3790) << path;
        if (48000.0 / synth::noteFrequency(file.endNote()) > 1740.0) continue;
        // median of three windows, as the tuning loop also waits for agreeing detections
        double reads[3];
        for (int w = 0; w < 3; ++w)
            reads[w] = std::remainder(
                detectedCents(&detector, x, file.endNote(), start + static_cast<size_t>(w) * 4800),
                1200.0);
        std::sort(reads, reads + 3);
        const double cents = reads[1];
        worstDetector = std::max(worstDetector, std::fabs(cents));
        EXPECT_LE(std::fabs(cents), 3.0) << path;
#endif
    }
#ifdef KRT_HAVE_TUNER
    KRPitchDetection_destroy(&detector);
#endif
    RecordProperty("worst_cents_precise", std::to_string(worstPrecise));
    RecordProperty("worst_cents_detector", std::to_string(worstDetector));
}

}  // namespace
