// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "visual/KRRenderer.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "platform/Log.h"

namespace krt {

namespace {

// The four GPU functions. Positions arrive in pixels from the view's centre;
// dividing by half the viewport gives clip space over the whole view.
constexpr const char* kVertexShaderName = "vertexShader";
constexpr const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in float alpha;
uniform uvec2 viewportSize;
out float vertexAlpha;
void main() {
    gl_Position = vec4(position / (vec2(viewportSize) * 0.5), 0.0, 1.0);
    vertexAlpha = alpha;
}
)";

// The band's colour arrives as a uniform, made on the CPU by the note colour
// formula of the main screen (traceColor), and is premultiplied by the alpha
// so that blending by the maximum keeps the band soft.
constexpr const char* kFragmentShaderName = "fragmentShader";
constexpr const char* kFragmentShader = R"(#version 330 core
in float vertexAlpha;
// The note's colour from baseHue (traceColor), worked out once a frame on the
// CPU: a software rasteriser would otherwise repeat it for every pixel.
uniform vec3 traceColor;
out vec4 fragColor;
void main() {
    fragColor = vec4(traceColor * vertexAlpha, vertexAlpha);
}
)";

constexpr const char* kTxtVertexShaderName = "txtVertexShader";
constexpr const char* kTxtVertexShader = R"(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 textureCoordinate;
uniform uvec2 viewportSize;
out vec2 coordinate;
void main() {
    gl_Position = vec4(position / (vec2(viewportSize) * 0.5), 0.0, 1.0);
    coordinate = textureCoordinate;
}
)";

constexpr const char* kTxtSamplingShaderName = "txtSamplingShader";
constexpr const char* kTxtSamplingShader = R"(#version 330 core
in vec2 coordinate;
uniform sampler2D colorTexture;
out vec4 fragColor;
void main() {
    fragColor = texture(colorTexture, coordinate);
}
)";

float* allocateFloats(size_t count) {
    auto* p = static_cast<float*>(std::calloc(count, sizeof(float)));
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

GLuint compileShader(GLenum type, const char* name, const char* source, std::string* error) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char text[1024] = {};
        glGetShaderInfoLog(shader, sizeof text, nullptr, text);
        *error = std::string(name) + ": " + text;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// One program from a vertex and a fragment function; 0 (logged) on failure.
GLuint buildPipeline(const char* vertexName, const char* vertexSource, const char* fragmentName,
                     const char* fragmentSource) {
    std::string error;
    const GLuint vs = compileShader(GL_VERTEX_SHADER, vertexName, vertexSource, &error);
    const GLuint fs =
        vs ? compileShader(GL_FRAGMENT_SHADER, fragmentName, fragmentSource, &error) : 0;
    GLuint program = 0;
    if (vs && fs) {
        program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        GLint ok = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (ok != GL_TRUE) {
            char text[1024] = {};
            glGetProgramInfoLog(program, sizeof text, nullptr, text);
            error = text;
            glDeleteProgram(program);
            program = 0;
        }
    }
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    if (program == 0) log("Failed to created pipeline state, error %s", error.c_str());
    return program;
}

}  // namespace

KRRenderer::KRRenderer(AudioObject* audioObject) : audioObject_(audioObject) {
    innerLine_ = allocateFloats(size_t(2) * AudioObject::kMaxFramePoints);
    outerLine_ = allocateFloats(size_t(2) * AudioObject::kMaxFramePoints);
    ringLine_ = allocateFloats(size_t(2) * AudioObject::kMaxFramePoints);
    // The reader's copy gathers whole ring buffers before it cuts them.
    drawBuffers_ = allocateFloats(size_t(2) * AudioObject::kMaxDrawPoints);
}

KRRenderer::~KRRenderer() {
    std::free(innerLine_);
    std::free(outerLine_);
    std::free(ringLine_);
    std::free(drawBuffers_);
}

// ---- colour ----------------------------------------------------------------

KRColor KRRenderer::traceColor(float baseHue) {
    return bHSVToRGB(baseHue + 0.16666667f, 0.4f, 1.0f);
}

