// The public skill directory: the browser's paging, refusals and ordering
// over a scripted directory and over the real client against the cloud
// stand-in, and the view's search field, filter, cards and states.
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdlib>
#include <memory>

#include "Directory/skill_directory_browser.h"
#include "Directory/skill_directory_view.h"
#include "directory_fixture.h"
#include "model_world.h"
#include "qtest_main.h"
#include "recording_desktop.h"
#include "ruroz_skill_core/qt_text.h"
#include "screenshot.h"
#include "test_environment.h"
#include "zevaved_testsupport/cloud_standin.h"
#include "widget_parts.h"

using ruroz::CommunityClient;
using ruroz::HostedSkillLink;
using ruroz::LibraryError;
using ruroz::LibraryModel;
using ruroz::qtext;
using ruroz::SkillDirectoryBrowser;
using ruroz::SkillDirectoryView;
using namespace directory_fixture;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;

Q_DECLARE_METATYPE(ruroz::DirectoryPage)

namespace {

const std::string kTooLarge = CommunityError::tooLarge().errorDescription();
const std::string kOffline(SkillDirectoryBrowser::offlineText);

std::unique_ptr<SkillDirectoryBrowser> browserOver(const std::shared_ptr<ScriptedDirectory>& directory) {
  return std::make_unique<SkillDirectoryBrowser>(directory);
}

}  // namespace

class SkillDirectoryBrowserTest : public QObject {
  Q_OBJECT

  std::shared_ptr<ScriptedDirectory> directory;

 private slots:
  void init() { directory = std::make_shared<ScriptedDirectory>(); }
  void cleanup() {
    // Held requests end before the next test; their threads hold the service.
    directory->release();
    QVERIFY(QTest::qWaitFor([&] { return directory.use_count() == 1; }, 5000));
  }

  // A search empties the list at once and loads the first page; further
  // pages use the last search's query and filter and the page's cursor;
  // nothing is asked for while a page loads or after the last one.
  void searchThenLoadMore() {
    auto b = browserOver(directory);
    QSignalSpy loads(b.get(), &SkillDirectoryBrowser::loadSettled);
    directory->answer(page(0, 20, "c1"));
    directory->answer(page(20, 5));
    b->search("pdf", DirectoryFilter::people);
    QVERIFY(b->loading() && !b->searched());
    b->loadMore();  // nothing: the first page loads
    QVERIFY(settled(loads));
    QVERIFY(!b->loading() && b->searched() && !b->error());
    QCOMPARE(b->skills().size(), std::size_t{20});
    QCOMPARE(b->nextCursor(), std::optional<std::string>("c1"));
    b->loadMore();
    QVERIFY(settled(loads, 2));
    QCOMPARE(b->skills().size(), std::size_t{25});
    QVERIFY(!b->nextCursor());
    b->loadMore();  // nothing: no further page
    const auto calls = directory->calls();
    QCOMPARE(calls.size(), std::size_t{2});
    QCOMPARE(calls[0].query, std::string("pdf"));
    QCOMPARE(calls[0].filter, DirectoryFilter(DirectoryFilter::people));
    QVERIFY(!calls[0].cursor);
    QCOMPARE(calls[1].query, std::string("pdf"));
    QCOMPARE(calls[1].filter, DirectoryFilter(DirectoryFilter::people));
    QCOMPARE(calls[1].cursor, std::optional<std::string>("c1"));

    // A new search empties the list before its page arrives.
    directory->answer(page(100, 1));
    b->search("", DirectoryFilter::groups);
    QVERIFY(b->skills().empty() && !b->nextCursor() && b->loading());
    QVERIFY(settled(loads, 3));
    QCOMPARE(keys(*b), std::vector<std::string>{"s100"});
  }

