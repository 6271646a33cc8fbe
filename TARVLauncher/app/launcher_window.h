#pragma once
// The launcher's one window: fixed 1080 × 720, black, titled "Tarvheim · Apple Silicon", holding the
// LauncherView. What closing it means is the application's decision (closeRequested).
#include <QWidget>

namespace tarv {

class LauncherModel;
class LauncherView;

class LauncherWindow : public QWidget {
    Q_OBJECT
public:
    explicit LauncherWindow(LauncherModel& model, QWidget* parent = nullptr);
    LauncherView* view() const { return view_; }

signals:
    // The player closed the window; the window stays as it is until the application acts.
    void closeRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    LauncherView* view_;
};

}  // namespace tarv
