// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// krtuner-cli fx: runs a sound file through the output effects chain (early
// reflections, static delay, reverb) with the sampler's parameter mappings.

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/krtuner-cli/Commands.h"
#include "apps/krtuner-cli/Progress.h"
#include "effects/EffectsChain.h"
#include "platform/AudioFileReader.h"
#include "platform/OutputSafety.h"
#include "platform/Denormals.h"

namespace cli {

namespace {

constexpr double kRate = 48000.0;
constexpr size_t kBlock = 256;
constexpr double kTailFloor = 3.1622777e-5;  // -90 dBFS
constexpr double kQuietNeeded = 0.2;         // seconds below the floor that end the tail
constexpr double kLongestTail = 30.0;        // seconds

const char* const kDescription =
    "Runs a sound file through the sampler's effects chain - early reflections,\n"
    "feedback delay, reverb, in that order, 256-frame blocks at 48000 Hz - and\n"
    "writes a 32-bit float stereo WAV file. Mono input is played on both\n"
    "channels; of more than two channels the first two are used. Settings that\n"
    "are not given keep the sampler's start values (reflections 0.42, no delay,\n"
    "reverb 0.15 wet in a 0.1 s room).";

struct FxOptions {
    Number reverbSize, reverbAmount, delayTime, delayAmount, reflections, tail;
    std::vector<std::string> files;
};

bool readSetting(const Number& option, const char* name, double lo, double hi, double* out,
                 std::string* error) {
    if (!option.given) return true;
    const double v = option.value;
    if (!(v >= lo && v <= hi)) {
        char text[160];
        std::snprintf(text, sizeof text, "--%s must lie between %g and %g (got %g)", name, lo, hi,
                      v);
        *error = text;
        return false;
    }
    *out = v;
    return true;
}

int runFx(const FxOptions& o, CLI::App* app) {
    if (o.files.size() != 2) {
        std::fprintf(stderr, "krtuner-cli fx: expected an input file and an output file\n\n%s",
                     helpText(app).c_str());
        return 2;
    }
    const std::string inPath = o.files[0];
    const std::string outPath = o.files[1];

    double reverbSize = -1, reverbAmount = -1, delayTime = -1, delayAmount = -1, reflections = -1;
    double tail = -1;
    std::string error;
    if (!readSetting(o.reverbSize, "reverb-size", 0, 1, &reverbSize, &error) ||
        !readSetting(o.reverbAmount, "reverb-amount", 0, 1.0 / 0.35, &reverbAmount, &error) ||
        !readSetting(o.delayTime, "delay-time", 0, 1, &delayTime, &error) ||
        !readSetting(o.delayAmount, "delay-amount", 0, 1, &delayAmount, &error) ||
        !readSetting(o.reflections, "reflections", 0, 1, &reflections, &error) ||
        !readSetting(o.tail, "tail", 0, 600, &tail, &error)) {
        std::fprintf(stderr, "krtuner-cli fx: %s\n", error.c_str());
        return 2;
    }

    if (!outputAllowed("fx", outPath, {inPath})) return 1;
    // The summary is a message when the sound goes to standard output.
    FILE* const summary = krt::isStandardOutput(outPath) ? stderr : stdout;

    // Read, processed and written block by block: memory does not grow with
    // the length of the input.
    krt::AudioInputStream input;
    if (!input.open(inPath, kRate, &error)) {
        std::fprintf(stderr, "krtuner-cli fx: cannot read %s: %s\n", inPath.c_str(), error.c_str());
        return 1;
    }
    if (input.channels() > 2)
        warn("fx", inPath + " has " + std::to_string(input.channels()) +
                       " channels; using the first two");

    KREffectsChain chain;
    if (!KREffectsChain_init(&chain, static_cast<float>(kRate))) {
        std::fprintf(stderr, "krtuner-cli fx: cannot set up the effects' delay lines\n");
        return 1;
    }
    // Settings in the controller's order; the reflections' own amount overrides
    // the one the reverb size sets.
    if (reverbSize >= 0)
        KREffects_setReverbSize(&chain.reverb, &chain.reflections, static_cast<float>(reverbSize));
    if (reverbAmount >= 0)
        KREffects_setReverbAmount(&chain.reverb, static_cast<float>(reverbAmount));
    if (delayAmount >= 0) KREffects_setDelayAmount(&chain.delay, static_cast<float>(delayAmount));
    if (delayTime >= 0) KREffects_setDelayTime(&chain.delay, static_cast<float>(delayTime));
    if (reflections >= 0)
        KREarlyReflections_setWetAmount(&chain.reflections, static_cast<float>(reflections));

    krt::ScopedNoDenormals noDenormals;
    // A new delay time or room is built at the end of a buffer: serve those with
    // one silent frame so the file starts on the final settings.
    float silence[2] = {0.0f, 0.0f};
    if (chain.delay.reinitRequested.load())
        KRStaticDelay_processBufferStereo(&chain.delay, silence, silence + 1, silence, silence + 1,
                                          1);
    if (chain.reverb.needsSetup.load())
        KRReverbProcessBuffer(&chain.reverb, silence, silence + 1, silence, silence + 1, 1);

    krt::WavWriter writer;
    if (!writer.open(outPath, 2, kRate, &error)) {
        std::fprintf(stderr, "krtuner-cli fx: cannot write %s\n", error.c_str());
        KREffectsChain_destroy(&chain);
        return 1;
    }
    auto fail = [&](const std::string& message) {
        std::fprintf(stderr, "krtuner-cli fx: %s\n", message.c_str());
        writer.discard();
        KREffectsChain_destroy(&chain);
        return 1;
    };

    const int64_t expected = input.expectedFrames();
    Progress progress(expected > 0 ? static_cast<double>(expected) / kRate : 0.0, "s");
    size_t inputFrames = 0;
    uint64_t nonFinite = 0;
    std::vector<std::vector<float>> block;
    std::vector<float> left, right;
    for (;;) {
        const size_t n = input.read(kBlock * 16, &block);
        if (n == 0) break;
        // Samples that are not numbers would poison the effects' state for good;
        // they are counted as the file holds them.
        for (size_t c = 0; c < std::min<size_t>(block.size(), 2); ++c)
            for (float& x : block[c])
                if (!std::isfinite(x)) {
                    x = 0.0f;
                    ++nonFinite;
                }
        left = std::move(block[0]);
        if (block.size() > 1)
            right = std::move(block[1]);
        else
            right = left;
        for (size_t pos = 0; pos < n; pos += kBlock)
            KREffectsChain_process(&chain, left.data() + pos, right.data() + pos,
                                   std::min(kBlock, n - pos));
        const float* stereo[2] = {left.data(), right.data()};
        if (!writer.write(stereo, n)) return fail("cannot write " + writer.error());
        inputFrames += n;
        progress.update(static_cast<double>(inputFrames) / kRate, "processed");
    }
    progress.finish();
    if (!input.error().empty()) return fail("cannot read " + inPath + ": " + input.error());
    if (inputFrames == 0) return fail(inPath + " holds no audio");
    if (nonFinite > 0)
        std::fprintf(stderr,
                     "krtuner-cli fx: warning: %s holds %llu samples that are not finite numbers "
                     "(NaN or infinite); they were taken as silence\n",
                     inPath.c_str(), static_cast<unsigned long long>(nonFinite));

    // The tail: fixed, or until the output has stayed quiet for a while. The
    // current quiet stretch is held back, so an automatic tail can end with
    // only its first block.
    const size_t longest = static_cast<size_t>((tail >= 0 ? tail : kLongestTail) * kRate);
    const size_t quietNeeded = static_cast<size_t>(kQuietNeeded * kRate);
    size_t tailFrames = 0, quiet = 0;
    std::vector<float> heldLeft, heldRight;
    left.assign(kBlock, 0.0f);
    right.assign(kBlock, 0.0f);
    while (tailFrames < longest && (tail >= 0 || quiet < quietNeeded)) {
        const size_t n = std::min(kBlock, longest - tailFrames);
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        KREffectsChain_process(&chain, left.data(), right.data(), n);
        tailFrames += n;
        float loudest = 0.0f;
        for (size_t i = 0; i < n; ++i)
            loudest = std::max({loudest, std::fabs(left[i]), std::fabs(right[i])});
        heldLeft.insert(heldLeft.end(), left.begin(), left.begin() + n);
        heldRight.insert(heldRight.end(), right.begin(), right.begin() + n);
        if (loudest < kTailFloor && tail < 0) {
            quiet += n;
            continue;
        }
        quiet = 0;
        const float* stereo[2] = {heldLeft.data(), heldRight.data()};
        if (!writer.write(stereo, heldLeft.size())) return fail("cannot write " + writer.error());
        heldLeft.clear();
        heldRight.clear();
    }
    // An automatic tail ends with the quiet stretch trimmed to its first block.
    size_t keep = heldLeft.size();
    if (tail < 0 && quiet >= quietNeeded) {
        keep = std::min(quiet, kBlock);
        tailFrames -= quiet - keep;
    }
    const float* stereo[2] = {heldLeft.data(), heldRight.data()};
    if (!writer.write(stereo, keep)) return fail("cannot write " + writer.error());
    KREffectsChain_destroy(&chain);
    if (!writer.commit(&error)) {
        std::fprintf(stderr, "krtuner-cli fx: cannot write %s\n", error.c_str());
        return 1;
    }

    const float peak = writer.peak();
    const double peakDb = peak > 0 ? 20.0 * std::log10(peak) : -INFINITY;
    std::fprintf(summary, "%s: %zu frames + %.2f s tail at 48000 Hz, peak %.1f dBFS\n",
                 outPath.c_str(), inputFrames, tailFrames / kRate, peakDb);
    std::fflush(summary);
    warnAboutPeaks("fx", peak);
    return 0;
}

}  // namespace

Command addFx(CLI::App& cli) {
    auto o = std::make_shared<FxOptions>();
    CLI::App* app = addCommand(cli, "fx", "run a stereo file through the effects chain",
                               "IN OUT.wav [options]", kDescription);
    addNumber(app, "--reverb-size", &o->reverbSize,
              "room size 0 ... 1: decay time, room, pre-delay and the reflections' wet amount "
              "(0.42 x (1 - X)) follow it");
    addNumber(app, "--reverb-amount", &o->reverbAmount,
              "reverb level 0 ... 2.857 (wet gain 0.35 x A)", "A");
    addNumber(app, "--delay-time", &o->delayTime, "delay time 0 ... 1 (0.2 ... 1.0 seconds)", "T");
    addNumber(app, "--delay-amount", &o->delayAmount, "delay level 0 ... 1", "A");
    addNumber(app, "--reflections", &o->reflections,
              "early reflections' wet amount 0 ... 1 (after --reverb-size)", "W");
    addNumber(app, "--tail", &o->tail,
              "silence rendered after the input so the echoes and the reverb can die away; "
              "default: until the output stays below -90 dBFS (at most 30 s); 0 for none",
              "SECONDS");
    app->add_option("FILES", o->files, "the input sound file and the WAV file to write")
        ->type_name("IN OUT.wav");
    return {app, [o, app] { return runFx(*o, app); }};
}

}  // namespace cli
