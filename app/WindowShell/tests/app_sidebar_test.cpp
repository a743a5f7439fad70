// The sidebar and the sub-page frame over a real model: rows and the
// selection that follows the place, the update badge, the groups and their
// hint, the account corner, the group load's triggers, and the way back from
// a sub-page. Session fields are set directly where only what the sidebar
// shows of them matters.
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "account_ids.h"
#include "model_world.h"
#include "qtest_main.h"
#include "ruroz_window_shell/app_sidebar.h"
#include "ruroz_window_shell/outcome_watch.h"
#include "ruroz_window_shell/symbols.h"
#include "screenshot.h"

using namespace ruroz;
using account_ids::kAccount;
using account_ids::kDevice;
using model_world::World;

namespace {

const std::string kOther = "7d2c9b1a-5e4f-4a3b-8c2d-1e0f9a8b7c6d";

SyncEngineStatus signedInStatus(const std::string& account, bool paused) {
  return SyncEngineStatus(*SyncAccount::create(account, kDevice), paused, false, {}, {}, {}, {},
                          fromReferenceSeconds(800'000'000), std::nullopt, std::nullopt);
}

void signIn(PersonalSyncSession& session, const std::string& account = kAccount) {
  session.setStatus(signedInStatus(account, false));
  session.setIdentity(NativeAccountIdentity{account, "Ada Lovelace", "active"});
}

NativeGroup group(std::string id, std::string name, std::string visibility = "private") {
  NativeGroup g;
  g.groupId = std::move(id);
  g.version = 1;
  g.name = std::move(name);
  g.visibility = std::move(visibility);
  g.createdAt = "2026-01-02T03:04:05Z";
  return g;
}

// Groups in this membership order: two equal names, digit runs, a public
// group and one merely named "Public".
void giveGroups(PersonalSyncSession& session) {
  session.setGroups({group("g10", "Team 10"), group("g2", "team 2", "public"), group("d1", "Design"),
                     group("a", "Alpha"), group("d2", "Design"), group("p", "Public")});
  std::vector<NativeMembership> memberships;
  for (const char* id : {"g10", "g2", "d1", "a", "d2", "p"})
    memberships.push_back({.groupId = id, .accountId = kAccount, .role = "member", .version = 1,
                           .joinedAt = "2026-01-02T03:04:05Z"});
  session.setMemberships(std::move(memberships));
}

tasks::Task<AppResult<void>> wait(std::chrono::milliseconds time) {
  const bool waited = co_await tasks::delay(time);
  (void)waited;
  co_return succeeded;
}

// The two cloud skills of the conflict cases, each in the status given (none:
// the host lists no state for it). A skill in conflict holds its conflict's
// upload, queued and held back by the service's refusal: `alphaUpload` and
// `betaUpload` name it (a new one for each new conflict); without one the
// skill is in conflict with the cloud's version alone.
SyncEngineStatus withConflicts(std::optional<SyncSkillStatus> alpha, std::optional<SyncSkillStatus> beta,
                               const std::string& account = kAccount, const char* alphaUpload = nullptr,
                               const char* betaUpload = nullptr) {
  std::vector<SyncCloudSkill> library;
  std::vector<SyncSkillState> states;
  std::vector<SyncPendingOperation> pending;
  for (const auto& [id, name, status, upload] :
       {std::tuple("a1", "Alpha", alpha, alphaUpload), std::tuple("b2", "Beta", beta, betaUpload)}) {
    SyncCloudSkill skill;
    skill.skillId = id;
    skill.owner.kind = "account";
    skill.version = 3;
    skill.metadata.displayName = name;
    skill.currentRevisionId = "rev0123456789";
    skill.state = "active";
    library.push_back(std::move(skill));
    if (status)
      states.push_back({id, std::nullopt, true, {}, std::nullopt, std::nullopt, std::nullopt, *status, std::nullopt,
                        std::nullopt});
    if (status == SyncSkillStatus::conflict && upload)
      pending.emplace_back(upload, id, SyncPendingOperation::Kind::content, SyncBase{}, std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::vector<std::string>{"k"}, 0,
                           false, "revision_conflict");
  }
  return SyncEngineStatus(*SyncAccount::create(account, kDevice), false, false, std::move(states),
                          std::move(library), std::move(pending), {}, fromReferenceSeconds(800'000'000), std::nullopt,
                          std::nullopt);
}

// The texts lines tell while it watches, and how many wait to be told.
class ToldWatch final : public OutcomeWatch {
 public:
  ToldWatch() : before_(watchOutcomesWith(this)) {}
  ~ToldWatch() override { watchOutcomesWith(before_); }
  void begun(const ActionOutcome*, QWidget*) override {}
  void answered(const ActionOutcome*, const QString&) override {}
  void waiting(QWidget* line, bool waits) override {
    if (waits)
      waiting_.insert(line);
    else
      waiting_.remove(line);
  }
  void told(QWidget*, const QString& text) override { told_ << text; }
  bool settled() const { return waiting_.isEmpty(); }
  // What was told since the last take.
  QStringList take() { return std::exchange(told_, {}); }

