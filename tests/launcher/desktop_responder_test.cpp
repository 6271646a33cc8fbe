#include "consent.h"
#include "responder.h"
#include "test_support.h"
#include "texts.h"

#include <QApplication>
#include <QKeyEvent>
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
    return *ExecutableConsent::alert(state, [&](const QString& key) { return translate(language, key); });
}

// Acts on the alert once it is open, then lets runAlert return.
void whenOpen(std::function<void(QMessageBox*)> act) {
    QTimer::singleShot(20, [act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // An alert that ignores the action is closed without an answer instead of hanging the test.
        QTimer::singleShot(2000, box, [box] { box->done(-1); });
        act(box);
    });
}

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
            QAbstractButton* proceed = box->buttons().value(1);
            ASSERT_NE(proceed, nullptr);
            proceed->setFocus();
            pressReturn(box->focusWidget() ? box->focusWidget() : box);
        });
        EXPECT_EQ(responder->runAlert(alert), 0) << language.toStdString();
        QStringList expected{alert.buttons[0].title, alert.buttons[1].title};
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

TEST(SilentResponder, AnswersWithTheFirstButtonAndCancelsPanels) {
    auto responder = makeSilentResponder();
    EXPECT_EQ(responder->runAlert(consentQuestion("en")), 0);
    EXPECT_EQ(responder->runAlert(Alert{}), -1);
    EXPECT_FALSE(responder->chooseFolder(FolderPanel{}));
    EXPECT_FALSE(responder->chooseFileToSave(FilePanel{}));
}

}  // namespace
}  // namespace tarv
