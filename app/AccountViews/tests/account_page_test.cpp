// The account page over a library model: what it shows signed out and
// signed in, without rebuilding its sections; the sync request another page
// leaves for it; the sheets it presents for its sections, one of each kind,
// whose closing clears their item; the approval sheet that follows the
// session's review; and the deletion question, whose action alone sends the
// deletion to the real host. States the host would take a whole sign-in to
// reach are set on the session directly.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QVBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>
#include <algorithm>
#include <functional>

#include "account_header.h"
#include "account_sync_view.h"
#include "account_view_helpers.h"
#include "bundle_approval_view.h"
#include "cloud_history_view.h"
#include "destination_selection.h"
#include "enrollment_selection.h"
#include "model_world.h"
#include "qtest_main.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/symbols.h"
#include "ruroz_window_shell/telling.h"
#include "screenshot.h"
#include "sync_status_box.h"
#include "view_parts.h"

using account_helpers::oneFile;
using model_world::World;
using ruroz::AccountSyncView;
using ruroz::PersonalSyncSession;
using ruroz::qtext;
namespace fs = std::filesystem;

using view_parts::part;

namespace {

constexpr auto kClass = "AccountPageTest";
constexpr auto kPageAccount = "0b6f8e52-3c1d-4e2a-9f10-1a2b3c4d5e6f";
constexpr auto kDevice = "6c1f2e3d-4b5a-4978-8695-a4b3c2d1e0f9";

const ruroz::NativeAccountIdentity kIdentity{kPageAccount, "Robin", "active"};

bool partShown(const QWidget& page, const char* name) { return part(page, name)->isVisibleTo(&page); }

// The sheets of a kind on screen; closed ones wait for deletion unseen.
template <class Sheet>
std::vector<Sheet*> openSheets(const QWidget& page) {
  std::vector<Sheet*> out;
  for (auto* sheet : page.findChildren<Sheet*>())
    if (sheet->isVisible()) out.push_back(sheet);
  return out;
}

// The one sheet of a kind on screen, presented as a sheet of the page's
// window; null when none or more than one shows.
template <class Sheet>
Sheet* openSheet(const QWidget& page) {
  const auto sheets = openSheets<Sheet>(page);
  if (sheets.size() != 1) return nullptr;
  Sheet* sheet = sheets.front();
  const bool presented = sheet->parentWidget() == page.window() && sheet->windowModality() == Qt::WindowModal &&
                         sheet->testAttribute(Qt::WA_DeleteOnClose);
  return presented ? sheet : nullptr;
}

// Saves what the page shows once what just changed is laid out.
void snap(QWidget& page, const char* name) {
  QTest::qWait(50);
  shot(page, kClass, name);
}

ruroz::SyncCloudSkill cloudSkill(const std::string& id, const std::string& name) {
  ruroz::SyncCloudSkill skill;
  skill.skillId = id;
  skill.metadata.displayName = name;
  skill.currentRevisionId = "rev-" + id;
  skill.state = "active";
  return skill;
}

// What Tab reaches, in order, from `from` until it comes back round to it:
// each stop's object name, then its accessible name and description as a
// screen reader hears them.
QStringList tabWalk(QWidget* from, int most = 40) {
  QStringList heard;
  from->setFocus(Qt::TabFocusReason);
  for (int i = 0; i < most; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* at = QApplication::focusWidget();
    if (!at || at == from) break;
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(at);
    heard << at->objectName() + QStringLiteral(": ") + read->text(QAccessible::Name) + QStringLiteral(" | ") +
                 read->text(QAccessible::Description);
  }
  return heard;
}

ruroz::SyncPendingOperation preserved(const std::string& id) {
  return {id,
          "cloud-1",
          ruroz::SyncPendingOperation::Kind::content,
          {},
          std::nullopt,
          std::nullopt,
          std::nullopt,
          std::nullopt,
          std::nullopt,
          std::nullopt,
          {}};
}

ruroz::SyncDeviceRecoveryReview earlierSignIn() {
  return {*ruroz::SyncAccount::create("a1a1a1a1-0000-4000-8000-000000000001", kDevice),
          *ruroz::SyncAccount::create(kPageAccount, kDevice),
          {},
          {preserved("op-1")},
          {},
          "digest"};
}

// A review of a personal copy, as the session publishes one.
PersonalSyncSession::Review copyReview(const std::string& operation, const std::string& bytes,
                                       const fs::path& destination) {
  return {ruroz::SyncRecoveryCopyReview::presenting(*ruroz::SyncAccount::create(kPageAccount, kDevice), operation,
                                                    oneFile(bytes), ruroz::SyncMetadata{"Notes", "Takes notes.", {}},
                                                    destination)};
}

}  // namespace

