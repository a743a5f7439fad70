// A collection's detail and the collections list over presentations built
// field by field: what each shows for each state, the intents each control
// sends, busy disabling everything, and the review sheet's life beside the
// list.
#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QApplication>

#include "brand.h"
#include "collections/collection_detail_view.h"
#include "collections/collection_exact_value.h"
#include "collections/collections_view.h"
#include "group_fixture.h"
#include "group_view_helpers.h"
#include "qtest_main.h"
#include "ruroz_window_shell/style.h"
#include "screenshot.h"

using namespace group_fixture;
using Kind = CollectionIntent::Kind;
using State = CollectionPresentation::Availability;
using group_helpers::labelText;
using group_helpers::shows;
using group_helpers::texts;

namespace {

QString exactValue(const QWidget& root, const char* name) {
  auto* row = root.findChild<CollectionExactValue*>(name);
  return row ? row->value() : QStringLiteral("<no %1>").arg(name);
}

// Placed and approved, with the desired release applied.
GroupLocalCollection approvedPlacement(std::string status = "updated") {
  GroupLocalCollection record = local(key(), std::move(status), "/home/ada/Collections/Core");
  record.approved = true;
  record.appliedReleaseID = kRelease;
  return record;
}

QString statusWords(std::string_view status) { return QString::fromStdString(CollectionSummary::statusLabel(status)); }

// Opens the menu button by Space with the focus on it and returns the item
// the menu started on (the menu runs its own loop: it is looked at, then
// closed, from inside).
QAction* startsOnByKeys(QToolButton* button) {
  QMenu* menu = button->menu();
  QAction* active = nullptr;
  bool seen = false;
  QTimer::singleShot(300, menu, [&] {
    seen = menu->isVisible();
    active = menu->activeAction();
    menu->close();
  });
  button->setFocus();
  QTest::keyClick(button, Qt::Key_Space);
  if (!QTest::qWaitFor([&] { return seen && !menu->isVisible(); }, 5000)) return nullptr;
  return active;
}

// The controls a detail or list offers, every one of which waits while busy.
QList<QAbstractButton*> controls(const QWidget& root) { return root.findChildren<QAbstractButton*>(); }

}  // namespace

class CollectionDetailTest : public QObject {
  Q_OBJECT

 private slots:
  void withoutLocalRecord() {
    SentIntents sent;
    CollectionDetailView detail(summary(key(), std::nullopt), false, true, sent.send());
    QCOMPARE(labelText(detail, "collectionName"), "Collection name unavailable");
    QCOMPARE(exactValue(detail, "communityID"), kGroup);
    QCOMPARE(exactValue(detail, "collectionID"), kCollection);
    QCOMPARE(labelText(detail, "notOnComputer"),
             "Not on this computer yet. Subscribing doesn’t add any files until you choose a folder.");
    QCOMPARE(detail.findChild<QPushButton*>("reviewInstallation")->text(), "Review This Computer’s Installation…");
    for (const char* absent : {"management", "compareReleases", "reviewPersonalCopy", "localStatus", "historyText"})
      QVERIFY2(!detail.findChild<QWidget*>(absent), absent);
    detail.findChild<QPushButton*>("reviewSubscription")->click();
    detail.findChild<QPushButton*>("reviewInstallation")->click();
    detail.findChild<QPushButton*>("inspectRelease")->click();
    QCOMPARE(sent.intents, (std::vector{CollectionIntent::of(Kind::reviewSubscription, key()),
                                        CollectionIntent::of(Kind::reviewInstallation, key()),
                                        CollectionIntent::of(Kind::reviewRelease, key())}));
  }

  void withLocalRecord_data() {
    QTest::addColumn<bool>("history");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<bool>("destination");
    QTest::addColumn<bool>("failure");
    QTest::newRow("all known, history") << true << true << true << true;
    QTest::newRow("nothing known, no history") << false << false << false << false;
  }
  void withLocalRecord() {
    QFETCH(bool, history);
    QFETCH(bool, applied);
    QFETCH(bool, destination);
    QFETCH(bool, failure);
    GroupLocalCollection record = approvedPlacement("failed");
    record.appliedReleaseID = applied ? std::optional<std::string>(kOtherRelease) : std::nullopt;
    if (!destination) record.destination.reset();
    if (failure) record.failureCode = "staging_failed";
    CollectionSummary shown = summary(key(), "Core", record);
    SentIntents sent;
    CollectionDetailView detail(shown, false, history, sent.send());
    // The status in the app's own words, not its code.
    QCOMPARE(labelText(detail, "localStatus"), "Local status: Couldn\u2019t finish");
    QCOMPARE(exactValue(detail, "desiredRelease"), kRelease);
    QCOMPARE(exactValue(detail, "appliedRelease"), applied ? QString(kOtherRelease) : "None");
    QCOMPARE(exactValue(detail, "destination"),
             destination ? "/home/ada/Collections/Core" : "Not on this computer yet");
    QCOMPARE(detail.findChild<QWidget*>("failureCode") != nullptr, failure);
    QCOMPARE(detail.findChild<QWidget*>("compareReleases") != nullptr, history);
    QCOMPARE(detail.findChild<QWidget*>("reviewPersonalCopy") != nullptr, history);
    QVERIFY(!detail.findChild<QWidget*>("reviewSubscription"));
    QVERIFY(!detail.findChild<QWidget*>("notOnComputer"));
    QVERIFY(detail.findChild<QWidget*>("inspectRelease"));
    QVERIFY(!detail.findChild<QWidget*>("unmanagedHeading"));
    QVERIFY(detail.findChildren<QLabel*>("ownerLine").isEmpty());
  }

