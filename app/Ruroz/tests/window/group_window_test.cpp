// A group's page in the window, over the real host and the cloud stand-in: the
// account's group "Team Alpha" with its collection "Core" (a release of two
// skills) is subscribed to, reported to the service and placed on this
// computer through the input sheet and the consent review, its two skills
// then linked into the agents' folders; and a synced skill is offered to
// the group from its header's sharing section. A group as a service written
// from the records' descriptions sends it is shown and followed the same way.
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QTimer>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <optional>

#include "accessibility_events.h"
#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_window_shell/app_sidebar.h"
#include "synced_skill.h"
#include "team_group.h"
#include "window_harness.h"
#include "zevaved_testsupport/service_group_records.h"

using ruroz::PersonalSyncSession;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ruroz_test::textOf;

namespace {

using team_group::kCollection;
using team_group::kGroup;
using team_group::write;
// Its row in the group's list, named after it.
const QString kGroupRow = QStringLiteral("collectionRow-") + kCollection;
const char* const kSkillA = team_group::kAlpha.skillID;
const char* const kSkillB = team_group::kBeta.skillID;

}  // namespace

class GroupWindowTest : public QObject {
  Q_OBJECT

  ruroz_test::WindowHarness harness{"GroupWindowTest"};

  PersonalSyncSession& session() const { return harness.app().model().accountSync(); }
  bool idle() const { return !session().busy(); }

  // What is wrong with the focus as a sheet of this object name shows: it
  // must be on `first`, a named control of the sheet that shows, and the
  // sheet heard with what it does. Empty when all holds.
  QString sheetOpenedOn(const QString& sheetName, const QString& first) {
    if (!harness.waitFor([&] { return harness.shown(sheetName) && idle(); }, 60s))
      return sheetName + " did not show";
    QWidget* sheet = harness.find(sheetName);
    sheet->activateWindow();
    harness.waitFor([&] { return QApplication::focusWidget() && QApplication::focusWidget()->window() == sheet; }, 5s);
    QWidget* focus = QApplication::focusWidget();
    if (!focus) focus = sheet->focusWidget();
    if (!focus) return sheetName + ": no focused object";
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(focus);
    const QString name = read ? read->text(QAccessible::Name) : QString();
    QStringList wrong;
    if (focus->window() != sheet) wrong << "the focus is outside the sheet";
    if (focus->objectName() != first) wrong << "the focus is on " + focus->objectName() + " (" + name + ")";
    if (name.isEmpty()) wrong << "the focused object has no name";
    if (!focus->isVisible()) wrong << "the focused object does not show";
    if (sheet->accessibleDescription().isEmpty()) wrong << "the sheet is heard with nothing of what it does";
    return wrong.isEmpty() ? QString() : sheetName + ": " + wrong.join("; ");
  }
  // The app started with what it tells assistive technology recorded, and
  // signed in; empty when all came up, else what did not.
  QString startSignedIn() {
    if (QString failed = harness.start(); !failed.isEmpty()) return failed;
    if (QString off = ruroz_test::AccessibilityEvents::turnOn(); !off.isEmpty()) return off;
    return harness.signIn();
  }
  // Space on the control of this name, focused as by Tab, once it can be
  // pressed and the session is idle.
  bool pressFromTheKeyboard(const QString& name) {
    QWidget* control = nullptr;
    if (!harness.waitFor([&] {
          control = harness.find(name);
          return idle() && control && control->isVisible() && control->isEnabled();
        }, 60s))
      return false;
    control->setFocus(Qt::TabFocusReason);
    harness.pressOn(control, QKeySequence(Qt::Key_Space));
    return true;
  }
  // Opens the management menu's item from the keyboard's focus on it.
  bool management(const QString& item) {
    QWidget* menu = harness.find("management");
    if (!harness.waitFor([&] { return menu && menu->isVisible() && menu->isEnabled(); }, 60s)) return false;
    menu->activateWindow();
    menu->setFocus(Qt::TabFocusReason);
    return harness.chooseMenuItem("management", item);
  }
  // Cancel Review, and the sheet gone.
  bool cancelReview() {
    return harness.click("closeReview") &&
           harness.waitFor([&] { return !harness.shown("collectionReview") && idle(); }, 60s);
  }


 private slots:
  void init() {
    const QString failed = harness.setUp({.cloud = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    const std::string put = team_group::put(harness);
    QVERIFY2(put.empty(), put.c_str());
  }
  void cleanup() { harness.tearDown(); }

  void subscribeAndPlaceACollection();
  void everyGroupSheetOpensOnItsFirstStopAndItsResultIsTold();
  void aRequestSentInTheHostsOwnRoundLeavesNoWaitingLine();
  void shareASyncedSkillWithTheGroup();
  void aServicesOwnGroupRecordsAreShownAndPlaced();
  void aSubscriptionTheServiceRefusesAfterARefreshIsTold();
  void changesMadeElsewhereAreToldOnceWhereThePersonIs();
  void aSignOutWhileSharingIsToldAndEscapeGoesBackToTheOpener();
  void aGroupApprovalIsNotToldAgainOnTheAccountPage();
};

void GroupWindowTest::subscribeAndPlaceACollection() {
  QString failed = startSignedIn();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));

  // The group's row in the sidebar shows its page and its collection.
  QVERIFY(harness.waitFor(
      [&] {
        return harness.clickRow("sidebarList", QString::fromStdString(ruroz::AppSidebar::groupTagPrefix) + kGroup);
      },
      60s));
  QVERIFY(
      harness.waitFor([&] { return harness.shown("groupPage") && textOf(harness.find("groupName")) == "Team Alpha"; }));
  QVERIFY(harness.waitFor([&] { return idle() && harness.shown(kGroupRow); }, 60s));
  harness.shot("group-page");