class AccountPageTest : public QObject {
  Q_OBJECT

  World world;

  // A page as the window shows it, deleted with the test.
  std::unique_ptr<AccountSyncView> page(ruroz::LibraryModel& model, bool show = true) {
    auto view = std::make_unique<AccountSyncView>(model.accountSync(), model, true);
    view->resize(820, 640);
    if (show) view->show();
    return view;
  }

  // Two skills of the user's library on disk and in the model: "alpha" and
  // "beta".
  std::vector<ruroz::Skill> twoSkills(ruroz::LibraryModel& model) {
    std::vector<ruroz::Skill> skills;
    for (const char* name : {"alpha", "beta"}) {
      ruroz::Skill skill;
      skill.file = World::writeSkill(world.userSkills(), name, name, "Does " + std::string(name) + ".");
      skill.name = name;
      skills.push_back(skill);
    }
    model.setSkills(skills);
    return skills;
  }

 private slots:
  void init() { world.setUp(); }
  void cleanup() { world.tearDown(); }

  void showsTheSignedInPartsOnlyWhileSignedIn() {
    auto& model = world.makeModel(World::Host::none);
    PersonalSyncSession& session = model.accountSync();
    auto view = page(model);

    QCOMPARE(part<QLabel>(*view, "pageTitle")->text(), QString(AccountSyncView::kTitle));
    QCOMPARE(part<ruroz::SymbolView>(*view, "pageSymbol")->symbol(), QString("arrow.triangle.2.circlepath"));
    QCOMPARE(part<QLabel>(*view, "accountFooter")->text(), QString(AccountSyncView::kFooter));
    QVERIFY(part<QScrollArea>(*view, "accountScroll")->isAncestorOf(part(*view, "accountHeader")));
    QCOMPARE(part(*view, "tabPicker")->accessibleName(), QString(AccountSyncView::kShow));
    QCOMPARE(view->tab(), std::string(AccountSyncView::kCloudLibrary));

    // The sections are made once; signing in and out only shows and hides.
    const std::vector<QWidget*> sections = {part(*view, "accountHeader"), part(*view, "syncHeader"),
                                            part(*view, "earlierSignIn"), part(*view, "cloudSkills"),
                                            part(*view, "localSkills"),   part(*view, "pendingChanges")};
    struct Step {
      const char* name;
      std::function<void()> change;
      bool signedIn;
      bool earlierSignIn;
    };
    const Step steps[] = {
        {"signed out", [] {}, false, false},
        {"signed in", [&] { session.setIdentity(kIdentity); }, true, false},
        {"an earlier sign-in to review", [&] { session.setDeviceRecovery(earlierSignIn()); }, true, true},
        {"reviewed", [&] { session.setDeviceRecovery(std::nullopt); }, true, false},
        {"signed out again", [&] { session.setIdentity(std::nullopt); }, false, false},
    };
    for (const Step& step : steps) {
      step.change();
      QVERIFY2(partShown(*view, "accountHeader") && partShown(*view, "accountFooter") && partShown(*view, "pageTitle"),
               step.name);
      for (const char* name : {"syncHeader", "tabPicker", "tabContent"})
        QVERIFY2(partShown(*view, name) == step.signedIn, (std::string(step.name) + ": " + name).c_str());
      QVERIFY2(partShown(*view, "earlierSignIn") == (step.signedIn && step.earlierSignIn), step.name);
      if (step.signedIn) {
        QCOMPARE(part<QStackedWidget>(*view, "tabContent")->currentWidget()->objectName(), QString("cloudSkills"));
        snap(*view, "signed-in-cloud");
      } else {
        snap(*view, "signed-out");
      }
      std::vector<QWidget*> now = {part(*view, "accountHeader"), part(*view, "syncHeader"),
                                   part(*view, "earlierSignIn"), part(*view, "cloudSkills"),
                                   part(*view, "localSkills"),   part(*view, "pendingChanges")};
      QVERIFY2(now == sections, step.name);
    }
  }

