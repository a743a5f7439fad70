// The account page in the window's sync place, over the real host and the
// cloud stand-in: a refused sign-in from the keyboard keeps the focus in the
// page and is told to a screen reader; signing in from the page through the
// browser, a local skill picked under "Add from this computer", its files
// reviewed and approved, the skill listed in the cloud library and installed
// after "Sync Now", and nothing left pending.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "accessibility_events.h"
#include "cloud_library.h"
#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "window_harness.h"
#include "zevaved_testsupport/cloud_standin.h"

using ruroz::PersonalSyncSession;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ruroz_test::textOf;

class AccountPageWindowTest : public QObject {
  Q_OBJECT

  ruroz_test::WindowHarness harness{"AccountPageWindowTest"};

  PersonalSyncSession& session() const { return harness.app().model().accountSync(); }

  // Clicks the first row's "Sync…" under "Add from this computer"; false
  // while there is none to press.
  bool clickFirstSync() {
    auto* local = harness.find<ruroz::LocalSkillsView>("localSkills");
    if (!local || !local->isVisible() || local->rowsView()->model()->rowCount() == 0) return false;
    const QRect button = local->syncRect(0);
    if (button.isEmpty() || !(local->rowsView()->model()->index(0, 0).flags() & Qt::ItemIsEnabled)) return false;
    harness.clickOn(local->rowsView()->viewport(), button.center());
    return true;
  }

 private slots:
  void init() {
    const QString failed = harness.setUp({.cloud = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    harness.writeSkill(".agents/skills", "tidy-notes", "tidy-notes", "Keeps meeting notes tidy.",
                       "Sort the notes.\nKeep the actions.\n");
  }
  void cleanup() { harness.tearDown(); }

  void signInEnrolApproveAndInstall();
  void enteringThePageLandsOnItsFirstControl();
};

void AccountPageWindowTest::signInEnrolApproveAndInstall() {
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  auto& model = harness.app().model();
  QVERIFY(harness.waitFor([&] { return !model.skills().empty(); }));

  // The sync place, from the account popover's "Sync Details…".
  QVERIFY(harness.click("accountStatusButton"));
  QVERIFY(harness.waitFor([&] { return harness.click("syncDetails"); }));
  QVERIFY(harness.waitFor([&] { return harness.shown("accountSyncView") && harness.shown("accountHeader"); }));
  QVERIFY(!harness.shown("tabPicker"));
  QVERIFY(harness.shown("accountFooter"));
  harness.shot("signed-out");

  // The device name field is titled on the page, not only by its placeholder.
  QWidget* page = harness.find("accountSyncView");
  auto* nameTitle = page->findChild<QLabel*>("deviceNameLabel");
  QVERIFY(nameTitle && nameTitle->isVisible());
  QCOMPARE(nameTitle->text(), QString::fromUtf8("This computer\u2019s name"));
  QCOMPARE(nameTitle->buddy(), page->findChild<QWidget*>("deviceName"));

  // A sign-in the browser refuses, started from the keyboard: the focus
  // stays in the page's sign-in row and comes back to "Sign In" as the
  // sign-in ends; a screen reader is told the message as a notification
  // and hears it again with "Sign In".
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));
  harness.cloud().set_browser_decision(zevaved_testsupport::CloudStandIn::BrowserDecision::Deny);
  auto* signIn = page->findChild<QAbstractButton*>("signIn");
  {
    ruroz_test::AccessibilityEvents heard;
    signIn->setFocus(Qt::TabFocusReason);
    harness.pressOn(signIn, QKeySequence(Qt::Key_Space));
    QVERIFY(harness.waitFor([&] { return session().message().has_value() && !session().busy(); }, 60s));
    const QString said = QString::fromStdString(*session().message());
    QVERIFY(harness.waitFor([&] { return page->window()->focusWidget() == signIn; }));
    // The line is told once the window has settled, which under load comes
    // after the focus is back.
    harness.waitForAnswer();
    harness.shot("sign-in-refused");
    QCOMPARE(signIn->accessibleDescription(), said);
    QWidget* line = page->findChild<QWidget*>("accountMessageLine");
    QCOMPARE(QAccessible::queryAccessibleInterface(line)->role(), QAccessible::Notification);
    const auto told = heard.of(QAccessible::ObjectShow, line);
    QVERIFY2(!told.empty() && told.back().name == said, qPrintable(heard.listing()));
    for (const auto& event : heard.events())
      if (event.type == QAccessible::Focus)
        QVERIFY2(event.object && page->isAncestorOf(qobject_cast<QWidget*>(event.object.data())),
                 qPrintable(heard.listing()));
  }
  // The page opened again shows the same message: it is no news, and no
  // notification is told as the page shows; "Sign In" still carries it.
  {
    const QString said = QString::fromStdString(*session().message());
    model.setPlace(ruroz::AppPlace::Kind::skills);
    QVERIFY(harness.waitFor([&] { return !harness.shown("accountSyncView"); }));
    ruroz_test::AccessibilityEvents heard;
    QVERIFY(harness.click("accountStatusButton"));
    QVERIFY(harness.waitFor([&] { return harness.click("syncDetails"); }));
    QVERIFY(harness.waitFor([&] { return harness.shown("accountMessageLine"); }));
    harness.waitFor([] { return false; }, 500ms);
    page = harness.find("accountSyncView");
    for (const auto& event : heard.events())
      QVERIFY2(!(event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification),
               qPrintable(heard.listing()));
    QCOMPARE(page->findChild<QAbstractButton*>("signIn")->accessibleDescription(), said);
    harness.shot("page-again");
  }
  harness.cloud().set_browser_decision(zevaved_testsupport::CloudStandIn::BrowserDecision::Approve);