 private:
  OutcomeWatch* before_;
  QSet<QWidget*> waiting_;
  QStringList told_;
};

// What a screen reader is told of `line`: its role and its name. (Without a
// screen reader Qt sends no updates; the window tests count them.)
QString toldAs(const QWidget* line) {
  QAccessibleInterface* read = line ? QAccessible::queryAccessibleInterface(const_cast<QWidget*>(line)) : nullptr;
  if (!read || read->role() != QAccessible::Notification) return QStringLiteral("not told");
  return read->text(QAccessible::Name);
}

// The sidebar at its column's width in a window of its own, shown.
struct Shown {
  QWidget window;
  AppSidebar* sidebar;
  int settingsOpened = 0;

  explicit Shown(LibraryModel& model) {
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    sidebar = new AppSidebar(model, model.accountSync(), [this] { ++settingsOpened; }, &window);
    layout->addWidget(sidebar);
    window.resize(240, 560);
    window.show();
  }

  QListWidget& list() const { return *sidebar->list(); }
  QListWidgetItem* row(const QString& tag) const {
    for (int i = 0; i < list().count(); ++i)
      if (list().item(i)->data(AppSidebar::tagRole).toString() == tag) return list().item(i);
    return nullptr;
  }
  QString selected() const {
    const auto items = list().selectedItems();
    return items.isEmpty() ? QString() : items.front()->data(AppSidebar::tagRole).toString();
  }
  void click(QListWidgetItem* item) const {
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, list().visualItemRect(item).center());
  }
  // Every row below the header: "tag symbol tooltip" for groups, the hint's text otherwise.
  QStringList groupRows() const {
    QStringList rows;
    for (int i = 3; i < list().count(); ++i) {
      const auto* item = list().item(i);
      if (auto* hint = qobject_cast<QPushButton*>(list().itemWidget(const_cast<QListWidgetItem*>(item))))
        rows << "hint: " + hint->text();
      else
        rows << item->data(AppSidebar::tagRole).toString() + " " + item->data(AppSidebar::symbolRole).toString() +
                    " " + item->toolTip();
    }
    return rows;
  }
};

}  // namespace

class AppSidebarTest : public QObject {
  Q_OBJECT

  World world;

  // A model whose session talks to a host that does not answer: loads start
  // and soon fail without touching the fields a test set.
  LibraryModel& unansweredModel() {
    auto client = world.sandbox.configuration(std::nullopt);
    client.startTimeout = 0.2;
    world.model = std::make_unique<LibraryModel>(world.options(client));
    return *world.model;
  }

 private slots:
  void init() { world.setUp(); }
  void cleanup() { world.tearDown(); }

  void rows_carryTheirTagsSymbolsAndHints() {
    auto& model = world.makeModel(World::Host::none);
    Shown shown(model);
    QCOMPARE(shown.list().objectName(), QString("sidebarList"));
    struct Row {
      int index;
      QString title, tag, symbol, hint;
      bool selectable;
    };
    const Row rows[] = {
        {0, "Skills", "skills", "square.stack.3d.up", "Your skills on this computer", true},
        {1, "Discover", "discover", "sparkles", "Community skills, setups and groups", true},
        {2, "Groups", "", "", "", false},
    };
    for (const auto& r : rows) {
      const auto* item = shown.list().item(r.index);
      QCOMPARE(item->text(), r.title);
      QCOMPARE(item->data(AppSidebar::tagRole).toString(), r.tag);
      QCOMPARE(item->data(AppSidebar::symbolRole).toString(), r.symbol);
      QCOMPARE(item->data(Qt::AccessibleDescriptionRole).toString(), r.hint);
      QCOMPARE(bool(item->flags() & Qt::ItemIsSelectable), r.selectable);
    }
  }