  // Opened by a command (as "Your Groups" opens it), the page is named after
  // its group and takes the focus on its first control, a named one that a
  // screen reader speaks (a label that takes the focus it passes over).
  harness.app().model().setPlace(ruroz::AppPlace::Kind::sync);
  QVERIFY(harness.waitFor([&] { return harness.shown("accountSyncView") && idle(); }, 60s));
  QVERIFY(harness.trigger("groupsAction"));
  QVERIFY(harness.waitFor([&] { return harness.shown("groupPage"); }));
  QVERIFY(harness.waitFor([&] {
    QWidget* focus = QApplication::focusWidget();
    return focus && harness.find("groupPage")->isAncestorOf(focus);
  }));
  QWidget* first = QApplication::focusWidget();
  QAccessibleInterface* read = QAccessible::queryAccessibleInterface(first);
  QVERIFY2(!qobject_cast<QLabel*>(first), qPrintable(first->objectName()));
  QVERIFY2(!read->text(QAccessible::Name).isEmpty(), qPrintable(first->objectName()));
  QCOMPARE(harness.find("groupPlace")->accessibleName(), QString("Team Alpha"));
  QVERIFY(harness.waitFor([&] { return idle() && harness.shown(kGroupRow); }, 60s));

  // "Core" → "Review Subscription…" → consent → "Subscribe to Published Releases".
  QVERIFY(harness.click(kGroupRow));
  QVERIFY(harness.waitFor([&] { return harness.click("reviewSubscription"); }));
  QVERIFY(harness.waitFor([&] { return harness.shown("collectionReview") && idle(); }, 60s));
  harness.shot("subscription-review");
  QVERIFY(harness.click("consent"));
  QVERIFY(harness.click("approveReview"));
  QVERIFY(harness.waitFor([&] { return !harness.shown("collectionReview") && idle(); }, 60s));

  // Nothing was sent yet, so nothing failed: the request shows as queued.
  QVERIFY(harness.waitFor([&] { return harness.shown("collectionsWaiting"); }));
  QVERIFY(!harness.shown("collectionsError"));
  harness.shot("subscribe-queued");

  // The request goes to the service; the collection is then this computer's
  // to place, and neither a queued line nor a failure stays.
  QVERIFY(harness.waitFor([&] { return harness.trigger("sendPending"); }));
  QVERIFY(harness.waitFor([&] { return idle() && harness.shown("localStatus"); }, 60s));
  QVERIFY(harness.waitFor([&] { return !harness.shown("collectionsWaiting"); }, 60s));
  QVERIFY(!harness.shown("collectionsError"));
  QVERIFY(harness.cloud().subscription(kGroup, kCollection));
  harness.shot("subscribed");

