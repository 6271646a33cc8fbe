// The launcher's window and application, driven headless: the quit guard, the option menus, the
// language switch, what is disabled while the launcher is busy, and the guide panel.
#include "app_delegate.h"
#include "controls.h"
#include "guide_view.h"
#include "launcher_model.h"
#include "launcher_view.h"
#include "launcher_window.h"
#include "menu_row.h"
#include "test_support.h"
#include "texts.h"

#include <QAccessible>
#include <QAction>
#include <QCursor>
#include <QEnterEvent>
#include <QJsonArray>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>

#include <csignal>

#include <gtest/gtest.h>

namespace tarv {
namespace {

using test::readJsonObject;
using test::Scratch;
using test::spin;
using test::waitUntil;
using test::writeFile;

// The application launched on a scratch support folder with the fixture scripts; quitting is counted.
struct Launch {
    // Members are destroyed in reverse order, so app goes before the scratch folder and the quits
    // counter. Keep app last, because its quit callback holds this and increments quits.
    Scratch scratch;
    int quits = 0;
    std::unique_ptr<AppDelegate> app;

    // The preferences file has to be on disk before AppDelegate is built on the support folder.
    // With withFolder false nothing is written, which gives the state of a first launch.
    explicit Launch(bool withFolder = true, const CommandLine& line = {}) {
        if (withFolder) {
            Preferences prefs;
            prefs.gamePath = scratch.dump;
            writeFile(scratch.inSupport("preferences.json"), encodePreferences(prefs));
        }
        // The callback stands in for leaving the process: a quit only adds one to the counter, so
        // a test can go on and inspect the model afterwards.
        app = std::make_unique<AppDelegate>(scratch.support, test::fixtureResources(), scratch.responder,
                                            [this](int) { ++quits; });
        app->finishedLaunching(line);
        // A short poll interval keeps the waits in these tests short.
        model().setPollInterval(std::chrono::milliseconds(40));
    }
    // The destructor's body runs while the members still exist, so the model can be stopped and
    // waited for before app and scratch go away.
    ~Launch() {
        // A session still running is interrupted so no script outlives the test.
        if (model().busy()) {
            model().stop();
            waitUntil([&] { return !model().busy(); });
        }
        // This wait comes second because the end of a session can itself start a catalogue step,
        // which would still be using the scratch folder.
        waitUntil([&] { return !model().catalogueBusy(); });
    }
    LauncherModel& model() const { return *app->model(); }
    LauncherView& view() const { return *app->window()->view(); }
    // Looks a text up in the language the model has now. The language tests call translate() with
    // a fixed code instead, so that their expected text does not depend on the model.
    QString t(const char* key) const { return model().t(QString::fromLatin1(key)); }

