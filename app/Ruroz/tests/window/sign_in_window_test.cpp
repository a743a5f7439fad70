// Signing in from the window where it does not simply work: in a session
// where no Secret Service answers, the account popover shows the store's own
// cause and the way out, whole, and a screen reader hears its texts and the
// failure with the control that has the focus; and signing in again on the
// same computer, the account page's cloud library says that it waits for
// the earlier sign-in's review instead of calling the library empty, and
// lists the account's skill once that review is done.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <filesystem>

#include "accessibility_events.h"
#include "cloud_library.h"
#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "synced_skill.h"
#include "window_harness.h"
#include "zevaved_testsupport/cloud_standin.h"

using ruroz::CloudSkillsView;
using ruroz::PersonalSyncSession;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ruroz_test::textOf;

class SignInWindowTest : public QObject {
  Q_OBJECT

  ruroz_test::WindowHarness harness{"SignInWindowTest"};

  PersonalSyncSession& session() const { return harness.app().model().accountSync(); }

  // The shown empty state of the cloud tab, or null.
  QWidget* cloudEmptyState() const {
    for (const char* name : {"cloudEmpty", "cloudAwaitingReview"})
      if (harness.shown(name)) return harness.find(name);
    return nullptr;
  }

 private slots:
  void cleanup() { harness.tearDown(); }

  void withoutAKeyringThePopoverTellsWhyAndTheWayOut() {
    const QString failed = harness.setUp({.cloud = true, .keyring = false});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QVERIFY2(harness.start().isEmpty(), "the app did not start");
    const QString off = ruroz_test::AccessibilityEvents::turnOn();
    QVERIFY2(off.isEmpty(), qPrintable(off));
    ruroz_test::AccessibilityEvents heard;

    // Opened from the keyboard, the popover's texts reach a screen reader
    // with the control that takes the focus: a popup is no part of the
    // application's accessibility tree.
    QVERIFY(harness.waitFor([&] { return session().available() && !session().busy(); }, 60s));
    auto* account = harness.find<QAbstractButton>("accountStatusButton");
    account->setFocus(Qt::TabFocusReason);
    harness.pressOn(account, QKeySequence(Qt::Key_Space));
    QVERIFY(harness.waitFor([&] { return harness.shown("accountPopoverFrame"); }));
    auto* frame = harness.find<QFrame>("accountPopoverFrame");
    const auto focusedInPopover = [&]() -> QWidget* {
      QWidget* focused = QApplication::focusWidget();
      return focused && frame->isAncestorOf(focused) ? focused : nullptr;
    };
    QVERIFY(harness.waitFor([&] { return focusedInPopover() != nullptr; }));
    QCOMPARE(focusedInPopover()->objectName(), QString("signIn"));
    const QString opened = focusedInPopover()->accessibleDescription();
    QVERIFY2(opened.startsWith("Zevaved Sync. Keep your skills the same on every computer"), qPrintable(opened));

    harness.pressOn(focusedInPopover(), QKeySequence(Qt::Key_Space));
    QVERIFY(harness.waitFor([&] { return session().message().has_value() && !session().busy(); }, 60s));
    const QString said = QString::fromStdString(*session().message());
    // The failure, shown while the popover is open, is told with the control
    // that then takes the focus.
    QVERIFY(harness.waitFor(
        [&] { return focusedInPopover() && focusedInPopover()->accessibleDescription().contains(said); }));
    bool told = false;
    for (const auto& event : heard.of(QAccessible::Focus, focusedInPopover()))
      told = told || event.description.contains(said);
    QVERIFY2(told, qPrintable(heard.listing()));
    QVERIFY2(said.contains("no secure storage in this session"), qPrintable(said));
    QVERIFY2(said.contains("`zevaved auth vault passphrase`"), qPrintable(said));
    QVERIFY(!session().identity());
    QVERIFY(harness.openedAddresses().isEmpty());

    // The popover grew for the whole message, and stays on the screen. The
    // message is looked up inside the popover: the empty library behind it
    // has a message of its own.
    auto popoverMessage = [&]() -> QLabel* {
      auto* frame = harness.find("accountPopoverFrame");
      return frame ? frame->findChild<QLabel*>("message") : nullptr;
    };
    QVERIFY(harness.waitFor([&] { return popoverMessage() && textOf(popoverMessage()) == said; }));
    auto* message = popoverMessage();
    QVERIFY(frame && frame->isVisible());
    QVERIFY(harness.waitFor([&] {
      const QRect inFrame(message->mapTo(frame, QPoint(0, 0)), message->size());
      return message->height() >= message->heightForWidth(message->width()) && frame->rect().contains(inFrame) &&
             frame->screen()->geometry().contains(frame->frameGeometry());
    }));
    harness.shot("no-keyring");
  }