  // The text that the person's edits are kept shows only where the local
  // copy's edits were kept (its status "conflict"), never after a clean
  // install or while one waits or failed.
  void theEditsKeptTextShowsOnlyWhereEditsWereKept_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("history");
    QTest::addColumn<QString>("shown");
    const QString withHistory = "Your edits are kept. Compare releases, make your own copy, or stop managing it here "
                                "and place it again in a new folder.";
    const QString withoutHistory = "Your edits are kept. Stop managing it here, then place it again in a new folder.";
    QTest::newRow("edits kept, history") << "conflict" << true << withHistory;
    QTest::newRow("edits kept, no history") << "conflict" << false << withoutHistory;
    QTest::newRow("clean install") << "updated" << true << QString();
    QTest::newRow("waiting") << "pending" << true << QString();
    QTest::newRow("failed") << "failed" << false << QString();
  }
  void theEditsKeptTextShowsOnlyWhereEditsWereKept() {
    QFETCH(QString, status);
    QFETCH(bool, history);
    QFETCH(QString, shown);
    SentIntents sent;
    CollectionDetailView detail(summary(key(), "Core", approvedPlacement(status.toStdString())), false, history,
                                sent.send());
    QCOMPARE(detail.findChild<QWidget*>("historyText") != nullptr, !shown.isEmpty());
    if (!shown.isEmpty()) QCOMPARE(labelText(detail, "historyText"), shown);
    // The actions stay whatever the status.
    QVERIFY(detail.findChild<QWidget*>("management"));
    QCOMPARE(detail.findChild<QWidget*>("compareReleases") != nullptr, history);
  }

  // The Management menu, opened by keys, is heard on its first item.
  void managementMenuOpensOnItsFirstItemByKeys() {
    SentIntents sent;
    CollectionDetailView detail(summary(key(), "Core", approvedPlacement()), false, true, sent.send());
    detail.show();
    QVERIFY(QTest::qWaitForWindowActive(&detail));
    auto* management = detail.findChild<QToolButton*>("management");
    QCOMPARE(startsOnByKeys(management), management->menu()->actions().front());
  }

  void ownersAndDetached() {
    GroupLocalCollection record = approvedPlacement();
    record.detached = std::vector<GroupDetachedEntry>{{{kSkill, kRevision, "reader"}, "/home/ada/Core/reader", "ab"}};
    CollectionSummary shown = summary(key(), "Core", record);
    shown.owners = {{"writer", "Owned by group"}, {"editor", "Shared by @ada"}};
    SentIntents sent;
    CollectionDetailView detail(shown, false, true, sent.send());
    QCOMPARE(texts(detail, "ownerLine"), QStringList({"writer · Owned by group", "editor · Shared by @ada"}));
    QCOMPARE(labelText(detail, "unmanagedHeading"), "No longer in this collection");
    QCOMPARE(texts(detail, "detachedLine"),
             QStringList({"reader · Kept on this computer where your agents use it. It no longer updates."}));
  }

  void pendingOperations() {
    CollectionSummary shown = summary(key(), "Core", approvedPlacement());
    shown.operations = {operation(key(), "op-1", true, std::string(kOtherRelease), "Waiting for an admin."),
                        operation(key(), "op-2")};
    SentIntents sent;
    CollectionDetailView detail(shown, false, true, sent.send());
    const auto boxes = detail.findChildren<QGroupBox*>("pendingOperation");
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[0]->title(), "Pending service report or request");
    QCOMPARE(boxes[0]->findChild<CollectionExactValue*>("operationID")->label(), "subscribe");
    QCOMPARE(exactValue(*boxes[0], "operationID"), "op-1");
    QCOMPARE(exactValue(*boxes[0], "requestedRelease"), kOtherRelease);
    QCOMPARE(labelText(*boxes[0], "operationState"), "Response uncertain · acceptance needs checking");
    auto* blocked = boxes[0]->findChild<QLabel*>("blockedReason");
    QCOMPARE(blocked->text(), "Waiting for an admin.");
    QCOMPARE(blocked->palette().color(QPalette::WindowText), ruroz::Brand::attention(detail.palette()));
    QCOMPARE(labelText(*boxes[0], "acknowledgementNote"),
             "Acknowledgement is separate from verified local installation and agent reload.");
    QCOMPARE(labelText(*boxes[1], "operationState"), "Awaiting service acknowledgement");
    QVERIFY(!boxes[1]->findChild<QWidget*>("requestedRelease"));
    QVERIFY(!boxes[1]->findChild<QWidget*>("blockedReason"));
  }

  void managedIntentsAndBusy() {
    SentIntents sent;
    CollectionDetailView detail(summary(key(), "Core", approvedPlacement()), false, true, sent.send());
    auto* management = detail.findChild<QToolButton*>("management");
    QCOMPARE(management->text(), "Management");
    QCOMPARE(management->popupMode(), QToolButton::InstantPopup);
    const struct {
      const char* name;
      QString title;
      Kind kind;
    } items[] = {{"manageInstallation", "Review Installation…", Kind::reviewInstallation},
                 {"manageStop", "Stop Local Management…", Kind::reviewStop},
                 {"manageUnsubscribe", "Unsubscribe…", Kind::reviewUnsubscribe}};
    QCOMPARE(management->menu()->actions().size(), 3);
    for (const auto& item : items) {
      auto* action = management->menu()->findChild<QAction*>(item.name);
      QVERIFY2(action, item.name);
      QCOMPARE(action->text(), item.title);
      action->trigger();
      QCOMPARE(sent.intents.back(), CollectionIntent::of(item.kind, key()));
    }
    detail.findChild<QPushButton*>("compareReleases")->click();
    QCOMPARE(sent.intents.back(), CollectionIntent::of(Kind::compare, key()));
    detail.findChild<QPushButton*>("reviewPersonalCopy")->click();
    QCOMPARE(sent.intents.back(), CollectionIntent::of(Kind::reviewPersonalCopy, key()));

    for (bool placedHere : {true, false}) {
      CollectionDetailView busy(summary(key(), "Core", placedHere ? std::optional(approvedPlacement()) : std::nullopt),
                                true, true, sent.send());
      QVERIFY(controls(busy).size() >= 3);
      for (QAbstractButton* control : controls(busy))
        QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    }
  }

  void managedActionsRowOrColumn() {
    SentIntents sent;
    CollectionDetailView detail(summary(key(), "Core", approvedPlacement()), false, true, sent.send());
    detail.resize(900, detail.heightForWidth(900) > 0 ? detail.heightForWidth(900) : 900);
    detail.show();
    QVERIFY(QTest::qWaitForWindowExposed(&detail));
    auto* actions = detail.findChild<AdaptiveActionRow*>("managedActions");
    QTRY_VERIFY(actions->arrangedInRow());
    auto* compare = detail.findChild<QWidget*>("compareReleases");
    auto* management = detail.findChild<QWidget*>("management");
    QCOMPARE(compare->geometry().top(), management->geometry().top());
    shot(detail, "CollectionDetailTest", "wide");

    detail.resize(260, 1000);
    QTRY_VERIFY(!actions->arrangedInRow());
    QTRY_VERIFY(management->geometry().top() > compare->geometry().bottom());
    QCOMPARE(compare->geometry().left(), management->geometry().left());
    QVERIFY(actions->geometry().right() <= detail.contentsRect().right());
    shot(detail, "CollectionDetailTest", "narrow");

    detail.resize(900, 1000);
    QTRY_VERIFY(actions->arrangedInRow());
  }
};

