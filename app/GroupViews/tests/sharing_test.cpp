// Sharing a synced skill: the share sheet's picker, review, consent and
// closing over a session fed with state; the sharing section of a skill's
// header in each situation, its status lines, the page address it opens
// only when it is the service's own, its confirmations; and both against a
// real host signed in to the cloud stand-in.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>

#include "account_fixture.h"
#include "collections/collection_exact_value.h"
#include "collections/collection_version_view.h"
#include "group_fixture.h"
#include "group_view_helpers.h"
#include "model_world.h"
#include "qtest_main.h"
#include "recording_desktop.h"
#include "screenshot.h"
#include "sharing/share_to_group_view.h"
#include "sharing/skill_sharing_section.h"

using namespace group_fixture;
using group_helpers::shows;
using ruroz::ShareToGroupView;
using ruroz::SkillSharingSection;

namespace {

template <class T = QWidget>
T* findPart(const QWidget& root, const char* name) {
  return root.findChild<T*>(QString::fromLatin1(name));
}
QString text(const QWidget& root, const char* name) {
  if (auto* label = findPart<QLabel>(root, name)) return label->text();
  if (auto* button = findPart<QAbstractButton>(root, name)) return button->text();
  return QStringLiteral("<none>");
}
QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// The rows of the sheet's picker: group id and what the row offers ("review"
// or "shared").
std::vector<std::pair<std::string, std::string>> rows(const QWidget& sheet) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto* row : sheet.findChildren<QWidget*>("shareTarget")) {
    if (!row->isVisibleTo(&sheet)) continue;
    const bool review = row->findChild<QPushButton*>("reviewShare") != nullptr;
    const bool shared = row->findChild<QLabel*>("alreadyShared") != nullptr;
    out.emplace_back(row->property("groupId").toString().toStdString(),
                     review && !shared ? "review" : (shared && !review ? "shared" : "?"));
  }
  return out;
}

QWidget* targetRow(const QWidget& sheet, const std::string& groupID) {
  for (auto* row : sheet.findChildren<QWidget*>("shareTarget"))
    if (row->property("groupId").toString().toStdString() == groupID) return row;
  return nullptr;
}

const std::string kOfferedAlpha = "Offered to Team Alpha. It\u2019s waiting for a Team Alpha admin to add it.";

}  // namespace

class ShareToGroupTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> home;
  std::unique_ptr<PersonalSyncSession> session;
  std::shared_ptr<ruroz_test::RecordingDesktop> desktop;

  std::unique_ptr<ShareToGroupView> sheet() {
    auto view = std::make_unique<ShareToGroupView>(*session, cloudSkill(), nullptr, desktop);
    view->show();
    return view;
  }

 private slots:
  void init() {
    home = std::make_unique<QTemporaryDir>();
    session = hostlessSession(home->path().toStdString());
    desktop = std::make_shared<ruroz_test::RecordingDesktop>();
  }
  void cleanup() {
    session.reset();
    home.reset();
  }

  // What the picker lists: nothing before the targets are loaded, the
  // empty state with its link, one row per target in the session's order
  // with "Already shared" for any share that is not withdrawn.
  void pickerStates() {
    const NativeGroup alpha = group(kGroup, "Team Alpha");
    const NativeGroup beta = group(kOtherGroup, "Team Beta", "public");
    const NativeGroup gamma = group("cccccccc-3333-4333-8333-333333333333", "Team Gamma");
    const struct {
      const char* name;
      bool loaded;
      std::vector<NativeShareTarget> targets;
      std::vector<GroupShare> shares;
      bool empty;
      std::vector<std::pair<std::string, std::string>> rows;
    } cases[] = {
        {"not loaded", false, {}, {}, false, {}},
        {"no groups", true, {}, {}, true, {}},
        {"targets",
         true,
         {target(alpha), target(beta), target(gamma)},
         {share("s1", kOtherGroup, {.status = "live", .live = {1}}),
          share("s2", gamma.groupId, {.status = "withdrawn", .reason = "owner"})},
         false,
         {{kGroup, "review"}, {kOtherGroup, "shared"}, {gamma.groupId, "review"}}},
    };
    for (const auto& c : cases) {
      session->setShareTargets(c.targets);
      session->setMyShares(c.shares);
      session->setSharesLoaded(c.loaded);
      auto view = sheet();
      QVERIFY2(text(*view, "shareTitle") == q("Share \u201cWriter\u201d to a Group"), c.name);
      QVERIFY2(shows(*view, "sharePicker") && !shows(*view, "shareReview"), c.name);
      QVERIFY2(shows(*view, "noShareTargets") == c.empty, c.name);
      QVERIFY2(shows(*view, "openMyGroups") == c.empty, c.name);
      QVERIFY2(rows(*view) == c.rows, c.name);
      QVERIFY2(shows(*view, "refreshGroups") && text(*view, "cancelShare") == "Cancel", c.name);
      if (c.empty) {
        QTest::mouseClick(findPart<QPushButton>(*view, "openMyGroups"), Qt::LeftButton);
        QVERIFY2(desktop->opened.size() == 1 && desktop->opened[0].ends_with("/groups?view=mine"), c.name);
      }
      if (!c.rows.empty()) {
        QCOMPARE(targetRow(*view, kOtherGroup)->findChild<QLabel*>("targetVisibility")->text(), q("Public group"));
        QCOMPARE(targetRow(*view, kGroup)->findChild<QLabel*>("targetVisibility")->text(), q("Private group"));
      }
    }

    // While the session works every button waits and the indicator runs.
    auto view = sheet();
    holdBusy(*session);
    QVERIFY(shows(*view, "shareProgress"));
    for (const char* name : {"cancelShare", "refreshGroups"}) QVERIFY2(!findPart(*view, name)->isEnabled(), name);
    for (auto* review : view->findChildren<QPushButton*>("reviewShare")) QVERIFY(!review->isEnabled());
    QTest::keyClick(view.get(), Qt::Key_Escape);
    QVERIFY(view->isVisible());
    release(*session);
    QVERIFY(findPart(*view, "cancelShare")->isEnabled() && !shows(*view, "shareProgress"));
  }

  // The review of a private group shares at once; a public one waits for the
  // consent, which every new review takes back. A review of another skill
  // is neither shown nor cancelled.
  void reviewAndConsent() {
    const NativeGroup alpha = group(kGroup, "Team Alpha");
    const NativeGroup beta = group(kOtherGroup, "Team Beta", "public");
    session->setShareTargets({target(alpha), target(beta)});
    session->setSharesLoaded(true);
    auto view = sheet();

    session->setShareReview(shareReview("r1", alpha));
    QVERIFY(shows(*view, "shareReview") && !shows(*view, "sharePicker"));
    QCOMPARE(text(*view, "shareOffered"),
             q("Team Alpha members can install this. New versions you sync will be offered to Team Alpha admins. "
               "You can withdraw any time; installed copies are not recalled."));
    auto* files = findPart(*view, "shareReview")->findChild<ruroz::CollectionVersionView*>();
    QVERIFY(files);
    QCOMPARE(files->version().label, std::string("Files Team Alpha will get"));
    QCOMPARE(files->version().id, std::string(kRevision));
    // The skill's own id; its folder is named when the group places it.
    QCOMPARE(findPart<ruroz::CollectionExactValue>(*files, "fileSkillID")->value(), q(kSkill));
    QCOMPARE(findPart<ruroz::CollectionExactValue>(*files, "fileInstallName")->value(),
             q("Chosen by Team Alpha admins when they add it to a collection."));
    QVERIFY(!shows(*view, "publicConsent"));
    QCOMPARE(text(*view, "shareButton"), q("Share with Team Alpha"));
    QVERIFY(findPart(*view, "shareButton")->isEnabled());

    // "Choose Another Group" ends the review; a public group's review needs
    // the box ticked.
    QTest::mouseClick(findPart<QPushButton>(*view, "chooseAnotherGroup"), Qt::LeftButton);
    QVERIFY(!session->shareReview() && shows(*view, "sharePicker"));
    session->setShareReview(shareReview("r2", beta));
    auto* consent = findPart<QCheckBox>(*view, "publicConsent");
    QVERIFY(consent->isVisibleTo(view.get()) && !consent->isChecked());
    QCOMPARE(
        consent->text(),
        q("This will be public. Team Beta is a public group, so anyone can see this skill once an admin adds it."));
    QVERIFY(!findPart(*view, "shareButton")->isEnabled());
    consent->click();
    QVERIFY(view->publicConsent() && findPart(*view, "shareButton")->isEnabled());
    QCoreApplication::processEvents();  // the layout settles
    shot(*view, "ShareToGroupTest", "review-public");

    // A new review of the same group starts unticked.
    session->setShareReview(shareReview("r3", beta));
    QVERIFY(!consent->isChecked() && !view->publicConsent() && !findPart(*view, "shareButton")->isEnabled());

    // Another skill's review: the picker, and closing leaves it alone.
    session->setShareReview(shareReview("r4", alpha, numberedBundle(1), cloudSkill("active", kOtherCollection)));
    QVERIFY(shows(*view, "sharePicker") && !shows(*view, "shareReview"));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    QVERIFY(!view->isVisible());
    QVERIFY(session->shareReview() && session->shareReview()->id == "r4");
  }

  // A press of the share button turns "Cancel" into "Done" whatever became
  // of it; the session's message shows under the content; Escape ends the
  // review on screen with the sheet.
  void offeredAndClosing() {
    const NativeGroup alpha = group(kGroup, "Team Alpha");
    session->setShareTargets({target(alpha)});
    session->setSharesLoaded(true);
    session->setShareReview(shareReview("r1", alpha));
    auto view = sheet();
    QVERIFY(shows(*view, "shareReview"));  // opens on the review it finds
    QTest::mouseClick(findPart<QPushButton>(*view, "shareButton"), Qt::LeftButton);
    QVERIFY(view->offered());
    QCOMPARE(text(*view, "doneShare"), q("Done"));
    QVERIFY(!findPart(*view, "cancelShare"));

    // As the session reports a share that went through.
    session->setShareReview(std::nullopt);
    session->setMyShares({share("s1", kGroup)});
    session->setMessage(kOfferedAlpha);
    QVERIFY(shows(*view, "sharePicker") && shows(*view, "shareMessage"));
    QCOMPARE(text(*view, "shareMessage"), QString::fromStdString(kOfferedAlpha));
    QVERIFY(findPart<QLabel>(*view, "shareMessage")->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY((rows(*view) == std::vector<std::pair<std::string, std::string>>{{kGroup, "shared"}}));

    session->setShareReview(shareReview("r2", alpha));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    QVERIFY(!view->isVisible() && !session->shareReview());
  }

  // A result belongs to the place that made it: the group page's "Local
  // action recorded…" left in the session is not shown (nor told) on the
  // sheet, which shows its own operations' results alone.
  void showsOnlyItsOwnResults() {
    const NativeGroup alpha = group(kGroup, "Team Alpha");
    session->setShareTargets({target(alpha)});
    session->setSharesLoaded(true);
    session->setMessage(std::string(PersonalSyncSession::groupApprovalText));
    auto view = sheet();
    QVERIFY(shows(*view, "sharePicker"));
    QVERIFY(!shows(*view, "shareMessage"));
    // Another change of the session's while the sheet is open: still not its.
    session->setShareTargets({target(alpha)});
    QVERIFY(!shows(*view, "shareMessage"));

    // Its own Review… ends with the session's answer; what the session says
    // from then on is the sheet's.
    findPart<QPushButton>(*view, "reviewShare")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!session->busy(), 60000);
    session->setMessage("The service could not be reached.");
    QVERIFY(shows(*view, "shareMessage"));
    QCOMPARE(text(*view, "shareMessage"), q("The service could not be reached."));
  }
};