  void selection_followsThePlace() {
    auto& model = world.makeModel(World::Host::none);
    giveGroups(model.accountSync());
    Shown shown(model);
    const struct {
      AppPlace place;
      QString selected;
    } cases[] = {
        {AppPlace::Kind::skills, "skills"},   {AppPlace::Kind::updates, "skills"},
        {AppPlace::Kind::removed, "skills"},  {AppPlace::Kind::plugins, "skills"},
        {AppPlace::Kind::discover, "discover"}, {AppPlace::Kind::sync, ""},
        {AppPlace::group("d2"), "group:d2"},  {AppPlace::group("gone"), ""},
    };
    for (const auto& c : cases) {
      model.setPlace(c.place);
      QCOMPARE(shown.selected(), c.selected);
    }
  }

  // Choosing a row asks the model; the highlight then shows whatever place
  // the model is in.
  void choosingARow_navigatesThroughTheModel() {
    struct Case {
      const char* name;
      AppPlace from;
      QString chosen;
      bool refused = false;  // an unsaved edit, and "Cancel"
      AppPlace place;
      QString selected;
    };
    const Case cases[] = {
        {"discover", AppPlace::Kind::skills, "discover", false, AppPlace::Kind::discover, "discover"},
        {"a group", AppPlace::Kind::discover, "group:a", false, AppPlace::group("a"), "group:a"},
        {"skills from updates stays", AppPlace::Kind::updates, "skills", false, AppPlace::Kind::updates, "skills"},
        {"skills from the account page", AppPlace::Kind::sync, "skills", false, AppPlace::Kind::skills, "skills"},
        {"refused", AppPlace::Kind::skills, "group:g2", true, AppPlace::Kind::skills, "skills"},
    };
    for (const auto& c : cases) {
      auto& model = world.makeModel(World::Host::none);
      giveGroups(model.accountSync());
      model.setPlace(c.from);
      Shown shown(model);
      QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
      if (c.refused) {
        model.setDraft("edited");
        world.prompts->answer("Cancel");
      }
      shown.click(shown.row(c.chosen));
      world.prompts->answers.clear();
      QVERIFY2(model.place() == c.place, c.name);
      QVERIFY2(shown.selected() == c.selected, c.name);
    }
  }

  void skillsRow_countsAvailableUpdates() {
    auto& model = world.makeModel(World::Host::none);
    Shown shown(model);
    auto* skills = shown.row("skills");
    QVERIFY(!skills->data(AppSidebar::badgeRole).isValid());
    PluginUpdateCheck available;
    available.status = PluginUpdateCheck::Status::available;
    PluginUpdateCheck current;
    current.status = PluginUpdateCheck::Status::current;
    model.setPluginUpdateEntries({available, current, available});
    QCOMPARE(skills->data(AppSidebar::badgeRole).toInt(), 2);
    shot(shown.window, "AppSidebarTest", "update-badge");
    model.setPluginUpdateEntries({current});
    QVERIFY(!skills->data(AppSidebar::badgeRole).isValid());
  }

  void groups_inTheProjectionsOrderWithTheirIcons() {
    auto& model = world.makeModel(World::Host::none);
    signIn(model.accountSync());
    Shown shown(model);
    QCOMPARE(shown.groupRows(), QStringList{"hint: Find a group in Discover"});
    giveGroups(model.accountSync());
    QCOMPARE(shown.groupRows(), (QStringList{"group:a person.2 Alpha", "group:d1 person.2 Design",
                                             "group:d2 person.2 Design", "group:p person.2 Public",
                                             "group:g2 globe team 2", "group:g10 person.2 Team 10"}));
    QVERIFY(!shown.sidebar->groupsHint());
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    shown.click(shown.row("group:g10"));
    QVERIFY(model.place() == AppPlace::group("g10"));
    shot(shown.window, "AppSidebarTest", "groups");
    // The symbols and the header follow a change of appearance.
    auto& app = static_cast<QApplication&>(*QCoreApplication::instance());
    Style::applyAppearance(app, "Dark");
    const auto light = qScopeGuard([&] { Style::applyAppearance(app, "System"); });
    QTRY_VERIFY(Style::isDark(shown.list().palette()));
    shot(shown.window, "AppSidebarTest", "groups-dark");
  }

