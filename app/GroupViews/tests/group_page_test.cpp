// The group page: its header, installed skills and buttons as the session's
// state gives them, the selection of its group, the input sheet's closing and
// the return to the account, on a session without a host fed with state; and
// with a real host signed in to the cloud stand-in, the group loaded from the
// service, the website hand-off through the desktop opener, and the agents an
// installation review asks for.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <fstream>

#include "account_fixture.h"
#include "brand.h"
#include "collections/collections_view.h"
#include "group_fixture.h"
#include "group_view_helpers.h"
#include "pages/group_place_view.h"
#include "qtest_main.h"
#include "ruroz_window_shell/focus_keeping.h"
#include "screenshot.h"
#include "scripted_prompts.h"
#include "view_parts.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/helpers.h"

using namespace group_fixture;
using Input = ruroz::CollectionSessionAdapter::Input;
using zevaved_testsupport::CloudStandIn;

using group_helpers::adapterOutline;
using view_parts::part;

namespace {

QString pill(const QWidget& view, const char* name) { return part<StatusPill>(view, name)->title(); }
bool visible(const QWidget& view, const char* name) { return part(view, name)->isVisibleTo(&view); }

SyncEngineStatus syncStatus(bool paused) {
  return SyncEngineStatus::presenting(std::nullopt, paused, false, {}, {}, {}, {}, std::nullopt, std::nullopt,
                                      std::nullopt);
}

// A page of kGroup on a session without a host, shown in a window of its own.
struct Page {
  QTemporaryDir dir;
  std::shared_ptr<ruroz_test::ScriptedPrompts> prompts = std::make_shared<ruroz_test::ScriptedPrompts>();
  std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
  std::unique_ptr<LibraryModel> model = group_fixture::model(dir.path().toStdString(), prompts, desktop);
  std::unique_ptr<PersonalSyncSession> session = hostlessSession(fs::path(dir.path().toStdString()) / "home");
  std::unique_ptr<GroupPlaceView> place;

  void open(std::string groupID = kGroup) {
    place = std::make_unique<GroupPlaceView>(*model, *session, std::move(groupID));
    place->resize(760, 620);
    place->show();
  }
};

}  // namespace

class GroupPageTest : public QObject {
  Q_OBJECT

 private slots:
  // The header follows the session: the group's name, description and
  // visibility, and the role with its article; a group the session does not
  // know keeps the fallback name and the role from the memberships alone.
  void header_data() {
    QTest::addColumn<bool>("known");
    QTest::addColumn<QString>("visibility");
    QTest::addColumn<QString>("role");  // empty: no membership
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("visibilityPill");
    QTest::addColumn<QString>("rolePill");
    QTest::newRow("owner of a public group") << true << "public"
                                             << "owner"
                                             << "Team Alpha"
                                             << "Public group"
                                             << "You\u2019re the owner";
    QTest::newRow("publisher") << true << "private"
                               << "publisher"
                               << "Team Alpha"
                               << "Private group"
                               << "You\u2019re a publisher";
    QTest::newRow("member") << true << "private"
                            << "member"
                            << "Team Alpha"
                            << "Private group"
                            << "You\u2019re a member";
    QTest::newRow("admin in capitals") << true << "private"
                                       << "Admin"
                                       << "Team Alpha"
                                       << "Private group"
                                       << "You\u2019re an admin";
    QTest::newRow("not a member") << true << "private"
                                  << ""
                                  << "Team Alpha"
                                  << "Private group"
                                  << "You\u2019re not a member";
    QTest::newRow("capitalised visibility is private") << true << "Public"
                                                       << "member"
                                                       << "Team Alpha"
                                                       << "Private group"
                                                       << "You\u2019re a member";
    QTest::newRow("unknown group") << false << "public"
                                   << "owner"
                                   << "Group"
                                   << "Private group"
                                   << "You\u2019re the owner";
  }
  void header() {
    QFETCH(bool, known);
    QFETCH(QString, visibility);
    QFETCH(QString, role);
    Page page;
    page.open();
    // Fed after the page is shown: the page follows changes.
    if (known)
      page.session->setGroups({group(kOtherGroup, "Team Beta"), group(kGroup, "Team Alpha", visibility.toStdString())});
    if (!role.isEmpty())
      page.session->setMemberships({membership(kOtherGroup, "owner"), membership(kGroup, role.toStdString())});
    const GroupPlaceView& place = *page.place;
    QFETCH(QString, name);
    QFETCH(QString, visibilityPill);
    QFETCH(QString, rolePill);
    QCOMPARE(part<QLabel>(place, "groupName")->text(), name);
    QCOMPARE(pill(place, "groupVisibility"), visibilityPill);
    QCOMPARE(pill(place, "groupRole"), rolePill);
    QCOMPARE(visible(place, "groupDescription"), known);
    if (known) QCOMPARE(part<QLabel>(place, "groupDescription")->text(), QString("Writers of the team."));
  }

