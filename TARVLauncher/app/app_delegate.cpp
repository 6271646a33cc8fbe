/*
 * Builds the launcher's model and window once the application has started, then stands between
 * every quit request shown here and the end of the event loop. finishedLaunching must run first:
 * until then model_ and window_ are null, which shouldTerminate and reopen allow for. The quit
 * action, a window close that counts as quitting and the system's Quit event all pass
 * shouldTerminate, which may ask the player and stop the model, before quit_ receives status 0. A
 * preview run skips that question: finishPreview writes the image and calls quit_ directly, with
 * the outcome as the status.
 */
#include "app_delegate.h"

#include "app_platform.h"
#include "game_style.h"
#include "launcher_model.h"
#include "launcher_view.h"
#include "launcher_window.h"
#include "preview.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QImageReader>
#include <QTimer>

#include <cstdio>

namespace tarv {

// The default QuitFunction. It has an effect only while an event loop is running; called before
// exec() it does nothing.
void AppDelegate::exitEventLoop(int status) { QCoreApplication::exit(status); }

AppDelegate::AppDelegate(QString support, QString resources, std::shared_ptr<Responder> responder, QuitFunction quit)
    : support_(std::move(support)),
      resources_(std::move(resources)),
      responder_(std::move(responder)),
      quit_(std::move(quit)) {}

AppDelegate::~AppDelegate() {
    // qApp is null once the application object has been destroyed, and then there is no filter
    // left to remove.
    if (qApp) qApp->removeEventFilter(this);
    window_.reset();  // the view refers to the model
}

void AppDelegate::finishedLaunching(const CommandLine& line) {
    GameStyle::registerFonts(resources_);
    // The model comes before the window because the window takes a reference to it and must not
    // outlive it.
    model_ = std::make_unique<LauncherModel>(support_, resources_, responder_);

    window_ = std::make_unique<LauncherWindow>(*model_);
    // Where closing does not quit, the window is only hidden: it and the model live on, so reopen
    // can show the same window again.
    connect(window_.get(), &LauncherWindow::closeRequested, this, [this] {
        if (app_platform::closingWindowQuits())
            requestQuit();
        else
            window_->hide();
    });

    const QString icon = QDir(resources_).filePath(QStringLiteral("AppIcon.icns"));
    // canRead() is false for a missing file and also when Qt has no reader for the format; the
    // default icon then stays.
    if (QImageReader(icon).canRead()) qApp->setWindowIcon(QIcon(icon));

    // The window is the action's parent and deletes it, so quitAction_ is valid only as long as
    // window_ is.
    quitAction_ = new QAction(model_->t(QStringLiteral("quitMenu")), window_.get());
    quitAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quitAction_, &QAction::triggered, this, &AppDelegate::requestQuit);
    connect(model_.get(), &LauncherModel::quitMenuTitleChanged, quitAction_, &QAction::setText);
    connect(model_.get(), &LauncherModel::languageChanged, quitAction_,
            [this] { quitAction_->setText(model_->t(QStringLiteral("quitMenu"))); });
    app_platform::installQuitCommand(window_.get(), quitAction_);
    // A quit the system asks for (logout, the application menu) passes the same guard.
    qApp->installEventFilter(this);

    window_->centreOnScreen();
    window_->show();
    window_->raise();
    window_->activateWindow();

    // The 200 ms let the event loop show and lay out the window before it is captured. The path is
    // copied into the lambda because line is only a reference and may be gone when the timer
    // fires. The early return keeps the folder panel from opening during a preview.
    if (line.preview) {
        if (line.previewCatalogue) model_->setShowCatalogueGuide(true);
        const QString path = *line.preview;
        QTimer::singleShot(200, this, [this, path] { finishPreview(path); });
        return;
    }
    // A zero timer opens the panel from the event loop, after this function has returned. With the
    // model as context, the call is dropped if the model is destroyed first.
    if (!model_->valid()) QTimer::singleShot(0, model_.get(), [this] { model_->chooseFolder(); });
}

void AppDelegate::finishPreview(const QString& path) {
    // An empty string means the preview was written; any other text is the reason it failed, and
    // the process then ends with status 1.
    const QString failure = writePreview(*window_->view(), path);
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "TARVLauncher: cannot write the preview to %s: %s\n", qPrintable(path),
                     qPrintable(failure));
        quit_(1);
        return;
    }
    quit_(0);
}

bool AppDelegate::shouldTerminate() {
    if (!model_ || !model_->busy()) return true;
    // Read once, so that title and message describe the same state. Busy but not running selects
    // the "preparing" texts.
    const bool running = model_->running();
    Alert alert;
    alert.style = AlertStyle::Warning;
    alert.title = model_->t(running ? QStringLiteral("quitTitle") : QStringLiteral("quitPreparingTitle"));
    alert.text = model_->t(running ? QStringLiteral("quitMessage") : QStringLiteral("quitPreparingMessage"));
    // Return keeps the session; stopping it takes a deliberate click.
    alert.buttons = {{model_->t(QStringLiteral("keep")), QStringLiteral("\r")}, {model_->t(QStringLiteral("quit")), {}}};
    responder_->bringToFront();
    // Result 1 is the second button, quit. Any other result keeps the session and refuses the
    // request.
    if (responder_->runAlert(alert) != 1) return false;
    // Stopping comes before returning true, so the callers reach quit_ only after the model has
    // been told to stop.
    model_->stop();
    return true;
}

void AppDelegate::requestQuit() {
    if (shouldTerminate()) quit_(0);
}

void AppDelegate::reopen() {
    if (!window_) return;
    window_->show();
    window_->raise();
    window_->activateWindow();
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    // The Quit event is swallowed whatever the answer: ignored and reported as handled, it never
    // reaches Qt's own handler, so a permitted quit ends through quit_ alone.
    if (watched == qApp && event->type() == QEvent::Quit) {
        if (shouldTerminate()) {
            quit_(0);
        }
        event->ignore();
        return true;
    }
    if (watched == qApp && event->type() == QEvent::ApplicationActivate && window_ && !window_->isVisible())
        reopen();  // the dock icon was clicked while the window was closed
    return QObject::eventFilter(watched, event);
}

}  // namespace tarv