    // Starts a session that prepares (or runs the game) for 20 seconds.
    void startSession(bool gameRuns) {
        // Twenty seconds is far longer than a test needs, so the session is still there when the
        // checks run and ends by being stopped. When the game is to run, the plan is replaced and
        // the sleep moves inside the "game" object. A failed ASSERT here leaves only this helper;
        // the calling test carries on.
        QJsonObject run{{"sleep", 20}};
        if (gameRuns) run = {{"game", QJsonObject{{"profile", scratch.path("profile")}, {"sleep", 20}}}};
        scratch.planSession(QJsonArray{run});
        view().playButton()->click();
        // Being busy is not enough, since callers read sessionPid() right after this returns and
        // need a real process id.
        ASSERT_TRUE(waitUntil([&] { return model().busy() && model().sessionPid() != 0; }));
        if (gameRuns) {
            ASSERT_TRUE(waitUntil([&] { return model().running(); }));
        }
    }
};

// Signal 0 delivers nothing and only checks that the process exists. The pid > 0 test matters
// because kill() treats 0 and negative values as process groups. A child that has ended but has
// not been reaped still counts as alive, so a false result also shows that it was collected.
bool processAlive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// ---- quit guard -----------------------------------------------------------------------------------

TEST(QuitGuard, IdleQuitsAtOnceWithoutAsking) {
    Launch launch;
    launch.app->quitAction()->trigger();
    EXPECT_EQ(launch.quits, 1);
    EXPECT_TRUE(launch.scratch.responder->alerts.empty());
}

TEST(QuitGuard, PreparingAsksWithThePreparingTextsAndKeepLeavesTheSessionRunning) {
    Launch launch;
    launch.startSession(false);
    const pid_t pid = launch.model().sessionPid();

    // Answers are button indexes, set before the question is asked: 0 is "keep" and 1 is "quit",
    // in the order checked below.
    launch.scratch.responder->alertAnswers = {0};
    launch.app->requestQuit();
    // This must be an ASSERT, because back() on an empty list is undefined.
    ASSERT_EQ(launch.scratch.responder->alerts.size(), 1u);
    // The reference is read only up to the second requestQuit(), which records another alert and
    // may move the stored ones.
    const Alert& alert = launch.scratch.responder->alerts.back();
    EXPECT_EQ(alert.title, launch.t("quitPreparingTitle"));
    EXPECT_EQ(alert.text, launch.t("quitPreparingMessage"));
    ASSERT_EQ(alert.buttons.size(), 2u);
    EXPECT_EQ(alert.buttons[0].title, launch.t("keep"));
    // Return belongs to the button that keeps the session, and the quitting button has no key, so
    // pressing Return by reflex cannot end a session.
    EXPECT_EQ(alert.buttons[0].keyEquivalent, QStringLiteral("\r"));
    EXPECT_EQ(alert.buttons[1].title, launch.t("quit"));
    EXPECT_TRUE(alert.buttons[1].keyEquivalent.isEmpty());

    // Events run for a while before the checks, so a quit or a stop that was merely queued would
    // show up here.
    spin(300);
    EXPECT_EQ(launch.quits, 0);
    EXPECT_TRUE(launch.model().busy());
    EXPECT_FALSE(launch.model().stopping());
    EXPECT_TRUE(processAlive(pid));

    // "Stop" interrupts the script and quits at once, without waiting for it to end.
    launch.scratch.responder->alertAnswers = {1};
    launch.app->requestQuit();
    EXPECT_EQ(launch.quits, 1);
    EXPECT_TRUE(launch.model().stopping());
    // The quit has already been counted while the session is still busy, which shows that quitting
    // did not wait for the script.
    EXPECT_TRUE(launch.model().busy());
    EXPECT_TRUE(waitUntil([&] { return !launch.model().busy(); }));
    EXPECT_FALSE(processAlive(pid));
}

TEST(QuitGuard, WhileTheGameRunsItAsksWithTheGameTexts) {
    Launch launch;
    launch.startSession(true);
    launch.scratch.responder->alertAnswers = {0};
    launch.app->requestQuit();
    ASSERT_EQ(launch.scratch.responder->alerts.size(), 1u);
    // The guard is the same as while preparing, but the texts are another pair: quitTitle and
    // quitMessage in place of quitPreparingTitle and quitPreparingMessage.
    EXPECT_EQ(launch.scratch.responder->alerts[0].title, launch.t("quitTitle"));
    EXPECT_EQ(launch.scratch.responder->alerts[0].text, launch.t("quitMessage"));
    EXPECT_EQ(launch.quits, 0);
    EXPECT_TRUE(launch.model().running());
}

TEST(QuitGuard, ClosingTheWindowAndTheSystemsQuitPassTheGuard) {
    Launch launch;
    launch.startSession(false);
    // One "keep" answer for each of the two attempts below: closing the window and the
    // application's quit event.
    launch.scratch.responder->alertAnswers = {0, 0};
    launch.app->window()->close();
    // sendEvent() delivers the event before it returns, so the event may live on the stack and the
    // alert can be counted on the next line.
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    EXPECT_EQ(launch.scratch.responder->alerts.size(), 2u);
    EXPECT_EQ(launch.quits, 0);
    EXPECT_TRUE(launch.app->window()->isVisible());
    EXPECT_TRUE(launch.model().busy());

    // With the session gone, the same close() goes through and is counted as a quit.
    launch.model().stop();
    ASSERT_TRUE(waitUntil([&] { return !launch.model().busy(); }));
    launch.app->window()->close();
    EXPECT_EQ(launch.quits, 1);
}

TEST(QuitGuard, TheQuitCommandIsCtrlQAndRetitlesWithTheLanguage) {
    Launch launch;
    QAction* quit = launch.app->quitAction();
    EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    // A QAction's shortcut fires only if the action has been added to a widget, so setting the key
    // sequence alone would not be enough.
    EXPECT_TRUE(launch.app->window()->actions().contains(quit));
    EXPECT_EQ(quit->text(), translate("en", "quitMenu"));
    // The action fetched earlier is changed in place, so the same pointer must show the new title.
    launch.view().optionRow("language")->choice()->choose(2);  // Español
    EXPECT_EQ(quit->text(), QStringLiteral("Salir de Tarvheim"));
}

// ---- start -----------------------------------------------------------------------------------------

TEST(FirstLaunch, OpensTheFolderPanelOnlyWithoutAUsableFolder) {
    {
        // Each case has its own block, so one Launch is fully torn down before the next is built.
        Launch launch(false);
        // Running the event loop lets a panel that was queued at launch open before it is counted.
        spin(50);
        EXPECT_EQ(launch.scratch.responder->folderPanels.size(), 1u);
    }
    {
        Launch launch(true);
        spin(50);
        EXPECT_TRUE(launch.scratch.responder->folderPanels.empty());
    }
    {
        CommandLine preview;
        // Nothing can be created below /dev/null, as it is not a directory, so this path cannot
        // leave a file behind.
        preview.preview = QStringLiteral("/dev/null/never-written.png");
        Launch launch(false, preview);
        spin(50);
        EXPECT_TRUE(launch.scratch.responder->folderPanels.empty()) << "a preview never opens a panel";
    }
}

// ---- option menus ---------------------------------------------------------------------------------

TEST(OptionMenus, RowsListTheirValuesAndLabelsInOrder) {
    Launch launch;
    // The selected column holds a value, not a label. Launch sets nothing but gamePath, so these
    // are the choices a user who has changed no option sees.
    const struct {
        const char* key;
        QStringList values;
        QStringList labels;
        QString selected;
    } rows[] = {
        {"resolution", {"720", "1080", "1440", "2160"},
         {"720p · 1280 × 720", "1080p · 1920 × 1080", "1440p · 2560 × 1440", "4K · 3840 × 2160"}, "2160"},
        {"upscaling", {"native", "quality", "balanced", "performance"},
         {"Native", "MetalFX · Quality", "MetalFX · Balanced", "MetalFX · Performance"}, "native"},
        {"framerate", {"60", "0"}, {"60 FPS", "Unlimited"}, "60"},
        {"language", {"pt-BR", "en", "es"}, {"Português brasileiro", "English", "Español"}, "en"},
    };
    // The loop below indexes optionRows() by the table's positions, so a different count has to
    // end the test here.
    ASSERT_EQ(launch.view().optionRows().size(), std::size(rows)) << "no textures row without a texture pack";
    for (size_t i = 0; i < std::size(rows); ++i) {
        MenuRow* row = launch.view().optionRows()[i];
        // Compares pointers: looking a row up by key and by position must give the same widget.
        EXPECT_EQ(row, launch.view().optionRow(rows[i].key)) << rows[i].key;
        EXPECT_EQ(row->label(), launch.t(rows[i].key));
        EXPECT_EQ(row->choice()->values(), rows[i].values) << rows[i].key;
        EXPECT_EQ(row->choice()->titles(), rows[i].labels) << rows[i].key;
        // Turns the selected value into its label through the shared index: "2160" is at index 3
        // of the values, so the shown text must be "4K · 3840 × 2160".
        EXPECT_EQ(row->choice()->currentText(), rows[i].labels[rows[i].values.indexOf(rows[i].selected)]);
        EXPECT_EQ(row->choice()->accessibleName(), launch.t(rows[i].key));
    }
}

TEST(OptionMenus, ChoosingAnOptionSavesItAndUpdatesTheRenderingLine) {
    Launch launch;
    // choose() takes a position in the row's list, not a value: 2 picks "1440" from 720, 1080,
    // 1440, 2160.
    launch.view().optionRow("resolution")->choice()->choose(2);  // 1440
    launch.view().optionRow("upscaling")->choice()->choose(1);   // quality
    launch.view().optionRow("framerate")->choice()->choose(1);   // unlimited
    launch.view().hudToggle()->click();
    // The file is read straight after the clicks with no wait, so each choice has to be written
    // before the click returns.
    const QJsonObject saved = readJsonObject(launch.scratch.inSupport("preferences.json"));
    EXPECT_EQ(saved.value("resolution").toString(), QStringLiteral("1440"));
    EXPECT_EQ(saved.value("upscaling").toString(), QStringLiteral("quality"));
    // The frame rate row is stored under the key "cap", and its "Unlimited" entry is the string
    // "0".
    EXPECT_EQ(saved.value("cap").toString(), QStringLiteral("0"));
    // The fallback of true makes a missing "hud" key fail the check instead of passing as false.
    EXPECT_FALSE(saved.value("hud").toBool(true));
    // The folder was not touched in this test, so it must survive the file being rewritten.
    EXPECT_EQ(saved.value("gamePath").toString(), launch.scratch.dump);
    // The expected line follows from the two choices: 1440p output is 2560 × 1440, and the quality
    // setting gives 0.6625 of each side, which is 1696 × 954 and still 16:9.
    const auto labels = launch.view().findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
        return l->text() == QStringLiteral("Rendering: 1696 × 954  →  1440p output");
    }));
}

