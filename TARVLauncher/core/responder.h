#pragma once
// What the launcher asks of the person in front of it: alerts, file panels and desktop actions.
// The model talks only to this interface, so tests answer panels and alerts and record what was
// opened, while the application uses the desktop responder.
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QFileDialog;
class QMessageBox;
class QWidget;

namespace tarv {

enum class AlertStyle { Warning, Informational };

struct AlertButton {
    QString title;
    // "\r" makes the button answer the Return key; empty gives it no key at all.
    QString keyEquivalent;
};

struct Alert {
    AlertStyle style = AlertStyle::Warning;
    QString title;
    QString text;
    std::vector<AlertButton> buttons;
};

struct FolderPanel {
    QString title;
    QString message;
    QString prompt;
    QString startFolder;  // empty: the panel's own choice
};

struct FilePanel {
    QString title;
    QString extension;     // without the dot, e.g. "jsonl"
    QString proposedName;  // save panels only
};

class Responder {
public:
    virtual ~Responder() = default;
    // Index of the button chosen, or -1 when the alert was dismissed without one.
    virtual int runAlert(const Alert& alert) = 0;
    virtual std::optional<QString> chooseFolder(const FolderPanel& panel) = 0;
    virtual std::optional<QString> chooseFileToOpen(const FilePanel& panel) = 0;
    virtual std::optional<QString> chooseFileToSave(const FilePanel& panel) = 0;
    virtual void openWebAddress(const QUrl& url) = 0;
    virtual void openFolder(const QString& folder) = 0;
    virtual void revealFile(const QString& file) = 0;
    virtual void bringToFront() = 0;
};

// Qt Widgets dialogs and the platform's desktop actions.
std::shared_ptr<Responder> makeDesktopResponder();

// The dialog the desktop responder runs for alert, built but not shown; buttons receives its
// buttons in the alert's order. Only a button whose key is "\r" is the default.
std::unique_ptr<QMessageBox> makeAlertBox(const Alert& alert, QWidget* parent, std::vector<QAbstractButton*>& buttons);

// Qt's folder dialog for panel, built but not shown, with the panel's message above the folder list
// (where the platform has no native folder panel of its own).
std::unique_ptr<QFileDialog> makeFolderDialog(const FolderPanel& panel, QWidget* parent);

// Shows nothing and opens nothing, for runs without a person (self-checks, previews): every alert
// gets its first button (which never approves anything), every panel is cancelled.
std::shared_ptr<Responder> makeSilentResponder();

}  // namespace tarv
