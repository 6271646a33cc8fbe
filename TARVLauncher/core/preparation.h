#pragma once
// What session.py leaves in the support folder, read while and after it runs.
#include "preferences.h"
#include "small_file.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace tarv {

// S/preparation-status.json; other keys are ignored.
struct PreparationState {
    QString phase;
    std::optional<double> fraction;
    std::optional<qint64> completed;
    std::optional<qint64> total;
    std::optional<QString> errorCode;
    std::optional<QString> executableSha256;
    std::optional<QString> reportedAppVersion;
};

// None without a phase, when a known key has the wrong type, or when it is not a JSON object.
std::optional<PreparationState> decodePreparationState(const QByteArray& json);

// Reads S/preparation-status.json; a missing, oversized, half-written or garbled file is none.
std::optional<PreparationState> readPreparationState(const QString& support);

// " completed/total" when both are present, else "".
QString progressDetail(const PreparationState& state);

// Applies S/runtime-graphics.json to prefs; false (prefs untouched) when the file is absent or invalid.
bool applyRuntimeGraphics(const QByteArray& json, Preferences& prefs);

// What a file looked like at one moment: absent, or its size and modification time. The game writes
// runtime-graphics.json only when the player changes graphics in it, so a file that looks the same
// after a session as before it holds nothing new.
struct FileStamp {
    bool exists = false;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp stampOf(const QString& path);

// Whether the game's run marker (.native-test.pid in the active profile folder) says the game runs:
// it exists, was written no earlier than notBefore, and does not name a process that is gone.
bool gameRunMarker(const QString& pidFile, const QDateTime& notBefore);

// The message key of a failed session, from its log and its last preparation state.
QString failureKey(const QString& log, const std::optional<PreparationState>& preparation);

// "session-2026-12-25T18-04-05Z.log" for that UTC time.
QString sessionLogName(const QDateTime& utc);

// Files the launcher reads from the support folder are small; this bounds what it loads.
inline constexpr qint64 kStatusFileMaxBytes = 1 << 20;


}  // namespace tarv
