#include <QAccessible>
#include <QAction>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cloud_library.h"
#include "qtest_main.h"
#include "ruroz_app_core/library_model.h"
#include "screenshot.h"
#include "scripted_host.h"
#include "session_tasks.h"

using ruroz::CloudSkillsView;
using ruroz::JSONValue;
using ruroz::LocalSkillsView;
using ruroz::Skill;
using ruroz::SyncCloudSkill;
using ruroz::SyncSkillState;
using ruroz::SyncSkillStatus;
namespace fs = std::filesystem;

namespace {

constexpr int libraryPatience = 10000;

SyncCloudSkill cloud(const std::string& id, const std::string& name, std::string revision = "rev0123456789",
                     std::string state = "active") {
  SyncCloudSkill skill;
  skill.skillId = id;
  skill.owner.kind = "account";
  skill.version = 3;
  skill.metadata.displayName = name;
  skill.metadata.description = "What " + name + " does.";
  skill.currentRevisionId = std::move(revision);
  skill.state = std::move(state);
  return skill;
}

SyncSkillState stateOf(const std::string& id, SyncSkillStatus status, std::optional<fs::path> folder = std::nullopt,
                       std::optional<std::string> installed = std::nullopt,
                       std::optional<std::string> failure = std::nullopt) {
  std::optional<ruroz::SkillIdentity> identity;
  if (folder) identity = ruroz::SkillIdentity::fromHost("local-" + id, folder->string());
  return {id,           identity,          true, {}, std::nullopt, std::move(installed), std::nullopt, status,
          std::nullopt, std::move(failure)};
}

ruroz::SyncEngineStatus libraryStatus(std::vector<SyncCloudSkill> library, std::vector<SyncSkillState> states = {},
                                      bool paused = false) {
  return {std::nullopt, paused, false,        std::move(states), std::move(library),
          {},           {},     std::nullopt, std::nullopt,      std::nullopt};
}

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

bool isShown(QWidget* w) { return w && !w->isHidden(); }

// A library over a temporary home whose shared folder holds "mine", a
// session over a scripted host that can hold its replies back (keeping the
// session busy), and the page callbacks recorded.
struct Page {
  QTemporaryDir home;
  fs::path mine;
  std::atomic<bool> holding{false};
  std::unique_ptr<scripted_host::ScriptedHost> host;
  std::unique_ptr<ruroz::LibraryModel> model;
  std::unique_ptr<ruroz::PersonalSyncSession> session;
  std::vector<std::string> calls;  // "install:<id>", "history", "delete:<id>", "enroll:<file>"

  Page() {
    const fs::path root = home.path().toStdString();
    mine = root / ".agents/skills/mine";
    fs::create_directories(mine);
    std::ofstream(mine / "SKILL.md") << "---\nname: mine\ndescription: Mine.\n---\nBody.\n";
    host = std::make_unique<scripted_host::ScriptedHost>([this](const std::string&, const JSONValue&) {
      while (holding) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return JSONValue();
    });
    ruroz::LibraryModel::Options options;
    options.arguments = {"Ruroz", "--library-home", root.string()};
    options.home = root;
    options.configFolder = root / "config";
    options.dataFolder = root / "data";
    options.clock = [] { return std::chrono::system_clock::now(); };
    model = std::make_unique<ruroz::LibraryModel>(std::move(options));
    session = session_tasks::session(host->newClient(), root);
    session->setAvailable(true);
    model->setSkills({skill("mine", mine)});
  }
  ~Page() {
    holding = false;
    session.reset();
    model.reset();
  }

  static Skill skill(const std::string& name, const fs::path& folder, std::set<std::string> scopes = {"User"},
                     bool managed = false, bool stable = true) {
    Skill s;
    s.file = folder / "SKILL.md";
    s.name = name;
    s.summary = "About " + name + ".";
    s.scopes = std::move(scopes);
    s.managed = managed;
    if (stable) s.stableID = "stable-" + name;
    return s;
  }

  ruroz::AccountPageActions actions() {
    return {[this](const Skill& s) { calls.push_back("enroll:" + s.file.string()); },
            [this](const SyncCloudSkill& c) { calls.push_back("install:" + c.skillId); },
            [this] { calls.push_back("history"); },
            [this](const SyncCloudSkill& c) { calls.push_back("delete:" + c.skillId); }, nullptr};
  }

  template <class View>
  std::unique_ptr<View> show() {
    auto view = std::make_unique<View>(*session, *model, actions());
    view->resize(640, view->sizeHint().height());
    view->show();
    return view;
  }

  // A status with one synced skill, bound to this library folder.
  void syncFolder(const fs::path& folder) {
    fs::create_directories(folder);
    session->setStatus(libraryStatus({cloud("c1", "Linked")}, {stateOf("c1", SyncSkillStatus::installed, folder)}));
  }

  // Holds the host's replies and starts an action, so the session stays busy.
  void holdBusy() {
    holding = true;
    session->stop("held");
  }
  bool release() {
    holding = false;
    return QTest::qWaitFor([&] { return !session->busy(); }, libraryPatience);
  }
  long count(const std::string& method) {
    long n = 0;
    for (const auto& [m, params] : host->requests()) n += m == method;
    return n;
  }
};

QGroupBox* row(QWidget& view, const std::string& id) {
  for (auto* box : view.findChildren<QGroupBox*>("cloudSkill"))
    if (box->property("skillId").toString().toStdString() == id) return box;
  return nullptr;
}

QAction* optionsEntry(QGroupBox* box, const char* name) {
  auto* options = box->findChild<QToolButton*>("cloudOptions");
  return options && options->menu() ? options->menu()->findChild<QAction*>(name) : nullptr;
}

// The "Add from this computer" rows, looked up as a person or a screen
// reader finds them.
struct LocalRows {
  LocalSkillsView& view;