class SharingSectionTest : public QObject {
  Q_OBJECT

  model_world::World world;
  std::shared_ptr<ruroz_test::RecordingDesktop> desktop;
  std::unique_ptr<PersonalSyncSession> session;
  Skill skill;
  int sheetsOpened = 0;

  ruroz::LibraryModel& model() {
    if (!world.model) {
      auto options = world.options(model_world::World::Host::none);
      options.desktop = desktop;
      world.model = std::make_unique<ruroz::LibraryModel>(options);
    }
    return *world.model;
  }

  // The section over the session; its publication sheet is an empty dialog.
  std::unique_ptr<SkillSharingSection> section(Skill shown) {
    SkillSharingSection::PublicationSheet sheet = [this](ruroz::LibraryModel&, PersonalSyncSession&,
                                                         const SyncCloudSkill&, QWidget* window) {
      ++sheetsOpened;
      auto* dialog = new QDialog(window);
      dialog->setObjectName("publicationSheet");
      return dialog;
    };
    auto view = std::make_unique<SkillSharingSection>(model(), *session, std::move(shown), sheet);
    view->resize(760, 120);
    view->show();
    QCoreApplication::processEvents();
    return view;
  }
  std::unique_ptr<SkillSharingSection> section() { return section(skill); }

  void synced(std::vector<SyncCloudSkill> cloud = {cloudSkill()}) {
    session->setStatus(syncedStatus(skill.folder(), kSkill, std::move(cloud)));
  }

