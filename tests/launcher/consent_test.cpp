/*
 * Follows an executable that failed verification from the question put to the player to the
 * recorded approval. The direct tests check which PreparationState yields a digest and an alert,
 * and that remember throws a Failure carrying a text key unless the script's answer is right. The
 * model tests then drive LauncherModel through whole runs with planned sessions and scripted alert
 * answers. Tests and fixture scripts communicate through files in the Scratch support folder, so a
 * plan must be written before the run that reads it, and the received files show what a script was
 * given.
 */
#include "consent.h"
#include "platform.h"
#include "test_support.h"
#include "texts.h"

#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace tarv {
namespace {

using test::readJsonLines;
using test::Scratch;
using test::waitUntil;
using test::writeFile;

// Has the shape of a SHA-256 digest in hex. The letter a is a valid digit with an upper-case form,
// so the same text can also build the rejected upper-case case.
const QString kDigest = QString(64, 'a');

// By default builds a state that can be approved. Tests spoil one field at a time, so a rejection
// can be traced to that field.
PreparationState unverified(std::optional<QString> sha = kDigest, std::optional<QString> version = QString("01.02")) {
    PreparationState s;
    s.phase = "failed";
    s.errorCode = QString("dump_unverified");
    s.executableSha256 = sha;
    s.reportedAppVersion = version;
    return s;
}

TEST(ExecutableConsent, OnlyAFailedUnverifiedStateWithALowerCaseDigestCanBeApproved) {
    EXPECT_EQ(ExecutableConsent::digest(unverified()), kDigest);
    PreparationState wrongCode = unverified();
    wrongCode.errorCode = QString("dump_version");
    PreparationState notFailed = unverified();
    notFailed.phase = "linking";
    // Each entry is a near miss: 63 or 65 characters instead of 64, upper case, a trailing newline
    // that a loosely anchored pattern would let through, or a good digest with the wrong error
    // code or phase.
    const PreparationState rejected[] = {
        unverified(std::nullopt),          unverified(QString("not-a-digest")),
        unverified(QString(64, 'A')),      unverified(QString(63, 'a')),
        unverified(kDigest + "\n"),        unverified(kDigest + "0"),
        wrongCode,                         notFailed,
    };
    for (const PreparationState& s : rejected) {
        EXPECT_FALSE(ExecutableConsent::digest(s)) << s.executableSha256.value_or("<none>").toStdString();
        EXPECT_FALSE(ExecutableConsent::alert(s, [](const QString& k) { return k; }));
    }
}

TEST(ExecutableConsent, TheQuestionIsLocalisedAndReturnNeverApproves) {
    for (const QString& language : languageCodes()) {
        const auto tr = [&](const QString& key) { return translate(language, key); };
        const auto alert = ExecutableConsent::alert(unverified(), tr);
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->style, AlertStyle::Warning);
        EXPECT_EQ(alert->title, tr("dump_unverified"));
        EXPECT_EQ(alert->text, tr("executableWarning") + "\n\n" + tr("executableRemember") +
                                   "\n\nCUSA04817 · APP_VER 01.02\neboot.bin · SHA-256\n" + kDigest);
        // The size is asserted first because the lines below index both buttons.
        ASSERT_EQ(alert->buttons.size(), 2u);
        EXPECT_EQ(alert->buttons[0].title, tr("cancel"));
        // Return belongs to the cancel button at index 0, and the button that continues has no key
        // at all, so a reflexive key press cannot approve the executable.
        EXPECT_EQ(alert->buttons[0].keyEquivalent, QStringLiteral("\r"));
        EXPECT_EQ(alert->buttons[1].title, tr("continueAnyway"));
        EXPECT_TRUE(alert->buttons[1].keyEquivalent.isEmpty());
    }
    // A missing version does not block the question; the text shows a question mark in its place.
    const auto noVersion = ExecutableConsent::alert(unverified(kDigest, std::nullopt), [](const QString& k) { return k; });
    ASSERT_TRUE(noVersion);
    EXPECT_TRUE(noVersion->text.contains("APP_VER ?\n"));
}

struct RememberCase {
    const char* name;
    QJsonObject plan;  // fixture-community.json; empty approves
    const char* failureKey;  // nullptr: success
};

