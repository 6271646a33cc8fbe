/*
 * Drives a session from play() to its end against a fixture script that follows a plan and records
 * what it was given. A test plans its runs before play(), lets the event loop turn while it waits,
 * then compares the model's status, alerts and preferences with the files left in the support
 * folder. The first play of a launch passes through a catalogue refresh, the session and, unless
 * the session failed, a pending catalogue step. Waits therefore look at both busy() and
 * catalogueBusy(). Status decoding, failure messages, graphics adoption and log naming are also
 * tested by direct calls.
 */
#include "platform.h"
#include "preparation.h"
#include "scripts.h"
#include "session_process.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarv {
namespace {

using test::readFile;
using test::readJsonLines;
using test::Scratch;
using test::waitUntil;
using test::writeFile;

// Builds the plan for one run of the script; planSession takes a list of them, used up one per
// session. An empty list of fields gives a run that simply ends well.
QJsonObject run(std::initializer_list<QPair<QString, QJsonValue>> fields) {
    QJsonObject o;
    for (const auto& f : fields) o.insert(f.first, f.second);
    return o;
}

QJsonObject status(const char* phase) { return QJsonObject{{"phase", phase}}; }

// Returns the second argument of each recorded catalogue call, in call order, so that a test can
// compare the whole sequence, such as refresh then pending.
QStringList catalogueModes(const Scratch& scratch) {
    QStringList modes;
    for (const QJsonObject& call : readJsonLines(scratch.inSupport("catalog-calls.jsonl")))
        modes << call.value("argv").toArray().at(1).toString();
    return modes;
}

// Plays and waits for the session and the quiet catalogue step after it to end.
void playToEnd(LauncherModel& model) {
    model.play();
    // Waiting for the start first keeps the next wait from succeeding before the session has
    // begun. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(waitUntil([&] { return model.busy(); })) << "the session did not start";
    ASSERT_TRUE(waitUntil([&] { return !model.busy() && !model.catalogueBusy(); }));
}

// Overrides environment variables for the length of a scope. A null value removes the variable,
// whereas an empty string sets it to empty. Declare it before the code that reads the environment,
// and list each name once: values are put back in list order, so a repeated name would end up with
// its first override.
class EnvironmentGuard {
public:
    EnvironmentGuard(std::initializer_list<QPair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            // Has to be recorded before the change below; the flag tells a variable that was empty
            // from one that was unset.
            saved_.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
            if (value)
                qputenv(name, value);
            else
                qunsetenv(name);
        }
    }
    ~EnvironmentGuard() {
        for (const auto& s : saved_) {
            if (s.set)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }

private:
    struct Saved {
        // A bare pointer that is used again in the destructor, so the name must outlive the guard,
        // as a literal does.
        const char* name;
        bool set;
        QByteArray value;
    };
    std::vector<Saved> saved_;
};

TEST(PlaySession, SessionScriptGetsTheExactCommandLineEnvironmentStreamsAndFolder) {
    Scratch scratch;
    // The folder is created as well, because a TMPDIR that doesn't exist is replaced by /tmp. The
    // bytes stay in a local variable since the guard below is given a pointer into them.
    const QByteArray userTemp = QFile::encodeName(scratch.path("player-temporary"));
    QDir().mkpath(scratch.path("player-temporary"));
    EnvironmentGuard env({{"HOME", "/home/tarv-player"}, {"TMPDIR", userTemp.constData()},
                          {"DISPLAY", ":42"}, {"XAUTHORITY", "/run/x/auth"}, {"XDG_RUNTIME_DIR", "/run/user/4242"},
                          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/4242/bus"}, {"WAYLAND_DISPLAY", nullptr},
                          {"LANG", "pt_BR.UTF-8"}, {"PATH", "/opt/evil/bin:/usr/bin"},
                          {"TARV_TEST_PRIVATE", "must not leak"}});
    // Most values differ from the defaults, so a command line built from defaults would not match.
    Preferences prefs;
    prefs.language = "es";
    prefs.resolution = "1080";
    prefs.upscaling = "quality";
    prefs.cap = "0";
    prefs.hud = false;
    prefs.shortcuts = true;
    prefs.gamePath = scratch.dump;
    writeFile(scratch.inSupport("preferences.json"), encodePreferences(prefs));
    auto model = scratch.model();
    playToEnd(*model);

    const auto received = readJsonLines(scratch.inSupport("received-session.jsonl"));
    ASSERT_EQ(received.size(), 1u);
    const QJsonObject& r = received[0];
    const QString R = test::fixtureResources(), S = scratch.support;
    // Compared as a whole, so the order of the options counts too. The switches become digits: hud
    // false is "0" and shortcuts true is "1". The flags -I, -S and -B keep the user's Python
    // settings and site packages out and stop bytecode files from being written.
    QStringList expectedArgs = {R + "/Python/bin/python3.14", "-I", "-S", "-B", R + "/session.py",
                                "--resources", R, "--support", S, "--game", scratch.dump,
                                "--resolution", "1080", "--upscaling", "quality", "--cap", "0", "--hud", "0",
                                "--language", "es", "--shortcuts", "1", "--textures", "original"};
    QStringList cmdline;
    for (const QJsonValue& v : r.value("cmdline").toArray()) cmdline << v.toString();
    EXPECT_EQ(cmdline, expectedArgs);
    EXPECT_EQ(r.value("flags").toArray(), (QJsonArray{1, 1, 1}));

    // The complete environment is compared, so one leaked variable fails the test. HOME is passed
    // on, while PATH and LANG are fixed values that replace the /opt/evil/bin path and the pt_BR
    // locale set above.
    QJsonObject expectedEnv{{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
                            {"HOME", "/home/tarv-player"},
                            {"LANG", "en_US.UTF-8"}};
#if defined(__APPLE__)
    // macOS: the four variables alone; TMPDIR is the per-user folder the system assigns.
    expectedEnv.insert("TMPDIR", platform::userTemporaryFolder());
#else
    // Linux: the user's TMPDIR, and the desktop session's variables that are set (WAYLAND_DISPLAY is not).
    expectedEnv.insert("TMPDIR", QString::fromUtf8(userTemp));
    expectedEnv.insert("DISPLAY", ":42");
    expectedEnv.insert("XAUTHORITY", "/run/x/auth");
    expectedEnv.insert("XDG_RUNTIME_DIR", "/run/user/4242");
    expectedEnv.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/4242/bus");
#endif
    // Comparing text makes a mismatch readable in the output. QJsonObject keeps its keys sorted,
    // so the order of the inserts above plays no part.
    EXPECT_EQ(test::json(r.value("env").toObject()).toStdString(), test::json(expectedEnv).toStdString());

    // A process sees its working folder with symbolic links resolved, so the expected path is
    // resolved the same way.
    EXPECT_EQ(r.value("cwd").toString(), QFileInfo(S).canonicalFilePath());
    EXPECT_TRUE(r.value("stdin_is_null").toBool());
    EXPECT_FALSE(r.value("stdout_is_null").toBool());
    // Output and errors share one destination, which keeps their lines in order in the session
    // log.
    EXPECT_TRUE(r.value("stdout_is_stderr").toBool());
    EXPECT_EQ(r.value("pgid").toInt(), r.value("pid").toInt()) << "the script leads a process group of its own";
    // In a separate group, the script isn't hit by a signal meant for the launcher's group, such
    // as Ctrl-C in a terminal.
    EXPECT_NE(r.value("pgid").toInt(), static_cast<int>(getpgrp()));
    EXPECT_EQ(r.value("descriptors").toArray(), (QJsonArray{0, 1, 2})) << "no launcher descriptor is inherited";

    const QStringList logs = QDir(scratch.inSupport("Logs")).entryList(QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    // The time is written with dashes where a colon would usually stand, and the Z marks UTC.
    EXPECT_TRUE(QRegularExpression("^session-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\dZ\\.log$").match(logs[0]).hasMatch())
        << logs[0].toStdString();
    EXPECT_TRUE(readFile(scratch.inSupport("Logs/" + logs[0])).contains("fixture session started"));
    EXPECT_EQ(model->statusKey(), QStringLiteral("finished"));
    EXPECT_TRUE(scratch.responder->alerts.empty());
}

#if !defined(__APPLE__)
TEST(PlaySession, ScriptsTemporaryFolderIsTheUsersWhenItExistsElseTmp) {
    Scratch scratch;
    QDir().mkpath(scratch.path("tmp"));
    // These arrays own the text that the cases point into, so they must live as long as the loop.
    // The first ends in a slash, which the expected result lacks.
    const QByteArray existing = QFile::encodeName(scratch.path("tmp") + "/"), missing = QFile::encodeName(scratch.path("gone"));
    struct Case {
        const char* tmpdir;
        QString expected;
    } cases[] = {
        {existing.constData(), scratch.path("tmp")},
        {missing.constData(), "/tmp"},
        {"", "/tmp"},
        {nullptr, "/tmp"},
    };
    for (const Case& c : cases) {
        EnvironmentGuard env({{"TMPDIR", c.tmpdir}});
        EXPECT_EQ(platform::userTemporaryFolder(), c.expected) << (c.tmpdir ? c.tmpdir : "<unset>");
    }
}
#endif

TEST(PlaySession, ThePollShowsEachPhaseAndIgnoresHalfWrittenOrInvalidStatus) {
    Scratch scratch;
    // Checks the default on a model that is constructed directly, where no test has set another
    // interval.
    EXPECT_EQ(LauncherModel(scratch.support, test::fixtureResources(), scratch.responder).pollInterval(),
              std::chrono::milliseconds(500));
    auto model = scratch.readyModel();
    // Left over from an earlier run. It must not appear in the sequence of phases below.
    writeFile(scratch.inSupport("preparation-status.json"), test::json(status("stale_from_last_run")));
    // The bar follows fraction, 0.25, and not 12/345, which would be about 0.03; the two counts
    // feed only the text.
    QJsonObject generating{{"phase", "generating"}, {"fraction", 0.25}, {"completed", 12}, {"total", 345}};
    // Each sleep leaves time for several polls, so a phase can't slip by unseen. The cut-off JSON,
    // the numeric phase and the run of brackets must leave the last good phase on show, which is
    // why none of them adds an entry to the expected keys.
    scratch.planSession({run({{"phases", QJsonArray{
                                  QJsonObject{{"status", status("checking")}, {"sleep", 0.5}},
                                  QJsonObject{{"raw", "{\"phase\": \"genera"}, {"sleep", 0.25}},
                                  QJsonObject{{"status", generating}, {"sleep", 0.5}},
                                  QJsonObject{{"status", QJsonObject{{"phase", "compiling"}, {"completed", 5}}},
                                              {"sleep", 0.5}},
                                  QJsonObject{{"status", QJsonObject{{"phase", 7}}}, {"sleep", 0.2}},
                                  QJsonObject{{"status", QJsonObject{{"phase", "linking"}, {"fraction", 7.5}}},
                                              {"sleep", 0.3}},
                                  QJsonObject{{"raw", QString(5000, '[')}, {"sleep", 0.2}},
                              }},
                              {"game", QJsonObject{{"profile", "Profiles/3840x2160-60"}, {"sleep", 0.6}}}})});
    // Each entry is key|detail|progress|flags, with "-" for no progress, R for running and B for
    // busy. Repeated notifications without a visible change are dropped.
    QStringList seen;
    QString generatingLine;
    bool progressWhileGenerating = false;
    QObject::connect(model.get(), &LauncherModel::stateChanged, [&] {
        const QString entry = model->statusKey() + "|" + model->progressDetail() + "|" +
                              (model->progress() ? QString::number(*model->progress()) : "-") + "|" +
                              (model->running() ? "R" : "") + (model->busy() ? "B" : "");
        if (seen.isEmpty() || seen.last() != entry) seen << entry;
        if (model->statusKey() == "generating") {
            generatingLine = model->statusLine();
            progressWhileGenerating = model->progress() == 0.25;
        }
    });
    playToEnd(*model);
    // One phase may leave several entries as its detail, progress or flags change. Taking the part
    // before the first bar and merging neighbours reduces them to the sequence of phases.
    const QStringList keys = [&] {
        QStringList k;
        for (const QString& e : seen)
            if (k.isEmpty() || k.last() != e.section('|', 0, 0)) k << e.section('|', 0, 0);
        return k;
    }();
    // The key is empty before play() and again between the catalogue check and the session.
    // "running" comes from the planned game and not from a phase in the status file.
    EXPECT_EQ(keys, (QStringList{"", "checkingOfficial", "", "starting", "checking", "generating", "compiling", "linking",
                                 "running", "finished"}))
        << seen.join("  ").toStdString();
    EXPECT_EQ(generatingLine, QStringLiteral("Recompiling for Apple Silicon… 12/345"));
    EXPECT_TRUE(progressWhileGenerating);
    // A completed count without a total gives no detail, and without a fraction there is no
    // progress.
    EXPECT_TRUE(seen.contains("compiling||-|B")) << seen.join("  ").toStdString();
    EXPECT_TRUE(seen.contains("running||-|RB")) << seen.join("  ").toStdString();
    EXPECT_TRUE(seen.contains("linking||1|B")) << "a fraction past 1 shows as complete";
    EXPECT_FALSE(model->running());
    EXPECT_FALSE(model->progress());
    EXPECT_TRUE(scratch.responder->alerts.empty());
}

// The poll runs on the main thread, so a read that waited for a writer would freeze the window. A
// FIFO has to count as no file at all, which leaves the resolution at its default.
TEST(PlaySession, FifosInPlaceOfTheFilesThePollReadsNeverStallIt) {
    Scratch scratch;
    auto model = scratch.readyModel();
    for (const char* name : {"active-profile.txt", "runtime-graphics.json"})
        ASSERT_EQ(::mkfifo(QFile::encodeName(scratch.inSupport(name)).constData(), 0600), 0) << name;
    scratch.planSession({run({{"sleep", 0.3}})});
    playToEnd(*model);
    EXPECT_EQ(model->statusKey(), QStringLiteral("finished"));
    EXPECT_EQ(model->prefs().resolution, QStringLiteral("2160"));
}

// A pid that named a process which has ended since.
pid_t endedProcess() {
    const pid_t pid = ::fork();
    // Leaves through _exit so that the child runs none of the test program's exit handlers and
    // flushes none of its buffers.
    if (pid == 0) ::_exit(0);
    // Collecting the child matters: until then it stays as a zombie, whose pid still looks alive
    // to a probe with signal 0.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

TEST(PlaySession, RunMarkersLeftByAnEarlierSessionNeverMeanTheGameRuns) {
    // Each case satisfies one condition and breaks the other: the old marker names this very test
    // process, which is alive, and the fresh one names a process that is gone. A marker has to be
    // both recent and live to count.
    struct Case {
        const char* what;
        pid_t pid;
        bool old;  // written an hour before the session, else during it
    } cases[] = {
        {"an old marker naming a live process", ::getpid(), true},
        {"a fresh marker naming an ended process", endedProcess(), false},
    };
    for (const Case& c : cases) {
        Scratch scratch;
        auto model = scratch.readyModel();
        // The launcher finds this file through active-profile.txt, which names the folder it lies
        // in.
        const QString marker = scratch.path("profile/.native-test.pid");
        auto writeMarkers = [&] {
            writeFile(scratch.inSupport("active-profile.txt"), QFile::encodeName(scratch.path("profile")));
            writeFile(marker, QByteArray::number(c.pid));
        };
        if (c.old) {
            writeMarkers();
            QFile file(marker);
            // The file has to be open before its time can be set.
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        }
        scratch.planSession({run({{"sleep", 20}})});
        model->play();
        ASSERT_TRUE(waitUntil([&] { return model->sessionPid() != 0; })) << c.what;
        // Written after the script has started, so the marker's time falls within the session and
        // its dead pid is the sole reason to ignore it.
        if (!c.old) writeMarkers();
        test::spin(300);  // several polls
        EXPECT_FALSE(model->running()) << c.what;
        model->stop();
        ASSERT_TRUE(waitUntil([&] { return !model->busy() && !model->catalogueBusy(); }, 5000));
        // Also shows that the game never counted as running, as a stop would then end in
        // "finished".
        EXPECT_EQ(model->statusKey(), QStringLiteral("cancelled")) << c.what;
    }
}

TEST(PlaySession, ARelativeSupportFolderIsMadeAbsoluteForTheScript) {
    Scratch scratch;
    const QString before = QDir::currentPath();
    // The working folder belongs to the whole process, so it is put back before the assertions
    // that could leave the test early.
    ASSERT_TRUE(QDir::setCurrent(scratch.dir.path()));
    Preferences prefs;
    prefs.gamePath = scratch.dump;
    writeFile(scratch.inSupport("preferences.json"), encodePreferences(prefs));
    // Relative and with a redundant step, this must come out as the clean absolute path. The
    // script is started inside S, where a relative "S" would mean S/S.
    auto model = std::make_unique<LauncherModel>(QStringLiteral("S/../S"), test::fixtureResources(), scratch.responder);
    model->setPollInterval(std::chrono::milliseconds(40));
    EXPECT_EQ(model->support(), scratch.support);
    playToEnd(*model);
    QDir::setCurrent(before);
    const auto received = readJsonLines(scratch.inSupport("received-session.jsonl"));
    ASSERT_EQ(received.size(), 1u) << "the script looked for S inside S";
    const QJsonArray argv = received[0].value("argv").toArray();
    // Looks up the option by name and takes the argument after it, so other options may move.
    EXPECT_EQ(argv.at(argv.toVariantList().indexOf("--support") + 1).toString(), scratch.support);
    EXPECT_EQ(model->statusKey(), QStringLiteral("finished"));
}

TEST(PlaySession, AnUnusableSupportFolderGivesOneAlertThatNamesIt) {
    Scratch scratch;
    writeFile(scratch.path("blocker"), "a file where a folder should be");
    // The parent is a regular file, so this folder can't be created.
    const QString support = scratch.path("blocker/S");
    LauncherModel model(support, test::fixtureResources(), scratch.responder);
    // Set in memory, because there is no folder to load a file from.
    Preferences prefs = model.prefs();
    prefs.gamePath = scratch.dump;
    model.setPrefs(prefs);
    for (int press = 1; press <= 2; ++press) {
        model.play();
        ASSERT_TRUE(waitUntil([&] { return !model.catalogueBusy() && scratch.responder->alerts.size() >= size_t(press); }));
        // Leaves time for a second alert to turn up, since both the catalogue step and the session
        // could trip over the same folder.
        test::spin(100);
        ASSERT_EQ(scratch.responder->alerts.size(), size_t(press)) << "one alert per press";
        const Alert& alert = scratch.responder->alerts.back();
        EXPECT_EQ(alert.title, model.t("saveFailedTitle"));
        EXPECT_TRUE(alert.text.startsWith(support + ": ")) << alert.text.toStdString();
        EXPECT_FALSE(model.busy());
        EXPECT_EQ(model.statusKey(), QStringLiteral("failed"));
    }
}

TEST(PlaySession, TheFirstPlayOfALaunchRefreshesTheOfficialCatalogueFirstEvenWhenItFails) {
    Scratch scratch;
    // An exit code of 1 and output that isn't JSON: the refresh fails in two ways at once.
    scratch.planCatalogue({{"refresh", QJsonObject{{"exit", 1}, {"stdout", "oops"}}}});
    auto model = scratch.readyModel();
    EXPECT_FALSE(model->catalogueCheckedThisLaunch());
    playToEnd(*model);
    EXPECT_TRUE(model->catalogueCheckedThisLaunch());
    // Even a failed refresh uses up the check for this launch, so the second play below adds just
    // another "pending".
    EXPECT_EQ(catalogueModes(scratch), (QStringList{"refresh", "pending"}));
    playToEnd(*model);
    EXPECT_EQ(catalogueModes(scratch), (QStringList{"refresh", "pending", "pending"}));
    EXPECT_EQ(readJsonLines(scratch.inSupport("received-session.jsonl")).size(), 2u);
    EXPECT_TRUE(scratch.responder->alerts.empty()) << "a quiet refresh fails silently";
}

TEST(PlaySession, AFolderGoneDuringTheCatalogueCheckAsksAgainAndLeavesNoCheckOnTheStatusLine) {
    Scratch scratch;
    // Keeps the refresh going long enough to delete the game folder after play() has accepted it.
    scratch.planCatalogue({{"refresh", QJsonObject{{"sleep", 0.3}}}});
    auto model = scratch.readyModel();
    model->play();
    EXPECT_EQ(model->statusKey(), QStringLiteral("checkingOfficial"));
    ASSERT_TRUE(QDir(scratch.dump).removeRecursively());
    ASSERT_TRUE(waitUntil([&] { return !model->catalogueBusy(); }));
    // The folder is checked again once the refresh ends. No answer is planned for the panel, so no
    // session starts, and the status must fall back from the check to the message about the lost
    // folder.
    EXPECT_EQ(scratch.responder->folderPanels.size(), 1u);
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(model->statusKey(), QString());
    EXPECT_EQ(model->statusLine(), model->t("lost"));
}

TEST(PlaySession, PlayWhileBusyStartsNothingAndStopDuringPreparationCancels) {
    Scratch scratch;
    auto model = scratch.readyModel();
    // Far longer than the test, so the run can end only through stop().
    scratch.planSession({run({{"sleep", 20}})});
    model->play();
    // The pid alone says that a process exists; the record says that the script got as far as
    // reading its arguments.
    ASSERT_TRUE(waitUntil([&] { return model->sessionPid() != 0 && QFile::exists(scratch.inSupport("received-session.jsonl")); }));
    // Both calls must be refused while a session is busy: the log of received sessions stays at
    // one line and no shader clearing begins.
    model->play();
    model->clearShaders();
    EXPECT_FALSE(model->clearingShaders());
    test::spin(100);
    EXPECT_EQ(readJsonLines(scratch.inSupport("received-session.jsonl")).size(), 1u);
    model->stop();
    EXPECT_TRUE(model->stopping());
    ASSERT_TRUE(waitUntil([&] { return !model->busy(); }, 5000));
    EXPECT_EQ(model->statusKey(), QStringLiteral("cancelled"));
    EXPECT_TRUE(QFile::exists(scratch.inSupport("fixture-session-interrupted")));
    EXPECT_TRUE(scratch.responder->alerts.empty());
    ASSERT_TRUE(waitUntil([&] { return !model->catalogueBusy(); }));
    // A cancelled session is still followed by the pending step, unlike a failed one.
    EXPECT_EQ(catalogueModes(scratch).last(), QStringLiteral("pending"));
}

TEST(PlaySession, StoppingWhileTheGameRunsEndsAsFinished) {
    Scratch scratch;
    auto model = scratch.readyModel();
    scratch.planSession({run({{"game", QJsonObject{{"profile", scratch.path("profile")}, {"sleep", 20}}}})});
    model->play();
    // Waiting for running() and not merely busy() is what separates this case from the cancelled
    // one: once the game is up, stopping it is a normal end.
    ASSERT_TRUE(waitUntil([&] { return model->running(); }));
    EXPECT_EQ(model->statusKey(), QStringLiteral("running"));
    model->stop();
    ASSERT_TRUE(waitUntil([&] { return !model->busy(); }, 5000));
    EXPECT_EQ(model->statusKey(), QStringLiteral("finished"));
    EXPECT_TRUE(scratch.responder->alerts.empty());
}

TEST(PlaySession, AScriptThatIgnoresTheInterruptLeavesTheLauncherResponsive) {
    Scratch scratch;
    auto model = scratch.readyModel();
    scratch.planSession({run({{"interrupt", "ignore"}, {"sleep", 20}})});
    model->play();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(scratch.inSupport("received-session.jsonl")); }));
    model->stop();  // the script ignores SIGINT before it reports in
    // The timer can fire only while the event loop turns. In 400 ms at 10 ms about 40 ticks are
    // possible, and asking for 5 leaves room for a slow machine.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    test::spin(400);
    EXPECT_GE(ticks, 5) << "the main thread kept running";
    // The interrupt had no effect, so the session is still there. SIGKILL, which no process can
    // ignore, then ends it.
    EXPECT_TRUE(model->busy());
    ::kill(model->sessionPid(), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return !model->busy(); }, 5000));
    // The same signal without a stop() counts as a failure, as the next test shows; the request
    // made earlier turns it into a cancellation.
    EXPECT_EQ(model->statusKey(), QStringLiteral("cancelled"));
    EXPECT_TRUE(scratch.responder->alerts.empty());
}

