// The status snapshot mapped into sync records, reading reviewed files window
// by window, and the bundle assembled from them.
#include <QTest>
#include <functional>

#include "qtest_main.h"
#include "ruroz_native_account/host_sync_mapping.h"
#include "zevaved_contracts/manifest.h"

using ruroz::EngineError;
using ruroz::EngineResult;
using ruroz::HostReview;
using ruroz::HostSyncMapping;
using ruroz::JSONValue;

namespace {

// Answers with the scripted replies in turn and records each offset asked.
struct ScriptedReader {
  std::vector<EngineResult<JSONValue>> replies;
  std::vector<std::pair<std::string, std::int64_t>> asked;

  HostSyncMapping::ChunkReader reader() {
    return [this](const std::string& path, std::int64_t offset) -> EngineResult<JSONValue> {
      asked.emplace_back(path, offset);
      if (asked.size() > replies.size()) return std::unexpected(EngineError::protocolViolation("script exhausted"));
      return replies[asked.size() - 1];
    };
  }
};

std::string readOutcome(const EngineResult<std::string>& r) { return r ? "bytes " + *r : r.error().message(); }

using ruroz::HostSnapshot;

std::string joinedTexts(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += (out.empty() ? "" : ",") + t;
  return out;
}

std::string milliseconds(const std::optional<ruroz::Date>& date) {
  if (!date) return "none";
  return std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>(date->time_since_epoch()).count());
}

std::string identity(const HostSnapshot& s) {
  if (!s.identity) return "signed out";
  return s.identity->accountId + "|" + s.identity->displayName + "|" + s.identity->status;
}

std::string firstSkill(const HostSnapshot& s) {
  const auto& skill = s.status.skills().at(0);
  const auto& identity = skill.localIdentity;
  const std::string local = identity ? identity->id + "@" + identity->path : "no local";
  return skill.cloudID() + " " + local + " enabled=" + (skill.enabled ? "1" : "0") +
         " base=" + std::to_string(skill.base.version()) + "/" + skill.base.revisionId().value_or("-") +
         " status=" + std::string(ruroz::name(skill.status));
}

std::string firstCloud(const HostSnapshot& s) {
  const auto& cloud = s.status.cloudLibrary().at(0);
  return cloud.metadata.displayName + " owner=" + cloud.owner.kind + " updatedAt=" + cloud.updatedAt +
         " description=" + cloud.metadata.description;
}

std::string firstPending(const HostSnapshot& s) {
  const auto& op = s.status.pending().at(0);
  return op.id + " " + std::string(ruroz::SyncPendingOperation::name(op.kind())) +
         " keys=" + std::to_string(op.keys().size()) + " step=" + std::to_string(op.step) +
         " base=" + std::to_string(op.base().version()) +
         " metadata=" + (op.metadata() ? op.metadata()->displayName : std::string("none"));
}

std::string flags(const HostSnapshot& s) {
  return std::string(s.signInRequired ? "signInRequired " : "") + (s.cleanupUnconfirmed ? "cleanupUnconfirmed " : "") +
         (s.deviceRecoveryRequired ? "deviceRecoveryRequired " : "") + (s.offline ? "offline " : "") +
         (s.groupDetachRequiresRecovery ? "groupDetachRequiresRecovery " : "") + "session=" +
         s.session.value_or("none");
}

std::string status(const HostSnapshot& s) {
  const auto& st = s.status;
  return std::string("account=") + (st.account() ? st.account()->accountID() : "none") +
         " lists=" + std::to_string(st.skills().size()) + std::to_string(st.cloudLibrary().size()) +
         std::to_string(st.pending().size()) + std::to_string(st.retained().size()) +
         " paused=" + (st.paused() ? "1" : "0") + " running=" + (st.running() ? "1" : "0") +
         " last=" + milliseconds(st.lastCompletedAt()) + " next=" + milliseconds(st.nextAttemptAt()) +
         " failure=" + st.failureCode().value_or("none");
}