TEST(ExecutableConsent, RememberSucceedsOnlyWithExitZeroAcceptedAndTheSameDigest) {
    // Well formed but different from kDigest, so only the comparison of the two digests can reject
    // it.
    const QString other = QString(64, 'b');
    auto out = [](const QJsonObject& o) { return QString::fromUtf8(test::json(o)); };
    const RememberCase cases[] = {
        {"approved", {}, nullptr},
        {"accepted but exit 1", {{"stdout", out({{"accepted", true}, {"executable_sha256", kDigest}})}, {"exit", 1}},
         "prepare_failed"},
        {"another digest", {{"stdout", out({{"accepted", true}, {"executable_sha256", other}})}}, "prepare_failed"},
        {"another digest with a code",
         {{"stdout", out({{"accepted", true}, {"executable_sha256", other}, {"error_code", "accepted_changed"}})}},
         "accepted_changed"},
        {"refused with a code", {{"stdout", out({{"accepted", false}, {"error_code", "accepted_busy"}})}, {"exit", 1}},
         "accepted_busy"},
        {"accepted as a string", {{"stdout", out({{"accepted", "true"}, {"executable_sha256", kDigest}})}},
         "prepare_failed"},
        {"not JSON", {{"stdout", "Traceback (most recent call last)"}, {"exit", 1}}, "prepare_failed"},
        {"a JSON array", {{"stdout", "[1]"}}, "prepare_failed"},
        {"no output", {{"stdout", ""}, {"exit", 0}}, "prepare_failed"},
    };
    for (const RememberCase& c : cases) {
        // A new folder for each case keeps one case's plan and recorded approval from affecting
        // the next.
        Scratch scratch;
        QDir().mkpath(scratch.support);
        if (!c.plan.isEmpty()) writeFile(scratch.inSupport("fixture-community.json"), test::json(c.plan));
        QString key;
        try {
            ExecutableConsent::remember(test::fixtureResources(), scratch.support, scratch.dump, kDigest);
        } catch (const ExecutableConsent::Failure& f) {
            key = f.key;
        }
        // When remember returns normally, key stays empty, and a null failureKey is compared as an
        // empty string. One expectation therefore covers both success and failure.
        EXPECT_EQ(key, QString(c.failureKey ? c.failureKey : "")) << c.name;
    }
    // The script's command line, streams and environment.
    Scratch scratch;
    QDir().mkpath(scratch.support);
    ExecutableConsent::remember(test::fixtureResources(), scratch.support, scratch.dump, kDigest);
    // The fixture script leaves a record of its command line, environment and streams in the
    // support folder, which lets the test check the launch from the child's side.
    const QJsonObject r = test::readJsonObject(scratch.inSupport("received-community.json"));
    const QString R = test::fixtureResources();
    QStringList cmdline;
    for (const QJsonValue& v : r.value("cmdline").toArray()) cmdline << v.toString();
    EXPECT_EQ(cmdline, (QStringList{R + "/Python/bin/python3.14", "-I", "-S", "-B", R + "/community.py", "--resources",
                                    R, "--support", scratch.support, "--game", scratch.dump, "--accept-executable",
                                    kDigest}));
    QStringList envNames = r.value("env").toObject().keys();
    // Removing each required name as it is checked leaves only the extras, and the next loop
    // accepts an extra only if it is on the platform's list of passed desktop variables.
    for (const char* name : {"PATH", "HOME", "TMPDIR", "LANG"}) EXPECT_TRUE(envNames.removeOne(name)) << name;
    for (const QString& rest : envNames)
        EXPECT_TRUE(platform::passedDesktopVariables().contains(rest)) << rest.toStdString();
    EXPECT_TRUE(r.value("stdin_is_null").toBool());
    EXPECT_TRUE(r.value("stderr_is_null").toBool());
    EXPECT_FALSE(r.value("stdout_is_null").toBool());
}

// A session plan that ends in an approvable failure. Its version, 01.09, is the one the approving
// test looks for in the alert text.
QJsonObject unverifiedRun() {
    return QJsonObject{{"final_status", QJsonObject{{"phase", "failed"},
                                                    {"error_code", "dump_unverified"},
                                                    {"executable_sha256", kDigest},
                                                    {"reported_app_version", "01.09"}}},
                       {"exit", 1}};
}

