#include "platform.h"
#include "responder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace tarv {

namespace {

class DesktopResponder final : public Responder {
public:
    int runAlert(const Alert& alert) override {
        std::vector<QAbstractButton*> buttons;
        const std::unique_ptr<QMessageBox> box = makeAlertBox(alert, QApplication::activeWindow(), buttons);
        box->exec();
        for (size_t i = 0; i < buttons.size(); ++i)
            if (box->clickedButton() == buttons[i]) return static_cast<int>(i);
        return -1;
    }

    std::optional<QString> chooseFolder(const FolderPanel& panel) override {
        QFileDialog dialog(QApplication::activeWindow(), panel.title, panel.startFolder);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        dialog.setLabelText(QFileDialog::Accept, panel.prompt);
        // Qt's folder dialog has no message line; the title and the prompt carry the request.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return dialog.selectedFiles().first();
    }

    std::optional<QString> chooseFileToOpen(const FilePanel& panel) override {
        const QString path = QFileDialog::getOpenFileName(QApplication::activeWindow(), panel.title, QString(),
                                                          filter(panel));
        if (path.isEmpty()) return std::nullopt;
        return path;
    }

    std::optional<QString> chooseFileToSave(const FilePanel& panel) override {
        QString path = QFileDialog::getSaveFileName(QApplication::activeWindow(), panel.title, panel.proposedName,
                                                    filter(panel));
        if (path.isEmpty()) return std::nullopt;
        return path;
    }

    void openWebAddress(const QUrl& url) override { platform::openWebAddress(url); }
    void openFolder(const QString& folder) override { platform::openFolder(folder); }
    void revealFile(const QString& file) override { platform::revealFile(file); }

    void bringToFront() override {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible()) continue;
            window->raise();
            window->activateWindow();
        }
    }

private:
    static QString filter(const FilePanel& panel) { return QStringLiteral("*.%1").arg(panel.extension); }
};

}  // namespace

std::unique_ptr<QMessageBox> makeAlertBox(const Alert& alert, QWidget* parent, std::vector<QAbstractButton*>& buttons) {
    auto box = std::make_unique<QMessageBox>(
        alert.style == AlertStyle::Warning ? QMessageBox::Warning : QMessageBox::Information, alert.title, alert.text,
        QMessageBox::NoButton, parent);
    buttons.clear();
    for (const AlertButton& b : alert.buttons) {
        QPushButton* button = box->addButton(b.title, QMessageBox::ActionRole);
        // Only the button that owns Return may be the default; the others never answer it.
        button->setAutoDefault(false);
        if (b.keyEquivalent == QLatin1String("\r")) box->setDefaultButton(button);
        buttons.push_back(button);
    }
    return box;
}

class SilentResponder final : public Responder {
public:
    int runAlert(const Alert& alert) override { return alert.buttons.empty() ? -1 : 0; }
    std::optional<QString> chooseFolder(const FolderPanel&) override { return std::nullopt; }
    std::optional<QString> chooseFileToOpen(const FilePanel&) override { return std::nullopt; }
    std::optional<QString> chooseFileToSave(const FilePanel&) override { return std::nullopt; }
    void openWebAddress(const QUrl&) override {}
    void openFolder(const QString&) override {}
    void revealFile(const QString&) override {}
    void bringToFront() override {}
};

std::shared_ptr<Responder> makeDesktopResponder() { return std::make_shared<DesktopResponder>(); }

std::shared_ptr<Responder> makeSilentResponder() { return std::make_shared<SilentResponder>(); }

}  // namespace tarv
