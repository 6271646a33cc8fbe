#include "platform.h"
#include "responder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QWidget>

#include <tuple>

namespace tarv {

namespace {

class DesktopResponder final : public Responder {
public:
    int runAlert(const Alert& alert) override {
        std::vector<QAbstractButton*> buttons;
        // The box owns the buttons, so the pointers in the list are valid while box lives.
        const std::unique_ptr<QMessageBox> box = makeAlertBox(alert, QApplication::activeWindow(), buttons);
        box->exec();
        for (size_t i = 0; i < buttons.size(); ++i)
            if (box->clickedButton() == buttons[i]) return static_cast<int>(i);
        // The box was closed without one of the listed buttons. Callers compare with a specific
        // index, so -1 matches no choice.
        return -1;
    }

    std::optional<QString> chooseFolder(const FolderPanel& panel) override {
        // Once the native panel hands back a result, that result ends the call. The Qt dialog
        // below is the fallback for an empty one.
        if (auto native = platform::runNativeFolderPanel(panel.title, panel.message, panel.prompt, panel.startFolder))
            return *native;
        const std::unique_ptr<QFileDialog> dialog = makeFolderDialog(panel, QApplication::activeWindow());
        if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return std::nullopt;
        return dialog->selectedFiles().first();
    }

    std::optional<QString> chooseFileToOpen(const FilePanel& panel) override {
        const QString path = QFileDialog::getOpenFileName(QApplication::activeWindow(), panel.title, QString(),
                                                          filter(panel));
        if (path.isEmpty()) return std::nullopt;
        return path;
    }

    std::optional<QString> chooseFileToSave(const FilePanel& panel) override {
        // Qt takes a file name in the directory argument as the proposed name for the file.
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
            // Hidden top-level windows are passed over, so that raising the launcher does not
            // involve windows it has put away.
            if (!window->isVisible()) continue;
            window->raise();
            window->activateWindow();
        }
    }

private:
    // Builds the name filter from a bare extension: "jsonl" becomes "*.jsonl", so the extension
    // must come without its dot.
    static QString filter(const FilePanel& panel) { return QStringLiteral("*.%1").arg(panel.extension); }
};

}  // namespace

std::unique_ptr<QMessageBox> makeAlertBox(const Alert& alert, QWidget* parent, std::vector<QAbstractButton*>& buttons) {
    // As native alerts do: the title is the message in bold, the body the informative text below it.
    // macOS shows no window title on an alert; Linux shows the application's name there.
    auto box = std::make_unique<QMessageBox>(
        alert.style == AlertStyle::Warning ? QMessageBox::Warning : QMessageBox::Information,
        QApplication::applicationDisplayName(), alert.title, QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(alert.text);
    // A script's error output is shown as written, never as markup.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    if (auto* message = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont bold = message->font();
        bold.setBold(true);
        message->setFont(bold);
    }
    // Qt sizes a box to its shortest line; a wider box keeps a paragraph from running down in a column.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(400, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
    // Indexes must start at 0 for this alert, whatever the caller's list held before.
    buttons.clear();
    for (const AlertButton& b : alert.buttons) {
        QPushButton* button = box->addButton(b.title, QMessageBox::ActionRole);
        // Only the button that owns Return may be the default; the others never answer it.
        button->setAutoDefault(false);
        // "\r" stands for Return. An alert in which no button has it gets no default button from
        // here.
        if (b.keyEquivalent == QLatin1String("\r")) box->setDefaultButton(button);
        buttons.push_back(button);
    }
    return box;
}

std::unique_ptr<QFileDialog> makeFolderDialog(const FolderPanel& panel, QWidget* parent) {
    auto dialog = std::make_unique<QFileDialog>(parent, panel.title, panel.startFolder);
    // Qt's own dialog, whose layout can take the message line above the folder list.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, panel.prompt);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout()); grid && !panel.message.isEmpty()) {
        auto* message = new QLabel(panel.message, dialog.get());
        message->setObjectName(QStringLiteral("folderPanelMessage"));
        message->setWordWrap(true);
        message->setTextFormat(Qt::PlainText);
        // Everything in the grid moves one row down so the message takes the top row.
        QList<std::tuple<QLayoutItem*, int, int, int, int>> items;
        // Items are taken from the front until none is left. The position has to be read before
        // takeAt(), because afterwards the grid no longer knows the item. Between takeAt() and
        // addItem() the list is the sole holder of the items.
        while (grid->count() > 0) {
            int row, column, rowSpan, columnSpan;
            grid->getItemPosition(0, &row, &column, &rowSpan, &columnSpan);
            items.append({grid->takeAt(0), row, column, rowSpan, columnSpan});
        }
        // A column span of -1 stretches the message to the right edge of the grid.
        grid->addWidget(message, 0, 0, 1, -1);
        for (const auto& [item, row, column, rowSpan, columnSpan] : items)
            grid->addItem(item, row + 1, column, rowSpan, columnSpan);
    }
    return dialog;
}

class SilentResponder final : public Responder {
public:
    // Answers with the first button, or -1 when there is none. In the error alert of
    // LauncherModel::showError() that is OK, so the log folder is not opened.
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