  // "Management" → "Review Installation…": a parent folder, then the exact files.
  const fs::path parent = harness.home() / "Team";
  fs::create_directories(parent);
  QVERIFY(harness.trigger("manageInstallation"));
  QVERIFY(harness.waitFor([&] { return harness.shown("collectionInput"); }));
  // Chosen from the keyboard: the destination dialog is active again, the
  // focus back on its opener, and the chosen folder shown there.
  // The chooser is answered as a person does: its folder opened, then Return.
  QTimer answer;
  answer.setInterval(50);
  QObject::connect(&answer, &QTimer::timeout, [&, this] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* chooser = qobject_cast<QFileDialog*>(top);
      if (!chooser || !chooser->isVisible() || !chooser->isActiveWindow()) continue;
      answer.stop();
      chooser->setDirectory(QString::fromStdString(parent.string()));
      if (auto* name = chooser->findChild<QLineEdit*>("fileNameEdit")) {
        name->clear();
        name->setFocus(Qt::OtherFocusReason);
      }
      QTimer::singleShot(300, chooser, [this, chooser] {
        QWidget* focused = QApplication::focusWidget();
        harness.pressOn(focused ? focused : chooser, QKeySequence(Qt::Key_Return));
      });
      return;
    }
  });
  answer.start();
  auto* choose = harness.find("chooseParent");
  QVERIFY(harness.waitFor([&] { return choose->isVisible() && choose->isEnabled(); }));
  QVERIFY(harness.waitFor([&] {
    choose->activateWindow();
    choose->setFocus(Qt::TabFocusReason);
    return QApplication::focusWidget() == choose;
  }));
  harness.pressOn(choose, QKeySequence(Qt::Key_Space));
  QVERIFY(harness.waitFor([&] { return harness.find("reviewExactFiles")->isEnabled(); }));
  QVERIFY2(harness.waitFor([&] {
             return QApplication::activeWindow() == choose->window() && QApplication::focusWidget() == choose;
           }),
           qPrintable(QString("active %1, focus %2")
                          .arg(QApplication::activeWindow() ? QApplication::activeWindow()->objectName() : "none",
                               QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : "none")));
  QVERIFY(textOf(harness.find("parentPath")).contains(QString::fromStdString(parent.string())));
  // Back from the chooser, the sheet is heard without its texts again: they
  // were told as it opened.
  QVERIFY2(ruroz_test::AccessibilityEvents::readAround(choose).isEmpty(),
           qPrintable(ruroz_test::AccessibilityEvents::readAround(choose).join(" / ")));
  harness.shot("installation-input");
  QVERIFY(harness.click("reviewExactFiles"));
  QVERIFY(harness.waitFor(
      [&] { return !harness.shown("collectionInput") && harness.shown("collectionReview") && idle(); }, 60s));
  harness.shot("installation-review");
  QVERIFY(harness.click("consent"));
  QVERIFY(harness.click("approveReview"));
  QVERIFY(harness.waitFor([&] { return !harness.shown("collectionReview") && idle(); }, 60s));

  // Up to date, both skills on this computer and linked into the agents' folders.
  QVERIFY2(harness.waitFor([&] { return harness.texts("collectionStatus").contains("Up to date"); }, 60s),
           qPrintable(harness.texts("collectionStatus").join(", ") + " / " +
                      QString::fromStdString(session().message().value_or(""))));
  QVERIFY(harness.waitFor([&] { return harness.texts("installedItem").size() == 2; }));
  harness.shot("placed");
  for (const char* name : {"alpha", "beta"}) {
    const fs::path placed = parent / "collection" / name;
    QVERIFY2(fs::exists(placed / "SKILL.md"), placed.c_str());
    QVERIFY(fs::is_symlink(harness.home() / ".claude/skills" / name));
    QCOMPARE(fs::canonical(harness.home() / ".claude/skills" / name), fs::canonical(placed));
  }

  // A placed skill edited here, then the group's next release: it is held
  // back, the edit kept, the row says so, and it is told once, as it
  // happens, whatever is drawn after.
  write(parent / "collection/alpha/SKILL.md", "---\nname: alpha\ndescription: First of the team.\n---\nMy alpha.\n");
  const fs::path next = harness.home() / "release-source-2";
  write(next / "alpha/SKILL.md", "---\nname: alpha\ndescription: First of the team.\n---\nAlpha, again.\n");
  write(next / "beta/SKILL.md", "---\nname: beta\ndescription: Second of the team.\n---\nBeta, again.\n");
  const auto second = harness.cloud().publish_folder_release(
      kGroup, kCollection, "d38e91a2-bfc0-4d12-93e4-8f9a0b1c2d34",
      {{kSkillA, "c27d8091-aebf-4c01-82d3-7e8f9a0b1c23", "alpha", next / "alpha", {}, {}},
       {kSkillB, "e49fa2b3-c0d1-4e23-a4f5-9a0b1c2d3e45", "beta", next / "beta", {}, {}}});
  QVERIFY2(second, second ? "" : second.error().c_str());
  const QString told =
      "A new release of Core was held back: this computer\u2019s copy has local edits, and they\u2019re kept.";
  const auto heldBack = [] {
    for (QWidget* widget : QApplication::allWidgets())
      if (auto* line = qobject_cast<QLabel*>(widget);
          line && line->isVisible() && line->objectName().startsWith("collectionStatus-") &&
          line->text() == "Release held back by local edits")
        return true;
    return false;
  };
  ruroz_test::AccessibilityEvents heard;
  QVERIFY(harness.waitFor([&] { return harness.trigger("sendPending"); }));
  QVERIFY2(harness.waitFor([&] { return idle() && heldBack(); }, 60s),
           qPrintable(harness.texts("collectionStatus").join(", ")));
  QCOMPARE(textOf(harness.find("localStatus")), QString("Local status: Local edits kept"));
  harness.leaveNextPressUnchecked(ruroz_test::PressCheck::Unchecked::telling,
                                  "sent again, the same release is held back, told already; checked below as told once");
  QVERIFY(harness.waitFor([&] { return harness.trigger("sendPending"); }));
  QVERIFY(harness.waitFor([&] { return idle() && heldBack(); }, 60s));
  harness.waitFor([] { return false; }, 1500ms);
  int notices = 0;
  for (const auto& event : heard.events())
    notices += event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification && event.name == told;
  QVERIFY2(notices == 1, qPrintable(heard.listing()));
  QCOMPARE(std::string(std::istreambuf_iterator<char>(std::ifstream(parent / "collection/alpha/SKILL.md").rdbuf()), {}),
           std::string("---\nname: alpha\ndescription: First of the team.\n---\nMy alpha.\n"));
  harness.shot("held-back");
}