  // What a first page and a next page make of the list: the 1,000 limit
  // counts every item of the page, a cursor answered with itself is
  // refused, and keys known before a page are skipped. A refused page adds
  // nothing and leaves the cursor that fetched it.
  void pagesAcceptedOrRefused_data() {
    QTest::addColumn<DirectoryPage>("first");
    QTest::addColumn<DirectoryPage>("next");
    QTest::addColumn<int>("listed");
    QTest::addColumn<QString>("lastKey");
    QTest::addColumn<QString>("cursor");
    QTest::addColumn<QString>("error");

    auto mixed = page(985, 5, "c2");  // five listed keys, fifteen new ones
    for (int n = 990; n < 1005; ++n) mixed.skills.push_back(person(n));
    QTest::newRow("990 + 20 mostly known") << page(0, 990, "c1") << mixed << 990 << "s989"
                                           << "c1" << qtext(kTooLarge);
    QTest::newRow("980 + 20 reaches the limit") << page(0, 980, "c1") << page(980, 20, "c2") << 1000 << "s999"
                                                << "c2" << QString();
    QTest::newRow("a cursor answered with itself") << page(0, 20, "c1") << page(20, 20, "c1") << 20 << "s19"
                                                   << "c1" << qtext(kTooLarge);
    QTest::newRow("known keys skipped") << page(0, 20, "c1") << page(15, 10, "c2") << 25 << "s24"
                                        << "c2" << QString();
    QTest::newRow("only known keys move the cursor on")
        << page(0, 20, "c1") << page(0, 20) << 20 << "s19" << QString() << QString();
    QTest::newRow("a first page may name any cursor")
        << page(0, 20, "c1") << page(20, 1) << 21 << "s20" << QString() << QString();
  }
  void pagesAcceptedOrRefused() {
    QFETCH(DirectoryPage, first);
    QFETCH(DirectoryPage, next);
    QFETCH(int, listed);
    QFETCH(QString, lastKey);
    QFETCH(QString, cursor);
    QFETCH(QString, error);
    auto b = browserOver(directory);
    QSignalSpy loads(b.get(), &SkillDirectoryBrowser::loadSettled);
    directory->answer(first);
    directory->answer(next);
    b->search("", DirectoryFilter::everyone);
    QVERIFY(settled(loads));
    b->loadMore();
    QVERIFY(settled(loads, 2));
    QCOMPARE(static_cast<int>(b->skills().size()), listed);
    QCOMPARE(qtext(b->skills().back().key), lastKey);
    QCOMPARE(b->nextCursor() ? qtext(*b->nextCursor()) : QString(), cursor);
    QCOMPARE(b->error() ? qtext(*b->error()) : QString(), error);
    QVERIFY(b->searched() && !b->loading());
    // After a refusal the same page is asked for again.
    if (!error.isEmpty()) {
      b->loadMore();
      QVERIFY(settled(loads, 3));
      QCOMPARE(directory->calls().back().cursor, std::optional<std::string>(cursor.toStdString()));
    }
  }

  // A catalogue error shows its own text, anything else the offline text;
  // the list and the cursor stay, and the next load clears the error.
  void failuresKeepTheList_data() {
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("text");
    QTest::newRow("rate limited") << 0 << qtext(CommunityError::rateLimited().errorDescription());
    QTest::newRow("malformed answer") << 1 << qtext(CommunityError::invalidResponse().errorDescription());
    QTest::newRow("transport failure") << 2 << qtext(kOffline);
  }
  void failuresKeepTheList() {
    QFETCH(int, which);
    QFETCH(QString, text);
    const CommunityFailure failures[] = {CommunityError::rateLimited(), CommunityError::invalidResponse(),
                                         LibraryError{"Could not connect to the server."}};
    auto b = browserOver(directory);
    QSignalSpy loads(b.get(), &SkillDirectoryBrowser::loadSettled);
    directory->answer(page(0, 20, "c1"));
    directory->answer(std::unexpected(failures[which]));
    directory->answer(page(20, 3), true);
    b->search("", DirectoryFilter::everyone);
    QVERIFY(settled(loads));
    b->loadMore();
    QVERIFY(settled(loads, 2));
    QCOMPARE(b->error() ? qtext(*b->error()) : QString(), text);
    QCOMPARE(b->skills().size(), std::size_t{20});
    QCOMPARE(b->nextCursor(), std::optional<std::string>("c1"));
    QVERIFY(b->searched() && !b->loading());
    b->loadMore();
    QVERIFY(!b->error() && b->loading());
    QVERIFY(QTest::qWaitFor([&] { return directory->waiting() == 1; }, 5000));
    directory->release();
    QVERIFY(settled(loads, 3));
    QCOMPARE(b->skills().size(), std::size_t{23});
  }