  std::string page(const std::string& slug = "writer") const {
    QString origin = session->configuration().issuer().toString(QUrl::FullyEncoded);
    while (origin.endsWith('/')) origin.chop(1);
    return origin.toStdString() + "/u/ada/skills/" + slug;
  }

  // A new world for the next case of a table.
  void fresh() {
    cleanup();
    init();
  }

  QWidget* shareRow(const QWidget& view, const std::string& shareID) {
    for (auto* row : view.findChildren<QWidget*>("shareRow"))
      if (row->property("shareId").toString().toStdString() == shareID) return row;
    return nullptr;
  }

 private slots:
  void init() {
    world.setUp();
    desktop = std::make_shared<ruroz_test::RecordingDesktop>();
    session = hostlessSession(world.sandbox.home);
    session->setHostedAvailable(true);
    skill = account_fixture::SignedIn::writeSkillIn(world.sandbox.library, "writer", "Writes.");
    sheetsOpened = 0;
  }
  void cleanup() {
    session.reset();
    world.tearDown();
  }

  // Each situation of the section: what its rows show and hold.
  void situations() {
    const std::string canonical = page();
    const struct {
      const char* name;
      std::function<void()> setUp;
      std::vector<std::pair<const char*, QString>> texts;  // shown, with its text
      std::vector<const char*> absent;
      int picker;  // -1: no picker
    } cases[] = {
        {"signed out",
         [&] { session->setIdentity(std::nullopt); },
         {{"privatePill", {}},
          {"shareToGroup", q("Share to Group\u2026")},
          {"visibilityText", q("Sign in to share it or make it public.")}},
         {"groupsBlock"},
         -1},
        {"not synced",
         [&] { session->setStatus(syncedStatus(skill.folder(), std::nullopt, {cloudSkill()})); },
         {{"privatePill", {}}, {"visibilityText", q("Sync it first to share it or make it public.")}},
         {"groupsBlock"},
         -1},
        {"cloud record deleted",
         [&] { synced({cloudSkill("deleted")}); },
         {{"visibilityText", q("Sync it first to share it or make it public.")}},
         {"visibilityPicker"},
         -1},
        {"private",
         [&] { synced(); },
         {{"visibilityText", q("Only you can see it.")},
          {"shareToGroup", {}},
          {"refreshSharing", q("Refresh Sharing")}},
         {"notShared", "groupsUnavailable", "shareRow"},
         0},
        {"draft",
         [&] {
           synced();
           session->setPublications({publication("draft", std::nullopt, "writer")});
         },
         {{"visibilityText", q("Only you can see it. A public draft is saved.")},
          {"continuePublication", q("Continue\u2026")}},
         {"publicAddress"},
         0},
        {"public, address changing",
         [&] {
           synced();
           session->setPublications({publication("published", "writer", "writer-2", true, canonical)});
         },
         {{"publicAddress", QString::fromStdString(SkillSharingSection::publicAtText(canonical))},
          {"addressChange", q("\u00b7 address changes to \u2026/skills/writer-2 when you next publish")},
          {"editPublication", q("Edit\u2026")}},
         {"visibilityText"},
         1},
        {"public, same address",
         [&] {
           synced();
           session->setPublications({publication("published", "writer", "writer", true, canonical)});
         },
         {{"publicAddress", {}}},
         {"addressChange"},
         1},
        {"hidden",
         [&] {
           synced();
           session->setPublications({publication("published", "writer", std::nullopt, false, canonical)});
         },
         {{"visibilityText", q("Published, but hidden while your setup isn\u2019t public.")},
          {"editPublicSetup", q("Open Zevaved \u2197")},
          {"editPublication", {}}},
         {"publicAddress"},
         1},
        {"no shares",
         [&] {
           synced();
           session->setSharesLoaded(true);
         },
         {{"notShared", q("Not shared with any group yet.")}, {"refreshSharing", {}}},
         {"shareRow"},
         0},
        {"groups unavailable, shares known",
         [&] {
           synced();
           session->setMyShares({share("s1", kGroup)});
           session->setGroupsAvailable(false);
         },
         {{"groupsUnavailable", q("Groups aren\u2019t available right now.")}, {"shareRow", {}}},
         {"refreshSharing", "shareToGroup", "notShared"},
         0},
    };
    for (const auto& c : cases) {
      fresh();
      c.setUp();
      auto view = section();
      QVERIFY2(view->isVisible(), c.name);
      for (const auto& [name, expected] : c.texts) {
        QVERIFY2(shows(*view, name), (std::string(c.name) + ": " + name).c_str());
        if (!expected.isEmpty())
          QVERIFY2(text(*view, name) == expected,
                   (std::string(c.name) + ": " + name + " reads " + text(*view, name).toStdString()).c_str());
      }
      for (const char* name : c.absent) QVERIFY2(!shows(*view, name), (std::string(c.name) + ": " + name).c_str());
      auto* picker = findPart<QComboBox>(*view, "visibilityPicker");
      QVERIFY2(c.picker < 0 ? !picker : picker && picker->currentIndex() == c.picker, c.name);
      if (std::string(c.name) == "public, address changing") {
        view->resize(720, view->heightForWidth(720) > 0 ? view->heightForWidth(720) : view->sizeHint().height());
        QCoreApplication::processEvents();
        shot(*view, "SharingSectionTest", "public");
      }
    }

    // Nothing at all for a managed skill or with the account service off.
    fresh();
    synced();
    Skill managed = skill;
    managed.managed = true;
    const auto nothing = [](const SkillSharingSection& view) {
      return view.isHidden() && !findPart(view, "visibilityRow") && !findPart(view, "groupsBlock");
    };
    QVERIFY(nothing(SkillSharingSection(model(), *session, managed)));
    session = std::make_unique<PersonalSyncSession>(
        Library::open(world.sandbox.home), ruroz::AccountConfiguration(ruroz::MacBuildEnvironment::production, false),
        nullptr, false, [](const QUrl&) { return false; });
    session->setIdentity(NativeAccountIdentity{kAccount, "Ada", "active"});
    synced();
    QVERIFY(nothing(SkillSharingSection(model(), *session, skill)));
  }