// Each group sheet opens on its first stop, heard with what it does; the
// installation's approval ends told once, with the focus on Management; a
// request sent leaves no "Waiting to send…" behind; and signed out and in
// again, the group is back in the sidebar without a refresh.
void GroupWindowTest::everyGroupSheetOpensOnItsFirstStopAndItsResultIsTold() {
  QString failed = startSignedIn();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  const QString groupRow = QString::fromStdString(ruroz::AppSidebar::groupTagPrefix) + kGroup;
  const auto listed = [&] {
    auto* list = harness.find<QListWidget>("sidebarList");
    for (int i = 0; list && i < list->count(); ++i)
      if (list->item(i)->data(ruroz::AppSidebar::tagRole).toString() == groupRow) return true;
    return false;
  };
  QVERIFY(harness.waitFor(listed, 60s));

  // Signed out and in again: the group comes back by itself.
  session().signOut();
  QVERIFY(harness.waitFor([&] { return !session().identity() && idle() && !listed(); }, 60s));
  failed = harness.signIn();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  QVERIFY2(harness.waitFor(listed, 40s), "the group did not come back to the sidebar");

  harness.app().model().setPlace(ruroz::AppPlace::group(kGroup));
  QVERIFY(harness.waitFor([&] { return idle() && harness.shown(kGroupRow); }, 60s));
  harness.nextPressIsHeardByTheFocus("choosing a collection opens its details; the focus comes back to its row, described so, or goes to their first action");
  QVERIFY(harness.click(kGroupRow));
  QVERIFY(pressFromTheKeyboard("reviewSubscription"));
  QStringList faults;
  QString wrong = sheetOpenedOn("collectionReview", "consent");
  if (!wrong.isEmpty()) faults << "Review Subscription…: " + wrong;
  harness.shot("subscription-review-opened");
  QVERIFY(harness.click("consent"));
  QVERIFY(harness.click("approveReview"));
  QVERIFY(harness.waitFor([&] { return !harness.shown("collectionReview") && idle(); }, 60s));
  QVERIFY(harness.waitFor([&] { return harness.shown("collectionsWaiting"); }));
  // Sent: once the service has it and the session is idle, nothing waits.
  QVERIFY(harness.waitFor([&] { return harness.trigger("sendPending"); }));
  QVERIFY(harness.waitFor([&] { return idle() && harness.cloud().subscription(kGroup, kCollection); }, 60s));
  if (!harness.waitFor([&] { return idle() && !harness.shown("collectionsWaiting"); }, 5s))
    faults << "\"Waiting to send…\" stays after the subscription was sent";

  // Management → Review Installation…: the input sheet, then the exact files.
  QVERIFY(management("Review Installation…"));
  wrong = sheetOpenedOn("collectionInput", "chooseParent");
  if (!wrong.isEmpty()) faults << "Review Installation…: " + wrong;
  const fs::path parent = harness.home() / "Team";
  fs::create_directories(parent);
  harness.answerNextFolder(parent);
  QVERIFY(harness.click("chooseParent"));
  QVERIFY(harness.waitFor([&] { return harness.find("reviewExactFiles")->isEnabled(); }));
  QVERIFY(harness.click("reviewExactFiles"));
  wrong = sheetOpenedOn("collectionReview", "consent");
  if (!wrong.isEmpty()) faults << "Review Exact Files: " + wrong;
  harness.shot("installation-review-opened");
  QVERIFY(harness.click("consent"));
  {
    // Approved from the keyboard: told once, after the focus is back on
    // Management, where the person acted.
    QWidget* approve = harness.find("approveReview");
    QVERIFY(harness.waitFor([&] { return approve->isEnabled(); }));
    approve->setFocus(Qt::TabFocusReason);
    ruroz_test::AccessibilityEvents heard;
    harness.pressOn(approve, QKeySequence(Qt::Key_Space));
    QVERIFY(harness.waitFor([&] { return !harness.shown("collectionReview") && idle(); }, 60s));
    QVERIFY(harness.waitFor([&] { return harness.texts("installedItem").size() == 2; }, 60s));
    // As a window manager does, the window under the sheet is active again.
    harness.app().libraryWindow()->activateWindow();
    harness.waitFor([] { return false; }, 1500ms);
    QStringList told;
    int lastFocus = -1, toldAt = -1;
    const auto& events = heard.events();
    for (int i = 0; i < int(events.size()); ++i) {
      const auto& event = events[i];
      if (event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification && !event.name.isEmpty()) {
        told << event.name;
        toldAt = i;
      } else if (event.type == QAccessible::Focus && event.object &&
                 qobject_cast<QWidget*>(event.object.data())->window() == harness.app().libraryWindow()) {
        lastFocus = i;
      }
    }
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget()
                                                 : harness.app().libraryWindow()->focusWidget();
    if (!focus || focus->objectName() != "management")
      faults << "Approve This Computer’s Installation: the focus is on " + (focus ? focus->objectName() : "nothing");
    if (told.size() != 1)
      faults << QString("Approve This Computer’s Installation: told %1 time(s): %2")
                    .arg(told.size())
                    .arg(told.join(" / "));
    else if (toldAt < lastFocus)
      faults << "Approve This Computer’s Installation: told before the focus settled";
    if (!faults.isEmpty()) qInfo("%s", qPrintable(heard.listing()));
  }
  harness.shot("installation-approved");
  QVERIFY(harness.waitFor([&] { return harness.trigger("sendPending"); }));
  QVERIFY(harness.waitFor([&] { return idle(); }, 60s));
  if (!harness.waitFor([&] { return idle() && !harness.shown("collectionsWaiting"); }, 5s))
    faults << "\"Waiting to send…\" stays after the installation was sent";

  // Stop Local Management… and Unsubscribe…: each review opens on its consent.
  for (const char* item : {"Stop Local Management…", "Unsubscribe…"}) {
    QVERIFY2(management(QString::fromUtf8(item)), item);
    wrong = sheetOpenedOn("collectionReview", "consent");
    if (!wrong.isEmpty()) faults << QString::fromUtf8(item) + ": " + wrong;
    harness.shot(QString::fromUtf8(item).remove(QChar(0x2026)).replace(' ', '-').toLower() + "-opened");
    QVERIFY2(cancelReview(), item);
  }
  QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
}