  // Signing in from the page; the browser stand-in approves the consent page.
  QVERIFY(harness.waitFor([&] { return harness.click("signIn"); }));
  QVERIFY2(harness.waitFor([&] { return session().identity().has_value(); }, 60s),
           qPrintable(harness.openedAddresses().join(", ")));
  QVERIFY(harness.waitFor([&] { return harness.shown("tabPicker") && harness.shown("syncHeader"); }));
  QVERIFY(harness.waitFor([&] { return !session().busy() && session().status().has_value(); }, 60s));
  harness.shot("signed-in");

  // What the page shows now, assistive technology may hold as showing until
  // it is told otherwise, also while its tab is away.
  std::vector<QPointer<QWidget>> seenShowing;
  for (QWidget* each : harness.find("accountSyncView")->findChildren<QWidget*>())
    if (each->isVisible()) seenShowing.emplace_back(each);
  ruroz_test::AccessibilityEvents heardMeanwhile;

  // "Add from this computer" → "Sync…" → the enrolment sheet → "Review Files".
  QVERIFY(harness.click("tabLocal"));
  QVERIFY(harness.waitFor([&] { return harness.shown("localList"); }));
  harness.shot("add-from-computer");
  QVERIFY(harness.waitFor([&] { return clickFirstSync(); }));
  QVERIFY(harness.waitFor([&] { return harness.shown("enrollmentSelection"); }));
  harness.shot("enrolment");
  const std::size_t reviewPressed = heardMeanwhile.events().size();
  QVERIFY(harness.click("reviewFiles"));

  // The approval sheet, ticked and approved. The selection sheet hands the
  // focus on to it: the page between the two sheets is never focused, or a
  // screen reader reads its button there.
  QVERIFY(harness.waitFor([&] { return harness.shown("bundleApproval") && harness.shown("fileList"); }, 60s));
  QVERIFY(harness.waitFor([&] { return QApplication::focusWidget() && QApplication::focusWidget()->window() == harness.find("bundleApproval"); }));
  for (std::size_t i = reviewPressed; i < heardMeanwhile.events().size(); ++i) {
    const auto& event = heardMeanwhile.events()[i];
    auto* focused = qobject_cast<QWidget*>(event.object.data());
    QVERIFY2(event.type != QAccessible::Focus || !focused || focused->window() != harness.app().libraryWindow(),
             qPrintable(QStringLiteral("the page had the focus between the sheets: %1 \"%2\"")
                            .arg(focused ? focused->objectName() : QString(), event.name)));
  }
  harness.shot("approval");
  QVERIFY(harness.click("acknowledgement"));
  // The upload approved is queued for the next sync: that is its answer,
  // told once on the page's line as the sheet has gone and the focus is
  // back in the page, with nothing moving the focus after it.
  {
    const ruroz_test::AccessibilityEvents& heard = heardMeanwhile;
    const std::size_t from = heard.events().size();
    QVERIFY(harness.waitFor([&] { return harness.click("approveButton"); }));
    QVERIFY(harness.waitFor([&] { return !harness.shown("bundleApproval"); }));
    QVERIFY(harness.waitFor([&] { return !session().busy(); }, 60s));
    QVERIFY2(!session().message(), session().message().value_or("").c_str());
    const QString queued = QStringLiteral("tidy-notes is queued for private upload with the next sync.");
    QVERIFY(harness.waitFor([&] { return textOf(harness.find("accountMessage")) == queued; }));
    harness.waitFor([] { return false; }, 1500ms);
    int told = 0;
    std::optional<std::size_t> toldAt;
    std::optional<std::size_t> lastFocus;
    const auto& events = heard.events();
    for (std::size_t i = from; i < events.size(); ++i) {
      if (events[i].type == QAccessible::Focus) lastFocus = i;
      if (events[i].type == QAccessible::ObjectShow && events[i].role == QAccessible::Notification &&
          !events[i].name.isEmpty()) {
        ++told;
        toldAt = i;
        QVERIFY2(events[i].name == queued, qPrintable(heard.listing()));
      }
    }
    QVERIFY2(told == 1 && (!lastFocus || *lastFocus < *toldAt), qPrintable(heard.listing()));
    // Without a window manager the window does not come back active as the
    // sheet closes: its own focus is where the keys would be.
    QWidget* focus = QApplication::focusWidget();
    if (!focus) focus = harness.app().libraryWindow()->focusWidget();
    QVERIFY2(focus && harness.find("accountSyncView")->isAncestorOf(focus) && !focus->objectName().isEmpty(),
             focus ? focus->metaObject()->className() : "nothing");
    harness.shot("upload-queued");
  }
  // The upload is queued for the next sync: "Sync Now" sends it instead of
  // the scheduler's next cycle, which may be up to a minute away.
  QVERIFY(harness.waitFor([&] { return harness.click("syncNow"); }));
  QVERIFY(harness.waitFor([&] { return !session().busy(); }, 60s));

