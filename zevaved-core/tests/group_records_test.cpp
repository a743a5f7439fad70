// Group, hosted-publication and share records: forms, refusals, defaults and
// the order in which their maps and kept values are written.
#include <gtest/gtest.h>

#include <string>

#include "record_forms.h"
#include "zevaved_core/sync/groups.h"
#include "zevaved_core/sync/hosted.h"
#include "zevaved_core/sync/shares.h"

namespace json = zevaved_contracts::json;
namespace groups = zevaved_core::sync::groups;
namespace hosted = zevaved_core::sync::hosted;
namespace shares = zevaved_core::sync::shares;
using record_forms::check;
using record_forms::refusal;
using record_forms::S;

namespace {

const std::string kKeyRecord = R"({"groupId":"g","collectionId":"c"})";
const std::string kSubscription = R"({"collectionId":"c","groupId":"g","accountId":"a","version":3,)"
                                  R"("policy":"automatic_published","desiredReleaseId":"R","acceptedAt":"t"})";
const std::string kEntry = R"({"skillId":"s","revisionId":"r","installName":"n","path":"/p/n","bundleHash":"h"})";
const std::string kEmptyConnection = R"({"links":[],"codexOff":[],"notConnected":[]})";
const std::string kCollectionRecord =
    R"({"key":)" + kKeyRecord + R"(,"subscription":)" + kSubscription +
    R"(,"destination":"/dest","agents":[{"a":1,"supportsSeparateRoot":true}],"approved":true,"appliedReleaseId":"R",)"
    R"("status":"updated","failureCode":null,"rolloutVersion":-1,"entries":[)" + kEntry +
    R"(],"unmanaged":[],"pendingApply":{"releaseId":"R","targets":{"a":"x"}},"connect":{"claude":true,"codex":false},)"
    R"("connection":)" + kEmptyConnection + "}";
const std::string kOperationRecord =
    R"({"id":"o","key":)" + kKeyRecord +
    R"(,"kind":"subscribe","body":{"acceptedReleaseId":"R","consent":true,"expectedVersion":3,"policy":"automatic_published"},)"
    R"("uncertain":false,"blocked":null})";
const std::string kShareRecord =
    R"({"groupId":"g","skillId":"s","revisionId":"r","publicConsent":false,"shareId":"h","operationId":"o"})";
const std::string kReceipt =
    R"({"operationId":"o","method":"POST","path":"/p","status":201,"completedAt":"c","responseAvailable":true})";
const std::string kReconciliation = R"({"receipt":)" + kReceipt + R"(,"current":{"a":[1.0]},"outcome":"applied"})";
const std::string kHosted =
    R"({"id":"o","publicationId":"p","kind":"publish","method":"POST","path":"/publications/p/publish","body":"{}",)"
    R"("sourceHash":"h","draft":{"a":{"b":1}},"sourceManifest":"{\"files\":[]}","uncertain":false,"completed":true,)"
    R"("blocked":null,"responseStatus":201,"response":"{\"ok\":true}","reconciled":)" + kReconciliation + "}";

}  // namespace

