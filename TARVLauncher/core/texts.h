#pragma once
// Localised texts: every user-visible string is looked up by key in the player's language.
#include <QHash>
#include <QString>
#include <QStringList>

namespace tarv {

using TextMap = QHash<QString, QString>;

// Language codes in the order the language menu lists them.
const QStringList& languageCodes();

// Language code -> (key -> text), built once on first use and never changed.
const QHash<QString, TextMap>& translations();

// The text for key in language, else in English, else the key itself.
QString translate(const QString& language, const QString& key);

}  // namespace tarv