  // The page's texts are Tab stops heard with what they say, and its cloud
  // rows, listed after the rest of the window was made (the sidebar's rows
  // among it), come right after the tab picker, each heard as its skill
  // before its buttons, which say whose they are.
  void tabWalksThePageAsItIsDrawnHearingItsTexts() {
    auto& model = world.makeModel(World::Host::none);
    PersonalSyncSession& session = model.accountSync();
    session.setIdentity(kIdentity);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new AccountSyncView(session, model, true, &window);
    layout->addWidget(view, 1);
    // The sidebar's rows made afresh after the page.
    auto* sidebar = new QPushButton(QStringLiteral("Sidebar"), &window);
    sidebar->setObjectName("sidebar");
    layout->addWidget(sidebar);
    window.resize(820, 900);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    ruroz::SyncCloudSkill notes = cloudSkill("cloud-notes", "Notes");
    notes.version = 2;
    notes.metadata.description = "Takes notes.";
    session.setStatus(ruroz::SyncEngineStatus{std::nullopt, false, false, {}, {notes}, {}, {}, std::nullopt,
                                              std::nullopt, std::nullopt});

    const QString never = ruroz::SyncStatusBox::completed(session);
    const QString caption = part<QLabel>(*view, "syncCaption")->text();
    const QStringList expected = {
        "accountName: Robin | " + QString(ruroz::AccountHeader::kPrivateLibrary),
        "manageAccount: " + QString(ruroz::AccountHeader::kManageAccount) + " | " +
            part(*view, "manageAccount")->toolTip(),
        "signOut: Sign Out | ",
        "checkConnection: Check Connection | ",
        // The box is described by its lines, which read where they stand:
        // the page's texts read as the focus comes into it leave them out.
        "syncHeader: " + QString(ruroz::SyncStatusBox::kReady) + " | " + ruroz::toldTogether({never, caption}),
        "pause: Pause | ",
        "syncNow: Sync Now | ",
        "tabCloud: " + QString(AccountSyncView::kCloudLibrary) + " | ",
        "cloudSkill: Notes | Available. Takes notes. Version 2 \u00b7 Not on this computer.",
        "reviewInstall: Review Installation\u2026 | Notes",
        "openHistory: History & Conflicts\u2026 | Notes",
        "cloudOptions: Options | Notes",
    };
    const QStringList walked = tabWalk(sidebar);
    QCOMPARE(walked.join(QLatin1Char(10)), expected.join(QLatin1Char(10)));
    // What the box is heard with: the lines it shows.
    QWidget* box = part(*view, "syncHeader");
    for (const QString& line : {never, caption}) {
      const auto labels = box->findChildren<QLabel*>();
      QVERIFY2(std::ranges::any_of(labels, [&](QLabel* label) { return label->isVisible() && label->text() == line; }),
               qPrintable(line));
    }
    shot(window, kClass, "signed-in-tab-walk");
  }

  void theTabPickerAndSetTabShowTheSameTab() {
    auto& model = world.makeModel(World::Host::none);
    model.accountSync().setIdentity(kIdentity);
    auto view = page(model);
    auto* content = part<QStackedWidget>(*view, "tabContent");
    // The segments read the tab texts, in order; "&" is no shortcut mark.
    const std::vector<std::pair<const char*, const char*>> segments = {{"tabCloud", AccountSyncView::kCloudLibrary},
                                                                       {"tabLocal", AccountSyncView::kAddFromComputer},
                                                                       {"tabPending", AccountSyncView::kPending}};
    for (const auto& [name, text] : segments) {
      auto* segment = part<QAbstractButton>(*view, name);
      QCOMPARE(segment->text().replace("&&", "&"), QString(text));
      QVERIFY2(!segment->text().remove("&&").contains('&'), name);
    }
    struct Case {
      const char* button;  // clicked, or none: setTab with the text below
      std::string tab;
      const char* shown;
      const char* checked;
    };
    const Case cases[] = {
        {"tabLocal", AccountSyncView::kAddFromComputer, "localSkills", "tabLocal"},
        {"tabPending", AccountSyncView::kPending, "pendingChanges", "tabPending"},
        {"tabCloud", AccountSyncView::kCloudLibrary, "cloudSkills", "tabCloud"},
        {nullptr, AccountSyncView::kPending, "pendingChanges", "tabPending"},
        {nullptr, "Somewhere else", "cloudSkills", "tabCloud"},
    };
    for (const Case& c : cases) {
      if (c.button)
        part<QAbstractButton>(*view, c.button)->click();
      else
        view->setTab(c.tab);
      QCOMPARE(view->tab(), c.tab);
      QCOMPARE(content->currentWidget()->objectName(), QString(c.shown));
      QVERIFY2(part<QAbstractButton>(*view, c.checked)->isChecked(), c.checked);
    }
  }

