// The community client against the loopback cloud stand-in: the origin rule,
// the requests each call sends, the head and size checks, the statuses, and
// one search over TLS.
#include "ruroz_skill_core/community/community_client.h"

#include <QTest>
#include <cstdlib>
#include <thread>

#include "community_fixtures.h"
#include "qtest_main.h"
#include "test_environment.h"
#include "zevaved_testsupport/cloud_standin.h"
#include "zevaved_testsupport/helpers.h"

using namespace ruroz;
using namespace community_fixtures;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;
using zevaved_testsupport::Reply;

namespace {

constexpr const char* kSkills = "/api/community/v1/skills";

zevaved_testsupport::CommunitySetupSeed seed(int n,
                                             std::vector<zevaved_testsupport::CommunityReferenceSeed> refs = {}) {
  const auto s = setup("", n);
  return {s.handle, s.displayName, s.summary, s.revision, s.publishedAt, std::move(refs)};
}

std::string errorText(const CommunityFailure& f) { return describe(f); }

bool isError(const auto& result, const CommunityError& error) {
  if (result) return false;
  const auto* e = std::get_if<CommunityError>(&result.error());
  return e && *e == error;
}

}  // namespace

class CommunityClientTest : public QObject {
  Q_OBJECT

  std::unique_ptr<CloudStandIn> standin_;
  std::optional<CommunityClient> client_;

  std::vector<std::string> queries() const {
    std::vector<std::string> out;
    for (const auto& r : standin_->requests()) out.push_back(r.path + "?" + r.query);
    return out;
  }

 private slots:
  void initTestCase() {
    ruroz_test::putVariable("ZEVAVED_ALLOW_LOOPBACK_ISSUER", "1");
    auto started = CloudStandIn::start();
    QVERIFY2(started, started ? "" : started.error().c_str());
    standin_ = std::move(*started);
    for (int n = 1; n <= 25; ++n)
      standin_->put_community_setup(seed(n, {{kRepository, "skills/s" + std::to_string(n), "main"}}));
    for (int n = 1; n <= 21; ++n)
      standin_->add_directory_item({false, "Skill " + std::to_string(n), "", "ana", {}, {}});
    standin_->add_directory_item({true, "Team skill", "", "Team", std::string("Ana"), std::string("ana")});
    auto made = CommunityClient::make(standin_->origin());
    QVERIFY(made);
    client_ = *made;
  }
  void init() { standin_->clear_log(); }
  void cleanupTestCase() { ruroz_test::putVariable("ZEVAVED_ALLOW_LOOPBACK_ISSUER", std::nullopt); }

  void origins() {
    struct Case {
      const char* origin;
      bool withLoopback;
      bool withoutLoopback;
    };
    const Case cases[] = {
        {"https://community.test", true, true},
        {"https://community.test:8443", true, true},
        {"https://community.test/", false, false},
        {"https://community.test/api", false, false},
        {"https://community.test?", false, false},
        {"https://community.test#", false, false},
        {"https://user@community.test", false, false},
        {"https://user:secret@community.test", false, false},
        {"HTTPS://community.test", false, false},
        {"http://community.test", false, false},
        {"http://127.0.0.1:8080", true, false},
        {"http://localhost", true, false},
        {"http://[::1]:80", true, false},
        {"http://127.0.0.1.example:80", false, false},
        {"https://", false, false},
        {"community.test", false, false},
    };
    for (bool loopback : {true, false}) {
      if (loopback)
        ruroz_test::putVariable("ZEVAVED_ALLOW_LOOPBACK_ISSUER", "1");
      else
        ruroz_test::putVariable("ZEVAVED_ALLOW_LOOPBACK_ISSUER", std::nullopt);
      for (const auto& c : cases) {
        auto made = CommunityClient::make(c.origin);
        QVERIFY2(made.has_value() == (loopback ? c.withLoopback : c.withoutLoopback), c.origin);
        if (made)
          QCOMPARE(made->origin(), std::string(c.origin));
        else
          QVERIFY2(made.error() == CommunityError::invalidOrigin(), c.origin);
      }
    }
    ruroz_test::putVariable("ZEVAVED_ALLOW_LOOPBACK_ISSUER", "1");
  }

