// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// krtuner: the desktop application. The main screen listens to the
// microphone, shows the note with its circle trace and plays reference notes;
// the settings panel, the preset popover and the help pages sit over it.

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QIcon>
#include <QSurfaceFormat>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Licence.h"
#include "platform/Log.h"
#include "tuner/Settings.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/Pictures.h"
#include "ui/qt/Resources.h"
#include "ui/qt/TraceView.h"

namespace {

const char* kHelp =
    "usage: krtuner [--input FILE] [--api A] [--device D] [--midi-api M]\n"
    "               [--size compact|regular] [Qt options]\n\n"
    "The tuner's window: play a string and watch the note, its frequency, the\n"
    "deviation in cents and the circle trace, which stands still when in tune.\n"
    "Reference notes play from the palette of the chosen tuning preset or in\n"
    "semitone steps (Settings). Keys: space replays the note, the arrows step,\n"
    "S opens the settings, H the help, Esc closes panels.\n\n"
    "options:\n"
    "  --input FILE     listen to a sound file instead of the microphone, looping\n"
    "  --api A          audio API: jack, pulse or alsa (default: the one chosen in\n"
    "                   the settings, else JACK when a JACK server runs, else\n"
    "                   PulseAudio, else ALSA)\n"
    "  --device D       audio device number or part of its name (see\n"
    "                   'krtuner-cli devices')\n"
    "  --midi-api M     MIDI API: jack or alsa\n"
    "  --size S         keep the compact (phone-like) or the regular layout; by\n"
    "                   default the layout follows the window: regular when both\n"
    "                   sides reach 600 pixels, compact below\n"
    "  --help           this text\n"
    "  --version        the version and licence\n\n"
    "Without a display (no DISPLAY or WAYLAND_DISPLAY) use the terminal tuner:\n"
    "  krtuner-cli listen\n";

std::atomic<bool> stopRequested{false};

void onSignal(int) {
    stopRequested = true;
}

bool hasArgument(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    if (hasArgument(argc, argv, "--help") || hasArgument(argc, argv, "-h")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (hasArgument(argc, argv, "--version")) {
        std::printf("krtuner %s\n%s\n", KRT_VERSION, krt::kCopyrightAndLicence);
        return 0;
    }
    // Ctrl-C or a polite kill at any time, also while starting, ends the
    // program through the event loop, which saves the settings.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool platformGiven = (platform && *platform) || hasArgument(argc, argv, "-platform");
    if (!platformGiven && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr,
                     "krtuner: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the "
                     "window cannot open.\nFor the tuner in a terminal run: krtuner-cli listen\n");
        return 1;
    }

    // The circle trace draws with OpenGL 3.3 core.
    krt::ui::qt::useOpenGL33Format();

    QApplication app(argc, argv);
    QApplication::setApplicationName("KRTuner");
    QApplication::setApplicationVersion(KRT_VERSION);
    QApplication::setDesktopFileName("org.krtuner.KRTuner");

    QCommandLineParser parser;
    parser.addOptions({{"input", "sound file played as the microphone", "FILE"},
                       {"api", "audio API", "A"},
                       {"device", "audio device", "D"},
                       {"midi-api", "MIDI API", "M"},
                       {"size", "compact or regular", "S"}});
    if (!parser.parse(QApplication::arguments())) {
        std::fprintf(stderr, "krtuner: %s\n\n%s", parser.errorText().toUtf8().constData(), kHelp);
        return 2;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "krtuner: unexpected argument '%s' (see krtuner --help)\n",
                     parser.positionalArguments().first().toUtf8().constData());
        return 2;
    }
    krt::ui::qt::AppOptions options;
    options.inputFile = parser.value("input").toStdString();
    options.api = parser.value("api").toStdString();
    options.device = parser.value("device").toStdString();
    options.midiApi = parser.value("midi-api").toStdString();
    const QString size = parser.value("size");
    if (!size.isEmpty() && size != "compact" && size != "regular") {
        std::fprintf(stderr, "krtuner: --size must be compact or regular\n");
        return 2;
    }
    if (!options.api.empty() && options.api != "jack" && options.api != "pulse" &&
        options.api != "alsa") {
        std::fprintf(stderr, "krtuner: --api must be jack, pulse or alsa\n");
        return 2;
    }
    options.idiom = size == "regular" ? krt::ui::Idiom::Tablet : krt::ui::Idiom::Phone;
    options.followWindowSize = size.isEmpty();

    krt::ui::qt::loadTerminalFont();
    QPixmap icon(krt::ui::qt::resourcesPath() + "/icons/krtuner-256.png");
    QApplication::setWindowIcon(
        icon.isNull() ? QIcon(QPixmap::fromImage(krt::ui::qt::drawIcon(256))) : QIcon(icon));

    krt::Settings& settings = krt::Settings::sharedSettings();
    krt::ui::qt::MainWindow window(settings, options);
    QObject::connect(&window, &krt::ui::qt::MainWindow::firstFrameDrawn, [&sinceStart] {
        krt::log("first frame drawn %lld ms after start",
                 static_cast<long long>(sinceStart.elapsed()));
    });
    // Hidden or suspended: the background; active again: the foreground.
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &window,
                     [&window](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended)
                             window.enterBackground();
                         else if (state == Qt::ApplicationActive && !window.isMinimized())
                             window.enterForeground();
                     });
    // Settings are written on quit, also after Ctrl-C or a polite kill.
    QObject::connect(&app, &QCoreApplication::aboutToQuit,
                     [&settings] { settings.saveSettingsToFile(); });
    QTimer signalWatch;
    QObject::connect(&signalWatch, &QTimer::timeout, [&app] {
        if (stopRequested) app.quit();
    });
    signalWatch.start(200);

    window.show();
    return app.exec();
}
