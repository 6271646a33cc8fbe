/*
 * Guards the launcher's translation table: the same non-empty keys in each language, placeholders
 * and numbers kept, no leftover English and no ASCII substitutes for typographic characters.
 * English is the reference that the Portuguese and Spanish texts are compared with, key by key.
 * The last cases check the lookup with its fallbacks and follow a language change through a model
 * into its signals and the saved preferences.
 */
#include "launcher_model.h"
#include "test_support.h"
#include "texts.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace tarv {
namespace {

TEST(Texts, EveryLanguageHasExactlyEnglishsNonEmptyKeys) {
    const auto& table = translations();
    ASSERT_EQ(table.size(), 3);
    const TextMap& en = table[QStringLiteral("en")];
    // This is an exact count, so adding or removing a text means changing this number along with
    // all three tables.
    EXPECT_EQ(en.size(), 118);
    // Keys the launcher shows from its own code, beside the ones the scripts may name.
    for (const char* key : {"errorTitle", "saveFailedTitle", "importFailedTitle", "exportFailedTitle", "shadersFailed",
                            "shadersRedirected", "shadersBusy", "lost"})
        EXPECT_TRUE(en.contains(QString::fromLatin1(key))) << key;
    const QList<QString> enKeys = en.keys();
    const QSet<QString> expected(enKeys.begin(), enKeys.end());
    for (const QString& code : languageCodes()) {
        ASSERT_TRUE(table.contains(code)) << code.toStdString();
        const TextMap& texts = table[code];
        const QList<QString> keys = texts.keys();
        // Comparing as sets finds both a missing key and a surplus one, whatever order the tables
        // list them in.
        EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()), expected) << code.toStdString();
        for (auto it = texts.begin(); it != texts.end(); ++it)
            EXPECT_FALSE(it.value().trimmed().isEmpty()) << code.toStdString() << " " << it.key().toStdString();
    }
}

// Numbers, names with digits and the typographic symbols must survive translation unchanged.
QStringList fixedParts(const QString& text) {
    QStringList parts;
    // Placeholders of either style ("%1", "{name}") count among them.
    static const QRegularExpression kNumberOrPlaceholder(QStringLiteral("%[0-9]+|\\{[A-Za-z_]+\\}|[0-9]+(\\.[0-9]+)*"));
    // A number with dots is one part: "1.5" gives "1.5", while "1,5" gives "1" and "5" and so
    // counts as changed.
    for (auto it = kNumberOrPlaceholder.globalMatch(text); it.hasNext();) parts << it.next().captured();
    // Sorting lets a translation change the word order; the symbol counts are added afterwards in
    // a fixed order. "60 FPS" yields "60", then entries such as "·×0" and "FPS×1".
    parts.sort();
    for (const QString& symbol : {QStringLiteral("·"), QStringLiteral("×"), QStringLiteral("\n"), QStringLiteral("FPS"),
                                  QStringLiteral("MetalFX"), QStringLiteral("GitHub"), QStringLiteral("ARM64"),
                                  QStringLiteral("eboot.bin"), QStringLiteral("accepted-executables.json")})
        parts << QStringLiteral("%1×%2").arg(symbol).arg(text.count(symbol));
    return parts;
}

TEST(Texts, TranslationsKeepPlaceholdersNumbersNamesAndSymbols) {
    const TextMap& en = translations()[QStringLiteral("en")];
    for (const QString& code : {QStringLiteral("pt-BR"), QStringLiteral("es")}) {
        const TextMap& texts = translations()[code];
        // For a missing key value() returns an empty string, so a lost text fails here only if the
        // English one has a fixed part; the key comparison in the first test covers the rest.
        for (auto it = en.begin(); it != en.end(); ++it)
            EXPECT_EQ(fixedParts(texts.value(it.key())), fixedParts(it.value()))
                << code.toStdString() << " " << it.key().toStdString() << ": " << texts.value(it.key()).toStdString();
    }
}

TEST(Texts, TranslatedTextsDifferFromEnglishOutsideTheAllowList) {
    // Texts that are the same word in the other language: a product name kept by convention and "OK".
    const QSet<QString> allowed = {QStringLiteral("pt-BR/ok"), QStringLiteral("pt-BR/upscaling")};
    const TextMap& en = translations()[QStringLiteral("en")];
    for (const QString& code : {QStringLiteral("pt-BR"), QStringLiteral("es")}) {
        const TextMap& texts = translations()[code];
        for (auto it = en.begin(); it != en.end(); ++it) {
            // The id joins language and key, so an exception holds for one language alone:
            // "pt-BR/ok" may equal the English text, "es/ok" may not.
            const QString id = code + '/' + it.key();
            if (allowed.contains(id)) continue;
            EXPECT_NE(texts.value(it.key()), it.value()) << id.toStdString() << " is still English";
        }
    }
}