  void searchPagesThroughTheSetups() {
    auto first = client_->setups("", std::nullopt);
    QVERIFY2(first, first ? "" : errorText(first.error()).c_str());
    QCOMPARE(first->setups.size(), std::size_t{10});
    QCOMPARE(first->nextCursor, std::optional<std::string>("1:1010:setup-10"));
    auto second = client_->setups("", first->nextCursor);
    QVERIFY(second);
    QCOMPARE(second->setups.front().handle, std::string("setup-11"));
    auto third = client_->setups("", second->nextCursor);
    QVERIFY(third);
    QCOMPARE(third->setups.size(), std::size_t{5});
    QVERIFY(!third->nextCursor);
    QVERIFY(!third->truncated);
    // Sent as given: the service, not the client, ignores case.
    auto narrowed = client_->setups("SETUP-2", std::nullopt);
    QVERIFY(narrowed);
    QCOMPARE(narrowed->setups.size(), std::size_t{7});
    auto plus = client_->setups("a b+c&d", std::nullopt);
    QVERIFY(plus);
    const std::vector<std::string> expected{
        std::string(kSetups) + "?query=&limit=10",
        std::string(kSetups) + "?query=&limit=10&cursor=1%3A1010%3Asetup-10",
        std::string(kSetups) + "?query=&limit=10&cursor=2%3A1020%3Asetup-20",
        std::string(kSetups) + "?query=SETUP-2&limit=10",
        std::string(kSetups) + "?query=a%20b%2Bc%26d&limit=10",
    };
    QCOMPARE(queries(), expected);
    const auto sent = standin_->requests().front();
    QCOMPARE(sent.header("Accept"), std::optional<std::string>("application/json"));
    for (const char* absent : {"Authorization", "Cookie", "X-Zevaved-Protocol", "Idempotency-Key"})
      QVERIFY2(!sent.header(absent), absent);
  }

  void referencesOfOneRevision() {
    auto asked = setup(standin_->origin(), 4);
    auto answer = client_->references(asked);
    QVERIFY2(answer, answer ? "" : errorText(answer.error()).c_str());
    QCOMPARE(answer->setup, asked);
    QCOMPARE(answer->references, (std::vector<CommunityReference>{reference("skills/s4", "main")}));
    QCOMPARE(queries(), std::vector<std::string>{std::string(kSetups) + "/setup-4/references?revision=1"});

    // A newer revision was published since the page was read.
    standin_->put_community_setup([] {
      auto s = seed(5);
      s.revision = 2;
      return s;
    }());
    QVERIFY(client_->references(setupNamed(standin_->origin(), "setup-5", 2, 1005)));
    QVERIFY(isError(client_->references(setupNamed(standin_->origin(), "setup-5", 3, 1005)),
                    CommunityError::unavailable()));
    auto changedSummary = setup(standin_->origin(), 6);
    changedSummary.summary = "now different";
    QVERIFY(isError(client_->references(changedSummary), CommunityError::invalidResponse()));
  }

  void argumentsAreCheckedBeforeSending() {
    std::string emoji;
    for (int i = 0; i < 100; ++i) emoji += "\U0001F600";
    QVERIFY(client_->setups(emoji, std::nullopt));
    QCOMPARE(standin_->requests().size(), std::size_t{1});
    standin_->clear_log();

    const auto invalid = CommunityError::invalidResponse();
    QVERIFY(isError(client_->setups(emoji + "a", std::nullopt), invalid));
    for (const std::string& cursor : {std::string(), std::string("0:1:a"), std::string("20:1:a"),
                                      "1:1:" + std::string(67, 'a'), std::string("1:1:a\n")})
      QVERIFY2(isError(client_->setups("", cursor), invalid), cursor.c_str());
    auto bad = setup(standin_->origin(), 1);
    bad.url += "/";
    QVERIFY(isError(client_->references(bad), invalid));
    std::string longQuery(101, 'q');
    QVERIFY(isError(client_->skills(longQuery, DirectoryFilter::everyone, std::nullopt), invalid));
    for (const std::string& cursor :
         {std::string("abc"), std::string(401, 'a'), std::string("abcd="), std::string("ab/cd")})
      QVERIFY(isError(client_->skills("", DirectoryFilter::everyone, cursor), invalid));
    QVERIFY(standin_->requests().empty());
  }

