#pragma once
// Shared pieces of the launcher tests: a scratch support folder, a responder that answers alerts and
// panels and records what the model opened, and an event-loop wait.
#include "launcher_model.h"
#include "responder.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarv::test {

class RecordingResponder : public Responder {
public:
    int runAlert(const Alert& alert) override;
    std::optional<QString> chooseFolder(const FolderPanel& panel) override;
    std::optional<QString> chooseFileToOpen(const FilePanel& panel) override;
    std::optional<QString> chooseFileToSave(const FilePanel& panel) override;
    void openWebAddress(const QUrl& url) override { urls.push_back(url); }
    void openFolder(const QString& folder) override { folders.push_back(folder); }
    void revealFile(const QString& file) override { revealed.push_back(file); }
    void bringToFront() override { ++fronts; }

    // Answers, used in order; when a queue is empty an alert gets button 0 and a panel is cancelled.
    std::deque<int> alertAnswers;
    std::deque<std::optional<QString>> folderAnswers;
    std::deque<std::optional<QString>> fileAnswers;
    std::function<void()> duringFolderPanel;  // runs while the folder panel is "open"

    std::vector<Alert> alerts;
    std::vector<FolderPanel> folderPanels;
    std::vector<FilePanel> filePanels;
    std::vector<QString> savePanelNames;
    std::vector<QUrl> urls;
    std::vector<QString> folders;
    std::vector<QString> revealed;
    int fronts = 0;
};

// Runs the event loop until pred holds or timeoutMs passes; returns pred().
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 10000);
// Runs the event loop for ms milliseconds.
void spin(int ms);

QString fixtureResources();
void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
QJsonObject readJsonObject(const QString& path);
// Every line of a JSON-lines file, parsed.
std::vector<QJsonObject> readJsonLines(const QString& path);
QByteArray json(const QJsonObject& obj);

// Makes folder/eboot.bin (one byte), folder/sce_module and folder/sce_sys.
void makeDump(const QString& folder);

// One scratch area per test: S (not created), a dump D and the responder.
struct Scratch {
    QTemporaryDir dir;
    QString support;
    QString dump;
    std::shared_ptr<RecordingResponder> responder = std::make_shared<RecordingResponder>();

    Scratch();
    QString path(const QString& relative) const { return QDir(dir.path()).filePath(relative); }
    QString inSupport(const QString& relative) const { return QDir(support).filePath(relative); }
    // A model on S and the fixture R, with short poll and script limits.
    std::unique_ptr<LauncherModel> model(const QString& resources = fixtureResources()) const;
    // A model whose stored folder is the valid dump D.
    std::unique_ptr<LauncherModel> readyModel() const;
    void planSession(const QJsonArray& runs) const;
    void planCatalogue(const QJsonObject& modes) const;
};

}  // namespace tarv::test