class CollectionsListTest : public QObject {
  Q_OBJECT

  static CollectionPresentation ready(std::vector<CollectionSummary> collections = {summary(key())}) {
    CollectionPresentation presentation;
    presentation.collections = std::move(collections);
    return presentation;
  }

 private slots:
  void availability_data() {
    QTest::addColumn<State>("state");
    QTest::addColumn<QString>("title");  // the group box's or the placeholder's
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("kind");
    QTest::newRow("signedOut") << State::signedOut << "Sign in to see your collections"
                               << "collectionsSignIn" << int(Kind::signIn);
    QTest::newRow("offline") << State::offline << "Offline · showing last known status"
                             << "retryConnection" << int(Kind::retry);
    QTest::newRow("paused") << State::paused << "Collection sync paused"
                            << "collectionsResume" << int(Kind::resume);
    QTest::newRow("unavailable") << State::unavailable << "Collections unavailable"
                                 << "" << 0;
    QTest::newRow("empty") << State::empty << "No collections yet"
                           << "" << 0;
    QTest::newRow("loading") << State::loading << "Loading collections…"
                             << "" << 0;
  }
  void availability() {
    QFETCH(State, state);
    QFETCH(QString, title);
    QFETCH(QString, button);
    QFETCH(int, kind);
    for (bool busy : {false, true}) {
      CollectionPresentation presentation = ready({});
      presentation.availability = state;
      presentation.busy = busy;
      SentIntents sent;
      CollectionsView view(presentation, sent.send(), false);
      auto* block = view.findChild<QWidget*>("collectionsAvailability");
      QVERIFY(block);
      auto* box = qobject_cast<QGroupBox*>(block);
      const QStringList shown = box ? QStringList{box->title()} : [&] {
        QStringList all;
        for (auto* label : block->findChildren<QLabel*>()) all << label->text();
        return all;
      }();
      QVERIFY2(shown.contains(title), qPrintable(shown.join(" | ")));
      // The empty placeholder shows once, from the block, and only for `empty`.
      QCOMPARE(view.findChildren<QWidget*>("collectionsEmpty").size(), state == State::empty ? 1 : 0);
      if (box)
        QCOMPARE(labelText(*box, "availabilityText"), state == State::signedOut
                                                          ? "Signing in does not subscribe or approve installation."
                                                          : "Local files remain available. Desired releases and report "
                                                            "acknowledgements may be out of date.");
      if (button.isEmpty()) continue;
      auto* pressed = view.findChild<QPushButton*>(button);
      QCOMPARE(pressed->isEnabled(), !busy);
      pressed->click();
      QCOMPARE(sent.intents,
               busy ? std::vector<CollectionIntent>{} : std::vector{CollectionIntent::of(static_cast<Kind>(kind))});
    }
  }