void KRRenderer::changeNote(int32_t note, float spp) {
    baseHue_ = static_cast<float>(double(note) * 7.0 / 12.0 + 0.625);
    if (audioObject_) audioObject_->updateBufferLength(spp);
}

// ---- geometry ----------------------------------------------------------------

void KRRenderer::calculateAlpha(float* alpha, int32_t index, int32_t fadeLength, int32_t size) {
    // 1.
    if (index >= fadeLength && index < size - fadeLength) return;
    // 2.
    const int32_t d = index < fadeLength ? index : size - index;
    // 3.
    const float u = 1.0f - float(d) / float(fadeLength);
    const double u2 = double(u) * double(u);
    *alpha = static_cast<float>(double(*alpha) - u2 * u2 * double(*alpha));
}

void KRRenderer::computeBandEdges(const float* __restrict points, int32_t size, float d,
                                  float* __restrict innerLine, float* __restrict outerLine) {
    if (size < 2) return;
    for (int32_t i = 0; i < size; ++i) {
        // 1.-2. T_0 = D_0, T_i = (D_{i-1} + D_i) / 2, with D_{S-1} = D_{S-2}
        const int32_t a = i == 0 ? 0 : (i == size - 1 ? size - 2 : i - 1);
        const int32_t b = i == 0 ? 1 : (i == size - 1 ? size - 1 : i);
        const int32_t c = i == 0 ? 0 : (i == size - 1 ? size - 2 : i);
        const int32_t e = i == 0 ? 1 : (i == size - 1 ? size - 1 : i + 1);
        const float x = ((points[2 * b] - points[2 * a]) + (points[2 * e] - points[2 * c])) * 0.5f;
        const float y =
            ((points[2 * b + 1] - points[2 * a + 1]) + (points[2 * e + 1] - points[2 * c + 1])) *
            0.5f;
        // 3.-4. the unit tangent turned by a quarter turn, times d; a standing
        // point (no direction) gets no offset instead of a division by zero
        const float length = std::sqrt(x * x + y * y);
        const float scale = length > 0.0f ? d / length : 0.0f;
        const float nx = y * scale;
        const float ny = -x * scale;
        const float px = points[2 * i];
        const float py = points[2 * i + 1];
        outerLine[2 * i] = px - nx;
        outerLine[2 * i + 1] = py - ny;
        innerLine[2 * i] = px + nx;
        innerLine[2 * i + 1] = py + ny;
    }
}

void KRRenderer::processThickness(KRLineVertex* __restrict vertices, const float* __restrict line1,
                                  const float* __restrict line2, int32_t size, int32_t vertexCount,
                                  float radius, float innerAlpha, float outerAlpha,
                                  int32_t fadeLength, int32_t skipSample) {
    if (size < 1 || vertexCount == 0) return;
    const int32_t h = skipSample + 1;
    for (int32_t q = 0; 4 * q < vertexCount; ++q) {
        // 1.
        const int32_t i = q * h;
        const bool last = (q + 1) * h >= size;
        const int32_t j = last ? i : i + h;
        // 2.
        float alpha = innerAlpha;
        calculateAlpha(&alpha, i, fadeLength, size);
        calculateAlpha(&alpha, i, fadeLength, size);
        // 3.
        KRLineVertex* v = vertices + 4 * q;
        v[0] = {line1[2 * i] * radius, line1[2 * i + 1] * radius, alpha, 0};
        v[1] = {line2[2 * i] * radius, line2[2 * i + 1] * radius, outerAlpha, 0};
        v[2] = {line1[2 * j] * radius, line1[2 * j + 1] * radius, alpha, 0};
        v[3] = {line2[2 * j] * radius, line2[2 * j + 1] * radius, outerAlpha, 0};
        // 4.
        if (last) break;
    }
}

float KRRenderer::bandHalfWidthPixels(float radius, double pixelRatio) {
    return std::max(radius * kBandShare, float(kMinBandHalfWidth * pixelRatio));
}

float KRRenderer::annulusInner() const {
    return annulusInnerShare_ * float(std::min(viewportSize_[0], viewportSize_[1]));
}

