/*
 * Checks how a model turns preferences.json in the support folder into a Preferences value and how
 * save() turns it back into a file. A typical test puts bytes on disk through a Scratch, builds a
 * model on that folder, then compares prefs() or the files that save() leaves. The file has to be
 * in place before scratch.model() is called, since prefs() is read straight after. Other tests
 * cover the alert for a failed save, the default support folder and the bookmark that finds the
 * game folder again.
 */
#include "platform.h"
#include "preferences.h"
#include "test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tarv {
namespace {

using test::readFile;
using test::Scratch;
using test::writeFile;

// The whole Preferences value is compared, so a case also fails when loading alters a field that
// its JSON doesn't mention.
struct LoadCase {
    const char* name;
    QByteArray file;
    Preferences expected;
};

// Starts from a default value, so a case spells out the fields that differ and thereby asserts the
// defaults for the rest.
Preferences with(std::function<void(Preferences&)> change) {
    Preferences p;
    change(p);
    return p;
}

TEST(Preferences, LoadingFillsDefaultsNormalizesAndHonoursLegacyFrameGeneration) {
    // A string that is not a known choice costs just its own field: resolution "480" becomes
    // "2160" and cap "30" becomes "60". A legacy framegen of "3" overrides the stored cap "0" with
    // "60", while "0" leaves the cap alone.
    const LoadCase cases[] = {
        {"only a folder", R"({"gamePath":"/example"})", with([](Preferences& p) { p.gamePath = "/example"; })},
        {"legacy framegen forces the cap", R"({"framegen":"3","cap":"0","upscaling":"balanced"})",
         with([](Preferences& p) { p.upscaling = "balanced"; })},
        {"framegen outside 1-3 keeps the cap", R"({"framegen":"0","cap":"0"})", with([](Preferences& p) { p.cap = "0"; })},
        {"unknown values fall back", R"({"language":"fr","resolution":"480","upscaling":"x","cap":"30","textures":"8x"})",
         Preferences()},
        {"2x without a texture pack", R"({"textures":"2x"})", Preferences()},
        {"every field", R"({"language":"es","resolution":"1080","upscaling":"quality","textures":"original","cap":"0","hud":false,"shortcuts":false,"gamePath":"/g"})",
         with([](Preferences& p) {
             // The file's textures value "original" equals the default, so it needs no line here.
             p.language = "es";
             p.resolution = "1080";
             p.upscaling = "quality";
             p.cap = "0";
             p.hud = false;
             p.shortcuts = false;
             p.gamePath = "/g";
         })},
        {"null counts as missing", R"({"language":null,"hud":null})", Preferences()},
        {"unknown keys are ignored", R"({"future":[1,2],"language":"pt-BR"})",
         with([](Preferences& p) { p.language = "pt-BR"; })},
    };
    for (const LoadCase& c : cases) {
        // A new folder for each case keeps the file of the previous one out of the result.
        Scratch scratch;
        writeFile(scratch.inSupport("preferences.json"), c.file);
        auto model = scratch.model();
        EXPECT_EQ(model->prefs(), c.expected) << c.name;
    }
}

// The loaded framegen "3" has already turned cap "0" into "60", so the saved object carries the
// result and drops the old key. While unset, gamePath and bookmark are left out altogether; once
// set they follow as the last two fields.
TEST(Preferences, SavingWritesOneCompactObjectInFieldOrderWithoutLegacyKeys) {
    Scratch scratch;
    writeFile(scratch.inSupport("preferences.json"), R"({"framegen":"3","cap":"0","upscaling":"balanced"})");
    auto model = scratch.model();
    ASSERT_TRUE(model->save());
    EXPECT_EQ(readFile(scratch.inSupport("preferences.json")),
              QByteArray(R"({"language":"en","resolution":"2160","upscaling":"balanced","textures":"original",)"
                         R"("cap":"60","hud":true,"shortcuts":true})"));
    Preferences prefs = model->prefs();
    prefs.gamePath = QStringLiteral("/a \"quoted\" path/ü");
    // The explicit length keeps the leading zero byte, which would otherwise end the string. Bytes
    // 00 01 fe encode to "AAH+", whose plus sign pins the standard Base64 alphabet and not the URL
    // one.
    prefs.bookmark = QByteArray("\x00\x01\xfe", 3);
    model->setPrefs(prefs);
    ASSERT_TRUE(model->save());
    EXPECT_TRUE(readFile(scratch.inSupport("preferences.json"))
                    .endsWith(R"("gamePath":"/a \"quoted\" path/ü","bookmark":"AAH+"})"));
}

TEST(Preferences, EverySavedFieldIsReadBackByANewModel) {
    Scratch scratch;
    // The value "2x" survives loading only beside a TexturePack folder, so this test builds a
    // resource folder that has one and links the interpreter and script from the fixture.
    QDir().mkpath(scratch.path("R-with-pack/TexturePack"));
    for (const char* entry : {"Python", "session.py"})
        QFile::link(QDir(test::fixtureResources()).filePath(entry), scratch.path("R-with-pack/") + entry);
    auto first = scratch.model(scratch.path("R-with-pack"));
    EXPECT_EQ(first->prefs().language, QStringLiteral("en"));  // first start on an empty S
    Preferences prefs;
    prefs.language = "es";
    prefs.resolution = "1080";
    prefs.upscaling = "balanced";
    prefs.cap = "0";
    prefs.hud = false;
    prefs.shortcuts = false;
    prefs.textures = "2x";
    prefs.gamePath = scratch.dump;
    // A real bookmark is needed because loading resolves it; arbitrary bytes would not lead back
    // to scratch.dump.
    prefs.bookmark = platform::createBookmark(scratch.dump);
    ASSERT_TRUE(prefs.bookmark);
    first->setPrefs(prefs);
    ASSERT_TRUE(first->save());

    // A second model on the same support folder can know these values only from the file.
    auto again = scratch.model(scratch.path("R-with-pack"));
    EXPECT_EQ(again->prefs(), prefs);
    EXPECT_TRUE(again->valid());
    // Without the texture pack the same file loads with the original textures.
    auto plain = scratch.model();
    EXPECT_EQ(plain->prefs().textures, QStringLiteral("original"));
    EXPECT_EQ(plain->prefs().language, QStringLiteral("es"));
}

// Unlike an unknown string, a wrong type or broken syntax rejects the whole file: the truncated
// case holds a complete "language":"es", yet the language stays at its default.
TEST(Preferences, UnreadableFileGivesDefaultsAndIsKeptBesideTheNextSave) {
    // Well-formed JSON of a little over 2 MiB (2 << 20 bytes of text), so its size is what is
    // tested and not its syntax.
    const QByteArray huge = "{\"language\":\"" + QByteArray(2 << 20, 'a') + "\"}";
    // Nested 100000 levels deep, which must end in a refusal and not in an exhausted stack.
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    const QByteArray cases[] = {
        "{not json",
        R"({"language":"es","resolution":"10)",  // truncated
        R"({"hud":"yes"})",                        // wrong type
        R"({"language":5})",
        R"({"gamePath":["/x"]})",
        R"({"bookmark":"***"})",                   // not Base64
        R"({"framegen":3})",
        R"(["language","es"])",                    // not an object
        "",
        huge,
        deep,
        QByteArray("\xff\xfe\x00{", 4),
    };
    for (const QByteArray& bytes : cases) {
        Scratch scratch;
        writeFile(scratch.inSupport("preferences.json"), bytes);
        auto model = scratch.model();
        EXPECT_EQ(model->prefs(), Preferences()) << bytes.left(40).toStdString();
        ASSERT_TRUE(model->save());
        // The original bytes have to survive unchanged, even when the file was empty.
        EXPECT_EQ(readFile(scratch.inSupport("preferences.unreadable.json")), bytes) << bytes.left(40).toStdString();
        EXPECT_EQ(readFile(scratch.inSupport("preferences.json")), encodePreferences(Preferences()));
        // Only the first save after loading sets the file aside.
        ASSERT_TRUE(model->save());
        EXPECT_FALSE(QFile::exists(scratch.inSupport("preferences.unreadable-2.json")));
    }
}

