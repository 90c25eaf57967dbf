// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// krtuner-cli trace: draws the circle trace of a recording offscreen, as the
// application would show it at a given moment. The first channel goes through
// the tuning loop's microphone path in 256-frame buffers at 48000 Hz (the
// analysis tick every 4800 samples, as `detect` does), into the oscilloscope
// buffers; the renderer takes a frame every 800 samples (60 frames a second)
// and the frames asked for are drawn with OpenGL on a headless EGL context
// (Mesa's software rasteriser when there is no GPU) and written as PNG files.

#include <epoxy/gl.h>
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
#include "apps/krtuner-cli/TuningOptions.h"
#include "platform/AudioFileReader.h"
#include "platform/FileIO.h"
#include "platform/OutputSafety.h"
#include "platform/Log.h"
#include "tuner/NoteNames.h"
#include "tuner/Settings.h"
#include "tuner/TunedFrequencies.h"
#include "tuner/TuningLoop.h"
#include "tuner/ScreenSettings.h"
#include "visual/AudioObject.h"
#include "visual/KRRenderer.h"
#include "visual/OffscreenGL.h"

namespace cli {

namespace {

constexpr double kRate = 48000.0;
constexpr size_t kBuffer = 256;
constexpr size_t kTickSamples = 4800;  // 0.1 s
constexpr size_t kFrameSamples = 800;  // 1/60 s
constexpr int kSmallestSide = 16;
constexpr int kLargestSide = 16384;  // and what the OpenGL context allows

const char* const kDescription =
    "Draws the circle trace of a recording as the tuner's main screen would show it at\n"
    "a moment of the recording: the input wound around a circle, one turn per two\n"
    "periods of the current note's target in the tuning system (--temperament), so\n"
    "the ring stands still when the note is in tune and turns when it is sharp\n"
    "(clockwise) or flat. The recording goes through the same tuning loop (first\n"
    "channel at 48000 Hz, a note becomes current after four identical detections;\n"
    "C4 (MIDI 48) before that), oscilloscope buffers and renderer as in the\n"
    "application, at 60 frames a second; the frame is drawn with OpenGL without a\n"
    "display (EGL, Mesa's software rasteriser when there is no GPU).";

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
    if (w < kSmallestSide || h < kSmallestSide || w > kLargestSide || h > kLargestSide) return false;
    *width = w;
    *height = h;
    return true;
}

void writeToFile(png_structp png, png_bytep data, png_size_t length) {
    auto* file = static_cast<krt::OutputFile*>(png_get_io_ptr(png));
    if (!file->write(data, length)) png_error(png, "write failed");
}

void flushNothing(png_structp) {}

// Reads the picture of the framebuffer bound for reading a strip of rows at a
// time (OpenGL gives the bottom row first) and writes it as an RGB PNG into
// `file`: memory stays at one strip whatever the size.
bool writePng(int width, int height, krt::OutputFile* file, std::string* error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, &info);
        *error = "cannot set up the PNG encoder";
        return false;
    }
    const int strip = std::clamp(int((size_t(2) << 20) / (size_t(width) * 4)), 1, height);
    std::vector<uint8_t> rgba(size_t(width) * 4 * size_t(strip));
    std::vector<uint8_t> row(size_t(width) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *error = file->error().empty() ? "PNG encoding failed" : file->error();
        return false;
    }
    png_set_write_fn(png, file, writeToFile, flushNothing);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (int top = 0; top < height; top += strip) {
        const int rows = std::min(strip, height - top);
        const int bottom = height - top - rows;  // the strip's lowest row in GL's numbering
        glReadPixels(0, bottom, width, rows, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        for (int r = rows - 1; r >= 0; --r) {
            const uint8_t* src = rgba.data() + size_t(r) * size_t(width) * 4;
            for (int x = 0; x < width; ++x)
                std::memcpy(&row[size_t(x) * 3], src + size_t(x) * 4, 3);
            png_write_row(png, row.data());
        }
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

// One picture asked for: its moment, the display frame that shows it (the
// first one at or after the moment) and whether a recording that ends
// earlier shows it at its end (the default moment does; a moment the user
// gave beyond the end is an error).
struct Moment {
    double seconds;
    size_t sample;
    bool fitsAnyLength;
};

std::string beyondTheEnd(const Moment& m, const std::string& input, size_t frames) {
    char text[160];
    std::snprintf(text, sizeof text, "frame at %.3f s lies beyond the end of ", m.seconds);
    char length[64];
    std::snprintf(length, sizeof length, " (%.3f s)", double(frames) / kRate);
    return text + input + length;
}

}  // namespace

int traceRecording(const TraceOptions& o) {
    krt::AudioInputStream input;
    std::string error;
    if (!input.open(o.input, kRate, &error)) {
        std::fprintf(stderr, "krtuner-cli trace: %s: %s\n", o.input.c_str(), error.c_str());
        return 1;
    }
    const int64_t expected = input.expectedFrames();  // -1 when the file does not say
    if (expected == 0) {
        std::fprintf(stderr, "krtuner-cli trace: %s: contains no audio\n", o.input.c_str());
        return 1;
    }
    // Frame moments on the display's 1/60 s steps, the first one at or after
    // the moment asked for; the default is 1 s or the end of a shorter recording.
    std::vector<Moment> moments;
    for (int f = 0; f < o.frames; ++f) {
        const double t = (o.at ? *o.at : 1.0) + f * o.interval;
        const size_t step = size_t(std::ceil(t * kRate / double(kFrameSamples) - 1e-9));
        moments.push_back({t, std::max<size_t>(step, 1) * kFrameSamples, !o.at && f == 0});
        if (expected > 0 && !moments.back().fitsAnyLength && t * kRate > double(expected) + 1e-6) {
            std::fprintf(stderr, "krtuner-cli trace: %s\n",
                         beyondTheEnd(moments.back(), o.input, size_t(expected)).c_str());
            return 2;
        }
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
    // The picture must fit what this context can draw into.
    GLint largestRenderbuffer = 0;
    GLint viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &largestRenderbuffer);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    const int widest = std::min(largestRenderbuffer, viewport[0]);
    const int tallest = std::min(largestRenderbuffer, viewport[1]);
    if (o.width > widest || o.height > tallest) {
        std::fprintf(stderr,
                     "krtuner-cli trace: --size %dx%d is larger than this OpenGL context can "
                     "draw (at most %dx%d with %s)\n",
                     o.width, o.height, widest, tallest, context->description().c_str());
        return 2;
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
    krt::Settings settings(krt::Settings::ReadOnly{});
    settings.setNoteOption(0);
    krt::TunedFrequencies frequencies(o.tuning, o.referencePitch);
    krt::TuningCollaborators collaborators;
    collaborators.frequencies = &frequencies;
    collaborators.renderer = &renderer;
    collaborators.oscilloscope = scope.get();
    krt::TuningLoop loop(settings, collaborators);
    loop.setTraceAutoLevel(krt::autoTraceLevel(settings));
    loop.setPlaySound(false);
    loop.resetCurrentNote();

    // The summary lines are the result, unless the pictures go to standard
    // output: then they are messages.
    FILE* summary = stdout;
    for (int f = 0; f < o.frames; ++f)
        if (krt::isStandardOutput(framePath(o.output, f, o.frames))) summary = stderr;
    int status = 0;
    auto draw = [&](size_t next, size_t at) {
        target.bind();
        renderer.drawInView();
        const std::string path = framePath(o.output, int(next), int(moments.size()));
        krt::OutputFile file;
        std::string why;
        if (!file.open(path, &why) || !writePng(o.width, o.height, &file, &why) ||
            !file.commit(&why)) {
            file.discard();
            std::fprintf(stderr, "krtuner-cli trace: %s: %s\n", path.c_str(),
                         why.empty() ? file.error().c_str() : why.c_str());
            status = 1;
            return;
        }
        const std::optional<int32_t> current = loop.currentNote();
        std::fprintf(summary, "%s  %.3f s  %s\n", path.c_str(), double(at) / kRate,
                     current ? (noteName(*current) + "  (MIDI " + std::to_string(*current) + ")")
                                   .c_str()
                             : "no note yet");
    };

    std::vector<float> buffer(kBuffer);
    std::vector<std::vector<float>> block;
    size_t at = 0;  // in block[0]
    size_t consumed = 0;
    size_t next = 0;
    while (next < moments.size()) {
        if (block.empty() || at == block[0].size()) {
            if (input.read(kTickSamples, &block) == 0) break;  // the end of the recording
            at = 0;
        }
        // Buffers of 256 frames, cut where a tick or a display frame falls.
        const size_t untilTick = kTickSamples - consumed % kTickSamples;
        const size_t untilFrame = kFrameSamples - consumed % kFrameSamples;
        const size_t n = std::min({kBuffer, untilTick, untilFrame, block[0].size() - at});
        std::copy(block[0].begin() + long(at), block[0].begin() + long(at + n), buffer.begin());
        const float* buffers[] = {buffer.data()};
        loop.micInputReceived(uint32_t(n), buffers, 1);
        consumed += n;
        at += n;
        if (consumed % kTickSamples == 0) loop.findNewPitch();
        if (consumed % kFrameSamples != 0) continue;
        if (consumed != moments[next].sample) {
            // A frame nobody keeps still takes the newest points, as the
            // screen's drawing loop does.
            scope->requestSwapBuffers();
            continue;
        }
        // Several requested moments may fall on the same display frame.
        for (; next < moments.size() && moments[next].sample == consumed; ++next)
            draw(next, consumed);
    }
    if (next < moments.size()) {
        if (!input.error().empty()) {
            std::fprintf(stderr, "krtuner-cli trace: %s: %s\n", o.input.c_str(),
                         input.error().c_str());
            status = 1;
        } else if (consumed == 0) {
            std::fprintf(stderr, "krtuner-cli trace: %s: contains no audio\n", o.input.c_str());
            status = 1;
        } else {
            // The recording ended before the frame: moments within it show
            // its last samples, moments beyond it are refused.
            for (; next < moments.size(); ++next) {
                if (!moments[next].fitsAnyLength &&
                    moments[next].seconds * kRate > double(consumed) + 1e-6) {
                    std::fprintf(stderr, "krtuner-cli trace: %s\n",
                                 beyondTheEnd(moments[next], o.input, consumed).c_str());
                    status = 2;
                    break;
                }
                draw(next, consumed);
            }
        }
    }
    std::fflush(summary);
    renderer.releaseGL();
    return status;
}

namespace {

struct TraceArguments {
    Text size;
    Number at, frames, interval, reference;
    TuningChoice tuning;
    std::vector<std::string> files;
};

int runTrace(const TraceArguments& a, CLI::App* app) {
    const std::optional<double> at = a.at.get();
    const std::optional<double> frames = a.frames.get();
    const std::optional<double> interval = a.interval.get();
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
        return fail("--size must be WIDTHxHEIGHT, each " + std::to_string(kSmallestSide) + " to " +
                    std::to_string(kLargestSide) + " pixels (got '" + *size + "')");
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
    const std::optional<double> chosenReference = chosenReferencePitch(a.reference, "trace");
    if (!chosenReference) return 2;
    o.referencePitch = float(*chosenReference);
    int tuningStatus = 0;
    std::optional<krt::TuningSystem> tuning = chosenTuningSystem(a.tuning, "trace", &tuningStatus);
    if (!tuning) return tuningStatus;
    o.tuning = std::move(*tuning);
    // Pictures never replace the recording or a write-protected file, and
    // numbered names come from a file name, never from a device's.
    if (o.frames > 1 && krt::isSpecialFile(o.output))
        return fail("--frames needs a file name to number (OUT-0001.png, ...); " + o.output +
                    " is a device or pipe");
    for (int f = 0; f < o.frames; ++f) {
        const std::string refusal = krt::outputRefusal(framePath(o.output, f, o.frames), {o.input});
        if (!refusal.empty()) {
            std::fprintf(stderr, "krtuner-cli trace: %s\n", refusal.c_str());
            return 1;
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
        "                         [--frames N --interval SECONDS] [--reference HZ]\n"
        "                         [--temperament NAME|FILE.scl [--kbm FILE.kbm]] [--root NOTE] "
        "[--stretch]",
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
    addReferenceOption(app, &a->reference);
    addTuningOptions(app, &a->tuning);
    app->add_option("FILES", a->files, "the recording and the picture to write")
        ->type_name("IN OUT.png");
    return {app, [a, app] { return runTrace(*a, app); }};
}

}  // namespace cli