  // The status line of each share state, with its symbol and remove button.
  void statusLines() {
    const struct {
      const char* id;
      std::string group;
      ShareOf of;
      std::string line;
      const char* symbol;
      const char* remove;  // null: no remove button
    } cases[] = {
        {"live",
         kGroup,
         {.status = "live", .live = {4}, .copied = 3, .available = 4},
         "Live in Team Alpha",
         "person.2",
         "Remove from Team Alpha\u2026"},
        {"update",
         kGroup,
         {.status = "live", .live = {2, 4}, .copied = 3, .available = 4},
         "Live in Team Alpha \u00b7 Update offered: members have version 2; version 4 is waiting for an admin",
         "person.2",
         "Remove from Team Alpha\u2026"},
        {"live without entries",
         kGroup,
         {.status = "live"},
         "Team Alpha \u00b7 Offered \u2013 waiting for an admin to add it",
         "person.2",
         "Remove from Team Alpha\u2026"},
        {"moderated",
         kGroup,
         {.status = "withdrawn", .reason = "moderation"},
         "Team Alpha \u00b7 Withdrawn \u00b7 removed by moderators",
         "minus.circle",
         nullptr},
        {"withdrawn", kGroup, {.status = "withdrawn"}, "Team Alpha \u00b7 Withdrawn", "minus.circle", nullptr},
        {"odd reason",
         kGroup,
         {.status = "withdrawn", .reason = "weather"},
         "Team Alpha \u00b7 Withdrawn",
         "minus.circle",
         nullptr},
        {"unknown group",
         kOtherGroup,
         {.status = "live", .live = {1}},
         "Live in the group",
         "person.2",
         "Remove from the group\u2026"},
        {"other status",
         kGroup,
         {.status = "paused"},
         "Team Alpha \u00b7 Offered \u2013 waiting for an admin to add it",
         "person.2",
         "Remove from Team Alpha\u2026"},
    };
    synced();
    session->setShareTargets({target(group(kGroup, "Team Alpha"))});
    std::vector<GroupShare> shares;
    for (const auto& c : cases) shares.push_back(share(c.id, c.group, c.of));
    session->setMyShares(shares);
    session->setSharesLoaded(true);
    auto view = section();
    for (const auto& c : cases) {
      QWidget* row = shareRow(*view, c.id);
      QVERIFY2(row, c.id);
      QVERIFY2(text(*row, "shareStatus").toStdString() == c.line, text(*row, "shareStatus").toUtf8().constData());
      QVERIFY2(findPart(*row, "shareSymbol")->property("symbol").toString() == c.symbol, c.id);
      auto* remove = findPart<QPushButton>(*row, "removeShare");
      QVERIFY2(c.remove ? remove && remove->text() == q(c.remove) : !remove, c.id);
    }
    view->resize(760, view->sizeHint().height());
    shot(*view, "SharingSectionTest", "shares");
  }