TEST(GroupRecords, Forms) {
  check<groups::CollectionKey>({kKeyRecord, R"(["g","c"])", {"groupId", "collectionId"}, {{"groupId", S}, {"collectionId", S}}});
  check<groups::ReleaseEntry>({R"({"skillId":"s","revisionId":"r","installName":"n"})", R"(["s","r","n"])",
                               {"skillId", "revisionId", "installName"}, {{"installName", S}}});
  check<groups::Release>({
      R"({"releaseId":"R","groupId":"g","collectionId":"c","sequence":4,"entries":[{"skillId":"s","revisionId":"r",)"
      R"("installName":"n"}],"notes":"","publishedAt":"p","reviewId":"v","rollbackOfReleaseId":null})",
      R"(["R","g","c",4,[["s","r","n"]],"","p","v",null])",
      {"releaseId", "groupId", "collectionId", "sequence", "entries", "notes", "publishedAt", "reviewId"},
      {{"sequence", "i64"}, {"entries", "a sequence"}, {"notes", S}, {"rollbackOfReleaseId", S}},
  });
  check<groups::Collection>({R"({"collectionId":"c","groupId":"g","version":2,"currentReleaseId":"R"})",
                             R"(["c","g",2,"R"])", {"collectionId", "groupId", "version"},
                             {{"version", "i64"}, {"currentReleaseId", S}}});
  check<groups::Rollout>({
      R"({"deviceId":"d","collectionId":"c","version":1,"desiredReleaseId":"R","appliedReleaseId":null,)"
      R"("status":"pending","failureCode":"local_edits"})",
      R"(["d","c",1,"R",null,"pending","local_edits"])",
      {"deviceId", "collectionId", "version", "desiredReleaseId", "status"},
      {{"version", "i64"}, {"appliedReleaseId", S}, {"failureCode", S}},
  });
  check<groups::Subscription>({kSubscription, R"(["c","g","a",3,"automatic_published","R","t"])",
                               {"collectionId", "groupId", "accountId", "version", "policy", "desiredReleaseId", "acceptedAt"},
                               {{"accountId", S}, {"version", "i64"}, {"policy", S}}});
  check<groups::OwnedEntry>({kEntry, R"(["s","r","n","/p/n","h"])",
                             {"skillId", "revisionId", "installName", "path", "bundleHash"}, {{"path", S}}});
  check<groups::PendingPlacement>({R"({"releaseId":"R","targets":{"a":"x","b":"y"}})", R"(["R",{"b":"y","a":"x"}])",
                                   {"releaseId", "targets"}, {{"releaseId", S}, {"targets", "a map"}}});
  check<groups::LocalCollection>({
      kCollectionRecord,
      "",
      {"key", "subscription", "approved", "status", "rolloutVersion", "entries"},
      {{"key", "struct CollectionKey"}, {"subscription", "struct Subscription"}, {"destination", S},
       {"agents", "a sequence"}, {"approved", "a boolean"}, {"appliedReleaseId", S}, {"status", S},
       {"failureCode", S}, {"rolloutVersion", "i64"}, {"entries", "a sequence"}, {"unmanaged", "a sequence"},
       {"pendingApply", "struct PendingPlacement"}, {"connect", "struct Agents"}, {"connection", "struct Connection"}},
  });
  check<groups::GroupOperation>({
      kOperationRecord,
      R"(["o",["g","c"],"subscribe",{"policy":"automatic_published","consent":true,"expectedVersion":3,"acceptedReleaseId":"R"}])",
      {"id", "key", "kind", "body"},
      {{"id", S}, {"key", "struct CollectionKey"}, {"kind", S}, {"uncertain", "a boolean"}, {"blocked", S}},
  });
  check<groups::GroupState>({
      R"({"continuityLost":true,"collections":{"g/c":)" + kCollectionRecord + R"(},"queue":[)" + kOperationRecord +
          R"(],"retained":[],"pendingShares":[)" + kShareRecord + "]}",
      "[true,{\"g/c\":" + kCollectionRecord + "},[" + kOperationRecord + "],[],[" + kShareRecord + "]]",
      {},
      {{"continuityLost", "a boolean"}, {"collections", "a map"}, {"queue", "a sequence"},
       {"retained", "a sequence"}, {"pendingShares", "a sequence"}},
  });
  check<shares::ShareRequest>({
      kShareRecord,
      R"(["g","s","r",false,"h","o"])",
      {"groupId", "skillId", "revisionId", "publicConsent", "shareId", "operationId"},
      {{"groupId", S}, {"publicConsent", "a boolean"}, {"operationId", S}},
  });
  check<hosted::Reconciliation>({kReconciliation, "[" + kReceipt + R"(,{"a":[1.0]},"applied"])", {"outcome"},
                                 {{"receipt", "struct OperationReceipt"}, {"outcome", S}}});
  check<hosted::HostedOperation>({
      kHosted,
      "",
      {"id", "publicationId", "kind", "method", "path", "body"},
      {{"id", S}, {"publicationId", S}, {"kind", S}, {"method", S}, {"path", S}, {"body", S}, {"sourceHash", S},
       {"sourceManifest", S}, {"uncertain", "a boolean"}, {"completed", "a boolean"}, {"blocked", S},
       {"responseStatus", "u16"}, {"response", S}, {"reconciled", "struct Reconciliation"}},
  });
  check<hosted::HostedState>({R"({"operations":[)" + kHosted + "]}", "[[" + kHosted + "]]", {},
                              {{"operations", "a sequence"}}});
}