TEST(OptionMenus, TheTexturesRowAppearsOnlyWithATexturePack) {
    // Builds the model and view directly instead of through Launch, because the resources folder
    // must be one that this test can add a texture pack to.
    Scratch scratch;
    const QString resources = scratch.path("R");
    // An empty TexturePack directory is enough to bring the row up. It and the preferences are in
    // place before the model is constructed.
    QDir().mkpath(resources + "/TexturePack");
    Preferences prefs;
    prefs.textures = QStringLiteral("2x");
    writeFile(scratch.inSupport("preferences.json"), encodePreferences(prefs));
    LauncherModel model(scratch.support, resources, scratch.responder);
    LauncherView view(model);
    MenuRow* textures = view.optionRow("textures");
    ASSERT_NE(textures, nullptr);
    // The order is resolution, upscaling, framerate, textures, language, so index 3 is the fourth
    // row.
    EXPECT_EQ(view.optionRows()[3], textures) << "textures sits between the frame rate and the language";
    EXPECT_EQ(textures->choice()->values(), (QStringList{"original", "2x"}));
    EXPECT_EQ(textures->choice()->titles(), (QStringList{model.t("originalTextures"), model.t("hdTextures")}));
    EXPECT_EQ(textures->choice()->currentText(), model.t("hdTextures"));
    textures->choice()->choose(0);
    EXPECT_EQ(readJsonObject(scratch.inSupport("preferences.json")).value("textures").toString(),
              QStringLiteral("original"));
}