// Waits for busy to become true before waiting for it to clear; otherwise the second wait could
// succeed before the run had begun. A failed ASSERT here returns from this helper only, not from
// the calling test.
void playUntilIdle(LauncherModel& model) {
    model.play();
    ASSERT_TRUE(waitUntil([&] { return model.busy(); }));
    ASSERT_TRUE(waitUntil([&] { return !model.busy() && !model.catalogueBusy(); }));
}

TEST(ExecutableConsent, ApprovingRecordsTheDigestAndPreparesAgain) {
    Scratch scratch;
    auto model = scratch.readyModel();
    // The first start fails as unverified and the second, made after the approval, exits with 0.
    scratch.planSession({unverifiedRun(), QJsonObject{{"exit", 0}}});
    scratch.responder->alertAnswers = {1};  // continue anyway
    QStringList keys;
    // Records each status as it changes, because acceptingExecutable is a passing state that
    // finished has replaced by the time the test looks.
    QObject::connect(model.get(), &LauncherModel::statusKeyChanged, [&] { keys << model->statusKey(); });
    model->play();
    // Requires two recorded starts as well as an idle model, so an idle moment before the second
    // start cannot end the wait early.
    ASSERT_TRUE(waitUntil([&] { return readJsonLines(scratch.inSupport("received-session.jsonl")).size() == 2 &&
                                       !model->busy() && !model->catalogueBusy(); }));
    ASSERT_EQ(scratch.responder->alerts.size(), 1u);
    EXPECT_EQ(scratch.responder->alerts[0].title, model->t("dump_unverified"));
    EXPECT_TRUE(scratch.responder->alerts[0].text.contains("APP_VER 01.09"));
    EXPECT_TRUE(QFile::exists(scratch.inSupport("accepted-executables.json")));
    EXPECT_TRUE(keys.contains("acceptingExecutable"));
    EXPECT_EQ(model->statusKey(), QStringLiteral("finished"));
}

TEST(ExecutableConsent, RefusingCancelsAndAFailedApprovalShowsTheScriptsMessage) {
    Scratch scratch;
    auto model = scratch.readyModel();
    scratch.planSession({unverifiedRun()});
    scratch.responder->alertAnswers = {0};
    playUntilIdle(*model);
    EXPECT_EQ(model->statusKey(), QStringLiteral("cancelled"));
    EXPECT_EQ(scratch.responder->alerts.size(), 1u);
    // No record from the community script means that refusing never ran it, so nothing could have
    // been approved.
    EXPECT_FALSE(QFile::exists(scratch.inSupport("received-community.json")));

    // The script now claims success for a digest of c's while the session reported one of a's.
    // That mismatch carries no error code, so the failure falls back to prepare_failed.
    writeFile(scratch.inSupport("fixture-community.json"),
              test::json({{"stdout", R"({"accepted":true,"executable_sha256":")" + QString(64, 'c') + "\"}"}}));
    // Cleared so that the count of two below means the new question followed by the failure
    // message.
    scratch.responder->alerts.clear();
    scratch.responder->alertAnswers = {1};
    model->play();
    ASSERT_TRUE(waitUntil([&] { return scratch.responder->alerts.size() == 2; }));
    EXPECT_EQ(model->statusKey(), QStringLiteral("failed"));
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(scratch.responder->alerts[1].text, model->t("prepare_failed"));
    // One start belongs to each play call. A failed approval must not lead to another preparation.
    EXPECT_EQ(readJsonLines(scratch.inSupport("received-session.jsonl")).size(), 2u) << "no third start";
}

TEST(ExecutableConsent, ConfirmingWithoutAnApprovableStateShowsPreparationFailed) {
    Scratch scratch;
    auto model = scratch.readyModel();
    PreparationState wrong = unverified();
    wrong.errorCode = QString("dump_version");
    // Called directly with a state that yields no question, so the only alert is the error and the
    // model never becomes busy.
    model->confirmExecutable(wrong);
    ASSERT_EQ(scratch.responder->alerts.size(), 1u);
    EXPECT_EQ(scratch.responder->alerts[0].text, model->t("prepare_failed"));
    EXPECT_FALSE(model->busy());
}

}  // namespace
}  // namespace tarv
