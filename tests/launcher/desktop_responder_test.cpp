/*
 * Opens the desktop responder's real Qt dialogs and operates them from timers, since runAlert and
 * chooseFolder block until their dialog closes. Each timer is therefore armed before the blocking
 * call and fires inside its event loop, where it finds the dialog through
 * QApplication::activeModalWidget. The tests check which button index comes back and which texts
 * are visible, including for alerts raised by a LauncherModel. The silent responder is checked
 * last and needs no such help, because it answers at once.
 */
#include "consent.h"
#include "launcher_model.h"
#include "responder.h"
#include "test_support.h"
#include "texts.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace tarv {
namespace {

Alert consentQuestion(const QString& language) {
    PreparationState state;
    state.phase = "failed";
    state.errorCode = QString("dump_unverified");
    state.executableSha256 = QString(64, 'a');
    // The optional can be dereferenced because the state above meets the conditions for approval:
    // failed, dump_unverified and a 64-character lower-case digest.
    return *ExecutableConsent::alert(state, [&](const QString& key) { return translate(language, key); });
}

// Acts on the alert once it is open, then lets runAlert return.
void whenOpen(std::function<void(QMessageBox*)> act) {
    // The action is copied into the timer, since whenOpen returns before it fires. Anything the
    // action captures by reference must stay alive until runAlert returns. The inner timer has the
    // box as its context, so it is dropped if the box is destroyed first.
    QTimer::singleShot(20, [act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // An alert that ignores the action is closed without an answer instead of hanging the test.
        QTimer::singleShot(2000, box, [box] { box->done(-1); });
        act(box);
    });
}

// Delivers the key straight to the widget and synchronously, so the result does not depend on the
// window system giving the test window keyboard focus.
void pressReturn(QWidget* target) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    QCoreApplication::sendEvent(target, &release);
}

TEST(DesktopResponder, ReturnAnswersCancelEvenWhenContinueHasTheFocus) {
    auto responder = makeDesktopResponder();
    for (const QString& language : languageCodes()) {
        const Alert alert = consentQuestion(language);
        QStringList titles;
        whenOpen([&](QMessageBox* box) {
            for (QAbstractButton* b : box->buttons()) titles << b->text();
            // QList::value returns a null pointer when there is no second button, which the
            // assertion below turns into a failure instead of an out-of-range access.
            QAbstractButton* proceed = box->buttons().value(1);
            ASSERT_NE(proceed, nullptr);
            proceed->setFocus();
            // Falls back to the box itself when none of its children holds the focus.
            pressReturn(box->focusWidget() ? box->focusWidget() : box);
        });
        EXPECT_EQ(responder->runAlert(alert), 0) << language.toStdString();
        QStringList expected{alert.buttons[0].title, alert.buttons[1].title};
        // Both lists are sorted so that only the set of titles is compared, as the order of the
        // box's buttons may differ from the order in the alert.
        titles.sort();
        expected.sort();
        EXPECT_EQ(titles, expected);
    }
}

TEST(DesktopResponder, ClickingAButtonReturnsItsIndex) {
    auto responder = makeDesktopResponder();
    const Alert alert = consentQuestion("en");
    whenOpen([&](QMessageBox* box) {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == alert.buttons[1].title) b->click();
    });
    EXPECT_EQ(responder->runAlert(alert), 1);
}

// What a message box shows: its window title, the visible message and informative labels, the buttons.
struct RenderedAlert {
    QString windowTitle, message, informative;
    QStringList buttons;
};

// Looks a label up by the object name Qt gives it inside QMessageBox. A missing or hidden label
// yields an empty string, so the tests see only text that is on screen.
QString visibleLabel(QMessageBox* box, const char* name) {
    auto* label = box->findChild<QLabel*>(QString::fromLatin1(name));
    return label && label->isVisible() ? label->text() : QString();
}

