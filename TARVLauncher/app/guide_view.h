#pragma once
// CatalogueGuideView: the community-catalogue guide that covers the window while
// showCatalogueGuide is set. 920 points wide, bordered in gold.
#include <QFrame>

#include <vector>

class QLabel;
class QMenu;

namespace tarv {

class GameButton;
class LauncherModel;

class CatalogueGuideView : public QFrame {
    Q_OBJECT
public:
    explicit CatalogueGuideView(LauncherModel& model, QWidget* parent = nullptr);
    // Takes every text from the model again (after a language change or new discoveries).
    void refresh();

    GameButton* keepButton() const { return keep_; }
    GameButton* updateButton() const { return update_; }
    GameButton* contributeButton() const { return contribute_; }
    GameButton* guideLinkButton() const { return link_; }
    QMenu* advancedMenu() const { return advancedMenu_; }

protected:
    void paintEvent(QPaintEvent*) override;
    // Escape is the same as "Go back".
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* stepColumn(const char* titleKey, const char* stepPrefix, QLabel*& title, std::vector<QLabel*>& steps);

    LauncherModel& model_;
    QLabel* title_;
    QLabel* intro_;
    QLabel* trust_;
    QLabel* coverage_;
    QLabel* receiveTitle_;
    QLabel* shareTitle_;
    std::vector<QLabel*> receiveSteps_;
    std::vector<QLabel*> shareSteps_;
    QLabel* discoveries_;
    GameButton* update_;
    GameButton* contribute_;
    GameButton* link_;
    GameButton* advanced_;
    QMenu* advancedMenu_;
    QAction* import_;
    QAction* export_;
    GameButton* keep_;
};

}  // namespace tarv