  // The page is named after its group, and its first stop is its first
  // control, never the title (a screen reader passes over a label that takes
  // the focus): entered, the page is heard by the group's name with it,
  // whatever the session is doing.
  void entersOnItsFirstControlNamedAfterTheGroup() {
    Page page;
    page.open();
    QCOMPARE(page.place->accessibleName(), QString("Group"));
    page.session->setGroups({group(kGroup, "Team Alpha")});
    page.session->setMemberships({membership(kGroup, "member")});
    QCOMPARE(page.place->accessibleName(), QString("Team Alpha"));
    QVERIFY(QTest::qWaitForWindowActive(page.place.get()));
    QVERIFY(focusFirstStop(page.place.get()));
    QWidget* at = QApplication::focusWidget();
    QVERIFY2(!qobject_cast<QLabel*>(at), qPrintable(at->objectName()));
    QVERIFY(!QAccessible::queryAccessibleInterface(at)->text(QAccessible::Name).isEmpty());
    QVERIFY(page.place->isAncestorOf(at));
  }

  // Placed skills: each entry of each local record in order, its owner from
  // the attributions or "From this group", its collection's name or
  // "Collection"; a collection without a local record places nothing. The
  // layout lists them under "On this computer" and hides the block when
  // there are none.
  void installedItems() {
    CollectionPresentation presentation;
    CollectionSummary named{key(), "Team Alpha", "Core", "", placed(key(), {"writer", "tone"}), {}, {}};
    named.owners = {{"writer", "Ada Example"}, {"lint", "Not this collection"}};
    const auto other = group_fixture::key(kGroup, kOtherCollection);
    presentation.collections = {named,
                                {other, {}, std::nullopt, "", placed(other, {"lint"}), {}, {}},
                                {group_fixture::key(kOtherGroup, kCollection), {}, "Empty", "", std::nullopt, {}, {}}};
    const std::vector<GroupInstalledItem> expected{{"writer", "Ada Example", "Core"},
                                                   {"tone", "From this group", "Core"},
                                                   {"lint", "From this group", "Collection"}};
    QCOMPARE(GroupInstalledItem::from(presentation), expected);
    QCOMPARE(expected[2].id(), std::string("Collection/lint"));

    GroupPageView view(
        {kGroup, {"Team Alpha", "", false, "member"}, presentation, {}, expected, key(), true, false, {}});
    view.resize(760, 620);
    view.show();
    QVERIFY(visible(view, "installedBlock"));
    QCOMPARE(part<QLabel>(view, "installedHeading")->text(), QString("On this computer"));
    const auto rows = part(view, "installedList")->findChildren<QWidget*>("installedItem");
    QCOMPARE(rows.size(), 3);
    QCOMPARE(part<QLabel>(*rows[1], "installedName")->text(), QString("tone"));
    QCOMPARE(part<QLabel>(*rows[1], "installedOwner")->text(), QString("From this group"));
    QCOMPARE(part<QLabel>(*rows[2], "installedCollection")->text(), QString("Collection"));
    QCOMPARE(rows[0]->accessibleName(), QString("writer, Ada Example, Core"));
    shot(view, "GroupPageTest", "member-with-placed-collection");

    GroupPageValues none = view.values();
    none.installed = {};
    view.setValues(none);
    QVERIFY(!visible(view, "installedBlock"));
    QVERIFY(part(view, "installedList")->findChildren<QWidget*>("installedItem").isEmpty());
  }

