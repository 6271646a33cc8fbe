/*
 * Wraps a single LauncherView in a window of fixed size and hands decisions about closing to
 * whoever listens to closeRequested. A left press either passes the drag to the window system or
 * stores an offset in dragOffset_, which the move handler applies and the release handler clears.
 */
#include "launcher_window.h"

#include "app_platform.h"
#include "launcher_view.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>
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
    // The size is copied once, so the view must already have its final size when its constructor
    // returns.
    setFixedSize(view_->size());
    app_platform::styleWindowFrame(this);
}

void LauncherWindow::centreOnScreen() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // move() places the frame, not the content, so the centring also works on the frame's
    // rectangle.
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

void LauncherWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // The window system moves the window when it can; elsewhere the window follows the pointer.
    if (windowHandle() && windowHandle()->startSystemMove()) return;
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void LauncherWindow::mouseMoveEvent(QMouseEvent* event) {
    // An empty offset means no hand-made drag is running, for example because the system took the
    // move over at the press.
    if (!dragOffset_ || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    move(event->globalPosition().toPoint() - *dragOffset_);
}

void LauncherWindow::mouseReleaseEvent(QMouseEvent* event) {
    dragOffset_.reset();
    QWidget::mouseReleaseEvent(event);
}

void LauncherWindow::closeEvent(QCloseEvent* event) {
    // Closing never destroys the window by itself: the application hides it or runs the quit guard.
    event->ignore();
    emit closeRequested();
}

}  // namespace tarv
