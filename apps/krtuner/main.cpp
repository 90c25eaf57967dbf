// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// krtuner: the desktop application. The main screen listens to the
// microphone, shows the note with its circle trace and plays reference notes;
// the settings panel, the preset popover and the help pages sit over it.

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QIcon>
#include <QSocketNotifier>
#include <QSurfaceFormat>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "host/DeviceChoice.h"
#include "platform/Licence.h"
#include "platform/Log.h"
#include "tuner/Settings.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/Pictures.h"
#include "ui/qt/Resources.h"
#include "ui/qt/TraceView.h"

namespace {

// The options, for the parser and for --help alike.
struct AppOption {
    const char* name;
    const char* valueName;  // nullptr for a switch
    const char* help;
};

constexpr AppOption kOptions[] = {
    {"input", "FILE", "listen to a sound file instead of the microphone, looping"},
    {"api", "A",
     "audio API: jack, pulse or alsa (default: the one chosen in the settings, else JACK when "
     "a JACK server runs, else PulseAudio, else ALSA)"},
    {"device", "D", "audio device number or part of its name (see 'krtuner-cli devices')"},
    {"midi-api", "M",
     "MIDI API: jack or alsa (default: the one chosen in the settings, else JACK when a JACK "
     "server runs, else ALSA)"},
    {"size", "S",
     "keep the compact (phone-like) or the regular layout; by default the layout follows the "
     "window: regular when both sides reach 600 pixels, compact below"},
    {"help", nullptr, "this text"},
    {"version", nullptr, "the version and licence"},
};

// `text` folded into lines of at most 78 columns, each after `indent` spaces
// but the first.
std::string wrapped(const std::string& text, size_t indent) {
    std::string out, line;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        if (!line.empty() && indent + line.size() + 1 + word.size() > 78) {
            out += line + "\n" + std::string(indent, ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    return out + line + "\n";
}

std::string helpText() {
    std::string usage = "usage: krtuner";
    for (const AppOption& o : kOptions)
        if (o.valueName) usage += std::string(" [--") + o.name + " " + o.valueName + "]";
    usage += " [Qt options]";
    std::string text = wrapped(usage, 15) +
                       "\nThe tuner's window: play a string and watch the note, its frequency, the\n"
                       "deviation in cents and the circle trace, which stands still when in tune.\n"
                       "Reference notes play from the palette of the chosen tuning preset or in\n"
                       "semitone steps (Settings). Keys: space replays the note, the arrows step,\n"
                       "S opens the settings, H the help, Esc closes panels.\n\noptions:\n";
    constexpr size_t kColumn = 19;
    for (const AppOption& o : kOptions) {
        std::string left = std::string("  --") + o.name;
        if (o.valueName) left += std::string(" ") + o.valueName;
        left.resize(std::max(left.size() + 1, kColumn), ' ');
        text += left + wrapped(o.help, kColumn);
    }
    return text +
           "\nWithout a display (no DISPLAY or WAYLAND_DISPLAY) use the terminal tuner:\n"
           "  krtuner-cli listen\n";
}

// Ctrl-C and a polite kill reach the event loop through a socket pair: the
// handler only writes a byte, a socket notifier on the other end quits.
int signalSockets[2] = {-1, -1};

void onSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalSockets[1], &byte, 1);
    errno = saved;
}

void installSignalHandlers() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalSockets) != 0) {
        krt::log("no socket pair for signals (%s): Ctrl-C ends the program without saving",
                 std::strerror(errno));
        return;
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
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
        std::fputs(helpText().c_str(), stdout);
        return 0;
    }
    if (hasArgument(argc, argv, "--version")) {
        std::printf("krtuner %s\n%s\n", KRT_VERSION, krt::kCopyrightAndLicence);
        return 0;
    }
    // Ctrl-C or a polite kill at any time, also while starting, ends the
    // program through the event loop, which saves the settings.
    installSignalHandlers();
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
    for (const AppOption& o : kOptions)
        if (o.valueName) parser.addOption({o.name, o.help, o.valueName});
    if (!parser.parse(QApplication::arguments())) {
        std::fprintf(stderr, "krtuner: %s\n\n%s", parser.errorText().toUtf8().constData(),
                     helpText().c_str());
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
    // The API names are checked as the command line checks them.
    const struct {
        const char* option;
        const std::string& value;
        std::string (*problem)(const std::string&);
    } apis[] = {{"--api", options.api, krt::host::audioApiProblem},
                {"--midi-api", options.midiApi, krt::host::midiApiProblem}};
    for (const auto& a : apis) {
        const std::string problem = a.value.empty() ? "" : a.problem(a.value);
        if (!problem.empty()) {
            std::fprintf(stderr, "krtuner: %s: %s\n", a.option, problem.c_str());
            return 2;
        }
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
    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (signalSockets[0] >= 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(signalSockets[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, [&app] {
            char bytes[16];
            while (::read(signalSockets[0], bytes, sizeof bytes) > 0) {
            }
            app.quit();
        });
    }

    window.show();
    return app.exec();
}