  // The page's parts made anew with each change (the placed skills, the
  // collections and the chosen one's details), after the rest of the window
  // (the sidebar among it), come in the Tab order as they are drawn: the
  // header, each placed skill heard as its line, the collection heard with
  // its state, its details, and only then the footer's link; the header
  // first by its title, the group's name.
  void tabWalksThePageAsItIsDrawn() {
    CollectionPresentation presentation;
    GroupLocalCollection record = placed(key(), {"writer"});
    record.status = "conflict";
    record.failureCode = "local_edits";
    CollectionSummary named{key(), "Core", "Handbook", "", record, {}, {}};
    presentation.collections = {named};
    presentation.selected = key();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new GroupPageView({kGroup, {"Team Alpha", "", false, "member"}, {}, {}, {}, key(), true, false, {}},
                                   &window);
    layout->addWidget(view, 1);
    auto* sidebar = new QPushButton(QStringLiteral("Sidebar"), &window);
    sidebar->setObjectName("sidebar");
    layout->addWidget(sidebar);
    window.resize(760, 1400);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    GroupPageValues values = view->values();
    values.presentation = presentation;
    values.installed = GroupInstalledItem::from(presentation);
    view->setValues(values);

    QStringList walked;
    sidebar->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 40; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget* at = QApplication::focusWidget();
      if (at == sidebar) break;
      QAccessibleInterface* read = QAccessible::queryAccessibleInterface(at);
      walked << at->objectName() + ": " + read->text(QAccessible::Name) + " | " + read->text(QAccessible::Description);
    }
    QStringList stops;
    for (const QString& each : walked) stops << each.section(QLatin1Char(':'), 0, 0);
    const QString row = "collectionRow-" + QString(kCollection);
    QCOMPARE(stops, (QStringList{"groupMenu", "installedItem", "pageReviewSubscription", "collectionsScroll",
                                 row, "exactValueText", "exactValueText", "localStatus", "exactValueText",
                                 "exactValueText", "exactValueText", "exactValueText", "compareReleases",
                                 "reviewPersonalCopy", "management", "inspectRelease", "manageMemberships"}));
    QCOMPARE(walked[0], QString("groupMenu: More group actions | More group actions"));
    QCOMPARE(walked[1], QString("installedItem: writer, From this group, Handbook | "));
    QCOMPARE(part(*view, "installedBlock")->accessibleName(), QString("On this computer"));
    QCOMPARE(walked[3], QString("collectionsScroll: Community collections | "));
    // Chosen, its details shown below it, the row says so in place of its hint.
    QCOMPARE(walked[4], row + QString(": Handbook | Local edits kept. Its details are shown below."));
    QCOMPARE(walked[7], QString("localStatus: Local status: Local edits kept | "));
  }

  // Only this group's collections reach the embedded list and the placed
  // skills, even while the session holds another group's.
  void onlyThisGroupsCollections() {
    if (adapterOutline()) QSKIP("the collection adapter does not compute presentations yet");
    Page page;
    PersonalSyncSession& session = *page.session;
    const auto other = group_fixture::key(kOtherGroup, kOtherCollection);
    session.setGroups({group(), group(kOtherGroup, "Team Beta")});
    page.open();
    session.setGroupCollections({directoryCollection(other, "Elsewhere"), directoryCollection(key())});
    session.setGroupStatus(groupStatus({placed(other, {"lint"}), placed(key(), {"writer"})}));
    const auto& shown = part<CollectionsView>(*page.place, "collectionsView")->presentation().collections;
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(shown[0].name, std::optional<std::string>("Core"));
    const auto rows = part(*page.place, "installedList")->findChildren<QWidget*>("installedItem");
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0]->accessibleName(), QString("writer, From this group, Core"));
  }

  // The buttons' flags: subscribing needs an idle session, groups offered
  // without a pending resume and a membership; refreshing the same without
  // paused sync instead of the membership; sending pending requests an idle,
  // available session with sync running.
  void buttonFlags_data() {
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("groupsAvailable");
    QTest::addColumn<bool>("resumeRequired");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("available");
    QTest::addColumn<bool>("member");
    QTest::addColumn<bool>("canSubscribe");
    QTest::addColumn<bool>("canRefresh");
    QTest::addColumn<bool>("canSendPending");
    QTest::newRow("idle member") << false << true << false << false << true << true << true << true << true;
    QTest::newRow("busy") << true << true << false << false << true << true << false << false << false;
    QTest::newRow("groups not offered") << false << false << false << false << true << true << false << false << true;
    QTest::newRow("resume required") << false << true << true << false << true << true << false << false << true;
    QTest::newRow("sync paused") << false << true << false << true << true << true << true << false << false;
    QTest::newRow("service unavailable") << false << true << false << false << false << true << true << true << false;
    QTest::newRow("not a member") << false << true << false << false << true << false << false << true << true;
  }
  void buttonFlags() {
    QFETCH(bool, busy);
    QFETCH(bool, member);
    Page page;
    PersonalSyncSession& session = *page.session;
    session.setGroups({group()});
    page.open();
    session.setSelectedCollection(key());
    if (member) session.setMemberships({membership()});
    QFETCH(bool, groupsAvailable);
    QFETCH(bool, resumeRequired);
    QFETCH(bool, paused);
    QFETCH(bool, available);
    QFETCH(bool, canSubscribe);
    QFETCH(bool, canRefresh);
    QFETCH(bool, canSendPending);
    session.setGroupsAvailable(groupsAvailable);
    session.setGroupsResumeRequired(resumeRequired);
    session.setStatus(syncStatus(paused));
    session.setAvailable(available);
    if (busy) holdBusy(session);
    const GroupPlaceView& place = *page.place;
    QVERIFY(visible(place, "pageReviewSubscription"));
    QCOMPARE(part<QPushButton>(place, "pageReviewSubscription")->isEnabled(), canSubscribe);
    QCOMPARE(part<QToolButton>(place, "refreshGroup")->isEnabled(), canRefresh);
    QCOMPARE(part<QAction>(place, "sendPending")->isEnabled(), canSendPending);
    if (busy) release(session);
  }

  // The subscription row and the collection's website item belong to a
  // selected collection of this group only; the recovery notice shows
  // exactly while the group status reports unverifiable history.
  void selectionAndRecoveryNotice() {
    Page page;
    PersonalSyncSession& session = *page.session;
    session.setGroups({group()});
    page.open();
    const GroupPlaceView& place = *page.place;
    QVERIFY(!visible(place, "pageReviewSubscription"));
    session.setSelectedCollection(group_fixture::key(kOtherGroup, kCollection));
    QVERIFY(!visible(place, "pageReviewSubscription"));
    QVERIFY(!part<QAction>(place, "openCollectionWebsite")->isVisible());
    session.setSelectedCollection(key());
    QVERIFY(visible(place, "pageReviewSubscription"));
    QVERIFY(part<QAction>(place, "openCollectionWebsite")->isVisible());

    QVERIFY(!visible(place, "recoveryUnavailable"));
    session.setGroupStatus(groupStatus({}, {}, {}, true));
    QVERIFY(visible(place, "recoveryUnavailable"));
    QCOMPARE(part<QLabel>(place, "recoveryUnavailable")->text(),
             QString("Some earlier recovery history can\u2019t be checked for this sign-in. Your files are safe on "
                     "this computer."));
    session.setGroupStatus(groupStatus({}));
    QVERIFY(!visible(place, "recoveryUnavailable"));
  }

  // The page selects its group when it appears, and again when the session
  // turns idle having selected another; it never selects a group the
  // session does not know.
  void selectsItsGroup() {
    Page page;
    PersonalSyncSession& session = *page.session;
    session.setGroups({group(), group(kOtherGroup, "Team Beta")});
    session.setSelectedGroupID(std::string(kOtherGroup));
    page.open();
    QCOMPARE(session.selectedGroupID(), std::optional<std::string>(kGroup));

    holdBusy(session);
    session.setSelectedGroupID(std::string(kOtherGroup));
    QCOMPARE(session.selectedGroupID(), std::optional<std::string>(kOtherGroup));
    release(session);
    QCOMPARE(session.selectedGroupID(), std::optional<std::string>(kGroup));

    Page unknown;
    unknown.session->setGroups({group(kOtherGroup, "Team Beta")});
    unknown.open();
    QVERIFY(!unknown.session->selectedGroupID());
  }

  // The input sheet is shown while the adapter holds an input and replaced
  // by a new one; a new group generation closes an input of an earlier one
  // but keeps one made in it; another account or signing out closes it.
  // While the session works, Escape leaves it open.
  void inputSheetFollowsTheSession() {
    Page page;
    PersonalSyncSession& session = *page.session;
    session.setGroups({group()});
    page.open();
    CollectionSessionAdapter& adapter = page.place->adapter();
    adapter.setInput(Input{Input::Kind::installation, key(), session.groupGeneration()});
    QPointer<CollectionInputView> first = page.place->inputSheet();
    QVERIFY(first && first->isVisible());
    QCOMPARE(first->objectName(), QString("collectionInput"));
    QCOMPARE(first->windowModality(), Qt::WindowModal);

    session.setGroupGeneration("AAAAAAAA-0000-4000-8000-000000000001");
    QVERIFY(!adapter.input());
    QTRY_VERIFY(!first);

    holdBusy(session);
    adapter.setInput(Input{Input::Kind::installation, key(), session.groupGeneration()});
    QTest::keyClick(page.place->inputSheet(), Qt::Key_Escape);
    QTest::qWait(300);
    QVERIFY(page.place->inputSheet() && page.place->inputSheet()->isVisible());
    release(session);

    const std::string next = "AAAAAAAA-0000-4000-8000-000000000002";
    adapter.setInput(Input{Input::Kind::copy, key(), next});
    QPointer<CollectionInputView> second = page.place->inputSheet();
    session.setGroupGeneration(next);
    QVERIFY(adapter.input() && second && second->isVisible());
    adapter.setInput(Input{Input::Kind::comparison, key(), next});
    QTRY_VERIFY(!second);
    QVERIFY(page.place->inputSheet() && page.place->inputSheet()->isVisible());

    session.setIdentity(NativeAccountIdentity{"5b6f8e52-3c1d-4e2a-9f10-1a2b3c4d5e6f", "Bo", "active"});
    QVERIFY(!adapter.input());
    QVERIFY(!page.place->inputSheet());

    adapter.setInput(Input{Input::Kind::installation, key(), next});
    QPointer<CollectionInputView> third = page.place->inputSheet();
    session.setIdentity(std::nullopt);
    QVERIFY(!adapter.input());
    QTRY_VERIFY(!third);

    // Cancelling closes the sheet and clears the input.
    session.setIdentity(NativeAccountIdentity{kAccount, "Ada", "active"});
    adapter.setInput(Input{Input::Kind::installation, key(), next});
    QTest::mouseClick(part<QPushButton>(*page.place->inputSheet(), "cancelInput"), Qt::LeftButton);
    QVERIFY(!adapter.input());
    QVERIFY(!page.place->inputSheet());
  }

  // A request to sign in opens the account popover and is reset, so that
  // every later request acts again.
  void returnToAccountOpensThePopover() {
    Page page;
    page.open();
    CollectionSessionAdapter& adapter = page.place->adapter();
    for (int round = 0; round < 2; ++round) {
      page.model->setShowAccountPopover(false);
      adapter.setReturnToAccount(true);
      QVERIFY(page.model->showAccountPopover());
      QVERIFY(!adapter.returnToAccount());
    }
  }

  // The footer's link opens the website's groups page; a hand-off the
  // session has no address for opens nothing and leaves no note.
  void websiteLinks() {
    Page page;
    page.session->setGroups({group()});
    page.open();
    QTest::mouseClick(part<QPushButton>(*page.place, "manageMemberships"), Qt::LeftButton);
    QCOMPARE(page.desktop->opened, std::vector<std::string>{MacBuildEnvironment::current().origin() + "/groups"});
    QCOMPARE(part<QPushButton>(*page.place, "manageMemberships")->text(), QString("Join or start a group \u2197"));

    Page unknown;
    unknown.open(kOtherGroup);
    part<QAction>(*unknown.place, "openGroupWebsite")->trigger();
    QVERIFY(unknown.desktop->opened.empty());
    QVERIFY(!unknown.session->message());
  }
};