  QAbstractItemModel& model() const { return *view.rowsView()->model(); }
  int count() const { return model().rowCount(); }
  QModelIndex at(int row) const { return model().index(row, 0); }
  // The row of this skill file; -1 without one.
  int of(const fs::path& file) const {
    const auto found = model().match(at(0), LocalSkillsView::fileRole, QString::fromStdString(file.string()), 1,
                                     Qt::MatchExactly);
    return found.isEmpty() ? -1 : found.front().row();
  }
  QStringList files() const {
    QStringList out;
    for (int row = 0; row < count(); ++row) out << at(row).data(LocalSkillsView::fileRole).toString();
    return out;
  }
  // "Already linked" at its trailing edge and no "Sync…" to press.
  bool linked(int row) const {
    return at(row).data(LocalSkillsView::linkedRole).toBool() &&
           at(row).data(LocalSkillsView::trailingRole).toString() == LocalSkillsView::kLinked &&
           view.syncRect(row).isEmpty();
  }
  bool syncShown(int row) const {
    return at(row).data(LocalSkillsView::trailingRole).toString() == LocalSkillsView::kSync &&
           !view.syncRect(row).isEmpty();
  }
  bool syncEnabled(int row) const { return syncShown(row) && (at(row).flags() & Qt::ItemIsEnabled); }
  // A press and a release of the left button, at the centres of these rows'
  // "Sync…", once the first is laid out and scrolled to.
  void click(int pressed, int released) const {
    QListView* list = view.rowsView();
    QVERIFY(QTest::qWaitFor(
        [&] {
          list->scrollTo(at(pressed));
          return list->viewport()->rect().contains(view.syncRect(pressed).center());
        },
        libraryPatience));
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, view.syncRect(pressed).center());
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, view.syncRect(released).center());
  }
  void click(int row) const { click(row, row); }
  // What a screen reader reads of the row.
  QAccessibleInterface* read(int row) const {
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view.rowsView());
    return list && list->tableInterface() ? list->tableInterface()->cellAt(row, 0) : nullptr;
  }
};

std::vector<Skill> numberedSkills(const fs::path& folder, int count) {
  std::vector<Skill> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int n = 0; n < count; ++n) {
    const std::string name = "skill-" + std::to_string(n);
    out.push_back(Page::skill(name, folder / name));
  }
  return out;
}

QString textIn(QWidget* parent, const char* name) {
  auto* label = parent->findChild<QLabel*>(name);
  return label ? label->text() : QStringLiteral("<missing>");
}

}  // namespace

class CloudLibraryTest : public QObject {
  Q_OBJECT

 private slots:
  void withoutSkillsTheEmptyStateAndFooterShow() {
    Page p;
    auto view = p.show<CloudSkillsView>();
    for (bool withStatus : {false, true}) {
      if (withStatus) p.session->setStatus(libraryStatus({}));
      QVERIFY(isShown(view->findChild<QWidget*>("cloudEmpty")));
      QVERIFY(view->findChildren<QGroupBox*>("cloudSkill").isEmpty());
      QCOMPARE(textIn(view.get(), "cloudFooter"), QString(CloudSkillsView::kFooter));
    }
    view->resize(640, 360);
    shot(*view, "CloudLibraryTest", "empty");
  }

  // While the review of an earlier sign-in is pending the host lists no
  // cloud skills yet: the tab says it waits for that review, not that the
  // library is empty.
  void aPendingEarlierSignInReviewHoldsTheCloudLibraryBack() {
    Page p;
    auto account =
        ruroz::SyncAccount::create("a1a1a1a1-0000-4000-8000-000000000001", "d1d1d1d1-0000-4000-8000-000000000001");
    QVERIFY(account);
    const ruroz::SyncDeviceRecoveryReview earlier(*account, *account, {}, {}, {}, "digest");
    const struct Case {
      const char* name;
      std::optional<ruroz::SyncEngineStatus> status;
      bool pending;
      bool empty, awaiting, rows;
    } cases[] = {
        {"no status, review pending", std::nullopt, true, false, true, false},
        {"empty library, review pending", libraryStatus({}), true, false, true, false},
        {"empty library, reviewed", libraryStatus({}), false, true, false, false},
        {"skills listed, review pending", libraryStatus({cloud("a1", "Alpha")}), true, false, false, true},
    };
    auto view = p.show<CloudSkillsView>();
    for (const Case& c : cases) {
      p.session->setStatus(c.status);
      p.session->setDeviceRecovery(c.pending ? std::optional(earlier) : std::nullopt);
      QVERIFY2(isShown(view->findChild<QWidget*>("cloudEmpty")) == c.empty, c.name);
      QVERIFY2(isShown(view->findChild<QWidget*>("cloudAwaitingReview")) == c.awaiting, c.name);
      QVERIFY2(!view->findChildren<QGroupBox*>("cloudSkill").isEmpty() == c.rows, c.name);
      QCOMPARE(textIn(view.get(), "cloudFooter"), QString(CloudSkillsView::kFooter));
    }
    p.session->setStatus(libraryStatus({}));
    p.session->setDeviceRecovery(earlier);
    auto* awaiting = view->findChild<QWidget*>("cloudAwaitingReview");
    QCOMPARE(textIn(awaiting, "title"), QString(CloudSkillsView::kAwaitingReviewTitle));
    QCOMPARE(textIn(awaiting, "description"), QString(CloudSkillsView::kAwaitingReviewText));
    view->resize(640, 360);
    shot(*view, "CloudLibraryTest", "awaiting-review");
  }