// A request the host sends in its own round, with no Send Now, leaves no
// "Waiting to send…" behind once the service has it: the subscription, then
// the installation's report.
void GroupWindowTest::aRequestSentInTheHostsOwnRoundLeavesNoWaitingLine() {
  QString failed = startSignedIn();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  harness.app().model().setPlace(ruroz::AppPlace::group(kGroup));
  QVERIFY(harness.waitFor([&] { return idle() && harness.shown(kGroupRow); }, 60s));
  QVERIFY(harness.click(kGroupRow));
  // Whether the service was sent the collection's request of this kind
  // since the log was last cleared.
  const auto sent = [&](const std::string& action) {
    for (const auto& request : harness.cloud().requests())
      if (request.method == "PUT" && request.path.ends_with("/" + std::string(kCollection) + "/" + action))
        return true;
    return false;
  };
  // Approved from the keyboard, queued, then sent by the host's next round;
  // the line must go once the session has heard of that round. Meanwhile
  // the page is drawn anew with each change of the session: the focus comes
  // back to the page once and stays on a control that lasts, rather than
  // passing through the short-lived controls of each drawing.
  const auto sentInItsOwnRound = [&](const std::string& action) -> QString {
    QWidget* approve = harness.find("approveReview");
    if (!harness.click("consent") || !harness.waitFor([&] { return approve->isEnabled(); }))
      return "the review could not be approved";
    approve->setFocus(Qt::TabFocusReason);
    std::optional<ruroz_test::AccessibilityEvents> heard(std::in_place);
    harness.pressOn(approve, QKeySequence(Qt::Key_Space));
    if (!harness.waitFor([&] { return !harness.shown("collectionReview") && idle(); }, 60s))
      return "the review did not close";
    harness.app().libraryWindow()->activateWindow();
    harness.waitFor([] { return false; }, 1500ms);
    QStringList focused;
    for (const auto& event : heard->events()) {
      if (event.type != QAccessible::Focus) continue;
      auto* widget = qobject_cast<QWidget*>(event.object.data());
      if (widget && widget->window() != harness.app().libraryWindow()) continue;
      focused << (widget ? widget->objectName() : QStringLiteral("(gone)"));
    }
    QWidget* focus = harness.app().libraryWindow()->focusWidget();
    if (focused.size() > 2 || !focus || !focus->isVisible())
      return "the focus went through " + focused.join(", ") + " and is on " + (focus ? focus->objectName() : "nothing");
    heard.reset();
    if (!harness.waitFor([&] { return sent(action); }, 150s)) return "the host never sent its " + QString::fromStdString(action);
    if (!harness.waitFor([&] { return idle() && !harness.shown("collectionsWaiting"); }, 20s))
      return "\"Waiting to send…\" stays after the " + QString::fromStdString(action) + " was sent";
    return {};
  };

  QVERIFY(harness.waitFor([&] { return harness.click("reviewSubscription"); }));
  QVERIFY(harness.waitFor([&] { return harness.shown("collectionReview") && idle(); }, 60s));
  harness.cloud().clear_log();
  failed = sentInItsOwnRound("subscription");
  harness.shot("subscription-sent-in-its-round");
  QVERIFY2(failed.isEmpty(), qPrintable(failed));

  QVERIFY(management("Review Installation…"));
  const fs::path parent = harness.home() / "Team";
  fs::create_directories(parent);
  harness.answerNextFolder(parent);
  QVERIFY(harness.waitFor([&] { return harness.click("chooseParent"); }));
  QVERIFY(harness.waitFor([&] { return harness.find("reviewExactFiles")->isEnabled(); }));
  QVERIFY(harness.click("reviewExactFiles"));
  QVERIFY(harness.waitFor([&] { return harness.shown("collectionReview") && idle(); }, 60s));
  harness.cloud().clear_log();
  failed = sentInItsOwnRound("rollout");
  harness.shot("installation-sent-in-its-round");
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
}

void GroupWindowTest::shareASyncedSkillWithTheGroup() {
  QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  failed = harness.signIn();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));

  // The fixture skill is synced through the app's own host.
  const fs::path skillFile = harness.home() / ".agents/skills/field-guide/SKILL.md";
  ruroz::SyncMetadata metadata;
  metadata.displayName = "Field Guide";
  metadata.description = "Guides field work.";
  failed = synced_skill::sync(harness, skillFile, metadata);
  QVERIFY2(failed.isEmpty(), qPrintable(failed));

  // Skills → the synced skill → "Share to Group…".
  QVERIFY(synced_skill::select(harness, skillFile));
  // The section's button does nothing while the session works; it may
  // still be loading the skill's sharing.
  QVERIFY(harness.waitFor(
      [&] {
        if (!harness.shown("shareSheet") && idle()) harness.click("shareToGroup");
        return harness.shown("shareSheet");
      },
      60s));
  QVERIFY(harness.waitFor([&] { return harness.shown("reviewShare"); }, 60s));
  harness.shot("share-sheet");

  // "Review…" on Team Alpha → "Share with Team Alpha".
  QVERIFY(harness.click("reviewShare"));
  QVERIFY(harness.waitFor([&] { return harness.shown("shareButton") && idle(); }, 60s));
  QCOMPARE(textOf(harness.find("shareButton")), QString("Share with Team Alpha"));
  harness.shot("share-review");
  QVERIFY(harness.click("shareButton"));
  QVERIFY(harness.waitFor(
      [&] {
        return idle() && harness.shown("alreadyShared") &&
               harness.texts("shareMessage")
                   .contains(
                       QString::fromUtf8("Offered to Team Alpha. It\u2019s waiting for a Team Alpha admin to add it."));
      },
      60s));
  QCOMPARE(harness.cloud().group_share_count(kGroup), std::size_t{1});
  harness.shot("shared");

  // The header's sharing section lists the offer.
  QVERIFY(harness.click("doneShare"));
  QVERIFY(harness.waitFor([&] { return !harness.shown("shareSheet"); }));
  QVERIFY2(harness.waitFor(
               [&] {
                 return harness.texts("shareStatus")
                     .contains(QString::fromUtf8("Team Alpha \u00b7 Offered \u2013 waiting for an admin to add it"));
               },
               60s),
           qPrintable(harness.texts("shareStatus").join(" | ")));
  harness.shot("section");
}

