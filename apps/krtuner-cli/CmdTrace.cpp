// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// krtuner-cli trace: draws the circle trace of a recording offscreen, as the
// application would show it at a given moment. The first channel goes through
// the tuning loop's microphone path in 256-frame buffers at 48000 Hz (the
// analysis tick every 4800 samples, as `detect` does), into the oscilloscope
// buffers; the renderer takes a frame every 800 samples (60 frames a second)
// and the frames asked for are drawn with OpenGL on a headless EGL context
// (Mesa's software rasteriser when there is no GPU) and written as PNG files.

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/krtuner-cli/Commands.h"
#include "apps/krtuner-cli/NoteNaming.h"
#include "platform/AudioFileReader.h"
#include "platform/FileIO.h"
#include "platform/Log.h"
#include "tuner/NoteNames.h"
#include "tuner/Settings.h"
#include "tuner/TuningLoop.h"
#include "visual/AudioObject.h"
#include "visual/KRRenderer.h"
#include "visual/OffscreenGL.h"

namespace cli {

namespace {

constexpr double kRate = 48000.0;
constexpr size_t kBuffer = 256;
constexpr size_t kTickSamples = 4800;  // 0.1 s
constexpr size_t kFrameSamples = 800;  // 1/60 s
constexpr float kLowestReference = 400.0f;
constexpr float kHighestReference = 453.0f;
constexpr int kLargestSide = 8192;

const char* const kDescription =
    "Draws the circle trace of a recording as the tuner's main screen would show it at\n"
    "a moment of the recording: the input wound around a circle, one turn per two\n"
    "periods of the current note, so the ring stands still when the note is in tune\n"
    "and turns when it is sharp (clockwise) or flat. The recording goes through the\n"
    "same tuning loop (first channel at 48000 Hz, a note becomes current after four\n"
    "identical detections; C4 (MIDI 48) before that), oscilloscope buffers and renderer\n"
    "as in the application, at 60 frames a second; the frame is drawn with OpenGL\n"
    "without a display (EGL, Mesa's software rasteriser when there is no GPU).";

const char* const kFooter =
    "output: one line per picture written: the file, the moment and the current note.\n"
    "Exit status: 0 done, 1 the recording could not be read, no OpenGL context could\n"
    "be had or a picture could not be written, 2 bad arguments.";

bool parseSize(const std::string& text, int* width, int* height) {
    int w = 0, h = 0;
    char x = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3) return false;
    if (x != 'x' && x != 'X') return false;
    if (w < 16 || h < 16 || w > kLargestSide || h > kLargestSide) return false;
    *width = w;
    *height = h;
    return true;
}

void appendPng(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// RGBA rows, top first, to an RGB PNG in memory (the background is opaque).
bool encodePng(const std::vector<uint8_t>& rgba, int width, int height,
               std::vector<uint8_t>* out, std::string* error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, &info);
        *error = "cannot set up the PNG encoder";
        return false;
    }
    std::vector<uint8_t> row(size_t(width) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *error = "PNG encoding failed";
        return false;
    }
    png_set_write_fn(png, out, appendPng, nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = rgba.data() + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x) std::memcpy(&row[size_t(x) * 3], src + size_t(x) * 4, 3);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// OUT.png for one frame; OUT-0001.png, ... for several.
std::string framePath(const std::string& out, int index, int count) {
    if (count == 1) return out;
    std::string stem = out;
    std::string extension = ".png";
    const size_t slash = out.find_last_of('/');
    const size_t dot = out.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        stem = out.substr(0, dot);
        extension = out.substr(dot);
    }
    char number[16];
    std::snprintf(number, sizeof number, "-%04d", index + 1);
    return stem + number + extension;
}

}  // namespace

