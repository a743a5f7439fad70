// The "Pending & recovery" tab: what each queued or preserved change shows
// and offers, entries following the status in place, the buttons held while
// the session works, and the requests the buttons send to this computer's
// real host signed in to the cloud stand-in.
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "account_fixture.h"
#include "account_outcome.h"
#include "account_view_helpers.h"
#include "pending_changes.h"
#include "qtest_main.h"
#include "ruroz_skill_core/qt_text.h"
#include "screenshot.h"

using account_fixture::patience;
using account_helpers::button;
using account_helpers::shows;
using account_helpers::text;
using account_helpers::waitLong;
using ruroz::PendingChangesView;
using ruroz::PersonalSyncSession;
using ruroz::qtext;
using ruroz::SyncPendingOperation;
using namespace std::chrono_literals;

namespace {

constexpr auto kHash = "sha256:4f1c";

struct Operation {
  std::string id;
  std::optional<std::string> name;  // the metadata's display name; none without metadata
  std::optional<std::string> bundleHash = kHash;
  std::optional<std::string> blocked = std::nullopt;
  bool uncertain = false;
  std::optional<std::string> snapshotID = std::nullopt;
};

SyncPendingOperation operation(const Operation& o) {
  std::optional<ruroz::SyncMetadata> metadata;
  if (o.name) metadata = ruroz::SyncMetadata{*o.name, "A skill.", {}};
  return {o.id,
          std::nullopt,
          SyncPendingOperation::Kind::content,
          ruroz::SyncBase::creation(),
          metadata,
          o.snapshotID,
          o.bundleHash,
          std::nullopt,
          std::nullopt,
          std::nullopt,
          {},
          0,
          o.uncertain,
          o.blocked};
}

ruroz::SyncEngineStatus pendingStatus(const std::vector<Operation>& pending,
                                      const std::vector<Operation>& retained = {}) {
  std::vector<SyncPendingOperation> p, r;
  for (const Operation& o : pending) p.push_back(operation(o));
  for (const Operation& o : retained) r.push_back(operation(o));
  return ruroz::SyncEngineStatus::presenting(std::nullopt, false, false, {}, {}, std::move(p), std::move(r),
                                             std::nullopt, std::nullopt, std::nullopt);
}

// The entries as drawn, top to bottom.
std::vector<QGroupBox*> entries(QWidget& view) {
  view.layout()->activate();
  std::vector<QGroupBox*> shown;
  for (QGroupBox* box : view.findChildren<QGroupBox*>("pendingEntry"))
    if (box->isVisibleTo(&view)) shown.push_back(box);
  std::ranges::sort(shown, {}, [&](QGroupBox* b) { return b->mapTo(&view, QPoint()).y(); });
  return shown;
}

QStringList ids(QWidget& view) {
  QStringList out;
  for (QGroupBox* box : entries(view)) out << box->property("operationId").toString();
  return out;
}

QGroupBox* entry(QWidget& view, const QString& id) {
  for (QGroupBox* box : entries(view))
    if (box->property("operationId").toString() == id) return box;
  return nullptr;
}

constexpr const char* kButtons[] = {"reviewCopy", "checkAccepted", "keepPreserved"};

}  // namespace

class PendingChangesTest : public QObject {
  Q_OBJECT

  account_fixture::SignedIn f;

  // The tab over a session without a host, shown.
  struct Offline {
    std::unique_ptr<PersonalSyncSession> session;
    std::vector<SyncPendingOperation> copies;  // what "Review Personal Copy…" asked for
    std::unique_ptr<PendingChangesView> view;
  };
  std::unique_ptr<Offline> offline() {
    auto o = std::make_unique<Offline>();
    o->session = session_tasks::session(nullptr, f.sandbox.library);
    ruroz::AccountPageActions actions;
    actions.keepCopy = [o = o.get()](const SyncPendingOperation& op) { o->copies.push_back(op); };
    o->view = std::make_unique<PendingChangesView>(*o->session, actions);
    o->view->resize(640, 400);
    o->view->show();
    return o;
  }

