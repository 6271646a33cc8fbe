/*
 * Turns the player's options into JSON and back, and moves them between memory and disk. Reading
 * goes from the size-limited file bytes through the decoder, which checks types but not values;
 * limiting values to the allowed lists is a separate step that the caller must run afterwards.
 * Writing encodes the options and replaces the file through a temporary one, after first renaming
 * the existing file if asked. Failures come back as return values: an empty optional, a state, or
 * an error text.
 */
#include "preferences.h"

#include "small_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <filesystem>
#include <system_error>

namespace tarv {

namespace {

const QStringList kLanguages = {QStringLiteral("pt-BR"), QStringLiteral("en"), QStringLiteral("es")};
const QStringList kResolutions = {QStringLiteral("720"), QStringLiteral("1080"), QStringLiteral("1440"),
                                  QStringLiteral("2160")};
const QStringList kUpscalings = {QStringLiteral("native"), QStringLiteral("quality"), QStringLiteral("balanced"),
                                 QStringLiteral("performance")};
const QStringList kTextures = {QStringLiteral("original"), QStringLiteral("2x")};
const QStringList kCaps = {QStringLiteral("60"), QStringLiteral("0")};

// A missing key and a JSON null both keep the default; any other type but the expected one fails.
bool readString(const QJsonObject& obj, const char* key, QString& out) {
    const QJsonValue v = obj.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return true;
    if (!v.isString()) return false;
    out = v.toString();
    return true;
}

// On a missing or null key out is left untouched, so whatever the caller put there beforehand acts
// as the default.
bool readBool(const QJsonObject& obj, const char* key, bool& out) {
    const QJsonValue v = obj.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return true;
    if (!v.isBool()) return false;
    out = v.toBool();
    return true;
}

}  // namespace

std::optional<Preferences> decodePreferences(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject obj = doc.object();

    Preferences prefs;
    QString gamePath, bookmark, framegen;
    // readString leaves gamePath empty both for an absent key and for a stored "", so presence is
    // tested separately; a stored "" yields an engaged optional holding an empty string.
    bool hasGamePath = obj.contains(QLatin1String("gamePath")) && !obj.value(QLatin1String("gamePath")).isNull();
    bool hasBookmark = obj.contains(QLatin1String("bookmark")) && !obj.value(QLatin1String("bookmark")).isNull();
    if (!readString(obj, "language", prefs.language) || !readString(obj, "resolution", prefs.resolution) ||
        !readString(obj, "upscaling", prefs.upscaling) || !readString(obj, "textures", prefs.textures) ||
        !readString(obj, "cap", prefs.cap) || !readBool(obj, "hud", prefs.hud) ||
        !readBool(obj, "shortcuts", prefs.shortcuts) || !readString(obj, "gamePath", gamePath) ||
        !readString(obj, "bookmark", bookmark) || !readString(obj, "framegen", framegen))
        return std::nullopt;

    if (hasGamePath) prefs.gamePath = gamePath;
    if (hasBookmark) {
        // Malformed base64 rejects the whole file, not just the bookmark, because the strict
        // option reports an error where the default would skip bad characters.
        auto decoded = QByteArray::fromBase64Encoding(bookmark.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return std::nullopt;
        prefs.bookmark = *decoded;
    }
    // Older launchers stored frame generation; any of its modes implied the 60 FPS cap.
    if (framegen == QLatin1String("1") || framegen == QLatin1String("2") || framegen == QLatin1String("3"))
        prefs.cap = QStringLiteral("60");
    return prefs;
}

QByteArray encodePreferences(const Preferences& prefs) {
    // QJsonObject sorts its keys, so the object is written by hand to keep the documented order.
    auto str = [](const QString& s) {
        QJsonDocument d(QJsonObject{{QStringLiteral("v"), s}});
        QByteArray b = d.toJson(QJsonDocument::Compact);  // {"v":"..."}
        // Cuts off the 5 bytes before the value and the closing brace, keeping quotes and escapes:
        // {"v":"en"} is 10 bytes, so mid(5, 4) gives "en" with its quotes.
        return b.mid(5, b.size() - 6);
    };
    QByteArray out = "{";
    auto field = [&](const char* key, const QByteArray& value) {
        // out starts as a lone brace, so a size above 1 means a field is already there and a comma
        // is due.
        if (out.size() > 1) out += ',';
        out += '"';
        out += key;
        out += "\":";
        out += value;
    };
    field("language", str(prefs.language));
    field("resolution", str(prefs.resolution));
    field("upscaling", str(prefs.upscaling));
    field("textures", str(prefs.textures));
    field("cap", str(prefs.cap));
    field("hud", prefs.hud ? "true" : "false");
    field("shortcuts", prefs.shortcuts ? "true" : "false");
    if (prefs.gamePath) field("gamePath", str(*prefs.gamePath));
    if (prefs.bookmark) field("bookmark", str(QString::fromLatin1(prefs.bookmark->toBase64())));
    out += '}';
    return out;
}

void normalizePreferences(Preferences& prefs, bool hasTexturePack) {
    const Preferences defaults;
    if (!kLanguages.contains(prefs.language)) prefs.language = defaults.language;
    if (!kResolutions.contains(prefs.resolution)) prefs.resolution = defaults.resolution;
    if (!kUpscalings.contains(prefs.upscaling)) prefs.upscaling = defaults.upscaling;
    if (!kCaps.contains(prefs.cap)) prefs.cap = defaults.cap;
    // "2x" survives only while a texture pack is present; without one it falls back to "original"
    // although it is in the list.
    if (!kTextures.contains(prefs.textures) || !hasTexturePack) prefs.textures = defaults.textures;
}

LoadedPreferences readPreferencesFile(const QString& path) {
    LoadedPreferences result;
    if (!QFileInfo::exists(path)) return result;
    // Set before reading, so a failed read and a failed decode both return this state along with
    // default options.
    result.state = PreferencesFileState::Unreadable;
    const std::optional<QByteArray> bytes = readSmallFile(path, kPreferencesMaxBytes);
    if (!bytes) return result;
    if (auto prefs = decodePreferences(*bytes)) {
        result.prefs = *prefs;
        result.state = PreferencesFileState::Loaded;
    }
    return result;
}

static QString freeKeepAsideName(const QDir& dir) {
    QString name = QStringLiteral("preferences.unreadable.json");
    // exists() follows links and is false for a dangling one, so isSymLink() is needed to keep the
    // rename from replacing such a link. The names tried run on as -2, -3 and so forth.
    for (int n = 2; QFileInfo::exists(dir.filePath(name)) || QFileInfo(dir.filePath(name)).isSymLink(); ++n)
        name = QStringLiteral("preferences.unreadable-%1.json").arg(n);
    return dir.filePath(name);
}

QString writePreferencesFile(const QString& path, const Preferences& prefs, bool keepAside) {
    const QFileInfo info(path);
    const QDir dir = info.dir();
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(dir.path()).toStdString(), error);
    if (error) return QString::fromLocal8Bit(error.message().c_str());

    if (keepAside && info.exists()) {
        const QString aside = freeKeepAsideName(dir);
        // Rename replaces an existing target file, hence the free name. If a later step fails, the
        // old contents remain only under this new name.
        std::filesystem::rename(QFile::encodeName(path).toStdString(), QFile::encodeName(aside).toStdString(), error);
        if (error) return QString::fromLocal8Bit(error.message().c_str());
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    const QByteArray bytes = encodePreferences(prefs);
    if (file.write(bytes) != bytes.size()) return file.errorString();
    // Until commit succeeds the data sits in a temporary file, so the earlier returns leave
    // whatever is at path unchanged.
    if (!file.commit()) return file.errorString();
    return {};
}

}  // namespace tarv
