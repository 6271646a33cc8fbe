/*
 * Looks up launcher texts in maps built once from the fixed row table, with English and then the
 * key itself as fallbacks.
 */
#include "texts.h"

#include "texts_table.h"

namespace tarv {

const QStringList& languageCodes() {
    static const QStringList codes = {QStringLiteral("pt-BR"), QStringLiteral("en"), QStringLiteral("es")};
    return codes;
}

static QHash<QString, TextMap> buildTranslations() {
    QHash<QString, TextMap> table;
    TextMap& en = table[QStringLiteral("en")];
    TextMap& pt = table[QStringLiteral("pt-BR")];
    TextMap& es = table[QStringLiteral("es")];
    for (const TextRow& row : kTextRows) {
        // Each row feeds all three maps under one key; if a key were repeated, the later row would
        // win.
        const QString key = QString::fromUtf8(row.key);
        en.insert(key, QString::fromUtf8(row.en));
        pt.insert(key, QString::fromUtf8(row.ptBR));
        es.insert(key, QString::fromUtf8(row.es));
    }
    return table;
}

const QHash<QString, TextMap>& translations() {
    static const QHash<QString, TextMap> table = buildTranslations();
    return table;
}

QString translate(const QString& language, const QString& key) {
    const auto& table = translations();
    // Codes must match exactly: "pt" does not find "pt-BR" and falls through to English.
    if (auto lang = table.constFind(language); lang != table.constEnd()) {
        if (auto text = lang->constFind(key); text != lang->constEnd()) return *text;
    }
    const TextMap& en = table[QStringLiteral("en")];
    if (auto text = en.constFind(key); text != en.constEnd()) return *text;
    // Returning the key keeps an unknown text visible instead of blank.
    return key;
}

}  // namespace tarv
