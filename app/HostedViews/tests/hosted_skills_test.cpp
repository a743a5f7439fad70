// The published releases list: pages, their limits and checks, the paused
// reply, one request at a time, and the sheets it opens.
#include <QAbstractButton>
#include <QLabel>
#include <QLocale>
#include <QTest>
#include <QVBoxLayout>

#include "hosted_fixture.h"
#include "hosted_publication_view.h"
#include "hosted_release_view.h"
#include "hosted_skills_view.h"
#include "qtest_main.h"
#include "screenshot.h"

using hosted_fixture::CataloguePage;
using hosted_fixture::HostedWorld;
using hosted_fixture::patience;
using hosted_fixture::releaseItems;
using ruroz::HostedSkillsView;

namespace {

const QString kTooLarge = "This response is too large to review here. Open the public setup on the website.";
const QString kUnsupported = "The community service returned an unsupported response. Try again later.";

// The list in a window of its own, so that its sheets have one to sit on.
struct ListWindow {
  QWidget window;
  HostedSkillsView* view;

  explicit ListWindow(ruroz::LibraryModel& model) {
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    view = new HostedSkillsView(model, true);
    column->addWidget(view);
    window.resize(760, 640);
  }

  bool shows(const char* name) const {
    auto* widget = view->findChild<QWidget*>(name);
    return widget && widget->isVisibleTo(view);
  }
  QAbstractButton* button(const char* name) const { return view->findChild<QAbstractButton*>(name); }
  // The rows listed now, top to bottom.
  QList<QAbstractButton*> rows() const { return view->findChildren<QAbstractButton*>("release"); }
  QStringList titles() const {
    QStringList out;
    for (auto* row : rows()) out << row->accessibleName();
    return out;
  }
  QString error() const { return shows("listError") ? view->findChild<QLabel*>("listError")->text() : QString(); }
  bool loaded() const {
    return QTest::qWaitFor([&] { return !view->loading(); }, patience);
  }
  // The window as it looks once its layout has settled.
  void shoot(const QString& name) {
    QTest::qWait(50);
    shot(window, "HostedSkillsTest", name);
  }
};

// The locale's default for the length of a test.
struct DefaultLocale {
  QLocale saved;
  explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
  ~DefaultLocale() { QLocale::setDefault(saved); }
};

}  // namespace

class HostedSkillsTest : public QObject {
  Q_OBJECT

  HostedWorld world;
  std::unique_ptr<hosted_fixture::ScriptedCatalogue> catalogue;

  // A model whose session asks the scripted catalogue.
  ruroz::LibraryModel& scriptedModel() {
    world.model.reset();
    catalogue = std::make_unique<hosted_fixture::ScriptedCatalogue>();
    return world.makeModel(catalogue->client());
  }

 private slots:
  void init() { world.setUp(); }
  void cleanup() {
    world.tearDown();
    catalogue.reset();
  }

