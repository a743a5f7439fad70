// The app's own GitHub reads against the stand-in: the status table, the
// headers each read sends, the body cap and cancellation.
#include "ruroz_skill_core/community/public_github.h"

#include <QTest>
#include <chrono>
#include <thread>

#include "ruroz_skill_core/community/network_request.h"
#include "github_readers.h"
#include "qtest_main.h"
#include "test_environment.h"

using namespace std::chrono_literals;
using zevaved_testsupport::Fault;
using zevaved_testsupport::GitHubEntry;
using zevaved_testsupport::Reply;
namespace gh = ruroz::PublicGitHub;

namespace {
constexpr const char* kTree = "/repos/o/r/git/trees/HEAD";
}

class PublicGitHubTest : public QObject {
  Q_OBJECT

  std::unique_ptr<ruroz_test::GitHubReaders> readers_;
  std::string commit_;
  zevaved_testsupport::GitHubStandIn& github() { return readers_->stand_in(); }

 private slots:
  void initTestCase() {
    readers_ = ruroz_test::GitHubReaders::start();
    QVERIFY(readers_);
    github().add_repository("o", "r");
    commit_ = github().commit("o", "r", "main", {GitHubEntry::file("skills/a b/SKILL.md", "spaced")});
  }
  void init() { github().clear_log(); }

  void statuses() {
    struct Case {
      int status;
      zevaved_testsupport::HeaderList headers;
      std::string error;
    };
    const Case cases[] = {
        {403, {}, std::string(gh::kRateLimited)},
        {429, {{"Retry-After", "5"}}, std::string(gh::kRateLimited)},
        {404, {}, std::string(gh::kNotFound)},
        {401, {}, "GitHub request failed (HTTP 401)."},
        {500, {}, "GitHub request failed (HTTP 500)."},
        // Not followed, even to an address that would answer.
        {301, {{"Location", "/repos/o/r/git/trees/" + commit_}}, "GitHub request failed (HTTP 301)."},
    };
    for (const auto& c : cases) {
      github().clear_log();
      github().add_fault(kTree, 1, Fault::answer(Reply{c.status, "application/json", c.headers, "{\"sha\":\"x\"}"}));
      auto answer = gh::data(kTree, {{"recursive", "1"}});
      QVERIFY2(!answer, std::to_string(c.status).c_str());
      QCOMPARE(answer.error().message, c.error);
      QCOMPARE(github().api_requests().size(), 1u);
    }
  }

  void headersAndQuery() {
    auto tree = gh::data(kTree, {{"recursive", "1"}});
    QVERIFY(tree);
    QVERIFY(tree->find("\"sha\":\"" + commit_ + "\"") != std::string::npos);
    auto bare = gh::data(kTree, {});
    QVERIFY(bare);
    auto file = gh::publicFile("o", "r", commit_, "skills/a b/SKILL.md");
    QVERIFY(file);
    QCOMPARE(*file, std::string("spaced"));

    const auto api = github().api_requests();
    QCOMPARE(api.size(), 2u);
    QCOMPARE(api[0].target, std::string(kTree) + "?recursive=1");
    QCOMPARE(api[1].target, std::string(kTree));
    for (const auto& r : api) {
      QCOMPARE(r.header("Accept"), std::optional<std::string>("application/vnd.github+json"));
      QCOMPARE(r.header("User-Agent"), std::optional<std::string>("Ruroz"));
      QVERIFY(!r.header("Authorization") && !r.header("Cookie"));
    }
    const auto raw = github().raw_requests();
    QCOMPARE(raw.size(), 1u);
    QCOMPARE(raw[0].target, "/o/r/" + commit_ + "/skills/a%20b/SKILL.md");
    QVERIFY(!raw[0].header("Accept"));
    QVERIFY(raw[0].header("User-Agent") != std::optional<std::string>("Ruroz"));

    auto relative = gh::data("repos/o/r", {});
    QVERIFY(!relative);
    QCOMPARE(relative.error().message, std::string(gh::kInvalidAPIPath));
    QCOMPARE(github().api_requests().size(), 2u);
  }

