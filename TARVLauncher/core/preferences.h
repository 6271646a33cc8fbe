#pragma once
// The player's options and their file, preferences.json in the support folder.
#include <QByteArray>
#include <QString>

#include <optional>

namespace tarv {

struct Preferences {
    QString language = QStringLiteral("en");
    QString resolution = QStringLiteral("2160");
    QString upscaling = QStringLiteral("native");
    QString textures = QStringLiteral("original");
    QString cap = QStringLiteral("60");
    bool hud = true;
    bool shortcuts = true;
    std::optional<QString> gamePath;
    std::optional<QByteArray> bookmark;

    bool operator==(const Preferences&) const = default;
};

// Decodes a preferences file; none when it is not a JSON object or a known key has the wrong type.
// Values are taken as stored; normalizePreferences applies the allowed lists.
std::optional<Preferences> decodePreferences(const QByteArray& json);

// One compact JSON object with the keys in their fixed order; absent optionals are left out.
QByteArray encodePreferences(const Preferences& prefs);

// Replaces values outside the allowed lists by their defaults.
void normalizePreferences(Preferences& prefs, bool hasTexturePack);

// Files larger than this are not read: no real preferences file comes close.
inline constexpr qint64 kPreferencesMaxBytes = 1 << 20;

enum class PreferencesFileState { Missing, Unreadable, Loaded };

struct LoadedPreferences {
    Preferences prefs;
    PreferencesFileState state = PreferencesFileState::Missing;
};

// Reads and decodes path; a missing or unreadable file yields the defaults (before normalizing).
LoadedPreferences readPreferencesFile(const QString& path);

// Writes prefs to path atomically. When keepAside is set and path exists, the existing file is first
// moved to a free "preferences.unreadable*.json" name beside it so that nothing the player had is lost.
// Returns an empty string on success, else the system's description of the failure.
QString writePreferencesFile(const QString& path, const Preferences& prefs, bool keepAside);

}  // namespace tarv