// ---- language -------------------------------------------------------------------------------------

TEST(LanguageSwitch, ChoosingALanguageRetitlesEveryTextAtOnce) {
    Launch launch;
    // The guide is opened first so that its buttons are on screen when the language changes.
    launch.model().setShowCatalogueGuide(true);
    launch.view().optionRow("language")->choice()->choose(0);  // Português brasileiro
    auto pt = [](const char* key) { return translate("pt-BR", key); };
    LauncherView& view = launch.view();
    // A literal rather than pt("play"): if the translation table fell back to another language,
    // both sides of a lookup would agree and hide it.
    EXPECT_EQ(view.playButton()->text(), QStringLiteral("Jogar"));
    EXPECT_EQ(view.optionRow("resolution")->label(), pt("resolution"));
    EXPECT_EQ(view.optionRow("upscaling")->choice()->titles().first(), pt("native"));
    EXPECT_EQ(view.optionRow("framerate")->choice()->titles().last(), pt("unlimited"));
    // The button reads "change" because a usable folder is set; with a missing folder it reads
    // "choose".
    EXPECT_EQ(view.folderButton()->text(), pt("change"));
    EXPECT_EQ(view.cacheButton()->text(), pt("clearShaders"));
    EXPECT_EQ(view.logsButton()->text(), pt("logs"));
    EXPECT_EQ(view.communityButton()->text(), pt("shaderGuideTitle") + QStringLiteral("…"));
    EXPECT_EQ(view.statusLabel()->text(), pt("found"));
    EXPECT_EQ(view.guide()->keepButton()->text(), pt("keep"));
    EXPECT_EQ(view.guide()->updateButton()->text(), pt("updateOfficial"));
    EXPECT_EQ(launch.app->quitAction()->text(), pt("quitMenu"));
    EXPECT_EQ(readJsonObject(launch.scratch.inSupport("preferences.json")).value("language").toString(),
              QStringLiteral("pt-BR"));
}

// ---- busy -----------------------------------------------------------------------------------------

struct Enabled {
    bool rows, hud, folder, play, community, cache;
};

// Takes a snapshot of what can be used now. The rows flag is true only if every row and its menu
// are enabled, so a false value means that at least one is disabled, not that all are.
Enabled enabledControls(const LauncherView& view) {
    bool rows = true;
    for (MenuRow* row : view.optionRows()) rows = rows && row->isEnabled() && row->choice()->isEnabled();
    return {rows, view.hudToggle()->isEnabled(), view.folderButton()->isEnabled(), view.playButton()->isEnabled(),
            view.communityButton()->isEnabled(), view.cacheButton()->isEnabled()};
}

