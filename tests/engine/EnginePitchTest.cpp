// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// A rendered A4 from the default sample library, measured with the tuner's own
// pitch detector, sounds at the reference pitch.

#include <gtest/gtest.h>

#include <cmath>

#include "EngineFixture.h"
#include "platform/Paths.h"

#ifdef KRT_HAVE_TUNER
#include "tuner/KRPitchDetection.h"
#endif

using namespace enginetest;

namespace {

#ifdef KRT_HAVE_TUNER
// Frequency of `signal` around `at` by the detector's period with its
// parabolic refinement, averaged over a few windows.
double measure(const std::vector<float>& signal, size_t at) {
    KRPitchDetection detector{};
    KRPitchDetection_init(&detector, 48000);
    double sum = 0;
    int count = 0;
    for (int w = 0; w < 4; ++w) {
        const size_t start = at + static_cast<size_t>(w) * 4000;
        if (start + 3790 > signal.size()) break;
        KRPitchDetection_writeInput(&detector, signal.data() + start, 3790);
        const float period = KRPitchDetection_findPeriod(&detector);
        if (period <= 0) continue;
        sum += 48000.0 / KRPitchDetection_refinePeriod(&detector, period);
        ++count;
    }
    KRPitchDetection_destroy(&detector);
    return count > 0 ? sum / count : 0;
}

double cents(double f, double reference) {
    return 1200.0 * std::log2(f / reference);
}
#endif

}  // namespace

TEST(DefaultLibrary, RenderedA4SoundsAtTheReferencePitch) {
#ifndef KRT_HAVE_TUNER
    GTEST_SKIP() << "built without the tuner";
#else
    const std::string library = krt::paths::sampleLibraryDirectory();
    if (!fs::exists(library + "/mappingInstruction.kr"))
        GTEST_SKIP() << "no default library at " << library;
    PlayerHolder p(library);
    ASSERT_GT(p.stats.filesOpened, 0);
    for (int32_t category = 0; category < p->noteMapping.totalCategory; ++category) {
        for (double reference : {440.0, 442.0}) {
            KRSamplerPlayer_setPoly(p.get(), true, 0);
            KRSamplerPlayer_setCategoryIndex(p.get(), category, 0);
            KRRenderOptions options;
            options.referencePitch = reference;
            options.effects = false;
            std::vector<std::vector<float> > out;
            testing::internal::CaptureStdout();
            KRSamplerPlayer_renderEvents(p.get(),
                                         {{0.0, KRRenderEvent::Type::NoteOn, 0, 69, 100},
                                          {1.0, KRRenderEvent::Type::NoteOff, 0, 69, 0}},
                                         1.1, options, &out);
            testing::internal::GetCapturedStdout();
            const double f = measure(out[0], 12000);
            std::printf("%s, reference %.0f Hz: A4 measured %.3f Hz (%+.2f cents)\n",
                        p->noteMapping.categories[category].name.c_str(), reference, f,
                        cents(f, reference));
            EXPECT_NEAR(cents(f, reference), 0.0, 2.0)
                << p->noteMapping.categories[category].name << " at " << reference << " Hz: " << f
                << " Hz";
        }
    }
#endif
}
