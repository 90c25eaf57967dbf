// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The circle-trace renderer: each frame takes the newest oscilloscope points,
// turns the point line into a soft band (opaque along the line, transparent at
// its edges, faded out at both ends) whose width follows the ring's radius, as
// 200 pixels on a ring of 393.75, and draws it with OpenGL
// 3.3 core, blending by the maximum. Three vertex buffers rotate, each guarded
// by a fence, so a frame never rewrites a buffer the GPU may still read.
//
// The renderer owns no window and no context: its host makes a GL context
// current (a QOpenGLWidget, or the headless EGL context of OffscreenGL.h) and
// calls initGL, drawableSizeWillChange and drawInView with it current. GL
// entry points are resolved through libepoxy for whatever context is current.
// The band geometry (updateState and the functions below it) needs no GL.
//
// Threads: everything on the thread that owns the GL context (CT); the points
// come from the AudioObject without locks.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tuner/NoteColor.h"
#include "tuner/TuningLoop.h"
#include "visual/AudioObject.h"

namespace krt {

// One vertex of the band: position in pixels from the view's centre, alpha.
struct KRLineVertex {
    float x;
    float y;
    float alpha;
    float unused;
};
static_assert(sizeof(KRLineVertex) == 16);

class KRRenderer final : public TuningRenderer {
  public:
    static constexpr int kFramesInFlight = 3;
    // Room for the largest frame a reader's copy gives: 2 bands x 4 vertices
    // x the points of fewer than four turns of the longest length.
    static constexpr int32_t kMaxVertices = 2 * 4 * AudioObject::kMaxFramePoints;
    static constexpr size_t kVertexBufferBytes = size_t(kMaxVertices) * sizeof(KRLineVertex);
    // The band's half-width as a share of the ring's radius (100 pixels on a
    // ring of 393.75), and at least this many device-independent pixels.
    static constexpr float kBandShare = 100.0f / 393.75f;
    static constexpr float kMinBandHalfWidth = 3.0f;
    // The annulus the band stays in, as shares of the drawable's smaller side
    // from its centre: the inner disc is left to the note picture and the
    // readout, and nothing is cut off at the edges.
    static constexpr float kAnnulusInner = 0.2f;
    static constexpr float kAnnulusOuter = 0.5f;

    // CT: the CPU side (no GL yet): viewport 540 x 960, radius 100.
    explicit KRRenderer(AudioObject* audioObject);
    // Frees the GL objects only through releaseGL (the context must be current).
    ~KRRenderer() override;
    KRRenderer(const KRRenderer&) = delete;
    KRRenderer& operator=(const KRRenderer&) = delete;

    // CT, host context current: programs, vertex buffers, textures. False with
    // `error` when the context is not OpenGL 3.3 core or better; a program that
    // does not build is logged ("Failed to created pipeline state, error ...")
    // and the renderer still returns true (it then draws nothing).
    bool initGL(std::string* error = nullptr);
    // CT, the same context current: frees every GL object; initGL may follow.
    void releaseGL();
    bool glReady() const { return glReady_; }
    // Both programs linked.
    bool pipelinesReady() const;

    // CT, context current: viewport, circle radius (0.35 x the smaller side),
    // and the multisample textures of the new size, in pixels.
    void drawableSizeWillChange(double width, double height);
    // CT: device pixels per device-independent pixel of the display drawn on.
    void setPixelRatio(double ratio) { pixelRatio_ = ratio > 0 && ratio < 16 ? ratio : 1.0; }
    double pixelRatio() const { return pixelRatio_; }
    // The band's half-width in device pixels for a ring of `radius` device pixels.
    static float bandHalfWidthPixels(float radius, double pixelRatio);
    // Radii of the annulus in device pixels, for the current drawable.
    float annulusInner() const;
    float annulusOuter() const;
    float annulusInnerShare() const { return annulusInnerShare_; }
    float annulusOuterShare() const { return annulusOuterShare_; }
    // CT, no GL needed: the annulus as shares of the smaller side (defaults
    // kAnnulusInner, kAnnulusOuter), for a host whose controls need room; it
    // holds for this and later sizes. When a ring of 0.35 x the smaller side
    // with its widest ripple (AudioObject::kAutoRipple) and band would pass
    // the outer radius, the ring is made smaller to fit.
    void setAnnulus(float innerShare, float outerShare);
    // CT, context current: draws one frame into the framebuffer bound for
    // drawing (the host's; 0 for a window), which is cleared first. With
    // `rest`, the frame shows the ring at rest (the trace of a silent input:
    // the plain circle, whole) instead of the newest points.
    void drawInView(bool rest = false);

    // CT: takes the newest points and fills the current GL vertex buffer
    // (mapped; nothing when GL is not ready).
    void updateState(bool rest = false);
    // CT: takes the newest points (or, with `rest`, the ring at rest) and
    // writes the two bands into `vertices` (room for kMaxVertices); returns
    // the vertices per band.
    int32_t updateState(KRLineVertex* vertices, bool rest = false);
    // CT: the bands of `size` points (x, y interleaved, in point units) with
    // skip `skipSample` into `vertices`; returns the vertices per band.
    int32_t writeBands(const float* points, int32_t size, int32_t skipSample,
                       KRLineVertex* vertices);

