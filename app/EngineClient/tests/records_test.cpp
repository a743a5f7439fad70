// Typed records: strict reading and its exact failure texts, and the records
// of a real host's replies.
#include <QTest>
#include <ctime>

#include "fake_host.h"
#include "qtest_main.h"
#include "real_host.h"
#include "ruroz_engine_client/host_records.h"
#include "zevaved_testsupport/cloud_standin.h"

using namespace fake_host;
using ruroz::EngineClient;
using ruroz::EngineError;
using ruroz::HostLoginState;
using ruroz::HostReview;
using ruroz::HostStatus;
namespace fs = std::filesystem;

namespace {

JSONValue account() {
  return JSONValue::object({{"signedIn", false},
                            {"account", nullptr},
                            {"deviceId", nullptr},
                            {"scopes", JSONValue::array()},
                            {"signInRequired", false},
                            {"cleanupUnconfirmed", false},
                            {"vault", "unavailable"},
                            {"vaultInitialized", false},
                            {"vaultEmpty", nullptr},
                            {"vaultError", nullptr}});
}

JSONValue snapshot() {
  JSONValue::Object sync{{"paused", false},
                         {"attached", nullptr},
                         {"failureCode", nullptr},
                         {"lastCompletedAt", 1500},
                         {"nextAttemptAt", nullptr},
                         {"skills", JSONValue::array({JSONValue::object(
                                        {{"skillId", "k"},
                                         {"status", "installed"},
                                         {"failureDetail", "x"},
                                         {"local", JSONValue::object({{"root", "/r/"}, {"name", "n"}})}})})},
                         {"cloud", JSONValue::array()},
                         {"pending", JSONValue::array()},
                         {"retained", JSONValue::array()}};
  JSONValue::Object top{{"host", JSONValue::object({{"pid", 4242.0}, {"version", "1"}, {"profile", "default"},
                                                    {"libraryHome", "/l"}})},
                        {"account", account()},
                        {"deviceRecoveryRequired", false},
                        {"running", false},
                        {"eventCursor", 3},
                        {"session", "s"},
                        {"sync", JSONValue(sync)}};
  return top;
}

}  // namespace

class RecordsTest : public QObject {
  Q_OBJECT
  real_host::Sandbox sandbox;

 private slots:
  void init() { sandbox.setUp(); }
  void cleanup() { sandbox.tearDown(); }

  void statusSnapshotReading() {
    auto read = HostStatus::read(snapshot());
    QVERIFY(read);
    QCOMPARE(read->host.pid, 4242);
    QCOMPARE(read->sync.skills.at(0).local->path(), "/r/n");
    QCOMPARE(read->sync.lastCompleted(), std::optional<double>(1.5));
    QVERIFY(!read->offline);
    struct Case {
      std::vector<std::string> path;
      JSONValue value;
      bool reads;
    };
    const Case cases[] = {
        {{"offline"}, "true", false},
        {{"offline"}, nullptr, true},
        {{"host", "pid"}, 4242.5, false},
        {{"eventCursor"}, -1, false},
        {{"sync", "pending"}, nullptr, false},
        {{"sync", "lastCompletedAt"}, nullptr, true},
        {{"account", "scopes"}, nullptr, false},
        {{"account", "deviceId"}, nullptr, true},
        {{"sync", "cloud"}, JSONValue::array({JSONValue::object({{"skillId", "k"}})}), false},
    };
    for (const auto& c : cases) {
      JSONValue::Object top = *snapshot().asObject();
      if (c.path.size() == 1) {
        if (c.value.isNull() && c.path[0] != "offline") top.erase(c.path[0]);
        else top[c.path[0]] = c.value;
      } else {
        JSONValue::Object inner = *top[c.path[0]].asObject();
        if (c.value.isNull() && c.path[1] != "lastCompletedAt" && c.path[1] != "deviceId") inner.erase(c.path[1]);
        else inner[c.path[1]] = c.value;
        top[c.path[0]] = JSONValue(inner);
      }
      QVERIFY2(bool(HostStatus::read(JSONValue(top))) == c.reads, c.path.back().c_str());
    }
  }