void GroupWindowTest::aServicesOwnGroupRecordsAreShownAndPlaced() {
  namespace service = zevaved_testsupport::service_group;
  auto& cloud = harness.cloud();
  cloud.put_group_records(service::kGroup, service::kMembership, {service::kCollection});
  const fs::path source = harness.home() / "service-release/style-guide";
  write(source / "SKILL.md", "---\nname: style-guide\ndescription: How we write.\n---\nWrite plainly.\n");
  const auto published = cloud.publish_release_record(service::kRelease, {{service::kSkillId, source}});
  QVERIFY2(published, published ? "" : published.error().c_str());
  QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  failed = harness.signIn();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));

  // The sidebar lists the owner's group; its page shows the collection.
  const QString row = QString::fromStdString(ruroz::AppSidebar::groupTagPrefix) + service::kGroupId;
  QVERIFY2(harness.waitFor([&] { return harness.clickRow("sidebarList", row); }, 60s),
           qPrintable(QString::fromStdString(session().message().value_or("no message"))));
  QVERIFY(harness.waitFor(
      [&] { return harness.shown("groupPage") && textOf(harness.find("groupName")) == "Writers Guild"; }));
  QVERIFY(harness.waitFor([&] { return idle() && harness.texts("collectionName").contains("Handbook"); }, 60s));
  QVERIFY(!session().message());
  harness.shot("service-group");

  // Subscribing from the keyboard: the answer told once, the focus back on
  // Review Subscription… by a short way, not through the page drawn anew.
  harness.nextPressIsHeardByTheFocus("choosing a collection opens its details; the focus comes back to its row, described so, or goes to their first action");
  QVERIFY(harness.click(QStringLiteral("collectionRow-") + service::kCollectionId));
  QVERIFY(pressFromTheKeyboard("reviewSubscription"));
  QVERIFY(harness.waitFor([&] { return harness.shown("collectionReview") && idle(); }, 60s));
  QVERIFY(harness.click("consent"));
  {
    QWidget* approve = harness.find("approveReview");
    approve->setFocus(Qt::TabFocusReason);
    ruroz_test::AccessibilityEvents heard;
    harness.pressOn(approve, QKeySequence(Qt::Key_Space));
    QVERIFY(harness.waitFor([&] { return !harness.shown("collectionReview") && idle(); }, 60s));
    harness.waitFor([] { return false; }, 1500ms);
    QStringList focused, told;
    for (const auto& event : heard.events()) {
      auto* widget = qobject_cast<QWidget*>(event.object.data());
      if (event.type == QAccessible::Focus && widget && widget->window() == harness.app().libraryWindow())
        focused << (widget->objectName().isEmpty() ? QString(widget->metaObject()->className()) : widget->objectName());
      if (event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification && !event.name.isEmpty())
        told << event.name;
    }
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget()
                                                 : harness.app().libraryWindow()->focusWidget();
    const QString at = focus ? focus->objectName() : QString("nothing");
    QVERIFY2(at == "reviewSubscription" && focused.size() <= 2 && told.size() == 1,
             qPrintable(QString("focus on %1 through %2; told %3").arg(at, focused.join(", "), told.join(" / ")) +
                        "\n" + heard.listing()));
  }
  QVERIFY(harness.waitFor([&] { return harness.trigger("sendPending"); }));
  QVERIFY(harness.waitFor([&] { return idle() && harness.shown("localStatus"); }, 60s));
  QVERIFY(cloud.subscription(service::kGroupId, service::kCollectionId));

  const fs::path parent = harness.home() / "Guild";
  fs::create_directories(parent);
  QVERIFY(harness.trigger("manageInstallation"));
  QVERIFY(harness.waitFor([&] { return harness.shown("collectionInput"); }));
  harness.answerNextFolder(parent);
  QVERIFY(harness.click("chooseParent"));
  auto* agents = harness.find<QComboBox>("agentsPicker");
  QVERIFY(agents);
  agents->setCurrentIndex(agents->findData(QStringLiteral("claude")));
  QVERIFY(harness.waitFor([&] { return harness.find("reviewExactFiles")->isEnabled(); }));
  harness.shot("service-installation-input");
  QVERIFY(harness.click("reviewExactFiles"));
  QVERIFY(harness.waitFor(
      [&] { return !harness.shown("collectionInput") && harness.shown("collectionReview") && idle(); }, 60s));
  QVERIFY(harness.click("consent"));
  QVERIFY(harness.click("approveReview"));
  QVERIFY(harness.waitFor([&] { return !harness.shown("collectionReview") && idle(); }, 60s));
  QVERIFY2(harness.waitFor([&] { return harness.texts("installedItem").size() == 1; }, 60s),
           qPrintable(QString::fromStdString(session().message().value_or("no message"))));
  harness.shot("service-placed");
  const fs::path placed = parent / "collection" / service::kInstallName;
  QVERIFY2(fs::exists(placed / "SKILL.md"), placed.c_str());
  QVERIFY(fs::is_symlink(harness.home() / ".claude/skills" / service::kInstallName));
  QCOMPARE(fs::canonical(harness.home() / ".claude/skills" / service::kInstallName), fs::canonical(placed));
  QVERIFY(!fs::exists(harness.home() / ".codex/skills" / service::kInstallName));
}