  void signedOutHint_opensTheAccountPopover() {
    auto& model = world.makeModel(World::Host::none);
    model.accountSync().setAvailable(true);
    Shown shown(model);
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    shot(shown.window, "AppSidebarTest", "signed-out");
    auto* hint = shown.sidebar->groupsHint();
    QVERIFY(hint);
    QCOMPARE(hint->objectName(), QString("groupsHint"));
    QCOMPARE(hint->text(), QString("Sign in to see your groups"));
    // The row that holds it is named to a screen reader, as its text says.
    QListWidget& list = shown.list();
    QCOMPARE(list.item(list.count() - 1)->data(Qt::AccessibleTextRole).toString(), hint->text());
    QCOMPARE(shown.list().selectedItems().size(), 1);
    QTest::mouseClick(hint, Qt::LeftButton);
    QVERIFY(model.showAccountPopover());
    auto* button = shown.sidebar->accountButton();
    QVERIFY(button->showPopover() && button->popoverFrame());
    QVERIFY(button->popoverFrame()->findChild<QPushButton*>("signIn"));
    QCOMPARE(shown.selected(), QString("skills"));
    // Dismissed from outside, the model follows; and the model closes it too.
    button->popoverFrame()->hide();
    QVERIFY(!model.showAccountPopover());
    model.setShowAccountPopover(true);
    QVERIFY(button->popoverFrame());
    model.setShowAccountPopover(false);
    QVERIFY(!button->popoverFrame());
  }

  void signedInHint_choosesCommunityInDiscover() {
    struct Case {
      const char* name;
      AppPlace from;
      bool refused;
      AppPlace place;
    };
    const Case cases[] = {
        {"moves to Discover", AppPlace::Kind::skills, false, AppPlace::Kind::discover},
        {"already there", AppPlace::Kind::discover, false, AppPlace::Kind::discover},
        {"refused: only the section changes", AppPlace::Kind::updates, true, AppPlace::Kind::updates},
    };
    for (const auto& c : cases) {
      auto& model = world.makeModel(World::Host::none);
      signIn(model.accountSync());
      model.setPlace(c.from);
      model.setDiscoverSection(DiscoverSection::published);
      Shown shown(model);
      if (c.refused) {
        model.setDraft("edited");
        world.prompts->answer("Cancel");
      }
      QVERIFY2(shown.sidebar->groupsHint(), c.name);
      QTest::mouseClick(shown.sidebar->groupsHint(), Qt::LeftButton);
      world.prompts->answers.clear();
      QVERIFY2(model.discoverSection() == DiscoverSection::community, c.name);
      QVERIFY2(model.place() == c.place, c.name);
      QVERIFY2(!model.showAccountPopover(), c.name);
    }
  }

  // A load of the groups that failed is said where the groups are listed,
  // with a way to load them again, instead of the hint to find a group.
  void failedGroupLoad_saysWhyWithRetry() {
    auto& model = unansweredModel();
    auto& session = model.accountSync();
    signIn(session);
    session.setGroupsAvailable(true);
    Shown shown(model);
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    QVERIFY(session.busy());
    QTRY_VERIFY_WITH_TIMEOUT(!session.busy(), 10000);
    QVERIFY(session.groupsLoadFailure());
    QVERIFY(!shown.sidebar->groupsHint());
    auto* failure = shown.sidebar->groupsFailure();
    QVERIFY(failure);
    QCOMPARE(failure->findChild<QLabel*>("groupsFailureText")->text(),
             QString::fromStdString(*session.groupsLoadFailure()));
    auto* retry = failure->findChild<QPushButton*>("groupsRetry");
    QVERIFY(retry);
    QCOMPARE(retry->text(), QString("Retry"));
    // The row is as tall as its wrapped text and the button need.
    const QRect row = shown.list().visualItemRect(shown.list().item(shown.list().count() - 1));
    QVERIFY(row.height() >= failure->heightForWidth(shown.list().viewport()->width()));
    QVERIFY(retry->isVisible() && row.contains(retry->geometry().translated(failure->pos()).center()));
    shot(shown.window, "AppSidebarTest", "groups-failed");

    QTest::mouseClick(retry, Qt::LeftButton);
    QVERIFY(session.busy());
    QTRY_VERIFY_WITH_TIMEOUT(!session.busy(), 10000);
    // Groups to list replace the failure.
    giveGroups(session);
    QVERIFY(!shown.sidebar->groupsFailure() && !shown.sidebar->groupsHint());
    QCOMPARE(shown.groupRows().size(), 6);
  }

