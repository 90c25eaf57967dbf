// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include <gtest/gtest.h>
#include "PluginHost.h"
using namespace plugintest;
TEST(Scratch, LevelAcrossRates) {
    for (int note : {45, 57, 69}) {
        double at48 = 0;
        for (double rate : {48000.0, 8000.0, 22050.0, 44100.0, 96000.0, 384000.0}) {
            for (int variant = 0; variant < 2; ++variant) {
            LilvHost host;
            ASSERT_TRUE(host.open(rate, 4096));
            host.setControl(kFreeWheeling, 1.0f);
            host.setControl(kReverbAmount, 0.0f);
            if (variant == 1) host.setControl(kReverbSize, 100.0f);
            host.setControl(kDelayAmount, 0.0f);
            host.activate();
            const auto x = host.render(1.0, {noteOn(note, 100)})[0];
            const double level = rms(x, size_t(0.1 * rate), size_t(0.9 * rate));
            if (rate == 48000.0 && variant == 0) at48 = level;
            std::printf("note %d rate %6.0f variant %d: rms %.4f %+.2f dB\n", note, rate, variant, level, 20*std::log10(level/at48));
            }
        }
    }
}