float KRRenderer::annulusOuter() const {
    return annulusOuterShare_ * float(std::min(viewportSize_[0], viewportSize_[1]));
}

void KRRenderer::setAnnulus(float innerShare, float outerShare) {
    if (!(innerShare >= 0 && outerShare > innerShare && outerShare <= 1)) return;
    annulusInnerShare_ = innerShare;
    annulusOuterShare_ = outerShare;
    fitRing(double(viewportSize_[0]), double(viewportSize_[1]));
}

void KRRenderer::fitRing(double width, double height) {
    circleRadius_ = static_cast<float>(0.35 * std::min(width, height));
    // A narrowed annulus takes a smaller ring, so its widest ripple and band fit.
    const double fits = annulusOuterShare_ * std::min(width, height) /
                        (1.0 + AudioObject::kAutoRipple + kBandShare);
    if (fits < circleRadius_) circleRadius_ = static_cast<float>(std::max(fits, 0.0));
}

void KRRenderer::keepInAnnulus(const float* points, int32_t size, float halfWidth) {
    // Radii (in point units) where the band's edge meets the annulus; a ring
    // too small for its band keeps at least the plain circle.
    const float r = circleRadius_ > 0 ? circleRadius_ : 1.0f;
    const float lowest = std::min(1.0f, (annulusInner() + halfWidth) / r);
    const float highest = std::max(1.0f, (annulusOuter() - halfWidth) / r);
    for (int32_t i = 0; i < size; ++i) {
        const float x = points[2 * i];
        const float y = points[2 * i + 1];
        const float rho = std::sqrt(x * x + y * y);
        const float clamped = std::clamp(rho, lowest, highest);
        // A point at the centre has no direction: it goes to the inner edge at angle 0.
        const float scale = rho > 0 ? clamped / rho : 0.0f;
        ringLine_[2 * i] = rho > 0 ? x * scale : lowest;
        ringLine_[2 * i + 1] = y * scale;
    }
}

int32_t KRRenderer::writeBands(const float* input, int32_t size, int32_t skipSample,
                               KRLineVertex* vertices) {
    // A single point makes no band (its edges would be undefined).
    if (size < 2) return 0;
    // No copy holds more than this; should one, its oldest points count.
    size = std::min(size, AudioObject::kMaxFramePoints);
    // 3. a band as wide as its ring asks, kept inside its annulus
    const float halfWidth = bandHalfWidthPixels(circleRadius_, pixelRatio_);
    keepInAnnulus(input, size, halfWidth);
    const float* points = ringLine_;
    computeBandEdges(points, size, halfWidth / circleRadius_, innerLine_, outerLine_);
    // 4.
    const int32_t fade = static_cast<int32_t>(float(size) * 0.15f);
    const int32_t m = 4 * (size / (skipSample + 1));
    // 5.-6.
    processThickness(vertices, points, innerLine_, size, m, circleRadius_, 1.0f, 0.0f, fade,
                     skipSample);
    processThickness(vertices + m, points, outerLine_, size, m, circleRadius_, 1.0f, 0.0f, fade,
                     skipSample);
    return m;
}

void KRRenderer::fetchPoints() {
    lastSize_ = 0;
    lastSkip_ = 0;
    if (audioObject_ == nullptr) return;
    // 1.
    audioObject_->requestSwapBuffers();
    audioObject_->copyToDrawBuffer(drawBuffers_, &lastSize_, &lastSkip_);
}

void KRRenderer::restPoints() {
    lastSkip_ = 0;
    const int32_t n = audioObject_ && audioObject_->glBufferLength() > 0
                          ? audioObject_->glBufferLength()
                          : 512;
    const float* circle = audioObject_ ? audioObject_->circleBuffers() : nullptr;
    const int32_t size = std::min(3 * n + 1, AudioObject::kMaxFramePoints);
    for (int32_t i = 0; i < size; ++i) {
        const int32_t k = i % n;
        if (circle && audioObject_->glBufferLength() > 0) {
            drawBuffers_[2 * i] = circle[2 * k];
            drawBuffers_[2 * i + 1] = circle[2 * k + 1];
        } else {
            const double angle = 2.0 * M_PI * double(k) / double(n);
            drawBuffers_[2 * i] = float(std::cos(angle));
            drawBuffers_[2 * i + 1] = float(std::sin(angle));
        }
    }
    lastSize_ = size;
}