TEST(PlaySession, EachFailureShowsItsMessage) {
    struct Case {
        QJsonObject plan;
        const char* key;
    };
    auto failed = [](const char* code) {
        return QJsonObject{{"phase", "failed"}, {"error_code", code}};
    };
    // A known text in the log outranks the status: the first case reports disk_space and still
    // shows runtime_aot. An error code counts only in phase "failed", so the one beside "linking"
    // is ignored. A run with neither falls back to runtime_failed.
    const std::vector<Case> cases = {
        {run({{"log", QJsonArray{"STOP: ARM64 AOT coverage gap at 0x1234"}},
              {"final_status", failed("disk_space")}, {"exit", 30}}), "runtime_aot"},
        {run({{"log", QJsonArray{"DUMP_VERSION: incompatible"}}, {"exit", 1}}), "dump_version"},
        {run({{"final_status", failed("dump_version")}, {"exit", 1}}), "dump_version"},
        {run({{"final_status", failed("dump_missing")}, {"exit", 1}}), "dump_missing"},
        {run({{"final_status", failed("disk_space")}, {"exit", 1}}), "disk_space"},
        {run({{"final_status", failed("prepare_failed")}, {"exit", 1}}), "prepare_failed"},
        {run({{"final_status", failed("architecture")}, {"exit", 1}}), "architecture"},
        {run({{"final_status", failed("accepted_invalid")}, {"exit", 1}}), "accepted_invalid"},
        {run({{"final_status", failed("accepted_changed")}, {"exit", 1}}), "accepted_changed"},
        {run({{"final_status", failed("accepted_busy")}, {"exit", 1}}), "accepted_busy"},
        {run({{"final_status", failed("a_code_without_text")}, {"exit", 1}}), "a_code_without_text"},
        {run({{"final_status", QJsonObject{{"phase", "linking"}, {"error_code", "disk_space"}}}, {"exit", 1}}),
         "runtime_failed"},
        {run({{"log", QJsonArray{"Host fault"}}, {"exit", 1}}), "runtime_failed"},
        {run({{"signal", SIGKILL}}), "runtime_failed"},
    };
    Scratch scratch;
    auto model = scratch.readyModel();
    QJsonArray runs;
    // One model plays all the cases, so the planned runs must stand in the same order as the
    // cases.
    for (const Case& c : cases) runs.append(c.plan);
    scratch.planSession(runs);
    for (const Case& c : cases) {
        // Makes the count below apply to this run alone.
        scratch.responder->alerts.clear();
        playToEnd(*model);
        EXPECT_EQ(model->statusKey(), QStringLiteral("failed")) << c.key;
        ASSERT_EQ(scratch.responder->alerts.size(), 1u) << c.key;
        EXPECT_EQ(scratch.responder->alerts[0].title, model->t("errorTitle"));
        EXPECT_EQ(scratch.responder->alerts[0].text, model->t(QString::fromUtf8(c.key))) << c.key;
    }
    // A failed session runs no catalogue step after it.
    EXPECT_EQ(catalogueModes(scratch), QStringList{"refresh"});
}

