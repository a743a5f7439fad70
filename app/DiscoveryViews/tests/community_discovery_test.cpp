// The Community section of the Discover pane: the public skill directory
// over the cloud stand-in, the notices of a build without the service, and
// the setups screens over a scripted catalogue.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Directory/skill_directory_browser.h"
#include "GitHub/github_import_view.h"
#include "community_discovery_view.h"
#include "model_world.h"
#include "qtest_main.h"
#include "recording_desktop.h"
#include "ruroz_skill_core/qt_text.h"
#include "screenshot.h"
#include "test_environment.h"
#include "zevaved_testsupport/cloud_standin.h"

using namespace ruroz;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;

namespace {

using PageResult = std::expected<CommunityPage, CommunityFailure>;
using ReferencesResult = std::expected<CommunityReferences, CommunityFailure>;

const std::string kRepository = "https://github.com/ana/skills";

CommunitySetup setup(int n) {
  const std::string handle = "user-" + std::to_string(n);
  const std::string url = "https://example.com/u/" + handle;
  return {handle, "Setup " + std::to_string(n), "Notes on setup " + std::to_string(n), 3, 100 + n,
          url,    url + "?revision=3"};
}

// Setups numbered from `first` on, `count` of them.
CommunityPage page(int first, int count, std::optional<std::string> next = std::nullopt, bool truncated = false) {
  CommunityPage p{1, {}, std::move(next), truncated};
  for (int n = first; n < first + count; ++n) p.setups.push_back(setup(n));
  return p;
}

CommunityReferences references(const CommunitySetup& of, std::vector<CommunityReference> list, bool truncated = false) {
  return {1, of, std::string(64, 'a'), std::move(list), truncated};
}

// The catalogue as a test scripts it: each request takes the next answer of
// its kind; a held page waits until released or until its request is
// stopped. The browser owns the service, the test keeps the script.
struct Script {
  struct Call {
    std::string query;
    std::optional<std::string> cursor;
  };
  struct Page {
    PageResult result;
    bool held = false;
  };

  mutable std::mutex mutex;
  mutable std::condition_variable_any changed;
  std::deque<Page> pages;
  std::deque<ReferencesResult> answers;
  std::vector<Call> calls;
  std::vector<std::string> asked;  // handles whose references were asked for
  std::size_t waiting = 0;
  std::size_t releases = 0;

  void page(PageResult result, bool held = false) {
    std::lock_guard lock(mutex);
    pages.push_back({std::move(result), held});
  }
  void references(ReferencesResult result) {
    std::lock_guard lock(mutex);
    answers.push_back(std::move(result));
  }
  void release() {
    std::lock_guard lock(mutex);
    ++releases;
    changed.notify_all();
  }
  std::vector<Call> sent() const {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::size_t held() const {
    std::lock_guard lock(mutex);
    return waiting;
  }
};

class ScriptedCommunity final : public CommunityService {
 public:
  explicit ScriptedCommunity(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  PageResult setups(const std::string& query, const std::optional<std::string>& cursor,
                    std::stop_token stop) const override {
    Script& s = *script_;
    std::unique_lock lock(s.mutex);
    s.calls.push_back({query, cursor});
    if (s.pages.empty()) return std::unexpected(CommunityError::invalidResponse());
    Script::Page next = std::move(s.pages.front());
    s.pages.pop_front();
    if (next.held) {
      ++s.waiting;
      const std::size_t before = s.releases;
      s.changed.wait(lock, stop, [&] { return s.releases != before; });
      --s.waiting;
    }
    return std::move(next.result);
  }
  ReferencesResult references(const CommunitySetup& of, std::stop_token) const override {
    Script& s = *script_;
    std::lock_guard lock(s.mutex);
    s.asked.push_back(of.handle);
    if (s.answers.empty()) return std::unexpected(CommunityError::unavailable());
    ReferencesResult next = std::move(s.answers.front());
    s.answers.pop_front();
    return next;
  }

 private:
  std::shared_ptr<Script> script_;
};

// The text of the label shown under this name; parts the view replaced may
// linger hidden until they are deleted.
QString text(QWidget* root, const char* name) {
  for (auto* label : root->findChildren<QLabel*>(name))
    if (label->isVisibleTo(root)) return label->text();
  return QString("<no %1>").arg(name);
}

}  // namespace

class CommunityDiscoveryTest : public QObject {
  Q_OBJECT