// Opening a FIFO for reading normally blocks until a writer appears, and here none ever does.
TEST(Preferences, AFifoInPlaceOfTheFileNeitherStallsLoadingNorIsLost) {
    Scratch scratch;
    QDir().mkpath(scratch.support);
    ASSERT_EQ(::mkfifo(QFile::encodeName(scratch.inSupport("preferences.json")).constData(), 0600), 0);
    auto model = scratch.model();
    EXPECT_EQ(model->prefs(), Preferences());
    ASSERT_TRUE(model->save());
    // Something exists under the kept name but is no regular file: the FIFO itself was moved
    // aside, without an attempt to copy its contents.
    EXPECT_FALSE(QFileInfo(scratch.inSupport("preferences.unreadable.json")).isFile());
    EXPECT_TRUE(QFileInfo::exists(scratch.inSupport("preferences.unreadable.json")));
    EXPECT_EQ(readFile(scratch.inSupport("preferences.json")), encodePreferences(Preferences()));
}

TEST(Preferences, AnEarlierKeptFileIsNeverOverwritten) {
    Scratch scratch;
    writeFile(scratch.inSupport("preferences.unreadable.json"), "first");
    writeFile(scratch.inSupport("preferences.json"), "second");
    auto model = scratch.model();
    ASSERT_TRUE(model->save());
    EXPECT_EQ(readFile(scratch.inSupport("preferences.unreadable.json")), QByteArray("first"));
    EXPECT_EQ(readFile(scratch.inSupport("preferences.unreadable-2.json")), QByteArray("second"));
}