TEST(PlaySession, FailureKeyTakesTheFirstMatchingRule) {
    // Filled by position, with the error code fifth; a field inserted before it in
    // PreparationState would shift these values.
    PreparationState diskSpace{"failed", {}, {}, {}, QString("disk_space"), {}, {}};
    PreparationState notFailed{"linking", {}, {}, {}, QString("disk_space"), {}, {}};
    PreparationState noCode{"failed", {}, {}, {}, {}, {}, {}};
    PreparationState emptyCode{"failed", {}, {}, {}, QString(""), {}, {}};
    // In the second case the coverage text comes after the version text and still wins, so the
    // order of the rules decides and not the position in the log.
    struct Case {
        const char* log;
        std::optional<PreparationState> state;
        const char* key;
    } cases[] = {
        {"STOP: ARM64 AOT coverage gap", diskSpace, "runtime_aot"},
        {"x DUMP_VERSION: incompatible\nARM64 AOT coverage gap", std::nullopt, "runtime_aot"},
        {"DUMP_VERSION: incompatible", diskSpace, "dump_version"},
        {"", diskSpace, "disk_space"},
        {"Host fault", std::nullopt, "runtime_failed"},
        {"", notFailed, "runtime_failed"},
        {"", noCode, "runtime_failed"},
        {"", emptyCode, "runtime_failed"},  // an empty code names no message
    };
    for (const Case& c : cases) EXPECT_EQ(failureKey(QString::fromUtf8(c.log), c.state), QString(c.key)) << c.log;
}