TEST(BusyWindow, PreparingDisablesTheOptionsAndPlayBecomesCancel) {
    Launch launch;
    LauncherView& view = launch.view();
    Enabled idle = enabledControls(view);
    // Joined with && here and with || in the busy check below, so that in both cases a single
    // control in the wrong state fails the test.
    EXPECT_TRUE(idle.rows && idle.hud && idle.folder && idle.play && idle.community && idle.cache);
    EXPECT_EQ(view.playButton()->symbol(), Symbol::ChevronRight);

    launch.startSession(false);
    Enabled busy = enabledControls(view);
    EXPECT_FALSE(busy.rows || busy.hud || busy.folder || busy.community || busy.cache);
    EXPECT_TRUE(busy.play) << "Play stays enabled so the player can cancel";
    EXPECT_EQ(view.playButton()->text(), launch.t("cancel"));
    EXPECT_EQ(view.playButton()->symbol(), Symbol::StopFill);
    // isVisible() is true only if the parents are shown as well, so this also relies on the window
    // being open.
    EXPECT_TRUE(view.spinner()->isVisible());

    view.playButton()->click();  // a press while preparing stops instead of starting
    EXPECT_TRUE(launch.model().stopping());
    // Waits for the catalogue as well, since a step after the session would keep the community and
    // cache buttons disabled and fail the last check.
    ASSERT_TRUE(waitUntil([&] { return !launch.model().busy() && !launch.model().catalogueBusy(); }));
    EXPECT_EQ(view.playButton()->text(), launch.t("play"));
    EXPECT_EQ(view.statusLabel()->text(), launch.t("cancelled"));
    Enabled after = enabledControls(view);
    EXPECT_TRUE(after.rows && after.hud && after.folder && after.play && after.community && after.cache);
}

TEST(BusyWindow, WhileTheGameRunsPlayReadsStopAndTheSpinnerIsHidden) {
    Launch launch;
    launch.startSession(true);
    // One button has three readings: "play" when idle, "cancel" while preparing and "stop" once
    // the game runs.
    EXPECT_EQ(launch.view().playButton()->text(), launch.t("stop"));
    EXPECT_FALSE(launch.view().spinner()->isVisible());
    EXPECT_EQ(launch.view().statusLabel()->text(), launch.t("running"));
}

TEST(BusyWindow, ACatalogueActionDisablesPlayAndTheCommunityActions) {
    Launch launch;
    // The delay keeps the action running long enough to look at the controls while it is busy.
    launch.scratch.planCatalogue({{"update", QJsonObject{{"sleep", 1.5}}}});
    launch.model().signedCatalogue("update", false);
    ASSERT_TRUE(launch.model().catalogueBusy());
    // A catalogue action the user asked for blocks Play but leaves the option rows and the folder
    // button usable, unlike a session, which disables those and leaves Play enabled.
    Enabled busy = enabledControls(launch.view());
    EXPECT_FALSE(busy.play || busy.community || busy.cache);
    EXPECT_TRUE(busy.rows && busy.folder);
    ASSERT_TRUE(waitUntil([&] { return !launch.model().catalogueBusy(); }));
    EXPECT_TRUE(launch.view().playButton()->isEnabled());
}

TEST(BusyWindow, AHungCatalogueStepNeverHoldsPlayUp) {
    Launch launch;
    LauncherView& view = launch.view();
    // Both steps sleep for 60 seconds, longer than the waits below, so the test can pass only if a
    // press on Play goes on without them.
    launch.scratch.planCatalogue({{"refresh", QJsonObject{{"sleep", 60}}}, {"pending", QJsonObject{{"sleep", 60}}}});
    // The first session has nothing to do and ends by itself; the second stays up so that it can
    // be seen busy.
    launch.scratch.planSession(QJsonArray{QJsonObject{}, QJsonObject{{"sleep", 20}}});
    // The scripts' logs are the evidence: one line for each session received, and for each
    // catalogue call its argv, whose second entry is the mode.
    auto sessions = [&] { return test::readJsonLines(launch.scratch.inSupport("received-session.jsonl")).size(); };
    auto catalogueModes = [&] {
        QStringList modes;
        for (const QJsonObject& call : test::readJsonLines(launch.scratch.inSupport("catalog-calls.jsonl")))
            modes << call.value("argv").toArray().at(1).toString();
        return modes;
    };

    // The refresh before the first session: work is shown, and a second press goes on without it.
    view.playButton()->click();
    ASSERT_TRUE(launch.model().catalogueBusy());
    EXPECT_EQ(view.statusLabel()->text(), launch.t("checkingOfficial"));
    EXPECT_TRUE(view.spinner()->isVisible());
    // Play stays enabled during this automatic step, whereas a requested update disables it.
    EXPECT_TRUE(view.playButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return catalogueModes() == QStringList{"refresh"}; }));  // the script hangs now
    // The script has logged its call by now, so this press meets a step that is really hanging,
    // not one that has yet to start.
    view.playButton()->click();
    // The session count is needed next to !busy(), which would also hold before the session had
    // begun.
    ASSERT_TRUE(waitUntil([&] { return sessions() == 1 && !launch.model().busy(); }, 5000));

    // The step after the session: the same.
    ASSERT_TRUE(waitUntil([&] { return launch.model().catalogueBusy(); }, 2000));
    EXPECT_TRUE(view.spinner()->isVisible());
    EXPECT_TRUE(view.playButton()->isEnabled());
    // Clearing the cache stays blocked during the step even though Play does not.
    EXPECT_FALSE(view.cacheButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return catalogueModes().size() == 2; }));
    view.playButton()->click();
    ASSERT_TRUE(waitUntil([&] { return sessions() == 2 && launch.model().busy(); }, 5000));
    // Drops the 60-second sleeps, because the step after the second session would otherwise hang
    // and the destructor waits for catalogue work to end.
    launch.scratch.planCatalogue({});
    // There is no second "refresh": the second press started its session without repeating the
    // check made before the first.
    EXPECT_EQ(catalogueModes(), (QStringList{"refresh", "pending"}));
}

