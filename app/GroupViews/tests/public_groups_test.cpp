// The public groups: cards from the session's groups with the user's role,
// the sign-in invitation and the empty state, the website's groups page, and
// a card opening its group's place through the unsaved-edit guard; on a
// session without a host fed with state.
#include <QAbstractButton>
#include <QApplication>
#include <QVBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "brand.h"
#include "group_fixture.h"
#include "pages/public_groups_view.h"
#include "qtest_main.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/symbols.h"
#include "screenshot.h"
#include "scripted_prompts.h"
#include "view_parts.h"

using namespace group_fixture;

using view_parts::part;

namespace {

struct Groups {
  QTemporaryDir dir;
  std::shared_ptr<ruroz_test::ScriptedPrompts> prompts = std::make_shared<ruroz_test::ScriptedPrompts>();
  std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
  std::unique_ptr<LibraryModel> model = group_fixture::model(dir.path().toStdString(), prompts, desktop);
  std::unique_ptr<PersonalSyncSession> session = hostlessSession(fs::path(dir.path().toStdString()) / "home");
  PublicGroupsView view{*model, *session};

  Groups() {
    view.resize(640, 420);
    view.show();
  }
  QList<QAbstractButton*> cards() const { return view.findChildren<QAbstractButton*>("groupCard"); }
  bool shows(const char* name) const {
    auto* found = view.findChild<QWidget*>(name);
    return found && found->isVisibleTo(&view);
  }
};

}  // namespace

class PublicGroupsTest : public QObject {
  Q_OBJECT

 private slots:
  // One card per group in the session's order: its id, name, description
  // when there is one, the globe only for exactly "public", and the role
  // capitalised only where the user belongs.
  void cardsFromTheSession() {
    Groups groups;
    NativeGroup quiet = group(kOtherGroup, "Quiet Room", "Public");
    quiet.description = "";
    groups.session->setGroups({group(kGroup, "Team Alpha", "public"), quiet});
    groups.session->setMemberships({membership(kGroup, "group admin")});
    const auto cards = groups.cards();
    QCOMPARE(cards.size(), 2);
    QCOMPARE(cards[0]->property("groupId").toString(), QString(kGroup));
    QCOMPARE(part<QLabel>(*cards[0], "groupCardName")->text(), QString("Team Alpha"));
    QCOMPARE(part<QLabel>(*cards[0], "groupCardDescription")->text(), QString("Writers of the team."));
    QCOMPARE(part<StatusPill>(*cards[0], "groupCardRole")->title(), QString("Group Admin"));
    QCOMPARE(part<SymbolView>(*cards[0], "groupCardSymbol")->symbol(), QString("globe"));
    QCOMPARE(cards[0]->accessibleDescription(), QString("Open this group"));

    QCOMPARE(cards[1]->property("groupId").toString(), QString(kOtherGroup));
    QVERIFY(!cards[1]->findChild<QLabel*>("groupCardDescription"));
    QVERIFY(!cards[1]->findChild<StatusPill*>("groupCardRole"));
    QCOMPARE(part<SymbolView>(*cards[1], "groupCardSymbol")->symbol(), QString("person.2"));
    QTest::qWait(50);  // the new cards laid out
    shot(groups.view, "PublicGroupsTest", "cards");
  }

