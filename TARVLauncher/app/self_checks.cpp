/*
 * Runs the launcher's self-checks one after another and writes their findings to a JSON report. A
 * check states its expectations through require, whose exception ends the whole run, so the report
 * is written only when none has failed. The checks share a scratch folder and depend on order:
 * dump discovery creates the dump that the settings and shader-cache checks use, and the
 * missing-folder check finally deletes it, working from the preferences the settings check saved.
 * A scope guard removes the scratch folder on failure as well.
 */
#include "self_checks.h"

#include "app_platform.h"
#include "bundle_info.h"
#include "consent.h"
#include "dump.h"
#include "game_style.h"
#include "launcher_model.h"
#include "options.h"
#include "platform.h"
#include "preparation.h"
#include "preferences.h"
#include "texts.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPushButton>
#include <QRawFont>
#include <QSaveFile>
#include <QUuid>

#include <algorithm>
#include <cstdio>

namespace tarv {
namespace selfcheck {

// Throws on a false condition; runSelfChecks catches the exception and prints what.
void require(bool condition, const char* what) {
    if (!condition) throw SelfCheckFailure(what);
}

// Compares each file byte for byte with the content recorded for it and stops at the first one
// that is missing or different. Files that are not in the map are not looked at.
void verifyPreserved(const PreservedFiles& files) {
    for (const auto& [path, expected] : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw SelfCheckFailure(("a preserved file is gone: " + path).toStdString());
        const QByteArray bytes = file.readAll();
        if (bytes.size() != expected.size() || bytes != expected)
            throw SelfCheckFailure(("a preserved file changed: " + path).toStdString());
    }
}

// ---- 1. Fonts --------------------------------------------------------------------------------------

void checkFonts(const QString& resources, QJsonObject& report) {
    // Comes first because the title font can be found under its name only after registration.
    require(GameStyle::registerFonts(resources), "fonts: R/Branding/TARVHEIM.TTF is missing or holds no font");
    // The title font must be the registered font itself, not a fallback Qt chose in its place.
    const QRawFont title = QRawFont::fromFont(GameStyle::title(48));
    require(title.isValid() && title.pixelSize() == 48, "fonts: the title font does not load at size 48");
    // QFontInfo names the family really in use, so a fallback shows up as a different name.
    require(QFontInfo(GameStyle::title(48)).family() == GameStyle::titleName(),
            "fonts: no font named titleName exists");

    // macOS names Copperplate-Bold; elsewhere the menu font is whatever fontconfig resolved, and the
    // check proves that this is the font Qt draws with.
    const QString menuName = GameStyle::menuName();
#if defined(__APPLE__)
    require(menuName == QLatin1String("Copperplate-Bold"), "fonts: menuName is not Copperplate-Bold");
#endif
    require(!menuName.isEmpty(), "fonts: no menu font was resolved");
    const app_platform::ResolvedFont resolved = app_platform::resolveMenuFont();
    const QRawFont menu = QRawFont::fromFont(GameStyle::menu(16));
    require(menu.isValid() && menu.familyName() == resolved.family, "fonts: the menu font is not the one resolved");
    const QString sample = QStringLiteral("Resolução Português brasileiro Español Límite × 3840");
    // toUcs4 gives whole code points, so a character made of two UTF-16 units would be tested as
    // one.
    for (char32_t c : sample.toUcs4())
        require(menu.supportsCharacter(c), "fonts: the menu font lacks a glyph of the accent sample");

    report[QStringLiteral("menu_accents_supported")] = true;
    report[QStringLiteral("title_font")] = GameStyle::titleName();
    report[QStringLiteral("menu_font")] = menuName;
}

// ---- 2. Texts --------------------------------------------------------------------------------------

void checkTexts(QJsonObject& report) {
    const auto& table = translations();
    const TextMap& en = table[QStringLiteral("en")];
    // Without this, empty tables would all match each other and the comparison below would pass.
    require(!en.isEmpty(), "texts: there are no English texts");
    // The lists are compared element by element, so both sides are sorted to make order
    // irrelevant.
    QStringList english = en.keys();
    english.sort();
    QStringList languages;
    for (auto it = table.begin(); it != table.end(); ++it) {
        QStringList keys = it->keys();
        keys.sort();
        require(keys == english, "texts: a language's keys differ from English's");
        languages << it.key();
    }
    languages.sort();
    report[QStringLiteral("languages")] = QJsonArray::fromStringList(languages);
    report[QStringLiteral("translation_keys")] = int(english.size());
}

// ---- 3. Failure keys -------------------------------------------------------------------------------

void checkFailureKeys() {
    // The first three cases find the key from the log alone, with no state. This state serves the
    // fourth, where the log is empty and the error code decides.
    PreparationState diskSpace;
    diskSpace.phase = QStringLiteral("failed");
    diskSpace.errorCode = QStringLiteral("disk_space");
    const struct {
        QString log;
        std::optional<PreparationState> state;
        QString key;
    } cases[] = {
        {QStringLiteral("STOP: ARM64 AOT coverage gap"), std::nullopt, QStringLiteral("runtime_aot")},
        {QStringLiteral("Host fault"), std::nullopt, QStringLiteral("runtime_failed")},
        {QStringLiteral("DUMP_VERSION: incompatible"), std::nullopt, QStringLiteral("dump_version")},
        {QString(), diskSpace, QStringLiteral("disk_space")},
    };
    for (const auto& c : cases) require(failureKey(c.log, c.state) == c.key, "failure keys: a log maps to the wrong key");
}

// ---- 4. Consent ------------------------------------------------------------------------------------

void checkConsent(QJsonObject& report) {
    PreparationState state;
    state.phase = QStringLiteral("failed");
    state.errorCode = QStringLiteral("dump_unverified");
    // 64 hexadecimal digits, the length of a SHA-256 written out.
    state.executableSha256 = QString(64, QLatin1Char('a'));
    state.reportedAppVersion = QStringLiteral("01.02");
    require(ExecutableConsent::digest(state) == state.executableSha256, "consent: the digest is not offered");
    // Each copy breaks one condition: the first has another error code, the second a text that is
    // not a digest. Neither may lead to a consent question.
    PreparationState otherCode = state;
    otherCode.errorCode = QStringLiteral("dump_version");
    PreparationState notDigest = state;
    notDigest.executableSha256 = QStringLiteral("not-a-digest");
    require(!ExecutableConsent::digest(otherCode) && !ExecutableConsent::digest(notDigest),
            "consent: a digest is offered for a failure that is not an unverified executable");

    // Repeated for each language, since the button titles and the alert's text are looked up anew
    // each time.
    for (const char* language : {"en", "pt-BR", "es"}) {
        const QString lang = QString::fromLatin1(language);
        auto t = [&](const QString& key) { return translate(lang, key); };
        const std::optional<Alert> alert = ExecutableConsent::alert(state, t);
        require(alert.has_value(), "consent: no alert for an unverified executable");
        require(alert->buttons.size() == 2 && alert->buttons[0].title == t(QStringLiteral("cancel")) &&
                    alert->buttons[1].title == t(QStringLiteral("continueAnyway")),
                "consent: the alert's buttons are not cancel and continue anyway");
        require(alert->buttons[1].keyEquivalent.isEmpty(), "consent: continue anyway has a key");
        require(alert->text.contains(*state.executableSha256), "consent: the alert does not show the digest");

        // The dialog the player would see: Return belongs to Cancel, Continue answers no key at all.
        std::vector<QAbstractButton*> buttons;
        // makeAlertBox fills buttons in the order of alert.buttons, so index 0 is Cancel here as
        // well. The box stays alive to the end of the round, while its buttons are examined.
        const std::unique_ptr<QMessageBox> box = makeAlertBox(*alert, nullptr, buttons);
        require(buttons.size() == 2, "consent: the dialog does not have two buttons");
        // qobject_cast gives null for a button of another class, which the next check tests before
        // either pointer is used.
        auto* cancel = qobject_cast<QPushButton*>(buttons[0]);
        auto* proceed = qobject_cast<QPushButton*>(buttons[1]);
        require(cancel && proceed && box->defaultButton() == cancel, "consent: Cancel is not the default button");
        // Both flags count: a push button with autoDefault takes over the Return key when it gets
        // the focus, even if it is not the default at first.
        require(!proceed->autoDefault() && !proceed->isDefault(), "consent: Continue could take the Return key");
        require(proceed->shortcut().isEmpty(), "consent: Continue has a shortcut");

        const TextMap& texts = translations()[lang];
        for (const char* key : {"dump_unverified", "executableWarning", "executableRemember", "accepted_busy"})
            require(texts.contains(QString::fromLatin1(key)), "consent: a language lacks a consent text");
    }
    report[QStringLiteral("executable_consent_localized_and_explicit")] = true;
}

// ---- 5. Preferences --------------------------------------------------------------------------------

void checkPreferences(QJsonObject& report) {
    // Only one field is present, so the others must come from the defaults.
    std::optional<Preferences> example = decodePreferences(R"({"gamePath":"/example"})");
    require(example.has_value(), "preferences: a file with only gamePath does not load");
    normalizePreferences(*example, false);
    require(example->language == QLatin1String("en") && example->cap == QLatin1String("60") &&
                example->textures == QLatin1String("original") && example->gamePath == QStringLiteral("/example"),
            "preferences: a file with only gamePath loads wrong values");

    // A file with the old framegen entry: normalizing must turn the cap from 0 into 60 but leave
    // upscaling as it was.
    std::optional<Preferences> legacy = decodePreferences(R"({"framegen":"3","cap":"0","upscaling":"balanced"})");
    require(legacy.has_value(), "preferences: a file with framegen does not load");
    normalizePreferences(*legacy, false);
    require(legacy->cap == QLatin1String("60") && legacy->upscaling == QLatin1String("balanced"),
            "preferences: framegen does not reset the cap");
    require(!encodePreferences(*legacy).contains("framegen"), "preferences: framegen is written back");

    // Not normalized on the way, so this tests encoding and decoding alone, whether or not a
    // texture pack exists.
    Preferences textured;
    textured.textures = QStringLiteral("2x");
    textured.resolution = QStringLiteral("2160");
    const std::optional<Preferences> back = decodePreferences(encodePreferences(textured));
    require(back && back->textures == QLatin1String("2x") && back->resolution == QLatin1String("2160"),
            "preferences: textures and resolution do not survive encoding");
    report[QStringLiteral("preferences_roundtrip")] = true;
}

// ---- 6. Dimensions ---------------------------------------------------------------------------------

void checkDimensions(QJsonObject& report) {
    Preferences prefs;
    require(inputSize(prefs) == QStringLiteral("3840 × 2160"), "dimensions: the defaults do not render 3840 × 2160");
    prefs.resolution = QStringLiteral("2160");
    prefs.upscaling = QStringLiteral("quality");
    // 2160 / 1.5 / 18 is exactly 80, which gives 32 * 80 by 18 * 80.
    require(inputSize(prefs) == QStringLiteral("2560 × 1440"), "dimensions: 4K quality is not 2560 × 1440");
    prefs.upscaling = QStringLiteral("balanced");
    // This case tests the rounding: the quotient is about 70.6, and cutting it off at 70 would
    // give 2240 × 1260 instead.
    require(inputSize(prefs) == QStringLiteral("2272 × 1278"), "dimensions: 4K balanced is not 2272 × 1278");
    report[QStringLiteral("dimensions")] = true;
}

// ---- 7. Dump discovery -----------------------------------------------------------------------------

static void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw SelfCheckFailure(("cannot write the scratch file " + path).toStdString());
}

// Builds a minimal dump two folders below scratch, checks that the search finds it there, and
// returns its path for the later checks. The dump stays on disk until checkMissingFolder deletes
// it.
QString checkDumpDiscovery(const QString& scratch, QJsonObject& report) {
    const QString dump = QDir(scratch).filePath(QStringLiteral("Dump/CUSA04817"));
    require(QDir().mkpath(dump + QStringLiteral("/sce_module")) && QDir().mkpath(dump + QStringLiteral("/sce_sys")),
            "dump discovery: cannot make the scratch dump");
    // The file holds a single byte, so the search must get by without a complete executable.
    writeBytes(dump + QStringLiteral("/eboot.bin"), QByteArray(1, '\x7f'));
    const std::optional<QString> found = findDump(scratch, 2);
    // Both paths are made comparable first, so a different spelling of the same folder does not
    // count as a mismatch.
    require(found && QDir::cleanPath(QFileInfo(*found).absoluteFilePath()) == QDir::cleanPath(dump),
            "dump discovery: the nested dump is not found");
    require(!findDump(QDir(scratch).filePath(QStringLiteral("missing")), 2),
            "dump discovery: a folder that does not exist yields a dump");
    report[QStringLiteral("nested_dump_discovery")] = true;
    return dump;
}

// ---- 8. Settings -----------------------------------------------------------------------------------

void checkSettings(const QString& scratch, const QString& resources, const QString& dump, QJsonObject& report) {
    // The folder does not exist yet, so the first model starts without saved preferences and shows
    // the defaults.
    const QString state = QDir(scratch).filePath(QStringLiteral("State"));
    LauncherModel first(state, resources, makeSilentResponder());
    require(first.prefs().language == QLatin1String("en"), "settings: the first launch is not in English");
    report[QStringLiteral("first_launch_language")] = first.prefs().language;

    Preferences chosen = first.prefs();
    // Language, resolution, upscaling and cap all differ from the defaults, so a load that fell
    // back to them would be noticed.
    chosen.language = QStringLiteral("es");
    chosen.resolution = QStringLiteral("1080");
    chosen.upscaling = QStringLiteral("balanced");
    chosen.cap = QStringLiteral("0");
    chosen.hud = false;
    chosen.shortcuts = false;
    // The 2x textures are chosen only with a texture pack, because without one the window does not
    // offer them.
    chosen.textures = first.hasTexturePack() ? QStringLiteral("2x") : QStringLiteral("original");
    chosen.gamePath = dump;
    chosen.bookmark = platform::createBookmark(dump);
    require(chosen.bookmark.has_value(), "settings: no bookmark of the dump folder");
    // setPrefs changes the model in memory; save is what puts the values on disk for the second
    // model.
    first.setPrefs(chosen);
    require(first.save(), "settings: the preferences cannot be saved");

    // A new model on the same folder stands for a restart: it has no link to the first except the
    // saved files.
    LauncherModel second(state, resources, makeSilentResponder());
    require(second.valid(), "settings: the saved folder is not valid after a restart");
    const Preferences& read = second.prefs();
    require(read.language == QLatin1String("es"), "settings: the saved language is lost");
    report[QStringLiteral("saved_language_preserved")] = true;
    require(read.resolution == chosen.resolution && read.upscaling == chosen.upscaling && read.cap == chosen.cap &&
                read.hud == chosen.hud && read.shortcuts == chosen.shortcuts && read.textures == chosen.textures &&
                read.gamePath == chosen.gamePath && read.bookmark == chosen.bookmark,
            "settings: a saved option is read back differently");
    report[QStringLiteral("folder_and_settings_persisted")] = true;
}

// ---- 10. Missing folder ----------------------------------------------------------------------------

void checkMissingFolder(const QString& scratch, const QString& resources, const QString& dump, QJsonObject& report) {
    // The same folder as in checkSettings, whose saved preferences already point to the dump.
    const QString state = QDir(scratch).filePath(QStringLiteral("State"));
    LauncherModel model(state, resources, makeSilentResponder());
    require(model.valid(), "missing folder: the dump is not valid before it is deleted");
    require(QDir(dump).removeRecursively(), "missing folder: cannot delete the scratch dump");
    // The same model is asked again, so valid() must notice the deletion and not repeat its
    // earlier answer.
    require(!model.valid(), "missing folder: a deleted dump still counts as valid");
    report[QStringLiteral("missing_folder_detected")] = true;
}

// ---- Bundle ----------------------------------------------------------------------------------------

void addBundleFacts(const QString& resources, QJsonObject& report) {
    // These entries are reported, not required: a missing property is written as false and does
    // not fail the run.
    const QString plist = app_platform::infoPlistPath(resources);
    report[QStringLiteral("retina")] = propertyListBool(plist, QStringLiteral("NSHighResolutionCapable")).value_or(false);
    report[QStringLiteral("game_mode")] = propertyListBool(plist, QStringLiteral("LSSupportsGameMode")).value_or(false);
    report[QStringLiteral("artwork_bundled")] =
        QFileInfo::exists(QDir(resources).filePath(QStringLiteral("Branding/TARV-Art.jpg")));
}

}  // namespace selfcheck

