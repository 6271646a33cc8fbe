/*
 * Holds the launcher's state and preferences and tells the window about changes through signals.
 * The constructor reads preferences.json; later changes go through setPrefs(), which notifies, and
 * save(), which writes the file and reports a failure in an alert. The generated setters follow
 * one pattern: an equal value is ignored, a new one is stored and then announced. Background work
 * runs on detached threads that reach the model through mailbox_, so the destructor closes the
 * mailbox first.
 */
#include "launcher_model.h"

#include "dump.h"
#include "platform.h"
#include "texts.h"

#include <QDir>
#include <QFileInfo>

#include <filesystem>
#include <thread>

#include <unistd.h>

namespace tarv {

namespace {

// An error the player can act on says where it happened: "path: description".
QString atPath(const QString& path, const QString& description) {
    const QString shown = QDir::toNativeSeparators(path);
    // System messages that already contain the path are left alone, so it is not shown twice.
    // Otherwise "/a/b" and "Permission denied" give "/a/b: Permission denied".
    if (description.contains(shown)) return description;
    return QStringLiteral("%1: %2").arg(shown, description);
}

}  // namespace

// loadPreferences() needs support_ for the file and resources_ for the texture pack test, so it
// runs after the members are set.
LauncherModel::LauncherModel(QString support, QString resources, std::shared_ptr<Responder> responder, QObject* parent)
    : QObject(parent),
      support_(QDir::cleanPath(QFileInfo(support).absoluteFilePath())),
      resources_(std::move(resources)),
      responder_(std::move(responder)),
      mailbox_(std::make_shared<MainThreadMailbox>(this)) {
    loadPreferences();
}

LauncherModel::~LauncherModel() {
    // Detached threads share ownership of the mailbox and may finish after the model is gone.
    // Closing it keeps their posted functions, which use this, from running on a destroyed object.
    mailbox_->close();
    closeLog();
}

QString LauncherModel::t(const QString& key) const { return translate(prefs_.language, key); }

void LauncherModel::loadPreferences() {
    LoadedPreferences loaded = readPreferencesFile(QDir(support_).filePath(QStringLiteral("preferences.json")));
    // An unreadable file is set aside at the next save instead of being overwritten.
    keepUnreadablePreferences_ = loaded.state == PreferencesFileState::Unreadable;
    prefs_ = loaded.prefs;
    normalizePreferences(prefs_, hasTexturePack());
    // A bookmark that resolves takes precedence over the stored path; one that does not leaves
    // that path in place. A stale bookmark is renewed in memory here and reaches the file with the
    // next save.
    if (prefs_.bookmark) {
        if (auto resolved = platform::resolveBookmark(*prefs_.bookmark)) {
            prefs_.gamePath = resolved->path;
            if (resolved->stale) prefs_.bookmark = platform::createBookmark(resolved->path);
        }
    }
}

void LauncherModel::setPrefs(const Preferences& prefs) {
    if (prefs == prefs_) return;
    // Compared before prefs_ is replaced, while the old language is still known. The signals come
    // after the assignment, so listeners already read the new options.
    const bool languageChange = prefs.language != prefs_.language;
    prefs_ = prefs;
    emit prefsChanged();
    if (languageChange) emit languageChanged();
    emit stateChanged();
}

void LauncherModel::changePrefs(const std::function<void(Preferences&)>& change) {
    Preferences next = prefs_;
    change(next);
    if (next == prefs_) return;
    setPrefs(next);
    save();
}

bool LauncherModel::save() {
    const QString saveFailed = QStringLiteral("saveFailedTitle");
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(support_).toStdString(), error);
    if (error) {
        showError(atPath(support_, QString::fromLocal8Bit(error.message().c_str())), saveFailed);
        return false;
    }
    const QString file = QDir(support_).filePath(QStringLiteral("preferences.json"));
    const QString failure = writePreferencesFile(file, prefs_, keepUnreadablePreferences_);
    if (!failure.isEmpty()) {
        showError(atPath(file, failure), saveFailed);
        return false;
    }
    // Cleared after a successful write. After a failed one the flag stays set, and the next
    // attempt still sets the unreadable file aside.
    keepUnreadablePreferences_ = false;
    emit quitMenuTitleChanged(t(QStringLiteral("quitMenu")));
    return true;
}

bool LauncherModel::valid() const { return prefs_.gamePath && isDump(*prefs_.gamePath); }

bool LauncherModel::hasTexturePack() const {
    return QFileInfo::exists(QDir(resources_).filePath(QStringLiteral("TexturePack")));
}