 private slots:
  void init() { f.setUp(); }
  void cleanup() { f.tearDown(); }

  // Each kind of change as its entry shows it: title, state line, the
  // uncertainty caption and the buttons it offers. A change's content is
  // known by its bundle hash; a snapshot id alone offers nothing.
  void eachChangeShowsItsStateAndActions() {
    struct Case {
      Operation operation;
      bool retained;
      const char* title;
      const char* state;
      bool uncertain;
      bool reviewCopy, checkAccepted, keepPreserved;
    };
    const Case cases[] = {
        {{"op-queued", "Notes"}, false, "Notes", PendingChangesView::kQueued, false, true, true, false},
        {{"op-blocked", "Diary", std::nullopt, "revision_conflict"},
         false,
         "Diary",
         PendingChangesView::kBlocked,
         false,
         false,
         false,
         true},
        {{"op-blocked-content", "Atlas", kHash, "revision_conflict"},
         false,
         "Atlas",
         PendingChangesView::kBlocked,
         false,
         true,
         true,
         true},
        {{"op-snapshot", "Maps", std::nullopt, std::nullopt, false, "snap-1"},
         false,
         "Maps",
         PendingChangesView::kQueued,
         false,
         false,
         false,
         false},
        {{"op-untitled", std::nullopt, kHash, std::nullopt, true},
         false,
         PendingChangesView::kUntitled,
         PendingChangesView::kQueued,
         true,
         false,
         true,
         false},
        {{"op-kept", "Recipes", kHash, "revision_conflict", true},
         true,
         "Recipes",
         PendingChangesView::kRetained,
         true,
         true,
         false,
         false},
        {{"op-kept-untitled", std::nullopt},
         true,
         PendingChangesView::kUntitled,
         PendingChangesView::kRetained,
         false,
         false,
         false,
         false},
        {{"op-kept-bare", "Poems", std::nullopt},
         true,
         "Poems",
         PendingChangesView::kRetained,
         false,
         false,
         false,
         false},
    };
    std::vector<Operation> pending, retained;
    QStringList order;
    for (const Case& c : cases) (c.retained ? retained : pending).push_back(c.operation);
    for (const auto* list : {&pending, &retained})
      for (const Operation& o : *list) order << qtext(o.id);

    auto o = offline();
    o->session->setStatus(pendingStatus(pending, retained));
    QCOMPARE(ids(*o->view), order);
    QVERIFY(!shows(*o->view, "pendingNone"));
    for (const Case& c : cases) {
      const QString id = qtext(c.operation.id);
      QGroupBox* box = entry(*o->view, id);
      QVERIFY2(box, qPrintable(id));
      QCOMPARE(text(*box, "entryTitle"), qtext(c.title));
      QCOMPARE(text(*box, "entryState"), qtext(c.state));
      QVERIFY2(shows(*box, "entryUncertain") == c.uncertain, qPrintable(id));
      if (c.uncertain) QCOMPARE(text(*box, "entryUncertain"), qtext(PendingChangesView::kUncertain));
      const bool offered[] = {c.reviewCopy, c.checkAccepted, c.keepPreserved};
      for (int i = 0; i < 3; ++i) QVERIFY2(shows(*box, kButtons[i]) == offered[i], qPrintable(id + " " + kButtons[i]));
    }
    QCOMPARE(button(*entry(*o->view, "op-queued"), "reviewCopy")->text(), qtext(PendingChangesView::kReviewCopy));
    QCOMPARE(button(*entry(*o->view, "op-queued"), "checkAccepted")->text(), qtext(PendingChangesView::kCheckAccepted));
    // The "&" shows as written, not as a mnemonic.
    QCOMPARE(button(*entry(*o->view, "op-blocked"), "keepPreserved")->text(),
             QString("Keep Preserved && Stop Retrying"));
    QCOMPARE(button(*entry(*o->view, "op-blocked"), "keepPreserved")->accessibleName(),
             qtext(PendingChangesView::kKeepPreserved));
    o->view->resize(o->view->width(), o->view->sizeHint().height());
    shot(*o->view, "PendingChangesTest", "entries");

    // "Review Personal Copy…" hands the page the change as the status has it.
    button(*entry(*o->view, "op-kept"), "reviewCopy")->click();
    QCOMPARE(o->copies.size(), std::size_t{1});
    QCOMPARE(o->copies.front().id, std::string("op-kept"));
    QCOMPARE(o->copies.front().metadata()->displayName, std::string("Recipes"));
  }