  void accountCorner_followsTheSession() {
    auto& model = world.makeModel(World::Host::none);
    Shown shown(model);
    auto* button = shown.sidebar->accountButton();
    QVERIFY(!button->badge().name);
    model.setShowAccountPopover(true);
    QVERIFY(button->popoverFrame()->findChild<QWidget*>("signedOut"));
    signIn(model.accountSync());
    QCOMPARE(button->badge().name, std::optional<std::string>("Ada"));
    // The open popover shows the session as it is now, and its details lead
    // to the account page.
    QTRY_VERIFY(!button->popoverFrame()->findChild<QWidget*>("signedOut"));
    auto* details = button->popoverFrame()->findChild<QPushButton*>("syncDetails");
    QVERIFY(details);
    details->click();
    QVERIFY(!model.showAccountPopover());
    QVERIFY(model.place() == AppPlace::Kind::sync);
    QCOMPARE(shown.selected(), QString());
  }

  // A conflict a sync finds is told by the sidebar, wherever the person is,
  // once: one already there as the status is first read (start-up) or at a
  // sign-in is no news, nor is one read again after a read that did not
  // show it; a new conflict on a skill in conflict at the last read (the
  // last one settled and a new one found between two reads) is. Each step
  // checks what it told and the line's text then. A line whose conflict
  // settled (or whose account signed out) says nothing, so that it never
  // holds settled news and the next conflict's news is a new text.
  void newConflict_isToldOnceWherever() {
    auto& model = world.makeModel(World::Host::none);
    auto& session = model.accountSync();
    session.setIdentity(NativeAccountIdentity{kAccount, "Ada Lovelace", "active"});
    ToldWatch watch;
    Shown shown(model);
    const auto* line = shown.sidebar->findChild<QWidget*>("conflictNews");
    QVERIFY(line);
    const QString notice = "Choose the version to keep in History & Conflicts.";
    const QString alpha = "Versions of Alpha need review. " + notice;
    const QString beta = "Versions of Beta need review. " + notice;
    using S = SyncSkillStatus;
    const struct Step {
      const char* name;
      bool signedIn;
      std::optional<S> alpha, beta;
      const char* alphaUpload;
      const char* betaUpload;
      QString told;  // what the step tells, if anything
      QString heard;  // the line then
    } steps[] = {
        {"the first status, Alpha in conflict", true, S::conflict, S::installed, "a-1", nullptr, "", "not told"},
        {"Beta found in conflict", true, S::conflict, S::conflict, "a-1", "b-1", beta, beta},
        {"the same status again", true, S::conflict, S::conflict, "a-1", "b-1", "", beta},
        {"Alpha settled", true, S::installed, S::conflict, nullptr, "b-1", "", beta},
        {"Alpha in conflict again", true, S::conflict, S::conflict, "a-2", "b-1", alpha, alpha},
        {"Beta's state gone", true, S::conflict, std::nullopt, "a-2", nullptr, "", alpha},
        {"Alpha settled, Beta in conflict again", true, S::installed, S::conflict, nullptr, "b-2", beta, beta},
        {"Beta's settled and a new one found between two reads", true, S::installed, S::conflict, nullptr, "b-3",
         beta, beta},
        {"a read that missed Beta's conflict", true, S::installed, S::pending, nullptr, nullptr, "", ""},
        {"Beta's conflict read again", true, S::installed, S::conflict, nullptr, "b-3", "", ""},
        {"Beta in conflict with the cloud's version", true, S::installed, S::conflict, nullptr, nullptr, beta, beta},
        {"both settled", true, S::installed, S::installed, nullptr, nullptr, "", ""},
        {"signed out", false, S::conflict, S::conflict, "a-3", "b-4", "", ""},
        {"signed in, both in conflict", true, S::conflict, S::conflict, "a-3", "b-4", "", ""},
        {"both settled again", true, S::installed, S::installed, nullptr, nullptr, "", ""},
        {"both found at once", true, S::conflict, S::conflict, "a-4", "b-5", alpha.chopped(notice.size()) + beta,
         alpha.chopped(notice.size()) + beta},
    };
    const auto settle = [&] {
      QTRY_VERIFY_WITH_TIMEOUT(watch.settled(), 5000);
      QTest::qWait(20);
      QVERIFY(watch.settled());
    };
    for (const Step& step : steps) {
      if (step.signedIn) {
        session.setStatus(withConflicts(step.alpha, step.beta, kAccount, step.alphaUpload, step.betaUpload));
        session.setIdentity(NativeAccountIdentity{kAccount, "Ada Lovelace", "active"});
      } else {
        session.setIdentity(std::nullopt);
        session.setStatus(withConflicts(step.alpha, step.beta, kAccount, step.alphaUpload, step.betaUpload));
      }
      settle();
      const QString told = watch.take().join(" | ");
      QVERIFY2(told == step.told, qPrintable(QString(step.name) + " told: " + told));
      QVERIFY2(toldAs(line) == step.heard, qPrintable(QString(step.name) + ": " + toldAs(line)));
    }
    // Signed in to another account while the last account's status is still
    // held: that status is no news of the new account's, and the new
    // account's first status is what it already has.
    const std::string other = "7d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6";
    session.setStatus(withConflicts(S::conflict, S::installed, kAccount, "a-4"));
    session.setStatus(withConflicts(S::conflict, S::conflict, kAccount, "a-4", "b-6"));
    settle();
    QVERIFY2(toldAs(line) == beta, qPrintable("before signing out: " + toldAs(line)));
    session.setIdentity(std::nullopt);
    session.setStatus(withConflicts(S::installed, S::installed));
    session.setIdentity(NativeAccountIdentity{other, "Grace Hopper", "active"});
    session.setStatus(withConflicts(S::conflict, S::conflict, other, "a-5", "b-7"));
    settle();
    QVERIFY2(toldAs(line).isEmpty(), qPrintable("another account's first status: " + toldAs(line)));
    session.setStatus(withConflicts(S::installed, S::conflict, other, nullptr, "b-7"));
    session.setStatus(withConflicts(S::conflict, S::conflict, other, "a-6", "b-7"));
    settle();
    QVERIFY2(toldAs(line) == alpha, qPrintable("another account's new conflict: " + toldAs(line)));
  }

