#pragma once
// LauncherView: the window's content, 1080 × 720. Artwork and shading behind, the control column on
// the left, and the guide panel over everything while showCatalogueGuide is set. Every text comes
// from the model, so the whole view retitles itself the moment the language changes.
#include <QPixmap>
#include <QWidget>

#include <vector>

class QLabel;
class QShortcut;

namespace tarv {

class CatalogueGuideView;
class ElidedLabel;
class GameButton;
class LauncherModel;
class MenuRow;
class ProgressLine;
class SquareToggle;
class Spinner;

class LauncherView : public QWidget {
    Q_OBJECT
public:
    explicit LauncherView(LauncherModel& model, QWidget* parent = nullptr);

    // The controls, for the application and for tests.
    const std::vector<MenuRow*>& optionRows() const { return rows_; }
    MenuRow* optionRow(const QString& labelKey) const;
    GameButton* playButton() const { return play_; }
    GameButton* folderButton() const { return folderButton_; }
    GameButton* communityButton() const { return community_; }
    GameButton* cacheButton() const { return cache_; }
    GameButton* logsButton() const { return logs_; }
    SquareToggle* hudToggle() const { return hud_; }
    ElidedLabel* statusLabel() const { return status_; }
    QWidget* guideOverlay() const { return overlay_; }
    CatalogueGuideView* guide() const { return guide_; }
    Spinner* spinner() const { return spinner_; }
    ProgressLine* progressLine() const { return progress_; }

public slots:
    // Takes every text, value and enabled state from the model again.
    void refresh();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void changeEvent(QEvent*) override;

private:
    QWidget* buildColumn();
    void buildOptionRows();
    void refreshOptionRows();

    LauncherModel& model_;
    QPixmap artwork_;
    QWidget* column_ = nullptr;
    QWidget* rowsBox_ = nullptr;
    std::vector<MenuRow*> rows_;
    std::vector<QString> rowKeys_;
    QLabel* remastered_ = nullptr;
    QLabel* rendering_ = nullptr;
    SquareToggle* hud_ = nullptr;
    QLabel* shortcuts_ = nullptr;
    QLabel* folderTitle_ = nullptr;
    ElidedLabel* folderPath_ = nullptr;
    GameButton* folderButton_ = nullptr;
    GameButton* play_ = nullptr;
    Spinner* spinner_ = nullptr;
    ElidedLabel* status_ = nullptr;
    ProgressLine* progress_ = nullptr;
    QLabel* firstRun_ = nullptr;
    QLabel* version_ = nullptr;
    GameButton* community_ = nullptr;
    GameButton* cache_ = nullptr;
    GameButton* logs_ = nullptr;
    QLabel* fixed_ = nullptr;
    QWidget* overlay_ = nullptr;
    CatalogueGuideView* guide_ = nullptr;
    QShortcut* returnKey_ = nullptr;
    QShortcut* enterKey_ = nullptr;
};

}  // namespace tarv