class GroupPageHostTest : public QObject {
  Q_OBJECT

  account_fixture::SignedIn world;

  // The fixture's start with the service offering groups, which the host
  // reads when it signs in.
  std::string startWithGroups() {
    auto cloud = CloudStandIn::start();
    if (!cloud) return "cloud stand-in: " + cloud.error();
    world.cloud = std::move(*cloud);
    world.cloud->set_configuration(
        "{\"apiVersion\":1,\"minimumClientProtocol\":1,\"features\":[\"personal_sync\",\"groups\"],"
        "\"limits\":{},\"agentSkillsBaseline\":null}");
    world.sandbox.useCloud(world.cloud->origin());
    world.host = std::make_unique<EngineClient>(world.sandbox.configuration(world.sandbox.launcher()));
    world.sandbox.track(world.host->connect());
    if (std::string failed = world.sandbox.signIn(*world.host); !failed.empty()) return failed;
    auto configuration = world.host->configuration();
    world.relay = std::make_unique<counting_relay::CountingRelay>(configuration.profile.endpoint().value());
    configuration.connector = world.relay->connector();
    world.session =
        session_tasks::session(std::make_unique<EngineClient>(std::move(configuration)), world.sandbox.library);
    world.session->setAvailable(true);
    if (std::string failed = world.refresh(); !failed.empty()) return failed;
    return world.session->groupsAvailable() ? "" : "the service offers no groups";
  }