QString LauncherModel::statusLine() const {
    if (statusKey_.isEmpty())
        return t(valid() ? QStringLiteral("found") : prefs_.gamePath ? QStringLiteral("lost") : QStringLiteral("missing"));
    return t(statusKey_) + progressDetail_;
}

// Stores value when it differs and tells whether it did, which lets the setters below stay silent
// on a repeated value.
template <typename T>
static bool assign(T& field, const T& value) {
    if (field == value) return false;
    field = value;
    return true;
}

#define TARV_SETTER(name, type, field, signal)  \
    void LauncherModel::name(type value) {      \
        if (!assign(field, value)) return;      \
        emit signal();                          \
        emit stateChanged();                    \
    }

TARV_SETTER(setBusy, bool, busy_, busyChanged)
TARV_SETTER(setRunning, bool, running_, runningChanged)
TARV_SETTER(setClearingShaders, bool, clearingShaders_, clearingShadersChanged)
TARV_SETTER(setCatalogueBusy, bool, catalogueBusy_, catalogueBusyChanged)
TARV_SETTER(setNewCatalogueRecords, int, newCatalogueRecords_, newCatalogueRecordsChanged)
TARV_SETTER(setShowCatalogueGuide, bool, showCatalogueGuide_, showCatalogueGuideChanged)
TARV_SETTER(setStatusKey, const QString&, statusKey_, statusKeyChanged)
TARV_SETTER(setProgress, std::optional<double>, progress_, progressChanged)
TARV_SETTER(setProgressDetail, const QString&, progressDetail_, progressDetailChanged)
#undef TARV_SETTER

void LauncherModel::showError(const QString& message, const QString& titleKey) {
    responder_->bringToFront();
    Alert alert;
    alert.style = AlertStyle::Warning;
    alert.title = t(titleKey);
    alert.text = message;
    alert.buttons = {{t(QStringLiteral("ok")), QStringLiteral("\r")}, {t(QStringLiteral("logs")), QString()}};
    // Index 1 is the logs button, second in the list above. OK and a closed alert (-1) do nothing
    // more.
    if (responder_->runAlert(alert) == 1) openLogs();
}

void LauncherModel::openLogs() {
    const QString logs = QDir(support_).filePath(QStringLiteral("Logs"));
    // An error is ignored because opening the folder is attempted either way.
    std::error_code ignored;
    std::filesystem::create_directories(QFile::encodeName(logs).toStdString(), ignored);
    responder_->openFolder(logs);
}

void LauncherModel::chooseFolder() {
    // A modal panel runs its own event loop, so a second request can arrive while the first still
    // waits. Reset lowers the flag on each way out, including the early returns.
    if (choosingFolder_) return;
    choosingFolder_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{choosingFolder_};

    FolderPanel panel{t(QStringLiteral("selectTitle")), t(QStringLiteral("selectMessage")),
                      t(QStringLiteral("select")), QString()};
    // Opens the panel in the parent of the current game folder: for /games/dump it starts in
    // /games.
    if (prefs_.gamePath) panel.startFolder = QFileInfo(*prefs_.gamePath).absolutePath();
    const std::optional<QString> chosen = responder_->chooseFolder(panel);
    if (!chosen || chosen->isEmpty()) return;

    // Depth 2 accepts the chosen folder, a folder in it or a folder one level further down, such
    // as /games/a/dump when /games was chosen.
    const std::optional<QString> found = findDump(*chosen, 2);
    if (!found) {
        Alert alert{AlertStyle::Warning, t(QStringLiteral("invalidTitle")), t(QStringLiteral("invalid")),
                    {{t(QStringLiteral("ok")), QStringLiteral("\r")}}};
        responder_->runAlert(alert);
        return;
    }
    Preferences next = prefs_;
    next.gamePath = QDir::cleanPath(QFileInfo(*found).absoluteFilePath());
    // Path and bookmark change together. With the old bookmark left in place, loadPreferences()
    // would bring the former folder back at the next start.
    next.bookmark = platform::createBookmark(*next.gamePath);
    setPrefs(next);
    // An empty key lets statusLine() fall back to the text about the game folder.
    setStatusKey(QString());
    save();
}

// Nothing joins the thread, so quitting does not wait for it. The work must use copies of what it
// needs and touch the model through mailbox_.
void LauncherModel::inBackground(std::function<void()> work) { std::thread(std::move(work)).detach(); }

void LauncherModel::closeLog() {
    if (logHandle_ >= 0) ::close(logHandle_);
    // -1 marks the log as closed, so a second call, such as the destructor's, does not close a
    // descriptor number that has since been reused.
    logHandle_ = -1;
}

}  // namespace tarv
