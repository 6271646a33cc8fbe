// The play session: starting session.py, following its progress, and handling its end.
#include "launcher_model.h"

#include "scripts.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tarv {

namespace {

// Logs of long preparations can be large; the markers that select messages are near the end.
constexpr qint64 kLogReadLimit = 32 << 20;

QString readLogTail(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    if (file.size() > kLogReadLimit) file.seek(file.size() - kLogReadLimit);
    return QString::fromUtf8(file.read(kLogReadLimit));
}

}  // namespace

void LauncherModel::play() {
    if (busy_ || clearingShaders_) return;
    if (catalogueBusy_) {
        // A quiet catalogue step never holds Play up: it is stopped, and Play goes on once it has
        // ended (the refresh before the first session goes on by itself).
        if (quietCatalogue_ && catalogueInterrupt_) {
            if (catalogueMode_ != QLatin1String("refresh")) playAfterCatalogue_ = true;
            catalogueInterrupt_->request();
        }
        return;
    }
    if (!valid()) {
        chooseFolder();
        if (!valid()) return;
    }
    if (!prefs_.gamePath) return;
    if (!catalogueCheckedThisLaunch_) {
        catalogueCheckedThisLaunch_ = true;
        signedCatalogue(QStringLiteral("refresh"), true, [this] { play(); });
        return;
    }
    // A support folder that cannot take the preferences cannot take the session either: one alert.
    if (!save()) {
        setStatusKey(QStringLiteral("failed"));
        return;
    }
    startSession();
}

void LauncherModel::startSession() {
    setBusy(true);
    setRunning(false);
    stopping_ = false;
    setStatusKey(QStringLiteral("starting"));
    setProgress(std::nullopt);
    setProgressDetail(QString());

    const QDir support(support_);
    QFile::remove(support.filePath(QStringLiteral("preparation-status.json")));
    graphicsAtStart_ = stampOf(support.filePath(QStringLiteral("runtime-graphics.json")));
    // Whole seconds and a margin: some file systems keep modification times to 1 or 2 seconds.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    markersNotBefore_ = QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch() - 2, Qt::UTC);

    const QString logs = support.filePath(QStringLiteral("Logs"));
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(logs).toStdString(), error);
    if (error)
        return startFailure(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(logs),
                                                          QString::fromLocal8Bit(error.message().c_str())));
    try {
        logHandle_ = createSessionLog(logs, sessionLogName(now), logPath_);
    } catch (const std::system_error& e) {
        return startFailure(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(logs),
                                                          QString::fromLocal8Bit(e.code().message().c_str())));
    }

    const ChildCommand cmd = scripts::session(resources_, support_, *prefs_.gamePath, prefs_);
    try {
        process_ = std::make_unique<SessionProcess>(cmd, logHandle_, mailbox_,
                                                    [this](ChildExit exit) { sessionEnded(exit); });
    } catch (const StartError& e) {
        return startFailure(QString::fromLocal8Bit(e.what()));
    }

    timer_ = new QTimer(this);
    timer_->setInterval(pollInterval_);
    connect(timer_, &QTimer::timeout, this, &LauncherModel::poll);
    timer_->start();
}

void LauncherModel::startFailure(const QString& description) {
    setBusy(false);
    setRunning(false);
    // Nothing is preparing any more; the status line must not say otherwise.
    setStatusKey(QStringLiteral("failed"));
    process_.reset();
    closeLog();
    showError(description);
}

void LauncherModel::poll() {
    const QDir support(support_);
    if (!running_) {
        if (auto state = readPreparationState(support_)) {
            setStatusKey(state->phase);
            // A fraction outside 0..1 from a confused script still draws a sensible bar.
            setProgress(state->fraction ? std::optional(std::clamp(*state->fraction, 0.0, 1.0)) : std::nullopt);
            setProgressDetail(tarv::progressDetail(*state));
        }
    }
    if (gameMarkerPresent()) {
        setRunning(true);
        setStatusKey(QStringLiteral("running"));
        setProgress(std::nullopt);
    }
}

bool LauncherModel::gameMarkerPresent() const {
    const QDir support(support_);
    const auto profile = readSmallFile(support.filePath(QStringLiteral("active-profile.txt")), 64 << 10);
    if (!profile || profile->isEmpty()) return false;
    // The whole text is the folder; a relative one is taken from S, the script's working folder.
    const QString folder = support.absoluteFilePath(QString::fromUtf8(*profile));
    return gameRunMarker(QDir(folder).filePath(QStringLiteral(".native-test.pid")), markersNotBefore_);
}

void LauncherModel::stop() {
    stopping_ = true;
    if (process_) process_->interrupt();
}

std::optional<PreparationState> LauncherModel::statusState() const { return readPreparationState(support_); }

void LauncherModel::sessionEnded(ChildExit exit) {
    if (timer_) {
        timer_->stop();
        timer_->deleteLater();
        timer_ = nullptr;
    }
    closeLog();

    // A file left from an earlier session would undo options the player has changed since.
    const QString graphicsFile = QDir(support_).filePath(QStringLiteral("runtime-graphics.json"));
    const auto graphics = stampOf(graphicsFile) == graphicsAtStart_ ? std::nullopt
                                                                    : readSmallFile(graphicsFile, kStatusFileMaxBytes);
    if (graphics) {
        Preferences next = prefs_;
        if (applyRuntimeGraphics(*graphics, next)) {
            setPrefs(next);
            save();
        }
    }

    const bool gameRan = running_;
    setBusy(false);
    setRunning(false);
    process_.reset();
    setProgress(std::nullopt);
    setProgressDetail(QString());
    setStatusKey(stopping_ && !gameRan ? QStringLiteral("cancelled") : QStringLiteral("finished"));

    if (exit.success() || stopping_) {
        signedCatalogue(QStringLiteral("pending"), true);
        return;
    }
    setStatusKey(QStringLiteral("failed"));
    const QString log = readLogTail(logPath_);
    const std::optional<PreparationState> state = statusState();
    if (state && ExecutableConsent::digest(*state)) {
        confirmExecutable(*state);
        return;
    }
    showError(t(failureKey(log, state)));
}

void LauncherModel::confirmExecutable(const PreparationState& state) {
    const auto translate = [this](const QString& key) { return t(key); };
    const std::optional<QString> sha = ExecutableConsent::digest(state);
    const std::optional<Alert> question = ExecutableConsent::alert(state, translate);
    if (busy_ || !prefs_.gamePath || !sha || !question) {
        showError(t(QStringLiteral("prepare_failed")));
        return;
    }
    responder_->bringToFront();
    if (responder_->runAlert(*question) != 1) {
        setStatusKey(QStringLiteral("cancelled"));
        return;
    }
    setBusy(true);
    stopping_ = false;  // Cancel from here on means: record the approval if it gets that far, start nothing
    setStatusKey(QStringLiteral("acceptingExecutable"));
    inBackground([mailbox = mailbox_, r = resources_, s = support_, game = *prefs_.gamePath, digest = *sha, this] {
        QString failureKey;
        try {
            ExecutableConsent::remember(r, s, game, digest);
        } catch (const ExecutableConsent::Failure& failure) {
            failureKey = failure.key;
        } catch (...) {
            failureKey = QStringLiteral("prepare_failed");
        }
        mailbox->post([this, failureKey] {
            setBusy(false);
            if (stopping_) {
                setStatusKey(QStringLiteral("cancelled"));
                return;
            }
            if (failureKey.isEmpty()) {
                play();
                return;
            }
            setStatusKey(QStringLiteral("failed"));
            showError(t(failureKey));
        });
    });
}

}  // namespace tarv