std::string readFailure(const ruroz::SyncReadError& error) {
  if (const auto* record = std::get_if<ruroz::RecordError>(&error)) return "unreadable " + record->path;
  return std::get<ruroz::SyncFailure>(error).kind == ruroz::SyncFailure::Kind::protocolViolation
             ? "protocolViolation"
             : "other sync failure";
}

}  // namespace

class HostSyncMappingTest : public QObject {
  Q_OBJECT

 private slots:
  void snapshot() {
    const std::string account = R"("accountID": "11111111-1111-4111-8111-111111111111")";
    const std::string device = R"("deviceID": "22222222-2222-4222-8222-222222222222")";
    const std::string cloud =
        R"("skillId": "c1", "version": 3, "currentRevisionId": "r3", "state": "active")";
    struct Case {
      const char* name;
      std::string json;
      std::function<std::string(const HostSnapshot&)> aspect;
      std::string expected;  // the aspect, or "fails: ..." when the mapping fails
    };
    const Case cases[] = {
        {"signed in without a string account id is signed out",
         R"({"account": {"signedIn": true, "account": {"accountId": 7, "displayName": "Ann"}}})", identity,
         "signed out"},
        {"signedIn missing is signed out", R"({"account": {"account": {"accountId": "a1"}}})", identity,
         "signed out"},
        {"identity defaults", R"({"account": {"signedIn": true, "account": {"accountId": "a1"}}})", identity,
         "a1||active"},
        {"identity as sent",
         R"({"account": {"signedIn": true, "account": {"accountId": "a1", "displayName": "Ann", "status": "locked"}}})",
         identity, "a1|Ann|locked"},
        {"scopes keep their strings only", R"({"account": {"scopes": ["sync", 3, null, "publish"]}})",
         [](const HostSnapshot& s) { return joinedTexts(s.scopes); }, "sync,publish"},
        {"no sync object gives the defaults, running from the top level", R"({"running": true})", status,
         "account=none lists=0000 paused=0 running=1 last=none next=none failure=none"},
        {"running inside sync is not read", R"({"sync": {"running": true, "paused": true}})", status,
         "account=none lists=0000 paused=1 running=0 last=none next=none failure=none"},
        {"dates in milliseconds, failure code",
         R"({"sync": {"lastCompletedAt": 250, "nextAttemptAt": 1700000000123, "failureCode": "offline"}})",
         status, "account=none lists=0000 paused=0 running=0 last=250 next=1700000000123 failure=offline"},
        {"a fractional or textual date is none", R"({"sync": {"lastCompletedAt": 1.5, "nextAttemptAt": "250"}})",
         status, "account=none lists=0000 paused=0 running=0 last=none next=none failure=none"},
        {"attached account", R"({"sync": {"attached": {)" + account + ", " + device + "}}}", status,
         "account=11111111-1111-4111-8111-111111111111 lists=0000 paused=0 running=0 last=none next=none "
         "failure=none"},
        {"an empty attached object fails the mapping", R"({"sync": {"attached": {}, "paused": true}})", status,
         "fails: protocolViolation"},
        {"an attached account with an unchecked device fails",
         R"({"sync": {"attached": {)" + account + R"(, "deviceID": "DEVICE"}}})", status,
         "fails: protocolViolation"},
        {"a skill without name, enabled or version",
         R"({"sync": {"skills": [{"skillId": "s1", "local": {"root": "/r", "localId": "l1"}, "status": "installed",
             "installedRevisionId": "r1"}]}})",
         firstSkill, "s1 no local enabled=1 base=0/r1 status=installed"},
        {"a skill's local identity joins root and name",
         R"({"sync": {"skills": [{"skillId": "s1", "local": {"root": "/r/", "name": "tidy", "localId": "l1"},
             "enabled": false, "version": 4, "status": "pending"}]}})",
         firstSkill, "s1 l1@/r/tidy enabled=0 base=4/- status=pending"},
        {"a skill with an unknown status fails the mapping",
         R"({"sync": {"skills": [{"skillId": "s1", "status": "gone"}]}})", status, "fails: unreadable status"},
        {"a skill without an id fails the mapping", R"({"sync": {"skills": [{"status": "pending"}]}})", status,
         "fails: unreadable cloudID"},
        {"a cloud skill without any name, owner or text date",
         R"({"sync": {"cloud": [{)" + cloud + R"(, "metadata": 5, "updatedAt": 17}]}})", firstCloud,
         "Skill owner=account updatedAt= description="},
        {"a cloud skill's name from its metadata",
         R"({"sync": {"cloud": [{)" + cloud +
             R"(, "metadata": {"displayName": "Tidy", "description": "d"}, "updatedAt": "2026-01-01T00:00:00Z"}]}})",
         firstCloud, "Tidy owner=account updatedAt=2026-01-01T00:00:00Z description=d"},
        {"a top-level display name comes first",
         R"({"sync": {"cloud": [{)" + cloud + R"(, "displayName": "Top", "metadata": {"description": 3}}]}})",
         firstCloud, "Top owner=account updatedAt= description="},
        {"a cloud page cursor is ignored", R"({"sync": {"cloud": [{)" + cloud + R"(}], "next": "page-2"}})",
         status, "account=none lists=0100 paused=0 running=0 last=none next=none failure=none"},
        {"a cloud skill with a given owner that does not read fails",
         R"({"sync": {"cloud": [{)" + cloud + R"(, "owner": {"accountId": "a1"}}]}})", status,
         "fails: unreadable owner.kind"},
        {"a cloud skill without a state fails",
         R"({"sync": {"cloud": [{"skillId": "c1", "version": 3, "currentRevisionId": "r3"}]}})", status,
         "fails: unreadable state"},
        {"an operation's keys are not read; metadata that is no object is none",
         R"({"sync": {"pending": [{"operationId": "o1", "kind": "content", "keys": ["k"], "step": 2,
             "expectedBase": {"version": 5, "revisionId": "r5"}, "metadata": "x"}]}})",
         firstPending, "o1 content keys=0 step=2 base=5 metadata=none"},
        {"an operation's metadata object takes the fallback name",
         R"({"sync": {"pending": [{"operationId": "o1", "kind": "delete", "step": 1.5, "metadata": {}}]}})",
         firstPending, "o1 delete keys=0 step=0 base=0 metadata=Skill"},
        {"a retained operation of unknown kind fails",
         R"({"sync": {"retained": [{"operationId": "o1", "kind": "rename"}]}})", status, "fails: unreadable kind"},
        {"the flags and the session",
         R"({"account": {"signInRequired": true, "cleanupUnconfirmed": true}, "deviceRecoveryRequired": true,
             "offline": true, "groupDetachRequiresRecovery": true, "session": "s-1"})",
         flags,
         "signInRequired cleanupUnconfirmed deviceRecoveryRequired offline groupDetachRequiresRecovery "
         "session=s-1"},
        {"flags of another type are false",
         R"({"account": {"signInRequired": 1}, "offline": "yes", "session": 3})", flags, "session=none"},
    };
    for (const auto& c : cases) {
      auto value = JSONValue::parse(c.json);
      QVERIFY2(value, c.name);
      auto mapped = HostSyncMapping::snapshot(*value);
      const std::string got = mapped ? c.aspect(*mapped) : "fails: " + readFailure(mapped.error());
      QVERIFY2(got == c.expected, (std::string(c.name) + ": " + got).c_str());
    }
  }

  void metadata() {
    QCOMPARE(HostSyncMapping::metadata(JSONValue("x"), "Name"),
             JSONValue::object({{"displayName", "Name"}, {"description", ""}, {"provenance", JSONValue::object()}}));
    const auto provenance = JSONValue::object({{"author", "Ann"}});
    const auto given = JSONValue::object({{"displayName", "Tidy"}, {"description", "d"}, {"provenance", provenance}});
    QCOMPARE(HostSyncMapping::metadata(given, "Name"), given);
  }

  void readFile() {
    using O = std::vector<std::int64_t>;
    const auto stale = EngineError::host("review_stale", "review again", false);
    struct Case {
      const char* name;
      std::int64_t size;
      std::vector<EngineResult<JSONValue>> replies;
      std::string expected;
      O offsets;
    };
    const Case cases[] = {
        {"whole text", 5, {JSONValue::object({{"text", "hello"}, {"complete", true}})}, "bytes hello", {0}},
        {"base64 windows append",
         6,
         {JSONValue::object({{"base64", "YWJj"}, {"complete", false}}),
          JSONValue::object({{"base64", "ZGVm"}, {"complete", true}})},
         "bytes abcdef",
         {0, 3}},
        {"no content at size 0", 0, {JSONValue::object({{"complete", true}})}, "bytes ", {0}},
        {"no content above 0",
         3,
         {JSONValue::object({{"complete", true}})},
         std::string(HostSyncMapping::noContent),
         {0}},
        {"undecodable base64", 3, {JSONValue::object({{"base64", "YW J"}})}, std::string(HostSyncMapping::noContent), {0}},
        {"complete missing ends the read", 6, {JSONValue::object({{"base64", "YWJj"}})}, "bytes abc", {0}},
        {"no progress",
         6,
         {JSONValue::object({{"base64", "YWJj"}, {"complete", false}}),
          JSONValue::object({{"base64", ""}, {"complete", false}})},
         std::string(HostSyncMapping::noProgress),
         {0, 3}},
        {"a text that does not advance",
         6,
         {JSONValue::object({{"text", "abc"}, {"complete", false}}),
          JSONValue::object({{"text", "abc"}, {"complete", false}})},
         std::string(HostSyncMapping::noProgress),
         {0, 3}},
        {"past the size", 2, {JSONValue::object({{"base64", "YWJj"}, {"complete", false}})},
         std::string(HostSyncMapping::pastSize), {0}},
        {"reader error unchanged", 3, {std::unexpected(stale)}, "review again", {0}},
    };
    for (const auto& c : cases) {
      ScriptedReader script{c.replies, {}};
      auto result = HostSyncMapping::readFile("docs/a.md", c.size, script.reader());
      QVERIFY2(readOutcome(result) == c.expected, (std::string(c.name) + ": " + readOutcome(result)).c_str());
      if (!result && c.expected != "review again") QCOMPARE(result.error().code(), std::string("protocol_violation"));
      O offsets;
      for (const auto& [path, offset] : script.asked) offsets.push_back(offset);
      QVERIFY2(offsets == c.offsets, c.name);
    }
  }

  void bundle() {
    auto file = [](std::string path, const std::string& bytes) {
      return HostReview::File{std::move(path), static_cast<std::int64_t>(bytes.size()), false,
                              zevaved_contracts::sha256_hex(bytes)};
    };
    // Files are read in the review's order; the bundle is sorted by path.
    ScriptedReader script{{JSONValue::object({{"text", "tool"}, {"complete", true}}),
                           JSONValue::object({{"text", "# doc"}, {"complete", true}})},
                          {}};
    auto built = HostSyncMapping::bundle({file("tool.sh", "tool"), file("SKILL.md", "# doc")}, script.reader());
    QVERIFY(built);
    QCOMPARE(script.asked[0].first, std::string("tool.sh"));
    QCOMPARE(built->manifest.files[0].path, std::string("SKILL.md"));
    QCOMPARE(built->contents, (std::vector<std::string>{"# doc", "tool"}));

    ScriptedReader wrong{{JSONValue::object({{"text", "# dog"}})}, {}};
    auto refused = HostSyncMapping::bundle({file("SKILL.md", "# doc")}, wrong.reader());
    QVERIFY(!refused);
    QCOMPARE(std::get<ruroz::SyncFailure>(refused.error()).text, std::string("File digest mismatch"));

    ScriptedReader none{{}, {}};
    auto empty = HostSyncMapping::bundle({}, none.reader());
    QVERIFY(none.asked.empty());
    QCOMPARE(std::get<ruroz::SyncFailure>(empty.error()).text, std::string("Invalid manifest or missing SKILL.md"));
  }
};

RUROZ_TEST(HostSyncMappingTest)
#include "host_sync_mapping_test.moc"
