// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The circle trace through the real GL pipeline: drawn into a framebuffer of a
// headless EGL context (Mesa's software rasteriser without a GPU) and read
// back. Checks properties of the picture: where the ring lies, its colour,
// that it stands still for a tone in tune and turns for a detuned one.

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cmath>
#include <cstdlib>
#include <complex>
#include <cstdio>
#include <memory>
#include <vector>

#include "visual/KRRenderer.h"
#include "visual/OffscreenGL.h"

using krt::AudioObject;
using krt::KRRenderer;
using krt::OffscreenContext;
using krt::OffscreenTarget;

namespace {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // top row first
    // Brightness (largest channel) at column x, row y counted from the bottom.
    int at(int x, int y) const {
        const uint8_t* p = rgba.data() + 4 * (size_t(height - 1 - y) * size_t(width) + size_t(x));
        return std::max({p[0], p[1], p[2]});
    }
    const uint8_t* pixel(int x, int y) const {
        return rgba.data() + 4 * (size_t(height - 1 - y) * size_t(width) + size_t(x));
    }
};

// A renderer fed with a tone through the oscilloscope buffers at 256 frames a
// callback, one frame drawn per 800 samples (60 frames a second).
class TraceRig {
  public:
    TraceRig(OffscreenContext&, int width, int height)
        : audio_(std::make_unique<AudioObject>()), renderer_(audio_.get()), target_(width, height) {
        std::string error;
        EXPECT_TRUE(renderer_.initGL(&error)) << error;
        EXPECT_TRUE(renderer_.pipelinesReady());
        EXPECT_TRUE(target_.complete());
        target_.bind();
        renderer_.drawableSizeWillChange(width, height);
    }
    ~TraceRig() { renderer_.releaseGL(); }

    KRRenderer& renderer() { return renderer_; }
    AudioObject& audio() { return *audio_; }

    // Plays `seconds` of a sine at `hz`, continuing its phase, drawing every 800 samples.
    void play(double hz, double seconds, float amplitude = 0.05f) {
        const long frames = std::lround(seconds * 48000);
        float block[256];
        for (long done = 0; done < frames; done += 256) {
            for (int i = 0; i < 256; ++i) {
                block[i] = amplitude * float(std::sin(phase_));
                phase_ += 2 * M_PI * hz / 48000;
            }
            phase_ = std::fmod(phase_, 2 * M_PI);
            audio_->feedMono(block, 256);
            sinceFrame_ += 256;
            if (sinceFrame_ >= 800) {
                sinceFrame_ -= 800;
                target_.bind();
                renderer_.drawInView();
            }
        }
    }
    Picture frame() {
        target_.bind();
        renderer_.drawInView();
        Picture p;
        p.width = target_.width();
        p.height = target_.height();
        p.rgba = target_.readPixels();
        return p;
    }

  private:
    std::unique_ptr<AudioObject> audio_;
    KRRenderer renderer_;
    OffscreenTarget target_;
    double phase_ = 0;
    int sinceFrame_ = 0;
};

class RendererPixel : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
#if defined(__SANITIZE_THREAD__)
        // llvmpipe's own rasteriser threads are not instrumented; rasterising
        // on the calling thread keeps the report to our code.
        setenv("LP_NUM_THREADS", "0", 0);
#endif
        std::string error;
        context_ = OffscreenContext::create(&error).release();
        if (context_ == nullptr) error_ = error;
    }
    static void TearDownTestSuite() {
        delete context_;
        context_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(context_, nullptr) << "no headless OpenGL 3.3 context: " << error_;
        ASSERT_TRUE(context_->makeCurrent());
    }
    static OffscreenContext* context_;
    static std::string error_;
};
OffscreenContext* RendererPixel::context_ = nullptr;
std::string RendererPixel::error_;

// Samples of the brightest pixels: angle and radius from the centre.
struct Bright {
    double angle;
    double radius;
    double weight;
};
std::vector<Bright> brightPixels(const Picture& p, int threshold) {
    std::vector<Bright> out;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const int b = p.at(x, y);
            if (b < threshold) continue;
            const double dx = x + 0.5 - p.width / 2.0;
            const double dy = y + 0.5 - p.height / 2.0;
            out.push_back({std::atan2(dy, dx), std::hypot(dx, dy), double(b)});
        }
    return out;
}

}  // namespace

TEST_F(RendererPixel, SineAtTheNoteDrawsARingAtTheRadius) {
    TraceRig rig(*context_, 640, 480);
    const double hz = 220.0;
    rig.renderer().changeNote(9, float(2 * 48000 / hz));
    rig.play(hz, 0.3);
    const Picture p = rig.frame();
    const double radius = 0.35 * 480;
    ASSERT_FLOAT_EQ(rig.renderer().circleRadius(), float(radius));
    // The band is brightest along the line (alpha 0.9 and more lies within 10
    // pixels of it); amplitude 0.05 moves the line by 8/3 x 0.05 of the radius.
    const auto bright = brightPixels(p, 230);
    ASSERT_GT(bright.size(), 500u);
    const double swing = radius * 8.0 / 3.0 * 0.05;
    int sectors[36] = {};
    for (const Bright& b : bright) {
        ASSERT_NEAR(b.radius, radius, swing + 12) << "angle " << b.angle;
        sectors[int((b.angle + M_PI) / (2 * M_PI) * 36) % 36]++;
    }
    for (int s = 0; s < 36; ++s) EXPECT_GT(sectors[s], 0) << "sector " << s;
    // Far inside and outside the band stays background.
    EXPECT_EQ(p.at(320, 240), 0);
    EXPECT_EQ(p.at(2, 2), 0);
    // The colour is the note's pastel.
    const auto expected = KRRenderer::traceColor(rig.renderer().baseHue());
    double sum[3] = {}, count = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.at(x, y) >= 250) {
                for (int c = 0; c < 3; ++c) sum[c] += p.pixel(x, y)[c];
                ++count;
            }
    ASSERT_GT(count, 0);
    EXPECT_NEAR(sum[0] / count / 255, expected.red, 0.02);
    EXPECT_NEAR(sum[1] / count / 255, expected.green, 0.02);
    EXPECT_NEAR(sum[2] / count / 255, expected.blue, 0.02);
}