int32_t KRRenderer::updateState(KRLineVertex* vertices, bool rest) {
    rest ? restPoints() : fetchPoints();
    // 2.-7.
    slVertexCount_ = uint64_t(writeBands(drawBuffers_, lastSize_, lastSkip_, vertices));
    return int32_t(slVertexCount_);
}

void KRRenderer::updateState(bool rest) {
    rest ? restPoints() : fetchPoints();
    slVertexCount_ = 0;
    if (!glReady_ || lastSize_ < 2) return;
    const int32_t m = 4 * (std::min(lastSize_, AudioObject::kMaxFramePoints) / (lastSkip_ + 1));
    glBindBuffer(GL_ARRAY_BUFFER, singleLineVertexBuffers_[currentBuffer_]);
    // The fence already guarantees the GPU is done with this buffer.
    void* mapped = glMapBufferRange(
        GL_ARRAY_BUFFER, 0, GLsizeiptr(2 * m) * GLsizeiptr(sizeof(KRLineVertex)),
        GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
    if (mapped == nullptr) {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return;
    }
    const int32_t written = writeBands(drawBuffers_, lastSize_, lastSkip_,
                                       static_cast<KRLineVertex*>(mapped));
    const bool intact = glUnmapBuffer(GL_ARRAY_BUFFER) == GL_TRUE;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    slVertexCount_ = intact ? uint64_t(written) : 0;
}

// ---- GL ----------------------------------------------------------------------

bool KRRenderer::initGL(std::string* error) {
    if (glReady_) return true;
    if (!epoxy_is_desktop_gl() || epoxy_gl_version() < 33) {
        if (error) {
            const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
            *error = std::string("the circle trace needs OpenGL 3.3 or later; the context offers ") +
                     (version ? version : "none");
        }
        return false;
    }
    // 1.-3. the line pipeline
    pipelineState_ = buildPipeline(kVertexShaderName, kVertexShader, kFragmentShaderName,
                                   kFragmentShader);
    if (pipelineState_) {
        lineViewportLoc_ = glGetUniformLocation(pipelineState_, "viewportSize");
        lineColorLoc_ = glGetUniformLocation(pipelineState_, "traceColor");
    }
    // 4. three vertex buffers for the largest frame, each with its vertex layout
    glGenBuffers(kFramesInFlight, singleLineVertexBuffers_);
    glGenVertexArrays(kFramesInFlight, lineArrays_);
    for (int b = 0; b < kFramesInFlight; ++b) {
        glBindVertexArray(lineArrays_[b]);
        glBindBuffer(GL_ARRAY_BUFFER, singleLineVertexBuffers_[b]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(kVertexBufferBytes), nullptr, GL_STREAM_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(KRLineVertex), nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, sizeof(KRLineVertex),
                              reinterpret_cast<const void*>(2 * sizeof(float)));
        fences_[b] = nullptr;
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glReady_ = true;
    // 5.
    setupTexturePipeline();
    return true;
}

bool KRRenderer::pipelinesReady() const {
    return pipelineState_ != 0 && txtPipelineState_ != 0;
}

void KRRenderer::setupTexturePipeline() {
    prepareTexture(768, 1024);
    txtPipelineState_ = buildPipeline(kTxtVertexShaderName, kTxtVertexShader,
                                      kTxtSamplingShaderName, kTxtSamplingShader);
    if (txtPipelineState_) {
        txtViewportLoc_ = glGetUniformLocation(txtPipelineState_, "viewportSize");
        txtTextureLoc_ = glGetUniformLocation(txtPipelineState_, "colorTexture");
    }
}

void KRRenderer::releaseGL() {
    if (!glReady_) return;
    for (int b = 0; b < kFramesInFlight; ++b) {
        if (fences_[b]) glDeleteSync(static_cast<GLsync>(fences_[b]));
        fences_[b] = nullptr;
    }
    glDeleteVertexArrays(kFramesInFlight, lineArrays_);
    glDeleteBuffers(kFramesInFlight, singleLineVertexBuffers_);
    if (textureArray_) glDeleteVertexArrays(1, &textureArray_);
    if (vertices_) glDeleteBuffers(1, &vertices_);
    if (textureFramebuffer_) glDeleteFramebuffers(1, &textureFramebuffer_);
    if (resolveFramebuffer_) glDeleteFramebuffers(1, &resolveFramebuffer_);
    if (texture_) glDeleteTextures(1, &texture_);
    if (resolveTexture_) glDeleteTextures(1, &resolveTexture_);
    if (pipelineState_) glDeleteProgram(pipelineState_);
    if (txtPipelineState_) glDeleteProgram(txtPipelineState_);
    for (auto& b : lineArrays_) b = 0;
    for (auto& b : singleLineVertexBuffers_) b = 0;
    textureArray_ = vertices_ = textureFramebuffer_ = resolveFramebuffer_ = 0;
    texture_ = resolveTexture_ = pipelineState_ = txtPipelineState_ = 0;
    textureSize_[0] = textureSize_[1] = 0;
    glReady_ = false;
}

void KRRenderer::prepareTexture(float width, float height) {
    if (!glReady_) return;
    const GLsizei w = std::max<GLsizei>(1, static_cast<GLsizei>(width));
    const GLsizei h = std::max<GLsizei>(1, static_cast<GLsizei>(height));
    // 1.-2. the textures of the multisample path, only while it is in use
    if (enableMultiSampling_)
        prepareMultisampleTextures(w, h);
    else
        releaseMultisampleTextures();
    // 3. the full-view rectangle (position | texture coordinate)
    const float hw = width / 2;
    const float hh = height / 2;
    const float rectangle[6][4] = {{hw, -hh, 1, 0}, {-hw, -hh, 0, 0}, {-hw, hh, 0, 1},
                                   {hw, -hh, 1, 0}, {-hw, hh, 0, 1},  {hw, hh, 1, 1}};
    if (!vertices_) glGenBuffers(1, &vertices_);
    if (!textureArray_) glGenVertexArrays(1, &textureArray_);
    glBindVertexArray(textureArray_);
    glBindBuffer(GL_ARRAY_BUFFER, vertices_);
    glBufferData(GL_ARRAY_BUFFER, sizeof rectangle, rectangle, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                          reinterpret_cast<const void*>(2 * sizeof(float)));
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    numVertices_ = 6;
}

void KRRenderer::releaseMultisampleTextures() {
    if (textureFramebuffer_) glDeleteFramebuffers(1, &textureFramebuffer_);
    if (resolveFramebuffer_) glDeleteFramebuffers(1, &resolveFramebuffer_);
    if (texture_) glDeleteTextures(1, &texture_);
    if (resolveTexture_) glDeleteTextures(1, &resolveTexture_);
    textureFramebuffer_ = resolveFramebuffer_ = texture_ = resolveTexture_ = 0;
    textureSize_[0] = textureSize_[1] = 0;
}

void KRRenderer::setEnableMultiSampling(bool on) {
    enableMultiSampling_ = on;
    if (glReady_) prepareTexture(float(viewportSize_[0]), float(viewportSize_[1]));
}

size_t KRRenderer::glBytes() const {
    if (!glReady_) return 0;
    // Vertex buffers, and the 4-sample texture with its resolve (4 bytes a sample).
    return kFramesInFlight * kVertexBufferBytes +
           size_t(textureSize_[0]) * textureSize_[1] * 4 * (4 + 1);
}

void KRRenderer::prepareMultisampleTextures(int w, int h) {
    GLint previousFramebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousFramebuffer);
    // 1. the 4-sample colour texture
    if (!texture_) glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, texture_);
    glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, 4, GL_RGBA8, w, h, GL_TRUE);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
    if (!textureFramebuffer_) glGenFramebuffers(1, &textureFramebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, textureFramebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE,
                           texture_, 0);
    // 2. its single-sample resolve
    if (!resolveTexture_) glGenTextures(1, &resolveTexture_);
    glBindTexture(GL_TEXTURE_2D, resolveTexture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!resolveFramebuffer_) glGenFramebuffers(1, &resolveFramebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, resolveFramebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, resolveTexture_,
                           0);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previousFramebuffer));
    textureSize_[0] = uint32_t(w);
    textureSize_[1] = uint32_t(h);
}