int traceRecording(const TraceOptions& o) {
    krt::DecodedAudio audio;
    std::string error;
    if (!krt::decodeAudioFile(o.input, kRate, &audio, &error)) {
        std::fprintf(stderr, "krtuner-cli trace: %s: %s\n", o.input.c_str(), error.c_str());
        return 1;
    }
    if (audio.frames() == 0) {
        std::fprintf(stderr, "krtuner-cli trace: %s: contains no audio\n", o.input.c_str());
        return 1;
    }
    const std::vector<float>& samples = audio.channels[0];
    const double length = double(samples.size()) / kRate;
    const double at = o.at ? *o.at : std::min(1.0, length);
    // Frame moments on the display's 1/60 s steps, the first one at or after `at`.
    std::vector<size_t> moments;
    for (int f = 0; f < o.frames; ++f) {
        const double t = at + f * o.interval;
        const size_t sample =
            size_t(std::ceil(t * kRate / double(kFrameSamples) - 1e-9)) * kFrameSamples;
        if (sample > samples.size() || t > length + 1e-9) {
            std::fprintf(stderr,
                         "krtuner-cli trace: frame at %.3f s lies beyond the end of %s "
                         "(%.3f s)\n",
                         t, o.input.c_str(), length);
            return 2;
        }
        moments.push_back(std::max<size_t>(sample, kFrameSamples));
    }

    std::unique_ptr<krt::OffscreenContext> context = krt::OffscreenContext::create(&error);
    if (!context) {
        std::fprintf(stderr,
                     "krtuner-cli trace: no OpenGL context for drawing offscreen: %s\n"
                     "(the trace needs OpenGL 3.3 through EGL, for example Mesa's "
                     "libegl1-mesa and libgl1-mesa-dri)\n",
                     error.c_str());
        return 1;
    }
    auto scope = std::make_unique<krt::AudioObject>();
    krt::KRRenderer renderer(scope.get());
    if (!renderer.initGL(&error)) {
        std::fprintf(stderr, "krtuner-cli trace: %s\n", error.c_str());
        return 1;
    }
    krt::OffscreenTarget target(o.width, o.height);
    if (!target.complete()) {
        std::fprintf(stderr, "krtuner-cli trace: no %dx%d framebuffer in %s\n", o.width, o.height,
                     context->description().c_str());
        renderer.releaseGL();
        return 1;
    }
    target.bind();
    renderer.drawableSizeWillChange(o.width, o.height);

    // The main screen's start: detect option, the note shown before any
    // detection (C3), then the tuning loop's ticks.
    krt::Settings& settings = krt::Settings::sharedSettings();
    settings.setNoteOption(0);
    krt::FixedReferencePitch frequencies(o.referencePitch);
    krt::TuningCollaborators collaborators;
    collaborators.frequencies = &frequencies;
    collaborators.renderer = &renderer;
    collaborators.oscilloscope = scope.get();
    krt::TuningLoop loop(settings, collaborators);
    loop.setPlaySound(false);
    loop.resetCurrentNote();

    std::vector<krt::KRLineVertex> vertices(size_t(krt::KRRenderer::kMaxVertices));
    std::vector<float> buffer(kBuffer);
    size_t consumed = 0;
    size_t next = 0;
    int status = 0;
    while (next < moments.size()) {
        // Buffers of 256 frames, cut where a tick or a display frame falls.
        const size_t untilTick = kTickSamples - consumed % kTickSamples;
        const size_t untilFrame = kFrameSamples - consumed % kFrameSamples;
        const size_t n = std::min({kBuffer, untilTick, untilFrame, samples.size() - consumed});
        std::copy(samples.begin() + long(consumed), samples.begin() + long(consumed + n),
                  buffer.begin());
        const float* buffers[] = {buffer.data()};
        loop.micInputReceived(uint32_t(n), buffers, 1);
        consumed += n;
        if (consumed % kTickSamples == 0) loop.findNewPitch();
        if (consumed % kFrameSamples != 0) continue;
        if (consumed != moments[next]) {
            renderer.updateState(vertices.data());  // a frame nobody keeps
            continue;
        }
        // Several requested moments may fall on the same display frame.
        target.bind();
        renderer.drawInView();
        const std::vector<uint8_t> pixels = target.readPixels();
        std::vector<uint8_t> png;
        while (next < moments.size() && moments[next] == consumed) {
            const std::string path = framePath(o.output, int(next), int(moments.size()));
            if (png.empty() && !encodePng(pixels, o.width, o.height, &png, &error)) {
                std::fprintf(stderr, "krtuner-cli trace: %s: %s\n", path.c_str(), error.c_str());
                status = 1;
            } else if (!krt::writeFileAtomically(path, png.data(), png.size(), &error)) {
                std::fprintf(stderr, "krtuner-cli trace: %s\n", error.c_str());
                status = 1;
            } else {
                const std::optional<int32_t> current = loop.currentNote();
                std::printf("%s  %.3f s  %s\n", path.c_str(), double(consumed) / kRate,
                            current ? (noteName(*current) + "  (MIDI " +
                                       std::to_string(*current) + ")")
                                          .c_str()
                                    : "no note yet");
            }
            ++next;
        }
        if (samples.size() == consumed) break;
    }
    std::fflush(stdout);
    renderer.releaseGL();
    return status;
}