  void rowsFollowTheirSkillsState() {
    Page p;
    const fs::path moved = p.mine.parent_path() / "moved";
    const struct Case {
      const char* name;
      SyncCloudSkill skill;
      std::optional<SyncSkillState> state;
      bool paused;
      QString status, version, help, install;
      bool installEnabled, stopEnabled, localEntries, failure, recovery;
    } cases[] = {
        {"no state", cloud("a1", "Alpha"), std::nullopt, false, "Available", "Version 3 \u00b7 Not on this computer",
         "Cloud revision rev01234", CloudSkillsView::kReviewInstallation, true, false, false, false, false},
        {"installed here", cloud("a1", "Alpha"), stateOf("a1", SyncSkillStatus::installed, p.mine, "inst98765432"),
         false, "Installed", "Version 3", "Cloud revision rev01234 \u00b7 on this computer inst9876",
         CloudSkillsView::kReviewCloudVersion, true, true, true, false, false},
        {"short revisions shown whole", cloud("a1", "Alpha", "r1"),
         stateOf("a1", SyncSkillStatus::installed, p.mine, "i2"), false, "Installed", "Version 3",
         "Cloud revision r1 \u00b7 on this computer i2", CloudSkillsView::kReviewCloudVersion, true, true, true, false,
         false},
        {"deleted from the cloud", cloud("a1", "Alpha", "rev0123456789", "deleted"),
         stateOf("a1", SyncSkillStatus::cloudDeleted, p.mine), false, "Deleted from cloud",
         "Version 3 \u00b7 Not on this computer", "Cloud revision rev01234", CloudSkillsView::kReviewInstallation,
         false, true, true, false, false},
        {"paused", cloud("a1", "Alpha"), stateOf("a1", SyncSkillStatus::available), true, "Available to install",
         "Version 3 \u00b7 Not on this computer", "Cloud revision rev01234", CloudSkillsView::kReviewInstallation,
         false, false, false, false, false},
        {"failure detail", cloud("a1", "Alpha"),
         stateOf("a1", SyncSkillStatus::failed, p.mine, std::nullopt, "The folder could not be read."), false,
         "Couldn\u2019t complete", "Version 3 \u00b7 Not on this computer", "Cloud revision rev01234",
         CloudSkillsView::kReviewInstallation, true, true, true, true, false},
        {"recovery required", cloud("a1", "Alpha"), stateOf("a1", SyncSkillStatus::recoveryRequired, p.mine), false,
         "Recovery needs review", "Version 3 \u00b7 Not on this computer", "Cloud revision rev01234",
         CloudSkillsView::kReviewInstallation, true, true, true, false, true},
        {"local skill not in the library", cloud("a1", "Alpha"), stateOf("a1", SyncSkillStatus::stopped, moved), false,
         "Sync stopped", "Version 3 \u00b7 Not on this computer", "Cloud revision rev01234",
         CloudSkillsView::kReviewInstallation, true, true, false, false, false},
    };
    auto view = p.show<CloudSkillsView>();
    for (const Case& c : cases) {
      std::vector<SyncSkillState> states;
      if (c.state) states.push_back(*c.state);
      p.session->setStatus(libraryStatus({c.skill}, states, c.paused));
      QGroupBox* box = row(*view, "a1");
      QVERIFY2(box, c.name);
      QVERIFY2(!isShown(view->findChild<QWidget*>("cloudEmpty")), c.name);
      QCOMPARE(textIn(box, "cloudName"), QString("Alpha"));
      QCOMPARE(textIn(box, "cloudStatus"), c.status);
      QCOMPARE(textIn(box, "cloudVersion"), c.version);
      QCOMPARE(box->findChild<QLabel*>("cloudVersion")->toolTip(), c.help);
      auto* install = box->findChild<QPushButton*>("reviewInstall");
      QCOMPARE(install->text(), c.install);
      QVERIFY2(install->isEnabled() == c.installEnabled, c.name);
      QVERIFY2(box->findChild<QPushButton*>("openHistory")->isEnabled(), c.name);
      QCOMPARE(box->findChild<QPushButton*>("openHistory")->accessibleName(), QString(CloudSkillsView::kHistory));
      QVERIFY2(box->findChild<QToolButton*>("cloudOptions")->isEnabled(), c.name);
      QVERIFY2(optionsEntry(box, "stopSync")->isEnabled() == c.stopEnabled, c.name);
      QVERIFY2(optionsEntry(box, "reviewLocalEdits")->isVisible() == c.localEntries, c.name);
      QVERIFY2(optionsEntry(box, "approveOwner")->isVisible() == c.localEntries, c.name);
      QVERIFY2(optionsEntry(box, "deleteCloud")->isVisible() && optionsEntry(box, "deleteCloud")->isEnabled(), c.name);
      QVERIFY2(isShown(box->findChild<QWidget*>("cloudFailure")) == c.failure, c.name);
      if (c.failure) QCOMPARE(textIn(box, "cloudFailureText"), QString("The folder could not be read."));
      QVERIFY2(isShown(box->findChild<QWidget*>("recoveryNotice")) == c.recovery, c.name);
      QCOMPARE(textIn(view.get(), "cloudFooter"), QString(CloudSkillsView::kFooter));
    }

    // Every case at once, as the tab shows a mixed library; paused sync
    // disables installation on every row.
    std::vector<SyncCloudSkill> library;
    std::vector<SyncSkillState> states;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      SyncCloudSkill skill = cases[i].skill;
      skill.skillId = "s" + std::to_string(i);
      skill.metadata.displayName = cases[i].name;
      library.push_back(skill);
      if (cases[i].state) {
        SyncSkillState state = *cases[i].state;
        states.push_back(SyncSkillState(skill.skillId, state.localIdentity, true, {}, std::nullopt,
                                        state.installedRevisionID, std::nullopt, state.status, std::nullopt,
                                        state.failureDetail));
      }
    }
    p.session->setStatus(libraryStatus(library, states));
    QCoreApplication::processEvents();  // rows added to a shown view show on the next turn
    view->resize(640, view->sizeHint().height());
    shot(*view, "CloudLibraryTest", "rows");
    p.session->setStatus(libraryStatus(library, states, true));
    const auto boxes = view->findChildren<QGroupBox*>("cloudSkill");
    QCOMPARE(boxes.size(), qsizetype(std::size(cases)));
    for (auto* box : boxes) {
      QVERIFY(!box->findChild<QPushButton*>("reviewInstall")->isEnabled());
      QVERIFY(box->findChild<QPushButton*>("openHistory")->isEnabled());
    }
  }

  // A conflict is shown under its row as it appears and goes with it; the
  // row never tells it (the sidebar tells a new conflict wherever the person
  // is, once), whether it appears while the row is shown or was there before.
  void aNewConflictIsShownNotToldByTheRow() {
    Page p;
    const auto toldAs = [](QWidget* line) {
      QAccessibleInterface* read = line ? QAccessible::queryAccessibleInterface(line) : nullptr;
      if (!read) return QStringLiteral("nothing");
      return (read->role() == QAccessible::Notification ? QStringLiteral("notification: ") : QStringLiteral("line: ")) +
             read->text(QAccessible::Name);
    };
    const auto state = [&](SyncSkillStatus status) {
      return libraryStatus({cloud("a1", "Alpha")}, {stateOf("a1", status, p.mine, "inst98765432")});
    };
    auto view = p.show<CloudSkillsView>();
    const struct Step {
      const char* name;
      SyncSkillStatus status;
      bool shown;
    } steps[] = {
        {"synced", SyncSkillStatus::installed, false},
        {"a conflict appears", SyncSkillStatus::conflict, true},
        {"settled", SyncSkillStatus::installed, false},
        {"another conflict appears", SyncSkillStatus::conflict, true},
    };
    for (const Step& step : steps) {
      p.session->setStatus(state(step.status));
      QGroupBox* box = row(*view, "a1");
      QVERIFY2(box, step.name);
      auto* notice = box->findChild<QLabel*>("conflictNotice");
      QVERIFY2(isShown(notice) == step.shown, step.name);
      if (!step.shown) continue;
      QCOMPARE(notice->text(), QString(CloudSkillsView::kConflictNotice));
      QVERIFY2(!toldAs(notice).startsWith("notification"), qPrintable(toldAs(notice)));
      QVERIFY2(box->accessibleDescription().contains(CloudSkillsView::kConflictNotice), step.name);
    }
    shot(*view, "CloudLibraryTest", "conflict");

    auto again = p.show<CloudSkillsView>();
    auto* notice = row(*again, "a1")->findChild<QLabel*>("conflictNotice");
    QVERIFY(isShown(notice));
    QVERIFY2(!toldAs(notice).startsWith("notification"), qPrintable(toldAs(notice)));
  }

  // A row's Options menu, opened by keys, is heard on its first item.
  void optionsMenuOpensOnItsFirstItemByKeys() {
    Page p;
    auto view = p.show<CloudSkillsView>();
    p.session->setStatus(libraryStatus({cloud("a1", "Alpha")}, {stateOf("a1", SyncSkillStatus::installed, p.mine)}));
    QVERIFY(QTest::qWaitForWindowActive(view.get()));
    auto* options = row(*view, "a1")->findChild<QToolButton*>("cloudOptions");
    QCOMPARE(startsOnByKeys(options), options->menu()->actions().front());
  }

  void busySessionDisablesEveryAction() {
    Page p;
    Skill other = Page::skill("other", p.mine.parent_path() / "other");
    fs::create_directories(other.folder());
    p.model->setSkills({Page::skill("mine", p.mine), other});
    p.session->setStatus(libraryStatus({cloud("a1", "Alpha"), cloud("b2", "Beta")}));
    auto cloudView = p.show<CloudSkillsView>();
    auto localView = p.show<LocalSkillsView>();
    const LocalRows local{*localView};
    const auto boxes = cloudView->findChildren<QGroupBox*>("cloudSkill");
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(local.count(), 2);
    p.holdBusy();
    QVERIFY(p.session->busy());
    for (auto* box : boxes)
      for (const char* name : {"reviewInstall", "openHistory", "cloudOptions"})
        QVERIFY2(!box->findChild<QWidget*>(name)->isEnabled(), name);
    localView->rowsView()->setFocus();
    for (int row = 0; row < local.count(); ++row) {
      QVERIFY(local.syncShown(row) && !local.syncEnabled(row));
      QVERIFY(!local.read(row)->state().focusable);
      local.click(row);
      localView->rowsView()->setCurrentIndex(local.at(row));
      QTest::keyClick(localView->rowsView(), Qt::Key_Return);
    }
    QCOMPARE(p.calls, std::vector<std::string>{});
    QCoreApplication::processEvents();
    cloudView->resize(640, cloudView->sizeHint().height());
    shot(*cloudView, "CloudLibraryTest", "busy");
    shot(*localView, "CloudLibraryTest", "local-busy");
    QVERIFY(p.release());
    QCOMPARE(local.count(), 2);
    for (int row = 0; row < local.count(); ++row) QVERIFY(local.syncEnabled(row) && local.read(row)->state().focusable);
  }

  void actionsCallTheSessionOrThePage() {
    Page p;
    auto view = p.show<CloudSkillsView>();
    const auto bound = [&] {
      p.session->setStatus(
          libraryStatus({cloud("a1", "Alpha")}, {stateOf("a1", SyncSkillStatus::installed, p.mine, "i1")}));
      return row(*view, "a1");
    };

    // The session's own calls: one host request each.
    const struct {
      const char* entry;
      const char* method;
    } hostCalls[] = {{"stopSync", "sync.stop"}, {"approveOwner", "sync.approveBinding"}};
    for (const auto& c : hostCalls) {
      QGroupBox* box = bound();
      QVERIFY(box);
      const long before = p.count(c.method);
      optionsEntry(box, c.entry)->trigger();
      QVERIFY(QTest::qWaitFor([&] { return p.count(c.method) == before + 1; }, libraryPatience));
      QVERIFY(p.release());
      QCOMPARE(p.count(c.method), before + 1);
      for (const auto& [method, params] : p.host->requests())
        if (method == c.method) QCOMPARE(params["skillId"].string().value_or(""), std::string("a1"));
    }

    // The page's sheets and confirmation, with the skill as it stands.
    const std::string file = (p.mine / "SKILL.md").string();
    const struct {
      const char* control;
      std::string call;
    } pageCalls[] = {{"reviewInstall", "install:a1"},
                     {"openHistory", "history"},
                     {"reviewLocalEdits", "enroll:" + file},
                     {"deleteCloud", "delete:a1"}};
    for (const auto& c : pageCalls) {
      QGroupBox* box = bound();
      p.calls.clear();
      if (auto* button = box->findChild<QPushButton*>(c.control))
        button->click();
      else
        optionsEntry(box, c.control)->trigger();
      QCOMPARE(p.calls, std::vector<std::string>{c.call});
    }
    QVERIFY(p.session->historySkill() && p.session->historySkill()->skillId == "a1");
  }

  void localCandidatesAreUnmanagedUserSkillsWithAStableID() {
    Page p;
    const fs::path skills = p.mine.parent_path();
    for (const char* folder : {"linked", "managed", "project", "unstable"}) fs::create_directories(skills / folder);
    p.model->setSkills({
        Page::skill("mine", p.mine),
        Page::skill("managed", skills / "managed", {"User"}, true),
        Page::skill("project", skills / "project", {"Project"}),
        Page::skill("unstable", skills / "unstable", {"User"}, false, false),
        Page::skill("linked", skills / "linked"),
    });
    p.session->setStatus(
        libraryStatus({cloud("c1", "Linked")}, {stateOf("c1", SyncSkillStatus::installed, skills / "linked")}));
    auto view = p.show<LocalSkillsView>();
    const LocalRows local{*view};
    QCOMPARE(textIn(view.get(), "localIntro"), QString(LocalSkillsView::kIntro));
    QVERIFY(!isShown(view->findChild<QWidget*>("localNone")));
    QVERIFY(isShown(view->rowsView()));
    const QString mineFile = QString::fromStdString((p.mine / "SKILL.md").string());
    const QString linkedFile = QString::fromStdString((skills / "linked/SKILL.md").string());
    QCOMPARE(local.files(), (QStringList{mineFile, linkedFile}));
    const int mine = 0, linked = 1;
    QCOMPARE(local.at(mine).data().toString(), QString("mine"));
    QCOMPARE(local.at(mine).data(LocalSkillsView::summaryRole).toString(), QString("About mine."));
    QVERIFY(local.syncEnabled(mine) && !local.linked(mine));
    QVERIFY(local.linked(linked) && !local.syncShown(linked));
    // Every row's button says "Sync…": a screen reader says which skill's.
    QCOMPARE(local.read(mine)->text(QAccessible::Name), QString("Sync mine\u2026"));
    QCOMPARE(local.read(mine)->text(QAccessible::Description), QString("About mine."));
    QCOMPARE(local.read(linked)->text(QAccessible::Name), QString("linked, Already linked"));
    QCoreApplication::processEvents();
    shot(*view, "CloudLibraryTest", "local");

    local.click(mine);
    QCOMPARE(p.calls, std::vector<std::string>{"enroll:" + mineFile.toStdString()});

    // A pending review of an earlier sign-in holds every "Sync…" back.
    auto account =
        ruroz::SyncAccount::create("a1a1a1a1-0000-4000-8000-000000000001", "d1d1d1d1-0000-4000-8000-000000000001");
    QVERIFY(account);
    p.session->setDeviceRecovery(ruroz::SyncDeviceRecoveryReview(*account, *account, {}, {}, {}, "digest"));
    QVERIFY(!local.syncEnabled(mine));
    p.session->setDeviceRecovery(std::nullopt);
    QVERIFY(local.syncEnabled(mine));

    // Without candidates only the explanation shows.
    p.model->setSkills({Page::skill("managed", skills / "managed", {"User"}, true)});
    QCOMPARE(local.count(), 0);
    QVERIFY(!isShown(view->rowsView()));
    QCOMPARE(textIn(view.get(), "localNone"), QString(LocalSkillsView::kNone));
    QVERIFY(isShown(view->findChild<QWidget*>("localNone")));
  }

  // "Sync…" is pressed by a click (a press and a release on the same
  // button) or by Return or Space on the current row, with the skill as the
  // library lists it then; a linked row has nothing to press.
  void aRowsSyncIsPressedByClickOrKeys() {
    Page p;
    const fs::path skills = p.mine.parent_path();
    p.model->setSkills(numberedSkills(skills, 4));
    p.syncFolder(skills / "skill-2");
    auto view = p.show<LocalSkillsView>();
    const LocalRows local{*view};
    QVERIFY(local.linked(2));
    const auto enrolled = [&](int n) {
      return std::vector<std::string>{"enroll:" + (skills / ("skill-" + std::to_string(n)) / "SKILL.md").string()};
    };
    const struct Case {
      const char* name;
      int row;
      std::optional<int> releasedOn;  // a click; none: the key
      Qt::Key key;
      std::vector<std::string> calls;
    } cases[] = {
        {"a click", 1, 1, Qt::Key_unknown, enrolled(1)},
        {"pressed on one row, released on another", 0, 1, Qt::Key_unknown, {}},
        {"Return", 3, std::nullopt, Qt::Key_Return, enrolled(3)},
        {"Enter", 0, std::nullopt, Qt::Key_Enter, enrolled(0)},
        {"Space", 1, std::nullopt, Qt::Key_Space, enrolled(1)},
        {"Return on a linked row", 2, std::nullopt, Qt::Key_Return, {}},
        {"another key", 0, std::nullopt, Qt::Key_A, {}},
    };
    for (const Case& c : cases) {
      p.calls.clear();
      if (c.releasedOn) {
        local.click(c.row, *c.releasedOn);
      } else {
        view->rowsView()->setFocus();
        view->rowsView()->setCurrentIndex(local.at(c.row));
        QTest::keyClick(view->rowsView(), c.key);
      }
      QVERIFY2(p.calls == c.calls, c.name);
    }
  }

  // A library of thousands of skills is one list of painted rows: it fills
  // at once, holds no widget per row, and a status refresh touches only the
  // rows whose linked state changed.
  void aLargeLibraryIsOneListFilledAtOnce() {
    Page p;
    const fs::path skills = p.mine.parent_path();
    constexpr int kSkills = 5000;
    for (const char* synced : {"skill-10", "skill-4000", "skill-20"}) fs::create_directories(skills / synced);
    const auto status = [&](std::vector<const char*> synced) {
      std::vector<SyncCloudSkill> library;
      std::vector<SyncSkillState> states;
      for (const char* folder : synced) {
        library.push_back(cloud(folder, folder));
        states.push_back(stateOf(folder, SyncSkillStatus::installed, skills / folder));
      }
      return libraryStatus(library, states);
    };
    p.session->setStatus(status({"skill-10", "skill-4000"}));

    auto small = p.show<LocalSkillsView>();
    const auto widgets = small->findChildren<QWidget*>().size();
    p.model->setSkills(numberedSkills(skills, kSkills));
    small.reset();
    QElapsedTimer clock;
    clock.start();
    auto view = p.show<LocalSkillsView>();
    QCoreApplication::processEvents();
    const qint64 filled = clock.elapsed();
    // Generous for sanitizer builds; a widget per row took seconds.
    QVERIFY2(filled < 1000, qPrintable(QString("filled in %1 ms").arg(filled)));

    const LocalRows local{*view};
    QCOMPARE(local.count(), kSkills);
    QCOMPARE(view->findChildren<QWidget*>().size(), widgets);
    QVERIFY(view->findChildren<QPushButton*>().isEmpty());
    std::vector<int> linked;
    for (int row = 0; row < kSkills; ++row)
      if (local.at(row).data(LocalSkillsView::linkedRole).toBool()) linked.push_back(row);
    QCOMPARE(linked, (std::vector<int>{10, 4000}));
    QCOMPARE(local.read(4999)->text(QAccessible::Name), QString("Sync skill-4999\u2026"));
    p.calls.clear();
    local.click(4999);
    QCOMPARE(p.calls, std::vector<std::string>{"enroll:" + (skills / "skill-4999/SKILL.md").string()});

    QSignalSpy changes(&local.model(), &QAbstractItemModel::dataChanged);
    QSignalSpy resets(&local.model(), &QAbstractItemModel::modelReset);
    p.session->setStatus(status({"skill-4000", "skill-10"}));  // the same folders
    QCOMPARE(changes.size(), 0);
    p.session->setStatus(status({"skill-10", "skill-20", "skill-4000"}));
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes[0][0].value<QModelIndex>().row(), 20);
    QCOMPARE(changes[0][1].value<QModelIndex>().row(), 20);
    QVERIFY(local.linked(20));
    // The library listed again as it was: nothing to redraw.
    changes.clear();
    p.model->setSkills(numberedSkills(skills, kSkills));
    QCOMPARE(changes.size(), 0);
    QCOMPARE(resets.size(), 0);
    QCOMPARE(local.count(), kSkills);
  }

  // The rows keep their place and their texts follow the library's: a skill
  // gone is removed, a new one inserted, a changed summary redrawn; the list
  // is taken whole only when the kept rows change their order.
  void rowsFollowTheLibraryInPlace() {
    Page p;
    const fs::path skills = p.mine.parent_path();
    const auto library = numberedSkills(skills, 9);
    p.model->setSkills({library.begin(), library.begin() + 5});
    auto view = p.show<LocalSkillsView>();
    const LocalRows local{*view};
    const auto names = [&] {
      QStringList out;
      for (int row = 0; row < local.count(); ++row) out << local.at(row).data().toString();
      return out;
    };
    QSignalSpy resets(&local.model(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(&local.model(), &QAbstractItemModel::dataChanged);
    const auto pick = [&](std::vector<int> order) {
      std::vector<Skill> out;
      for (int n : order) out.push_back(library[static_cast<std::size_t>(n)]);
      return out;
    };
    const struct Case {
      const char* name;
      std::vector<int> order;
      QStringList shown;
      bool reset;
    } cases[] = {
        {"some gone", {0, 2, 4}, {"skill-0", "skill-2", "skill-4"}, false},
        {"some new between",
         {5, 0, 6, 7, 2, 4, 8},
         {"skill-5", "skill-0", "skill-6", "skill-7", "skill-2", "skill-4", "skill-8"},
         false},
        {"gone and new at once", {1, 0, 7, 3}, {"skill-1", "skill-0", "skill-7", "skill-3"}, false},
        {"reordered", {7, 0, 3}, {"skill-7", "skill-0", "skill-3"}, true},
    };
    for (const Case& c : cases) {
      resets.clear();
      p.model->setSkills(pick(c.order));
      QVERIFY2(names() == c.shown, c.name);
      QVERIFY2(!resets.isEmpty() == c.reset, c.name);
    }
    changes.clear();
    auto changed = pick({7, 0, 3});
    changed[1].summary = "Changed.";
    p.model->setSkills(changed);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes[0][0].value<QModelIndex>().row(), 1);
    QCOMPARE(local.at(1).data(LocalSkillsView::summaryRole).toString(), QString("Changed."));
  }

  // A row is as tall as its wrapped summary at the list's width: narrower,
  // or beside a scroll bar that came, the rows are laid out again, none
  // overlapping the next.
  void rowHeightsFollowTheListsWidth() {
    Page p;
    const fs::path skills = p.mine.parent_path();
    auto library = numberedSkills(skills, 3);
    library[1].summary =
        "Turns a folder of meeting notes into one summary per week, with every decision, owner and due date listed "
        "under its project, and the open questions kept at the end for the next meeting.";
    p.model->setSkills(library);
    p.syncFolder(skills / "skill-2");
    auto view = p.show<LocalSkillsView>();
    const LocalRows local{*view};
    QListView* list = view->rowsView();
    const auto laidOut = [&] {
      for (int row = 0; row < local.count(); ++row) {
        const QRect rect = list->visualRect(local.at(row));
        if (rect.height() != list->itemDelegate()->sizeHint(QStyleOptionViewItem(), local.at(row)).height())
          return false;
        if (row > 0 && rect.top() != list->visualRect(local.at(row - 1)).bottom() + 1) return false;
      }
      return true;
    };
    QVERIFY(QTest::qWaitFor(laidOut, libraryPatience));
    const int wide = list->visualRect(local.at(1)).height();
    QVERIFY(!list->verticalScrollBar()->isVisible());

    view->resize(320, view->height());
    QVERIFY(
        QTest::qWaitFor([&] { return laidOut() && list->visualRect(local.at(1)).height() > wide; }, libraryPatience));

    // More rows than the list shows: its scroll bar narrows the rows.
    view->resize(480, view->height());
    library.push_back(Page::skill("more", skills / "more"));
    for (auto& more : numberedSkills(skills / "more", 12)) library.push_back(more);
    p.model->setSkills(library);
    QVERIFY(QTest::qWaitFor([&] { return list->verticalScrollBar()->isVisible() && laidOut(); }, libraryPatience));
    QVERIFY(list->visualRect(local.at(0)).width() <= list->viewport()->width());
    view->resize(480, view->sizeHint().height());
    QCoreApplication::processEvents();
    QVERIFY(QTest::qWaitFor(laidOut, libraryPatience));
    shot(*view, "CloudLibraryTest", "local-scrolled");
  }

  // A synced skill's folder and a library skill's are one folder when their
  // links resolve to it, whichever side is spelled through a link; a folder
  // listed again after its link moved is resolved again.
  void skillsMatchTheirSyncedFolderThroughLinks() {
    Page p;
    const fs::path root = p.home.path().toStdString();
    const fs::path real = root / "real";
    const fs::path through = root / "through";
    for (const char* name : {"alpha", "beta"}) fs::create_directories(real / name);
    fs::create_directory_symlink(real, through);
    const struct Case {
      const char* name;
      std::vector<fs::path> library;
      fs::path synced;
      std::vector<bool> linked;          // per library skill
      std::optional<std::size_t> local;  // the skill the cloud row edits
    } cases[] = {
        {"synced through a link", {real / "alpha"}, through / "alpha", {true}, 0},
        {"listed through a link", {through / "alpha"}, real / "alpha", {true}, 0},
        {"one folder spelled twice", {real / "beta", through / "alpha", real / "alpha"}, real / "alpha",
         {false, true, true}, 1},
        {"a synced folder that is gone", {real / "alpha"}, through / "gone", {false}, std::nullopt},
        {"another folder", {real / "beta"}, through / "alpha", {false}, std::nullopt},
    };
    auto cloudView = p.show<CloudSkillsView>();
    auto localView = p.show<LocalSkillsView>();
    const LocalRows local{*localView};
    const auto linkedRows = [&](const std::vector<fs::path>& library) {
      std::vector<bool> out;
      for (const fs::path& folder : library)
        if (const int row = local.of(folder / "SKILL.md"); row >= 0)
          out.push_back(local.linked(row) && !local.syncShown(row));
      return out;
    };
    const auto skills = [](const std::vector<fs::path>& folders) {
      std::vector<Skill> out;
      for (std::size_t i = 0; i < folders.size(); ++i) out.push_back(Page::skill("s" + std::to_string(i), folders[i]));
      return out;
    };
    const auto status = [](const fs::path& synced) {
      return libraryStatus({cloud("a1", "Alpha")}, {stateOf("a1", SyncSkillStatus::installed, synced, "i1")});
    };
    for (const Case& c : cases) {
      p.model->setSkills(skills(c.library));
      p.session->setStatus(status(c.synced));
      QVERIFY2(linkedRows(c.library) == c.linked, c.name);
      QGroupBox* box = row(*cloudView, "a1");
      QVERIFY2(box, c.name);
      QVERIFY2(optionsEntry(box, "reviewLocalEdits")->isVisible() == c.local.has_value(), c.name);
      if (!c.local) continue;
      p.calls.clear();
      optionsEntry(box, "reviewLocalEdits")->trigger();
      QCOMPARE(p.calls, std::vector<std::string>{"enroll:" + (c.library[*c.local] / "SKILL.md").string()});
    }

    // A status without the state unlinks the row; with it again, links it.
    const std::vector<fs::path> listed{through / "alpha"};
    p.model->setSkills(skills(listed));
    p.session->setStatus(status(real / "alpha"));
    QCOMPARE(linkedRows(listed), std::vector<bool>{true});
    p.session->setStatus(libraryStatus({cloud("a1", "Alpha")}));
    QCOMPARE(linkedRows(listed), std::vector<bool>{false});
    p.session->setStatus(status(real / "alpha"));
    QCOMPARE(linkedRows(listed), std::vector<bool>{true});

    // The link now points elsewhere and the library is listed again.
    fs::create_directories(root / "elsewhere/alpha");
    fs::remove(through);
    fs::create_directory_symlink(root / "elsewhere", through);
    const std::vector<fs::path> relisted{through / "alpha", real / "beta"};
    p.model->setSkills(skills(relisted));
    p.session->setStatus(status(real / "alpha"));
    QCOMPARE(linkedRows(relisted), (std::vector<bool>{false, false}));
    QVERIFY(!optionsEntry(row(*cloudView, "a1"), "reviewLocalEdits")->isVisible());
    p.session->setStatus(status(through / "alpha"));
    QCOMPARE(linkedRows(relisted), (std::vector<bool>{true, false}));
  }

  void aStatusChangeRedrawsRowsInPlace() {
    Page p;
    auto view = p.show<CloudSkillsView>();
    p.session->setStatus(libraryStatus({cloud("a", "A"), cloud("b", "B"), cloud("c", "C")}));
    QGroupBox* a = row(*view, "a");
    QGroupBox* b = row(*view, "b");
    QGroupBox* c = row(*view, "c");
    auto* bInstall = b->findChild<QPushButton*>("reviewInstall");

    // One skill's state changes: the same widgets, new texts.
    p.session->setStatus(libraryStatus({cloud("a", "A"), cloud("b", "B"), cloud("c", "C")},
                                       {stateOf("b", SyncSkillStatus::installed, p.mine, "i1")}));
    QCOMPARE(row(*view, "a"), a);
    QCOMPARE(row(*view, "b"), b);
    QCOMPARE(row(*view, "c"), c);
    QCOMPARE(b->findChild<QPushButton*>("reviewInstall"), bInstall);
    QCOMPARE(bInstall->text(), QString(CloudSkillsView::kReviewCloudVersion));
    QCOMPARE(textIn(b, "cloudStatus"), QString("Installed"));
    QCOMPARE(textIn(a, "cloudStatus"), QString("Available"));

    // A skill gone, one added, the others reordered: kept rows stay.
    p.session->setStatus(libraryStatus({cloud("c", "C renamed"), cloud("d", "D"), cloud("a", "A")}));
    QVERIFY(QTest::qWaitFor([&] { return !row(*view, "b"); }, libraryPatience));
    QCOMPARE(row(*view, "a"), a);
    QCOMPARE(row(*view, "c"), c);
    QCOMPARE(textIn(c, "cloudName"), QString("C renamed"));
    QLayout* list = view->findChild<QWidget*>("cloudList")->layout();
    QVERIFY(row(*view, "d"));
    QCOMPARE(list->indexOf(c), 0);
    QCOMPARE(list->indexOf(row(*view, "d")), 1);
    QCOMPARE(list->indexOf(a), 2);
  }
};

RUROZ_TEST(CloudLibraryTest)
#include "cloud_library_test.moc"
