// Shader cache clearing and the community catalogue actions.
#include "launcher_model.h"

#include "scripts.h"
#include "shader_cache.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <algorithm>
#include <climits>
#include <cmath>
#include <system_error>
#include <utility>

#ifndef TARV_CATALOGUE_GUIDE_BASE_URL
#error "TARV_CATALOGUE_GUIDE_BASE_URL is a build setting (cmake/TarvSettings.cmake)"
#endif
#ifndef TARV_CONTRIBUTION_ISSUE_URL
#error "TARV_CONTRIBUTION_ISSUE_URL is a build setting (cmake/TarvSettings.cmake)"
#endif

namespace tarv {

namespace {

// InUse is kept apart from Failed because clearShaders() reports it in the status line alone,
// while Failed also raises an alert.
enum class ClearOutcome { Cleared, Empty, InUse, Failed };

// A failure the launcher names itself carries a message key; the system's own errors carry its text.
struct ClearResult {
    // At most one of the two texts below is filled. Both are empty for Cleared and Empty, whose
    // status keys clearShaders() picks itself.
    ClearOutcome outcome;
    QString messageKey;
    QString description;
};

// Runs on a background thread, where an exception that escapes would end the program. Failures are
// therefore turned into a value that can be posted to the main thread. A false result from
// ShaderCache::clear() becomes Empty, not an error.
ClearResult clearCache(const QString& support) {
    try {
        return {ShaderCache::clear(support) ? ClearOutcome::Cleared : ClearOutcome::Empty, {}, {}};
    } catch (const ShaderCache::Failure& failure) {
        if (failure.kind == ShaderCache::Failure::Kind::InUse) return {ClearOutcome::InUse, failure.key(), {}};
        return {ClearOutcome::Failed, failure.key(), {}};
    } catch (const std::exception& e) {
        return {ClearOutcome::Failed, {}, QString::fromLocal8Bit(e.what())};
    }
}

}  // namespace

void LauncherModel::clearShaders() {
    if (anyActivity()) return;
    // Set before the thread starts, so a second call made meanwhile returns at the anyActivity()
    // test above.
    setClearingShaders(true);
    setStatusKey(QStringLiteral("clearingShaders"));
    // The support path is copied for the thread. The captured this is used in the posted function
    // alone, which the mailbox drops once the model has closed it.
    inBackground([mailbox = mailbox_, support = support_, this] {
        const ClearResult result = clearCache(support);
        mailbox->post([this, result] {
            // Lowered before any alert, since runAlert() waits for the player and the launcher
            // would count as busy until the alert closed.
            setClearingShaders(false);
            switch (result.outcome) {
            case ClearOutcome::Cleared: setStatusKey(QStringLiteral("shadersCleared")); break;
            case ClearOutcome::Empty: setStatusKey(QStringLiteral("shadersEmpty")); break;
            case ClearOutcome::InUse: setStatusKey(result.messageKey); break;
            case ClearOutcome::Failed: {
                setStatusKey(QStringLiteral("shadersFailed"));
                // A key is translated here, on the main thread and in the language in use now. The
                // system's own text is shown as it came.
                const QString text = result.messageKey.isEmpty() ? result.description : t(result.messageKey);
                Alert alert{AlertStyle::Warning, t(QStringLiteral("shadersFailed")), text,
                            {{t(QStringLiteral("ok")), QStringLiteral("\r")}}};
                responder_->runAlert(alert);
                break;
            }
            }
        });
    });
}

// Runs one catalogue script in the background and handles its JSON answer according to mode. With
// quiet set, a failed run raises no alert and leaves no failure status. completion runs on the
// main thread after success and failure alike, but not when the call returns at once because
// something else is active.
void LauncherModel::signedCatalogue(const QString& mode, bool quiet, std::function<void()> completion) {
    if (anyActivity()) return;
    quietCatalogue_ = quiet;
    catalogueMode_ = mode;
    // Each run gets its own interrupt, shared between the model and the thread, so that a stop
    // request cannot carry over to a later run.
    catalogueInterrupt_ = std::make_shared<CaptureInterrupt>();
    setCatalogueBusy(true);
    if (mode == QLatin1String("refresh"))
        setStatusKey(QStringLiteral("checkingOfficial"));
    else if (mode != QLatin1String("pending"))
        setStatusKey(QStringLiteral("catalogueBusy"));

    const ChildCommand cmd = scripts::catalogService(mode, resources_, support_);
    CaptureLimits limits = scriptLimits_;
    // The cap can shorten the limit but not lengthen it: a limit of 5 s stays 5 s, while one of 2
    // minutes becomes 30 s.
    if (quiet) limits.timeout = std::min<std::chrono::milliseconds>(limits.timeout, kQuietCatalogueTimeout);
    inBackground([mailbox = mailbox_, cmd, limits, interrupt = catalogueInterrupt_, mode, quiet,
                  completion = std::move(completion), this] {
        // Stays empty when the script cannot start, does not end well or prints something other
        // than a JSON object. The code below treats these alike, as a failed run.
        std::optional<QJsonObject> result;
        try {
            const CapturedRun run = runCaptured(cmd, false, limits, interrupt);
            const QJsonDocument doc = QJsonDocument::fromJson(run.output);
            if (run.ok() && doc.isObject()) result = doc.object();
        } catch (const StartError&) {
        }
        mailbox->post([this, result, mode, quiet, completion] {
            // The bookkeeping of this run is cleared before setCatalogueBusy(false), whose signals
            // reach listeners that may read playAvailable() or start something new.
            quietCatalogue_ = false;
            catalogueInterrupt_.reset();
            // Takes the pending Play request and clears it in one step, so it is honoured once and
            // does not linger for the next catalogue run.
            const bool playNext = std::exchange(playAfterCatalogue_, false);
            setCatalogueBusy(false);
            // The check is over whatever Play does next; the status line must not go on saying otherwise.
            if (statusKey_ == QLatin1String("checkingOfficial")) setStatusKey(QString());
            if (result && mode == QLatin1String("pending")) {
                const QJsonValue records = result->value(QLatin1String("new_records"));
                // JSON numbers arrive as double, so the count is checked before it becomes an int:
                // 3 gives 3, while 2.5, -1 or a string gives 0. 3e9 is clamped to INT_MAX, because
                // converting an out-of-range double to int is undefined.
                const double count = records.isDouble() ? records.toDouble() : 0;
                const bool whole = std::isfinite(count) && std::floor(count) == count && count > 0;
                setNewCatalogueRecords(!whole ? 0 : count >= INT_MAX ? INT_MAX : static_cast<int>(count));
                // With no new records the status line keeps what it showed before.
                if (newCatalogueRecords_ > 0) setStatusKey(QStringLiteral("newDiscoveries"));
            } else if (result && mode == QLatin1String("contribute")) {
                const QJsonValue file = result->value(QLatin1String("file"));
                const QJsonValue empty = result->value(QLatin1String("empty"));
                // A true "empty" is looked at first, so a file named in the same answer is then
                // not offered.
                if (empty.isBool() && empty.toBool()) {
                    setStatusKey(QStringLiteral("noDiscoveries"));
                } else if (file.isString()) {
                    setStatusKey(QStringLiteral("contributionReady"));
                    Alert alert{AlertStyle::Informational, t(QStringLiteral("contributionReady")),
                                t(QStringLiteral("contributionInstructions")),
                                {{t(QStringLiteral("continueGithub")), QStringLiteral("\r")},
                                 {t(QStringLiteral("keep")), QString()}}};
                    // Index 0 is the button that continues to the web form. Keeping the file, or
                    // closing the alert, opens nothing.
                    if (responder_->runAlert(alert) == 0) {
                        responder_->revealFile(file.toString());
                        responder_->openWebAddress(contributionFormAddress());
                    }
                }
            } else if (result && !quiet) {
                setStatusKey(QStringLiteral("officialUpdated"));
                catalogueAlert(QStringLiteral("officialUpdated"));
            } else if (!result && !quiet) {
                setStatusKey(QStringLiteral("catalogueFailed"));
                catalogueAlert(QStringLiteral("catalogueFailed"));
            }
            // Comes after the alerts above have been answered, and before a pending Play, so the
            // caller's follow-up goes first.
            if (completion) completion();
            // The catalogue flag has to be down by now, because play() was held back for this run.
            if (playNext) play();
        });
    });
}

// Imports a catalogue file into the support folder's data or exports one, depending on importing.
// The panel comes first and the script then runs in the background. Unlike signedCatalogue(), it
// passes no interrupt, so the run ends by itself or by the script limits.
void LauncherModel::communityCatalogue(bool importing) {
    if (anyActivity()) return;
    FilePanel panel;
    panel.extension = QStringLiteral("jsonl");
    std::optional<QString> file;
    if (importing) {
        panel.title = t(QStringLiteral("importShaders"));
        file = responder_->chooseFileToOpen(panel);
    } else {
        panel.title = t(QStringLiteral("exportShaders"));
        panel.proposedName = QStringLiteral("TARV-CUSA04817-1.02-catalogue.jsonl");
        file = responder_->chooseFileToSave(panel);
    }
    // A cancelled panel ends the action without a status change or a message.
    if (!file || file->isEmpty()) return;
    // The panel could have been open while something else started.
    if (anyActivity()) return;

    setCatalogueBusy(true);
    setStatusKey(QStringLiteral("catalogueBusy"));
    const ChildCommand cmd = importing ? scripts::importCatalogue(resources_, support_, *file)
                                       : scripts::exportCatalogue(resources_, support_, *file);
    inBackground([mailbox = mailbox_, cmd, limits = scriptLimits_, importing, this] {
        bool success = false;
        QString description;
        try {
            const CapturedRun run = runCaptured(cmd, true, limits);
            success = run.ok();
            description = QString::fromUtf8(run.output);
            // fromUtf8() replaces invalid bytes with a substitute character, so encoding the text
            // again gives different bytes. A lone FF, for instance, comes back as EF BF BD. Such
            // output is dropped, and the general message is shown instead.
            if (QString::fromUtf8(run.output).toUtf8() != run.output) description.clear();
        } catch (const StartError& e) {
            // The script did not start, so there is no output and the error's own text explains
            // why.
            description = QString::fromLocal8Bit(e.what());
        }
        mailbox->post([this, success, description, importing] {
            // Lowered before the alerts, which wait for the player.
            setCatalogueBusy(false);
            if (success) {
                setStatusKey(QStringLiteral("catalogueReady"));
                Alert alert{AlertStyle::Informational, t(QStringLiteral("catalogueReady")),
                            t(QStringLiteral("catalogueNote")), {{t(QStringLiteral("ok")), QStringLiteral("\r")}}};
                responder_->runAlert(alert);
                return;
            }
            // The failure is told by the alert, so the status line goes back to the state of the
            // game folder instead of staying on the busy text.
            setStatusKey(QString());
            // A script that died without a word still gets a message the player can act on.
            showError(description.trimmed().isEmpty() ? t(QStringLiteral("catalogueFailed")) : description,
                      importing ? QStringLiteral("importFailedTitle") : QStringLiteral("exportFailedTitle"));
        });
    });
}

// An alert with a title and an OK button but no body. The answer is ignored, as there is nothing
// to choose.
void LauncherModel::catalogueAlert(const QString& key) {
    Alert alert{AlertStyle::Informational, t(key), QString(), {{t(QStringLiteral("ok")), QStringLiteral("\r")}}};
    responder_->runAlert(alert);
}

// Picks the guide in the player's language; languages other than pt-BR and es get the plain
// document name. The name is appended directly to the base address, so the build setting must end
// with its own separator.
QUrl LauncherModel::catalogueGuideAddress() const {
    QString document = QStringLiteral("community-shaders.md");
    if (prefs_.language == QLatin1String("pt-BR"))
        document = QStringLiteral("community-shaders.pt-BR.md");
    else if (prefs_.language == QLatin1String("es"))
        document = QStringLiteral("community-shaders.es.md");
    return QUrl(QStringLiteral(TARV_CATALOGUE_GUIDE_BASE_URL) + document);
}

QUrl LauncherModel::contributionFormAddress() {
    QUrl url(QStringLiteral(TARV_CONTRIBUTION_ISSUE_URL));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("template"), QStringLiteral("shader_contribution.yml"));
    // Replaces any query already in the build setting, so the address ends in
    // "?template=shader_contribution.yml".
    url.setQuery(query);
    return url;
}

void LauncherModel::openCatalogueGuide() { responder_->openWebAddress(catalogueGuideAddress()); }

}  // namespace tarv