  void listsPagesAsTheHostGivesThem() {
    const std::string failed = world.start(HostedWorld::Start{.syncSkill = false});
    QVERIFY2(failed.empty(), failed.c_str());
    // The host pages the catalogue 24 at a time: 26 releases are two pages.
    for (int n = 0; n < 26; ++n)
      world.cloud->publish(hosted_fixture::publicRelease(
          "Skill " + std::to_string(n), hosted_fixture::publicationNumber(n), hosted_fixture::releaseNumber(n)));
    world.relay->clear();
    ListWindow list(*world.model);
    list.window.show();
    // Until the first reply: the progress and an empty list, not the empty
    // state.
    QVERIFY(list.view->loading());
    QVERIFY(list.shows("progress") && list.shows("releases") && !list.shows("emptyState"));
    QVERIFY(!list.button("refresh")->isEnabled());
    QVERIFY(list.loaded());
    QCOMPARE(list.error(), QString());
    QCOMPARE(list.rows().size(), 24);
    QVERIFY(QTest::qWaitFor([&] { return list.rows().back()->isVisibleTo(list.view); }));
    QVERIFY(!list.shows("progress"));
    QAbstractButton* first = list.rows().front();
    QCOMPARE(first->accessibleName(), QString("Skill 0"));
    QCOMPARE(first->property("lines").toStringList(),
             QStringList({"Skill 0", "Reads PDFs.", "Ann \u00b7 MIT",
                          QString::fromStdString("Exact release: " + hosted_fixture::releaseNumber(0))}));
    QVERIFY(list.shows("loadMore") && list.button("loadMore")->isEnabled());
    list.shoot("listed");

    // The next page adds its rows below the ones listed, which stay as they
    // were built.
    const auto firstPage = list.rows();
    list.button("loadMore")->click();
    QVERIFY(!list.button("loadMore")->isEnabled() && !list.button("refresh")->isEnabled());
    QVERIFY(list.loaded());
    QCOMPARE(list.rows().size(), 26);
    QCOMPARE(list.rows().mid(0, 24), firstPage);
    QCOMPARE(list.titles().back(), QString("Skill 25"));
    QVERIFY(!list.shows("loadMore"));
    QCOMPARE(world.count("public.discover"), 2);
    // Every row spans the list, also after the window changes width.
    list.window.resize(980, 640);
    QWidget* column = list.view->findChild<QWidget*>("releaseRows");
    QVERIFY(QTest::qWaitFor([&] { return column->width() > 900; }));
    for (QAbstractButton* row : list.rows()) QCOMPARE(row->width(), column->width());

    // Refresh empties the list at once and starts from the first page.
    list.button("refresh")->click();
    QVERIFY(list.rows().isEmpty() && list.view->items().empty());
    QVERIFY(list.loaded());
    QCOMPARE(list.rows().size(), 24);
    QCOMPARE(world.count("public.discover"), 3);

    // A row opens the review of its exact release, one at a time; closing
    // it lets the next row open.
    list.rows().at(1)->click();
    auto* review = qobject_cast<ruroz::HostedReleaseView*>(list.view->releaseSheet());
    QVERIFY(review);
    QVERIFY(review->link() == list.view->items().at(1).link());
    QCOMPARE(review->windowModality(), Qt::WindowModal);
    QCOMPARE(review->parentWidget(), &list.window);
    list.rows().at(2)->click();
    list.button("publishMySkill")->click();
    QCOMPARE(list.view->releaseSheet(), review);
    QVERIFY(!list.view->publicationSheet());
    // The review cannot be dismissed while it inspects; its Cancel always closes it.
    review->findChild<QAbstractButton*>("cancel")->click();
    QVERIFY(!list.view->releaseSheet());
    list.button("publishMySkill")->click();
    auto* publication = qobject_cast<ruroz::HostedPublicationView*>(list.view->publicationSheet());
    QVERIFY(publication);
    QCOMPARE(publication->windowModality(), Qt::WindowModal);
    publication->reject();
    QVERIFY(!list.view->publicationSheet());
  }