  // Answers to outdated loads are never applied: a page held while a new
  // search starts, and a first page held while the browser is cancelled.
  void outdatedAnswersAreDropped() {
    {
      auto b = browserOver(directory);
      QSignalSpy loads(b.get(), &SkillDirectoryBrowser::loadSettled);
      directory->answer(page(0, 20, "c1"));
      directory->answer(page(20, 20, "c2"), true);  // "Load more skills", held
      directory->answer(page(500, 2));              // the newer search
      b->search("", DirectoryFilter::everyone);
      QVERIFY(settled(loads));
      b->loadMore();
      QVERIFY(QTest::qWaitFor([&] { return directory->waiting() == 1; }, 5000));
      const QUuid paging = b->generation();
      b->search("new", DirectoryFilter::everyone);
      QVERIFY(b->generation() != paging);
      QVERIFY(settled(loads, 2));
      directory->release();
      QVERIFY(settled(loads, 3));
      QCOMPARE(keys(*b), (std::vector<std::string>{"s500", "s501"}));
      QVERIFY(!b->nextCursor() && !b->loading() && !b->error());
    }
    {
      directory = std::make_shared<ScriptedDirectory>();
      auto b = browserOver(directory);
      QSignalSpy loads(b.get(), &SkillDirectoryBrowser::loadSettled);
      QSignalSpy changes(b.get(), &SkillDirectoryBrowser::skillsChanged);
      directory->answer(page(0, 20, "c1"), true);
      b->search("", DirectoryFilter::everyone);
      QVERIFY(QTest::qWaitFor([&] { return directory->waiting() == 1; }, 5000));
      b->cancel();
      QVERIFY(!b->loading() && !b->searched());
      directory->release();
      QVERIFY(settled(loads));
      QVERIFY(b->skills().empty() && !b->searched() && !b->error() && !b->nextCursor());
      QCOMPARE(changes.count(), 0);
    }
  }

  // The real client against the cloud stand-in's directory: pages, a
  // filtered search, the catalogue's own refusal and a dropped connection.
  void realClient() {
    ruroz_test::putVariable("ZEVAVED_ALLOW_LOOPBACK_ISSUER", "1");
    auto started = CloudStandIn::start();
    QVERIFY(started);
    std::unique_ptr<CloudStandIn> cloud = std::move(*started);
    for (int n = 1; n <= 25; ++n) cloud->add_directory_item({false, "Skill " + std::to_string(n), "", "ana", {}, {}});
    cloud->add_directory_item({true, "Team skill", "Shared notes.", "Team", std::string("Bo"), std::string("bo")});
    auto client = CommunityClient::make(cloud->origin());
    QVERIFY(client);
    auto b = std::make_unique<SkillDirectoryBrowser>(std::make_shared<CommunityClient>(std::move(*client)));
    QSignalSpy loads(b.get(), &SkillDirectoryBrowser::loadSettled);
    b->search("", DirectoryFilter::everyone);
    QVERIFY(settled(loads));
    QVERIFY2(!b->error(), b->error() ? b->error()->c_str() : "");
    QCOMPARE(b->skills().size(), std::size_t{20});
    QVERIFY(b->nextCursor());
    b->loadMore();
    QVERIFY(settled(loads, 2));
    QCOMPARE(b->skills().size(), std::size_t{26});
    QVERIFY(!b->nextCursor());

    b->search("  team ", DirectoryFilter::groups);
    QVERIFY(settled(loads, 3));
    QCOMPARE(b->skills().size(), std::size_t{1});
    QCOMPARE(b->skills()[0].attribution(), std::string("Team \u00b7 shared by @bo"));

    const std::string path(CommunityClient::skillsPath);
    cloud->add_fault("GET", path, 1, Fault::retry_after(429, 60));
    b->search("", DirectoryFilter::people);
    QVERIFY(settled(loads, 4));
    QCOMPARE(b->error(), std::optional<std::string>(CommunityError::rateLimited().errorDescription()));
    cloud->add_fault("GET", path, 5, Fault::drop());  // Qt sends a GET again once
    b->search("", DirectoryFilter::people);
    QVERIFY(settled(loads, 5));
    QCOMPARE(b->error().value_or("none"), kOffline);
    QVERIFY(b->skills().empty() && b->searched());
    b.reset();
    cloud.reset();
    ruroz_test::putVariable("ZEVAVED_ALLOW_LOOPBACK_ISSUER", std::nullopt);
  }