  // Only the service's own page of the publication is opened; any other
  // address the service sends is shown as text and nothing is opened.
  void publicAddress() {
    const struct {
      const char* name;
      std::string address;
      bool opens;
    } cases[] = {
        {"the service's page", page(), true},
        {"a local file", "file:///etc/passwd", false},
        {"another site", "https://elsewhere.example/u/ada/skills/writer", false},
        {"another publication's page", page("other"), false},
        {"a page below the origin's", page() + "/../../run", false},
    };
    for (const auto& c : cases) {
      fresh();
      synced();
      session->setPublications({publication("published", "writer", std::nullopt, true, c.address)});
      auto view = section();
      auto* link = findPart<QPushButton>(*view, "publicAddress");
      auto* label = findPart<QLabel>(*view, "publicAddress");
      QVERIFY2(link || label, c.name);
      QVERIFY2((link != nullptr) == c.opens, c.name);
      if (link) QTest::mouseClick(link, Qt::LeftButton);
      if (label) QTest::mouseClick(label, Qt::LeftButton);
      QCoreApplication::processEvents();
      QVERIFY2(desktop->opened == (c.opens ? std::vector<std::string>{c.address} : std::vector<std::string>{}), c.name);
    }
  }

  // "Share to Group…" by sign-in state, the visibility picker's choices, the
  // two confirmations, and busy controls.
  void actions() {
    // Signed out: the account popover.
    session->setIdentity(std::nullopt);
    auto view = section();
    QCOMPARE(findPart(*view, "shareToGroup")->toolTip(), q("Sign in to share skills with your groups"));
    QTest::mouseClick(findPart<QPushButton>(*view, "shareToGroup"), Qt::LeftButton);
    QTRY_VERIFY(model().showAccountPopover());

    // Signed in, not synced: the Sync place.
    session->setIdentity(NativeAccountIdentity{kAccount, "Ada", "active"});
    QCOMPARE(findPart(*view, "shareToGroup")->toolTip(), q("Add this skill to Zevaved Sync first, then share it"));
    QTest::mouseClick(findPart<QPushButton>(*view, "shareToGroup"), Qt::LeftButton);
    QTRY_VERIFY(model().place().kind() == ruroz::AppPlace::Kind::sync);

    // Synced: the share sheet for the cloud skill.
    synced();
    QTest::mouseClick(findPart<QPushButton>(*view, "shareToGroup"), Qt::LeftButton);
    QTRY_VERIFY(view->shareSheet() && view->shareSheet()->isVisible());
    view->shareSheet()->reject();

    // Private: "Public on zevaved" opens the publication sheet.
    auto* picker = findPart<QComboBox>(*view, "visibilityPicker");
    QVERIFY(picker->isEnabled());
    picker->activated(1);
    QTRY_COMPARE(sheetsOpened, 1);
    QCOMPARE(picker->currentIndex(), 0);
    view->publicationSheet()->reject();

    // Public without the publishing permission: the sheet again; with it,
    // the confirmation, and "Make Private" asks the session.
    session->setPublications({publication("published", "writer", std::nullopt, true, page())});
    picker = findPart<QComboBox>(*view, "visibilityPicker");
    picker->activated(0);
    QTRY_COMPARE(sheetsOpened, 2);
    view->publicationSheet()->reject();
    session->setPublicationGrant(true);
    world.prompts->answer("Cancel");
    world.prompts->answer("Make Private");
    for (int i = 0; i < 2; ++i) {
      findPart<QComboBox>(*view, "visibilityPicker")->activated(0);
      QTRY_COMPARE(world.prompts->alerts.size(), std::size_t(i + 1));
    }
    QCOMPARE(sheetsOpened, 2);
    const auto& confirm = world.prompts->alerts.front();
    QCOMPARE(confirm.message, std::string("Make this skill private?"));
    QCOMPARE(confirm.informative,
             std::string("Its public page will stop working and it will no longer appear in search. Your own copy "
                         "stays as it is. Copies people already downloaded can\u2019t be recalled."));
    QCOMPARE(confirm.buttons, (std::vector<std::string>{"Make Private", "Cancel"}));
    // Without a host the session can only say that publishing is unavailable:
    // it was asked.
    QVERIFY(session->message() && session->message()->starts_with("Publishing isn\u2019t available right now."));

    // Removing a share asks first.
    session->setShareTargets({target(group(kGroup, "Team Alpha"))});
    session->setMyShares({share("s1", kGroup)});
    world.prompts->answer("Cancel");
    QTest::mouseClick(findPart<QPushButton>(*view, "removeShare"), Qt::LeftButton);
    QTRY_COMPARE(world.prompts->alerts.size(), std::size_t(3));
    QCOMPARE(world.prompts->alerts.back().message, std::string("Remove from Team Alpha?"));
    QCOMPARE(world.prompts->alerts.back().informative,
             std::string("Team Alpha members won\u2019t get this skill or its updates any more. Copies people already "
                         "installed stay on their computers."));
    QCOMPARE(world.prompts->alerts.back().buttons, (std::vector<std::string>{"Remove", "Cancel"}));

    // Busy: every control that starts work waits.
    holdBusy(*session);
    for (const char* name : {"visibilityPicker", "shareToGroup", "refreshSharing", "removeShare"})
      QVERIFY2(!findPart(*view, name)->isEnabled(), name);
    release(*session);
    for (const char* name : {"visibilityPicker", "shareToGroup", "refreshSharing", "removeShare"})
      QVERIFY2(findPart(*view, name)->isEnabled(), name);
  }

