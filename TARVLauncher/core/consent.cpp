/*
 * Handles the user's consent to run an executable that preparation could not verify. digest
 * decides whether a failed state qualifies, alert builds the warning from that digest, and
 * remember has a script record the acceptance and checks its JSON answer.
 */
#include "consent.h"

#include "child_process.h"
#include "scripts.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace tarv::ExecutableConsent {

std::optional<QString> digest(const PreparationState& state) {
    static const QRegularExpression kDigest(QStringLiteral("^[0-9a-f]{64}$"));
    if (state.phase != QLatin1String("failed")) return std::nullopt;
    if (state.errorCode != QStringLiteral("dump_unverified")) return std::nullopt;
    // Only lower-case hex passes; a missing or malformed digest means no consent can be offered.
    if (!state.executableSha256 || !kDigest.match(*state.executableSha256).hasMatch()) return std::nullopt;
    // $ also matches before a final newline; the digest must be exactly 64 digits.
    if (state.executableSha256->size() != 64) return std::nullopt;
    return state.executableSha256;
}

std::optional<Alert> alert(const PreparationState& state, const std::function<QString(const QString&)>& translate) {
    // Shares digest's conditions, so a warning appears only when there is a valid digest to show
    // and accept.
    const auto sha = digest(state);
    if (!sha) return std::nullopt;
    Alert a;
    a.style = AlertStyle::Warning;
    a.title = translate(QStringLiteral("dump_unverified"));
    a.text = translate(QStringLiteral("executableWarning")) + QStringLiteral("\n\n") +
             translate(QStringLiteral("executableRemember")) + QStringLiteral("\n\nCUSA04817 · APP_VER ") +
             state.reportedAppVersion.value_or(QStringLiteral("?")) + QStringLiteral("\neboot.bin · SHA-256\n") + *sha;
    a.buttons = {{translate(QStringLiteral("cancel")), QStringLiteral("\r")},
                 {translate(QStringLiteral("continueAnyway")), QString()}};
    return a;
}

void remember(const QString& resources, const QString& support, const QString& game, const QString& sha) {
    CaptureLimits limits;
    limits.timeout = std::chrono::minutes(5);
    limits.maxOutputBytes = 1 << 20;
    // Stderr is left out of the capture, since diagnostics mixed into the output would spoil the
    // JSON.
    const CapturedRun run = runCaptured(scripts::acceptExecutable(resources, support, game, sha), false, limits);
    const QJsonDocument doc = QJsonDocument::fromJson(run.output);
    const QJsonObject obj = doc.isObject() ? doc.object() : QJsonObject();
    const QJsonValue accepted = obj.value(QLatin1String("accepted"));
    const QJsonValue echoed = obj.value(QLatin1String("executable_sha256"));
    // A clean exit is not enough: the script must also report accepted as a real boolean and echo
    // the same digest, proving it recorded this executable.
    if (run.ok() && accepted.isBool() && accepted.toBool() && echoed.isString() && echoed.toString() == sha) return;
    const QJsonValue code = obj.value(QLatin1String("error_code"));
    // Unparsable output became an empty object above, so it ends here as prepare_failed.
    throw Failure(code.isString() && !code.toString().isEmpty() ? code.toString() : QStringLiteral("prepare_failed"));
}

}  // namespace tarv::ExecutableConsent