    // CT: colour of the note (pitch class) and the oscilloscope's turn length.
    void changeNote(int32_t note, float spp) override;

    // One band: quads from the centre line to the edge line (see the source).
    static void processThickness(KRLineVertex* vertices, const float* line1, const float* line2,
                                 int32_t size, int32_t vertexCount, float radius,
                                 float innerAlpha, float outerAlpha, int32_t fadeLength,
                                 int32_t skipSample);
    // The end fade: alpha falls to 0 over fadeLength points at both ends.
    static void calculateAlpha(float* alpha, int32_t index, int32_t fadeLength, int32_t size);
    // Band edges of `size` points at half-width `d` (point units): outer = P - n,
    // inner = P + n, n the unit tangent turned by a quarter turn, times d.
    static void computeBandEdges(const float* points, int32_t size, float d, float* innerLine,
                                 float* outerLine);
    // The note's pastel colour from a trace hue, as the fragment shader gets
    // it: the main screen's colour function (tuner/NoteColor.h) at the screen's
    // hue for the same note (the trace hue + 1/6), saturation 0.4, value 1.
    static KRColor traceColor(float baseHue);

    // The background each frame is cleared to (opaque black by default).
    void setClearColor(KRColor color) { clearColor_ = color; }
    // The multisample path (a 4-sample texture resolved and drawn by the
    // texture pass). Off unless a host turns it on; its textures exist only
    // while it is on (with GL, the context current).
    void setEnableMultiSampling(bool on);
    // Bytes of GL memory the renderer holds (vertex buffers and textures).
    size_t glBytes() const;
    bool enableMultiSampling() const { return enableMultiSampling_; }

    uint32_t viewportWidth() const { return viewportSize_[0]; }
    uint32_t viewportHeight() const { return viewportSize_[1]; }
    float circleRadius() const { return circleRadius_; }
    float baseHue() const { return baseHue_; }
    uint64_t slVertexCount() const { return slVertexCount_; }
    uint64_t currentBuffer() const { return currentBuffer_; }
    AudioObject* audioObject() const { return audioObject_; }
    // The latest frame's copy of the points, the line drawn (the points kept
    // in the annulus) and its band edges.
    const float* ringLine() const { return ringLine_; }
    const float* drawBuffers() const { return drawBuffers_; }
    const float* innerLine() const { return innerLine_; }
    const float* outerLine() const { return outerLine_; }
    int32_t lastSize() const { return lastSize_; }
    int32_t lastSkipSample() const { return lastSkip_; }

  private:
    void fetchPoints();
    // circleRadius_ for a drawable of this size and the annulus.
    void fitRing(double width, double height);
    // The points of a silent input's settled copy: three whole turns of the
    // plain circle, so the end fades overlap into a full ring.
    void restPoints();
    // Writes `points` into ringLine_ with every radius clamped so that a band
    // of `halfWidth` pixels stays inside the annulus.
    void keepInAnnulus(const float* points, int32_t size, float halfWidth);
    void prepareTexture(float width, float height);
    void prepareMultisampleTextures(int width, int height);
    void releaseMultisampleTextures();
    void setupTexturePipeline();
    void drawLine(unsigned framebuffer, bool toResolve);
    void drawTexture(unsigned framebuffer);
    void waitForBuffer(int buffer);

    AudioObject* audioObject_;
    uint32_t viewportSize_[2] = {540, 960};
    uint64_t currentBuffer_ = 0;
    uint64_t slVertexCount_ = 0;
    float* innerLine_ = nullptr;    // 2 x kMaxFramePoints floats
    float* outerLine_ = nullptr;    // 2 x kMaxFramePoints floats
    float* ringLine_ = nullptr;     // 2 x kMaxFramePoints floats: the line drawn
    float* drawBuffers_ = nullptr;  // 2 x kMaxDrawPoints floats
    int32_t lastSize_ = 0;
    int32_t lastSkip_ = 0;
    float circleRadius_ = 100;
    double pixelRatio_ = 1.0;
    float annulusInnerShare_ = kAnnulusInner;
    float annulusOuterShare_ = kAnnulusOuter;
    float baseHue_ = 0;
    bool enableMultiSampling_ = false;
    double currentTime_ = 0;
    KRColor clearColor_{0, 0, 0, 1};

    // GL objects (0 until initGL).
    bool glReady_ = false;
    unsigned pipelineState_ = 0;     // program "vertexShader" + "fragmentShader"
    unsigned txtPipelineState_ = 0;  // program "txtVertexShader" + "txtSamplingShader"
    int lineViewportLoc_ = -1;
    int lineColorLoc_ = -1;
    int txtViewportLoc_ = -1;
    int txtTextureLoc_ = -1;
    unsigned singleLineVertexBuffers_[kFramesInFlight] = {};
    unsigned lineArrays_[kFramesInFlight] = {};
    void* fences_[kFramesInFlight] = {};
    unsigned texture_ = 0;         // 4-sample colour texture
    unsigned resolveTexture_ = 0;  // its single-sample resolve
    unsigned textureFramebuffer_ = 0;
    unsigned resolveFramebuffer_ = 0;
    unsigned vertices_ = 0;  // the full-view rectangle
    unsigned textureArray_ = 0;
    uint64_t numVertices_ = 6;
    uint32_t textureSize_[2] = {0, 0};
};

}  // namespace krt