  void bodyCap() {
    const std::string path = "/o/r/" + commit_ + "/big";
    github().add_fault(path, 1, Fault::body_of_size(gh::kBodyCap));
    auto whole = gh::publicFile("o", "r", commit_, "big");
    QVERIFY(whole);
    QCOMPARE(whole->size(), gh::kBodyCap);
    github().add_fault(path, 1, Fault::body_of_size(gh::kBodyCap + 1));
    auto over = gh::publicFile("o", "r", commit_, "big");
    QVERIFY(!over);
    QCOMPARE(over.error().message, std::string(gh::kTooLarge));
  }

  void transportAndCancel() {
    // Nothing listens on port 1: the platform's own words come through.
    ruroz_test::putVariable("ZEVAVED_GITHUB_RAW_URL", "http://127.0.0.1:1");
    auto refused = gh::publicFile("o", "r", commit_, "x");
    ruroz_test::putVariable("ZEVAVED_GITHUB_RAW_URL", github().raw_origin().c_str());
    QVERIFY(!refused);
    QCOMPARE(refused.error().message, std::string("Connection refused"));

    github().set_file_delay(10s);
    std::stop_source stop;
    std::jthread stopper([&] {
      std::this_thread::sleep_for(200ms);
      stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    auto cancelled = gh::publicFile("o", "r", commit_, "skills/a b/SKILL.md", {.stop = stop.get_token()});
    QVERIFY(std::chrono::steady_clock::now() - started < 5s);
    github().set_file_delay(0ms);
    QVERIFY(!cancelled);
    QCOMPARE(cancelled.error().message, std::string("Operation canceled"));
  }

  // The request helper's own limits, which the readers choose per call.
  void requestLimits() {
    namespace net = ruroz::network;
    const auto request = [&](std::chrono::milliseconds idle, std::optional<std::chrono::milliseconds> total) {
      net::Request r;
      r.url = QUrl(QString::fromStdString(github().raw_origin() + "/slow"));
      r.idleTimeout = idle;
      r.totalTimeout = total;
      r.bodyCap = 16;
      return r;
    };
    struct Case {
      const char* name;
      std::chrono::milliseconds idle;
      std::optional<std::chrono::milliseconds> total;
    };
    for (const Case& c : {Case{"idle", 200ms, std::nullopt}, Case{"total", 10s, 300ms}}) {
      github().add_fault("/slow", 1, Fault::delay_by(3s));
      const auto started = std::chrono::steady_clock::now();
      auto late = net::get(request(c.idle, c.total), {});
      QVERIFY2(std::chrono::steady_clock::now() - started < 2s, c.name);
      QVERIFY2(!late && late.error() == (net::Failure{net::Failure::Kind::timedOut, std::string(net::kTimedOut)}),
               c.name);
    }

    github().add_fault("/slow", 1, Fault::answer({404, "text/plain", {}, "gone"}));
    auto declined = net::get(request(10s, std::nullopt), [](const net::Head& head) { return head.status == 200; });
    QVERIFY(declined && !declined->bodyRead && declined->body.empty());
    QCOMPARE(declined->head.status, 404);

    github().add_fault("/slow", 1, Fault::answer({200, "application/json; charset=utf-8", {}, "{}"}));
    auto read = net::get(request(10s, std::nullopt), {});
    QVERIFY(read && read->bodyRead);
    QCOMPARE(read->body, std::string("{}"));
    QCOMPARE(read->head.contentType, std::optional<std::string>("application/json; charset=utf-8"));
    QCOMPARE(read->head.declaredLength, std::optional<std::int64_t>(2));
  }

  // Only the system's authorities and the one extra certificate are trusted.
  void trustedCertificate() {
    namespace net = ruroz::network;
    auto tls = zevaved_testsupport::CloudStandIn::start({.tls = true});
    QVERIFY(tls);
    net::Request r;
    r.url = QUrl(QString::fromStdString((*tls)->origin() + "/check"));
    r.bodyCap = 16;
    (*tls)->add_fault("GET", "/check", 2, Fault::answer({200, "text/plain", {}, "ok"}));
    auto untrusted = net::get(r, {});
    QVERIFY(!untrusted && untrusted.error().kind == net::Failure::Kind::transport);
    r.extraCertificatePEM = (*tls)->certificate_pem();
    auto trusted = net::get(r, {});
    QVERIFY2(trusted, trusted ? "" : trusted.error().text.c_str());
    QCOMPARE(trusted->body, std::string("ok"));
  }

  void cleanupTestCase() { readers_.reset(); }
};

RUROZ_TEST(PublicGitHubTest)
#include "public_github_test.moc"