  void readyPlaceholderAndChrome() {
    SentIntents sent;
    CollectionsView empty(ready({}), sent.send(), false);
    QCOMPARE(empty.findChildren<QWidget*>("collectionsEmpty").size(), 1);
    QVERIFY(!empty.findChild<QWidget*>("collectionsAvailability"));
    QVERIFY(!empty.findChild<QWidget*>("collectionsPause"));
    QVERIFY(!empty.findChild<QWidget*>("collectionsTitle"));
    CollectionsView listed(ready(), sent.send(), false);
    QVERIFY(listed.findChildren<QWidget*>("collectionsEmpty").isEmpty());

    CollectionsView chrome(ready(), sent.send(), true);
    chrome.show();
    QCOMPARE(labelText(chrome, "collectionsTitle"), "Community collections");
    auto* pause = chrome.findChild<QPushButton*>("collectionsPause");
    QVERIFY(pause->isVisible() && !chrome.findChild<QProgressBar*>("collectionsProgress")->isVisible());
    pause->click();
    QCOMPARE(sent.intents, (std::vector{CollectionIntent::of(Kind::pause)}));
    CollectionPresentation working = ready();
    working.busy = true;
    chrome.setPresentation(working);
    QVERIFY(!pause->isEnabled());
    QVERIFY(chrome.findChild<QProgressBar*>("collectionsProgress")->isVisible());
    QCOMPARE(chrome.findChild<QProgressBar*>("collectionsProgress")->accessibleName(), "Working");
    working.availability = State::offline;
    chrome.setPresentation(working);
    QVERIFY(!pause->isVisible());
  }

  void errorBox() {
    CollectionPresentation presentation = ready();
    presentation.availability = State::offline;
    presentation.error = "The service could not be reached. Local files and pending changes are preserved.";
    SentIntents sent;
    CollectionsView view(presentation, sent.send(), false);
    auto* box = view.findChild<QGroupBox*>("collectionsError");
    QVERIFY(shows(view, "collectionsError"));
    QVERIFY(view.findChild<QWidget*>("collectionsAvailability"));
    QCOMPARE(box->title(), "Couldn’t complete the request");
    auto* text = box->findChild<QLabel*>("collectionsErrorText");
    QCOMPARE(text->text(), QString::fromStdString(*presentation.error));
    QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    QCOMPARE(text->textFormat(), Qt::PlainText);
    QCOMPARE(labelText(*box, "collectionsErrorNote"),
             "No success is assumed. Review the current status before trying again.");
    box->findChild<QPushButton*>("collectionsRetry")->click();
    QCOMPARE(sent.intents, (std::vector{CollectionIntent::of(Kind::retry)}));
  }