TEST(PlaySession, StatusDecodingRequiresAPhaseAndTheRightTypes) {
    // One field of the wrong type rejects the whole state, even with a valid phase beside it.
    // Counts must be whole numbers, so 1.5 fails.
    EXPECT_FALSE(decodePreparationState("{}"));
    EXPECT_FALSE(decodePreparationState(R"({"phase":1})"));
    EXPECT_FALSE(decodePreparationState(R"({"phase":"x","fraction":"half"})"));
    EXPECT_FALSE(decodePreparationState(R"({"phase":"x","completed":1.5})"));
    EXPECT_FALSE(decodePreparationState(R"({"phase":"x","error_code":3})"));
    EXPECT_FALSE(decodePreparationState(R"(["phase"])"));
    EXPECT_FALSE(decodePreparationState(R"({"phase":"x")"));
    // Keys the decoder doesn't know are ignored, whatever their type.
    const auto state = decodePreparationState(R"({"phase":"generating","completed":12,"total":345,"other":[]})");
    ASSERT_TRUE(state);
    // The leading space lets the detail be appended directly to the phase text, as in "… 12/345"
    // on the status line.
    EXPECT_EQ(progressDetail(*state), QStringLiteral(" 12/345"));
    EXPECT_EQ(progressDetail(*decodePreparationState(R"({"phase":"x","completed":12})")), QString());
}