  // Entries are kept, changed, moved, added and dropped by operation id as
  // the status changes; busy only holds the buttons.
  void entriesFollowTheStatusInPlace() {
    auto o = offline();
    QVERIFY(shows(*o->view, "pendingNone"));
    QCOMPARE(text(*o->view, "pendingNone"), qtext(PendingChangesView::kNone));
    QVERIFY(o->view->findChild<QPushButton*>("checkRecovery")->isEnabled());

    o->session->setStatus(pendingStatus({{"a", "Notes"}, {"b", "Diary", std::nullopt}}));
    QCOMPARE(ids(*o->view), QStringList({"a", "b"}));
    QPointer<QGroupBox> a = entry(*o->view, "a");
    QPointer<QGroupBox> b = entry(*o->view, "b");

    // b is blocked, then retained; a goes; c comes before it.
    o->session->setStatus(pendingStatus({{"c", "Atlas"}, {"b", "Diary", std::nullopt, "revision_conflict"}}));
    QCOMPARE(ids(*o->view), QStringList({"c", "b"}));
    QCOMPARE(entry(*o->view, "b"), b.data());
    QCOMPARE(text(*b, "entryState"), qtext(PendingChangesView::kBlocked));
    QVERIFY(shows(*b, "keepPreserved"));
    QVERIFY(!a || !a->parent());
    o->session->setStatus(pendingStatus({{"c", "Atlas"}}, {{"b", "Diary", std::nullopt, "revision_conflict"}}));
    QCOMPARE(ids(*o->view), QStringList({"c", "b"}));
    QCOMPARE(entry(*o->view, "b"), b.data());
    QCOMPARE(text(*b, "entryState"), qtext(PendingChangesView::kRetained));
    QVERIFY(!shows(*b, "keepPreserved"));
    QVERIFY(!shows(*o->view, "pendingNone"));

    // While the session works, every offered button waits.
    o->session->perform([] { return waitLong(); });
    QVERIFY(o->session->busy());
    QPointer<QGroupBox> c = entry(*o->view, "c");
    for (const char* name : {"reviewCopy", "checkAccepted"}) QVERIFY(!button(*c, name)->isEnabled());
    QVERIFY(!o->view->findChild<QPushButton*>("checkRecovery")->isEnabled());
    o->session->setStatus(pendingStatus({{"c", "Atlas"}, {"d", "Maps", std::nullopt, "revision_conflict"}}));
    QCOMPARE(entry(*o->view, "c"), c.data());
    QVERIFY(!button(*entry(*o->view, "d"), "keepPreserved")->isEnabled());
    shot(*o->view, "PendingChangesTest", "busy");
    o->session->operation()->cancel();
    QTRY_VERIFY_WITH_TIMEOUT(!o->session->busy(), patience);
    for (QGroupBox* box : entries(*o->view))
      for (const char* name : kButtons) QVERIFY(button(*box, name)->isEnabled());
    QVERIFY(o->view->findChild<QPushButton*>("checkRecovery")->isEnabled());

    // No status: no entries, recovery still offered.
    o->session->setStatus(std::nullopt);
    QVERIFY(entries(*o->view).empty());
    QVERIFY(shows(*o->view, "pendingNone"));
    QVERIFY(o->view->findChild<QPushButton*>("checkRecovery")->isEnabled());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!a && !b && !c);
  }

  // Each button sends its one request for its own change to the host.
  void buttonsSendTheirRequests() {
    const std::string failed = f.start();
    QVERIFY2(failed.empty(), failed.c_str());
    PendingChangesView view(*f.session, {});
    view.show();
    QCOMPARE(text(view, "recoveryText"), qtext(PendingChangesView::kRecoveryText));
    QCOMPARE(text(view, "pendingIntro"), qtext(PendingChangesView::kIntro));

    struct Case {
      const char* button;
      const char* method;
    };
    for (const Case c : {Case{"checkAccepted", "sync.reconcile"}, Case{"keepPreserved", "sync.retain"}}) {
      // The host's own status follows each action and drops these entries.
      f.session->setStatus(pendingStatus(
          {{"op-1", "Notes", kHash, "revision_conflict"}, {"op-2", "Diary", kHash, "revision_conflict"}}));
      f.relay->clear();
      QVERIFY(f.act([&] { button(*entry(view, "op-2"), c.button)->click(); }));
      QCOMPARE(f.count(c.method), 1);
      const auto requests = f.relay->requests();
      QCOMPARE(requests.front().first, std::string(c.method));
      QVERIFY(requests.front().second == ruroz::JSONValue::object({{"operationId", "op-2"}}));
    }

    f.relay->clear();
    auto* recovery = view.findChild<QPushButton*>("checkRecovery");
    QCOMPARE(recovery->text(), qtext(PendingChangesView::kCheckRecovery));
    QVERIFY(f.act([&] { recovery->click(); }));
    QCOMPARE(f.count("recovery.run"), 1);
    QCOMPARE(f.relay->requests().front().first, std::string("recovery.run"));
  }

  // Each button ends on the page's result line (AccountOutcome): the host's
  // answer shown there, the session's word or the button's own, and the
  // focus kept in the tab, on the button or, when its entry went with the
  // answer, on its nearest neighbour; never handed out of the tab.
  void eachButtonEndsOnThePageLine() {
    const std::string failed = f.start();
    QVERIFY2(failed.empty(), failed.c_str());
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* line = new QLabel(&window);
    line->setObjectName("pageLine");
    column->addWidget(line);
    new ruroz::AccountOutcome(*f.session, line);
    auto* view = new PendingChangesView(*f.session, {});
    column->addWidget(view);
    window.resize(640, 480);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));

    struct Case {
      const char* button;
      QString success;  // told when the session leaves no message
    };
    const Case cases[] = {
        {"checkAccepted", qtext(PendingChangesView::kCheckedAccepted)},
        {"keepPreserved", qtext(PendingChangesView::kKeptPreserved)},
        {"checkRecovery", qtext(PersonalSyncSession::journalsRecoveredText)},
    };
    for (const Case& c : cases) {
      f.session->setStatus(pendingStatus(
          {{"op-1", "Notes", kHash, "revision_conflict"}, {"op-2", "Diary", kHash, "revision_conflict"}}));
      QPushButton* pressed = QString(c.button) == "checkRecovery" ? view->findChild<QPushButton*>("checkRecovery")
                                                                  : button(*entry(*view, "op-2"), c.button);
      pressed->setFocus(Qt::TabFocusReason);
      QVERIFY(f.act([&] { QTest::keyClick(pressed, Qt::Key_Space); }));
      QTRY_VERIFY_WITH_TIMEOUT(!f.session->busy() && line->isVisible(), patience);
      const QString said = f.session->message() ? qtext(*f.session->message()) : c.success;
      QTRY_COMPARE(line->text(), said);
      QWidget* focus = window.focusWidget();
      QVERIFY2(focus && view->isAncestorOf(focus) && focus->isEnabled(),
               qPrintable(QString(c.button) + ": " + (focus ? focus->objectName() : "nothing")));
      // Kept on the button while it still shows.
      if (QPointer<QPushButton>(pressed) && pressed->isVisible()) QCOMPARE(focus, pressed);
    }
  }
};

RUROZ_TEST(PendingChangesTest)
#include "pending_changes_test.moc"
