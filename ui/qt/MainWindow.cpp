// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/qt/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileSystemWatcher>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QTextStream>
#include <cmath>

#include "host/DeviceChoice.h"
#include "host/HostSupport.h"
#include "platform/Log.h"
#include "tuner/NoteNames.h"
#include "tuner/Settings.h"
#include "ui/SettingContent.h"
#include "ui/TraceLayout.h"
#include "ui/qt/Glowing.h"
#include "ui/qt/HelpViewWidget.h"
#include "ui/qt/KRSegmentControl.h"
#include "ui/qt/KRUIControl.h"
#include "ui/qt/PopoverWidget.h"
#include "ui/qt/Resources.h"
#include "ui/qt/ScreenSaver.h"
#include "ui/qt/SettingViewWidget.h"
#include "ui/qt/ThemePalettes.h"
#include "ui/qt/TraceView.h"

namespace krt::ui::qt {

namespace {

bool probeOpenGL33(QString* problem) {
    QOffscreenSurface surface;
    surface.setFormat(QSurfaceFormat::defaultFormat());
    surface.create();
    QOpenGLContext context;
    context.setFormat(QSurfaceFormat::defaultFormat());
    if (!context.create() || !context.makeCurrent(&surface)) {
        if (problem) *problem = "No OpenGL context: the circle trace needs OpenGL 3.3.";
        return false;
    }
    const QSurfaceFormat f = context.format();
    context.doneCurrent();
    if (f.version() < qMakePair(3, 3)) {
        if (problem)
            *problem = QString("OpenGL %1.%2 only: the circle trace needs OpenGL 3.3.")
                           .arg(f.majorVersion())
                           .arg(f.minorVersion());
        return false;
    }
    return true;
}

}  // namespace

bool openGL33Available(QString* problem) {
    // Asked once per process: drivers keep state per context made.
    static QString cachedProblem;
    static const bool available = [] {
        QString why;
        const bool ok = probeOpenGL33(&why);
        cachedProblem = why;
        return ok;
    }();
    if (problem) *problem = cachedProblem;
    return available;
}

MainWindow::MainWindow(Settings& settings, AppOptions options, QWidget* parent)
    : QWidget(parent), settings_(settings), options_(std::move(options)), settingsKeeper_(settings) {
    setObjectName("KRTuner");
    setWindowTitle("KRTuner");
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, QColor(230, 230, 230));
    pal.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    setPalette(pal);
    setFocusPolicy(Qt::StrongFocus);
    // A dark interface whatever the desktop's theme: every colour comes from
    // the note's theme through the palettes (setTheme), none from a style sheet.
    useThemedStyle();
    const Idiom idiom = options_.idiom;
    idiom_ = idiom;
    setCurrentIdiom(idiom);

    // The trace fills the window; the main screen's controls lie over it.
    // Without OpenGL 3.3 the trace's place is a plain view: a window that
    // cannot compose GL content would only slow the rest down.
    QString glProblem;
    if (openGL33Available(&glProblem)) {
        trace_ = new TraceView(this);
        traceArea_ = trace_;
    } else {
        traceArea_ = new QWidget(this);
        glMessage_ = glProblem;
        krt::log("%s", glProblem.toUtf8().constData());
    }
    traceArea_->setObjectName("krView");
    buildMainScreen(idiom);

    settingView_ = new SettingViewWidget(settings_, idiom, this);
    settingView_->hide();
    helpView_ = new HelpViewWidget(settings_, this);
    helpView_->hide();
    popover_ = new PopoverWidget(this);
    settingView_->setPopover(popover_, this);
    // The opaque panels cover the trace: it does not draw under them.
    settingView_->installEventFilter(this);
    helpView_->installEventFilter(this);

    inhibitor_ = std::make_unique<ScreenSaverInhibitor>();
    vc_ = std::make_unique<ViewController>(settings_, idiom);
    vc_->setView(this);
    vc_->setSettingView(&settingView_->controller());
    vc_->setHelpView(&helpView_->controller());
    vc_->setRenderer(trace_);
    vc_->setAudioObject(trace_);  // null without the trace
    vc_->setIdleTimer(inhibitor_.get());
    // The MIDI library's thread: the list in the panel follows the ports.
    vc_->setMidiWorldHandler([this] {
        QMetaObject::invokeMethod(
            this, [this] { settingView_->refreshMidiInputs(); }, Qt::QueuedConnection);
    });
    settingView_->setRootViewController(vc_.get());

