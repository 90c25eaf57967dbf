// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// A headless OpenGL 3.3 core context and a framebuffer to draw into, for
// drawing the circle trace without a window or display server: EGL on Mesa's
// surfaceless platform (software rasteriser when there is no GPU), else the
// default EGL display. Used by the command line, the tests and the benchmark.
//
// Threads: one thread at a time (the one that made the context current).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace krt {

class OffscreenContext {
  public:
    // A current context, or null with `error` saying why none could be had.
    static std::unique_ptr<OffscreenContext> create(std::string* error);
    ~OffscreenContext();
    OffscreenContext(const OffscreenContext&) = delete;
    OffscreenContext& operator=(const OffscreenContext&) = delete;

    bool makeCurrent();
    // "OpenGL <version> on <renderer>".
    std::string description() const;

  private:
    OffscreenContext() = default;
    void* display_ = nullptr;
    void* context_ = nullptr;
};

// A colour framebuffer of width x height (8-bit RGBA) in the current context.
class OffscreenTarget {
  public:
    OffscreenTarget(int width, int height);
    ~OffscreenTarget();
    OffscreenTarget(const OffscreenTarget&) = delete;
    OffscreenTarget& operator=(const OffscreenTarget&) = delete;

    bool complete() const { return complete_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Binds it for drawing and reading.
    void bind();
    // Waits for the drawing and returns the pixels, RGBA, top row first.
    std::vector<uint8_t> readPixels();

  private:
    int width_;
    int height_;
    unsigned framebuffer_ = 0;
    unsigned renderbuffer_ = 0;
    bool complete_ = false;
};

}  // namespace krt