// Core placed here, the focus on its Management; then changes no action of
// this computer's made, each after a round of the host's: a round that finds
// nothing new, another device of the account unsubscribing, and the group's
// owner removing the member. A round that changes nothing leaves the focused
// control as it is (the same object, heard nothing of); each change is told
// once wherever the focus is, as a notice and not as a failed request of
// this computer's, and the focus is left on a named control.
void GroupWindowTest::changesMadeElsewhereAreToldOnceWhereThePersonIs() {
  QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  failed = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  const std::string placed = team_group::subscribeAndPlace(harness, harness.home() / "Team");
  QVERIFY2(placed.empty(), placed.c_str());
  QWidget* window = harness.app().libraryWindow();
  const QPointer<QWidget> management = harness.find("management");
  QVERIFY(management);
  window->activateWindow();
  management->setFocus(Qt::TabFocusReason);
  harness.waitForAnswer();

  // A round of the host's, as its timer starts one, to its end and a moment
  // after, for what it tells.
  const auto round = [&] {
    session().sync(ruroz::SyncTrigger::idle);
    harness.waitFor([&] { return !idle(); }, 5s);
    const bool ended = harness.waitFor([&] { return idle(); }, 60s);
    harness.waitFor([] { return false; }, 2s);
    return ended;
  };
  // What the round told and where the focus went, for a failure's message.
  struct Heard {
    QStringList told;
    QStringList focused;
    QString listing;
  };
  const auto heardIn = [&](const ruroz_test::AccessibilityEvents& events) {
    Heard heard;
    for (const auto& event : events.events()) {
      auto* widget = qobject_cast<QWidget*>(event.object.data());
      if (event.type == QAccessible::Focus && (!widget || widget->window() == window))
        heard.focused << (widget ? widget->objectName() + " (" + event.name + ")" : QStringLiteral("(gone)"));
      if (event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification && !event.name.isEmpty())
        heard.told << event.name;
    }
    heard.listing = events.listing();
    return heard;
  };
  // The whole listing goes to the log: a failure's message is cut short.
  const auto shortly = [](const QString& what, const Heard& heard) {
    qWarning().noquote() << heard.listing;
    return what + "; told " + heard.told.join(" / ") + "; the focus through " + heard.focused.join(", ");
  };
  // The focus on a named control of the window that shows.
  const auto focusNamed = [&]() -> QString {
    QWidget* focus = window->focusWidget();
    if (!focus || !focus->isVisible()) return "the focus is on nothing that shows";
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(focus);
    if (!read || read->text(QAccessible::Name).isEmpty())
      return "the focus is on an unnamed " + QString(focus->metaObject()->className()) + " " + focus->objectName();
    return {};
  };

  {
    ruroz_test::AccessibilityEvents events;
    QVERIFY(round());
    const Heard heard = heardIn(events);
    QVERIFY2(window->focusWidget() == management.data() && heard.focused.isEmpty() && heard.told.isEmpty(),
             qPrintable(shortly("a round with nothing new", heard)));
  }

  // Another device of the account unsubscribes from Core.
  {
    const std::string unsubscribed = team_group::unsubscribeElsewhere(harness);
    QVERIFY2(unsubscribed.empty(), unsubscribed.c_str());

    ruroz_test::AccessibilityEvents events;
    QVERIFY(round());
    QVERIFY(harness.waitFor([&] { return textOf(harness.find("localStatus")).endsWith("Stopped on this computer"); }, 20s));
    harness.waitFor([] { return false; }, 1s);
    const Heard heard = heardIn(events);
    const QString focus = focusNamed();
    QVERIFY2(heard.told.size() == 1 && heard.told.front().contains("Core") && !harness.shown("collectionsError") &&
                 focus.isEmpty() && window->focusWidget() == management.data(),
             qPrintable(shortly(focus, heard)));
    harness.shot("unsubscribed-elsewhere");
  }

  // The owner removes the member: the group goes from the sidebar.
  {
    harness.cloud().remove_member(kGroup);
    ruroz_test::AccessibilityEvents events;
    QVERIFY(round());
    QVERIFY(harness.waitFor([&] { return session().groups().empty() || session().memberships().empty(); }, 20s));
    harness.waitFor([] { return false; }, 2s);
    const Heard heard = heardIn(events);
    const QString focus = focusNamed();
    QVERIFY2(heard.told.size() == 1 && heard.told.front().contains("Team Alpha") && !harness.shown("collectionsError") &&
                 focus.isEmpty(),
             qPrintable(shortly(focus, heard)));
    harness.shot("removed-by-owner");
  }
}

// Share to Group open on its review when the account signs out (from the
// menu, or its session ended): the sheet tells it once, wherever the focus
// is, and Escape then closes it back to Share to Group… in the skill's
// header, drawn anew for the signed-out account, not to the window's first
// stop.
void GroupWindowTest::aSignOutWhileSharingIsToldAndEscapeGoesBackToTheOpener() {
  QString failed = startSignedIn();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  const fs::path skillFile = harness.home() / ".agents/skills/field-guide/SKILL.md";
  ruroz::SyncMetadata metadata;
  metadata.displayName = "Field Guide";
  failed = synced_skill::sync(harness, skillFile, metadata);
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  QVERIFY(synced_skill::select(harness, skillFile));
  QVERIFY(harness.waitFor([&] { return idle() && harness.find("shareToGroup") && harness.find("shareToGroup")->isEnabled(); }, 60s));
  QVERIFY(pressFromTheKeyboard("shareToGroup"));
  QVERIFY(harness.waitFor([&] { return harness.shown("reviewShare") && idle(); }, 60s));
  QVERIFY(pressFromTheKeyboard("reviewShare"));
  QVERIFY(harness.waitFor([&] { return harness.shown("shareButton") && idle(); }, 60s));
  harness.waitForAnswer();

  QWidget* sheet = harness.find("shareSheet");
  {
    ruroz_test::AccessibilityEvents heard;
    session().signOut();
    QVERIFY(harness.waitFor([&] { return !session().identity() && idle(); }, 30s));
    harness.waitFor([] { return false; }, 1500ms);
    QStringList told;
    for (const auto& event : heard.events())
      if (event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification && !event.name.isEmpty())
        told << event.name;
    QVERIFY2(told.size() == 1 && told.front().contains("signed out", Qt::CaseInsensitive),
             qPrintable(told.join(" / ") + "\n" + heard.listing()));
  }
  harness.shot("share-signed-out");
  QVERIFY(harness.shown("shareSheet"));
  // The focus was on Share with Team Alpha, gone with the review: it stays
  // in the sheet, on a named control that shows.
  QWidget* focus = sheet->focusWidget();
  QVERIFY2(focus && focus->isVisible() && (!focus->accessibleName().isEmpty() || !textOf(focus).isEmpty()),
           qPrintable(focus ? focus->objectName() : QString("nothing")));
  harness.pressOn(focus, QKeySequence(Qt::Key_Escape));
  QVERIFY(harness.waitFor([&] { return !harness.shown("shareSheet"); }));
  QWidget* window = harness.app().libraryWindow();
  QVERIFY(harness.waitFor([&] { return window->focusWidget() && window->focusWidget()->objectName() == "shareToGroup"; }, 5s));
}

