// Update checks against a scripted host: the params sent, the tolerant
// reading of findings and the strict check time.
#include <QTest>

#include "account_helpers.h"
#include "qtest_main.h"
#include "ruroz_native_account/host_library.h"
#include "scripted_host.h"

using ruroz::AccountFailure;
using ruroz::EngineError;
using ruroz::HostLibrary;
using ruroz::HostUpdateFinding;
using ruroz::JSONValue;
using scripted_host::ScriptedHost;

using account_helpers::json;
using account_helpers::seconds;

class HostUpdatesTest : public QObject {
  Q_OBJECT

 private slots:
  void checkParamsAndStatus() {
    ScriptedHost host;
    host.results["updates.check"] = json(R"({"checkedAt": 1700000000})");
    host.results["updates.status"] = JSONValue();
    HostLibrary library(host.client());
    QVERIFY(library.checkUpdates(std::nullopt));
    QVERIFY(library.checkUpdates(std::vector<std::string>{}));
    auto some = library.checkUpdates(std::vector<std::string>{"b", "a"});
    QVERIFY(some);
    QCOMPARE(some->checkedAt, seconds(1700000000));
    const auto status = library.updateStatus();
    QVERIFY(status && !*status);
    const auto requests = host.requests();
    QCOMPARE(requests.size(), std::size_t(4));
    QCOMPARE(requests[0].second, JSONValue::object());
    QCOMPARE(requests[1].second, json(R"({"ids": []})"));
    QCOMPARE(requests[2].second, json(R"({"ids": ["b", "a"]})"));
    QCOMPARE(requests[3].first, std::string("updates.status"));

    host.results["updates.status"] = json(R"({"checkedAt": "1700000000"})");
    const auto refused = library.updateStatus();
    QVERIFY(!refused);
    QCOMPARE(std::get<AccountFailure>(refused.error()), AccountFailure::invalidResponse);
  }

  void checkTimes() {
    for (const char* bad : {R"({"checkedAt": 1700000000.5})", R"({"checkedAt": "1700000000"})", R"({"skills": []})"})
      QVERIFY(!HostLibrary::updateCheck(json(bad)));
  }

  void findingsReadTolerantly() {
    const auto check = HostLibrary::updateCheck(json(R"({
      "checkedAt": 1700000000,
      "errors": ["one", 2, "two"],
      "skills": [
        {"id": "a", "name": "Alpha", "changedFiles": 3, "conflicts": 1, "hasBaseline": true,
         "upstreamCommit": "abc", "source": "github", "error": null},
        {"name": "no id"},
        {"id": 7},
        {"id": "b", "source": {"kind": "github"},
         "error": {"code": "rate_limited", "message": "slow down", "data": {"retryNotBefore": 1700003600}}},
        {"id": "c", "source": {"kind": 3},
         "error": {"code": "not_found", "data": {"retryNotBefore": 1700003600}}},
        {"id": "d", "source": {"kind": "local"}, "changedFiles": "3", "error": {"code": "unauthorized"}}
      ]})"));
    QVERIFY(check);
    QCOMPARE(check->errors, (std::vector<std::string>{"one", "two"}));
    QCOMPARE(check->skills.size(), std::size_t(4));

    const HostUpdateFinding& clean = check->skills[0];
    QCOMPARE(clean, (HostUpdateFinding{"a", "Alpha", 3, 1, true, "abc", std::nullopt, "github"}));
    QVERIFY(!clean.error() && !clean.retryNotBefore() && !clean.needsReconnect());

    const HostUpdateFinding& limited = check->skills[1];
    QCOMPARE(limited.sourceKind, std::optional<std::string>("github"));
    QCOMPARE(limited.failure,
             std::optional(EngineError::host("rate_limited", "slow down", false, std::nullopt,
                                             json(R"({"retryNotBefore": 1700003600})"))));
    QCOMPARE(limited.retryNotBefore(), std::optional(seconds(1700003600)));

    const HostUpdateFinding& missing = check->skills[2];
    QCOMPARE(missing.sourceKind, std::nullopt);
    QVERIFY(!missing.retryNotBefore());
    QCOMPARE(missing.failure->message(), std::string());
    // Without a source kind a missing source is GitHub's.
    QCOMPARE(missing.error(), std::optional<std::string>(
                                  "GitHub couldn\u2019t find that repository, folder or revision. A private repository "
                                  "needs a GitHub connection in Settings \u2192 Import. Nothing was changed."));

    const HostUpdateFinding& refused = check->skills[3];
    QCOMPARE((HostUpdateFinding{refused.id, refused.name, refused.changedFiles, refused.conflicts, refused.hasBaseline}),
             (HostUpdateFinding{"d", "", 0, 0, false}));
    QVERIFY(refused.needsReconnect());
    QCOMPARE(refused.failure->data(), JSONValue());
  }
};

RUROZ_TEST(HostUpdatesTest)
#include "host_updates_test.moc"
