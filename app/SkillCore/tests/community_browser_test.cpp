// The community browser with the real client against the cloud stand-in:
// late answers are dropped, paging appends, and each field notifies only when
// its value changes.
#include "ruroz_skill_core/community/community_browser.h"

#include <QSignalSpy>
#include <QTest>
#include <cstdlib>

#include "community_fixtures.h"
#include "qtest_main.h"
#include "test_environment.h"
#include "zevaved_testsupport/cloud_standin.h"

using namespace ruroz;
using namespace community_fixtures;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;
using zevaved_testsupport::Reply;

namespace {

std::vector<std::string> handles(const CommunityBrowser& b) {
  std::vector<std::string> out;
  for (const auto& s : b.setups()) out.push_back(s.handle);
  return out;
}

// A catalogue that answers every search with one fixed page, as a service
// may that repeats a handle within a page.
class FixedPage final : public CommunityService {
 public:
  explicit FixedPage(CommunityPage page) : page_(std::move(page)) {}
  std::expected<CommunityPage, CommunityFailure> setups(const std::string&, const std::optional<std::string>&,
                                                        std::stop_token) const override {
    return page_;
  }
  std::expected<CommunityReferences, CommunityFailure> references(const CommunitySetup&,
                                                                  std::stop_token) const override {
    return std::unexpected(CommunityError::unavailable());
  }

 private:
  CommunityPage page_;
};

}  // namespace

class CommunityBrowserTest : public QObject {
  Q_OBJECT

  std::unique_ptr<CloudStandIn> standin_;