  // The cloud library lists the skill; "Sync Now" installs it here.
  QVERIFY(harness.click("tabCloud"));
  QVERIFY(harness.waitFor([&] { return harness.shown("cloudSkill"); }, 60s));
  harness.shot("cloud-library");
  // The empty state went while its tab was away: told hidden as the tab
  // came back, so that a screen reader reads none of its texts on the page.
  // So for every part seen before that is hidden now in a shown part.
  {
    QStringList stale;
    for (const QPointer<QWidget>& each : seenShowing) {
      if (!each || each->isVisible() || !each->parentWidget() || !each->parentWidget()->isVisible()) continue;
      std::optional<QAccessible::Event> last;
      for (const auto& event : heardMeanwhile.events())
        if (event.object == each.data() &&
            (event.type == QAccessible::ObjectShow || event.type == QAccessible::ObjectHide))
          last = event.type;
      if (last != QAccessible::ObjectHide)
        stale << (each->objectName().isEmpty() ? QString::fromLatin1(each->metaObject()->className())
                                               : each->objectName());
    }
    QVERIFY2(!harness.shown("cloudEmpty"), "the empty state shows beside the skill");
    QVERIFY2(stale.isEmpty(), qPrintable("hidden, never told: " + stale.join(", ")));
  }
  // Tab from the picker comes to the skill's row, heard as the skill, then
  // to its buttons, which say whose they are; not round to the sidebar.
  const auto focusedName = [] {
    QWidget* focused = QApplication::focusWidget();
    return focused ? focused->objectName() : QString();
  };
  QWidget* row = harness.find("cloudSkill");
  QWidget* picker = harness.find("tabCloud");
  picker->window()->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(picker->window()));
  picker->setFocus(Qt::TabFocusReason);
  QVERIFY(harness.waitFor([&] { return focusedName() == "tabCloud"; }));
  harness.press(QKeySequence(Qt::Key_Tab));
  QVERIFY2(harness.waitFor([&] { return focusedName() == "cloudSkill"; }),
           qPrintable(focusedName() + QLatin1Char(' ') +
                      (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "")));
  QVERIFY2(!row->accessibleName().isEmpty() && row->accessibleDescription().contains("Version "),
           qPrintable(row->accessibleDescription()));
  harness.shot("cloud-row-focused");
  harness.press(QKeySequence(Qt::Key_Tab));
  QVERIFY(harness.waitFor([&] { return focusedName() == "reviewInstall"; }));
  QCOMPARE(QApplication::focusWidget()->accessibleDescription(), row->accessibleName());
  QVERIFY(harness.waitFor([&] { return harness.click("syncNow"); }, 60s));
  QVERIFY(harness.waitFor([&] { return textOf(harness.find("cloudStatus")) == "Installed"; }, 60s));
  harness.shot("installed");

  // Nothing is left to send.
  QVERIFY(harness.click("tabPending"));
  QVERIFY(harness.waitFor([&] { return harness.shown("pendingNone"); }));
  harness.shot("nothing-pending");
}

