#pragma once
// The launcher's one window: fixed 1080 × 720, black, titled "Tarvheim · Apple Silicon", holding the
// LauncherView. What closing it means is the application's decision (closeRequested).
#include <QPoint>
#include <QWidget>

#include <optional>

namespace tarv {

class LauncherModel;
class LauncherView;

class LauncherWindow : public QWidget {
    Q_OBJECT
public:
    explicit LauncherWindow(LauncherModel& model, QWidget* parent = nullptr);
    LauncherView* view() const { return view_; }
    // Places the window in the middle of its screen's free area.
    void centreOnScreen();

signals:
    // The player closed the window; the window stays as it is until the application acts.
    void closeRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Dragging the background moves the window (it has no title bar to hold on macOS).
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    LauncherView* view_;
    std::optional<QPoint> dragOffset_;  // pointer position in the window while dragging by hand
};

}  // namespace tarv