TEST(PlaySession, GraphicsChangedInTheGameAreAdoptedOnlyFromAValidFile) {
    // The file holds indexes, not names: resolution 1 is "1080" and scaling 3 is "performance".
    // Both are required, and one out of range or not whole leaves the preferences untouched. The
    // cap is "60" only for the number 60; missing or given as text, it becomes "0" although the
    // default is "60". A missing hud keeps its value.
    struct Case {
        const char* file;
        bool applied;
        const char* resolution;
        const char* upscaling;
        const char* cap;
        bool hud;
    } cases[] = {
        {R"({"resolution":1,"scaling":3})", true, "1080", "performance", "0", true},
        {R"({"resolution":0,"scaling":1,"cap":60,"hud":false})", true, "720", "quality", "60", false},
        {R"({"resolution":2,"scaling":2,"cap":"60"})", true, "1440", "balanced", "0", true},
        {R"({"resolution":4,"scaling":0})", false, "2160", "native", "60", true},
        {R"({"resolution":1})", false, "2160", "native", "60", true},
        {R"({"resolution":1.5,"scaling":0})", false, "2160", "native", "60", true},
        {R"([1,2])", false, "2160", "native", "60", true},
    };
    for (const Case& c : cases) {
        Preferences prefs;
        EXPECT_EQ(applyRuntimeGraphics(c.file, prefs), c.applied) << c.file;
        EXPECT_EQ(prefs.resolution, c.resolution) << c.file;
        EXPECT_EQ(prefs.upscaling, c.upscaling) << c.file;
        EXPECT_EQ(prefs.cap, c.cap) << c.file;
        EXPECT_EQ(prefs.hud, c.hud) << c.file;
    }
    // At the end of a session the model saves what it adopted.
    Scratch scratch;
    auto model = scratch.readyModel();
    // The first run writes a graphics file and the second writes none, which the last part of the
    // test needs.
    scratch.planSession(
        {run({{"graphics", QJsonObject{{"resolution", 1}, {"scaling", 3}, {"shortcuts", false}}}}), run({})});
    playToEnd(*model);
    EXPECT_EQ(model->prefs().resolution, QStringLiteral("1080"));
    // Read from disk, because the model's own copy wouldn't show that it had been saved.
    const auto saved = decodePreferences(readFile(scratch.inSupport("preferences.json")));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->upscaling, QStringLiteral("performance"));
    EXPECT_EQ(saved->cap, QStringLiteral("0"));
    EXPECT_FALSE(saved->shortcuts);

    // The file stays behind; a later session in which the game wrote nothing keeps the window's choice.
    model->changePrefs([](Preferences& p) { p.resolution = "2160"; });
    playToEnd(*model);
    EXPECT_EQ(model->prefs().resolution, QStringLiteral("2160"));
    EXPECT_EQ(decodePreferences(readFile(scratch.inSupport("preferences.json")))->resolution, QStringLiteral("2160"));
}