TEST(GroupRecords, Refusals) {
  struct Case { std::string what; std::string got; std::string expect; };
  const std::string six = R"({"key":)" + kKeyRecord + R"(,"subscription":)" + kSubscription +
                          R"(,"approved":false,"status":"pending","rolloutVersion":0,"entries":[]})";
  auto without = [](std::string text, const std::string& member) {
    text.erase(text.find(member), member.size());
    return text;
  };
  const std::string lc_array10 = "[" + kKeyRecord + "," + kSubscription + R"(,null,[],false,null,"pending",null,0,[]])";
  // Refusals made at a closing bracket are placed after it: the text's end.
  auto at_end = [](auto read, const std::string& text, const std::string& message) {
    return Case{message, read(text), message + " at line 1 column " + std::to_string(text.size())};
  };
  auto release = [](const std::string& t) { return refusal<groups::Release>(t); };
  auto local = [](const std::string& t) { return refusal<groups::LocalCollection>(t); };
  auto hosted_op = [](const std::string& t) { return refusal<hosted::HostedOperation>(t); };
  const std::string with_null_connection = six.substr(0, six.size() - 1) + R"(,"connection":null})";
  const std::string with_null_agents = six.substr(0, six.size() - 1) + R"(,"agents":null})";
  const Case cases[] = {
      {"key with only a collection", refusal<groups::CollectionKey>(R"({"collectionId":"c"})"),
       "missing field `groupId` at line 1 column 20"},
      {"release entry without installName",
       refusal<groups::Release>(R"({"releaseId":"R","entries":[{"skillId":"s","revisionId":"r"}]})"),
       "missing field `installName` at line 1 column 60"},
      at_end(release, R"(["R","g","c",4,[],"","p","v"])", "invalid length 8, expected struct Release with 9 elements"),
      {"release rollback twice",
       refusal<groups::Release>(R"({"rollbackOfReleaseId":null,"rollbackOfReleaseId":null})"),
       "duplicate field `rollbackOfReleaseId` at line 1 column 49"},
      {"subscription of six elements", refusal<groups::Subscription>(R"(["c","g","a",3,"p","R"])"),
       "invalid length 6, expected struct Subscription with 7 elements at line 1 column 23"},
      {"version past i64", refusal<groups::Collection>(R"({"version":9223372036854775808})"),
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 30"},
      {"version 1e3", refusal<groups::Collection>(R"({"version":1e3})"),
       "invalid type: floating point `1000.0`, expected i64 at line 1 column 14"},
      {"target that is a number", refusal<groups::PendingPlacement>(R"({"releaseId":"R","targets":{"a":1}})"),
       "invalid type: integer `1`, expected a string at line 1 column 33"},
      {"collection, six required keys", refusal<groups::LocalCollection>(six), "read"},
      at_end(local, without(without(six, R"(,"rolloutVersion":0)"), R"(,"entries":[])"),
             "missing field `rolloutVersion`"),
      at_end(local, without(without(six, R"("key":)" + kKeyRecord + ","), R"("status":"pending",)"), "missing field `key`"),
      {"collection of ten elements", refusal<groups::LocalCollection>(lc_array10), "read"},
      {"collection of nine elements",
       refusal<groups::LocalCollection>(lc_array10.substr(0, lc_array10.size() - 4) + "]"),
       "invalid length 9, expected struct LocalCollection with 14 elements at line 1 column " +
           std::to_string(lc_array10.size() - 3)},
      at_end(local, "[" + kKeyRecord + "," + kSubscription + ",null]",
             "invalid length 4, expected struct LocalCollection with 14 elements"),
      {"connection null", local(with_null_connection),
       "invalid type: null, expected struct Connection at line 1 column " + std::to_string(with_null_connection.size() - 1)},
      {"agents null", local(with_null_agents),
       "invalid type: null, expected a sequence at line 1 column " + std::to_string(with_null_agents.size() - 1)},
      {"operation without body", refusal<groups::GroupOperation>(R"({"id":"o","key":)" + kKeyRecord + R"(,"kind":"k"})"),
       "missing field `body` at line 1 column 62"},
      at_end([](const std::string& t) { return refusal<groups::GroupOperation>(t); }, R"(["o",["g","c"],"k"])",
             "invalid length 3, expected struct GroupOperation with 6 elements"),
      {"group state of six elements", refusal<groups::GroupState>("[false,{},[],[],[],1]"),
       "trailing characters at line 1 column 20"},
      {"group state a string", refusal<groups::GroupState>("\"x\""),
       "invalid type: string \"x\", expected struct GroupState at line 1 column 3"},
      {"operations null", refusal<hosted::HostedState>(R"({"operations":null})"),
       "invalid type: null, expected a sequence at line 1 column 18"},
      at_end(hosted_op, R"({"id":"o","publicationId":"p","kind":"k","method":"m","path":"/"})", "missing field `body`"),
      at_end(hosted_op, R"({"publicationId":"p","kind":"k","method":"m","path":"/"})", "missing field `id`"),
      {"uncertain null", refusal<hosted::HostedOperation>(R"({"uncertain":null})"),
       "invalid type: null, expected a boolean at line 1 column 17"},
      {"response status past u16", refusal<hosted::HostedOperation>(R"({"responseStatus":70000})"),
       "invalid value: integer `70000`, expected u16 at line 1 column 23"},
      {"hosted operation of nine elements",
       refusal<hosted::HostedOperation>(R"(["o","p","k","m","/","{}",null,null,null])"), "read"},
      at_end(hosted_op, R"(["o","p","k","m","/","{}",null,null])",
             "invalid length 8, expected struct HostedOperation with 15 elements"),
      {"reconciliation of two nulls", refusal<hosted::Reconciliation>("[null,null]"),
       "invalid length 2, expected struct Reconciliation with 3 elements at line 1 column 11"},
      {"reconciliation of two nulls and an outcome", refusal<hosted::Reconciliation>(R"([null,null,"unknown"])"),
       "read"},
      at_end([](const std::string& t) { return refusal<shares::ShareRequest>(t); },
             R"({"groupId":"g","skillId":"s","revisionId":"r","shareId":"h","operationId":"o"})",
             "missing field `publicConsent`"),
      {"consent as a string", refusal<shares::ShareRequest>(R"({"publicConsent":"true"})"),
       "invalid type: string \"true\", expected a boolean at line 1 column 23"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expect) << c.what;

  // From parsed values: no positions.
  auto rollout = groups::Rollout::from_value(*json::parse(R"({"deviceId":"d","collectionId":"c","version":1,)"
                                                          R"("desiredReleaseId":"R","appliedReleaseId":null})"));
  ASSERT_FALSE(rollout);
  EXPECT_EQ(rollout.error().text(), "missing field `status`");
  auto item = groups::Subscription::from_value(*json::parse(kSubscription));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->version, 3);
  EXPECT_EQ(groups::Subscription::field_of("acceptedAt"), 6u);
  EXPECT_EQ(groups::Subscription::field_of("GroupId"), 7u);
  EXPECT_EQ(groups::Rollout::field_of("failureCode"), 6u);
  EXPECT_EQ(groups::Rollout::field_of("x"), 7u);
}

TEST(GroupRecords, DefaultsAndWrittenOrder) {
  // A collection with only its required keys is written with all fourteen.
  const std::string six = R"({"key":)" + kKeyRecord + R"(,"subscription":)" + kSubscription +
                          R"(,"approved":false,"status":"pending","rolloutVersion":0,"entries":[]})";
  auto lc = groups::LocalCollection::deserialize(six);
  ASSERT_TRUE(lc);
  std::string out;
  ASSERT_TRUE(lc->serialize(out));
  EXPECT_EQ(out, R"({"key":)" + kKeyRecord + R"(,"subscription":)" + kSubscription +
                     R"(,"destination":null,"agents":[],"approved":false,"appliedReleaseId":null,"status":"pending",)"
                     R"("failureCode":null,"rolloutVersion":0,"entries":[],"unmanaged":[],"pendingApply":null,)"
                     R"("connect":null,"connection":)" + kEmptyConnection + "}");

  // Empty group states, from an object or an array, and their written form.
  for (const char* text : {"{}", "[]"}) {
    auto gs = groups::GroupState::deserialize(text);
    ASSERT_TRUE(gs) << text;
    EXPECT_TRUE(*gs == groups::GroupState{});
  }
  out.clear();
  ASSERT_TRUE(groups::GroupState{}.serialize(out, true));
  EXPECT_EQ(out, R"("groups":{"continuityLost":false,"collections":{},"queue":[],"retained":[],"pendingShares":[]})");

  // Collections are written by name; a repeated name keeps its second value.
  auto gs = groups::GroupState::deserialize(R"({"collections":{"b/2":)" + six + R"(,"a/1":)" + six + "}}");
  ASSERT_TRUE(gs) << gs.error().text();
  ASSERT_EQ(gs->collections.size(), 2u);
  EXPECT_EQ(gs->collections.begin()->first, "a/1");
  auto twice = groups::GroupState::deserialize(R"({"collections":{"n":)" + six + R"(,"n":)" +
                                               std::string(six).replace(six.find("pending"), 7, "stopped") + "}}");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->collections.at("n").status, "stopped");

  // A group operation: body null kept, absent flags defaulted, a body's
  // members written in byte order.
  auto ops = groups::GroupOperation::deserialize(
      R"([{"id":"o","key":["g","c"],"kind":"unsubscribe","body":null},)"
      R"({"id":"p","key":["g","c"],"kind":"subscribe","body":{"policy":"x","consent":true,"expectedVersion":1,"acceptedReleaseId":"R"}}])");
  ASSERT_TRUE(ops) << ops.error().text();
  out.clear();
  groups::GroupOperation::serialize(out, "queue", *ops, true);
  EXPECT_EQ(out, R"("queue":[{"id":"o","key":{"groupId":"g","collectionId":"c"},"kind":"unsubscribe","body":null,)"
                 R"("uncertain":false,"blocked":null},{"id":"p","key":{"groupId":"g","collectionId":"c"},"kind":"subscribe",)"
                 R"("body":{"acceptedReleaseId":"R","consent":true,"expectedVersion":1,"policy":"x"},"uncertain":false,"blocked":null}])");

  // Pending placement: null is none; targets keep the later of a repeated key.
  auto none = groups::PendingPlacement::deserialize("null");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  out.clear();
  groups::PendingPlacement::serialize(out, *none);
  EXPECT_EQ(out, "null");
  auto placement = groups::PendingPlacement::deserialize(R"({"releaseId":"R","targets":{"b":"x","a":"y","b":"z"}})");
  ASSERT_TRUE(placement && *placement);
  out.clear();
  groups::PendingPlacement::serialize(out, *placement);
  EXPECT_EQ(out, R"({"releaseId":"R","targets":{"a":"y","b":"z"}})");

  // Owned entries and releases.
  out.clear();
  groups::OwnedEntry::serialize(out, "unmanaged", {}, true);
  EXPECT_EQ(out, R"("unmanaged":[])");
  auto release = groups::Release::deserialize(
      R"({"releaseId":"R","groupId":"g","collectionId":"c","sequence":1,"entries":[],"notes":"","publishedAt":"p","reviewId":"v"})");
  ASSERT_TRUE(release);
  EXPECT_TRUE(release->entries.empty());
  EXPECT_FALSE(release->rollbackOfReleaseId);
  auto collection = groups::Collection::deserialize(
      R"({"collectionId":"c","groupId":"g","version":1,"name":"N","description":{"x":[1]}})");
  ASSERT_TRUE(collection);
  EXPECT_FALSE(collection->currentReleaseId);

  // Hosted state: empty forms, a minimal operation, a draft written sorted.
  for (const char* text : {"{}", R"({"operations":[]})"}) {
    auto hs = hosted::HostedState::deserialize(text);
    ASSERT_TRUE(hs) << text;
    out.clear();
    hs->serialize(out);
    EXPECT_EQ(out, R"(,"hosted":{"operations":[]})");
  }
  auto hs = hosted::HostedState::deserialize(
      R"({"operations":[{"id":"o","publicationId":"p","kind":"draft","method":"PUT","path":"/publications/p/draft",)"
      R"("body":"{}","draft":{"b":1,"a":2}},{"id":"q","publicationId":"p","kind":"review","method":"POST",)"
      R"("path":"/x","body":"","draft":null,"reconciled":{"outcome":"applied"}}]})");
  ASSERT_TRUE(hs) << hs.error().text();
  out.clear();
  hs->serialize(out, true);
  EXPECT_EQ(out, R"("hosted":{"operations":[{"id":"o","publicationId":"p","kind":"draft","method":"PUT",)"
                 R"("path":"/publications/p/draft","body":"{}","sourceHash":null,"draft":{"a":2,"b":1},)"
                 R"("sourceManifest":null,"uncertain":false,"completed":false,"blocked":null,"responseStatus":null,)"
                 R"("response":null,"reconciled":null},{"id":"q","publicationId":"p","kind":"review","method":"POST",)"
                 R"("path":"/x","body":"","sourceHash":null,"draft":null,"sourceManifest":null,"uncertain":false,)"
                 R"("completed":false,"blocked":null,"responseStatus":null,"response":null,)"
                 R"("reconciled":{"receipt":null,"current":null,"outcome":"applied"}}]})");

  // Shares and kept events.
  auto requests = shares::ShareRequest::deserialize("[" + kShareRecord + "]");
  ASSERT_TRUE(requests);
  out.clear();
  (*requests)[0].serialize(out);
  EXPECT_EQ(out, kShareRecord);
  std::vector<json::Value> kept = {*json::parse(R"({"sequence":"1","kind":"group.changed","entityId":"e"})"),
                                   json::Value(5), *json::parse(R"({"kind":"k"})"),
                                   *json::parse(R"(["2","k","e",null])"),
                                   *json::parse(R"({"sequence":"3","kind":"k","entityId":"e","version":1.5})")};
  auto events = groups::decode_events(kept);
  std::vector<std::string> sequences;
  while (auto e = events.next()) sequences.push_back(e->sequence);
  EXPECT_EQ(sequences, (std::vector<std::string>{"1", "2"}));
}