  void statusReadsEveryPage() {
    // The skills come in two pages; the status is one snapshot of both.
    auto page = [](std::string_view id, JSONValue next) {
      JSONValue::Object top = *snapshot().asObject();
      JSONValue::Object sync = *top["sync"].asObject();
      sync["skills"] = JSONValue::array({JSONValue::object({{"skillId", id}, {"status", "installed"}})});
      top["sync"] = JSONValue(std::move(sync));
      top["next"] = std::move(next);
      return JSONValue(std::move(top));
    };
    FakeHost host([&](int fd, int) {
      if (!welcome(host, fd)) return;
      while (auto request = readFrame(fd)) {
        host.record(*request);
        const bool later = (*request)["params"]["after"].string() == "k1";
        writeFrame(fd, JSONValue::object({{"id", (*request)["id"]}, {"result", later ? page("k2", nullptr) : page("k1", "k1")}}));
      }
    });
    EngineClient client(configuration(host));
    auto status = client.status();
    QVERIFY2(status, status ? "" : status.error().message().c_str());
    QCOMPARE(status->sync.skills.size(), std::size_t{2});
    QCOMPARE(status->sync.skills.at(1).skillId, "k2");
    std::vector<JSONValue> params;
    for (const auto& f : host.frames())
      if (f["method"].string() == "status.snapshot") params.push_back(f["params"]);
    QVERIFY((params == std::vector<JSONValue>{JSONValue::object(), JSONValue::object({{"after", "k1"}})}));
  }

  void typedCallsFailWithTheMethodsText() {
    FakeHost host([&](int fd, int) {
      if (!welcome(host, fd)) return;
      while (auto request = readFrame(fd)) {
        host.record(*request);
        const auto method = *(*request)["method"].string();
        JSONValue result = JSONValue::object({{"unexpected", true}});
        if (method == "auth.login.wait") result = JSONValue::object({{"state", "expired"}});
        if (method == "auth.login.cancel")
          result = JSONValue::object({{"cancelled", false}, {"result", JSONValue::object({{"state", "expired"}})}});
        if (method == "review.importFolder") result = JSONValue::object({{"kind", "importFolder"}, {"reviewToken", "t"}, {"expiresAt", 1.5}});
        if (method == "auth.logout") result = JSONValue::object({{"serverRevocationConfirmed", "true"}});
        writeFrame(fd, JSONValue::object({{"id", (*request)["id"]}, {"result", result}}));
      }
    });
    EngineClient client(configuration(host));
    auto shape = [](std::string m) { return EngineError::protocolViolation("the host's answer to " + m + " has an unexpected shape"); };
    QVERIFY(client.status().error() == shape("status.snapshot"));
    QVERIFY(client.authStatus().error() == shape("auth.status"));
    QVERIFY(client.beginSignIn("laptop", "standard").error() == shape("auth.login.begin"));
    QVERIFY(client.waitForSignIn("a", 300).error() == EngineError::protocolViolation("unknown sign-in state"));
    QVERIFY(client.cancelSignIn("a").error() == EngineError::protocolViolation("unknown sign-in state"));
    QVERIFY(client.review("review.importFolder", JSONValue::object()).error() ==
            EngineError::protocolViolation("the host's review is incomplete"));
    QCOMPARE(*client.signOut(), false);
    (void)client.beginSignIn("laptop", "publishing");
    (void)client.waitForSignIn("a", 20);
    // What was sent: the grant only when not standard, the wait capped at 60.
    std::vector<JSONValue> params;
    for (const auto& f : host.frames())
      if (f["method"].string() == "auth.login.begin" || f["method"].string() == "auth.login.wait") params.push_back(f["params"]);
    QCOMPARE(params.size(), std::size_t{4});
    QVERIFY((params[0] == JSONValue::object({{"mode", "browser"}, {"deviceName", "laptop"}})));
    QVERIFY((params[1] == JSONValue::object({{"attemptId", "a"}, {"timeoutSeconds", 60}})));
    QVERIFY((params[2] == JSONValue::object({{"mode", "browser"}, {"deviceName", "laptop"}, {"grant", "publishing"}})));
    QVERIFY((params[3] == JSONValue::object({{"attemptId", "a"}, {"timeoutSeconds", 20}})));
  }