  std::unique_ptr<CommunityBrowser> browser() {
    return std::make_unique<CommunityBrowser>(
        std::make_unique<CommunityClient>(*CommunityClient::make(standin_->origin())));
  }
  // Waits until `count` loads of the kind have settled.
  static bool settled(QSignalSpy& spy, int count = 1) {
    while (spy.count() < count)
      if (!spy.wait(10'000)) return false;
    return true;
  }

 private slots:
  void initTestCase() {
    ruroz_test::putVariable("ZEVAVED_ALLOW_LOOPBACK_ISSUER", "1");
    auto started = CloudStandIn::start();
    QVERIFY(started);
    standin_ = std::move(*started);
    for (int n = 1; n <= 15; ++n)
      standin_->put_community_setup({"setup-" + std::to_string(n),
                                     "Setup setup-" + std::to_string(n),
                                     "",
                                     1,
                                     1000 + n,
                                     {{kRepository, "skills/s" + std::to_string(n), "main"}}});
  }
  void init() { standin_->clear_log(); }
  void cleanupTestCase() {
    standin_->release();
    ruroz_test::putVariable("ZEVAVED_ALLOW_LOOPBACK_ISSUER", std::nullopt);
  }

  void searchThenLoadMore() {
    auto b = browser();
    QSignalSpy pages(b.get(), &CommunityBrowser::pageSettled);
    QSignalSpy queries(b.get(), &CommunityBrowser::queryChanged);
    QSignalSpy truncated(b.get(), &CommunityBrowser::truncatedChanged);
    b->search("setup");
    QVERIFY(b->loading());
    QVERIFY(settled(pages));
    QVERIFY(b->searched() && !b->loading());
    QCOMPARE(b->setups().size(), std::size_t{10});
    QCOMPARE(b->nextCursor(), std::optional<std::string>("1:1010:setup-10"));
    b->loadMore();
    QVERIFY(settled(pages, 2));
    QCOMPARE(b->setups().size(), std::size_t{15});
    QVERIFY(!b->nextCursor());
    // Nothing further to load: nothing is sent.
    b->loadMore();
    QVERIFY(!b->loading());
    QCOMPARE(standin_->requests().size(), std::size_t{2});
    // The same text again: the query does not change, nor does `truncated`.
    b->search("setup");
    QVERIFY(settled(pages, 3));
    QCOMPARE(queries.count(), 1);
    QCOMPARE(truncated.count(), 0);
  }

  void newerSearchDropsTheHeldPage() {
    auto b = browser();
    QSignalSpy pages(b.get(), &CommunityBrowser::pageSettled);
    standin_->add_fault("GET", kSetups, 1, Fault::hold());
    b->search("");
    QVERIFY(QTest::qWaitFor([&] { return standin_->held() == 1; }, 5000));
    // Paging while a page loads sends nothing.
    b->loadMore();
    QCOMPARE(standin_->requests().size(), std::size_t{1});
    b->search("setup-1");
    QVERIFY(settled(pages, 2));
    const auto shown = handles(*b);
    QCOMPARE(shown.size(), std::size_t{7});  // setup-1 and setup-10 to setup-15
    QSignalSpy setups(b.get(), &CommunityBrowser::setupsChanged);
    QSignalSpy errors(b.get(), &CommunityBrowser::errorChanged);
    standin_->release();
    QTest::qWait(200);
    QCOMPARE(handles(*b), shown);
    QCOMPARE(setups.count(), 0);
    QCOMPARE(errors.count(), 0);
    QVERIFY(!b->error());
  }

  void laterSelectionWins() {
    auto b = browser();
    QSignalSpy details(b.get(), &CommunityBrowser::detailSettled);
    const auto a = setup(standin_->origin(), 1);
    const auto c = setup(standin_->origin(), 2);
    standin_->add_fault("GET", std::string(kSetups) + "/setup-1/references", 1, Fault::hold());
    b->select(a);
    QVERIFY(QTest::qWaitFor([&] { return standin_->held() == 1; }, 5000));
    b->select(c);
    QVERIFY(b->loadingDetail());
    QVERIFY(settled(details, 2));
    standin_->release();
    QTest::qWait(200);
    QCOMPARE(b->selected(), std::optional(c));
    QVERIFY(b->detail());
    QCOMPARE(b->detail()->setup, c);
    QVERIFY(!b->loadingDetail() && !b->detailError());
  }

  void pageOfKnownHandlesStillMovesTheCursor() {
    auto b = browser();
    QSignalSpy pages(b.get(), &CommunityBrowser::pageSettled);
    b->search("");
    QVERIFY(settled(pages));
    // The service hands back the last setup again, with the next cursor.
    CommunityPage page{1, {setup(standin_->origin(), 9), setup(standin_->origin(), 10)}, "2:1010:setup-10", false};
    standin_->add_fault("GET", kSetups, 1, Fault::answer(Reply{200, "application/json", {}, page.toSyncJSON().data()}));
    QSignalSpy setups(b.get(), &CommunityBrowser::setupsChanged);
    b->loadMore();
    QVERIFY(settled(pages, 2));
    QCOMPARE(setups.count(), 1);
    QCOMPARE(b->setups().size(), std::size_t{10});
    QCOMPARE(b->nextCursor(), std::optional<std::string>("2:1010:setup-10"));
  }

  void aHandleRepeatedInOnePageIsKeptTwice() {
    const auto a = setup(kOrigin, 1);
    const auto b = setup(kOrigin, 2);
    CommunityBrowser browser(std::make_unique<FixedPage>(CommunityPage{1, {a, b, b}, "1:1002:setup-2", false}));
    QSignalSpy pages(&browser, &CommunityBrowser::pageSettled);
    browser.search("");
    QVERIFY(settled(pages));
    browser.loadMore();
    QVERIFY(settled(pages, 2));
    // Only handles shown before a page are dropped from it.
    QCOMPARE(handles(browser), (std::vector<std::string>{"setup-1", "setup-2", "setup-2"}));
  }

  void failuresAndCancel() {
    auto b = browser();
    QSignalSpy pages(b.get(), &CommunityBrowser::pageSettled);
    QSignalSpy details(b.get(), &CommunityBrowser::detailSettled);
    b->search("");
    QVERIFY(settled(pages));
    standin_->add_fault("GET", kSetups, 1, Fault::answer(Reply{429, "application/json", {}, "{}"}));
    b->loadMore();
    QVERIFY(settled(pages, 2));
    QCOMPARE(b->error(), std::optional(CommunityError::rateLimited().errorDescription()));
    QCOMPARE(b->setups().size(), std::size_t{10});
    QVERIFY(b->searched());

    const auto gone = setupNamed(standin_->origin(), "setup-3", 7, 1003);
    b->select(gone);
    QVERIFY(settled(details));
    QCOMPARE(b->detailError(), std::optional(CommunityError::unavailable().errorDescription()));
    QCOMPARE(b->selected(), std::optional(gone));

    standin_->add_fault("GET", std::string(kSetups) + "/setup-4/references", 1, Fault::hold());
    b->select(setup(standin_->origin(), 4));
    QVERIFY(QTest::qWaitFor([&] { return standin_->held() == 1; }, 5000));
    b->cancel();
    standin_->release();
    QVERIFY(!b->selected() && !b->detail() && !b->detailError());
    QVERIFY(!b->loading() && !b->loadingDetail());
    QCOMPARE(b->setups().size(), std::size_t{10});
    QCOMPARE(b->error(), std::optional(CommunityError::rateLimited().errorDescription()));
    QVERIFY(b->nextCursor());
    QTest::qWait(200);
    QVERIFY(!b->selected() && !b->detailError());
  }
};

RUROZ_TEST(CommunityBrowserTest)
#include "community_browser_test.moc"