  void settingsButton_opensSettings() {
    auto& model = world.makeModel(World::Host::none);
    Shown shown(model);
    auto* settings = shown.sidebar->settingsButton();
    QCOMPARE(settings->objectName(), QString("settingsButton"));
    QCOMPARE(settings->toolTip(), QString("Settings (Ctrl+,)"));
    QCOMPARE(settings->accessibleName(), QString("Settings"));
    QCOMPARE(settings->property("symbol").toString(), QString("gearshape"));
    QCOMPARE(settings->size(), QSize(28, 28));
    QTest::mouseClick(settings, Qt::LeftButton);
    QCOMPARE(shown.settingsOpened, 1);
  }

  // Each row sets the session up before the sidebar exists; the sidebar's
  // first look decides.
  void groupLoad_startsOnlyWhenEverythingAllows() {
    struct Case {
      const char* name;
      bool signedIn = true;
      bool groupsAvailable = true;
      bool paused = false;
      bool busy = false;
      bool client = true;  // a host client at all; without one no load starts
      bool started = false;
    };
    const Case cases[] = {
        {.name = "everything allows", .started = true},
        {.name = "signed out", .signedIn = false},
        {.name = "groups unavailable", .groupsAvailable = false},
        {.name = "sync paused", .paused = true},
        {.name = "busy", .busy = true},
        {.name = "a load that cannot start", .client = false},
    };
    for (const auto& c : cases) {
      auto& model = c.client ? unansweredModel() : world.makeModel(World::Host::none);
      auto& session = model.accountSync();
      if (c.signedIn) signIn(session);
      if (c.paused) session.setStatus(signedInStatus(kAccount, true));
      session.setGroupsAvailable(c.groupsAvailable);
      if (c.busy) session.perform([] { return wait(std::chrono::minutes(1)); });
      Shown shown(model);
      QVERIFY2(shown.sidebar->requestedGroupsFor() == (c.started ? std::optional(kAccount) : std::nullopt), c.name);
      QVERIFY2(session.busy() == (c.started || c.busy), c.name);
    }
  }