  void capitalisedRoles_data() {
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("shown");
    QTest::newRow("lower case") << "member"
                                << "Member";
    QTest::newRow("upper case") << "OWNER"
                                << "Owner";
    QTest::newRow("two words") << "group admin"
                               << "Group Admin";
    QTest::newRow("hyphenated") << "co-owner"
                                << "Co-Owner";
  }
  void capitalisedRoles() {
    QFETCH(QString, role);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(PublicGroupsView::capitalised(role.toStdString())), shown);
  }

  // Signed out, the invitation shows whatever groups the session still
  // holds, and "Sign In…" opens the account popover; signed in without
  // groups, "Refresh Groups", disabled while the session works.
  void signInAndEmptyStates() {
    Groups groups;
    groups.session->setGroups({group()});
    groups.session->setIdentity(std::nullopt);
    QVERIFY(groups.cards().isEmpty());
    QVERIFY(groups.shows("publicGroupsSignIn"));
    QCOMPARE(part<QPushButton>(groups.view, "publicGroupsSignIn")->text(), QString("Sign In\u2026"));
    shot(groups.view, "PublicGroupsTest", "signed-out");
    QTest::mouseClick(part<QPushButton>(groups.view, "publicGroupsSignIn"), Qt::LeftButton);
    QVERIFY(groups.model->showAccountPopover());

    groups.session->setIdentity(NativeAccountIdentity{kAccount, "Ada", "active"});
    QCOMPARE(groups.cards().size(), 1);
    groups.session->setGroups({});
    QVERIFY(!groups.shows("publicGroupsSignIn"));
    QVERIFY(groups.shows("refreshGroups"));
    QVERIFY(part<QPushButton>(groups.view, "refreshGroups")->isEnabled());
    holdBusy(*groups.session);
    QVERIFY(!part<QPushButton>(groups.view, "refreshGroups")->isEnabled());
    release(*groups.session);
    QVERIFY(part<QPushButton>(groups.view, "refreshGroups")->isEnabled());
  }

  // Refresh Groups ends as every work button does, with the session's
  // answer: the groups it brought take the focus on their first card (never
  // round the window as the button goes) and how many there are is shown;
  // none, the focus stays on the button and the line says so.
  void refreshGroupsEndsWithWhatItBrought_data() {
    QTest::addColumn<QStringList>("arriving");
    QTest::addColumn<QString>("failure");  // the session's refusal, if any
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("shown");
    QTest::newRow("two groups") << QStringList{"Team Alpha", "Quiet Room"} << QString() << "groupCard"
                                << "2 groups shown.";
    QTest::newRow("one group") << QStringList{"Team Alpha"} << QString() << "groupCard" << "1 group shown.";
    QTest::newRow("none") << QStringList{} << QString() << "refreshGroups"
                          << "No groups to show yet. Join or start one on the website, then refresh.";
    const QString unreachable = "Zevaved can\u2019t reach the service right now.";
    QTest::newRow("refused") << QStringList{} << unreachable << "refreshGroups" << unreachable;
  }
  void refreshGroupsEndsWithWhatItBrought() {
    QFETCH(QStringList, arriving);
    // Where the focus went, from the press on (outliving the view's last
    // changes as it goes).
    QStringList focused;
    Groups groups;
    QVERIFY(QTest::qWaitForWindowActive(&groups.view));
    groups.session->setGroups({});
    auto* refresh = part<QPushButton>(groups.view, "refreshGroups");
    refresh->setFocus(Qt::TabFocusReason);
    connect(qApp, &QApplication::focusChanged, &groups.view, [&](QWidget*, QWidget* now) {
      focused << (now ? now->objectName() : QStringLiteral("nothing"));
    });
    QTest::keyClick(refresh, Qt::Key_Space);
    // The session at work, then its answer.
    holdBusy(*groups.session);
    std::vector<NativeGroup> brought;
    const char* const ids[] = {kGroup, kOtherGroup};
    for (int i = 0; i < arriving.size(); ++i) brought.push_back(group(ids[i], arriving[i].toStdString()));
    groups.session->setGroups(brought);
    QFETCH(QString, failure);
    if (!failure.isEmpty()) groups.session->setGroupsLoadFailure(failure.toStdString());
    release(*groups.session);
    QFETCH(QString, focus);
    QFETCH(QString, shown);
    QTRY_VERIFY(groups.shows("publicGroupsResult"));
    QCOMPARE(part<QLabel>(groups.view, "publicGroupsResult")->text(), shown);
    QCOMPARE(QApplication::focusWidget()->objectName(), focus);
    if (!arriving.isEmpty()) QCOMPARE(QApplication::focusWidget(), groups.cards().front());
    // A refusal is what the button is then heard with.
    if (!failure.isEmpty()) QCOMPARE(part<QPushButton>(groups.view, "refreshGroups")->accessibleDescription(), failure);
    // Nowhere else on the way.
    focused.removeAll(focus);
    QCOMPARE(focused, QStringList());
    // A result no longer true goes: signed out, nothing is shown.
    groups.session->setIdentity(std::nullopt);
    QVERIFY(!groups.shows("publicGroupsResult"));
  }

  // The content, made anew as the groups arrive (after the rest of the
  // window, the sidebar among it), comes in the Tab order right after the
  // page's picker: Tab goes from the picker to the link, then to each card,
  // and only then on to the sidebar.
  void tabGoesFromThePickerToTheCardsAsTheyAreDrawn() {
    Groups groups;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    std::vector<QAbstractButton*> segments;
    QWidget* picker = ruroz::segmentedPicker(QStringLiteral("Browse"), {{"Skills", "skills"}, {"Groups", "groups"}},
                                             200, segments, &window);
    layout->addWidget(picker);
    groups.view.setParent(&window);
    layout->addWidget(&groups.view, 1);
    groups.view.followInTabOrder(picker);
    auto* sidebar = new QPushButton(QStringLiteral("Sidebar"), &window);
    sidebar->setObjectName("sidebar");
    layout->addWidget(sidebar);
    window.resize(640, 520);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    groups.session->setGroups({group(kGroup, "Team Alpha", "public"), group(kOtherGroup, "Quiet Room", "public")});
    QCOMPARE(groups.cards().size(), 2);

    QStringList walked;
    segments.front()->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 6; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget* at = QApplication::focusWidget();
      if (at == segments.front()) break;
      walked << at->objectName() + QStringLiteral(": ") + at->accessibleName();
    }
    QCOMPARE(walked.mid(0, 4), (QStringList{"joinOrStartGroup: ", "groupCard: Team Alpha", "groupCard: Quiet Room",
                                            "sidebar: "}));
    groups.view.setParent(nullptr);
  }

  // The header's link opens the website's groups page through the desktop.
  void websiteGroupsPage() {
    Groups groups;
    auto* join = part<QPushButton>(groups.view, "joinOrStartGroup");
    QCOMPARE(join->text(), QString("Join or start a group \u2197"));
    QTest::mouseClick(join, Qt::LeftButton);
    QCOMPARE(groups.desktop->opened, std::vector<std::string>{MacBuildEnvironment::current().origin() + "/groups"});
  }

  // A card opens its group's place; the card of the place already shown asks
  // nothing; with unsaved edits the guard speaks and the place stays.
  void cardOpensTheGroup() {
    Groups groups;
    groups.session->setGroups({group(kGroup, "Team Alpha"), group(kOtherGroup, "Team Beta")});
    QTest::mouseClick(groups.cards()[0], Qt::LeftButton);
    QCOMPARE(groups.model->place(), AppPlace::group(kGroup));

    groups.model->setAuxiliaryDirty(true);
    QTest::mouseClick(groups.cards()[0], Qt::LeftButton);
    QVERIFY(groups.prompts->alerts.empty());
    QTest::mouseClick(groups.cards()[1], Qt::LeftButton);
    QCOMPARE(groups.prompts->alerts.size(), std::size_t(1));
    QCOMPARE(groups.model->place(), AppPlace::group(kGroup));
  }
};

RUROZ_TEST(PublicGroupsTest)
#include "public_groups_test.moc"