  // The sheet closed by Escape gives the focus back to Share to Group…,
  // also when the session's work turned the button off while the sheet was
  // open, and when the section was drawn anew meanwhile (the button made
  // again): the window coming back active finds the focus there.
  void theSheetGivesTheFocusBackToItsOpener() {
    session->setIdentity(NativeAccountIdentity{kAccount, "Ada", "active"});
    synced();
    session->setShareTargets({target(group(kGroup, "Team Alpha"))});
    for (const bool rebuilt : {false, true}) {
      auto view = section();
      view->activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(view.get()));
      auto* opener = findPart<QPushButton>(*view, "shareToGroup");
      opener->setFocus(Qt::TabFocusReason);
      QTest::keyClick(opener, Qt::Key_Space);
      QTRY_VERIFY(view->shareSheet() && view->shareSheet()->isVisible());
      ShareToGroupView* sheet = view->shareSheet();
      sheet->activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(sheet));
      holdBusy(*session);
      if (rebuilt) session->setMyShares({share("s1", kGroup)});
      release(*session);
      QTest::keyClick(sheet, Qt::Key_Escape);
      QTRY_VERIFY(!view->shareSheet());
      view->activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(view.get()));
      QTRY_VERIFY2(QApplication::focusWidget() && QApplication::focusWidget()->objectName() == "shareToGroup",
                   rebuilt ? "drawn anew" : "turned off");
    }
  }

  // Against a real host signed in to the cloud stand-in: one publications
  // request and then one sharing request for the section, and a share of
  // the synced skill with a private group from the sheet to the section's
  // row.
  void withARealHost() {
    account_fixture::SignedIn host;
    host.setUp();
    struct Down {
      account_fixture::SignedIn& host;
      ~Down() { host.tearDown(); }
    } down{host};
    const std::string started = host.start();
    QVERIFY2(started.empty(), started.c_str());
    host.cloud->set_configuration(
        R"({"apiVersion":1,"minimumClientProtocol":1,"features":["personal_sync","groups","hosted_publication"],)"
        R"("limits":{},"agentSkillsBaseline":null})");
    // The host reads the service's offer again rather than keep the one it
    // read at sign-in.
    QVERIFY(host.host->call("service.availability", ruroz::JSONValue::object({{"refresh", true}})));
    host.cloud->put_group(kGroup, "Team Alpha");
    const Skill notes = host.writeSkill("notes", "Takes notes.");
    QVERIFY(!host.enrol(notes).empty());
    const std::string refreshed = host.refresh();
    QVERIFY2(refreshed.empty(), refreshed.c_str());
    QVERIFY(host.session->groupsAvailable());
    host.session->setHostedAvailable(true);
    PersonalSyncSession& account = *host.session;
    host.relay->clear();

    auto view =
        std::make_unique<SkillSharingSection>(model(), account, notes,
                                              [](ruroz::LibraryModel&, PersonalSyncSession&, const SyncCloudSkill&,
                                                 QWidget* window) { return new QDialog(window); });
    view->resize(720, 160);
    view->show();
    QTRY_VERIFY_WITH_TIMEOUT(account.sharesLoaded() && !account.busy(), 60000);
    const auto methods = host.relay->methods();
    const auto first = [&](const char* method) { return std::ranges::find(methods, method) - methods.begin(); };
    QCOMPARE(host.count("hosted.mine"), 1L);
    QCOMPARE(host.count("groups.memberships"), 1L);
    QVERIFY(first("hosted.mine") < first("groups.memberships"));
    // Later redraws under the same identity ask for nothing more.
    account.setMessage(std::nullopt);
    QTest::qWait(100);
    QCOMPARE(host.count("hosted.mine") + host.count("groups.memberships"), 2L);
    QVERIFY(shows(*view, "notShared"));

    // "Share to Group…" → "Review…" → "Share with Team Alpha".
    QTest::mouseClick(findPart<QPushButton>(*view, "shareToGroup"), Qt::LeftButton);
    QTRY_VERIFY(view->shareSheet() && view->shareSheet()->isVisible());
    ShareToGroupView& sheet = *view->shareSheet();
    sheet.resize(760, 640);
    // The sharing data is there already: the sheet asks for nothing.
    QTest::qWait(100);
    QCOMPARE(host.count("groups.memberships"), 1L);
    QVERIFY(targetRow(sheet, kGroup));
    QTest::mouseClick(targetRow(sheet, kGroup)->findChild<QPushButton*>("reviewShare"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!account.busy() && shows(sheet, "shareReview"), 60000);
    QCOMPARE(text(sheet, "shareButton"), q("Share with Team Alpha"));
    QVERIFY(!shows(sheet, "publicConsent"));
    QCoreApplication::processEvents();
    shot(sheet, "SharingSectionTest", "sheet-review");
    QTest::mouseClick(findPart<QPushButton>(sheet, "shareButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!account.busy() && account.message() == kOfferedAlpha, 60000);
    QCOMPARE(text(sheet, "shareMessage"), QString::fromStdString(kOfferedAlpha));
    QVERIFY((rows(sheet) == std::vector<std::pair<std::string, std::string>>{{kGroup, "shared"}}));
    QCOMPARE(text(sheet, "doneShare"), q("Done"));
    QCoreApplication::processEvents();
    shot(sheet, "SharingSectionTest", "sheet-offered");

    QTRY_COMPARE(text(*view, "shareStatus"), q("Team Alpha \u00b7 Offered \u2013 waiting for an admin to add it"));
    QVERIFY(findPart(*view, "shareRow")->property("groupId").toString() == kGroup);
    QTest::mouseClick(findPart<QPushButton>(sheet, "doneShare"), Qt::LeftButton);
    QTRY_VERIFY(!view->shareSheet());
    view->resize(720, view->sizeHint().height());
    QCoreApplication::processEvents();
    shot(*view, "SharingSectionTest", "shared");

    // However the publication sheet closes, the publications are read again.
    findPart<QComboBox>(*view, "visibilityPicker")->activated(1);
    QTRY_VERIFY(view->publicationSheet() && view->publicationSheet()->isVisible());
    view->publicationSheet()->reject();
    QTRY_COMPARE_WITH_TIMEOUT(host.count("hosted.mine"), 2L, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!account.busy(), 60000);
  }
};

RUROZ_TEST(ShareToGroupTest)
RUROZ_TEST(SharingSectionTest)
#include "sharing_test.moc"
