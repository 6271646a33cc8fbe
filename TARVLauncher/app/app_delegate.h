#pragma once
// The application: what happens when it has launched, when something asks it to quit, and when the
// player reopens it. Holds the window, the model and the support folder.
#include "command_line.h"
#include "responder.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QAction;

namespace tarv {

class LauncherModel;
class LauncherWindow;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    // Ends the application's event loop with a status.
    using QuitFunction = std::function<void(int status)>;
    static void exitEventLoop(int status);

    AppDelegate(QString support, QString resources, std::shared_ptr<Responder> responder,
                QuitFunction quit = &AppDelegate::exitEventLoop);
    ~AppDelegate() override;

    // Fonts, model, window, icon, the quit command; then the preview or the first-launch folder panel.
    void finishedLaunching(const CommandLine& line);

    // The quit guard: true to quit now. While a session or an approval runs it asks first, and a
    // confirmed quit interrupts the session script without waiting for it.
    bool shouldTerminate();
    // Menu, keyboard and window-close requests: quits when the guard allows.
    void requestQuit();
    // Brings the window back to the front.
    void reopen();

    LauncherModel* model() const { return model_.get(); }
    LauncherWindow* window() const { return window_.get(); }
    QAction* quitAction() const { return quitAction_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void finishPreview(const QString& path);

    QString support_;
    QString resources_;
    std::shared_ptr<Responder> responder_;
    QuitFunction quit_;
    std::unique_ptr<LauncherModel> model_;
    std::unique_ptr<LauncherWindow> window_;
    QAction* quitAction_ = nullptr;
};

}  // namespace tarv