  // Each trigger in turn: groups becoming available (while busy: nothing),
  // busy clearing, and the account changing.
  void groupLoad_retriedWhenBusyClearsOncePerAccount() {
    auto& model = unansweredModel();
    auto& session = model.accountSync();
    signIn(session);
    Shown shown(model);
    QVERIFY(!shown.sidebar->requestedGroupsFor() && !session.busy());
    session.perform([] { return wait(std::chrono::milliseconds(100)); });
    session.setGroupsAvailable(true);
    QVERIFY(!shown.sidebar->requestedGroupsFor());
    // The other operation ends: the load starts then, and ends in turn.
    QTRY_COMPARE_WITH_TIMEOUT(shown.sidebar->requestedGroupsFor(), std::optional(kAccount), 10000);
    QVERIFY(session.busy());
    QTRY_VERIFY_WITH_TIMEOUT(!session.busy(), 10000);
    QTest::qWait(100);
    QVERIFY(!session.busy());
    // Signed out, which clears the groups, and in again to the same account:
    // its groups are asked for again.
    session.setIdentity(std::nullopt);
    QVERIFY(!shown.sidebar->requestedGroupsFor());
    signIn(session);
    QVERIFY(session.busy());
    QCOMPARE(shown.sidebar->requestedGroupsFor(), std::optional(kAccount));
    QTRY_VERIFY_WITH_TIMEOUT(!session.busy(), 10000);
    // The same account's identity told again, signed in all along: no second load.
    session.setIdentity(NativeAccountIdentity{kAccount, "Ada Lovelace", "active"});
    QVERIFY(!session.busy());
    // Another account: its own load.
    signIn(session, kOther);
    QVERIFY(session.busy());
    QCOMPARE(shown.sidebar->requestedGroupsFor(), std::optional(kOther));
  }

  void subPage_backLeadsToSkills() {
    struct Case {
      const char* name;
      AppPlace from;
      bool shortcut;
      bool refused = false;
      AppPlace place;
    };
    const Case cases[] = {
        {"button from updates", AppPlace::Kind::updates, false, false, AppPlace::Kind::skills},
        {"Ctrl+[ from plugins", AppPlace::Kind::plugins, true, false, AppPlace::Kind::skills},
        {"at skills nothing happens", AppPlace::Kind::skills, true, true, AppPlace::Kind::skills},
        {"refused", AppPlace::Kind::removed, true, true, AppPlace::Kind::removed},
    };
    for (const auto& c : cases) {
      world.prompts->alerts.clear();
      auto& model = world.makeModel(World::Host::none);
      model.setPlace(c.from);
      QWidget window;
      auto* layout = new QVBoxLayout(&window);
      auto* content = new QWidget;
      content->setObjectName("pageContent");
      auto* page = new SubPage("Updates", "Skills", model, content);
      layout->addWidget(page);
      window.resize(600, 400);
      window.show();
      window.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&window));
      QCOMPARE(page->accessibleName(), QString("Updates"));
      QCOMPARE(page->findChild<QWidget*>("pageContent"), content);
      auto* back = page->findChild<QToolButton*>("backButton");
      QVERIFY(back);
      QCOMPARE(back->text(), QString("Skills"));
      QCOMPARE(back->toolTip(), QString("Back to Skills (Ctrl+[)"));
      QCOMPARE(back->property("symbol").toString(), QString("chevron.left"));
      if (c.refused) {
        model.setDraft("edited");
        world.prompts->answer("Cancel");
      }
      if (c.shortcut)
        QTest::keyClick(&window, Qt::Key_BracketLeft, Qt::ControlModifier);
      else
        back->click();
      world.prompts->answers.clear();
      QVERIFY2(model.place() == c.place, c.name);
      // Already at Skills the guard is not even asked.
      QVERIFY2(world.prompts->alerts.size() == (c.refused && c.from != AppPlace::Kind::skills ? 1u : 0u), c.name);
      if (c.from == AppPlace::Kind::updates) shot(window, "AppSidebarTest", "sub-page");
    }
  }
};

RUROZ_TEST(AppSidebarTest)
#include "app_sidebar_test.moc"