  // A queued request shows as queued, with no failure box and no Retry.
  void waitingToSend() {
    CollectionPresentation presentation = ready();
    presentation.waiting = true;
    SentIntents sent;
    CollectionsView view(presentation, sent.send(), false);
    QVERIFY(!shows(view, "collectionsError"));
    QVERIFY(!shows(view, "collectionsRetry"));
    QVERIFY(shows(view, "collectionsWaiting"));
    QCOMPARE(labelText(view, "collectionsWaiting"), QString::fromUtf8("Waiting to send\u2026"));
    presentation.waiting = false;
    view.setPresentation(presentation);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!shows(view, "collectionsWaiting"));
  }

  void rowsAndStatus_data() {
    QTest::addColumn<bool>("chrome");
    QTest::addColumn<bool>("approved");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<QString>("desired");
    QTest::addColumn<bool>("pill");
    QTest::newRow("waiting") << false << true << true << QString(kOtherRelease) << true;
    QTest::newRow("with chrome") << true << true << true << QString(kOtherRelease) << false;
    QTest::newRow("not approved") << false << false << true << QString(kOtherRelease) << false;
    QTest::newRow("nothing applied") << false << true << false << QString(kOtherRelease) << false;
    QTest::newRow("desired applied") << false << true << true << QString(kRelease) << false;
  }
  void rowsAndStatus() {
    QFETCH(bool, chrome);
    QFETCH(bool, approved);
    QFETCH(bool, applied);
    QFETCH(QString, desired);
    QFETCH(bool, pill);
    GroupLocalCollection record = approvedPlacement();
    record.approved = approved;
    if (!applied) record.appliedReleaseID.reset();
    record.subscription.desiredReleaseId = desired.toStdString();
    CollectionSummary other = summary(key(kGroup, kOtherCollection), std::nullopt);
    other.description.clear();
    other.communityName.reset();
    SentIntents sent;
    CollectionsView view(ready({summary(key(), "Core", record), other}), sent.send(), chrome);
    const auto rows = view.findChildren<CollectionRow*>();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0]->property("collectionId").toString(), kCollection);
    QCOMPARE(rows[0]->property("groupId").toString(), kGroup);
    // Heard with its badge, else its status, before what the row does.
    QCOMPARE(rows[0]->accessibleDescription(),
             (pill ? QString("Update waiting") : statusWords("updated")) + ". Show this collection’s details.");
    QCOMPARE(rows[1]->accessibleDescription(), "Not installed. Show this collection’s details.");
    QCOMPARE(labelText(*rows[0], "collectionName"), "Core");
    QCOMPARE(rows[0]->findChild<QWidget*>("updateWaiting") != nullptr, pill);
    QCOMPARE(rows[0]->findChild<QLabel*>("collectionStatus") ? labelText(*rows[0], "collectionStatus") : QString(),
             pill ? QString() : statusWords("updated"));
    if (pill) QCOMPARE(rows[0]->findChild<StatusPill*>("updateWaiting")->title(), "Update waiting");
    QCOMPARE(labelText(*rows[1], "collectionName"), "Collection name unavailable");
    QCOMPARE(labelText(*rows[1], "collectionStatus"), "Not installed");
    if (chrome) {
      QCOMPARE(labelText(*rows[1], "communityName"), "Community name unavailable");
      QCOMPARE(exactValue(*rows[0], "collectionID"), kCollection);
    } else {
      QCOMPARE(labelText(*rows[0], "collectionDescription"), "The team's core skills.");
      // Drawn in the tinted window text, not the button's text colour.
      QCOMPARE(rows[0]->findChild<QLabel*>("collectionDescription")->foregroundRole(), QPalette::WindowText);
      QVERIFY(!rows[1]->findChild<QWidget*>("collectionDescription"));
    }
  }

  // A new release held back because this computer's copy has local edits:
  // the row says so in words (not "Update waiting"), and it is told once,
  // as it happens, naming the collection, once the list drawn anew has
  // settled (a focus moving with it would cut it off); drawn again it is no
  // news, and a later release held back is told again.
  void heldBackReleaseIsShownAndToldOnce() {
    GroupLocalCollection record = approvedPlacement("conflict");
    record.failureCode = "local_edits";
    record.subscription.desiredReleaseId = kOtherRelease;
    CollectionPresentation presentation = ready({summary(key(), "Core", record)});
    SentIntents sent;
    CollectionsView view(presentation, sent.send(), false);
    const QString heldBack = "Release held back by local edits";
    const QString told =
        "A new release of Core was held back: this computer\u2019s copy has local edits, and they\u2019re kept.";
    // Its status line: named after the collection and the release held
    // back, the telling's own memory of what it told.
    const auto line = [&] {
      return view.findChild<CollectionRow*>()->findChildren<QLabel*>(QRegularExpression("^collectionStatus")).value(0);
    };
    const auto role = [&] { return QAccessible::queryAccessibleInterface(line())->role(); };
    // Drawn anew for a change elsewhere on the page, the old rows gone: the
    // details shown or hidden, which no drawing in place can follow.
    const auto redraw = [&] {
      presentation.selected = presentation.selected ? std::nullopt : std::optional(key());
      view.setPresentation(presentation);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    QVERIFY(!view.findChild<QWidget*>("updateWaiting"));
    QCOMPARE(line()->text(), heldBack);
    QCOMPARE(line()->objectName(), QString("collectionStatus-%1-%2").arg(kCollection, kOtherRelease));
    QCOMPARE(view.findChild<CollectionRow*>()->accessibleDescription(),
             heldBack + ". Show this collection\u2019s details.");
    QVERIFY(role() != QAccessible::Notification);
    QTRY_COMPARE_WITH_TIMEOUT(role(), QAccessible::Notification, 2000);
    QCOMPARE(line()->accessibleName(), told);

    redraw();
    QCOMPARE(line()->text(), heldBack);
    QTest::qWait(1200);
    QVERIFY(role() != QAccessible::Notification);

    presentation.collections[0].local->subscription.desiredReleaseId = "77777777-7777-4777-8777-777777777777";
    redraw();
    QTRY_COMPARE_WITH_TIMEOUT(role(), QAccessible::Notification, 2000);

    // Placed at last, edits gone: up to date, nothing told.
    GroupLocalCollection placedNow = approvedPlacement();
    presentation.collections[0].local = placedNow;
    redraw();
    QCOMPARE(line()->text(), statusWords("updated"));
    QCOMPARE(line()->objectName(), QString("collectionStatus"));
    QVERIFY(role() != QAccessible::Notification);
  }

  void selectionAndDetail() {
    SentIntents sent;
    CollectionPresentation presentation = ready({summary(key()), summary(key(kGroup, kOtherCollection), "Extras")});
    CollectionsView view(presentation, sent.send(), false);
    QVERIFY(!view.findChild<QWidget*>("collectionDetail"));
    view.findChildren<CollectionRow*>()[1]->click();
    QCOMPARE(sent.intents, (std::vector{CollectionIntent::of(Kind::select, key(kGroup, kOtherCollection))}));

    presentation.selected = key(kGroup, kOtherCollection);
    view.setPresentation(presentation);
    QTest::qWait(0);  // the old rows go later
    const auto details = view.findChildren<CollectionDetailView*>("collectionDetail");
    QCOMPARE(details.size(), 1);
    QCOMPARE(details[0]->collection().key, key(kGroup, kOtherCollection));
    // A selection that matches no row shows nothing.
    presentation.selected = key(kOtherGroup, kCollection);
    view.setPresentation(presentation);
    QTest::qWait(0);
    QVERIFY(!view.findChild<QWidget*>("collectionDetail"));

    // Busy: every row, the detail's controls and each recovery panel's request wait.
    presentation.selected = key();
    presentation.busy = true;
    presentation.recovery = {recoveryPresentation()};
    presentation.error = "Failed.";
    view.setPresentation(presentation);
    QTest::qWait(0);
    QVERIFY(view.findChild<QWidget*>("recoveryPanel"));
    for (QAbstractButton* control : controls(view)) QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));

    // A presenter that redraws inside the row's own click, as the page does.
    CollectionPresentation selecting = ready({summary(key())});
    CollectionsView* presenter = nullptr;
    auto live = std::make_unique<CollectionsView>(
        selecting,
        [&](const CollectionIntent& intent) {
          selecting.selected = intent.key;
          presenter->setPresentation(selecting);
        },
        false);
    presenter = live.get();
    presenter->findChild<CollectionRow*>()->click();
    QTest::qWait(0);
    QVERIFY(presenter->findChild<CollectionDetailView*>("collectionDetail"));
  }

  // Each row has a name of its own, from its collection: the focus comes
  // back to the row whose details were opened, through the busy drawing
  // and the one that follows it, not to the first row.
  void detailsKeepTheFocusOnTheirRow_data() {
    QTest::addColumn<int>("opened");
    QTest::newRow("the first") << 0;
    QTest::newRow("the second") << 1;
  }
  void detailsKeepTheFocusOnTheirRow() {
    QFETCH(int, opened);
    const GroupCollectionKey keys[] = {key(), key(kGroup, kOtherCollection)};
    CollectionPresentation presentation = ready({summary(keys[0]), summary(keys[1], "Extras")});
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    CollectionsView* view = nullptr;
    // The session as it answers: busy with the selection, then idle.
    view = new CollectionsView(
        presentation,
        [&](const CollectionIntent& intent) {
          if (intent.kind != Kind::select) return;
          presentation.selected = intent.key;
          presentation.busy = true;
          view->setPresentation(presentation);
          QTimer::singleShot(30, view, [&] {
            presentation.busy = false;
            view->setPresentation(presentation);
          });
        },
        false, &window);
    layout->addWidget(view);
    window.resize(600, 900);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const auto rows = view->findChildren<CollectionRow*>();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0]->objectName(), "collectionRow-" + QString(kCollection));
    QCOMPARE(rows[1]->objectName(), "collectionRow-" + QString(kOtherCollection));
    rows[opened]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(rows[opened], Qt::Key_Space);
    QTRY_VERIFY(view->findChild<CollectionDetailView*>("collectionDetail") && !presentation.busy);
    QTest::qWait(200);
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    QCOMPARE(focus->objectName(), "collectionRow-" + QString::fromStdString(keys[opened].collectionID()));
    QVERIFY(focus->isEnabled());
  }

  // Drawn anew (a sync's refresh), the focus stays on the value it was on:
  // every exact value's text has the same name, so the place is found by
  // the row around it, not by the first value of that name; and a control
  // that goes with the redraw hands the focus to the stop now at its place.
  void aRedrawKeepsTheFocusAtItsPlace_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("placedAfter");
    QTest::addColumn<QString>("after");
    QTest::newRow("Community ID") << "communityID" << true << "communityID";
    QTest::newRow("Collection ID") << "collectionID" << true << "collectionID";
    QTest::newRow("Destination") << "destination" << true << "destination";
    QTest::newRow("Review Subscription… answered") << "reviewSubscription" << true << "localStatus";
  }
  void aRedrawKeepsTheFocusAtItsPlace() {
    QFETCH(QString, before);
    QFETCH(bool, placedAfter);
    QFETCH(QString, after);
    CollectionPresentation presentation = ready({summary(key(), "Core", approvedPlacement())});
    presentation.selected = key();
    if (before == "reviewSubscription") presentation.collections[0].local.reset();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    SentIntents sent;
    auto* view = new CollectionsView(presentation, sent.send(), false, &window);
    layout->addWidget(view);
    window.resize(600, 900);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // The row's own stop: the value's text, or the control itself.
    const auto stopOf = [&](const QString& name) {
      QWidget* row = view->findChild<QWidget*>(name);
      if (auto* value = qobject_cast<CollectionExactValue*>(row)) return value->findChild<QWidget*>("exactValueText");
      return row;
    };
    QWidget* start = stopOf(before);
    QVERIFY(start);
    start->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), start);
    if (placedAfter) presentation.collections[0].local = approvedPlacement();
    view->setPresentation(presentation);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    QCOMPARE(focus, stopOf(after));
  }

  // A presentation that draws nothing new (the session's other news, its
  // work starting and ending, a result line's change) leaves the controls
  // themselves in place: the focus stays on the one it was on, which no
  // control made anew takes over.
  void aPresentationDrawingNothingNewKeepsItsControls_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("the same again") << "same";
    QTest::newRow("the session busy, then idle") << "busy";
    QTest::newRow("a request waiting") << "waiting";
  }
  void aPresentationDrawingNothingNewKeepsItsControls() {
    QFETCH(QString, change);
    CollectionPresentation presentation = ready({summary(key(), "Core", approvedPlacement())});
    presentation.selected = key();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    SentIntents sent;
    auto* view = new CollectionsView(presentation, sent.send(), false, &window);
    layout->addWidget(view);
    window.resize(600, 900);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QPointer<QWidget> management = view->findChild<QWidget*>("management");
    QVERIFY(management);
    management->setFocus(Qt::TabFocusReason);
    QPointer<QWidget> row = view->findChild<QWidget*>(QStringLiteral("collectionRow-") + kCollection);
    if (change == "busy") {
      presentation.busy = true;
      view->setPresentation(presentation);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QVERIFY(management && !management->isEnabled() && row && !row->isEnabled());
      QCOMPARE(QApplication::focusWidget(), management.data());
      presentation.busy = false;
    }
    if (change == "waiting") presentation.waiting = true;
    view->setPresentation(presentation);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(management && management->isEnabled() && row && row->isEnabled());
    QCOMPARE(QApplication::focusWidget(), management.data());
  }

  // A round of the host's that changes what the page says but not its
  // controls (a status, a waiting operation come or gone) keeps the controls
  // shown and gives them the new texts: the focused one stays the same
  // object, which a screen reader does not hear again.
  void aRoundThatKeepsTheControlsSetsTheirTextsInPlace_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("operations");
    QTest::newRow("the status moved") << "stopped" << 0;
    QTest::newRow("an operation came") << "updated" << 1;
    QTest::newRow("an operation went") << "updated" << -1;
  }
  void aRoundThatKeepsTheControlsSetsTheirTextsInPlace() {
    QFETCH(QString, change);
    QFETCH(int, operations);
    CollectionPresentation presentation = ready({summary(key(), "Core", approvedPlacement())});
    presentation.selected = key();
    if (operations < 0) presentation.collections[0].operations = {operation(key(), "op-1")};
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    SentIntents sent;
    auto* view = new CollectionsView(presentation, sent.send(), false, &window);
    layout->addWidget(view);
    window.resize(600, 900);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QPointer<QWidget> management = view->findChild<QWidget*>("management");
    QVERIFY(management);
    management->setFocus(Qt::TabFocusReason);

    presentation.collections[0].local->status = change.toStdString();
    presentation.collections[0].operations.clear();
    if (operations > 0) presentation.collections[0].operations = {operation(key(), "op-1")};
    view->setPresentation(presentation);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(QApplication::focusWidget(), management.data());
    QCOMPARE(view->findChild<QLabel*>("localStatus")->text(),
             "Local status: " + statusWords(change.toStdString()));
    QCOMPARE(view->findChildren<QWidget*>("pendingOperation").size(), qsizetype(operations > 0 ? 1 : 0));
    QCOMPARE(view->findChild<CollectionDetailView*>()->collection(), presentation.collections[0]);
  }

  void keepsTheReadersPlace() {
    std::vector<CollectionSummary> many;
    for (int i = 0; i < 12; ++i) {
      char id[40];
      std::snprintf(id, sizeof id, "44444444-4444-4444-8444-%012d", i);
      many.push_back(summary(key(kGroup, id), "Collection " + std::to_string(i)));
    }
    SentIntents sent;
    CollectionsView view(ready(many), sent.send(), false);
    view.resize(500, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto* bar = view.findChild<QScrollArea*>("collectionsScroll")->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 300);
    bar->setValue(300);
    view.setPresentation(ready(many));
    QTRY_COMPARE(bar->value(), 300);
  }

  void reviewSheet() {
    QWidget window;
    SentIntents sent;
    CollectionPresentation presentation = ready();
    presentation.selected = key();
    presentation.review = actionReview(CollectionActionReview::Action::subscribe);
    auto* list = new CollectionsView(presentation, sent.send(), false, &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QPointer<CollectionReviewView> sheet = list->reviewSheet();
    QVERIFY(sheet && sheet->isVisible());
    QCOMPARE(sheet->parentWidget(), &window);
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);

    // The same review keeps its consent; busy reaches the sheet in place.
    sheet->findChild<QCheckBox*>("consent")->click();
    presentation.busy = true;
    list->setPresentation(presentation);
    QCOMPARE(list->reviewSheet(), sheet.data());
    QVERIFY(sheet->findChild<QCheckBox*>("consent")->isChecked());
    QVERIFY(!sheet->findChild<QPushButton*>("closeReview")->isEnabled());
    QVERIFY(!sheet->close());  // not closable while busy
    presentation.busy = false;
    list->setPresentation(presentation);

    // A new review is a fresh sheet.
    presentation.review = actionReview(CollectionActionReview::Action::install, kOtherReviewID);
    list->setPresentation(presentation);
    QTRY_VERIFY(!sheet);
    sheet = list->reviewSheet();
    QVERIFY(sheet && !sheet->findChild<QCheckBox*>("consent")->isChecked());
    shot(*sheet, "CollectionsListTest", "install-review");

    // Dropped by the presentation: closed without a word.
    presentation.review.reset();
    list->setPresentation(presentation);
    QTRY_VERIFY(!sheet);
    QVERIFY(sent.intents.empty());

    // Closed by the window: one cancel for the review shown.
    presentation.review = actionReview(CollectionActionReview::Action::stop);
    list->setPresentation(presentation);
    sheet = list->reviewSheet();
    QVERIFY(sheet->close());
    QCOMPARE(sent.intents, (std::vector{CollectionIntent::of(Kind::cancelReview, std::string(kReviewID))}));
    list->setPresentation(presentation);  // the session has not dropped it yet
    QVERIFY(!list->reviewSheet());
    QCOMPARE(sent.intents.size(), 1u);
    presentation.review.reset();
    list->setPresentation(presentation);
    QCOMPARE(sent.intents.size(), 1u);

    // The presenter drops the review inside the close button's own click, as
    // the session does: the sheet goes quietly.
    CollectionsView* presenter = nullptr;
    CollectionPresentation dropped = presentation;
    presentation.review = actionReview(CollectionActionReview::Action::inspect, kOtherReviewID);
    presenter = new CollectionsView(
        presentation,
        [&](const CollectionIntent& intent) {
          sent.intents.push_back(intent);
          presenter->setPresentation(dropped);
        },
        false, &window);
    sheet = presenter->reviewSheet();
    sheet->findChild<QPushButton*>("closeReview")->click();
    QTRY_VERIFY(!sheet);
    QCOMPARE(sent.intents.back(), CollectionIntent::of(Kind::cancelReview, std::string(kOtherReviewID)));
    QCOMPARE(sent.intents.size(), 2u);
  }

  // An approval ends with one answer of its own, true as it ends: waiting to
  // send while its request waits, or, once the host's own round sent it
  // before the work ended, the collection as its row now says. The session
  // clears the approved review before its work starts: that drawing is no
  // answer yet. The answer stays through the next drawing and goes with the
  // next action.
  void approvalAnswer_data() {
    QTest::addColumn<bool>("waits");  // still waiting as the work ends
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("text");
    QTest::newRow("request waits") << true << "collectionsWaiting" << QString::fromUtf8("Waiting to send\u2026");
    QTest::newRow("already sent") << false << "collectionsDone" << "Core. Stopped on this computer.";
  }
  void approvalAnswer() {
    QFETCH(bool, waits);
    QFETCH(QString, line);
    QFETCH(QString, text);
    QWidget window;
    SentIntents sent;
    CollectionPresentation presentation = ready({summary(key(), "Core", approvedPlacement())});
    presentation.selected = key();
    CollectionsView* list = nullptr;
    // As the session takes an approval: the review goes, then the work starts.
    const CollectionSend send = [&, record = sent.send()](const CollectionIntent& intent) {
      record(intent);
      if (intent.kind != Kind::approve) return;
      presentation.review.reset();
      list->setPresentation(presentation);
      presentation.busy = true;
      list->setPresentation(presentation);
    };
    list = new CollectionsView(presentation, send, false, &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* management = list->findChild<QToolButton*>("management");
    management->setFocus(Qt::TabFocusReason);
    management->menu()->findChild<QAction*>("manageUnsubscribe")->trigger();
    presentation.review = actionReview(CollectionActionReview::Action::unsubscribe);
    list->setPresentation(presentation);
    QPointer<CollectionReviewView> sheet = list->reviewSheet();
    QVERIFY(sheet);
    sheet->findChild<QCheckBox*>("consent")->click();
    sheet->findChild<QPushButton*>("approveReview")->click();
    QCOMPARE(sent.count(Kind::approve), 1u);
    presentation.waiting = true;
    presentation.collections[0].local->status = "stopped";
    list->setPresentation(presentation);

    // The work ends: the request still queued, or sent by the host's round.
    presentation.busy = false;
    presentation.waiting = waits;
    list->setPresentation(presentation);
    QTRY_VERIFY(!sheet);
    QCOMPARE(shows(*list, "collectionsWaiting"), line == "collectionsWaiting");
    QCOMPARE(shows(*list, "collectionsDone"), line == "collectionsDone");
    auto* told = list->findChild<QLabel*>(line);
    QCOMPARE(told->text(), text);
    QTRY_COMPARE_WITH_TIMEOUT(QAccessible::queryAccessibleInterface(told)->role(), QAccessible::Notification, 2000);

    presentation.waiting = false;
    list->setPresentation(presentation);
    QCOMPARE(shows(*list, "collectionsDone"), line == "collectionsDone");
    QVERIFY(!shows(*list, "collectionsWaiting"));
  }

  void screenshots() {
    CollectionSummary core = summary(key(), "Core", approvedPlacement());
    core.local->subscription.desiredReleaseId = kOtherRelease;
    core.owners = {{"writer", "Owned by group"}};
    core.operations = {operation(key(), "7f1c2b3a-4e5f-4a6b-8c7d-9e0f1a2b3c4d", true, std::string(kOtherRelease),
                                 "Waiting for an admin to approve the release.")};
    CollectionPresentation presentation = ready({core, summary(key(kGroup, kOtherCollection), "Extras")});
    presentation.selected = key();
    presentation.recovery = {recoveryPresentation()};
    SentIntents sent;
    CollectionsView view(presentation, sent.send(), false);
    view.resize(760, 1500);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    shot(view, "CollectionsListTest", "selected-placed-with-operation");
    CollectionsView chrome(presentation, sent.send(), true);
    presentation.error = "The service could not be reached. Local files and pending changes are preserved.";
    presentation.availability = State::offline;
    chrome.setPresentation(presentation);
    chrome.resize(760, 900);
    chrome.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chrome));
    shot(chrome, "CollectionsListTest", "chrome-offline-error");
  }
};

RUROZ_TEST(CollectionDetailTest)
RUROZ_TEST(CollectionsListTest)
#include "collections_list_test.moc"