  void aSyncRequestOpensTheEnrolmentOfANewSkillOnly() {
    auto& model = world.makeModel(World::Host::none);
    PersonalSyncSession& session = model.accountSync();
    const auto skills = twoSkills(model);
    const ruroz::Skill& alpha = skills[0];
    const ruroz::Skill& beta = skills[1];
    ruroz::TrackedSource source;
    source.source = "github";
    source.repository = "octo/alpha";
    source.ref = "main";
    model.hostRecords()[alpha.id()] = ruroz::HostLibrary::Record{.id = "local-alpha", .source = source};
    // beta is bound to the cloud library already.
    const ruroz::SyncSkillState bound("cloud-beta",
                                      ruroz::SkillIdentity{.id = "local-beta", .path = beta.folder().string()}, true,
                                      ruroz::SyncBase(1, "rev-1"));
    const ruroz::SyncEngineStatus status(*ruroz::SyncAccount::create(kPageAccount, kDevice), false, false, {bound}, {},
                                         {}, {}, std::nullopt, std::nullopt, std::nullopt);

    struct Case {
      const char* name;
      bool signedIn;
      std::string request;
      std::optional<std::string> kept;       // the request left in place
      std::string tab;                       // the page's tab afterwards
      std::optional<ruroz::Skill> enrolled;  // the skill whose enrolment opened
    };
    const std::string local = AccountSyncView::kAddFromComputer;
    const std::string cloud = AccountSyncView::kCloudLibrary;
    const Case cases[] = {
        {"signed out: the request waits", false, alpha.id(), alpha.id(), cloud, std::nullopt},
        {"a path no skill has", true, "/nowhere/SKILL.md", std::nullopt, local, std::nullopt},
        {"a trailing slash", true, alpha.id() + "/", std::nullopt, local, std::nullopt},
        {"another letter case", true, (world.userSkills() / "ALPHA/SKILL.md").string(), std::nullopt, local,
         std::nullopt},
        {"a skill already linked", true, beta.id(), std::nullopt, local, std::nullopt},
        {"a new skill", true, alpha.id(), std::nullopt, local, alpha},
    };
    // The page handles the request it finds when it appears, and each later
    // one while it shows.
    for (const bool whileShown : {false, true}) {
      for (const Case& c : cases) {
        const std::string name = std::string(c.name) + (whileShown ? " (while shown)" : " (on appearing)");
        session.setIdentity(c.signedIn ? std::optional(kIdentity) : std::nullopt);
        session.setStatus(c.signedIn ? std::optional(status) : std::nullopt);
        model.setSyncRequest(std::nullopt);
        if (!whileShown) model.setSyncRequest(c.request);
        auto view = page(model);
        if (whileShown) model.setSyncRequest(c.request);

        QVERIFY2(model.syncRequest() == c.kept, name.c_str());
        QVERIFY2(view->tab() == c.tab, name.c_str());
        auto* sheet = openSheet<ruroz::EnrollmentSelection>(*view);
        QVERIFY2(bool(sheet) == bool(c.enrolled), name.c_str());
        QVERIFY2(bool(view->enrollment()) == bool(c.enrolled), name.c_str());
        if (c.enrolled) {
          QVERIFY2(view->enrollment()->skill == *c.enrolled, name.c_str());
          QVERIFY2(view->enrollment()->tracked == source, name.c_str());
        }
      }
    }

    // A request kept while signed out is taken up when the page appears
    // again signed in.
    session.setIdentity(std::nullopt);
    model.setSyncRequest(alpha.id());
    auto view = page(model);
    QVERIFY(model.syncRequest());
    session.setIdentity(kIdentity);
    QVERIFY(model.syncRequest());
    view->hide();
    view->show();
    QVERIFY(!model.syncRequest());
    QVERIFY(openSheet<ruroz::EnrollmentSelection>(*view));
    QVERIFY(view->enrollment() && view->enrollment()->skill == alpha);
    // Without a host record, nothing is tracked.
    model.hostRecords().clear();
    model.setSyncRequest(beta.id());
    session.setStatus(std::nullopt);
    model.setSyncRequest(beta.id());
    QVERIFY(view->enrollment() && view->enrollment()->skill == beta);
    QVERIFY(!view->enrollment()->tracked);
    QCOMPARE(openSheets<ruroz::EnrollmentSelection>(*view).size(), std::size_t{1});
  }