  void whatTheFirstPageShows_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("error");
    QTest::newRow("nothing published") << "empty" << QString();
    QTest::newRow("public skills not offered")
        << "not offered"
        << "Public skills aren\u2019t available from this service right now. Your library works as usual.";
    QTest::newRow("no host client") << "no host"
                                    << QString::fromStdString(
                                           ruroz::userText(ruroz::EngineError::bundledHostMissing()));
  }
  void whatTheFirstPageShows() {
    QFETCH(QString, setup);
    QFETCH(QString, error);
    if (setup == "no host") {
      world.makeModel(HostedWorld::Host::none);
    } else {
      const std::string failed = world.start(HostedWorld::Start{.hostedOffered = setup == "empty", .syncSkill = false});
      QVERIFY2(failed.empty(), failed.c_str());
    }
    ListWindow list(*world.model);
    list.window.show();
    QVERIFY(list.loaded());
    QCOMPARE(list.error(), error);
    // Only an empty list without a failure is the empty state.
    QCOMPARE(list.shows("emptyState"), error.isEmpty());
    QCOMPARE(list.shows("releases"), !error.isEmpty());
    QVERIFY(list.shows("refresh") && list.button("refresh")->isEnabled());
    QVERIFY(!list.shows("loadMore") && !list.shows("progress"));
    if (setup == "empty") list.shoot("empty");
  }

  // A service out of reach says so, and only that: browsing public skills
  // leaves nothing waiting to sync. Other failures keep the shared texts.
  void unreachableServiceSaysSo() {
    const QString unreachable = "Zevaved can\u2019t reach the service right now.";
    const struct {
      const char* code;
      QString shown;
    } cases[] = {
        {"transport_unavailable", unreachable},
        {"unavailable", unreachable},
        {"offline", unreachable},
        {"rate_limited", QString::fromStdString(ruroz::EngineError::hostMessage("rate_limited"))},
    };
    for (const auto& c : cases) {
      ruroz::LibraryModel& model = scriptedModel();
      catalogue->failWith(c.code);
      ListWindow list(model);
      list.window.show();
      QVERIFY2(list.loaded(), c.code);
      QVERIFY2(list.error() == c.shown, qPrintable(QString(c.code) + ": " + list.error()));
      if (c.code == cases[0].code) list.shoot("unreachable");
    }
  }

  void pagesThatAreRefused() {
    // A page at local 15:05 in a United States English locale.
    const DefaultLocale english(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
      const char* name;
      std::map<std::string, CataloguePage> pages;  // by the cursor asked, "" for the first
      int loadMore;                                // presses of "Load More" after the first page
      int listed;
      QString error;
      std::optional<std::string> cursor;
      std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"cursors c1, c2 and c1 again",
         {{"", {releaseItems(0, 10), "c1"}},
          {"c1", {releaseItems(10, 10), "c2"}},
          {"c2", {releaseItems(20, 10), "c1"}}},
         3,
         20,
         kTooLarge,
         "c2",
         {"", "c1", "c2", "c2"}},
        {"the next cursor is the one asked",
         {{"", {releaseItems(0, 5), "c1"}}, {"c1", {releaseItems(5, 5), "c1"}}},
         1,
         5,
         kTooLarge,
         "c1",
         {"", "c1"}},
        {"990 and 10 more",
         {{"", {releaseItems(0, 990), "c1"}}, {"c1", {releaseItems(990, 10)}}},
         1,
         1000,
         QString(),
         std::nullopt,
         {"", "c1"}},
        {"990 and 11 more",
         {{"", {releaseItems(0, 990), "c1"}}, {"c1", {releaseItems(990, 11)}}},
         1,
         990,
         kTooLarge,
         "c1",
         {"", "c1"}},
        {"a publication listed again with another release",
         {{"", {releaseItems(0, 5), "c1"}},
          {"c1",
           {hosted_fixture::joined(releaseItems(5, 2),
                                   ruroz::JSONValue(ruroz::JSONValue::Array{*ruroz::JSONValue::parse(
                                       hosted_fixture::CloudStandIn::release_json(hosted_fixture::publicRelease(
                                           "Skill 2 again", hosted_fixture::publicationNumber(2),
                                           hosted_fixture::releaseNumber(77))))}))}}},
         1,
         5,
         kUnsupported,
         "c1",
         {"", "c1"}},
        {"a paused page with releases",
         {{"", {releaseItems(0, 3), "c1"}}, {"c1", {releaseItems(3, 3), "c2", hosted_fixture::localTimeToday(15, 5)}}},
         1,
         3,
         "Public skills are busy right now. Try again after 3:05 PM.",
         "c1",
         {"", "c1"}},
        {"a release that does not read",
         {{"", {releaseItems(0, 3), "c1"}},
          {"c1", {hosted_fixture::joined(releaseItems(3, 1), *ruroz::JSONValue::parse("[{\"title\":\"Half\"}]"))}}},
         1,
         3,
         "Sync could not verify a service response. Local files and pending changes are preserved.",
         "c1",
         {"", "c1"}},
    };
    for (const Case& c : cases) {
      ruroz::LibraryModel& model = scriptedModel();
      for (const auto& [cursor, page] : c.pages) catalogue->setPage(cursor, page);
      {
        ListWindow list(model);
        list.window.show();
        QVERIFY2(list.loaded(), c.name);
        for (int n = 0; n < c.loadMore; ++n) {
          QVERIFY2(list.shows("loadMore"), c.name);
          list.button("loadMore")->click();
          QVERIFY2(list.loaded(), c.name);
        }
        QVERIFY2(list.error() == c.error, qPrintable(QString(c.name) + ": " + list.error()));
        QVERIFY2(list.view->items().size() == static_cast<std::size_t>(c.listed), c.name);
        QVERIFY2(list.rows().size() == c.listed, c.name);
        QVERIFY2(list.view->cursor() == c.cursor, c.name);
        QVERIFY2(list.shows("loadMore") == c.cursor.has_value(), c.name);
        QVERIFY2(catalogue->cursors() == c.asked, c.name);
        if (std::string_view(c.name) == "a paused page with releases") list.shoot("paused");
      }
      world.model.reset();
    }
  }

  void aReplyAfterLeavingChangesNothing() {
    ruroz::LibraryModel& model = scriptedModel();
    catalogue->setPage("", {releaseItems(0, 2)});
    catalogue->hold();
    ListWindow list(model);
    list.window.show();
    QVERIFY(QTest::qWaitFor([&] { return catalogue->asked() == 1; }, patience));
    // Left while the page loads: its reply is dropped.
    list.view->hide();
    catalogue->release();
    QTest::qWait(300);
    QVERIFY(list.view->items().empty() && list.view->loading() && !list.view->error());
    QVERIFY(list.rows().isEmpty());

    // Back again: a fresh first page, and a reply to the load it replaced
    // writes nothing either.
    catalogue->hold();
    list.view->show();
    QVERIFY(QTest::qWaitFor([&] { return catalogue->asked() == 2; }, patience));
    catalogue->setPage("", {releaseItems(10, 3)});
    list.view->load(true);
    QVERIFY(QTest::qWaitFor([&] { return catalogue->asked() == 3; }, patience));
    catalogue->release();
    QVERIFY(list.loaded());
    QTest::qWait(300);
    QCOMPARE(list.titles(), QStringList({"Skill 10", "Skill 11", "Skill 12"}));
    QCOMPARE(list.error(), QString());
    QCOMPARE(catalogue->cursors(), (std::vector<std::string>{"", "", ""}));
  }

  void aBuildWithoutTheServiceAsksNothing() {
    QVERIFY(world.startHost());
    ruroz::LibraryModel& model = hosted_fixture::makeServiceOffModel(world);
    ListWindow list(model);
    list.window.show();
    QTest::qWait(300);
    QVERIFY(list.shows("heading") && list.shows("introduction") && list.shows("unavailable"));
    for (const char* name : {"listError", "progress", "emptyState", "releases", "refresh", "loadMore"})
      QVERIFY2(!list.shows(name), name);
    QVERIFY(list.view->items().empty() && !list.view->loading());
    list.view->load(true);
    QVERIFY(!list.view->loading());
    QVERIFY(world.relay->methods().empty());
    list.shoot("unavailable");
    // Publishing is still offered; the sheet decides what it can do.
    list.button("publishMySkill")->click();
    QVERIFY(qobject_cast<ruroz::HostedPublicationView*>(list.view->publicationSheet()));
    list.view->publicationSheet()->reject();
  }
};

RUROZ_TEST(HostedSkillsTest)
#include "hosted_skills_test.moc"