// However the page is entered (Tab from the sidebar beside it, Ctrl+Shift+A
// from the Skills list or with the page already shown), the focus lands on
// its first control, never on the area that scrolls it: signed out the
// sign-in form's field, signed in the account's name (not Sign Out). Tab
// from each segment of the tab picker goes into its tab before the sidebar.
void AccountPageWindowTest::enteringThePageLandsOnItsFirstControl() {
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  auto& model = harness.app().model();
  QVERIFY(harness.waitFor([&] { return !model.skills().empty(); }));
  const auto focusedName = [] {
    QWidget* focused = QApplication::focusWidget();
    return focused ? focused->objectName() : QStringLiteral("nothing");
  };
  const auto focusOn = [&](const QString& name) {
    QWidget* widget = harness.find(name);
    if (!widget || !widget->isVisible()) return false;
    widget->window()->activateWindow();
    widget->setFocus(Qt::TabFocusReason);
    return harness.waitFor([&] { return QApplication::focusWidget() == widget; });
  };
  // The page shown and its own entry over (it watches the focus for a few
  // seconds), the focus on the sidebar's rows beside it.
  const auto besideThePage = [&] {
    if (model.place().kind() != ruroz::AppPlace::Kind::sync) model.setPlace(ruroz::AppPlace::Kind::sync);
    if (!harness.waitFor([&] { return harness.shown("accountHeader"); })) return false;
    harness.waitFor([] { return false; }, 3500ms);
    return focusOn("sidebarList");
  };
  struct Way {
    const char* name;
    std::function<bool()> from;
    QKeySequence keys;
  };
  const std::vector<Way> ways{
      {"Tab from the sidebar", besideThePage, QKeySequence(Qt::Key_Tab)},
      {"Ctrl+Shift+A from the Skills list",
       [&] {
         model.setPlace(ruroz::AppPlace::Kind::skills);
         return harness.waitFor([&] { return harness.shown("skillList"); }) && focusOn("skillList");
       },
       QKeySequence(QStringLiteral("Ctrl+Shift+A"))},
      {"Ctrl+Shift+A beside the page", besideThePage, QKeySequence(QStringLiteral("Ctrl+Shift+A"))},
  };
  QStringList faults;
  const auto enterEachWay = [&](const QString& state, const QString& first) {
    for (const Way& way : ways) {
      if (!way.from()) {
        faults << state + QStringLiteral(", ") + way.name + QStringLiteral(": could not start");
        continue;
      }
      // Tab goes through the sidebar's last stops (its account button, its
      // settings button) first.
      QWidget* sidebar = harness.find("sidebar");
      for (int i = 0; i < 4 && way.keys == QKeySequence(Qt::Key_Tab); ++i) {
        QWidget* focused = QApplication::focusWidget();
        if (!focused || !sidebar->isAncestorOf(focused)) break;
        harness.press(way.keys);
      }
      if (way.keys != QKeySequence(Qt::Key_Tab)) harness.press(way.keys);
      harness.waitFor([&] { return focusedName() == first; }, 3000ms);
      // The page's entry is over by then: the focus stays where it landed.
      harness.waitFor([] { return false; }, 1000ms);
      if (focusedName() != first)
        faults << QStringLiteral("%1, %2: the focus is on %3").arg(state, way.name, focusedName());
      harness.shot(QStringLiteral("entered-%1-%2")
                       .arg(state, QString::fromUtf8(way.name))
                       .replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-")));
    }
  };
  enterEachWay(QStringLiteral("signed out"), QStringLiteral("deviceName"));
  QVERIFY(harness.waitFor([&] { return harness.click("signIn"); }));
  QVERIFY(harness.waitFor([&] { return session().identity().has_value() && !session().busy(); }, 60s));
  QVERIFY(harness.waitFor([&] { return harness.shown("tabPicker") && session().status().has_value(); }, 60s));
  enterEachWay(QStringLiteral("signed in"), QStringLiteral("accountName"));

  // Tab from each segment goes to its tab's first control.
  const std::vector<std::pair<QString, QString>> segments{
      {"tabLocal", "localList"}, {"tabPending", "checkRecovery"}};
  for (const auto& [segment, first] : segments) {
    if (!harness.click(segment) || !focusOn(segment)) {
      faults << segment + QStringLiteral(": not shown");
      continue;
    }
    harness.press(QKeySequence(Qt::Key_Tab));
    harness.waitFor([&] { return focusedName() == first; }, 2000ms);
    if (focusedName() != first) faults << QStringLiteral("Tab from %1: the focus is on %2").arg(segment, focusedName());
  }
  QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

RUROZ_TEST(AccountPageWindowTest)
#include "account_page_window_test.moc"
