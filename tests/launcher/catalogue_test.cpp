#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace tarv {
namespace {

using test::readJsonLines;
using test::Scratch;
using test::waitUntil;
using test::writeFile;

// Gives the text the planned script prints, so the model has to parse it as it would real output.
QString out(const QJsonObject& o) { return QString::fromUtf8(test::json(o)); }

// Starts one script run and waits until the model is idle. The callback keeps the pointer, so the
// flag must outlive the run. Callers read the flag straight after this returns, which means the
// completion must have run by the time the model stops being busy. A failed ASSERT here leaves
// only this helper, not the calling test.
void runCatalogue(LauncherModel& model, const QString& mode, bool quiet, bool* completed = nullptr) {
    model.signedCatalogue(mode, quiet, [completed] {
        if (completed) *completed = true;
    });
    ASSERT_TRUE(waitUntil([&] { return !model.catalogueBusy(); }));
}

TEST(SignedCatalogue, PendingCountsOnlyAnIntegerNumberOfNewRecords) {
    // Only a whole JSON number counts: the string "7" and 2.5 both give 0, and so does a missing
    // key. 1e300 does not fit an int and is held at INT_MAX instead of wrapping. In the last row
    // the output is valid but the exit code is 3, so its 7 records are ignored.
    struct Case {
        QJsonObject answer;
        int records;
        const char* statusKey;
    } cases[] = {
        {{{"stdout", out({{"new_records", 7}})}}, 7, "newDiscoveries"},
        {{{"stdout", out({{"new_records", 0}})}}, 0, ""},
        {{{"stdout", out({})}}, 0, ""},
        {{{"stdout", out({{"new_records", "7"}})}}, 0, ""},
        {{{"stdout", out({{"new_records", 2.5}})}}, 0, ""},
        {{{"stdout", out({{"new_records", 1e300}})}}, INT_MAX, "newDiscoveries"},
        {{{"stdout", out({{"new_records", 7}})}, {"exit", 3}}, 0, ""},
    };
    for (const Case& c : cases) {
        // A fresh folder and model for each row, so a count or status from one answer cannot pass
        // for the result of the next.
        Scratch scratch;
        QDir().mkpath(scratch.support);
        scratch.planCatalogue({{"pending", c.answer}});
        auto model = scratch.model();
        bool completed = false;
        runCatalogue(*model, "pending", true, &completed);
        EXPECT_TRUE(completed);
        EXPECT_EQ(model->newCatalogueRecords(), c.records) << out(c.answer).toStdString();
        EXPECT_EQ(model->statusKey(), QString(c.statusKey)) << out(c.answer).toStdString();
        EXPECT_TRUE(scratch.responder->alerts.empty());
    }
}

TEST(SignedCatalogue, TheScriptGetsItsModeAndFoldersWithTheLaunchersEnvironment) {
    // Set in this process before the script starts, so finding it in the script's environment
    // proves that the launcher passes its own on. It is unset once the run is over, because later
    // tests share this process.
    qputenv("TARV_TEST_INHERITED", "yes");
    Scratch scratch;
    QDir().mkpath(scratch.support);
    auto model = scratch.model();
    runCatalogue(*model, "update", false);
    qunsetenv("TARV_TEST_INHERITED");
    const auto calls = readJsonLines(scratch.inSupport("catalog-calls.jsonl"));
    // Exactly one call: neither creating the model nor finishing the update starts another run.
    ASSERT_EQ(calls.size(), 1u);
    const QString R = test::fixtureResources();
    QStringList cmdline;
    for (const QJsonValue& v : calls[0].value("cmdline").toArray()) cmdline << v.toString();
    // With -I Python ignores its environment variables and the user's packages, with -S it skips
    // the site module, and with -B it writes no bytecode files beside the scripts.
    EXPECT_EQ(cmdline, (QStringList{R + "/Python/bin/python3.14", "-I", "-S", "-B", R + "/catalog_service.py", "update",
                                    "--resources", R, "--support", scratch.support}));
    EXPECT_EQ(calls[0].value("env").toObject().value("TARV_TEST_INHERITED").toString(), QStringLiteral("yes"));
    // With a null stdin the script cannot wait for input, and with stderr discarded its messages
    // cannot mix with the JSON the model parses from stdout.
    EXPECT_TRUE(calls[0].value("stdin_is_null").toBool());
    EXPECT_TRUE(calls[0].value("stderr_is_null").toBool());
    EXPECT_EQ(model->statusKey(), QStringLiteral("officialUpdated"));
    ASSERT_EQ(scratch.responder->alerts.size(), 1u);
    EXPECT_EQ(scratch.responder->alerts[0].title, model->t("officialUpdated"));
    EXPECT_EQ(scratch.responder->alerts[0].style, AlertStyle::Informational);
}

TEST(SignedCatalogue, EveryKindOfFailureIsReportedUnlessQuiet) {
    const QJsonObject failures[] = {
        {{"exit", 1}},
        {{"stdout", "not json"}},
        {{"stdout", "[1,2]"}},
        {{"stdout", "{\"ok\": tr"}},
        {{"flood", 3 << 20}},      // more output than any result may have
        {{"sleep", 30}},           // never answers within the time limit
    };
    // Each failure runs twice with the same plan, so the only difference between the two results
    // is the quiet flag.
    for (const QJsonObject& failure : failures) {
        for (bool quiet : {false, true}) {
            Scratch scratch;
            QDir().mkpath(scratch.support);
            scratch.planCatalogue({{"update", failure}});
            auto model = scratch.model();
            CaptureLimits limits;
            // Small limits keep the test quick: the script that sleeps for 30 seconds is given up
            // after 1.5, and the flood of 3 << 20 = 3145728 bytes passes the limit of 1048576.
            // They must be set before the run.
            limits.timeout = std::chrono::milliseconds(1500);
            limits.maxOutputBytes = 1 << 20;
            model->setScriptLimits(limits);
            bool completed = false;
            runCatalogue(*model, "update", quiet, &completed);
            EXPECT_TRUE(completed);
            const std::string what = out(failure).toStdString() + (quiet ? " quiet" : "");
            if (quiet) {
                // This is the status text's key, not the model's busy state, which has already
                // ended. A quiet failure leaves the key the run began with and raises no alert.
                EXPECT_EQ(model->statusKey(), QStringLiteral("catalogueBusy")) << what;
                EXPECT_TRUE(scratch.responder->alerts.empty()) << what;
            } else {
                EXPECT_EQ(model->statusKey(), QStringLiteral("catalogueFailed")) << what;
                ASSERT_EQ(scratch.responder->alerts.size(), 1u) << what;
                EXPECT_EQ(scratch.responder->alerts[0].title, model->t("catalogueFailed"));
            }
        }
    }
}

TEST(SignedCatalogue, ContributeShowsTheFileThenOpensTheFormOrReportsNothingToShare) {
    Scratch scratch;
    QDir().mkpath(scratch.support);
    const QString file = scratch.inSupport("Community/contributions/current.jsonl");
    // An empty contribution ends with a status only: no alert is shown, even though the answer
    // names a file.
    scratch.planCatalogue({{"contribute", QJsonObject{{"stdout", out({{"empty", true}, {"file", file}})}}}});
    auto model = scratch.model();
    runCatalogue(*model, "contribute", false);
    EXPECT_EQ(model->statusKey(), QStringLiteral("noDiscoveries"));
    EXPECT_TRUE(scratch.responder->alerts.empty());

    scratch.planCatalogue({{"contribute", QJsonObject{{"stdout", out({{"empty", false}, {"file", file}})}}}});
    // The number is the index of the button to press: 1 is keep and 0 is continue, in the order
    // checked below.
    scratch.responder->alertAnswers = {1};  // keep
    runCatalogue(*model, "contribute", false);
    EXPECT_EQ(model->statusKey(), QStringLiteral("contributionReady"));
    ASSERT_EQ(scratch.responder->alerts.size(), 1u);
    // Refers into the responder's list, so it is read before the next run adds another alert.
    const Alert& alert = scratch.responder->alerts[0];
    EXPECT_EQ(alert.title, model->t("contributionReady"));
    EXPECT_EQ(alert.text, model->t("contributionInstructions"));
    ASSERT_EQ(alert.buttons.size(), 2u);
    EXPECT_EQ(alert.buttons[0].title, model->t("continueGithub"));
    EXPECT_EQ(alert.buttons[1].title, model->t("keep"));
    // Keeping the file must neither reveal it nor open the form.
    EXPECT_TRUE(scratch.responder->revealed.empty());
    EXPECT_TRUE(scratch.responder->urls.empty());

    // The plan from the previous run still stands, so only the pressed button changes and the file
    // and the form must follow from it.
    scratch.responder->alertAnswers = {0};  // continue on GitHub
    runCatalogue(*model, "contribute", false);
    ASSERT_EQ(scratch.responder->revealed.size(), 1u);
    EXPECT_EQ(scratch.responder->revealed[0], file);
    ASSERT_EQ(scratch.responder->urls.size(), 1u);
    const QUrl form = scratch.responder->urls[0];
    // The query is removed to compare the address alone; the template it carries is checked
    // separately below.
    EXPECT_EQ(form.toString(QUrl::RemoveQuery), QStringLiteral(TARV_TEST_ISSUE_URL));
    EXPECT_TRUE(form.path().endsWith("/issues/new"));
    EXPECT_EQ(QUrlQuery(form).queryItemValue("template"), QStringLiteral("shader_contribution.yml"));

    // Neither key: nothing more happens.
    scratch.planCatalogue({{"contribute", QJsonObject{{"stdout", out({{"empty", false}})}}}});
    // Two alerts have been recorded by now, so the list is emptied to let the last check see only
    // this run.
    scratch.responder->alerts.clear();
    runCatalogue(*model, "contribute", false);
    EXPECT_EQ(model->statusKey(), QStringLiteral("catalogueBusy"));
    EXPECT_TRUE(scratch.responder->alerts.empty());
}

TEST(SignedCatalogue, NothingRunsWhileASessionRunsAndTheCompletionIsSkipped) {
    Scratch scratch;
    auto model = scratch.readyModel();
    // The session sleeps for 20 seconds, which keeps it running through all the checks below.
    scratch.planSession({QJsonObject{{"sleep", 20}}});
    model->play();
    ASSERT_TRUE(waitUntil([&] { return model->busy(); }));
    // Being busy only shows that play has begun; this file shows that the session script has
    // started.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(scratch.inSupport("received-session.jsonl")); }));
    // Taken as a baseline, so the later comparison does not depend on whether getting ready or
    // starting to play called the script.
    const auto callsBefore = readJsonLines(scratch.inSupport("catalog-calls.jsonl")).size();
    bool completed = false;
    model->signedCatalogue("update", false, [&] { completed = true; });
    // The refusal is immediate: the model is not busy even right after the call.
    EXPECT_FALSE(model->catalogueBusy());
    model->communityCatalogue(true);
    // The import is refused before the player is asked for a file.
    EXPECT_TRUE(scratch.responder->filePanels.empty());
    // Lets events run for a moment, so a completion or a script call that came late would still be
    // caught.
    test::spin(100);
    EXPECT_FALSE(completed);
    EXPECT_EQ(readJsonLines(scratch.inSupport("catalog-calls.jsonl")).size(), callsBefore);
    model->stop();
    // The limit of 5 seconds is well below the session's 20, so stop has to end the session early.
    // Catalogue work is waited for too, so nothing is still running when the scratch folder goes.
    ASSERT_TRUE(waitUntil([&] { return !model->busy() && !model->catalogueBusy(); }, 5000));
}

TEST(CommunityCatalogue, ImportAndExportRunTheScriptWithTheChosenFile) {
    qputenv("TARV_TEST_INHERITED", "yes");
    Scratch scratch;
    QDir().mkpath(scratch.support);
    const QString chosen = scratch.path("friend.jsonl");
    writeFile(chosen, "{\"pipeline\":2}\n");
    auto model = scratch.model();
    // Queues the path the file panel will return; it must be there before the call opens the
    // panel.
    scratch.responder->fileAnswers = {chosen};
    model->communityCatalogue(true);
    // The status is set before the call returns, while the script's result is still to come.
    EXPECT_EQ(model->statusKey(), QStringLiteral("catalogueBusy"));
    ASSERT_TRUE(waitUntil([&] { return !model->catalogueBusy(); }));
    ASSERT_EQ(scratch.responder->filePanels.size(), 1u);
    EXPECT_EQ(scratch.responder->filePanels[0].title, model->t("importShaders"));
    EXPECT_EQ(scratch.responder->filePanels[0].extension, QStringLiteral("jsonl"));
    const QString R = test::fixtureResources();
    // Reads the file anew on each call, so it gives the import's arguments first and the export's
    // after the second run.
    auto cmdline = [&] {
        QStringList c;
        for (const QJsonValue& v :
             test::readJsonObject(scratch.inSupport("received-community-catalog.json")).value("cmdline").toArray())
            c << v.toString();
        return c;
    };
    // The import gets the chosen file, the folder for imported catalogues and the bundled
    // catalogue; the export below gets the support folder, the target and the same bundled
    // catalogue.
    EXPECT_EQ(cmdline(), (QStringList{R + "/Python/bin/python3.14", "-I", "-S", "-B", R + "/community_catalog.py",
                                      "import", chosen, scratch.inSupport("Community/imported"),
                                      R + "/CommunityCatalog.jsonl"}));
    const QJsonObject received = test::readJsonObject(scratch.inSupport("received-community-catalog.json"));
    // Unlike the signed catalogue's script, this one has its errors captured with its output,
    // because a failure shows that text to the player.
    EXPECT_TRUE(received.value("stdout_is_stderr").toBool()) << "output and errors share one pipe";
    EXPECT_FALSE(received.value("stdout_is_null").toBool());
    EXPECT_EQ(received.value("env").toObject().value("TARV_TEST_INHERITED").toString(), QStringLiteral("yes"));
    EXPECT_EQ(test::readFile(scratch.inSupport("Community/imported/friend.jsonl")), QByteArray("{\"pipeline\":2}\n"));
    EXPECT_EQ(model->statusKey(), QStringLiteral("catalogueReady"));
    ASSERT_EQ(scratch.responder->alerts.size(), 1u);
    EXPECT_EQ(scratch.responder->alerts[0].title, model->t("catalogueReady"));
    EXPECT_EQ(scratch.responder->alerts[0].text, model->t("catalogueNote"));

    const QString target = scratch.path("out/mine.jsonl");
    // The folder has to exist, since the script is expected to write the target into it.
    QDir().mkpath(scratch.path("out"));
    scratch.responder->fileAnswers = {target};
    model->communityCatalogue(false);
    ASSERT_TRUE(waitUntil([&] { return !model->catalogueBusy(); }));
    EXPECT_EQ(scratch.responder->savePanelNames.back(), QStringLiteral("TARV-CUSA04817-1.02-catalogue.jsonl"));
    EXPECT_EQ(scratch.responder->filePanels.back().title, model->t("exportShaders"));
    EXPECT_EQ(cmdline(), (QStringList{R + "/Python/bin/python3.14", "-I", "-S", "-B", R + "/community_catalog.py",
                                      "export", scratch.support, target, R + "/CommunityCatalog.jsonl"}));
    EXPECT_TRUE(QFile::exists(target));
    qunsetenv("TARV_TEST_INHERITED");

    // A cancelled panel runs nothing.
    const auto alerts = scratch.responder->alerts.size();
    // No new answer has been queued since the export, and the responder then acts as if the player
    // cancelled.
    model->communityCatalogue(true);
    EXPECT_FALSE(model->catalogueBusy());
    EXPECT_EQ(scratch.responder->alerts.size(), alerts);
}

TEST(CommunityCatalogue, AFailedImportShowsTheScriptsWholeOutputAndClearsTheStatus) {
    Scratch scratch;
    QDir().mkpath(scratch.support);
    // The script fixture reads its output and exit code from this file; it stays in force for
    // later runs until it is written again.
    writeFile(scratch.inSupport("fixture-community-catalog.json"),
              test::json({{"output", "Catalogue line 3 is not valid JSON\n"}, {"exit", 2}}));
    writeFile(scratch.path("bad.jsonl"), "x");
    auto model = scratch.model();
    scratch.responder->fileAnswers = {scratch.path("bad.jsonl")};
    model->communityCatalogue(true);
    ASSERT_TRUE(waitUntil([&] { return !model->catalogueBusy(); }));
    // The status is cleared because the alert carries the whole message.
    EXPECT_EQ(model->statusKey(), QString());
    ASSERT_EQ(scratch.responder->alerts.size(), 1u);
    EXPECT_EQ(scratch.responder->alerts[0].title, model->t("importFailedTitle"));
    // The text is passed on unchanged, down to its final line break.
    EXPECT_EQ(scratch.responder->alerts[0].text, QStringLiteral("Catalogue line 3 is not valid JSON\n"));

    // A script that fails without a word still gets a message.
    writeFile(scratch.inSupport("fixture-community-catalog.json"), test::json({{"exit", 1}}));
    scratch.responder->fileAnswers = {scratch.path("bad.jsonl")};
    model->communityCatalogue(true);
    ASSERT_TRUE(waitUntil([&] { return !model->catalogueBusy(); }));
    // Alerts add up over the test, so the second failure is at index 1 and the export's at index
    // 2.
    ASSERT_EQ(scratch.responder->alerts.size(), 2u);
    EXPECT_EQ(scratch.responder->alerts[1].text, model->t("catalogueFailed"));

    // A failed export says so, not that the game could not start.
    scratch.responder->fileAnswers = {scratch.path("mine.jsonl")};
    // The plan with exit code 1 still applies, so the export fails as well, and its title must
    // differ from the import's.
    model->communityCatalogue(false);
    ASSERT_TRUE(waitUntil([&] { return !model->catalogueBusy(); }));
    ASSERT_EQ(scratch.responder->alerts.size(), 3u);
    EXPECT_EQ(scratch.responder->alerts[2].title, model->t("exportFailedTitle"));
}

TEST(CatalogueGuide, TheGuideOpensInThePlayersLanguage) {
    Scratch scratch;
    auto model = scratch.model();
    const QString base = QStringLiteral(TARV_TEST_GUIDE_BASE_URL);
    EXPECT_TRUE(base.endsWith("docs/"));
    for (const auto& [language, document] : {std::pair{"en", "community-shaders.md"},
                                              std::pair{"pt-BR", "community-shaders.pt-BR.md"},
                                              std::pair{"es", "community-shaders.es.md"}}) {
        // Changes a copy of the current preferences, so only the language differs when they are
        // set again.
        Preferences prefs = model->prefs();
        prefs.language = language;
        model->setPrefs(prefs);
        model->openCatalogueGuide();
        // Stops before back() is called on an empty list, which would be undefined behaviour.
        ASSERT_FALSE(scratch.responder->urls.empty());
        EXPECT_EQ(scratch.responder->urls.back(), QUrl(base + document));
    }
    model->setShowCatalogueGuide(true);
    EXPECT_TRUE(model->showCatalogueGuide());
}

}  // namespace
}  // namespace tarv