    statusHandler_ = [this](const std::string& message) {
        const QString text = QString::fromStdString(message);
        QMetaObject::invokeMethod(
            this, [this, text] { audioStatus(text); }, Qt::QueuedConnection);
    };
    if (options_.samplerSetup) {
        vc_->setSamplerSetup(options_.samplerSetup);
    } else {
        const bool fileInput = !options_.inputFile.empty();
        vc_->setSamplerSetup([this, fileInput](SamplerController& c) {
            // The command line and the command-line tool's rule (host/DeviceChoice.h).
            krt::host::DeviceRequest request;
            if (!options_.api.empty()) request.audioApi = options_.api;
            if (!options_.midiApi.empty()) request.midiApi = options_.midiApi;
            if (!options_.device.empty()) request.inputDevice = request.outputDevice = options_.device;
            const krt::host::EngineChoice choice =
                krt::host::chooseEngineOptions(request, krt::host::storedDevices(settings_));
            for (const std::string& notice : choice.notices) krt::log("%s", notice.c_str());
            c.setMidiApi(choice.midiApi);
            const AudioEngineOptions engine = choice.audio;
            c.setEngineFactory(
                [this, engine, fileInput](const AudioStreamBasicDescription& f, bool input) {
                    auto e = createRtAudioEngine(f, input && !fileInput, engine);
                    e->setStatusHandler(statusHandler_);
                    return e;
                });
        });
    }

    if (trace_) {
        connect(trace_, &TraceView::firstFrameDrawn, this, &MainWindow::firstFrameDrawn);
        connect(trace_, &TraceView::openGLUnavailable, this, [this](const QString& m) {
            glMessage_ = m;
            refreshMessage();
        });
    }

    // The window appears while the sample library loads.
    vc_->setLibraryReadyHandler([this] {
        QMetaObject::invokeMethod(this, [this] { libraryReady(); }, Qt::QueuedConnection);
    });
    vc_->viewDidLoad();
    // The command line may change the settings while the window runs.
    settingsWatcher_ = new QFileSystemWatcher(this);
    connect(settingsWatcher_, &QFileSystemWatcher::directoryChanged, this,
            &MainWindow::settingsFileMayHaveChanged);
    connect(settingsWatcher_, &QFileSystemWatcher::fileChanged, this,
            &MainWindow::settingsFileMayHaveChanged);
    watchSettingsFile();
    settingsMessage_ = QString::fromStdString(settingsKeeper_.message());
    checkAudio();
    analysisTimer_.setInterval(100);
    connect(&analysisTimer_, &QTimer::timeout, this, &MainWindow::tick);
    analysisTimer_.start();
    // Fits the screen (a 1366 x 768 laptop among them) with its frame.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect free = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    const WindowSize size = defaultWindowSize(idiom, free.width(), free.height());
    resize(size.width, size.height);
}

void MainWindow::buildMainScreen(Idiom idiom) {
    overlay_ = new QWidget(this);
    loadInterfaceFile(idiom == Idiom::Tablet ? "MainScreen_iPad" : "MainScreen", overlay_);
    overlay_->installEventFilter(this);
    topIV_ = overlay_->findChild<QLabel*>("topIV");
    botIV_ = overlay_->findChild<QLabel*>("botIV");
    readout_ = overlay_->findChild<QLabel*>("readoutLbl");
    messageLbl_ = overlay_->findChild<QLabel*>("messageLbl");
    stepView_ = overlay_->findChild<QWidget*>("stepView");
    menuView_ = overlay_->findChild<QWidget*>("menuView");
    noteSC_ = overlay_->findChild<KRSegmentControl*>("noteSC");
    messageLbl_->hide();
    for (auto* l : {readout_, messageLbl_})
        if (auto* g = qobject_cast<GlowingLabel*>(l)) g->setBacking(true);
    applyThemeToMainScreen();
    for (auto* b : overlay_->findChildren<QPushButton*>()) b->setFocusPolicy(Qt::NoFocus);
    // The controller exists by the time a button can be clicked.
    auto connectButton = [this](const char* name, std::function<void()> action) {
        if (auto* b = overlay_->findChild<QPushButton*>(name))
            connect(b, &QPushButton::clicked, this, std::move(action));
    };
    connectButton("settingBtn", [this] { vc_->showSettingViewBtnTouchUp(); });
    connectButton("menuHelpBtn", [this] { vc_->showHelpView(true); });
    connectButton("dDecreaseBtn", [this] { vc_->decreaseDBtnTouchUp(); });
    connectButton("sDecreaseBtn", [this] { vc_->decreaseSBtnTouchUp(); });
    connectButton("dIncreaseBtn", [this] { vc_->increaseDBtnTouchUp(); });
    connectButton("sIncreaseBtn", [this] { vc_->increaseSBtnTouchUp(); });
    connectButton("noteBtn", [this] { vc_->noteBtnTouchUp(); });
    connect(noteSC_, &KRSegmentControl::valueChanged, this, [this] { vc_->noteSCValueChanged(); });
}