void KRRenderer::drawableSizeWillChange(double width, double height) {
    // 1.
    viewportSize_[0] = width > 0 ? static_cast<uint32_t>(width) : 0;
    viewportSize_[1] = height > 0 ? static_cast<uint32_t>(height) : 0;
    // 2.
    fitRing(width, height);
    // 3.
    logDebug("x: %i y: %i", int(width), int(height));
    // 4.
    prepareTexture(float(width), float(height));
}

void KRRenderer::waitForBuffer(int buffer) {
    auto* fence = static_cast<GLsync>(fences_[buffer]);
    if (fence == nullptr) return;
    // No time limit, as the frame pacing asks; a lost context ends the wait.
    for (;;) {
        const GLenum r = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000ull);
        if (r != GL_TIMEOUT_EXPIRED) break;
    }
    glDeleteSync(fence);
    fences_[buffer] = nullptr;
}

void KRRenderer::drawInView(bool rest) {
    if (!glReady_ || viewportSize_[0] == 0 || viewportSize_[1] == 0) return;
    GLint target = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
    // 2. a buffer the GPU has finished with
    const int next = int((currentBuffer_ + 1) % kFramesInFlight);
    waitForBuffer(next);
    currentBuffer_ = uint64_t(next);
    // 3.
    updateState(rest);
    // 5.-6.
    const bool multisample = enableMultiSampling_ && texture_ != 0 &&
                             textureSize_[0] == viewportSize_[0] &&
                             textureSize_[1] == viewportSize_[1];
    if (multisample) {
        drawLine(textureFramebuffer_, true);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, textureFramebuffer_);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFramebuffer_);
        const GLint w = GLint(viewportSize_[0]);
        const GLint h = GLint(viewportSize_[1]);
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        drawTexture(GLuint(target));
    } else {
        drawLine(GLuint(target), false);
    }
    // 7. the buffer is free again once this frame's commands complete
    fences_[currentBuffer_] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(target));
}