namespace {

// Orientation of the ring's two lobes (a note drawn against two of its
// periods bulges twice per turn): half the phase of the radius deviation's
// second angular harmonic over the bright pixels, in radians.
std::complex<double> lobeMoment(const Picture& p) {
    const auto bright = brightPixels(p, 200);
    double mean = 0, total = 0;
    for (const Bright& b : bright) {
        mean += b.weight * b.radius;
        total += b.weight;
    }
    mean /= total;
    std::complex<double> sum = 0;
    for (const Bright& b : bright)
        sum += b.weight * (b.radius - mean) * std::polar(1.0, 2 * b.angle);
    return sum;
}

// Rotation from picture a to picture b, counter-clockwise positive, in
// (-90, 90] degrees (the two-lobed ring repeats every half turn).
double rotationDegrees(const Picture& a, const Picture& b) {
    const std::complex<double> ma = lobeMoment(a);
    const std::complex<double> mb = lobeMoment(b);
    return std::arg(mb * std::conj(ma)) / 2 * 180 / M_PI;
}

double meanAbsDifference(const Picture& a, const Picture& b) {
    double sum = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i) sum += std::abs(int(a.rgba[i]) - int(b.rgba[i]));
    return sum / double(a.rgba.size());
}

double meanBrightness(const Picture& a) {
    double sum = 0;
    for (uint8_t v : a.rgba) sum += v;
    return sum / double(a.rgba.size());
}

}  // namespace

// A1 (55 Hz) drawn against two of its periods; a tone 10 cents off moves the
// lobes by -180 x (f - f0) degrees a second (clockwise when sharp): about 57
// degrees, well inside the half turn after which the ring repeats.
TEST_F(RendererPixel, RingStandsStillInTuneAndTurnsWhenDetuned) {
    const double f0 = 55.0;
    double rotations[3] = {};
    const double cents[3] = {0.0, +10.0, -10.0};
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(cents[c]);
        TraceRig rig(*context_, 480, 480);
        rig.renderer().changeNote(9, float(2 * 48000 / f0));
        const double hz = f0 * std::pow(2.0, cents[c] / 1200);
        rig.play(hz, 0.5, 0.1f);
        const Picture first = rig.frame();
        rig.play(hz, 1.0, 0.1f);
        const Picture second = rig.frame();
        ASSERT_GT(std::abs(lobeMoment(first)), 0.0);
        rotations[c] = rotationDegrees(first, second);
        const double expected = -180.0 * (hz - f0) * 1.0;
        std::printf("cents %+.0f: rotation %.2f degrees (expected %.2f)\n", cents[c],
                    rotations[c], expected);
        if (cents[c] == 0) {
            EXPECT_NEAR(rotations[c], 0.0, 1.5);
            // The two pictures match closely.
            EXPECT_LT(meanAbsDifference(first, second), 0.05 * meanBrightness(first));
        } else {
            EXPECT_NEAR(rotations[c], expected, 0.12 * std::fabs(expected) + 1.5);
        }
    }
    EXPECT_LT(rotations[1], -40);
    EXPECT_GT(rotations[2], 40);
}

TEST_F(RendererPixel, MultisamplePathDrawsTheSameRing) {
    TraceRig rig(*context_, 400, 300);
    rig.renderer().setEnableMultiSampling(true);
    rig.renderer().changeNote(0, float(2 * 48000 / 261.63));
    rig.play(261.63, 0.3);
    const Picture p = rig.frame();
    const double radius = 0.35 * 300;
    const auto bright = brightPixels(p, 230);
    ASSERT_GT(bright.size(), 300u);
    for (const Bright& b : bright) ASSERT_NEAR(b.radius, radius, radius * 8 / 3 * 0.05 + 12);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(RendererPixel, ManyFramesAndSizeChangesKeepGLClean) {
    TraceRig rig(*context_, 320, 240);
    rig.renderer().changeNote(4, float(2 * 48000 / 329.63));
    rig.play(329.63, 0.2);
    // Sizes change under the renderer (the host's window); frames keep coming.
    for (int s = 0; s < 3; ++s) {
        rig.renderer().drawableSizeWillChange(320 - 40 * s, 240 - 20 * s);
        rig.play(329.63, 0.05);
    }
    rig.renderer().drawableSizeWillChange(320, 240);
    const Picture p = rig.frame();
    EXPECT_GT(brightPixels(p, 230).size(), 100u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // Silence: the ring is a plain circle at the radius.
    rig.play(0, 0.5, 0.0f);
    const Picture still = rig.frame();
    for (const Bright& b : brightPixels(still, 230)) ASSERT_NEAR(b.radius, 0.35 * 240, 12);
}

TEST_F(RendererPixel, NoPointsDrawNothing) {
    TraceRig rig(*context_, 200, 200);
    rig.renderer().setClearColor({0.0f, 0.0f, 0.2f, 1.0f});
    const Picture p = rig.frame();  // nothing fed yet
    EXPECT_EQ(rig.renderer().slVertexCount(), 0u);
    for (int y = 0; y < 200; y += 17)
        for (int x = 0; x < 200; x += 13) {
            ASSERT_EQ(p.pixel(x, y)[0], 0);
            ASSERT_EQ(p.pixel(x, y)[2], 51);
        }
}