  void signingInAgainTheCloudLibraryWaitsForTheEarlierSignInsReview() {
    const QString failed = harness.setUp({.cloud = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    const fs::path skillMD = harness.writeSkill(".agents/skills", "tidy-notes", "tidy-notes",
                                                "Keeps meeting notes tidy.");
    QVERIFY2(harness.start().isEmpty(), "the app did not start");
    QVERIFY(harness.waitFor([&] { return !harness.app().model().skills().empty(); }));
    QString step = harness.signIn();
    QVERIFY2(step.isEmpty(), qPrintable(step));
    step = synced_skill::sync(harness, skillMD, {"Tidy Notes", "Keeps meeting notes tidy.", {}});
    QVERIFY2(step.isEmpty(), qPrintable(step));

    // Signed out from the popover, then in again to the same account on the
    // same computer.
    const std::string account = session().identity()->accountId;
    harness.cloud().set_browser_decision(zevaved_testsupport::CloudStandIn::BrowserDecision::Approve, account);
    // "Sign Out" asks first.
    QVERIFY(harness.click("accountStatusButton"));
    harness.answerNextAlert("Sign Out");
    QVERIFY(harness.waitFor([&] { return harness.click("signOut"); }));
    QVERIFY(harness.waitFor([&] { return harness.alertAnswers() == 1; }));
    QVERIFY(harness.waitFor([&] { return !session().identity() && !session().busy(); }, 60s));
    // The alert gone, no window manager gives the popover its focus back:
    // Escape closes it from the account button, where the focus already is.
    harness.leaveNextPressUnchecked(ruroz_test::PressCheck::Unchecked::telling,
                                    "the popover closes around a focus that is already on its button");
    harness.press(QKeySequence(Qt::Key_Escape));
    QVERIFY(harness.waitFor([&] { return !harness.shown("accountPopoverFrame"); }));
    step = harness.signIn();
    QVERIFY2(step.isEmpty(), qPrintable(step));
    QVERIFY(harness.waitFor([&] { return session().deviceRecovery().has_value(); }, 60s));

    // The account page: the cloud library waits for the review above it.
    QVERIFY(harness.click("accountStatusButton"));
    QVERIFY(harness.waitFor([&] { return harness.click("syncDetails"); }));
    QVERIFY(harness.waitFor([&] { return harness.shown("tabPicker"); }));
    QVERIFY(harness.click("tabCloud"));
    QVERIFY(harness.waitFor([&] { return cloudEmptyState() != nullptr; }));
    QCOMPARE(cloudEmptyState()->objectName(), QString("cloudAwaitingReview"));
    QCOMPARE(textOf(cloudEmptyState()->findChild<QWidget*>("title")), QString(CloudSkillsView::kAwaitingReviewTitle));
    harness.shot("awaiting-review");

    // Once the earlier work is kept, the page says so, and the account's
    // skill is listed. The syncs started by hand begin the moment Keep's
    // operation ends, as an automatic one may: the answer, given once they
    // ended, is still Keep's.
    QVERIFY(harness.waitFor([&] { return harness.click("keepEarlierChanges"); }));
    QVERIFY(harness.waitFor([&] { return !session().deviceRecovery() && !session().busy(); }, 60s));
    QVERIFY(harness.waitFor(
        [&] {
          if (!session().busy()) session().sync(ruroz::SyncTrigger::manual);
          return harness.shown("cloudSkill");
        },
        60s));
    QVERIFY(!cloudEmptyState());
    harness.waitForAnswer();
    QCOMPARE(textOf(harness.find("accountMessage")),
             QString("Earlier changes are preserved. Review each skill before syncing it again."));
    harness.shot("listed");
  }
};

RUROZ_TEST(SignInWindowTest)
#include "sign_in_window_test.moc"
