#pragma once
// LauncherModel: the launcher's one observable state, changed only on the main thread.
//
// The window reads the properties below and listens to their signals (every change of a property
// emits its own signal and then stateChanged()). It calls the actions: play()/stop() for the Play
// button, chooseFolder(), clearShaders(), signedCatalogue(), communityCatalogue(),
// openCatalogueGuide(), openLogs(), setShowCatalogueGuide(), and setPrefs() followed by save() when
// an option changes. languageChanged() tells the window and the menu to retitle themselves; the menu's
// Quit item takes the text that quitMenuTitleChanged() carries after every save.
//
// Scripts and cache clearing run on background threads and post their results back; everything the
// model shows the player (alerts, panels, the browser, the file browser) goes through its Responder.
// Destroy the model before the application object: results that arrive later are then dropped.
#include "child_process.h"
#include "consent.h"
#include "main_thread_mailbox.h"
#include "preferences.h"
#include "preparation.h"
#include "responder.h"
#include "session_process.h"

#include <QObject>
#include <QString>
#include <QDateTime>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tarv {

class LauncherModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(bool clearingShaders READ clearingShaders NOTIFY clearingShadersChanged)
    Q_PROPERTY(bool catalogueBusy READ catalogueBusy NOTIFY catalogueBusyChanged)
    Q_PROPERTY(int newCatalogueRecords READ newCatalogueRecords NOTIFY newCatalogueRecordsChanged)
    Q_PROPERTY(bool showCatalogueGuide READ showCatalogueGuide WRITE setShowCatalogueGuide NOTIFY
                   showCatalogueGuideChanged)
    Q_PROPERTY(QString statusKey READ statusKey NOTIFY statusKeyChanged)
    Q_PROPERTY(QVariant progress READ progressValue NOTIFY progressChanged)
    Q_PROPERTY(QString progressDetail READ progressDetail NOTIFY progressDetailChanged)
    Q_PROPERTY(QString language READ language NOTIFY languageChanged)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY stateChanged)

public:
    // Builds the model on support folder S (made absolute here, once: the scripts get it as an argument
    // and as their working folder) and resource folder R, and loads the preferences.
    LauncherModel(QString support, QString resources, std::shared_ptr<Responder> responder = makeDesktopResponder(),
                  QObject* parent = nullptr);
    // Leaves a running session alone: it is neither interrupted nor killed.
    ~LauncherModel() override;

    // ---- texts
    // The text of key in the player's language, else English, else the key.
    QString t(const QString& key) const;
    QString language() const { return prefs_.language; }

    // ---- preferences and folders
    const Preferences& prefs() const { return prefs_; }
    // Replaces the options and notifies; does not save (the caller decides, see save()).
    void setPrefs(const Preferences& prefs);
    // Writes preferences.json; false after showing the error alert, which names the path.
    bool save();
    // Applies change to a copy of the options; when anything changed, takes it and saves (what the
    // window does when the player picks an option).
    void changePrefs(const std::function<void(Preferences&)>& change);
    const QString& support() const { return support_; }
    const QString& resources() const { return resources_; }
    std::optional<QString> gameURL() const { return prefs_.gamePath; }
    // True when a folder is stored and it passes the dump test now.
    bool valid() const;
    bool hasTexturePack() const;

    // ---- state shown in the window
    bool busy() const { return busy_; }
    bool running() const { return running_; }
    bool clearingShaders() const { return clearingShaders_; }
    bool catalogueBusy() const { return catalogueBusy_; }
    int newCatalogueRecords() const { return newCatalogueRecords_; }
    bool showCatalogueGuide() const { return showCatalogueGuide_; }
    void setShowCatalogueGuide(bool on);
    const QString& statusKey() const { return statusKey_; }
    std::optional<double> progress() const { return progress_; }
    QVariant progressValue() const { return progress_ ? QVariant(*progress_) : QVariant(); }
    const QString& progressDetail() const { return progressDetail_; }
    // t(statusKey) + progressDetail; while statusKey is "", t("found"), or t("lost") for a stored folder
    // that went missing (as the folder row says), or t("missing").
    QString statusLine() const;
    // Play can be pressed: nothing but a quiet catalogue step runs besides a session. Pressing it
    // during such a step stops the step and goes on.
    bool playAvailable() const { return !clearingShaders_ && (!catalogueBusy_ || quietCatalogue_); }
    bool stopping() const { return stopping_; }
    bool choosingFolder() const { return choosingFolder_; }
    bool catalogueCheckedThisLaunch() const { return catalogueCheckedThisLaunch_; }
    // The running session.py's process id, or 0.
    pid_t sessionPid() const { return process_ ? process_->pid() : 0; }

    // ---- actions
    // The error alert; titleKey names what failed ("errorTitle": the game could not start).
    void showError(const QString& message, const QString& titleKey = QStringLiteral("errorTitle"));
    void openLogs();
    void chooseFolder();
    void play();
    // Sets stopping and interrupts a running session.py. Also what quitting does before it quits.
    void stop();
    std::optional<PreparationState> statusState() const;
    void confirmExecutable(const PreparationState& state);
    void clearShaders();
    void signedCatalogue(const QString& mode, bool quiet, std::function<void()> completion = {});
    void communityCatalogue(bool importing);
    void openCatalogueGuide();
    void catalogueAlert(const QString& key);
    QUrl catalogueGuideAddress() const;
    static QUrl contributionFormAddress();

    // ---- for tests: the poll period (0.5 s) and the limits of the short-lived scripts
    void setPollInterval(std::chrono::milliseconds interval) { pollInterval_ = interval; }
    std::chrono::milliseconds pollInterval() const { return pollInterval_; }
    void setScriptLimits(const CaptureLimits& limits) { scriptLimits_ = limits; }
    // Quiet catalogue steps run in the background around Play; they get seconds, not minutes.
    static constexpr std::chrono::seconds kQuietCatalogueTimeout{30};