TEST(BusyWindow, CancelWhileAnApprovalIsRecordedStartsNoSession) {
    Launch launch;
    // The first run reports an unverified dump and exits with 1, which leads to the question
    // answered below. The second entry would keep a wrongly started session busy for 20 seconds,
    // long enough for the checks to notice it.
    launch.scratch.planSession(QJsonArray{QJsonObject{{"final_status", QJsonObject{{"phase", "failed"},
                                                                                    {"error_code", "dump_unverified"},
                                                                                    {"executable_sha256", QString(64, 'a')}}},
                                                      {"exit", 1}},
                                          QJsonObject{{"sleep", 20}}});
    // Slows the recording of the approval by a second, so that the cancel lands while it is still
    // under way.
    writeFile(launch.scratch.inSupport("fixture-community.json"), test::json({{"sleep", 1.0}}));
    launch.scratch.responder->alertAnswers = {1};  // continue anyway
    launch.view().playButton()->click();
    ASSERT_TRUE(waitUntil([&] { return launch.model().statusKey() == "acceptingExecutable"; }));
    EXPECT_EQ(launch.view().playButton()->text(), launch.t("cancel"));
    launch.view().playButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !launch.model().busy(); }, 5000));
    // Gives a session that was queued behind the approval time to start, so that its absence means
    // something.
    spin(200);
    EXPECT_FALSE(launch.model().busy());
    EXPECT_EQ(launch.model().statusKey(), QStringLiteral("cancelled"));
    // One line is the run that failed; a second would mean that the cancelled approval still led
    // to a start.
    EXPECT_EQ(test::readJsonLines(launch.scratch.inSupport("received-session.jsonl")).size(), 1u);
    EXPECT_EQ(launch.view().playButton()->text(), launch.t("play"));
}

TEST(StatusLine, ALongMultiLinePhaseTakesTwoLinesAtMostAndMovesNothing) {
    Launch launch;
    LauncherView& view = launch.view();
    // Measures relative to the view, so the result does not depend on where the window is on the
    // screen.
    auto topOf = [&](QWidget* w) { return w->mapTo(&view, QPoint(0, 0)).y(); };
    QWidget* title = view.findChild<TitleMark*>();
    ASSERT_NE(title, nullptr);
    // Positions and height are taken before the long text arrives, to be compared once it is
    // shown.
    const int titleTop = topOf(title), playTop = topOf(view.playButton()), statusHeight = view.statusLabel()->height();

    QString phase = QStringLiteral("Compiling shader group");
    // Builds 41 lines in all, far more than the label can show.
    for (int i = 0; i < 40; ++i) phase += QStringLiteral("\nline %1 of a script that says far too much").arg(i);
    launch.scratch.planSession(QJsonArray{QJsonObject{
        {"phases", QJsonArray{QJsonObject{{"status", QJsonObject{{"phase", phase}}}, {"sleep", 20}}}}}});
    view.playButton()->click();
    // The model keeps the phase whole, line breaks included; the shortening takes place in the
    // label.
    ASSERT_TRUE(waitUntil([&] { return launch.model().statusKey() == phase; }));
    spin(50);
    const QLabel* status = view.statusLabel();
    const QStringList lines = status->text().split('\n');
    EXPECT_EQ(lines.size(), 2) << "two lines at most, whatever the script wrote";
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Compiling shader group line 0 of")));
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("…")));
    // Measured in the label's own font, so a line that would be cut off at the edge fails.
    for (const QString& line : lines) EXPECT_LE(QFontMetrics(status->font()).horizontalAdvance(line), status->width());
    EXPECT_LE(status->x() + status->width(), 506);
    EXPECT_EQ(status->height(), statusHeight);
    // The tooltip still carries the full text with its line breaks, so what the label leaves out
    // can be read there.
    EXPECT_EQ(status->toolTip(), phase);
    EXPECT_EQ(topOf(title), titleTop);
    EXPECT_EQ(topOf(view.playButton()), playTop);
}