  void eachSheetShowsOneItemAndClosingClearsIt() {
    auto& model = world.makeModel(World::Host::none);
    PersonalSyncSession& session = model.accountSync();
    session.setIdentity(kIdentity);
    const auto skills = twoSkills(model);
    auto view = page(model);
    const auto actions = view->actions();

    struct Kind {
      const char* name;
      std::function<void(int)> open;  // the n-th item of the kind
      std::function<std::vector<QDialog*>()> sheets;
      std::function<std::optional<std::string>()> item;  // what the page holds, by id
    };
    auto dialogs = [&]<class Sheet>(Sheet*) {
      return [&] {
        std::vector<QDialog*> out;
        for (auto* sheet : openSheets<Sheet>(*view)) out.push_back(sheet);
        return out;
      };
    };
    auto opened = [&](const char* which) -> std::optional<std::string> {
      const std::string w = which;
      if (w == "enroll" && view->enrollment()) return view->enrollment()->skill.name;
      if (w == "install" && view->installation()) return view->installation()->skillId;
      if (w == "copy" && view->recoveryCopy()) return view->recoveryCopy()->id;
      if (w == "history" && view->history()) return session.historySkill() ? session.historySkill()->skillId : "";
      return std::nullopt;
    };
    const std::vector<std::string> names = {"alpha", "beta"};
    const Kind kinds[] = {
        {"enrolment", [&](int n) { actions.enroll(skills[static_cast<std::size_t>(n)]); },
         dialogs(static_cast<ruroz::EnrollmentSelection*>(nullptr)), [&] { return opened("enroll"); }},
        {"installation", [&](int n) { actions.install(cloudSkill(names[static_cast<std::size_t>(n)], "Notes")); },
         dialogs(static_cast<ruroz::DestinationSelection*>(nullptr)), [&] { return opened("install"); }},
        {"personal copy", [&](int n) { actions.keepCopy(preserved(names[static_cast<std::size_t>(n)])); },
         dialogs(static_cast<ruroz::DestinationSelection*>(nullptr)), [&] { return opened("copy"); }},
        {"history",
         [&](int n) {
           // The section opens the skill's history, then asks for the sheet.
           session.setHistorySkill(cloudSkill(names[static_cast<std::size_t>(n)], "Notes"));
           session.setRevisions({ruroz::SyncRevision{.revisionId = "rev-1", .skillId = names[0]}});
           actions.showHistory();
         },
         dialogs(static_cast<ruroz::CloudHistoryView*>(nullptr)), [&] { return opened("history"); }},
    };
    for (const Kind& kind : kinds) {
      kind.open(0);
      QVERIFY2(kind.sheets().size() == 1, kind.name);
      QDialog* first = kind.sheets().front();
      QVERIFY2(first->parentWidget() == view.get() && first->windowModality() == Qt::WindowModal, kind.name);
      QVERIFY2(kind.item() == names[0], kind.name);

      // Another item of the kind takes the place of the first.
      kind.open(1);
      QVERIFY2(kind.sheets().size() == 1 && kind.sheets().front() != first, kind.name);
      QVERIFY2(kind.item() == names[1], kind.name);

      kind.sheets().front()->reject();
      QVERIFY2(kind.sheets().empty(), kind.name);
      QVERIFY2(!kind.item(), kind.name);
    }
    // Closing the history sheet cleared the session's history with it.
    QVERIFY(!session.historySkill());
    QVERIFY(session.revisions().empty());
  }