  model_world::World world;
  std::shared_ptr<ruroz_test::RecordingDesktop> desktop;
  std::shared_ptr<Script> script;
  std::unique_ptr<QWidget> window;
  CommunityDiscoveryView* view = nullptr;

  // A model in the Discover place whose session belongs to `configuration`.
  void makeModel(const AccountConfiguration& configuration) {
    auto options = world.options(model_world::World::Host::none);
    options.desktop = desktop;
    options.sessionFactory = [configuration](const Library& library) {
      return std::make_unique<PersonalSyncSession>(library, configuration, nullptr, false,
                                                   [](const QUrl&) { return false; });
    };
    world.model = std::make_unique<LibraryModel>(std::move(options));
    world.model->setPlace(AppPlace(AppPlace::Kind::discover));
  }
  // The service off: no directory, and nothing asked of any catalogue but
  // the scripted one.
  void makeModelWithoutService() { makeModel(AccountConfiguration(MacBuildEnvironment::production, false)); }

  CommunityDiscoveryView& open(std::unique_ptr<CommunityBrowser> browser = nullptr) {
    window = std::make_unique<QWidget>();
    window->resize(760, 640);
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    view = new CommunityDiscoveryView(*world.model, std::move(browser), window.get());
    column->addWidget(view);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) qWarning("the view was not exposed");
    return *view;
  }
  // The setups screens over the scripted catalogue, shown.
  CommunityDiscoveryView& openSetups() {
    makeModelWithoutService();
    open(std::make_unique<CommunityBrowser>(std::make_unique<ScriptedCommunity>(script)));
    view->setSegment("Setups");
    return *view;
  }
  template <class W = QWidget>
  W* find(const char* name) const {
    const auto all = view->findChildren<W*>(name);
    for (W* w : all)
      if (w->isVisibleTo(view)) return w;
    return all.isEmpty() ? nullptr : all.front();
  }
  bool shows(const char* name) const { return !visible(name).empty(); }
  std::vector<QWidget*> visible(const char* name) const {
    std::vector<QWidget*> out;
    for (auto* w : view->findChildren<QWidget*>(name))
      if (w->isVisibleTo(view)) out.push_back(w);
    return out;
  }
  // Waits until `count` pages were asked for and the browser has settled.
  bool asked(std::size_t count) {
    return QTest::qWaitFor([&] { return script->sent().size() == count && !view->browser()->loading(); }, 10'000);
  }
  // A screenshot once the layouts have taken in what changed.
  static void snap(QWidget& widget, const char* name) {
    QTest::qWait(50);
    shot(widget, "CommunityDiscoveryTest", name);
  }
  QLineEdit* field() const { return find<QLineEdit>("setupSearchField"); }
  void click(const char* name) { QTest::mouseClick(find<QPushButton>(name), Qt::LeftButton); }

 private slots:
  void init() {
    world.setUp();
    desktop = std::make_shared<ruroz_test::RecordingDesktop>();
    script = std::make_shared<Script>();
  }
  void cleanup() {
    script->release();
    window.reset();
    view = nullptr;
    world.tearDown();
    ruroz_test::putVariable("ZEVAVED_ALLOW_LOOPBACK_ISSUER", std::nullopt);
    ruroz_test::putVariable("ZEVAVED_TEST_ISSUER", std::nullopt);
  }

  // The account's service origin serves the directory: its first page
  // shows. Leaving Discover while a page is held drops that page; a load
  // started elsewhere survives moves between two other places.
  void directoryOfTheServiceOrigin() {
    ruroz_test::putVariable("ZEVAVED_ALLOW_LOOPBACK_ISSUER", "1");
    auto started = CloudStandIn::start();
    QVERIFY(started);
    std::unique_ptr<CloudStandIn> cloud = std::move(*started);
    ruroz_test::putVariable("ZEVAVED_TEST_ISSUER", cloud->origin().c_str());
    for (int n = 1; n <= 25; ++n) cloud->add_directory_item({false, "Skill " + std::to_string(n), "", "ana", {}, {}});
    makeModel(AccountConfiguration::production(true));
    open();
    QVERIFY(view->directoryEnabled());
    QCOMPARE(view->segment(), std::string("Skills"));
    QVERIFY(find<QAbstractButton>("skills")->isChecked());
    QVERIFY(shows("skillDirectory") && !shows("skillsUnavailable"));
    SkillDirectoryBrowser& directory = view->directory();
    QVERIFY(QTest::qWaitFor([&] { return directory.searched() && !directory.loading(); }, 10'000));
    QVERIFY2(!directory.error(), directory.error().value_or("").c_str());
    QCOMPARE(visible("directoryCard").size(), std::size_t{20});
    snap(*window, "directory");

    const std::string path(CommunityClient::skillsPath);
    QSignalSpy loads(&directory, &SkillDirectoryBrowser::loadSettled);
    cloud->add_fault("GET", path, 2, Fault::hold());
    click("directorySearch");
    QVERIFY(QTest::qWaitFor([&] { return cloud->held() == 1; }, 10'000));
    world.model->setPlace(AppPlace(AppPlace::Kind::skills));
    QVERIFY(!directory.loading());
    cloud->release();
    QVERIFY(loads.wait(10'000));
    QVERIFY(directory.skills().empty() && !directory.error());

    click("directorySearch");
    QVERIFY(QTest::qWaitFor([&] { return cloud->held() == 1; }, 10'000));
    world.model->setPlace(AppPlace(AppPlace::Kind::updates));
    QVERIFY(directory.loading());
    cloud->release();
    QVERIFY(QTest::qWaitFor([&] { return !directory.loading(); }, 10'000));
    QCOMPARE(directory.skills().size(), std::size_t{20});
    window.reset();
  }

  // Without a usable service the "Skills" segment shows its notice; without
  // a browser "Setups" shows its own. Each link opens the production
  // website's page, and nothing is asked of any catalogue.
  // "Your Groups" without groups of the account's own opens the community on
  // its groups: at once when the view is made, and when it is shown already.
  void aGroupsRequestShowsTheGroups() {
    makeModelWithoutService();
    world.model->setCommunityGroupsRequested(true);
    open();
    QCOMPARE(view->segment(), std::string("Groups"));
    QVERIFY(shows("groupsSegment"));
    QVERIFY(!world.model->communityGroupsRequested());
    view->setSegment("Setups");
    world.model->setCommunityGroupsRequested(true);
    QCOMPARE(view->segment(), std::string("Groups"));
    QVERIFY(find<QAbstractButton>("groups")->isChecked());
    QVERIFY(!world.model->communityGroupsRequested());
  }

  void noticesWithoutTheService_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("loopback");
    QTest::newRow("service off, origin valid") << false << true;
    QTest::newRow("origin refused") << true << false;
  }
  void noticesWithoutTheService() {
    QFETCH(bool, enabled);
    QFETCH(bool, loopback);
    // A loopback issuer, which the client refuses once loopback is off.
    ruroz_test::putVariable("ZEVAVED_ALLOW_LOOPBACK_ISSUER", "1");
    ruroz_test::putVariable("ZEVAVED_TEST_ISSUER", "http://127.0.0.1:9");
    makeModel(AccountConfiguration::production(enabled));
    if (!loopback) ruroz_test::putVariable("ZEVAVED_ALLOW_LOOPBACK_ISSUER", std::nullopt);
    open();
    QVERIFY(!view->directoryEnabled());
    QVERIFY(shows("skillsUnavailable") && !find("skillDirectory"));
    const auto texts = find("skillsUnavailable")->findChildren<QLabel*>();
    QVERIFY(std::ranges::any_of(
        texts, [](QLabel* l) { return l->text() == qtext(CommunityDiscoveryView::kSkillsUnavailableTitle); }));
    click("skillsWebsiteLink");
    snap(*window, "skills notice");

    QTest::mouseClick(find<QAbstractButton>("setups"), Qt::LeftButton);
    QCOMPARE(view->segment(), std::string("Setups"));
    QVERIFY(shows("setupsIntro") && shows("setupsUnavailable") && !find("testServiceLabel"));
    click("communityWebsiteLink");
    const MacBuildEnvironment production(MacBuildEnvironment::production);
    QCOMPARE(desktop->opened,
             (std::vector<std::string>{production.website("skills"), production.website("community")}));
    QVERIFY(!view->directory().searched() && !view->directory().loading());
    snap(*window, "setups notice");
  }

  // The segment's first showing lists everything; "Load more setups" appends
  // the next page and a truncated listing says so; Return searches with the
  // trimmed text and an empty answer shows its notice. Coming back to the
  // segment keeps the list.
  void searchAndPaging() {
    script->page(page(1, 10, "1:110:user-10"));
    script->page(page(11, 3, std::nullopt, true));
    openSetups();
    QVERIFY(asked(1));
    QVERIFY(shows("testServiceLabel"));
    QCOMPARE(visible("setupCard").size(), std::size_t{10});
    QVERIFY(shows("loadMoreSetups") && !shows("setupsTruncated") && !shows("setupsEmpty"));
    QWidget* first = visible("setupCard").front();
    QCOMPARE(text(first, "setupCardTitle"), QString("Setup 1"));
    QCOMPARE(text(first, "setupCardHandle"), QString("@user-1"));
    QCOMPARE(first->accessibleDescription(), qtext(CommunityDiscoveryView::kOpensReferences));
    snap(*window, "setups");

    click("loadMoreSetups");
    QVERIFY(asked(2));
    QCOMPARE(visible("setupCard").size(), std::size_t{13});
    QVERIFY(!shows("loadMoreSetups") && shows("setupsTruncated"));

    QTest::mouseClick(find<QAbstractButton>("groups"), Qt::LeftButton);
    QTest::mouseClick(find<QAbstractButton>("setups"), Qt::LeftButton);
    QTest::qWait(50);
    QCOMPARE(script->sent().size(), std::size_t{2});
    QCOMPARE(visible("setupCard").size(), std::size_t{13});

    script->page(page(0, 0));
    QTest::keyClicks(field(), "  pdf \t");
    QTest::keyClick(field(), Qt::Key_Return);
    QVERIFY(asked(3));
    QVERIFY(shows("setupsEmpty") && !shows("setupList") && !shows("setupsError"));
    const auto calls = script->sent();
    QCOMPARE(calls[0].query, std::string());
    QVERIFY(!calls[0].cursor);
    QCOMPARE(calls[1].query, std::string());
    QCOMPARE(calls[1].cursor, std::optional<std::string>("1:110:user-10"));
    QCOMPARE(calls[2].query, std::string("pdf"));
    QVERIFY(!calls[2].cursor);
    snap(*window, "no setups");
  }

  // A failure shows its text and "Try Again", never the empty notice. After
  // a failed first page "Try Again" repeats the last search's text, not the
  // field's; after a failed next page it asks for that page again.
  void failuresAndTryAgain() {
    script->page(page(1, 1));
    openSetups();
    QVERIFY(asked(1));
    script->page(std::unexpected(CommunityError::rateLimited()));
    QTest::keyClicks(field(), " ana ");
    click("setupSearch");
    QVERIFY(asked(2));
    QVERIFY(shows("setupsError") && shows("setupsTryAgain") && !shows("setupsEmpty"));
    QCOMPARE(text(view, "setupsErrorText"), qtext(CommunityError::rateLimited().errorDescription()));
    snap(*window, "setups failed");

    field()->setText("edited since");
    script->page(page(1, 10, "1:110:user-10"));
    click("setupsTryAgain");
    QVERIFY(asked(3));
    QCOMPARE(script->sent()[2].query, std::string("ana"));
    QVERIFY(!shows("setupsError"));

    script->page(std::unexpected(LibraryError{"The network connection was lost."}));
    click("loadMoreSetups");
    QVERIFY(asked(4));
    QCOMPARE(text(view, "setupsErrorText"), QString("The network connection was lost."));
    QCOMPARE(visible("setupCard").size(), std::size_t{10});
    script->page(page(11, 1));
    click("setupsTryAgain");
    QVERIFY(asked(5));
    QCOMPARE(script->sent()[4].query, std::string("ana"));
    QCOMPARE(script->sent()[4].cursor, std::optional<std::string>("1:110:user-10"));
    QCOMPARE(visible("setupCard").size(), std::size_t{11});
  }

  // Characters are counted as the user sees them: a character outside the
  // basic plane is one. Over 100 the note shows and nothing is sent; a text
  // of only spaces searches with "".
  void searchLimit_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("query");
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
    QTest::newRow("100 with a wide character") << QString(99, 'a') + face << true << QString(99, 'a') + face;
    QTest::newRow("101 with a wide character") << QString(100, 'a') + face << false << QString();
    QTest::newRow("only spaces") << QString("   ") << true << QString();
  }
  void searchLimit() {
    QFETCH(QString, typed);
    QFETCH(bool, sent);
    QFETCH(QString, query);
    script->page(page(1, 1));
    openSetups();
    QVERIFY(asked(1));
    field()->setText(typed);
    QCOMPARE(shows("setupQueryTooLong"), !sent);
    QCOMPARE(find<QPushButton>("setupSearch")->isEnabled(), sent);
    script->page(page(1, 1));
    script->page(page(1, 1));
    QTest::keyClick(field(), Qt::Key_Return);
    QTest::mouseClick(find<QPushButton>("setupSearch"), Qt::LeftButton);
    if (sent) {
      QVERIFY(asked(3));
      QCOMPARE(qtext(script->sent()[1].query), query);
    } else {
      QTest::qWait(100);
      QCOMPARE(script->sent().size(), std::size_t{1});
    }
  }

  // Leaving Discover, or the segment, while the first page is held stops
  // the load: nothing of it is applied. Back on the segment, the search that
  // never completed starts again.
  void leavingStopsTheFirstSearch_data() {
    QTest::addColumn<bool>("otherPlace");
    QTest::newRow("another place") << true;
    QTest::newRow("another segment") << false;
  }
  void leavingStopsTheFirstSearch() {
    QFETCH(bool, otherPlace);
    script->page(page(1, 3), true);
    openSetups();
    QVERIFY(QTest::qWaitFor([&] { return script->held() == 1; }, 10'000));
    QVERIFY(shows("setupsProgress"));
    if (otherPlace)
      world.model->setPlace(AppPlace(AppPlace::Kind::skills));
    else
      QTest::mouseClick(find<QAbstractButton>("groups"), Qt::LeftButton);
    QVERIFY(!view->browser()->loading());
    script->release();
    QTest::qWait(100);
    QVERIFY(view->browser()->setups().empty() && !view->browser()->searched());
    if (otherPlace) return;
    script->page(page(1, 3));
    QTest::mouseClick(find<QAbstractButton>("setups"), Qt::LeftButton);
    QVERIFY(asked(2));
    QCOMPARE(visible("setupCard").size(), std::size_t{3});
  }

  // A setup's page: its references with the library's copies of the same
  // repository and folder at any ref, and none of another folder. "Find
  // Skill" focuses the search field only on the list.
  void setupPageAndLibraryCopies() {
    const auto root = model_world::World::writeSkill(world.userSkills(), "root", "root", "Root.");
    const auto pdf = model_world::World::writeSkill(world.userSkills(), "pdf", "pdf", "PDF.");
    const auto other = model_world::World::writeSkill(world.userSkills(), "pdf-tools", "pdf-tools", "Tools.");
    script->page(page(1, 2));
    openSetups();
    QVERIFY(asked(1));
    LibraryModel& model = *world.model;
    std::vector<Skill> skills;
    for (const auto& [file, name] : {std::pair{root, "root"}, std::pair{pdf, "pdf"}, std::pair{other, "pdf-tools"}})
      skills.push_back(Skill{.file = file, .name = name});
    std::map<std::string, SkillPresentation> presentations;
    presentations[pdf.string()].repository = kRepository;
    presentations[pdf.string()].folder = "skills/pdf";
    presentations[other.string()].repository = kRepository;
    presentations[other.string()].folder = "skills/pdf-tools";
    presentations[root.string()].repository = "https://github.com/bo/other";
    model.setSkills(skills);
    model.setPresentations(presentations);

    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    model.setFocusSearch(!model.focusSearch());
    QCOMPARE(QApplication::focusWidget(), field());
    field()->clearFocus();

    const CommunitySetup chosen = setup(1);
    script->references(references(chosen, {{kRepository, "", "main"}, {kRepository, "skills/pdf", "v2"}}, true));
    QTest::mouseClick(visible("setupCard").front(), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return view->browser()->detail().has_value(); }, 10'000));
    QVERIFY(shows("backToSetups") && !shows("setupListPane"));
    QCOMPARE(text(view, "setupTitle"), QString("Setup 1"));
    QCOMPARE(text(view, "setupByline"), QString::fromUtf8("Shared by @user-1 \u2022 setup revision 3"));
    QVERIFY(shows("referencesTruncated") && !shows("noReferences"));
    const auto cards = visible("referenceCard");
    QCOMPARE(cards.size(), std::size_t{2});
    QCOMPARE(text(cards[0], "referenceTitle"), QString("SKILL.md at repository root"));
    QCOMPARE(text(cards[1], "referenceTitle"), QString("skills/pdf/SKILL.md"));
    QCOMPARE(text(cards[1], "referenceRef"), QString("Linked branch, tag or revision: v2"));
    QVERIFY(cards[0]->findChildren<QWidget*>("libraryCopy").empty());
    const auto copies = cards[1]->findChildren<QWidget*>("libraryCopy");
    QCOMPARE(copies.size(), qsizetype{1});
    QCOMPARE(copies[0]->accessibleName(), QString("Tracked source in your library: pdf"));
    model.setFocusSearch(!model.focusSearch());
    QVERIFY(QApplication::focusWidget() != field());
    snap(*window, "setup page");

    // Below the fold of the page: pressed, not clicked at a place.
    cards[1]->findChild<QPushButton*>("referenceLink")->click();
    find<QPushButton>("setupLink")->click();
    QCOMPARE(desktop->opened, (std::vector<std::string>{kRepository + "/blob/v2/skills/pdf/SKILL.md",
                                                        "https://example.com/u/user-1?revision=3"}));

    // "Manage or remove local copy…" resets the filters and shows the copy.
    model.setSearch("notes");
    model.setAgentFilter("Claude");
    cards[1]->findChild<QPushButton*>("manageCopy")->click();
    QCOMPARE(model.statusFilter(), std::string(LibraryModel::allOnDisk));
    QCOMPARE(model.agentFilter(), std::string(LibraryModel::allAgents));
    QCOMPARE(model.search(), std::string());
    QCOMPARE(model.place(), AppPlace(AppPlace::Kind::skills));
    QCOMPARE(model.selection(), std::optional<std::string>(pdf.string()));
  }

  // A failed references load offers "Retry references", which loads them
  // again; a revision without references says so. "Back to setups" returns
  // to the earlier list.
  void referencesFailedThenEmpty() {
    script->page(page(1, 2));
    openSetups();
    QVERIFY(asked(1));
    const CommunitySetup chosen = setup(2);
    script->references(std::unexpected(CommunityError::unavailable()));
    QTest::mouseClick(visible("setupCard")[1], Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return view->browser()->detailError().has_value(); }, 10'000));
    QCOMPARE(text(view, "referencesError"), qtext(CommunityError::unavailable().errorDescription()));
    script->references(references(chosen, {}));
    click("retryReferences");
    QVERIFY(QTest::qWaitFor([&] { return view->browser()->detail().has_value(); }, 10'000));
    QVERIFY(shows("noReferences") && !shows("referencesError") && visible("referenceCard").empty());
    QCOMPARE(view->browser()->selected(), std::optional<CommunitySetup>(chosen));
    snap(*window, "no references");

    click("backToSetups");
    QVERIFY(!view->browser()->selected());
    QVERIFY(shows("setupListPane") && !shows("backToSetups"));
    QCOMPARE(visible("setupCard").size(), std::size_t{2});
    QCOMPARE(script->sent().size(), std::size_t{1});
  }

  // "Review files in Zevaved…" opens the import sheet in its shared-link
  // mode under a header naming the setup; each press opens a fresh sheet,
  // and closing it clears the review.
  void reviewSheet() {
    script->page(page(1, 1));
    openSetups();
    QVERIFY(asked(1));
    const CommunitySetup chosen = setup(1);
    script->references(references(chosen, {{kRepository, "skills/pdf", "main"}}));
    QTest::mouseClick(visible("setupCard").front(), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !visible("referenceCard").empty(); }, 10'000));
    auto* review = visible("referenceCard").front()->findChild<QPushButton*>("reviewReference");
    review->click();
    QPointer<QDialog> first = view->reviewSheet();
    QVERIFY(first && first->isVisible());
    QCOMPARE(first->objectName(), QString("communityReview"));
    auto* import = qobject_cast<GitHubImportView*>(first.data());
    QVERIFY(import && import->shared());
    QCOMPARE(first->findChild<QLineEdit*>("repository")->text(), qtext(kRepository));
    QCOMPARE(first->findChild<QLineEdit*>("folder")->text(), QString("skills/pdf"));
    QCOMPARE(first->findChild<QLineEdit*>("ref")->text(), QString("main"));
    QCOMPARE(text(first, "reviewSharedBy"), QString("Reference shared by Setup 1 (@user-1)"));
    QCOMPARE(first->findChild<QPushButton*>("reviewSetupLink")->text(),
             QString::fromUtf8("Published setup \u2022 revision 3"));
    QCOMPARE(view->review()->link, (SharedSkillLink{kRepository, "skills/pdf", "main"}));
    snap(*first, "review sheet");
    QTest::mouseClick(first->findChild<QPushButton*>("reviewSetupLink"), Qt::LeftButton);
    QCOMPARE(desktop->opened, std::vector<std::string>{chosen.revisionURL});

    const QUuid firstID = view->review()->id;
    review->click();
    QPointer<QDialog> second = view->reviewSheet();
    QVERIFY(second && second != first && second->isVisible());
    QVERIFY(view->review()->id != firstID);
    QVERIFY(QTest::qWaitFor([&] { return first.isNull(); }, 5000));

    second->reject();
    QVERIFY(!view->review() && !view->reviewSheet());
    QVERIFY(QTest::qWaitFor([&] { return second.isNull(); }, 5000));
  }
};

RUROZ_TEST(CommunityDiscoveryTest)
#include "community_discovery_test.moc"