void MainWindow::switchIdiom(Idiom idiom) {
    if (idiom == idiom_) return;
    idiom_ = idiom;
    krt::log("size class: %s", idiom == Idiom::Tablet ? "regular" : "compact");
    setCurrentIdiom(idiom);
    // What lives only in the widgets goes over to the new ones.
    const bool menuHidden = menuView_->isHidden();
    const int segment = noteSC_->selectedSegmentIndex();
    const QString readout = readout_->text();
    QWidget* old = overlay_;
    buildMainScreen(idiom);
    old->removeEventFilter(this);
    delete old;
    overlay_->setGeometry(rect());
    overlay_->stackUnder(settingView_);
    overlay_->show();
    settingView_->switchIdiom(idiom);
    vc_->setIdiom(idiom);
    menuView_->setHidden(menuHidden);
    if (segment >= 0 && noteSC_->isEnabledForSegment(segment))
        noteSC_->setSelectedSegmentIndex(segment);
    readout_->setText(readout);
    refreshMessage();
    // Keys keep working when the focused widget was one of the old ones.
    if (!QApplication::focusWidget() && isActiveWindow()) setFocus();
}

MainWindow::~MainWindow() {
    analysisTimer_.stop();
    if (fileInput_) fileInput_->stop();
    vc_->shutdown();
}

// ---------------------------------------------------------------- the screen

void MainWindow::setTopImage(const std::string& name) {
    topImage_ = name;
    showPicture(topIV_, name, kTopPictureShare);
}

void MainWindow::setBotImage(const std::string& name) {
    botImage_ = name;
    showPicture(botIV_, name, kBotPictureShare);
}

void MainWindow::setBotImageHidden(bool hidden) {
    botIV_->setHidden(hidden);
}

void MainWindow::setNoteSCHidden(bool hidden) {
    noteSC_->setHidden(hidden);
}
void MainWindow::setSteppingButtonsHidden(bool hidden) {
    stepView_->setHidden(hidden);
}
bool MainWindow::isMenuHidden() const {
    return menuView_->isHidden();
}
void MainWindow::setMenuHidden(bool hidden) {
    menuView_->setHidden(hidden);
}

void MainWindow::setNoteSCSegment(int segment, const std::string& title, bool enabled) {
    noteSC_->setTitle(segment, QString::fromStdString(title));
    noteSC_->setEnabledForSegment(segment, enabled);
}

void MainWindow::setNoteSCSelected(int segment) {
    noteSC_->setSelectedSegmentIndex(segment);
}
int MainWindow::noteSCSelected() const {
    return noteSC_->selectedSegmentIndex();
}
void MainWindow::setNoteSCColors(const SegmentColors&) {
    // The theme colours the palette (setTheme), contrast checked.
}

void MainWindow::setHelpViewHidden(bool hidden) {
    helpView_->setHidden(hidden);
    if (!hidden) {
        helpView_->raise();
        helpView_->setFocus();
    }
}

void MainWindow::setBaseColor(const KRColor& color) {
    baseColor_ = color;
}

void MainWindow::setTheme(const Theme& theme) {
    setCurrentTheme(theme);
    applyThemeToMainScreen();
    settingView_->applyTheme(theme);
    helpView_->applyTheme(theme);
    popover_->applyTheme(theme);
}

void MainWindow::applyThemeToMainScreen() {
    const Theme& t = currentTheme();
    // Over the trace: text on a translucent plate.
    QPalette text = buttonPalette(t.overlayText, t.overlayBacking);
    readout_->setPalette(text);
    text.setColor(QPalette::WindowText, toQColor(t.messageText));
    messageLbl_->setPalette(text);
    for (auto* b : overlay_->findChildren<QPushButton*>())
        b->setPalette(buttonPalette(t.overlayText, t.overlayBacking));
    noteSC_->setColors(t.noteSC);
}