// Runs action, reads the first message box it opens once it is on screen, and closes it with its
// first button; none when no box opened within five seconds.
std::optional<RenderedAlert> renderedAlertOf(const std::function<void()>& action) {
    std::optional<RenderedAlert> seen;
    QTimer poll;
    poll.setInterval(10);
    // Polls because the box may open while action is still running or only later, during
    // waitUntil. The seen check limits the reading to the first box, and the timer is local, so it
    // stops before the captured variables go away.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || seen || !box->isVisible()) return;
        seen = RenderedAlert{box->windowTitle(), visibleLabel(box, "qt_msgbox_label"),
                             visibleLabel(box, "qt_msgbox_informativelabel"), {}};
        for (QAbstractButton* b : box->buttons()) seen->buttons << b->text();
        box->done(0);
    });
    poll.start();
    action();
    test::waitUntil([&] { return seen.has_value(); }, 5000);
    return seen;
}

TEST(DesktopResponder, AlertsShowTheirTitleAsTheMessageAndTheirTextBelowIt) {
    test::Scratch scratch;
    QDir().mkpath(scratch.support);
    Preferences prefs;
    prefs.language = "es";
    test::writeFile(scratch.inSupport("preferences.json"), encodePreferences(prefs));
    // The preferences are written before this line so that the model starts in Spanish and its
    // texts match those from t.
    LauncherModel model(scratch.support, test::fixtureResources(), makeDesktopResponder());
    auto t = [](const char* key) { return translate("es", key); };

    // The catalogue's alerts have a title and no text: the title is their whole message.
    auto updated = renderedAlertOf([&] { model.signedCatalogue("update", false); });
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->message, t("officialUpdated"));
    EXPECT_EQ(updated->informative, QString());
    EXPECT_EQ(updated->buttons, QStringList{t("ok")});
    // Lets the first catalogue run end completely before the plan changes and the next one is
    // requested.
    test::waitUntil([&] { return !model.catalogueBusy(); });

    test::writeFile(scratch.inSupport("fixture-catalog.json"), test::json({{"update", QJsonObject{{"exit", 1}}}}));
    auto failed = renderedAlertOf([&] { model.signedCatalogue("update", false); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message, t("catalogueFailed"));
    test::waitUntil([&] { return !model.catalogueBusy(); });

    // An error alert: what failed in bold, then where and why.
    QFile::remove(scratch.inSupport("fixture-catalog.json"));
    // Replacing the support folder with a plain file of the same name makes saving fail, because
    // nothing can be created below a file.
    QDir(scratch.support).removeRecursively();
    test::writeFile(scratch.support, "a file where the support folder should be");
    auto unsaved = renderedAlertOf([&] { model.save(); });
    ASSERT_TRUE(unsaved);
    EXPECT_EQ(unsaved->message, t("saveFailedTitle"));
    EXPECT_TRUE(unsaved->informative.startsWith(scratch.support + ": ")) << unsaved->informative.toStdString();
    EXPECT_EQ(unsaved->buttons, (QStringList{t("ok"), t("logs")}));
}

TEST(DesktopResponder, TheFolderPanelShowsItsTitleMessageAndPrompt) {
    const QString message = translate("pt-BR", "selectMessage");
    const FolderPanel panel{translate("pt-BR", "selectTitle"), message, translate("pt-BR", "select"), QDir::tempPath()};
    QString title, shownMessage, prompt;
    QTimer::singleShot(50, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        // The label is matched by its text and must be visible, so shownMessage stays empty if the
        // message is absent or hidden.
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (label->isVisible() && label->text() == message) shownMessage = label->text();
        if (auto* box = dialog->findChild<QDialogButtonBox*>())
            for (QAbstractButton* b : box->buttons())
                if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) prompt = b->text();
        // Rejecting ends the blocking call, and chooseFolder must then return no folder. The texts
        // were copied beforehand because the dialog may be gone afterwards.
        dialog->reject();
    });
    EXPECT_FALSE(makeDesktopResponder()->chooseFolder(panel));
    EXPECT_EQ(title, panel.title);
    EXPECT_EQ(shownMessage, message);
    EXPECT_EQ(prompt, panel.prompt);
}

TEST(SilentResponder, AnswersWithTheFirstButtonAndCancelsPanels) {
    auto responder = makeSilentResponder();
    EXPECT_EQ(responder->runAlert(consentQuestion("en")), 0);
    // An alert without buttons has no valid index to return, so the answer is -1 rather than 0.
    EXPECT_EQ(responder->runAlert(Alert{}), -1);
    EXPECT_FALSE(responder->chooseFolder(FolderPanel{}));
    EXPECT_FALSE(responder->chooseFileToSave(FilePanel{}));
}

}  // namespace
}  // namespace tarv
