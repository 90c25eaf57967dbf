// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/qt/Pictures.h"

#include <QDir>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

#include "tuner/NoteNames.h"
#include "ui/KRColor.h"
#include "ui/qt/KRSegmentControl.h"
#include "ui/qt/Resources.h"

namespace krt::ui::qt {

namespace {

const char* const kSolfege[12] = {"Do",  "Do#", "Re",   "Re#", "Mi",  "Fa",
                                  "Fa#", "Sol", "Sol#", "La",  "La#", "Si"};

QFont terminal(double pixels) {
    loadTerminalFont();
    QFont f(kTerminalFontFamily);
    f.setPixelSize(int(std::lround(pixels)));
    return f;
}

// Text with a soft glow around it, like a terminal's phosphor.
void glowText(QPainter& p, const QRectF& r, const QString& text, const QFont& font,
              const QColor& colour, int flags = Qt::AlignCenter) {
    p.setFont(font);
    QColor halo = colour;
    for (int ring = 6; ring >= 1; --ring) {
        halo.setAlphaF(0.05);
        p.setPen(halo);
        for (int k = 0; k < 8; ++k) {
            const double a = k * M_PI / 4;
            p.drawText(r.translated(ring * std::cos(a), ring * std::sin(a)), flags, text);
        }
    }
    p.setPen(colour);
    p.drawText(r, flags, text);
}

QImage canvas(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

QColor noteColour(int pc, float s = 0.4f) {
    return toQColor(bHSVToRGB(noteHue(pc), s, 1.0f));
}

}  // namespace

QString pictureNoteName(int pitchClass) {
    return kImageNoteNames[((pitchClass % 12) + 12) % 12];
}

QImage drawTopPicture(int pc, bool compact) {
    const double k = compact ? 0.6 : 1.0;
    QImage img = canvas(int(360 * k), int(180 * k));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    glowText(p, img.rect(), pictureNoteName(pc), terminal(200 * k), noteColour(pc, 0.25f));
    return img;
}

QImage drawBotPicture(int pc, bool compact) {
    const double k = compact ? 0.6 : 1.0;
    const int w = int(360 * k), h = int(110 * k);
    QImage img = canvas(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // One octave of keys with the note's key lit, and its solfege name.
    const QColor lit = noteColour(pc, 0.45f);
    const double kw = 22 * k, kh = 64 * k, x0 = 12 * k, y0 = (h - kh) / 2;
    const int whites[7] = {0, 2, 4, 5, 7, 9, 11};
    for (int i = 0; i < 7; ++i) {
        QRectF key(x0 + i * kw, y0, kw - 2 * k, kh);
        p.fillRect(key, whites[i] == pc ? lit : QColor(210, 210, 210, 200));
    }
    const int blacks[5] = {1, 3, 6, 8, 10};
    const double blackAt[5] = {1, 2, 4, 5, 6};
    for (int i = 0; i < 5; ++i) {
        QRectF key(x0 + blackAt[i] * kw - kw * 0.32, y0, kw * 0.6, kh * 0.6);
        p.fillRect(key, blacks[i] == pc ? lit : QColor(30, 30, 30, 255));
    }
    glowText(p, QRectF(x0 + 7 * kw + 10 * k, 0, w - (x0 + 7 * kw + 10 * k), h), kSolfege[pc],
             terminal(44 * k), noteColour(pc, 0.25f));
    return img;
}

QImage drawChromaticPicture(int pc, int octave, bool compact) {
    const double k = compact ? 0.6 : 1.0;
    QImage img = canvas(int(360 * k), int(110 * k));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    glowText(p, img.rect(), pictureNoteName(pc) + QString::number(octave), terminal(72 * k),
             noteColour(pc, 0.25f));
    return img;
}

QImage drawHelpPage(int index, int count) {
    const int w = 720, h = 1120;
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(8, 8, 10));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    struct Page {
        const char* title;
        const char* text;
        int note;
    };
    const Page pages[kHelpPageCount] = {
        {"LISTEN",
         "Play one string and let it ring.\n\nThe note appears at the top after a few "
         "tenths of a second, with its frequency and how many cents it is off.\n\nThe "
         "circle trace stands still when the string is in tune. It turns clockwise "
         "when the string is sharp and the other way when it is flat.",
         9},
        {"PALETTE",
         "Settings > Note > Palette shows the strings of the chosen tuning preset.\n\n"
         "Tap a string to hear its reference note; tap it again to hear it once "
         "more.\n\nSpace replays the note, the arrow keys move between strings.",
         4},
        {"CHROMATIC",
         "Settings > Note > Chromatic steps through every note.\n\n< > move by a "
         "semitone, << >> by the interval shift (octave, fourth or fifth); the dot "
         "goes back to the stored note.\n\nThe reference pitch of A (400 to 453 Hz) "
         "retunes the reference notes and the trace.",
         7},
        {"PRESETS",
         "The preset button lists 38 instrument tunings.\n\nNew makes a preset from "
         "the palette, Save stores the palette into the chosen preset, Delete "
         "removes presets.\n\nTap the middle of the screen to show or hide the menu. "
         "Esc closes panels.",
         0},
    };
    const Page& page = pages[std::clamp(index, 0, kHelpPageCount - 1)];
    const QColor colour = noteColour(page.note, 0.3f);
    // A ring like the trace, in the page's note colour.
    QPen ring(colour, 10);
    QColor soft = colour;
    soft.setAlphaF(0.5);
    p.setPen(QPen(soft, 26));
    p.drawEllipse(QPointF(w / 2.0, 300), 170, 170);
    p.setPen(ring);
    p.drawEllipse(QPointF(w / 2.0, 300), 170, 170);
    glowText(p, QRectF(0, 200, w, 200), page.title, terminal(64), colour);
    p.setFont(terminal(30));
    p.setPen(QColor(225, 225, 225));
    p.drawText(QRectF(60, 540, w - 120, 480), Qt::AlignLeft | Qt::TextWordWrap, page.text);
    p.setFont(terminal(24));
    p.setPen(QColor(150, 150, 150));
    p.drawText(QRectF(0, h - 70, w, 40), Qt::AlignCenter,
               QString("%1 / %2").arg(index + 1).arg(count));
    return img;
}

QImage drawIcon(int size) {
    QImage img = canvas(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    QPainterPath bg;
    bg.addRoundedRect(QRectF(0, 0, s, s), s * 0.18, s * 0.18);
    p.fillPath(bg, QColor(12, 12, 14));
    const QColor a = noteColour(9, 0.45f);
    // A wavy ring: the trace of a note slightly out of tune.
    QPainterPath trace;
    for (int i = 0; i <= 360; ++i) {
        const double t = i * M_PI / 180;
        const double r = s * (0.33 + 0.04 * std::sin(6 * t));
        const QPointF pt(s / 2 + r * std::cos(t), s / 2 - r * std::sin(t));
        i == 0 ? trace.moveTo(pt) : trace.lineTo(pt);
    }
    p.setPen(QPen(a, s * 0.045));
    p.drawPath(trace);
    glowText(p, QRectF(0, 0, s, s), "A", terminal(s * 0.42), a);
    return img;
}

bool writeAllPictures(const QString& resources, QString* error) {
    const QString pictures = resources + "/pictures", help = resources + "/HelpMenu",
                  icons = resources + "/icons";
    for (const QString& d : {pictures, help, icons}) QDir().mkpath(d);
    auto save = [error](const QImage& img, const QString& path) {
        if (img.save(path, "PNG")) return true;
        if (error) *error = "cannot write " + path;
        return false;
    };
    for (int compact = 0; compact < 2; ++compact) {
        const QString prefix = compact ? "ip_" : "";
        for (int pc = 0; pc < 12; ++pc) {
            const QString name = pictureNoteName(pc);
            if (!save(drawTopPicture(pc, compact),
                      pictures + "/" + prefix + "Top_" + name + ".png") ||
                !save(drawBotPicture(pc, compact),
                      pictures + "/" + prefix + "Bot_" + name + ".png"))
                return false;
            // The chromatic option reaches MIDI 21 (A1) to 104 (G#8).
            for (int octave = 1; octave <= 8; ++octave) {
                const int note = pc + 12 * octave;
                if (note < 21 || note > 104) continue;
                if (!save(drawChromaticPicture(pc, octave, compact),
                          pictures + "/" + prefix + name + QString::number(octave) + ".png"))
                    return false;
            }
        }
    }
    for (int i = 0; i < kHelpPageCount; ++i)
        if (!save(drawHelpPage(i, kHelpPageCount),
                  help + QString("/%1.png").arg(i + 1, 2, 10, QChar('0'))))
            return false;
    for (int size : {48, 128, 256})
        if (!save(drawIcon(size), icons + QString("/krtuner-%1.png").arg(size))) return false;
    return true;
}

}  // namespace krt::ui::qt