  void signInStates() {
    const auto identity = JSONValue::object({{"accountId", "a"}, {"displayName", "A"}});
    HostLoginState complete;
    complete.kind = HostLoginState::Kind::complete;
    complete.account = {"a", "A", std::nullopt};
    complete.deviceID = "dev";
    HostLoginState failed;
    failed.kind = HostLoginState::Kind::failed;
    failed.code = "failed";
    const std::pair<JSONValue, std::optional<HostLoginState>> states[] = {
        {JSONValue::object({{"state", "pending"}}), HostLoginState{}},
        {JSONValue::object({{"state", "complete"}, {"account", identity}, {"device_id", "dev"}}), complete},
        {JSONValue::object({{"state", "complete"}, {"account", JSONValue::object({{"accountId", "a"}})}}), std::nullopt},
        {JSONValue::object({{"state", "failed"}}), failed},
        {JSONValue::object({{"state", 1}}), std::nullopt},
    };
    for (const auto& [value, expected] : states) {
      auto read = HostLoginState::read(value, "auth.login.wait");
      QCOMPARE(bool(read), bool(expected));
      if (expected) QVERIFY(*read == *expected);
    }
    using Cancel = std::pair<JSONValue, std::optional<HostLoginState>>;
    const Cancel cancels[] = {
        {JSONValue::object({{"cancelled", true}, {"result", JSONValue::object({{"state", "failed"}})}}), std::nullopt},
        {JSONValue::object({{"cancelled", false}, {"result", JSONValue::object({{"state", "complete"}, {"account", identity}, {"deviceId", "dev"}})}}),
         complete},
        {JSONValue::object({{"cancelled", false}, {"state", "unknown"}}), std::nullopt},
        {JSONValue::object(), std::nullopt},
    };
    for (const auto& [value, expected] : cancels) QVERIFY(*ruroz::readCancelReply(value) == expected);
    QVERIFY(ruroz::readSignOutReply(JSONValue::object({{"serverRevocationConfirmed", true}})));
    ruroz::HostAccountStatus status;
    status.scopes = {"skills:publish"};
    QVERIFY(status.canPublish());
    status.scopes = {"Skills:Publish"};
    QVERIFY(!status.canPublish());
  }

  void reviewReading() {
    const auto file = [](std::string path, JSONValue size) {
      return JSONValue::object({{"path", path}, {"size", size}, {"executable", false}, {"sha256", "h"}});
    };
    const auto base = [&](JSONValue files, JSONValue extra = {}) {
      return JSONValue::object({{"kind", "edit"}, {"reviewToken", "t"}, {"expiresAt", 100}, {"files", files},
                                {"bundleHash", 5}, {"ignored", JSONValue::array({"a", 1, "b"})}, {"extra", extra}});
    };
    auto ok = HostReview::read(base(JSONValue::array({file("x", 2), file("y", 3)})));
    QVERIFY(ok);
    QCOMPARE(ok->totalBytes(), 5);
    QVERIFY(!ok->bundleHash);
    QVERIFY((ok->notSynced() == std::vector<std::string>{"a", "b"}));
    auto broken = HostReview::read(base(JSONValue::array({file("x", 2), JSONValue::object({{"path", "y"}})})));
    QVERIFY(broken && broken->files.empty());
    QVERIFY(!(*HostReview::read(base({}, 1)) == *HostReview::read(base({}, 2))));
    for (const JSONValue& expires : {JSONValue(1.5), JSONValue("2026-01-01"), JSONValue()}) {
      auto bad = HostReview::read(JSONValue::object({{"kind", "edit"}, {"reviewToken", "t"}, {"expiresAt", expires}}));
      QVERIFY(bad.error() == EngineError::protocolViolation("the host's review is incomplete"));
    }
  }

  void realHostReplies() {
    EngineClient client(sandbox.configuration(sandbox.launcher()));
    auto status = client.status();
    if (client.welcome()) sandbox.pids.insert(static_cast<pid_t>(client.welcome()->hostPID));
    QVERIFY2(status, status ? "" : status.error().message().c_str());
    QCOMPARE(status->host.pid, client.welcome()->hostPID);
    QCOMPARE(status->host.profile, "default");
    QVERIFY(!status->account.signedIn);
    auto auth = client.authStatus();
    QVERIFY2(auth, auth ? "" : auth.error().message().c_str());
    QVERIFY(!auth->issuer.empty());
    QVERIFY(!auth->clientId.empty());
    QVERIFY(auth->account == status->account || !auth->account.signedIn);
  }