void KRRenderer::drawLine(unsigned framebuffer, bool toTexture) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, GLsizei(viewportSize_[0]), GLsizei(viewportSize_[1]));
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (toTexture)
        glClearColor(0, 0, 0, 0);
    else
        glClearColor(clearColor_.red, clearColor_.green, clearColor_.blue, clearColor_.alpha);
    glClear(GL_COLOR_BUFFER_BIT);
    const GLsizei m = GLsizei(slVertexCount_);
    if (pipelineState_ == 0 || m == 0) return;
    glEnable(GL_BLEND);
    glBlendEquationSeparate(GL_MAX, GL_MAX);
    glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ONE);
    glUseProgram(pipelineState_);
    glUniform2ui(lineViewportLoc_, viewportSize_[0], viewportSize_[1]);
    const KRColor color = traceColor(baseHue_);
    glUniform3f(lineColorLoc_, color.red, color.green, color.blue);
    glBindVertexArray(lineArrays_[currentBuffer_]);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, m);
    glDrawArrays(GL_TRIANGLE_STRIP, m, m);
    glBindVertexArray(0);
    glUseProgram(0);
    glDisable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
}

void KRRenderer::drawTexture(unsigned framebuffer) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, GLsizei(viewportSize_[0]), GLsizei(viewportSize_[1]));
    glClearColor(clearColor_.red, clearColor_.green, clearColor_.blue, clearColor_.alpha);
    glClear(GL_COLOR_BUFFER_BIT);
    if (txtPipelineState_ == 0) return;
    glDisable(GL_BLEND);
    glUseProgram(txtPipelineState_);
    glUniform2ui(txtViewportLoc_, viewportSize_[0], viewportSize_[1]);
    glUniform1i(txtTextureLoc_, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, resolveTexture_);
    glBindVertexArray(textureArray_);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(numVertices_));
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
}

}  // namespace krt