signals:
    void prefsChanged();
    void languageChanged();
    void busyChanged();
    void runningChanged();
    void clearingShadersChanged();
    void catalogueBusyChanged();
    void newCatalogueRecordsChanged();
    void showCatalogueGuideChanged();
    void statusKeyChanged();
    void progressChanged();
    void progressDetailChanged();
    // After any of the signals above.
    void stateChanged();
    // After every save, with t("quitMenu") for the application menu's Quit item.
    void quitMenuTitleChanged(const QString& title);

private:
    void loadPreferences();
    void setBusy(bool on);
    void setRunning(bool on);
    void setClearingShaders(bool on);
    void setCatalogueBusy(bool on);
    void setNewCatalogueRecords(int count);
    void setStatusKey(const QString& key);
    void setProgress(std::optional<double> fraction);
    void setProgressDetail(const QString& detail);
    bool anyActivity() const { return busy_ || clearingShaders_ || catalogueBusy_; }

    void startSession();
    void startFailure(const QString& description);
    void poll();
    void sessionEnded(ChildExit exit);
    void closeLog();
    bool gameMarkerPresent() const;
    void inBackground(std::function<void()> work);

    QString support_;
    QString resources_;
    std::shared_ptr<Responder> responder_;
    std::shared_ptr<MainThreadMailbox> mailbox_;

    Preferences prefs_;
    bool keepUnreadablePreferences_ = false;
    bool busy_ = false;
    bool running_ = false;
    bool clearingShaders_ = false;
    bool catalogueBusy_ = false;
    int newCatalogueRecords_ = 0;
    bool showCatalogueGuide_ = false;
    bool catalogueCheckedThisLaunch_ = false;
    // The catalogue script that runs now: whether it is a quiet step, its mode, and how to stop it.
    bool quietCatalogue_ = false;
    QString catalogueMode_;
    std::shared_ptr<CaptureInterrupt> catalogueInterrupt_;
    bool playAfterCatalogue_ = false;
    QString statusKey_;
    std::optional<double> progress_;
    QString progressDetail_;
    std::unique_ptr<SessionProcess> process_;
    int logHandle_ = -1;
    QString logPath_;
    FileStamp graphicsAtStart_;
    // Run markers older than this were left by an earlier session.
    QDateTime markersNotBefore_;
    QTimer* timer_ = nullptr;
    bool stopping_ = false;
    bool choosingFolder_ = false;

    std::chrono::milliseconds pollInterval_{500};
    CaptureLimits scriptLimits_;
};

}  // namespace tarv
