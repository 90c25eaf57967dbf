// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The GPU view of the main screen: a QOpenGLWidget that hosts the circle
// trace. It takes the microphone signal (the oscilloscope feed) on the audio
// thread and the current note from the tuning loop. It draws only while it
// is on the screen, uncovered, and the input sounds (TracePacing), each frame
// after the display took the previous one. Without an OpenGL 3.3 context it
// says so and draws nothing.

#include <QElapsedTimer>
#include <QOpenGLWidget>
#include <QTimer>

#include "tuner/TuningLoop.h"
#include "ui/KRColor.h"
#include "ui/TraceLayout.h"
#include "ui/TracePacing.h"
#include "visual/AudioObject.h"
#include "visual/KRRenderer.h"

namespace krt::ui::qt {

// Asks for OpenGL 3.3 core in every GL widget; call before the application object.
void useOpenGL33Format();

class TraceView : public QOpenGLWidget, public TuningRenderer, public TuningOscilloscope {
    Q_OBJECT
  public:
    explicit TraceView(QWidget* parent = nullptr);
    ~TraceView() override;

    // CT: the note and the turn length (two periods) in samples.
    void changeNote(int32_t note, float spp) override;
    // RT: newest input samples.
    void feedData(uint32_t frames, const float* const* buffers, uint32_t bufferCount) noexcept override;
    // CT: the trace's automatic level.
    void setAutoLevel(bool on) noexcept override;

    // Frames drawn so far, and whether OpenGL 3.3 is missing.
    uint64_t framesDrawn() const { return frames_; }
    bool unavailable() const { return unavailable_; }
    // The ring's radius in device pixels: 0.35 x the smaller side.
    float circleRadius() const { return circleRadius_; }
    // How the renderer sizes its ring in an annulus (for traceAnnulus).
    static RingProportions ringProportions();
    // CT: the annulus the ring keeps to, as shares of the smaller side
    // (traceAnnulus); a change shows at once.
    void setAnnulus(float innerShare, float outerShare);
    // The annulus in device pixels from the centre.
    float annulusInner() const;
    float annulusOuter() const;
    // The band's half-width in device pixels.
    float bandHalfWidth() const;
    // CT: an opaque panel lies over the whole trace (or no longer does).
    void setCovered(bool covered);
    // CT: looks whether frames are wanted (the input may have started to
    // sound, the window come back); the owner calls it with its ticks.
    void poke();
    // Whether a frame would be drawn now.
    bool wantsFrames() const;

  signals:
    void firstFrameDrawn();
    void openGLUnavailable(const QString& message);

  protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

  private:
    // The oscilloscope buffers and the renderer, which draws with this
    // widget's context.
    AudioObject audioObject_;
    KRRenderer renderer_{&audioObject_};
    void frameShown();
    void requestFrame();
    TracePacing pacing_;
    QTimer nextFrame_;
    QElapsedTimer sinceFrame_;
    QElapsedTimer sinceRequest_;
    bool frameRequested_ = false;
    bool covered_ = false;
    float circleRadius_ = 100.0f;
    float annulusInnerShare_ = 0.2f;
    float annulusOuterShare_ = 0.5f;
    uint64_t frames_ = 0;
    bool unavailable_ = false;
};

}  // namespace krt::ui::qt