TEST(StatusLine, TheLaunchersOwnStatusTextsFitInEveryLanguage) {
    Launch launch;
    // Texts are set on the label directly, which covers every listed one without having to bring
    // about its state.
    ElidedLabel* status = launch.view().statusLabel();
    const char* const keys[] = {"starting", "running", "finished", "cancelled", "failed", "checkingOfficial",
                                "catalogueBusy", "officialUpdated", "catalogueFailed", "newDiscoveries",
                                "noDiscoveries", "contributionReady", "catalogueReady", "clearingShaders",
                                "shadersCleared", "shadersEmpty", "shadersBusy", "shadersFailed",
                                "acceptingExecutable", "found", "missing", "lost"};
    const char* const phases[] = {"graphics_index", "checking", "scanning", "generating", "compiling", "linking", "ready"};
    for (const QString& language : languageCodes()) {
        QStringList texts;
        for (const char* key : keys) texts << translate(language, key);
        // The long counter makes each phase text about as wide as progress figures are likely to
        // make it.
        for (const char* phase : phases) texts << translate(language, phase) + QStringLiteral(" 123456/654321");
        for (const QString& text : texts) {
            status->setFullText(text);
            // Wrapping turns a space into a line break, so changing breaks back into spaces must
            // give the original text; an ellipsis or a lost word would differ. text() returns a
            // copy, so the label itself is not altered.
            EXPECT_EQ(status->text().replace('\n', ' '), text) << "shortened";
        }
    }
}

TEST(StatusLine, AFolderThatWentMissingIsUnavailableOnTheFolderRowAndTheStatusLine) {
    Launch launch;
    // The folder is deleted after launch, so the saved path still names it but nothing is there.
    ASSERT_TRUE(QDir(launch.scratch.dump).removeRecursively());
    // Has the view look again now, without waiting for anything else to trigger it.
    launch.view().refresh();
    EXPECT_EQ(launch.view().statusLabel()->text(), launch.t("lost"));
    // Two labels are expected to carry the text: the status line and the folder row.
    int shown = 0;
    for (QLabel* label : launch.view().findChildren<QLabel*>()) shown += label->text() == launch.t("lost");
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(launch.view().folderButton()->text(), launch.t("choose"));
}

// ---- option rows ----------------------------------------------------------------------------------

TEST(OptionMenus, ARowsHighlightEndsWhenItsListClosesAwayFromIt) {
    Launch launch;
    MenuRow* row = launch.view().optionRow("resolution");
    // The real pointer is put away from the row, while the enter event below is made up, so the
    // row believes it is hovered when it is not.
    QCursor::setPos(launch.app->window()->mapToGlobal(QPoint(1000, 700)));  // over the artwork
    QEnterEvent enter(QPointF(20, 20), QPointF(20, 20), row->mapToGlobal(QPointF(20, 20)));
    QCoreApplication::sendEvent(row, &enter);
    ASSERT_TRUE(row->hovered());
    // No leave event is sent at any point, so the row has to drop its highlight by itself when the
    // list closes.
    row->choice()->showPopup();
    row->choice()->hidePopup();
    EXPECT_FALSE(row->hovered());
}

// ---- window -----------------------------------------------------------------------------------------