TEST(Texts, UseTypographicCharactersInsteadOfAsciiStandIns) {
    for (const QString& code : languageCodes()) {
        const TextMap& texts = translations()[code];
        for (auto it = texts.begin(); it != texts.end(); ++it) {
            EXPECT_FALSE(it.value().contains(QStringLiteral("..."))) << code.toStdString() << " " << it.key().toStdString();
            EXPECT_FALSE(it.value().contains(QStringLiteral(" x "))) << code.toStdString() << " " << it.key().toStdString();
        }
    }
    // Spanish opens every question with its inverted mark.
    const TextMap& es = translations()[QStringLiteral("es")];
    // Equal counts also hold for texts without a question, 0 and 0, so no filter is needed.
    for (auto it = es.begin(); it != es.end(); ++it)
        EXPECT_EQ(it.value().count(QChar(u'¿')), it.value().count(QChar(u'?'))) << it.key().toStdString();
}

TEST(Texts, LookupFollowsTheChosenLanguageThenEnglishThenTheKey) {
    struct Case {
        const char* language;
        const char* key;
        const char* expected;
    };
    // The last three rows exercise the fallbacks: "fr" has no table and gets the English "Play",
    // and a key unknown to English too comes back as itself.
    const Case cases[] = {
        {"es", "play", "Jugar"},
        {"pt-BR", "play", "Jogar"},
        {"en", "play", "Play"},
        {"es", "ok", "Aceptar"},
        {"pt-BR", "selectTitle", "Onde está seu Tarvheim?"},
        {"es", "selectTitle", "¿Dónde está tu Tarvheim?"},
        {"fr", "play", "Play"},
        {"es", "no_such_key", "no_such_key"},
        {"es", "shaders_unknown_code", "shaders_unknown_code"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(translate(QString::fromUtf8(c.language), QString::fromUtf8(c.key)), QString::fromUtf8(c.expected))
            << c.language << " " << c.key;
}

TEST(Texts, ModelLookupTakesEffectAtOnceAndAnnouncesTheLanguageChange) {
    test::Scratch scratch;
    auto model = scratch.model();
    int languageSignals = 0, menuTitles = 0;
    QString menuTitle;
    QObject::connect(model.get(), &LauncherModel::languageChanged, [&] { ++languageSignals; });
    QObject::connect(model.get(), &LauncherModel::quitMenuTitleChanged, [&](const QString& title) {
        ++menuTitles;
        menuTitle = title;
    });
    EXPECT_EQ(model->t(QStringLiteral("play")), QStringLiteral("Play"));
    Preferences prefs = model->prefs();
    prefs.hud = false;
    model->setPrefs(prefs);
    // Changing hud alone must leave the language signal silent; the count rises to 1 once the
    // language itself differs.
    EXPECT_EQ(languageSignals, 0);
    prefs.language = QStringLiteral("es");
    model->setPrefs(prefs);
    EXPECT_EQ(languageSignals, 1);
    EXPECT_EQ(model->t(QStringLiteral("play")), QStringLiteral("Jugar"));
    ASSERT_TRUE(model->save());
    EXPECT_EQ(menuTitles, 1);
    EXPECT_EQ(menuTitle, QStringLiteral("Salir de Tarvheim"));
    // Picking an option in the window saves at once; picking the current one saves nothing.
    model->changePrefs([](Preferences& p) { p.language = "pt-BR"; });
    EXPECT_EQ(languageSignals, 2);
    EXPECT_EQ(menuTitle, QStringLiteral("Sair de Tarvheim"));
    model->changePrefs([](Preferences& p) { p.language = "pt-BR"; });
    // The count is still 2: one title for Spanish, one for Portuguese, and none for choosing
    // Portuguese again.
    EXPECT_EQ(menuTitles, 2);
    // The file is read back because the test never calls save() for this last language;
    // changePrefs has to have written it.
    EXPECT_EQ(decodePreferences(test::readFile(scratch.inSupport("preferences.json")))->language, QStringLiteral("pt-BR"));
}

}  // namespace
}  // namespace tarv
