#include "launcher_window.h"

#include "app_platform.h"
#include "launcher_view.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace tarv {

LauncherWindow::LauncherWindow(LauncherModel& model, QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Tarvheim · Apple Silicon"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new LauncherView(model, this);
    layout->addWidget(view_);
    setFixedSize(view_->size());
    app_platform::styleWindowFrame(this);
}

void LauncherWindow::closeEvent(QCloseEvent* event) {
    // Closing never destroys the window by itself: the application hides it or runs the quit guard.
    event->ignore();
    emit closeRequested();
}

}  // namespace tarv