TEST(PlaySession, AScriptThatCannotStartShowsTheSystemErrorAndLeavesTheModelIdle) {
    Scratch scratch;
    const QString bare = scratch.path("R-without-python");
    QDir().mkpath(bare);
    // With the script present, the missing interpreter is the one thing that can stop the start.
    QFile::copy(test::fixtureResources() + "/session.py", bare + "/session.py");
    Preferences prefs;
    prefs.gamePath = scratch.dump;
    writeFile(scratch.inSupport("preferences.json"), encodePreferences(prefs));
    auto model = scratch.model(bare);
    model->play();
    // Waits for the alert and not through playToEnd, which expects to see busy() turn true.
    ASSERT_TRUE(waitUntil([&] { return !model->catalogueBusy() && !scratch.responder->alerts.empty(); }));
    EXPECT_FALSE(model->busy());
    // No process came into being, so no pid may remain for a later stop() to signal.
    EXPECT_EQ(model->sessionPid(), 0);
    EXPECT_EQ(model->statusKey(), QStringLiteral("failed"));
    // The text comes from the system and isn't one of the launcher's own translated messages.
    EXPECT_EQ(scratch.responder->alerts[0].text, QString::fromLocal8Bit(strerror(ENOENT)));
}

TEST(PlaySession, PlayWithoutAValidFolderOpensThePanelFirst) {
    Scratch scratch;
    auto model = scratch.model();
    // No answer is planned yet, so the panel opens and play() goes no further.
    model->play();
    EXPECT_EQ(scratch.responder->folderPanels.size(), 1u);
    EXPECT_FALSE(model->busy());
    EXPECT_FALSE(model->catalogueBusy());
    // The answer is the scratch folder and not scratch.dump itself, yet the model must accept it
    // and carry on from the panel to the refresh within the same play().
    scratch.responder->folderAnswers = {scratch.dir.path()};
    model->play();
    EXPECT_TRUE(model->valid());
    EXPECT_TRUE(model->catalogueBusy()) << "the refresh before the first session";
    // The two flags were false before play() as well, so the file is what proves that a session
    // took place.
    ASSERT_TRUE(waitUntil([&] { return !model->busy() && !model->catalogueBusy() &&
                                       QFile::exists(scratch.inSupport("fixture-session-ended")); }));
}