 private slots:
  void init() { world.setUp(); }
  void cleanup() {
    if (world.cloud) world.cloud->release();
    world.tearDown();
  }

  // The page of a group the account joined on the service loads its group
  // and collection; "Open Group on the Website" reaches the desktop opener
  // with the group's address and leaves the hand-off note; an installation
  // review for "Claude and Codex" asks the host to connect both agents.
  void loadsTheGroupAndHandsOff() {
    const std::string started = startWithGroups();
    QVERIFY2(started.empty(), started.c_str());
    world.sandbox.setEnv("PATH", std::string(ZEVAVED_OPENER_STANDIN_DIR) + ":" + std::getenv("PATH"));
    world.cloud->put_group(kGroup, "Team Alpha");
    world.cloud->put_collection(kGroup, kCollection, "Core");
    PersonalSyncSession& session = *world.session;
    QVERIFY(world.act([&] { session.loadGroups(); }));

    auto prompts = std::make_shared<ruroz_test::ScriptedPrompts>();
    auto model = group_fixture::model(world.sandbox.root / "model", prompts);
    GroupPlaceView place(*model, session, kGroup);
    place.resize(760, 620);
    place.show();
    QTRY_VERIFY_WITH_TIMEOUT(session.selectedGroupID() == kGroup && !session.busy(), account_fixture::patience);
    QCOMPARE(session.groupCollections().size(), std::size_t(1));
    QCOMPARE(session.groupCollections()[0].name, std::string("Core"));
    QCOMPARE(part<QLabel>(place, "groupName")->text(), QString("Team Alpha"));
    QCOMPARE(pill(place, "groupRole"), QString("You\u2019re a member"));
    const bool outline = adapterOutline();
    if (!outline)
      QCOMPARE(part<CollectionsView>(place, "collectionsView")->presentation().collections.size(), std::size_t(1));

    part<QAction>(place, "openGroupWebsite")->trigger();
    const std::string address = session.groupWebURL({GroupWebHandoff::Group{kGroup}})->toString().toStdString();
    QVERIFY(address.ends_with(std::string("/groups/") + kGroup));
    QTRY_VERIFY(zevaved_testsupport::read_file(world.sandbox.home / ".opener-standin/runs")
                    .ends_with("[\"" + address + "\"]\n"));
    QCOMPARE(session.message(), std::optional<std::string>(PersonalSyncSession::groupWebHandoffText));
    if (!outline) QCOMPARE(part<CollectionsView>(place, "collectionsView")->presentation().error, session.message());
    shot(place, "GroupPageHostTest", "team-alpha-hand-off");

    if (outline) QSKIP("the collection adapter does not answer for inputs yet");
    session.selectCollection(key());
    const fs::path parent = world.sandbox.root / "collections";
    fs::create_directories(parent);
    prompts->folders.push_back(parent);
    place.adapter().send(CollectionIntent::of(CollectionIntent::Kind::reviewInstallation, key()));
    CollectionInputView* sheet = place.inputSheet();
    QVERIFY(sheet);
    QTest::mouseClick(part<QPushButton>(*sheet, "chooseParent"), Qt::LeftButton);
    QVERIFY(part<QPushButton>(*sheet, "reviewExactFiles")->isEnabled());
    world.relay->clear();
    QTest::mouseClick(part<QPushButton>(*sheet, "reviewExactFiles"), Qt::LeftButton);
    QVERIFY(!place.adapter().input());
    QTRY_VERIFY_WITH_TIMEOUT(world.count("review.groupPlacement") == 1, account_fixture::patience);
    for (const auto& [method, params] : world.relay->requests())
      if (method == "review.groupPlacement") {
        QCOMPARE(params["destination"].string(), std::optional<std::string>((parent / "collection").string()));
        QCOMPARE(params["connect"],
                 JSONValue(JSONValue::Array{JSONValue(std::string("claude")), JSONValue(std::string("codex"))}));
      }
    QTRY_VERIFY_WITH_TIMEOUT(!session.busy(), account_fixture::patience);
  }
};

RUROZ_TEST(GroupPageTest)
RUROZ_TEST(GroupPageHostTest)
#include "group_page_test.moc"