namespace {

// Removes the scratch folder whatever way the checks end.
struct ScratchFolder {
    QString path;
    ~ScratchFolder() {
        // The test for an empty path matters, because QDir reads an empty path as the current
        // folder and would delete that.
        if (!path.isEmpty()) QDir(path).removeRecursively();
    }
};

}  // namespace

int runSelfChecks(const QString& reportPath, const QString& resources) {
    using namespace selfcheck;
    // Made absolute first, because the scratch folder is placed beside the report and its path is
    // derived from this one.
    const QString reportFile = QFileInfo(reportPath).absoluteFilePath();
    ScratchFolder scratch;
    // The random identifier keeps runs that share a report folder apart.
    scratch.path = QDir(QFileInfo(reportFile).absolutePath())
                       .filePath(QStringLiteral("preference-fixture-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    QJsonObject report;
    try {
        if (!QDir().mkpath(scratch.path)) throw SelfCheckFailure("cannot create the scratch folder next to the report");
        checkFonts(resources, report);
        checkTexts(report);
        checkFailureKeys();
        checkConsent(report);
        checkPreferences(report);
        checkDimensions(report);
        // The three checks that follow need this dump, and checkMissingFolder must stay the last
        // of them because it deletes it.
        const QString dump = checkDumpDiscovery(scratch.path, report);
        checkSettings(scratch.path, resources, dump, report);
        checkShaderCache(scratch.path, resources, dump, report);
        checkMissingFolder(scratch.path, resources, dump, report);
        addBundleFacts(resources, report);
    } catch (const std::exception& failure) {
        // The first failure ends the run with status 1 and without a report; the scratch folder
        // goes when its guard leaves scope.
        std::fprintf(stderr, "TARVLauncher self-test failed: %s\n", failure.what());
        return 1;
    }
    QDir(scratch.path).removeRecursively();
    // An empty path tells the guard that there is nothing left to remove.
    scratch.path.clear();

    // QSaveFile puts the new content in place only at commit, so a failed write does not leave a
    // partial report under the final name.
    QSaveFile out(reportFile);
    const QByteArray json = QJsonDocument(report).toJson(QJsonDocument::Indented);
    // The conditions run from left to right and stop at the first failure, so commit is reached
    // only after a complete write.
    if (!out.open(QIODevice::WriteOnly) || out.write(json) != json.size() || !out.commit()) {
        std::fprintf(stderr, "TARVLauncher self-test: cannot write the report to %s: %s\n", qPrintable(reportFile),
                     qPrintable(out.errorString()));
        return 1;
    }
    return 0;
}

}  // namespace tarv