QString MainWindow::message() const {
    return messageLbl_->isHidden() ? QString() : messageLbl_->text();
}

void MainWindow::refreshMessage() {
    QStringList lines;
    for (const QString* m :
         {&audioMessage_, &inputMessage_, &glMessage_, &libraryMessage_, &settingsMessage_})
        if (!m->isEmpty()) lines << *m;
    messageLbl_->setText(lines.join('\n'));
    messageLbl_->setHidden(lines.isEmpty());
}

// ------------------------------------------------------------------- ticking

void MainWindow::tick() {
    if (trace_) trace_->poke();
    vc_->findNewPitch();
    // Under an opaque panel a new text would only cost a redraw of the window.
    if (settingView_->isHidden() && helpView_->isHidden()) {
        updateReadout();
        // Pictures change size with the note and the options: the ring follows.
        updateTraceAnnulus();
    }
    if (++ticks_ % 20 == 0) {
        checkAudio();
        // Changes made here reach the file within seconds, so a file that
        // cannot be written is told while the window is still open.
        settingsKeeper_.saveIfChanged();
        settingsMessage_ = QString::fromStdString(settingsKeeper_.message());
        refreshMessage();
    }
    writeWidgetMap();
}

void MainWindow::writeWidgetMap() {
    // For scripts that drive the window from outside (xdotool): where the
    // visible controls are, in screen coordinates, and what the screen shows.
    static const QString path = qEnvironmentVariable("KRT_WIDGET_MAP");
    if (path.isEmpty() || !isVisible()) return;
    QString out;
    QTextStream s(&out);
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    s << "window " << origin.x() << ' ' << origin.y() << ' ' << width() << ' ' << height() << '\n';
    if (auto note = vc_->loop().currentNote()) s << "note " << *note << '\n';
    s << "frames " << (trace_ ? trace_->framesDrawn() : 0) << '\n';
    s << "sizeclass " << (idiom_ == Idiom::Tablet ? "regular" : "compact") << '\n';
    s << "readout " << readout_->text() << '\n';
    for (QWidget* w : findChildren<QWidget*>()) {
        if (w->objectName().isEmpty() || !w->isVisible() || w->objectName().startsWith("qt_"))
            continue;
        const QPoint p = w->mapToGlobal(QPoint(0, 0));
        s << "widget " << w->objectName() << ' ' << p.x() << ' ' << p.y() << ' ' << w->width()
          << ' ' << w->height() << '\n';
        if (auto* sc = qobject_cast<KRSegmentControl*>(w)) {
            for (int i = 0; i < sc->numberOfSegments(); ++i) {
                const QPoint c = sc->mapToGlobal(sc->segmentCenter(i));
                s << "segment " << sc->objectName() << ' ' << i << ' '
                  << sc->titleForSegment(i).replace(' ', '_') << ' '
                  << (sc->isEnabledForSegment(i) ? 1 : 0) << ' ' << c.x() << ' ' << c.y() << '\n';
            }
        }
    }
    if (popover_->isVisible()) {
        QListWidget* list = popover_->list();
        for (int i = 0; i < list->count(); ++i) {
            const QRect r = list->visualItemRect(list->item(i));
            if (!list->viewport()->rect().contains(r.center())) continue;
            const QPoint c = list->viewport()->mapToGlobal(r.center());
            s << "row " << c.x() << ' ' << c.y() << ' ' << list->item(i)->text() << '\n';
        }
    }
    if (!message().isEmpty()) s << "message " << message().replace('\n', ' ') << '\n';
    s.flush();
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(out.toUtf8());
        file.commit();
    }
}

void MainWindow::updateTraceAnnulus() {
    if (!traceArea_) return;
    std::vector<LayoutRect> keepClear;
    for (QWidget* w : {static_cast<QWidget*>(topIV_), static_cast<QWidget*>(readout_),
                       static_cast<QWidget*>(botIV_), static_cast<QWidget*>(noteSC_), stepView_}) {
        if (!w || !w->isVisibleTo(this)) continue;
        const QPoint p = w->mapTo(this, QPoint(0, 0));
        keepClear.push_back({float(p.x()), float(p.y()), float(w->width()), float(w->height())});
    }
    const TraceAnnulus a =
        traceAnnulus(float(width()), float(height()), keepClear, TraceView::ringProportions());
    // The trace's view is centred on the ring; the window's black shows around it.
    const QRect view(int(std::lround(a.centreX - a.viewWidth / 2)),
                     int(std::lround(a.centreY - a.viewHeight / 2)), int(std::lround(a.viewWidth)),
                     int(std::lround(a.viewHeight)));
    if (traceArea_->geometry() != view) traceArea_->setGeometry(view);
    if (trace_) trace_->setAnnulus(a.innerShare, a.outerShare);
}

