/*
 * Backs the launcher tests with scripted answers to dialogs, small file helpers, event-loop waits
 * and a scratch folder per test. Scratch hands its shared responder to the models it makes, so a
 * test queues answers, drives the model and then reads what was recorded. Preferences and fixture
 * plans go into the support folder as files; readyModel writes the preferences before it builds
 * the model.
 */
#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

namespace tarv::test {

int RecordingResponder::runAlert(const Alert& alert) {
    alerts.push_back(alert);
    if (alertAnswers.empty()) return 0;
    const int answer = alertAnswers.front();
    alertAnswers.pop_front();
    return answer;
}

std::optional<QString> RecordingResponder::chooseFolder(const FolderPanel& panel) {
    folderPanels.push_back(panel);
    // The callback runs after the panel is recorded and before the answer queue is read, so it may
    // still queue the answer to this very panel.
    if (duringFolderPanel) duringFolderPanel();
    if (folderAnswers.empty()) return std::nullopt;
    auto answer = folderAnswers.front();
    folderAnswers.pop_front();
    return answer;
}

std::optional<QString> RecordingResponder::chooseFileToOpen(const FilePanel& panel) {
    filePanels.push_back(panel);
    if (fileAnswers.empty()) return std::nullopt;
    auto answer = fileAnswers.front();
    fileAnswers.pop_front();
    return answer;
}

std::optional<QString> RecordingResponder::chooseFileToSave(const FilePanel& panel) {
    // A save panel draws from the same fileAnswers queue as an open panel and is recorded in
    // filePanels too, so tests mixing both must queue answers in the order of the calls.
    savePanelNames.push_back(panel.proposedName);
    return chooseFileToOpen(panel);
}

bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        // The condition is asked once more at the deadline, so one that came true since the last
        // check still counts.
        if (clock.elapsed() > timeoutMs) return pred();
        spin(5);
    }
    return true;
}

void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString fixtureResources() { return QStringLiteral(TARV_FIXTURE_RESOURCES); }

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // On failure ASSERT_TRUE leaves only this function; the test is marked failed, but the caller
    // carries on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

QJsonObject readJsonObject(const QString& path) { return QJsonDocument::fromJson(readFile(path)).object(); }

std::vector<QJsonObject> readJsonLines(const QString& path) {
    std::vector<QJsonObject> lines;
    // A file ending in a newline splits into a last empty piece, which is skipped; a non-blank
    // line that does not parse still adds an empty object.
    for (const QByteArray& line : readFile(path).split('\n'))
        if (!line.trimmed().isEmpty()) lines.push_back(QJsonDocument::fromJson(line).object());
    return lines;
}

QByteArray json(const QJsonObject& obj) { return QJsonDocument(obj).toJson(QJsonDocument::Compact); }

void makeDump(const QString& folder) {
    QDir().mkpath(QDir(folder).filePath(QStringLiteral("sce_module")));
    QDir().mkpath(QDir(folder).filePath(QStringLiteral("sce_sys")));
    writeFile(QDir(folder).filePath(QStringLiteral("eboot.bin")), "x");
}

Scratch::Scratch() {
    support = path(QStringLiteral("S"));
    dump = path(QStringLiteral("Dump/CUSA04817"));
    makeDump(dump);
}

std::unique_ptr<LauncherModel> Scratch::model(const QString& resources) const {
    auto m = std::make_unique<LauncherModel>(support, resources, responder);
    m->setPollInterval(std::chrono::milliseconds(40));
    CaptureLimits limits;
    limits.timeout = std::chrono::seconds(20);
    m->setScriptLimits(limits);
    return m;
}

std::unique_ptr<LauncherModel> Scratch::readyModel() const {
    Preferences prefs;
    prefs.gamePath = dump;
    writeFile(inSupport(QStringLiteral("preferences.json")), encodePreferences(prefs));
    return model();
}

void Scratch::planSession(const QJsonArray& runs) const {
    writeFile(inSupport(QStringLiteral("fixture-session.json")), json(QJsonObject{{QStringLiteral("runs"), runs}}));
}

void Scratch::planCatalogue(const QJsonObject& modes) const {
    writeFile(inSupport(QStringLiteral("fixture-catalog.json")), json(modes));
}

}  // namespace tarv::test
