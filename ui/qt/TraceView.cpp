// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/qt/TraceView.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "platform/Log.h"
#include "ui/qt/KRSegmentControl.h"

namespace krt::ui::qt {

void useOpenGL33Format() {
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setSwapInterval(1);
    QSurfaceFormat::setDefaultFormat(format);
}

TraceView::TraceView(QWidget* parent)
    : QOpenGLWidget(parent), history_(new std::atomic<float>[kHistory]) {
    for (uint32_t i = 0; i < kHistory; ++i) history_[i].store(0.0f, std::memory_order_relaxed);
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
#if KRT_HAVE_VISUAL
    if (context()) {
        makeCurrent();
        renderer_.releaseGL();
        doneCurrent();
    }
#endif
}

void TraceView::changeNote(int32_t note, float spp) {
    // The new colour shows even when nothing else moves.
    if (!frameRequested_ && isVisible() && !covered_) update();
    note_ = note;
    if (spp > 0) spp_ = spp;
#if KRT_HAVE_VISUAL
    renderer_.changeNote(note, spp);
#endif
}

void TraceView::feedData(uint32_t frames, const float* const* buffers, uint32_t bufferCount) noexcept {
    if (!buffers || bufferCount == 0 || !buffers[0]) return;
    pacing_.feed(buffers[0], frames);
#if KRT_HAVE_VISUAL
    audioObject_.feedData(frames, buffers, bufferCount);
    return;
#endif
    uint32_t w = written_.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < frames; ++i, ++w)
        history_[w & (kHistory - 1)].store(buffers[0][i], std::memory_order_relaxed);
    written_.store(w, std::memory_order_release);
}

void TraceView::setAutoLevel([[maybe_unused]] bool on) noexcept {
#if KRT_HAVE_VISUAL
    audioObject_.setAutoLevel(on);
#endif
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
#if KRT_HAVE_VISUAL
    std::string error;
    if (!renderer_.initGL(&error)) {
        unavailable_ = true;
        const QString message = "The circle trace cannot draw: " + QString::fromStdString(error);
        krt::log("%s", message.toUtf8().constData());
        emit openGLUnavailable(message);
        return;
    }
#endif
    poke();
}

RingProportions TraceView::ringProportions() {
    RingProportions p;
#if KRT_HAVE_VISUAL
    p.ripple = AudioObject::kAutoRipple;
    p.band = KRRenderer::kBandShare;
    p.innerShare = KRRenderer::kAnnulusInner;
    p.outerShare = KRRenderer::kAnnulusOuter;
#endif
    return p;
}

void TraceView::setAnnulus(float innerShare, float outerShare) {
    if (innerShare == annulusInnerShare_ && outerShare == annulusOuterShare_) return;
    annulusInnerShare_ = innerShare;
    annulusOuterShare_ = outerShare;
    const double ratio = devicePixelRatioF();
    const double side = std::min(width(), height()) * ratio;
#if KRT_HAVE_VISUAL
    renderer_.setAnnulus(innerShare, outerShare);
    circleRadius_ = renderer_.circleRadius();
#else
    const RingProportions p = ringProportions();
    circleRadius_ = float(std::min(p.ringShare * side, outerShare * side / (1 + p.ripple + p.band)));
#endif
    (void)side;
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
#if KRT_HAVE_VISUAL
    return KRRenderer::bandHalfWidthPixels(circleRadius_, devicePixelRatioF());
#else
    return std::max(2.0f, circleRadius_ * 0.03f) / 2;
#endif
}

void TraceView::resizeGL(int w, int h) {
    const double ratio = devicePixelRatioF();
    const RingProportions p = ringProportions();
    const double side = std::min(w * ratio, h * ratio);
    circleRadius_ = float(std::min(p.ringShare * side, annulusOuterShare_ * side / (1 + p.ripple + p.band)));
#if KRT_HAVE_VISUAL
    renderer_.setPixelRatio(ratio);
    renderer_.setAnnulus(annulusInnerShare_, annulusOuterShare_);
    if (!unavailable_) renderer_.drawableSizeWillChange(w * ratio, h * ratio);
    circleRadius_ = renderer_.circleRadius();
#endif
}

void TraceView::paintGL() {
    sinceFrame_.start();
#if KRT_HAVE_VISUAL
    if (!unavailable_) {
        // A silent input settles to the plain ring: that is drawn instead of
        // whatever part of a turn the buffers hold.
        const bool rest = !pacing_.sounding();
        renderer_.drawInView(rest);
        pacing_.frameDrawn(rest);
        if (frames_++ == 0) emit firstFrameDrawn();
    }
    return;
#endif
    QOpenGLFunctions* gl = context() ? context()->functions() : nullptr;
    if (gl) {
        gl->glClearColor(0, 0, 0, 1);
        gl->glClear(GL_COLOR_BUFFER_BIT);
    }
    if (unavailable_) return;
    // The signal wrapped around a circle whose turn spans two periods of the
    // note: in tune, every turn comes back to the same angles.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double ratio = devicePixelRatioF();
    const QPointF centre(width() / 2.0, height() / 2.0);
    const double radius = circleRadius_ / ratio;
    const uint32_t end = written_.load(std::memory_order_acquire);
    const double turn = std::max(8.0, double(spp_));
    const uint32_t count = std::min<uint32_t>(uint32_t(turn * 3), kHistory / 2);
    QColor colour = toQColor(bHSVToRGB(noteHue(note_), 0.4f, 1.0f));
    QPainterPath path;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t index = end - count + i;
        const double x = std::clamp(
            double(history_[index & (kHistory - 1)].load(std::memory_order_relaxed)), -1.0, 1.0);
        const double angle = 2 * M_PI * double(index % uint32_t(std::lround(turn))) / turn;
        const double r = radius * (1.0 + 0.45 * x);
        const QPointF pt(centre.x() + r * std::cos(angle), centre.y() - r * std::sin(angle));
        if (i == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    colour.setAlphaF(0.85);
    p.setPen(QPen(colour, std::max(2.0, radius * 0.03), Qt::SolidLine, Qt::RoundCap));
    p.drawPath(path);
    p.end();
    pacing_.frameDrawn(!pacing_.sounding());
    if (frames_++ == 0) emit firstFrameDrawn();
}

}  // namespace krt::ui::qt