  void theApprovalSheetFollowsTheSessionsReview() {
    auto& model = world.makeModel(World::Host::none);
    PersonalSyncSession& session = model.accountSync();
    session.setIdentity(kIdentity);
    const fs::path destination = world.userSkills() / "notes-copy";
    const auto first = copyReview("op-1", "# Notes\n", destination);
    const auto other = copyReview("op-2", "# Notes\n", destination);
    const auto redone = copyReview("op-1", "# Notes, again\n", destination);

    // A review that waits while the page is hidden shows when it appears.
    session.setReview(first);
    auto view = page(model, false);
    QVERIFY(openSheets<ruroz::BundleApprovalView>(*view).empty());
    view->show();
    auto* sheet = openSheet<ruroz::BundleApprovalView>(*view);
    QVERIFY(sheet);
    QCOMPARE(sheet->review().id(), first.id());

    struct Step {
      const char* name;
      std::optional<PersonalSyncSession::Review> review;
      bool sameSheet;
    };
    const Step steps[] = {
        {"the same review again keeps its sheet", first, true},
        {"a new review of the same change takes its place and stays", redone, false},
        {"another review takes its place", other, false},
        {"the review gone closes the sheet", std::nullopt, false},
        {"a review set again opens a sheet", first, false},
    };
    for (const Step& step : steps) {
      auto* before = openSheet<ruroz::BundleApprovalView>(*view);
      session.setReview(step.review);
      QVERIFY2(session.review().has_value() == step.review.has_value(), step.name);
      auto* now = openSheet<ruroz::BundleApprovalView>(*view);
      QVERIFY2(bool(now) == step.review.has_value(), step.name);
      if (!now) continue;
      QVERIFY2(now->review().id() == step.review->id() && now->review().bundle() == step.review->bundle(), step.name);
      QVERIFY2((now == before) == step.sameSheet, step.name);
    }

    // Closed without approving, the review is gone and the sheet stays away.
    openSheet<ruroz::BundleApprovalView>(*view)->reject();
    QVERIFY(!session.review());
    QTest::qWait(20);
    QVERIFY(openSheets<ruroz::BundleApprovalView>(*view).empty());

    // Signing out drops the review and with it the sheet.
    session.setReview(other);
    QVERIFY(openSheet<ruroz::BundleApprovalView>(*view));
    session.signOut();
    QVERIFY(openSheets<ruroz::BundleApprovalView>(*view).empty());
  }

  void onlyTheDeleteActionSendsTheDeletion() {
    QVERIFY(world.startHost());
    auto& model = world.makeModel();
    PersonalSyncSession& session = model.accountSync();
    session.setIdentity(kIdentity);
    auto view = page(model);
    const auto actions = view->actions();
    struct Case {
      const char* name;
      std::string answer;  // empty: the question is closed otherwise
      long sent;
    };
    const Case cases[] = {
        {"dismissed", "", 0},
        {"cancelled", AccountSyncView::kCancel, 0},
        {"confirmed", AccountSyncView::kDeleteAction, 1},
    };
    for (const Case& c : cases) {
      world.prompts->alerts.clear();
      world.prompts->answer(c.answer);
      const long before = world.count("sync.delete");
      actions.confirmDeletion(cloudSkill("cloud-notes", "Notes"));
      QVERIFY2(QTest::qWaitFor([&] { return !session.busy(); }, model_world::patience), c.name);
      QTest::qWait(50);
      QVERIFY2(world.count("sync.delete") - before == c.sent, c.name);
      QCOMPARE(world.prompts->alerts.size(), std::size_t{1});
      const auto& alert = world.prompts->alerts.front();
      QCOMPARE(alert.message, std::string(AccountSyncView::kDeleteQuestion));
      QCOMPARE(alert.informative, std::string(AccountSyncView::kDeleteStart) + "Notes" + AccountSyncView::kDeleteEnd);
      QCOMPARE(alert.buttons, (std::vector<std::string>{AccountSyncView::kDeleteAction, AccountSyncView::kCancel}));
    }
    for (const auto& [method, params] : world.relay->requests())
      if (method == "sync.delete") QCOMPARE(params["skillId"].string(), std::optional<std::string>("cloud-notes"));
  }
};

RUROZ_TEST(AccountPageTest)
#include "account_page_test.moc"