TEST(PlaySession, SessionLogsAreCreatedExclusivelyWithASuffixForATakenName) {
    Scratch scratch;
    QDir().mkpath(scratch.inSupport("Logs"));
    writeFile(scratch.inSupport("Logs/session-2026-12-25T18-04-05Z.log"), "first session");
    QString path;
    // Returns an open descriptor that the caller must close, and reports through path the name it
    // really used.
    const int fd = createSessionLog(scratch.inSupport("Logs"), "session-2026-12-25T18-04-05Z.log", path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("session-2026-12-25T18-04-05Z-2.log"));
    EXPECT_EQ(readFile(scratch.inSupport("Logs/session-2026-12-25T18-04-05Z.log")), QByteArray("first session"));
    // The time passed in is UTC, and its single digits are padded: 18:04:05 becomes 18-04-05.
    EXPECT_EQ(sessionLogName(QDateTime(QDate(2026, 12, 25), QTime(18, 4, 5), Qt::UTC)),
              QStringLiteral("session-2026-12-25T18-04-05Z.log"));

    // Two sessions within the same second keep two logs.
    auto model = scratch.readyModel();
    scratch.planSession({run({}), run({})});
    playToEnd(*model);
    playToEnd(*model);
    // Two files from the direct call above and one for each session, whether or not both sessions
    // fell within one second.
    EXPECT_EQ(QDir(scratch.inSupport("Logs")).entryList(QDir::Files).size(), 4);
}

