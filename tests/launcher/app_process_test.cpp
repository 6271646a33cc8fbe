// The TARVLauncher program itself, started as a process the way CI and players start it: the
// self-test report and the window previews.
#include "test_support.h"

#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

namespace tarv {
namespace {

using test::readJsonObject;
using test::Scratch;
using test::writeFile;

QString launcherProgram() { return QStringLiteral(TARV_BINARY_DIR "/bin/TARVLauncher"); }

// The status keeps its -1 until a run has ended, and a crash gives -1 as well, so neither can be
// mistaken for the program's own exit codes 0 and 1.
struct LauncherRun {
    int status = -1;
    QByteArray errors;
};

// Blocks until the program ends, for at most 10 seconds to start and 90 to finish. The child gets
// a copy of this process's environment with only the Qt platform replaced, so no display is
// needed. The two waits use EXPECT, so a failure is recorded and the function still returns a
// result.
LauncherRun runLauncher(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.start(launcherProgram(), arguments);
    EXPECT_TRUE(process.waitForStarted(10000)) << launcherProgram().toStdString();
    EXPECT_TRUE(process.waitForFinished(90000));
    LauncherRun run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.errors = process.readAllStandardError();
    return run;
}

TEST(SelfTest, PassesAndReportsEveryKeyWithItsExpectedValue) {
    Scratch scratch;
    const QString report = scratch.path("report/self-test.json");
    // The report gets a folder of its own, so the listing at the end of the test shows only what
    // the run left there.
    QDir().mkpath(QFileInfo(report).absolutePath());
    const LauncherRun run = runLauncher({"--self-test", report});
    // Stops here on failure, because every check below reads a report that a failed run does not
    // leave behind.
    ASSERT_EQ(run.status, 0) << run.errors.toStdString();

    const QJsonObject r = readJsonObject(report);
    const char* const truths[] = {
        "folder_and_settings_persisted", "missing_folder_detected", "nested_dump_discovery", "preferences_roundtrip",
        "dimensions", "menu_accents_supported", "saved_language_preserved",
        "shader_cache_clear_preserves_saves_settings_aot", "shader_cache_clear_interprocess_session_lock",
        "shader_cache_clear_busy_and_play_guards", "shader_cache_clear_missing_cache_safe",
        "shader_cache_clear_symlink_guards", "executable_consent_localized_and_explicit",
        "shader_cache_clear_preserves_executable_consent",
        // The bundle in the build tree carries both properties and the artwork.
        "retina", "game_mode", "artwork_bundled"};
    // A key missing from the report gives an undefined value, which is not equal to true, so an
    // absent entry fails just as a false one does.
    for (const char* key : truths) EXPECT_EQ(r.value(key), QJsonValue(true)) << key;
    EXPECT_EQ(r.value("languages").toArray(), (QJsonArray{"en", "es", "pt-BR"}));
    // An exact count: when the number of keys changes, this number has to change with it. A
    // missing entry reads as 0 and fails.
    EXPECT_EQ(r.value("translation_keys").toInt(), 118);
    EXPECT_EQ(r.value("first_launch_language").toString(), QStringLiteral("en"));
    // Checked apart from the name below, because a missing entry gives an empty string, which
    // would pass the inequality.
    EXPECT_FALSE(r.value("title_font").toString().isEmpty());
    EXPECT_NE(r.value("title_font").toString(), QStringLiteral("TarvHeim")) << "the bundled title font was not used";
    EXPECT_FALSE(r.value("menu_font").toString().isEmpty());
    // The 17 entries of truths and the five values checked one by one make 22. A new key in the
    // report fails here until the test covers it.
    EXPECT_EQ(r.size(), qsizetype(std::size(truths) + 5));

    // The scratch folder next to the report is gone, and nothing else was left there.
    EXPECT_EQ(QDir(QFileInfo(report).absolutePath()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{"self-test.json"});
}

TEST(SelfTest, AFailedRunLeavesNoReport) {
    // A report path whose folder cannot hold the scratch folder fails at once, with a reason.
    const LauncherRun run = runLauncher({"--self-test", "/proc/self/no-such-folder/report.json"});
    // Exactly 1 means the program reported the failure itself; a crash would show as -1.
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.errors.contains("self-test failed")) << run.errors.toStdString();
}

// Distinct colours in a coarse sample: a blank or single-colour image has one or two.
int distinctColours(const QImage& image) {
    QSet<QRgb> colours;
    // Samples every seventh pixel both ways: 155 columns by 103 rows for a 1080 by 720 image. A
    // null image has no size, so the count is 0.
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7) colours.insert(image.pixel(x, y));
    return int(colours.size());
}

TEST(Preview, RendersTheWindowInEachLanguageAndWithTheGuidePanel) {
    Scratch scratch;
    // Filled by the first pass of the loop, so "en" must stay first in the list: the other
    // languages and the guide panel are compared with it.
    QImage english;
    for (const char* language : {"en", "pt-BR", "es"}) {
        const QString support = scratch.path(QStringLiteral("S-%1").arg(language));
        // The language reaches the program only through this file, so it must be written before
        // the run starts.
        writeFile(support + "/preferences.json", QByteArray("{\"language\":\"") + language + "\"}");
        const QString png = scratch.path(QStringLiteral("%1.png").arg(language));
        const LauncherRun run = runLauncher({"--support", support, "--preview", png});
        ASSERT_EQ(run.status, 0) << language << ": " << run.errors.toStdString();
        const QImage image(png);
        // An unreadable or missing picture loads as a null image of size 0 by 0 and stops the test
        // here, before its pixels are used.
        ASSERT_EQ(image.size(), QSize(1080, 720)) << language;
        EXPECT_GT(distinctColours(image), 200) << language;
        if (english.isNull())
            english = image;
        else
            EXPECT_NE(image, english) << language << " looks the same as English";
    }
    const QString guide = scratch.path("guide.png");
    // Reuses the support folder of the English run, so the language is the same and the panel
    // accounts for the difference in brightness checked below.
    const LauncherRun run = runLauncher({"--support", scratch.path("S-en"), "--preview", guide, "--preview-catalogue"});
    ASSERT_EQ(run.status, 0) << run.errors.toStdString();
    const QImage image(guide);
    ASSERT_EQ(image.size(), QSize(1080, 720));
    EXPECT_GT(distinctColours(image), 50);
    // The panel dims the window: the artwork's bright corner is much darker behind it.
    EXPECT_LT(qGray(image.pixel(1000, 400)) * 2, qGray(english.pixel(1000, 400)));
}

TEST(Preview, AnUnwritablePathFailsWithAClearMessage) {
    Scratch scratch;
    const LauncherRun run = runLauncher({"--support", scratch.support, "--preview", scratch.path("missing/folder/p.png")});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.errors.contains("cannot write the preview")) << run.errors.toStdString();
    // The program must report the error without creating the missing folder on the way.
    EXPECT_FALSE(QFileInfo::exists(scratch.path("missing")));
}

}  // namespace
}  // namespace tarv