// A subscription approved on the group's page is told there, as it happens;
// the account page entered afterwards shows what stands, and tells nothing
// of that approval again.
void GroupWindowTest::aGroupApprovalIsNotToldAgainOnTheAccountPage() {
  QString failed = startSignedIn();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  harness.app().model().setPlace(ruroz::AppPlace::group(kGroup));
  QVERIFY(harness.waitFor([&] { return idle() && harness.shown(kGroupRow); }, 60s));
  harness.nextPressIsHeardByTheFocus("choosing a collection opens its details; the focus comes back to its row, described so, or goes to their first action");
  QVERIFY(harness.click(kGroupRow));
  QVERIFY(pressFromTheKeyboard("reviewSubscription"));
  QVERIFY(harness.waitFor([&] { return harness.shown("collectionReview") && idle(); }, 60s));
  QVERIFY(harness.click("consent"));
  QVERIFY(pressFromTheKeyboard("approveReview"));
  QVERIFY(harness.waitFor([&] { return !harness.shown("collectionReview") && idle() && harness.shown("collectionsWaiting"); }, 60s));
  harness.waitForAnswer();

  ruroz_test::AccessibilityEvents heard;
  harness.app().model().setPlace(ruroz::AppPlace(ruroz::AppPlace::Kind::sync));
  QVERIFY(harness.waitFor([&] { return harness.shown("accountSyncView"); }, 10s));
  harness.waitFor([] { return false; }, 2s);
  harness.shot("account-after-group-approval");
  QStringList told;
  for (const auto& event : heard.events())
    if (event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification && !event.name.isEmpty())
      told << event.name;
  const bool toldAgain =
      told.join(" ").contains(QString::fromStdString(std::string(PersonalSyncSession::groupApprovalText)));
  if (toldAgain) qWarning().noquote() << heard.listing();
  QVERIFY2(!toldAgain, qPrintable(told.join(" / ")));
}

RUROZ_TEST(GroupWindowTest)
#include "group_window_test.moc"

// A subscription approved, then sent with the access token expired: the
// host refreshes it, and the service refuses the request (409
// base_mismatch). The refusal is told once, the waiting line gone with it,
// and the collection stays unsubscribed.
void GroupWindowTest::aSubscriptionTheServiceRefusesAfterARefreshIsTold() {
  QString failed = startSignedIn();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  harness.app().model().setPlace(ruroz::AppPlace::group(kGroup));
  QVERIFY(harness.waitFor([&] { return idle() && harness.shown(kGroupRow); }, 60s));
  harness.nextPressIsHeardByTheFocus("choosing a collection opens its details; the focus comes back to its row, described so, or goes to their first action");
  QVERIFY(harness.click(kGroupRow));
  QVERIFY(pressFromTheKeyboard("reviewSubscription"));
  QVERIFY(harness.waitFor([&] { return harness.shown("collectionReview") && idle(); }, 60s));
  QVERIFY(harness.click("consent"));
  QVERIFY(pressFromTheKeyboard("approveReview"));
  QVERIFY(harness.waitFor([&] { return !harness.shown("collectionReview") && idle(); }, 60s));
  QVERIFY(harness.waitFor([&] { return textOf(harness.find("collectionsWaiting")) == "Waiting to send…"; }));
  harness.waitForAnswer();

  std::string token;
  for (const auto& request : harness.cloud().requests())
    if (const auto bearer = request.header("Authorization"); bearer && bearer->starts_with("Bearer "))
      token = bearer->substr(7);
  QVERIFY(!token.empty());
  harness.cloud().expire_access_token(token);
  const std::string path = std::string("/api/native/v1/groups/") + kGroup + "/collections/" + kCollection + "/subscription";
  harness.cloud().add_fault("PUT", path, 1,
                            zevaved_testsupport::Fault::answer(zevaved_testsupport::CloudStandIn::refusal(
                                409, "base_mismatch", "The collection changed since it was reviewed.")));
  harness.cloud().clear_log();
  ruroz_test::AccessibilityEvents heard;
  QVERIFY(harness.waitFor([&] { return harness.trigger("sendPending"); }));
  QVERIFY(harness.waitFor(
      [&] {
        for (const auto& request : harness.cloud().requests())
          if (request.method == "PUT" && request.path == path) return idle();
        return false;
      },
      60s));
  harness.waitForAnswer();
  harness.shot("subscription-refused");
  // Told: the refusal, and that collection sync is paused, each once.
  QStringList told;
  for (const auto& event : heard.events())
    if (event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification && !event.name.isEmpty())
      told << event.name;
  const auto times = [&](const QString& part) {
    return std::ranges::count_if(told, [&](const QString& name) { return name.contains(part); });
  };
  QVERIFY2(times("Nothing was overwritten") == 1 && times("Collection sync paused") == 1,
           qPrintable(told.join(" / ")));
  QVERIFY(!harness.shown("collectionsWaiting"));
  QVERIFY(!harness.cloud().subscription(kGroup, kCollection));
}