namespace {

struct TraceArguments {
    Text size;
    Number at, frames, interval, reference;
    std::vector<std::string> files;
};

int runTrace(const TraceArguments& a, CLI::App* app) {
    const std::optional<double> at = a.at.get();
    const std::optional<double> frames = a.frames.get();
    const std::optional<double> interval = a.interval.get();
    const std::optional<double> reference = a.reference.get();
    auto fail = [](const std::string& message) {
        std::fprintf(stderr, "krtuner-cli trace: %s\n", message.c_str());
        return 2;
    };
    if (a.files.size() != 2) {
        std::fprintf(stderr, "krtuner-cli trace: expected IN and OUT.png\n\n%s",
                     helpText(app).c_str());
        return 2;
    }
    TraceOptions o;
    o.input = a.files[0];
    o.output = a.files[1];
    if (const auto size = a.size.get(); size && !parseSize(*size, &o.width, &o.height))
        return fail("--size must be WIDTHxHEIGHT, each 16 to 8192 pixels (got '" + *size + "')");
    if (at && !(*at >= 0 && *at <= 86400)) return fail("--at must be a moment in seconds, 0 or more");
    o.at = at;
    if (frames) {
        if (!(*frames >= 1 && *frames <= 10000 && std::floor(*frames) == *frames))
            return fail("--frames must be a whole number from 1 to 10000");
        o.frames = int(*frames);
    }
    if (interval) {
        if (!(*interval > 0 && *interval <= 3600)) return fail("--interval must be above 0 seconds");
        o.interval = *interval;
    }
    if (reference) {
        if (!(*reference >= kLowestReference && *reference <= kHighestReference)) {
            char text[128];
            std::snprintf(text, sizeof text, "--reference must lie between %.1f and %.1f Hz (got %g)",
                          kLowestReference, kHighestReference, *reference);
            return fail(text);
        }
        o.referencePitch = float(*reference);
    } else {
        o.referencePitch = krt::Settings::sharedSettings().getRP();
        if (!(o.referencePitch >= kLowestReference && o.referencePitch <= kHighestReference)) {
            std::fprintf(stderr,
                         "krtuner-cli trace: stored reference pitch %g Hz is unusable, using "
                         "440.0 Hz\n",
                         o.referencePitch);
            o.referencePitch = 440.0f;
        }
    }
    // The tuning loop's per-tick lines and the renderer's size line are the
    // application's diagnostics; here the pictures are the result.
    const krt::LogSink previous = krt::setLogSink([](const std::string&) {});
    const int status = traceRecording(o);
    krt::setLogSink(previous);
    return status;
}

}  // namespace

Command addTrace(CLI::App& cli) {
    auto a = std::make_shared<TraceArguments>();
    CLI::App* app = addCommand(
        cli, "trace", "draw a recording's circle trace offscreen into PNG pictures",
        "IN OUT.png [--size WxH] [--at SECONDS]\n"
        "                         [--frames N --interval SECONDS] [--reference HZ]",
        kDescription, kFooter);
    addText(app, "--size", &a->size,
            "picture size in pixels (default 1280x800); the ring's radius is 0.35 x the smaller "
            "side, the band 200 pixels wide",
            "WxH");
    addNumber(app, "--at", &a->at,
              "moment of the (first) frame (default 1.0, or the end of a shorter recording); "
              "frames fall on 1/60 s steps",
              "SECONDS");
    addNumber(app, "--frames", &a->frames,
              "write N frames: OUT-0001.png, OUT-0002.png, ... (default 1)", "N");
    addNumber(app, "--interval", &a->interval, "time between frames (default 0.1)", "SECONDS");
    addNumber(app, "--reference", &a->reference,
              "reference pitch (the A of MIDI 69), 400.0 to 453.0 Hz; default: the stored setting (440.0 on a "
              "fresh installation)",
              "HZ");
    app->add_option("FILES", a->files, "the recording and the picture to write")
        ->type_name("IN OUT.png");
    return {app, [a, app] { return runTrace(*a, app); }};
}

}  // namespace cli