  // Destroying the browser while a page is held leaves nothing to resume.
  void destroyedWhileLoading() {
    auto b = browserOver(directory);
    directory->answer(page(0, 20), true);
    b->search("", DirectoryFilter::everyone);
    QVERIFY(QTest::qWaitFor([&] { return directory->waiting() == 1; }, 5000));
    b.reset();
    directory->release();
    QTest::qWait(50);
  }
};

class SkillDirectoryViewTest : public QObject {
  Q_OBJECT

  model_world::World world;
  std::shared_ptr<ruroz_test::RecordingDesktop> desktop;
  std::shared_ptr<ScriptedDirectory> directory;
  std::unique_ptr<SkillDirectoryBrowser> browser;
  std::unique_ptr<QWidget> window;
  SkillDirectoryView* view = nullptr;

  // The view in a window of its own, shown: its first appearance.
  SkillDirectoryView& open() {
    window = std::make_unique<QWidget>();
    window->resize(640, 520);
    auto* column = new QVBoxLayout(window.get());
    view = new SkillDirectoryView(*world.model, *browser, window.get());
    column->addWidget(view);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) qWarning("the view was not exposed");
    return *view;
  }
  template <class W>
  W* find(const char* name) const {
    return view->findChild<W*>(name);
  }
  bool shows(const char* name) const {
    auto* w = view->findChild<QWidget*>(name);
    return w && w->isVisibleTo(view);
  }
  QLineEdit* field() const { return find<QLineEdit>("directorySearchField"); }
  QToolButton* segment(const char* name) const { return find<QToolButton>(name); }
  int cardCount() const {
    int n = 0;
    for (auto* c : view->findChildren<QWidget*>("directoryCard"))
      if (c->isVisibleTo(view)) ++n;
    return n;
  }
  // Waits until the directory has been asked `count` times and the browser
  // has settled.
  bool asked(std::size_t count) {
    return QTest::qWaitFor([&] { return directory->calls().size() == count && !browser->loading(); }, 10'000);
  }
  // What a screen reader is told of the line named `name`, when it shows.
  QString toldBy(const char* name) const { return ruroz_test::toldBy(*view, name); }
  void leave() { view->hide(); }
  void comeBack() {
    view->show();
    QCoreApplication::processEvents();
  }

 private slots:
  void init() {
    world.setUp();
    desktop = std::make_shared<ruroz_test::RecordingDesktop>();
    auto options = world.options(model_world::World::Host::none);
    options.desktop = desktop;
    world.model = std::make_unique<LibraryModel>(std::move(options));
    directory = std::make_shared<ScriptedDirectory>();
    browser = std::make_unique<SkillDirectoryBrowser>(directory);
  }
  void cleanup() {
    window.reset();
    view = nullptr;
    browser.reset();
    directory->release();
    QVERIFY(QTest::qWaitFor([&] { return directory.use_count() == 1; }, 5000));
    world.tearDown();
  }

  // The first appearance loads everyone's first page; a return keeps the
  // results, with the field empty and "Everyone" chosen again.
  void appearingLoadsOnce() {
    directory->answer(page(0, 20, "c1"));
    directory->answer(page(50, 2));
    open();
    QVERIFY(asked(1));
    QCOMPARE(directory->calls()[0].query, std::string());
    QCOMPARE(directory->calls()[0].filter, DirectoryFilter(DirectoryFilter::everyone));
    QCOMPARE(cardCount(), 20);
    QVERIFY(shows("directoryLoadMore"));
    QVERIFY(!shows("directoryEmpty") && !shows("directoryProgress") && !shows("directoryError"));

    QTest::keyClicks(field(), "notes");
    QTest::mouseClick(segment("groups"), Qt::LeftButton);
    QVERIFY(asked(2));
    QCOMPARE(directory->calls()[1].filter, DirectoryFilter(DirectoryFilter::groups));
    leave();
    comeBack();
    QTest::qWait(50);
    QCOMPARE(directory->calls().size(), std::size_t{2});
    QCOMPARE(field()->text(), QString());
    QVERIFY(segment("everyone")->isChecked() && !segment("groups")->isChecked());
    QCOMPARE(view->filter(), DirectoryFilter(DirectoryFilter::everyone));
    QCOMPARE(cardCount(), 2);
  }

  // Typing does not search; Return, "Search" and a filter change do, with
  // the field's text trimmed (only spaces: the empty query).
  void whatSearches() {
    directory->answer(page(0, 1));
    open();
    QVERIFY(asked(1));
    QTest::keyClicks(field(), "  pdf tools \t");
    QTest::qWait(50);
    QCOMPARE(directory->calls().size(), std::size_t{1});
    directory->answer(page(0, 1));
    QTest::keyClick(field(), Qt::Key_Return);
    QVERIFY(asked(2));
    directory->answer(page(0, 1));
    QTest::mouseClick(segment("people"), Qt::LeftButton);
    QVERIFY(asked(3));
    field()->setText("   ");
    directory->answer(page(0, 1));
    QTest::mouseClick(find<QPushButton>("directorySearch"), Qt::LeftButton);
    QVERIFY(asked(4));
    const auto calls = directory->calls();
    QCOMPARE(calls[1].query, std::string("pdf tools"));
    QCOMPARE(calls[1].filter, DirectoryFilter(DirectoryFilter::everyone));
    QCOMPARE(calls[2].query, std::string("pdf tools"));
    QCOMPARE(calls[2].filter, DirectoryFilter(DirectoryFilter::people));
    QCOMPARE(calls[3].query, std::string());
    QCOMPARE(calls[3].filter, DirectoryFilter(DirectoryFilter::people));
  }

  // The limit counts UTF-16 code units before trimming: a character outside
  // the basic plane counts two. Over it, the note shows and neither Return,
  // "Search" nor a filter change sends anything.
  void queryLimit_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("sent");
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");  // two units
    QTest::newRow("100 units with a wide character") << QString(98, 'a') + face << true;
    QTest::newRow("101 units with a wide character") << QString(99, 'a') + face << false;
    QTest::newRow("101 units of which one a trailing space") << QString(100, 'a') + ' ' << false;
  }
  void queryLimit() {
    QFETCH(QString, text);
    QFETCH(bool, sent);
    directory->answer(page(0, 1));
    open();
    QVERIFY(asked(1));
    field()->setText(text);
    QCOMPARE(shows("directoryQueryTooLong"), !sent);
    QCOMPARE(find<QPushButton>("directorySearch")->isEnabled(), sent);
    for (int i = 0; i < 3; ++i) directory->answer(page(0, 1));
    QTest::keyClick(field(), Qt::Key_Return);
    QTest::mouseClick(find<QPushButton>("directorySearch"), Qt::LeftButton);
    QTest::mouseClick(segment("groups"), Qt::LeftButton);
    if (sent) {
      QVERIFY(asked(4));
      QCOMPARE(qtext(directory->calls()[1].query), text);
    } else {
      QTest::qWait(100);
      QCOMPARE(directory->calls().size(), std::size_t{1});
    }
  }

  // The cards: a person's with its review action and page, a group's with
  // its two links and note.
  void skillCards() {
    DirectoryPage shown;
    shown.skills = {person(1, "Reads PDFs and summarises them in a few lines."), groupSkill(2, true),
                    groupSkill(3, false)};
    shown.nextCursor = "c1";
    directory->answer(shown);
    open();
    QVERIFY(asked(1));
    const auto all = view->findChildren<QWidget*>("directoryCard");
    QCOMPARE(all.size(), 3);
    QWidget* personCard = all[0];
    QWidget* shared = all[1];
    QWidget* owned = all[2];
    QCOMPARE(personCard->property("skillKey").toString(), QString("s1"));
    QCOMPARE(personCard->findChild<QLabel*>("directoryCardTitle")->text(), QString("Skill 1"));
    QCOMPARE(personCard->findChild<QLabel*>("directoryCardAttribution")->text(), QString("@ana"));
    QVERIFY(personCard->findChild<QLabel*>("directoryCardSummary"));
    QCOMPARE(shared->findChild<QLabel*>("directoryCardAttribution")->text(),
             QString::fromUtf8("Team \u00b7 shared by @bo"));
    QCOMPARE(owned->findChild<QLabel*>("directoryCardAttribution")->text(),
             QString::fromUtf8("Team \u00b7 owned by the group"));
    QVERIFY(!shared->findChild<QLabel*>("directoryCardSummary"));
    QVERIFY(!shared->findChild<QPushButton*>("directoryReview"));
    QCOMPARE(shared->findChild<QLabel*>("directoryGroupNote")->text(), qtext(SkillDirectoryView::groupNote));
    shot(*window, "SkillDirectoryViewTest", "cards");

    auto* review = personCard->findChild<QPushButton*>("directoryReview");
    QCOMPARE(review->text(), QString::fromUtf8("Review and Install\u2026"));
    QCOMPARE(review->toolTip(), QString("Review every file from Ana Lima before adding a copy to your library"));
    QTest::mouseClick(review, Qt::LeftButton);
    QCOMPARE(world.model->hostedSkill(), std::optional<HostedSkillLink>(release()));

    QTest::mouseClick(personCard->findChild<QPushButton*>("directoryOpenPage"), Qt::LeftButton);
    auto* openIn = shared->findChild<QPushButton*>("directoryOpenInGroup");
    QCOMPARE(openIn->text(), QString::fromUtf8("Open in Team \u2197"));
    QTest::mouseClick(openIn, Qt::LeftButton);
    QTest::mouseClick(shared->findChild<QPushButton*>("directoryGroupPage"), Qt::LeftButton);
    QCOMPARE(desktop->opened,
             (std::vector<std::string>{"https://example.com/u/ana/skills/s1", "https://example.com/g/team/skills/t2",
                                       "https://example.com/g/team"}));

    // "Load more skills" appends below the cards shown.
    directory->answer(page(10, 2));
    QTest::mouseClick(find<QPushButton>("directoryLoadMore"), Qt::LeftButton);
    QVERIFY(asked(2));
    QCOMPARE(cardCount(), 5);
    QVERIFY(!shows("directoryLoadMore"));
  }

  // No results: the empty panel. A failed first page: the error and "Try
  // Again", which repeats the search with the field's text and filter; a
  // failed next page: "Try Again" asks for the same cursor.
  void emptyAndFailed() {
    directory->answer(page(0, 0));
    open();
    QVERIFY(asked(1));
    QVERIFY(shows("directoryEmpty") && !shows("directoryResults"));
    shot(*window, "SkillDirectoryViewTest", "empty");

    field()->setText(" ann ");
    directory->answer(std::unexpected(LibraryError{"Could not connect to the server."}));
    QTest::mouseClick(segment("people"), Qt::LeftButton);
    QVERIFY(asked(2));
    QVERIFY(shows("directoryError") && !shows("directoryEmpty"));
    QCOMPARE(find<QLabel>("directoryErrorText")->text(), qtext(kOffline));
    shot(*window, "SkillDirectoryViewTest", "failed");
    field()->setText("other");  // typed, not searched
    directory->answer(page(0, 20, "c1"), true);
    QTest::mouseClick(find<QPushButton>("directoryTryAgain"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return directory->waiting() == 1; }, 5000));
    // Pressed, Try Again keeps the focus through its load, and its row with
    // it, turned off.
    QVERIFY(shows("directoryProgress") && shows("directoryError"));
    QVERIFY(window->focusWidget() == find<QPushButton>("directoryTryAgain") &&
            !find<QPushButton>("directoryTryAgain")->isEnabled());
    directory->release();
    QVERIFY(asked(3));
    QCOMPARE(directory->calls()[2].query, std::string("other"));
    QCOMPARE(directory->calls()[2].filter, DirectoryFilter(DirectoryFilter::people));

    directory->answer(std::unexpected(CommunityError::rateLimited()));
    QTest::mouseClick(find<QPushButton>("directoryLoadMore"), Qt::LeftButton);
    QVERIFY(asked(4));
    QCOMPARE(find<QLabel>("directoryErrorText")->text(), qtext(CommunityError::rateLimited().errorDescription()));
    QCOMPARE(cardCount(), 20);
    directory->answer(page(20, 1));
    QTest::mouseClick(find<QPushButton>("directoryTryAgain"), Qt::LeftButton);
    QVERIFY(asked(5));
    QCOMPARE(directory->calls()[4].cursor, std::optional<std::string>("c1"));
    QCOMPARE(cardCount(), 21);
  }

  // A load the person asked for ends as every work button does: the focus
  // stays where they acted (the field, which stays usable, a filter,
  // Search, Try Again, Load more skills), and a failure is told once on the
  // error line and heard there; what was found tells nothing, the cards are
  // read where they stand. A failure of the load no one asked for (the
  // page's first) is told as it comes, on no control.
  void aLoadThePersonAskedForEndsWhereTheyActed() {
    directory->answer(std::unexpected(LibraryError{"Could not connect to the server."}));
    open();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QVERIFY(asked(1));
    QCOMPARE(toldBy("directoryErrorText"), "told: " + qtext(kOffline));
    struct Step {
      const char* control;
      Qt::Key key;
      std::optional<DirectoryPage> found;  // none: refused
    };
    const Step steps[] = {
        {"directorySearchField", Qt::Key_Return, page(0, 20, "c1")},
        {"directoryLoadMore", Qt::Key_Space, std::nullopt},
        {"directoryTryAgain", Qt::Key_Space, std::nullopt},
        {"people", Qt::Key_Space, std::nullopt},
        {"directorySearch", Qt::Key_Space, std::nullopt},
        {"directorySearchField", Qt::Key_Return, std::nullopt},
    };
    std::size_t calls = 1;
    for (const Step& step : steps) {
      if (step.found)
        directory->answer(*step.found);
      else
        directory->answer(std::unexpected(CommunityError::rateLimited()));
      auto* control = view->findChild<QWidget*>(step.control);
      control->setFocus(Qt::TabFocusReason);
      QTest::keyClick(control, step.key);
      QVERIFY2(asked(++calls), step.control);
      const QString refusal = qtext(CommunityError::rateLimited().errorDescription());
      const QString expected = step.found ? QString("nothing shown") : "told: " + refusal;
      QVERIFY2(QTest::qWaitFor([&] { return toldBy("directoryErrorText") == expected; }, 5000),
               qPrintable(QString(step.control) + ": " + toldBy("directoryErrorText")));
      QVERIFY2(window->focusWidget() == control,
               qPrintable(QString(step.control) + ": the focus is on " +
                          (window->focusWidget() ? window->focusWidget()->objectName() : QString("nothing"))));
      QVERIFY2(control->isEnabled(), step.control);
      QCOMPARE(control->accessibleDescription(), step.found ? QString() : refusal);
    }
    shot(*window, "SkillDirectoryViewTest", "refused-where-acted");
  }

  // Leaving during the first load drops its answer and the next appearance
  // loads again; leaving during a later search leaves the emptied list, so
  // the empty panel shows on return.
  void leavingCancels() {
    directory->answer(page(0, 20), true);
    directory->answer(page(100, 20));
    open();
    QVERIFY(QTest::qWaitFor([&] { return directory->waiting() == 1; }, 5000));
    QVERIFY(shows("directoryProgress"));
    leave();
    QVERIFY(!browser->loading() && !shows("directoryProgress"));
    comeBack();
    QVERIFY(asked(2));
    directory->release();
    QVERIFY(QTest::qWaitFor([&] { return directory->waiting() == 0; }, 5000));
    QTest::qWait(100);
    QCOMPARE(keys(*browser).front(), std::string("s100"));
    QCOMPARE(cardCount(), 20);

    directory->answer(page(40, 20), true);
    QTest::keyClicks(field(), "later");
    QTest::keyClick(field(), Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return directory->waiting() == 1; }, 5000));
    leave();
    comeBack();
    QVERIFY(shows("directoryEmpty"));
    QCOMPARE(directory->calls().size(), std::size_t{3});
    directory->release();
    QTest::qWait(100);
    QVERIFY(browser->skills().empty() && shows("directoryEmpty"));
  }
};

RUROZ_TEST(SkillDirectoryBrowserTest)
RUROZ_TEST(SkillDirectoryViewTest)
#include "skill_directory_test.moc"