TEST(Preferences, AFailedSaveShowsTheErrorAlertAndKeepsTheOptionsInMemory) {
    Scratch scratch;
    // With a plain file at the folder's path, nothing can be created beneath it, so the save must
    // fail.
    writeFile(scratch.support, "a file where the support folder should be");
    auto model = scratch.model();
    Preferences prefs = model->prefs();
    // Changing the language before the save shows that the alert uses the options in memory: its
    // texts below are Portuguese although nothing was stored.
    prefs.language = "pt-BR";
    model->setPrefs(prefs);
    EXPECT_FALSE(model->save());
    ASSERT_EQ(scratch.responder->alerts.size(), 1u);
    const Alert& alert = scratch.responder->alerts[0];
    // The title says what failed, the text where: a failed save is no failed start.
    EXPECT_EQ(alert.title, QStringLiteral("Não foi possível salvar as configurações"));
    EXPECT_TRUE(alert.text.startsWith(scratch.support + ": ")) << alert.text.toStdString();
    ASSERT_EQ(alert.buttons.size(), 2u);
    EXPECT_EQ(alert.buttons[0].title, QStringLiteral("OK"));
    EXPECT_EQ(alert.buttons[1].title, QStringLiteral("Abrir logs"));
    EXPECT_EQ(model->prefs().language, QStringLiteral("pt-BR"));
    EXPECT_EQ(readFile(scratch.support), QByteArray("a file where the support folder should be"));
}

TEST(Preferences, ErrorAlertsSecondButtonOpensTheLogsFolder) {
    Scratch scratch;
    auto model = scratch.model();
    // Answers are button indexes, so 1 picks the second button, the one that opens the logs.
    scratch.responder->alertAnswers = {1};
    model->showError(QStringLiteral("Something"));
    ASSERT_EQ(scratch.responder->folders.size(), 1u);
    EXPECT_EQ(scratch.responder->folders[0], scratch.inSupport("Logs"));
    // No session has run in this folder, so showing the logs must create the folder first.
    EXPECT_TRUE(QFileInfo(scratch.inSupport("Logs")).isDir());
    EXPECT_GE(scratch.responder->fronts, 1);
}

TEST(Preferences, TheDefaultSupportFolderIsTarvheimArm64InTheUsersDataFolder) {
    Scratch scratch;
#if defined(__APPLE__)
    EXPECT_EQ(platform::defaultSupportFolder(), QDir::homePath() + "/Library/Application Support/Tarvheim ARM64");
#else
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // Kept apart from the value because an unset variable and an empty one have to be restored
    // differently.
    const bool wasSet = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(scratch.path("data")));
    const QString folder = platform::defaultSupportFolder();
    if (wasSet)
        qputenv("XDG_DATA_HOME", saved);
    else
        qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(folder, scratch.path("data") + "/Tarvheim ARM64");
#endif
}

TEST(Preferences, BookmarkLeadsOnlyToTheSameFolder) {
    Scratch scratch;
    // The real folder will be moved here, away from the path at which the bookmark was made.
    const QString moved = scratch.path("Elsewhere/CUSA04817");
    Preferences prefs;
    prefs.gamePath = QStringLiteral("/stored/path");
    prefs.bookmark = platform::createBookmark(scratch.dump);
    writeFile(scratch.inSupport("preferences.json"), encodePreferences(prefs));
    // This model isn't saved, so the file still says /stored/path, which the last check relies on.
    EXPECT_EQ(scratch.model()->prefs().gamePath, scratch.dump);  // resolving sets the path

    // A different folder at the recorded path does not satisfy the bookmark: the stored path stays.
    ASSERT_TRUE(QDir().mkpath(scratch.path("Elsewhere")));
    ASSERT_TRUE(QDir().rename(scratch.dump, moved));
    // The lookalike has the right contents at the old path but is another folder. Neither it nor
    // the moved original may be adopted.
    test::makeDump(scratch.dump);
    EXPECT_EQ(scratch.model()->prefs().gamePath, QStringLiteral("/stored/path"));
    EXPECT_FALSE(platform::resolveBookmark("garbage"));
}

}  // namespace
}  // namespace tarv