TEST(Window, OpensCentredAndDraggingItsBackgroundMovesIt) {
    Launch launch;
    LauncherWindow* window = launch.app->window();
    // The available area leaves out panels and docks, so the centre may differ from that of the
    // full screen.
    const QRect free = window->screen()->availableGeometry();
    // Within the window frame's margins, which the platform adds once the window is shown.
    EXPECT_LE((window->frameGeometry().center() - free.center()).manhattanLength(), 8);

    const QPoint start = window->pos();
    const QPoint grab(900, 120);  // artwork, no control
    // The events go to the child under the point, as real ones would, so this also checks that the
    // artwork lets a drag reach the window.
    QWidget* target = window->childAt(grab);
    ASSERT_NE(target, nullptr);
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        // The global position is worked out from where the window is at the time of sending. For
        // the move the window has not shifted yet, so the point goes from (900, 120) to (930, 140)
        // and the window must follow by (30, 20).
        QMouseEvent event(type, target->mapFrom(window, at), window->mapToGlobal(at), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
    };
    send(QEvent::MouseButtonPress, grab, Qt::LeftButton);
    send(QEvent::MouseMove, grab + QPoint(30, 20), Qt::LeftButton);
    EXPECT_EQ(window->pos(), start + QPoint(30, 20));
    send(QEvent::MouseButtonRelease, grab + QPoint(30, 20), Qt::NoButton);
}

TEST(Accessibility, ControlsKeepTheirIdentifiersAndAreReadByTheirVisibleText) {
    Launch launch;
    // Switching away from English separates the two kinds of name: object names are fixed
    // identifiers, while accessible names must follow the language.
    launch.view().optionRow("language")->choice()->choose(2);  // Español
    LauncherView& view = launch.view();
    // Asks Qt's accessibility layer, so the test sees the name a screen reader is given and not
    // merely the widget's text.
    auto nameOf = [](QWidget* w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); };
    EXPECT_EQ(view.communityButton()->objectName(), QStringLiteral("communityShaders"));
    EXPECT_EQ(nameOf(view.communityButton()), translate("es", "shaderGuideTitle") + QStringLiteral("…"));
    EXPECT_EQ(view.cacheButton()->objectName(), QStringLiteral("clearShaderCache"));
    EXPECT_EQ(nameOf(view.cacheButton()), translate("es", "clearShaders"));
    EXPECT_EQ(view.guide()->objectName(), QStringLiteral("communityShaderGuide"));
    EXPECT_EQ(nameOf(view.guide()), translate("es", "shaderGuideTitle"));
}

// ---- guide panel ----------------------------------------------------------------------------------

TEST(GuidePanel, TheCommunityButtonOpensItAndGoBackOrEscapeCloseIt) {
    Launch launch;
    LauncherView& view = launch.view();
    EXPECT_EQ(view.communityButton()->objectName(), QStringLiteral("communityShaders"));
    EXPECT_EQ(view.cacheButton()->objectName(), QStringLiteral("clearShaderCache"));
    EXPECT_EQ(view.guide()->objectName(), QStringLiteral("communityShaderGuide"));
    EXPECT_FALSE(view.guideOverlay()->isVisible());

    view.communityButton()->click();
    // The model holds whether the guide is open and the overlay follows it, so both are checked.
    EXPECT_TRUE(launch.model().showCatalogueGuide());
    EXPECT_TRUE(view.guideOverlay()->isVisible());
    view.guide()->keepButton()->click();
    EXPECT_FALSE(launch.model().showCatalogueGuide());
    EXPECT_FALSE(view.guideOverlay()->isVisible());

    view.communityButton()->click();
    // The key goes to a button inside the guide, so Escape has to work from a control within the
    // panel.
    QTest::keyClick(view.guide()->keepButton(), Qt::Key_Escape);
    EXPECT_FALSE(launch.model().showCatalogueGuide());
}

TEST(GuidePanel, UpdateClosesThePanelAndRunsTheUpdate) {
    Launch launch;
    launch.model().setShowCatalogueGuide(true);
    launch.view().guide()->updateButton()->click();
    // The same click both closes the guide and starts the action, so neither check waits.
    EXPECT_FALSE(launch.model().showCatalogueGuide());
    EXPECT_TRUE(launch.model().catalogueBusy());
    ASSERT_TRUE(waitUntil([&] { return !launch.model().catalogueBusy(); }));
    // No catalogue plan is set here, so this is the outcome of the fixture script's default run.
    EXPECT_EQ(launch.model().statusKey(), QStringLiteral("officialUpdated"));
}

// ---- keyboard -------------------------------------------------------------------------------------

TEST(Keyboard, ReturnPressesPlay) {
    Launch launch;
    // The long sleep keeps the session busy until the wait below sees it; the destructor then
    // stops it.
    launch.scratch.planSession(QJsonArray{QJsonObject{{"sleep", 20}}});
    LauncherWindow* window = launch.app->window();
    window->activateWindow();
    // Key handling depends on the window being active, and activation may take effect only after
    // some events have run.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // Sent to the window and not to the Play button, so the test does not hang on that button
    // being the target.
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return launch.model().busy(); }));
}

}  // namespace
}  // namespace tarv
