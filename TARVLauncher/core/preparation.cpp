/*
 * Turns what a session leaves on disk into values the launcher can act on: progress JSON becomes a
 * PreparationState, graphics JSON updates Preferences, and the pid file and log text become a yes
 * or no and a message key. The JSON decoders share parseObject and asInteger, and refuse the whole
 * record when a required value is bad. Nothing is kept between calls, so an answer reflects the
 * files and arguments of that moment. Stamps are meant to be taken in pairs and compared.
 */
#include "preparation.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>

#include <signal.h>
#include <sys/types.h>

namespace tarv {

namespace {

// JSON numbers that are whole and fit in 64 bits count as integers.
std::optional<qint64> asInteger(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // Doubles hold every whole number only up to 2^53, so a larger one may already be rounded and
    // is refused; the bound also keeps the cast defined. 3.0 gives 3, while 3.5 gives none.
    if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9.007199254740992e15) return std::nullopt;
    return static_cast<qint64>(d);
}

std::optional<QJsonObject> parseObject(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

// Optional string field: absent or null is none; another type makes the record invalid.
bool optionalString(const QJsonObject& obj, const char* key, std::optional<QString>& out) {
    const QJsonValue v = obj.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return true;
    if (!v.isString()) return false;
    out = v.toString();
    return true;
}

// A missing or null key passes and leaves out as it was. A value such as 2.5 or "7" makes
// asInteger return none, so out is emptied and the call fails.
bool optionalInteger(const QJsonObject& obj, const char* key, std::optional<qint64>& out) {
    const QJsonValue v = obj.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return true;
    out = asInteger(v);
    return out.has_value();
}

}  // namespace

std::optional<PreparationState> decodePreparationState(const QByteArray& json) {
    const auto obj = parseObject(json);
    if (!obj) return std::nullopt;
    const QJsonValue phase = obj->value(QLatin1String("phase"));
    if (!phase.isString()) return std::nullopt;
    PreparationState state;
    state.phase = phase.toString();
    const QJsonValue fraction = obj->value(QLatin1String("fraction"));
    if (!fraction.isUndefined() && !fraction.isNull()) {
        // Only finiteness is checked, so a caller cannot assume that the fraction lies between 0
        // and 1.
        if (!fraction.isDouble() || !std::isfinite(fraction.toDouble())) return std::nullopt;
        state.fraction = fraction.toDouble();
    }
    // The first bad field ends the chain, and the partly filled state is dropped with it, so
    // callers never see half a record.
    if (!optionalInteger(*obj, "completed", state.completed) || !optionalInteger(*obj, "total", state.total) ||
        !optionalString(*obj, "error_code", state.errorCode) ||
        !optionalString(*obj, "executable_sha256", state.executableSha256) ||
        !optionalString(*obj, "reported_app_version", state.reportedAppVersion))
        return std::nullopt;
    return state;
}

std::optional<PreparationState> readPreparationState(const QString& support) {
    const auto bytes =
        readSmallFile(QDir(support).filePath(QStringLiteral("preparation-status.json")), kStatusFileMaxBytes);
    if (!bytes) return std::nullopt;
    return decodePreparationState(*bytes);
}

QString progressDetail(const PreparationState& state) {
    // These tests ask for presence, not for a nonzero count: completed 0 with total 12 gives "
    // 0/12".
    if (!state.completed || !state.total) return {};
    return QStringLiteral(" %1/%2").arg(*state.completed).arg(*state.total);
}

bool applyRuntimeGraphics(const QByteArray& json, Preferences& prefs) {
    static const char* const kResolutions[] = {"720", "1080", "1440", "2160"};
    static const char* const kScalings[] = {"native", "quality", "balanced", "performance"};
    const auto obj = parseObject(json);
    if (!obj) return false;
    const auto resolution = asInteger(obj->value(QLatin1String("resolution")));
    const auto scaling = asInteger(obj->value(QLatin1String("scaling")));
    // Both indexes are checked before the tables are read and before prefs is first written, so a
    // refused record changes nothing. Resolution 2 with scaling 1 gives "1440" and "quality".
    if (!resolution || !scaling || *resolution < 0 || *resolution > 3 || *scaling < 0 || *scaling > 3) return false;
    prefs.resolution = QString::fromLatin1(kResolutions[*resolution]);
    prefs.upscaling = QString::fromLatin1(kScalings[*scaling]);
    const auto cap = asInteger(obj->value(QLatin1String("cap")));
    // Only 60 is recognised; another number or a missing cap becomes "0", replacing the earlier
    // setting.
    prefs.cap = cap && *cap == 60 ? QStringLiteral("60") : QStringLiteral("0");
    // Unlike cap, a missing or non-boolean switch keeps its current value.
    if (const QJsonValue hud = obj->value(QLatin1String("hud")); hud.isBool()) prefs.hud = hud.toBool();
    if (const QJsonValue keys = obj->value(QLatin1String("shortcuts")); keys.isBool()) prefs.shortcuts = keys.toBool();
    return true;
}

FileStamp stampOf(const QString& path) {
    namespace fs = std::filesystem;
    const fs::path file = QFile::encodeName(path).toStdString();
    std::error_code error;
    FileStamp stamp;
    const auto size = fs::file_size(file, error);
    // A failed query yields the default stamp, which compares equal to that of an absent file.
    if (error) return stamp;
    const auto modified = fs::last_write_time(file, error);
    if (error) return stamp;
    stamp.exists = true;
    stamp.size = static_cast<qint64>(size);
    // The file clock's epoch is unspecified, so this count serves for comparing stamps, not as a
    // calendar time.
    stamp.modifiedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
    return stamp;
}

bool gameRunMarker(const QString& pidFile, const QDateTime& notBefore) {
    const QFileInfo info(pidFile);
    if (!info.exists()) return false;
    if (info.lastModified() < notBefore) return false;  // left behind by an earlier session
    if (const auto bytes = readSmallFile(pidFile, 64)) {
        bool ok = false;
        // Signal 0 only probes for the process. ESRCH alone proves it gone, since EPERM means it
        // exists under another user. Zero and negative numbers are kept from kill because there
        // they address process groups.
        const qint64 pid = QString::fromLatin1(*bytes).trimmed().toLongLong(&ok);
        // A marker that names no process counts by its presence alone.
        if (ok && pid > 0 && pid <= std::numeric_limits<pid_t>::max() && ::kill(static_cast<pid_t>(pid), 0) != 0 &&
            errno == ESRCH)
            return false;
    }
    return true;
}

QString failureKey(const QString& log, const std::optional<PreparationState>& preparation) {
    // Log text outranks the reported code: a log with "DUMP_VERSION:" gives dump_version even when
    // the failed state carries a code of its own.
    if (log.contains(QLatin1String("ARM64 AOT coverage gap"))) return QStringLiteral("runtime_aot");
    if (log.contains(QLatin1String("DUMP_VERSION:"))) return QStringLiteral("dump_version");
    // An empty code names no message; it would leave the alert blank.
    if (preparation && preparation->phase == QLatin1String("failed") && preparation->errorCode &&
        !preparation->errorCode->isEmpty())
        return *preparation->errorCode;
    return QStringLiteral("runtime_failed");
}

QString sessionLogName(const QDateTime& utc) {
    QString stamp = utc.toUTC().toString(Qt::ISODate);  // 2026-12-25T18:04:05Z
    // Colons are awkward in file names on some systems. The stamp resolves to one second, so two
    // sessions within it get the same name here, and createSessionLog adds the suffix that
    // separates them.
    stamp.replace(QLatin1Char(':'), QLatin1Char('-'));
    return QStringLiteral("session-%1.log").arg(stamp);
}

}  // namespace tarv