  // A browser sign-in through the loopback cloud stand-in, with curl playing
  // the browser that follows the authorization page to the host's callback.
  void browserSignIn() {
    auto standin = zevaved_testsupport::CloudStandIn::start();
    QVERIFY2(standin, standin ? "" : standin.error().c_str());
    auto config = sandbox.configuration(std::nullopt);
    fs::create_directories(config.profile.stateDirectory);
    std::ofstream(fs::path(config.profile.stateDirectory) / "profile.json")
        << "{\"issuer\": \"" << (*standin)->origin() << "\", \"vault\": \"passphrase\"}";
    sandbox.extraVariables["ZEVAVED_ALLOW_LOOPBACK_ISSUER"] = "1";
    sandbox.extraVariables["ZEVAVED_TEST_SIGNIN_SECOND_MS"] = "20";
    EngineClient client(sandbox.configuration(sandbox.launcher()));
    auto unlocked = client.call("vault.unlock", JSONValue::object({{"passphrase", "correct horse battery"}, {"create", true}}));
    if (client.welcome()) sandbox.pids.insert(static_cast<pid_t>(client.welcome()->hostPID));
    QVERIFY2(unlocked, unlocked ? "" : unlocked.error().message().c_str());

    auto attempt = client.beginSignIn("laptop", "standard");
    QVERIFY2(attempt, attempt ? "" : attempt.error().message().c_str());
    QCOMPARE(attempt->mode, "browser");
    QVERIFY(attempt->authorizationUrl && attempt->authorizationUrl->starts_with((*standin)->origin()));
    const std::string browse = "curl -s -o /dev/null -L '" + *attempt->authorizationUrl + "'";
    QCOMPARE(std::system(browse.c_str()), 0);
    std::optional<HostLoginState> state;
    QVERIFY(real_host::eventually(
        [&] {
          auto s = client.waitForSignIn(attempt->attemptId, 5);
          if (s && s->kind != HostLoginState::Kind::pending) state = *s;
          return state.has_value();
        },
        std::chrono::seconds(30)));
    QVERIFY(state->kind == HostLoginState::Kind::complete);
    QCOMPARE(state->account.displayName, "Stand-in User");
    QVERIFY(!state->deviceID.empty());

    auto auth = client.authStatus();
    QVERIFY(auth && auth->account.signedIn);
    QCOMPARE(auth->account.deviceId, std::optional<std::string>(state->deviceID));
    QCOMPARE(auth->issuer, (*standin)->origin());
    QVERIFY(client.cancelSignIn(attempt->attemptId) == ruroz::EngineResult<std::optional<HostLoginState>>(std::nullopt));
    QVERIFY(client.signOut());
    QVERIFY(!client.authStatus()->account.signedIn);
  }

  // An importFolder review read from a real host and applied by its token.
  void reviewAppliedByToken() {
    const fs::path draft = sandbox.root / "drafts/Note";
    fs::create_directories(draft);
    std::ofstream(draft / "SKILL.md") << "---\nname: note\ndescription: A note.\n---\nBody\n";
    std::ofstream(draft / "notes.txt") << "kept";
    EngineClient client(sandbox.configuration(sandbox.launcher()));
    auto review = client.review("review.importFolder",
                                JSONValue::object({{"path", draft.string()}, {"agents", JSONValue::array({"claude"})}}));
    if (client.welcome()) sandbox.pids.insert(static_cast<pid_t>(client.welcome()->hostPID));
    QVERIFY2(review, review ? "" : review.error().message().c_str());
    QCOMPARE(review->kind, "importFolder");
    QCOMPARE(review->files.size(), std::size_t{2});
    QCOMPARE(review->totalBytes(), static_cast<std::int64_t>(fs::file_size(draft / "SKILL.md") + 4));
    QVERIFY(review->bundleHash && review->bundleHash->size() == 64);
    QVERIFY(review->expiresAt > std::time(nullptr));
    auto applied = client.apply(*review);
    QVERIFY2(applied, applied ? "" : applied.error().message().c_str());
    const auto installed = (*applied)["installed"].string();
    QVERIFY(installed && fs::exists(fs::path(*installed) / "notes.txt"));
    // The token is single-use.
    QCOMPARE(client.apply(*review).error().code(), "review_stale");
  }
};

RUROZ_TEST(RecordsTest)
#include "records_test.moc"