  void directoryPages() {
    auto first = client_->skills("  \n", DirectoryFilter::everyone, std::nullopt);
    QVERIFY2(first, first ? "" : errorText(first.error()).c_str());
    QCOMPARE(first->skills.size(), std::size_t{20});
    QCOMPARE(first->nextCursor, std::optional<std::string>("at-20"));
    auto second = client_->skills("", DirectoryFilter::everyone, first->nextCursor);
    QVERIFY(second);
    QCOMPARE(second->skills.size(), std::size_t{2});
    QCOMPARE(second->skills.back().attribution(), std::string("Team · shared by @ana"));
    QVERIFY(!second->nextCursor);
    auto groups = client_->skills("Team", DirectoryFilter::groups, std::nullopt);
    QVERIFY(groups);
    QCOMPARE(groups->skills.size(), std::size_t{1});
    QVERIFY(client_->skills(" Skill 2 ", DirectoryFilter::people, std::nullopt));
    const std::string hundred(100, 'x');
    QVERIFY(client_->skills(" " + hundred + "\t", DirectoryFilter::everyone, std::nullopt));
    const std::vector<std::string> expected{
        std::string(kSkills) + "?limit=20",
        std::string(kSkills) + "?limit=20&cursor=at-20",
        std::string(kSkills) + "?limit=20&q=Team&from=groups",
        std::string(kSkills) + "?limit=20&q=Skill%202&from=people",
        std::string(kSkills) + "?limit=20&q=" + hundred,
    };
    QCOMPARE(queries(), expected);
  }

  void answerHeads() {
    struct Case {
      const char* name;
      Fault fault;
      std::optional<CommunityError> error;  // none: read
    };
    const auto json = [](int status, std::string type = "application/json") {
      return Fault::answer(Reply{status, std::move(type), {}, R"({"version":1,"skills":[],"nextCursor":null})"});
    };
    const Case cases[] = {
        {"131,072 bytes are read", Fault::body_of_size(131'072), CommunityError::invalidResponse()},
        {"131,073 bytes", Fault::body_of_size(131'073), CommunityError::tooLarge()},
        {"declared 131,073", Fault::answer(Reply{200, "application/json", {}, std::string(131'073, ' ')}),
         CommunityError::tooLarge()},
        {"charset", json(200, "application/json; charset=utf-8"), std::nullopt},
        {"problem+json", json(200, "application/problem+json"), CommunityError::invalidResponse()},
        {"text/json", json(200, "text/json"), CommunityError::invalidResponse()},
        {"no media type", json(200, ""), CommunityError::invalidResponse()},
        {"302", Fault::redirect(standin_->origin() + kSkills + "?limit=20"), CommunityError::invalidResponse()},
        {"201", json(201), CommunityError::service(201)},
        {"404", json(404), CommunityError::unavailable()},
        {"413", json(413), CommunityError::tooLarge()},
        {"429", json(429), CommunityError::rateLimited()},
        {"500", json(500), CommunityError::service(500)},
        {"not JSON", Fault::answer(Reply{200, "application/json", {}, "{"}), CommunityError::invalidResponse()},
        {"fraction",
         Fault::answer(Reply{200, "application/json", {}, R"({"version":1.0,"skills":[],"nextCursor":null})"}),
         CommunityError::invalidResponse()},
    };
    for (const auto& c : cases) {
      standin_->clear_log();
      standin_->add_fault("GET", kSkills, 1, c.fault);
      auto page = client_->skills("", DirectoryFilter::everyone, std::nullopt);
      if (!c.error)
        QVERIFY2(page, c.name);
      else
        QVERIFY2(isError(page, *c.error), c.name);
      // A redirect is the answer: nothing follows it.
      QVERIFY2(standin_->requests().size() == 1, c.name);
    }
  }

  void stopAbortsTheRequest() {
    standin_->add_fault("GET", kSetups, 1, Fault::hold());
    std::stop_source stop;
    std::optional<std::expected<CommunityPage, CommunityFailure>> result;
    std::thread caller([&] { result = client_->setups("", std::nullopt, stop.get_token()); });
    QVERIFY(zevaved_testsupport::eventually([&] { return standin_->held() == 1; }, std::chrono::seconds(5)));
    stop.request_stop();
    caller.join();
    standin_->release();
    QVERIFY(result && !*result);
    QVERIFY(std::holds_alternative<LibraryError>(result->error()));
  }

  void searchOverTLS() {
    auto tls = CloudStandIn::start({.tls = true});
    QVERIFY(tls);
    (*tls)->put_community_setup(seed(1));
    auto trusting = CommunityClient::make((*tls)->origin(), (*tls)->certificate_pem());
    QVERIFY(trusting);
    auto page = trusting->setups("", std::nullopt);
    QVERIFY2(page, page ? "" : errorText(page.error()).c_str());
    QCOMPARE(page->setups, std::vector<CommunitySetup>{setup((*tls)->origin(), 1)});
    auto untrusting = CommunityClient::make((*tls)->origin());
    auto refused = untrusting->setups("", std::nullopt);
    QVERIFY(!refused && std::holds_alternative<LibraryError>(refused.error()));
    QVERIFY(!errorText(refused.error()).empty());
  }
};

RUROZ_TEST(CommunityClientTest)
#include "community_client_test.moc"