void MainWindow::showPicture(QLabel* label, const std::string& name, double heightShare) {
    QPixmap pm = pictureNamed(QString::fromStdString(name));
    // A short window takes smaller pictures, so the trace has room between them.
    const double most = heightShare * height() * pm.devicePixelRatio();
    if (!pm.isNull() && height() > 0 && pm.height() > most)
        pm = pm.scaledToHeight(int(most), Qt::SmoothTransformation);
    label->setPixmap(pm);
}

void MainWindow::libraryReady() {
    vc_->libraryDidLoad();
    SamplerController* sc = vc_->samplerController();
    libraryMessage_ = sc && !sc->libraryLoaded()
                          ? QString("No sample library: reference notes are silent.")
                          : QString();
    refreshMessage();
}

void MainWindow::updateReadout() {
    readout_->setText(QString::fromStdString(vc_->readoutText()));
}

void MainWindow::watchSettingsFile() {
    // Saves replace the file (a new one is renamed over it), so its folder is
    // watched, and the file itself for editors that write in place.
    const QString file = QString::fromStdString(settings_.filePath());
    const QString folder = QString::fromStdString(settings_.directoryPath());
    if (!settingsWatcher_->directories().contains(folder)) settingsWatcher_->addPath(folder);
    if (!settingsWatcher_->files().contains(file) && QFile::exists(file))
        settingsWatcher_->addPath(file);
}

void MainWindow::settingsFileMayHaveChanged() {
    const std::vector<std::string> changed = settingsKeeper_.fileMayHaveChanged();
    watchSettingsFile();
    if (!changed.empty() && appeared_) {
        krt::log("settings changed by another program: the window takes them");
        settingView_->content().takeStoredSettings();
        vc_->tuningChoice().takeStoredSettings();
    }
    settingsMessage_ = QString::fromStdString(settingsKeeper_.message());
    refreshMessage();
}

void MainWindow::openFileInput() {
    if (options_.inputFile.empty() || fileInput_) return;
    fileInput_ = std::make_unique<FileMicrophone>();
    std::string error;
    if (!fileInput_->open(options_.inputFile, &error)) {
        inputMessage_ = QString::fromStdString(error);
        krt::log("%s", error.c_str());
    } else if (!background_) {
        fileInput_->start(vc_.get());
    }
    refreshMessage();
}

void MainWindow::saveSettings() {
    settingsKeeper_.save();
    settingsMessage_ = QString::fromStdString(settingsKeeper_.message());
    refreshMessage();
}

void MainWindow::audioStatus(const QString& text) {
    audioMessage_ = text;
    refreshMessage();
}

void MainWindow::checkAudio() {
    if (background_) return;
    SamplerController* sc = vc_->samplerController();
    AudioEngine* engine = sc ? sc->audioEngine() : nullptr;
    if (!engine) {
        audioMessage_ = "No audio engine: the tuner cannot listen.";
    } else if (!engine->running()) {
        // A lost or missing audio server is tried again every two seconds.
        if (ticks_ > 0 && krt::host::restartQuietly(*engine, statusHandler_)) {
            audioMessage_.clear();
            krt::log("audio running again: %s", engine->description().c_str());
            vc_->resetCurrentNote();
        } else {
            const std::string why = engine->lastError();
            audioMessage_ = QString(
                                "No audio device%1. Trying again every 2 s; without sound "
                                "the interface still works.")
                                .arg(why.empty() ? QString() : ": " + QString::fromStdString(why));
        }
    } else if (options_.inputFile.empty() && !engine->hasInput()) {
        audioMessage_ = "No microphone: the tuner cannot listen (reference notes still play).";
    } else {
        audioMessage_.clear();
    }
    refreshMessage();
}

// ------------------------------------------------------------------- events

void MainWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (appeared_) return;
    appeared_ = true;
    // The panels build their contents at their first layout pass, before the
    // main screen appears.
    settingView_->ensureInitialized();
    helpView_->ensureInitialized();
    if (!helpView_->isHidden()) helpView_->raise();
    vc_->viewDidAppear();
    setFocus();
    QTimer::singleShot(0, this, &MainWindow::openFileInput);
}

void MainWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (options_.followWindowSize) switchIdiom(idiomForWindowSize(width(), height()));
    for (QWidget* w : {overlay_, static_cast<QWidget*>(settingView_),
                       static_cast<QWidget*>(helpView_), static_cast<QWidget*>(popover_)})
        w->setGeometry(rect());
    if (!topImage_.empty()) showPicture(topIV_, topImage_, kTopPictureShare);
    if (!botImage_.empty()) showPicture(botIV_, botImage_, kBotPictureShare);
    // The layout places the pictures anew: the ring follows once it has.
    if (QLayout* l = overlay_->layout()) l->activate();
    if (auto* m = overlay_->findChild<QWidget*>("MainScreen"); m && m->layout()) m->layout()->activate();
    updateTraceAnnulus();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == settingView_ || watched == helpView_) && trace_ &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        trace_->setCovered(!settingView_->isHidden() || !helpView_->isHidden());
    if (watched == overlay_ && event->type() == QEvent::MouseButtonPress) {
        auto* m = static_cast<QMouseEvent*>(event);
        vc_->touchesBegan(float(m->position().y()), float(overlay_->height()));
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::keyPressEvent(QKeyEvent* e) {
    const int option = settings_.getNoteOption();
    switch (e->key()) {
        case Qt::Key_Escape:
            if (popover_->isVisible())
                popover_->dismiss(true);
            else if (helpView_->isVisible())
                helpView_->controller().closeBtnTouchUp();  // as its Close button
            else if (!settingView_->isHidden())
                vc_->showSettingView(false);
            return;
        case Qt::Key_Space:
            if (auto note = vc_->loop().currentNote()) vc_->playNote(*note);
            return;
        case Qt::Key_Left:
        case Qt::Key_Right: {
            const bool up = e->key() == Qt::Key_Right;
            if (option == 2) {
                up ? vc_->increaseSBtnTouchUp() : vc_->decreaseSBtnTouchUp();
            } else if (option == 1) {
                // The next enabled palette segment.
                int s = noteSC_->selectedSegmentIndex();
                for (int i = 0; i < noteSC_->numberOfSegments(); ++i) {
                    s = (s + (up ? 1 : -1) + noteSC_->numberOfSegments()) %
                        noteSC_->numberOfSegments();
                    if (noteSC_->isEnabledForSegment(s)) break;
                }
                if (noteSC_->isEnabledForSegment(s)) {
                    noteSC_->setSelectedSegmentIndex(s);
                    vc_->noteSCValueChanged();
                }
            }
            return;
        }
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (option == 2)
                e->key() == Qt::Key_Up ? vc_->increaseDBtnTouchUp() : vc_->decreaseDBtnTouchUp();
            return;
        case Qt::Key_Comma:
        case Qt::Key_S:
            vc_->showSettingView(true);
            settingView_->raise();
            return;
        case Qt::Key_Q:
            if (e->modifiers() & Qt::ControlModifier) close();
            return;
        case Qt::Key_F1:
        case Qt::Key_H:
            vc_->showHelpView(true);
            return;
        default:
            QWidget::keyPressEvent(e);
    }
}

void MainWindow::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) settingsFileMayHaveChanged();
    if (e->type() != QEvent::WindowStateChange) return;
    if (isMinimized())
        enterBackground();
    else if (background_)
        enterForeground();
}

void MainWindow::enterBackground() {
    if (background_) return;
    background_ = true;
    analysisTimer_.stop();
    if (fileInput_) fileInput_->stop();
    if (SamplerController* sc = vc_->samplerController()) sc->appHasGoneInBackground();
    inhibitor_->setIdleTimerDisabled(false);
    saveSettings();
}

void MainWindow::enterForeground() {
    if (!background_) return;
    background_ = false;
    analysisTimer_.start();
    if (SamplerController* sc = vc_->samplerController()) sc->appHasGoneForeground();
    if (fileInput_ && inputMessage_.isEmpty()) fileInput_->start(vc_.get());
    inhibitor_->setIdleTimerDisabled(true);
    checkAudio();
}

void MainWindow::closeEvent(QCloseEvent* e) {
    saveSettings();
    e->accept();
}

}  // namespace krt::ui::qt
