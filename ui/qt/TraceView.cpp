// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/qt/TraceView.h"

#include <QOpenGLContext>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "platform/Log.h"

namespace krt::ui::qt {

void useOpenGL33Format() {
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setSwapInterval(1);
    QSurfaceFormat::setDefaultFormat(format);
}

TraceView::TraceView(QWidget* parent) : QOpenGLWidget(parent) {
    nextFrame_.setSingleShot(true);
    connect(&nextFrame_, &QTimer::timeout, this, &TraceView::requestFrame);
    connect(this, &QOpenGLWidget::frameSwapped, this, &TraceView::frameShown);
}

bool TraceView::wantsFrames() const {
    const QWindow* w = window()->windowHandle();
    const bool shown = isVisible() && w && w->isExposed() && !window()->isMinimized();
    return !unavailable_ &&
           (pacing_.shouldDraw(shown, covered_) || pacing_.restFrameWanted(shown, covered_));
}

void TraceView::setCovered(bool covered) {
    covered_ = covered;
    poke();
}

void TraceView::poke() {
    // A request whose frame never came (the window went away meanwhile) is forgotten.
    if (frameRequested_ && sinceRequest_.isValid() && sinceRequest_.elapsed() > 1000)
        frameRequested_ = false;
    if (!frameRequested_ && !nextFrame_.isActive() && wantsFrames()) requestFrame();
}

void TraceView::requestFrame() {
    if (frameRequested_ || !wantsFrames()) return;
    // Never sooner than the frame interval after the last frame.
    const QScreen* s = screen();
    const int wait = TracePacing::nextFrameDelayMs(
        sinceFrame_.isValid() ? double(sinceFrame_.elapsed()) : 1e9, s ? s->refreshRate() : 0.0);
    if (wait > 0) {
        if (!nextFrame_.isActive()) nextFrame_.start(wait);
        return;
    }
    frameRequested_ = true;
    sinceRequest_.start();
    update();
}

void TraceView::frameShown() {
    // The display has the window's new picture (ours, or another widget's
    // over it): the next frame when the interval allows.
    frameRequested_ = false;
    requestFrame();
}

TraceView::~TraceView() {
    if (context()) {
        makeCurrent();
        renderer_.releaseGL();
        doneCurrent();
    }
}

void TraceView::changeNote(int32_t note, float spp) {
    // The new colour shows even when nothing else moves.
    if (!frameRequested_ && isVisible() && !covered_) update();
    renderer_.changeNote(note, spp);
}

void TraceView::feedData(uint32_t frames, const float* const* buffers, uint32_t bufferCount) noexcept {
    if (!buffers || bufferCount == 0 || !buffers[0]) return;
    pacing_.feed(buffers[0], frames);
    audioObject_.feedData(frames, buffers, bufferCount);
}

void TraceView::setAutoLevel(bool on) noexcept {
    audioObject_.setAutoLevel(on);
}

void TraceView::initializeGL() {
    QOpenGLContext* ctx = context();
    const QSurfaceFormat f = ctx ? ctx->format() : QSurfaceFormat();
    if (!ctx || !ctx->isValid() || f.version() < qMakePair(3, 3)) {
        unavailable_ = true;
        const QString message =
            ctx && ctx->isValid() ? QString("OpenGL %1.%2 only: the circle trace needs OpenGL 3.3")
                                        .arg(f.majorVersion())
                                        .arg(f.minorVersion())
                                  : QString("No OpenGL context: the circle trace needs OpenGL 3.3");
        krt::log("%s", message.toUtf8().constData());
        emit openGLUnavailable(message);
        return;
    }
    std::string error;
    if (!renderer_.initGL(&error)) {
        unavailable_ = true;
        const QString message = "The circle trace cannot draw: " + QString::fromStdString(error);
        krt::log("%s", message.toUtf8().constData());
        emit openGLUnavailable(message);
        return;
    }
    poke();
}

RingProportions TraceView::ringProportions() {
    RingProportions p;
    p.ripple = AudioObject::kAutoRipple;
    p.band = KRRenderer::kBandShare;
    p.innerShare = KRRenderer::kAnnulusInner;
    p.outerShare = KRRenderer::kAnnulusOuter;
    return p;
}

void TraceView::setAnnulus(float innerShare, float outerShare) {
    if (innerShare == annulusInnerShare_ && outerShare == annulusOuterShare_) return;
    annulusInnerShare_ = innerShare;
    annulusOuterShare_ = outerShare;
    renderer_.setAnnulus(innerShare, outerShare);
    circleRadius_ = renderer_.circleRadius();
    // The ring moves even when nothing else does.
    if (!frameRequested_ && isVisible() && !covered_) update();
}

float TraceView::annulusInner() const {
    return annulusInnerShare_ * float(std::min(width(), height()) * devicePixelRatioF());
}

float TraceView::annulusOuter() const {
    return annulusOuterShare_ * float(std::min(width(), height()) * devicePixelRatioF());
}

float TraceView::bandHalfWidth() const {
    return KRRenderer::bandHalfWidthPixels(circleRadius_, devicePixelRatioF());
}

void TraceView::resizeGL(int w, int h) {
    const double ratio = devicePixelRatioF();
    renderer_.setPixelRatio(ratio);
    renderer_.setAnnulus(annulusInnerShare_, annulusOuterShare_);
    if (!unavailable_) renderer_.drawableSizeWillChange(w * ratio, h * ratio);
    circleRadius_ = renderer_.circleRadius();
}

void TraceView::paintGL() {
    sinceFrame_.start();
    if (unavailable_) return;
    // A silent input settles to the plain ring: that is drawn instead of
    // whatever part of a turn the buffers hold.
    const bool rest = !pacing_.sounding();
    renderer_.drawInView(rest);
    pacing_.frameDrawn(rest);
    if (frames_++ == 0) emit firstFrameDrawn();
}

}  // namespace krt::ui::qt