TEST(PlaySession, TheBuiltResourceFolderRunsTheSystemPython) {
    const QString built = QStringLiteral(TARV_BUILD_RESOURCES);
    // Both sides are cleaned so that a trailing slash or a redundant step in either path doesn't
    // matter.
    EXPECT_EQ(QDir::cleanPath(platform::defaultResourceFolder()), QDir::cleanPath(built));
    const QFileInfo python(scripts::python(built));
    EXPECT_TRUE(python.isSymLink());
    EXPECT_EQ(python.symLinkTarget(), QStringLiteral(TARV_SYSTEM_PYTHON3));
    EXPECT_TRUE(python.isExecutable());
}

TEST(PlaySession, QuittingTheLauncherNeverEndsARunningSession) {
    Scratch scratch;
    pid_t pid = 0;
    {
        // The model lives only in this block, so its destructor runs while the script is still
        // asleep.
        auto model = scratch.readyModel();
        scratch.planSession({run({{"sleep", 0.8}})});
        model->play();
        // The script must have started before the model goes away, or the test would say nothing
        // about a running session.
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(scratch.inSupport("received-session.jsonl")); }));
        pid = model->sessionPid();
        ASSERT_GT(pid, 0);
    }
    test::spin(50);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(scratch.inSupport("fixture-session-ended")); }, 5000))
        << "the session was cut short";
    int status = 0;
    // The script is a child of this test process, so its exit status can be collected here.
    // Getting its pid back shows that nothing else has collected it, and exit code 0 that it ended
    // by itself and not by a signal.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace tarv
