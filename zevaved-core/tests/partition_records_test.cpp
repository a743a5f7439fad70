// The per-account partition document and the sync state records inside it:
// their forms, their refusals, the loader's checks, the writer's bounds and
// the stored row.
#include <gtest/gtest.h>

#include <string>

#include "record_forms.h"
#include "temp_dir.h"
#include "zevaved_core/state_database.h"
#include "zevaved_core/sync/partition.h"

namespace json = zevaved_contracts::json;
namespace wire = zevaved_core::sync::wire;
namespace partition = zevaved_core::sync::partition;
using partition::Partition;
using partition::PendingOperation;
using partition::SkillState;
using record_forms::check;
using record_forms::kMetadata;
using record_forms::kProvenanceNone;
using record_forms::refusal;

namespace {

constexpr const char* kAccount = "0f8e2b8c-3b1a-4c2d-9e3f-a1b2c3d4e5f6";
constexpr const char* kDevice = "11111111-2222-4333-8444-555555555555";
constexpr const char* kIssuer = "https://zevaved.example";

const std::string kSkill = R"({"skillId":"S","owner":{"kind":"account","accountId":"A","groupId":null},"version":3,)"
                           R"("metadata":)" + kMetadata +
                           R"(,"currentRevisionId":"R","state":"active","deletedAt":null,"restoreUntil":null,"updatedAt":"U"})";
const std::string kBinding = R"({"localId":"L","root":"/lib","name":"s"})";
const std::string kApply =
    R"({"reviewId":"V","skill":null,"bundleHash":"H","root":"/r","name":"n","copyMetadata":)" + kMetadata + "}";
const std::string kState = R"({"cloudID":"C","local":)" + kBinding +
                           R"(,"enabled":true,"base":{"version":3,"revisionId":"r"},"localHash":"h",)"
                           R"("installedRevisionID":null,"desiredRevisionID":"d","status":"failed","failureCode":"git_checkout",)"
                           R"("failureDetail":"use git","pendingApply":)" + kApply + "}";
const std::string kOperation = R"({"id":"o","skillID":"s","kind":"content","base":{"version":0,"revisionId":null},)"
                               R"("metadata":)" + kMetadata +
                               R"(,"bundleHash":"h","uploadID":"u","revisionID":"r","referenceID":null,"keys":["k1","o"],)"
                               R"("step":1,"uncertain":true,"blocked":"cloud_deleted"})";
const std::string kEmptyGroups =
    R"("groups":{"continuityLost":false,"collections":{},"queue":[],"retained":[],"pendingShares":[]})";
const std::string kEmptyHosted = R"("hosted":{"operations":[]})";

std::string fresh_document(std::string_view issuer = kIssuer) {
  return R"({"schema":1,"issuer":")" + std::string(issuer) + R"(","account":{"accountID":")" + kAccount +
         R"(","deviceID":")" + kDevice +
         R"("},"cursor":null,"lastSequence":null,"needsSnapshot":true,"snapshot":null,"cloud":{},"mappings":{},)"
         R"("queue":[],"receipts":{},"retained":[],"deferred":[],"memberships":[],"subscriptions":[],)"
         R"("authorizationStopped":false,"retryNotBefore":null,"retryCount":0,"lastCompletedAt":null,)" +
         kEmptyGroups + "," + kEmptyHosted + "}";
}

Partition fresh() { return Partition::create(kIssuer, wire::Account{kAccount, kDevice}); }

// What a record read from `text` holds, as `shown` tells it; the refusal's
// text when it does not read.
template <class T, class Shown>
std::string read_as(const std::string& text, Shown shown) {
  auto r = json::read<T>(text);
  return r ? shown(*r) : r.error().text();
}

PendingOperation ack(std::string id) {
  PendingOperation op;
  op.id = id;
  op.kind = partition::PendingOperationKind::Ack;
  op.keys = {std::move(id)};
  return op;
}

}  // namespace

TEST(PartitionRecords, Forms) {
  const std::string S = "a string";
  check<partition::LocalBinding>({kBinding, R"(["L","/lib","s"])", {"localId", "root", "name"},
                                  {{"localId", S}, {"root", S}, {"name", S}}});
  check<partition::PendingApply>({
      kApply,
      R"(["V",null,"H","/r","n",["Skill","d",{}]])",
      {"reviewId", "bundleHash", "root", "name"},
      {{"reviewId", S}, {"skill", "struct CloudSkill"}, {"bundleHash", S}, {"copyMetadata", "struct Metadata"}},
  });
  check<SkillState>({
      kState,
      R"(["C",["L","/lib","s"],true,[3,"r"],"h",null,"d",{"failed":null},"git_checkout","use git",)" + kApply + "]",
      {"cloudID", "enabled", "base", "status"},
      {{"cloudID", S}, {"local", "struct LocalBinding"}, {"enabled", "a boolean"}, {"base", "struct Base"},
       {"localHash", S}, {"desiredRevisionID", S}, {"failureCode", S}, {"failureDetail", S},
       {"pendingApply", "struct PendingApply"}},
  });
  // Without a failure detail the key is left out; a none failure code is null.
  check<SkillState>({
      R"({"cloudID":"C","local":null,"enabled":false,"base":{"version":0,"revisionId":null},"localHash":null,)"
      R"("installedRevisionID":null,"desiredRevisionID":null,"status":"available","failureCode":null,"pendingApply":null})",
      R"(["C",null,false,[0,null],null,null,null,"available",null])",
      {"cloudID", "enabled", "base", "status"},
      {},
  });
  check<PendingOperation>({
      kOperation,
      R"(["o","s","content",[0,null],)" + kMetadata + R"(,"h","u","r",null,["k1","o"],1,true,"cloud_deleted"])",
      {"id", "kind", "base", "keys"},
      {{"id", S}, {"skillID", S}, {"base", "struct Base"}, {"metadata", "struct Metadata"}, {"bundleHash", S},
       {"keys", "a sequence"}, {"step", "usize"}, {"uncertain", "a boolean"}, {"blocked", S}},
  });
  check<partition::SnapshotProgress>({
      R"({"id":"n","expiresAt":"e","next":"p","skills":[)" + kSkill +
          R"(],"memberships":[{"a":1.0}],"subscriptions":[],"visited":["c1"]})",
      R"(["n","e","p",[)" + kSkill + R"(],[{"a":1.0}],[],["c1"]])",
      {"id", "expiresAt", "skills", "memberships", "subscriptions", "visited"},
      {{"id", S}, {"next", S}, {"skills", "a sequence"}, {"visited", "a sequence"}},
  });
  check<partition::StoredResponse>({R"({"status":201,"body":"aGk="})", R"([201,"aGk="])", {"status", "body"},
                                    {{"status", "u16"}, {"body", S}}});
  std::string full = fresh_document();
  full.replace(full.find(R"("cursor":null)"), 13, R"("cursor":"c9")");
  full.replace(full.find(R"("cloud":{})"), 10, R"("cloud":{"S":)" + kSkill + "}");
  full.replace(full.find(R"("mappings":{})"), 13, R"("mappings":{"C":)" + kState + "}");
  full.replace(full.find(R"("queue":[])"), 10, R"("queue":[)" + kOperation + "]");
  full.replace(full.find(R"("receipts":{})"), 13, R"("receipts":{"k1":{"status":200,"body":""}})");
  full.replace(full.find(R"("deferred":[])"), 13, R"("deferred":[1,"x",{"a":{"b":null}}])");
  full.replace(full.find(R"("retryCount":0)"), 14, R"("retryCount":7)");
  check<Partition>({
      full,
      "",
      {"schema", "issuer", "account", "needsSnapshot", "cloud", "mappings", "queue", "receipts", "retained",
       "deferred", "memberships", "subscriptions", "authorizationStopped", "retryCount"},
      {{"schema", "i64"}, {"issuer", S}, {"account", "struct Account"}, {"cursor", S}, {"needsSnapshot", "a boolean"},
       {"snapshot", "struct SnapshotProgress"}, {"cloud", "a map"}, {"mappings", "a map"}, {"queue", "a sequence"},
       {"receipts", "a map"}, {"deferred", "a sequence"}, {"authorizationStopped", "a boolean"},
       {"retryNotBefore", "i64"}, {"retryCount", "u32"}, {"lastCompletedAt", "i64"},
       {"groups", "struct GroupState"}, {"hosted", "struct HostedState"}},
  });
}

TEST(PartitionRecords, Refusals) {
  struct Case { std::string what; std::string got; std::string expect; };
  const std::string base = R"("base":{"version":0,"revisionId":null})";
  const std::string op_head = R"({"id":"o",)" + base + R"(,"keys":[],"kind":)";
  const std::string state_head = R"({"cloudID":"C","enabled":true,)" + base + R"(,"status":)";
  const Case cases[] = {
      {"cloudId with a small d", refusal<SkillState>(R"({"cloudId":"C","enabled":true,)" + base + R"(,"status":"pending"})"),
       "missing field `cloudID` at line 1 column 88"},
      {"skill state of eight elements", refusal<SkillState>(R"(["C",null,true,[0,null],null,null,null,"pending"])"),
       "invalid length 8, expected struct SkillState with 11 elements at line 1 column 49"},
      {"pending apply of five elements",
       read_as<partition::PendingApply>(R"(["V",null,"H","/r","n"])",
                                        [](const partition::PendingApply& a) {
                                          return a.reviewId + " " + a.bundleHash + " " + a.root + " " + a.name +
                                                 (a.skill || a.copyMetadata ? " with more" : "");
                                        }),
       "V H /r n"},
      {"status in another case", refusal<SkillState>(state_head + R"("Installed"})"),
       "unknown variant `Installed`, expected one of `pending`, `installed`, `available`, `stopped`, "
       "`removedLocally`, `cloudDeleted`, `conflict`, `failed`, `recoveryRequired` at line 1 column 89"},
      {"status as a one-member object",
       read_as<SkillState>(state_head + R"({"installed":null}})",
                           [](const SkillState& s) { return std::string(partition::to_string(s.status)); }),
       "installed"},
      {"status null", refusal<SkillState>(state_head + "null}"), "expected value at line 1 column 79"},
      {"kind as an object",
       read_as<PendingOperation>(op_head + R"({"ack":null}})",
                                 [](const PendingOperation& op) { return std::string(partition::to_string(op.kind)); }),
       "ack"},
      {"kind capitalised", refusal<PendingOperation>(op_head + R"("Ack"})"),
       "unknown variant `Ack`, expected one of `content`, `metadata`, `delete`, `restore`, `resolve`, `discard`, "
       "`ack` at line 1 column 71"},
      {"kind a number", refusal<PendingOperation>(op_head + "3}"), "expected value at line 1 column 67"},
      {"kind object holding true", refusal<PendingOperation>(op_head + R"({"delete":true}})"),
       "invalid type: boolean `true`, expected unit at line 1 column 80"},
      {"no keys", refusal<PendingOperation>(R"({"id":"o","kind":"ack",)" + base + "}"),
       "missing field `keys` at line 1 column 62"},
      {"neither kind nor keys", refusal<PendingOperation>(R"({"id":"o",)" + base + "}"),
       "missing field `kind` at line 1 column 49"},
      {"operation of nine elements", refusal<PendingOperation>(R"(["o",null,"ack",[0,null],null,null,null,null,null])"),
       "invalid length 9, expected struct PendingOperation with 13 elements at line 1 column 50"},
      {"operation of fourteen elements",
       refusal<PendingOperation>(R"(["o",null,"ack",[0,null],null,null,null,null,null,[],0,false,null,1])"),
       "trailing characters at line 1 column 67"},
      {"largest step",
       read_as<PendingOperation>(op_head + R"("ack","step":18446744073709551615})",
                                 [](const PendingOperation& op) { return std::to_string(op.step); }),
       "18446744073709551615"},
      {"negative step", refusal<PendingOperation>(op_head + R"("ack","step":-1})"),
       "invalid value: integer `-1`, expected usize at line 1 column 81"},
      {"fractional step", refusal<PendingOperation>(op_head + R"("ack","step":1.0})"),
       "invalid type: floating point `1.0`, expected usize at line 1 column 82"},
      {"null uncertain", refusal<PendingOperation>(op_head + R"("ack","uncertain":null})"),
       "invalid type: null, expected a boolean at line 1 column 88"},
      {"status past u16", refusal<partition::StoredResponse>(R"({"status":65536,"body":""})"),
       "invalid value: integer `65536`, expected u16 at line 1 column 15"},
      {"negative status", refusal<partition::StoredResponse>(R"({"status":-1,"body":""})"),
       "invalid value: integer `-1`, expected u16 at line 1 column 12"},
      {"unpadded body", refusal<partition::StoredResponse>(R"({"status":200,"body":"/w"})"),
       "Invalid padding at line 1 column 25"},
      {"stray bits in body", refusal<partition::StoredResponse>(R"({"status":200,"body":"/x=="})"),
       "Invalid last symbol 120, offset 1. at line 1 column 27"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expect) << c.what;

  // Defaults of an operation written before its last fields existed.
  auto ops = PendingOperation::deserialize("[" + op_head + R"("ack","skillId":"lower"}, ["o",null,{"delete":null},[0,null],null,null,null,null,null,[]]])");
  ASSERT_TRUE(ops) << ops.error().text();
  ASSERT_EQ(ops->size(), 2u);
  EXPECT_FALSE((*ops)[0].skillID);
  EXPECT_EQ((*ops)[1].kind, partition::PendingOperationKind::Delete);
  for (const auto& op : *ops) {
    EXPECT_EQ(op.step, 0u);
    EXPECT_FALSE(op.uncertain);
    EXPECT_FALSE(op.blocked);
  }
  std::string out = "{";
  PendingOperation::serialize(out, "queue", {(*ops)[0]}, true);
  EXPECT_EQ(out, R"({"queue":[{"id":"o","skillID":null,"kind":"ack",)" + base +
                     R"(,"metadata":null,"bundleHash":null,"uploadID":null,"revisionID":null,"referenceID":null,)"
                     R"("keys":[],"step":0,"uncertain":false,"blocked":null}])");
}

TEST(PartitionDocument, FreshDocumentAndMapOrder) {
  auto text = fresh().to_document();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, fresh_document());
  auto back = Partition::deserialize(*text);
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == fresh());

  // Maps come back in ascending key order, a repeated key keeping the later
  // value; kept JSON values come back with their object keys sorted.
  std::string doc = fresh_document();
  doc.replace(doc.find(R"("mappings":{})"), 13,
              R"("mappings":{"b":{"cloudID":"b","enabled":true,"base":[1,null],"status":"pending"},)"
              R"("a":{"cloudID":"a1","enabled":true,"base":[1,null],"status":"pending"},)"
              R"("a":{"cloudID":"a2","enabled":false,"base":[2,null],"status":"stopped"}})");
  doc.replace(doc.find(R"("receipts":{})"), 13, R"("receipts":{"z":{"status":1,"body":"AA=="},"y":{"status":2,"body":"/w=="}})");
  doc.replace(doc.find(R"("deferred":[])"), 13, R"("deferred":[5,"s",{"b":1,"a":{"d":1,"c":2}}])");
  auto p = Partition::deserialize(doc);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->mappings.at("a").cloudID, "a2");
  EXPECT_EQ(p->receipts.at("y").body.bytes, "\xff");
  EXPECT_EQ(p->receipts.at("z").body.bytes, std::string(1, '\0'));
  auto written = p->to_document();
  ASSERT_TRUE(written);
  EXPECT_NE(written->find(R"("mappings":{"a":{"cloudID":"a2","local":null,"enabled":false,"base":{"version":2,"revisionId":null},)"
                          R"("localHash":null,"installedRevisionID":null,"desiredRevisionID":null,"status":"stopped",)"
                          R"("failureCode":null,"pendingApply":null},"b":)"),
            std::string::npos)
      << *written;
  EXPECT_NE(written->find(R"("receipts":{"y":{"status":2,"body":"/w=="},"z":{"status":1,"body":"AA=="}})"),
            std::string::npos);
  EXPECT_NE(written->find(R"("deferred":[5,"s",{"a":{"c":2,"d":1},"b":1}])"), std::string::npos);

  // Array forms: 19 elements default the group and hosted states, 18 do not read.
  const std::string array19 = std::string(R"([1,"i",[")") + kAccount + R"(",")" + kDevice +
                              R"("],null,null,true,null,{},{},[],{},[],[],[],[],false,null,0,null])";
  auto arr = Partition::deserialize(array19);
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_TRUE(arr->groups == zevaved_core::sync::groups::GroupState{});
  const std::string array18 = array19.substr(0, array19.size() - 6) + "]";
  EXPECT_EQ(Partition::deserialize(array18).error().message,
            "invalid length 18, expected struct Partition with 21 elements");
}

TEST(PartitionDocument, LoaderChecks) {
  using zevaved_core::sync::SyncError;
  const wire::Account expected{kAccount, kDevice};
  auto outcome = [&](const std::string& doc, std::string_view issuer, const std::optional<wire::Account>& account) {
    auto p = Partition::decode(doc, issuer, account);
    return p ? std::string("loaded") : p.error().code() + ": " + p.error().text();
  };
  auto swapped = [](std::string doc, const std::string& from, const std::string& to) {
    doc.replace(doc.find(from), from.size(), to);
    return doc;
  };
  const std::string doc = fresh_document();
  const std::string mismatch = "account_mismatch: this belongs to a different account or device";
  const std::string other_device = swapped(doc, kDevice, "22222222-2222-4333-8444-555555555555");
  const std::string no_groups = swapped(swapped(doc, "," + kEmptyGroups, ""), "," + kEmptyHosted, "");
  const std::string no_retry = swapped(doc, R"("retryCount":0,)", "");
  struct Case { std::string what; std::string got; std::string expect; };
  const Case cases[] = {
      {"its own document", outcome(doc, kIssuer, expected), "loaded"},
      {"followed by a newline", outcome(doc + "\n", kIssuer, expected), "loaded"},
      {"followed by other text", outcome(doc + "x", kIssuer, expected),
       "recovery_required: recovery required: sync state cannot be read: trailing characters at line 1 column " +
           std::to_string(doc.size() + 1)},
      {"without groups and hosted", outcome(no_groups, kIssuer, expected), "loaded"},
      {"groups null", outcome(swapped(doc, kEmptyGroups, R"("groups":null)"), kIssuer, expected),
       "recovery_required: recovery required: sync state cannot be read: invalid type: null, expected struct "
       "GroupState at line 1 column " + std::to_string(doc.find(kEmptyGroups) + 13)},
      {"without retryCount", outcome(no_retry, kIssuer, expected),
       "recovery_required: recovery required: sync state cannot be read: missing field `retryCount` at line 1 column " +
           std::to_string(no_retry.size())},
      {"retryCount past u32", outcome(swapped(doc, R"("retryCount":0)", R"("retryCount":4294967296)"), kIssuer, expected),
       "recovery_required: recovery required: sync state cannot be read: invalid value: integer `4294967296`, "
       "expected u32 at line 1 column " + std::to_string(doc.find(R"("retryCount":0)") + 23)},
      {"schema 2", outcome(swapped(doc, R"("schema":1)", R"("schema":2)"), kIssuer, expected), mismatch},
      {"issuer with a trailing slash", outcome(doc, std::string(kIssuer) + "/", expected), mismatch},
      {"another device, expected", outcome(other_device, kIssuer, expected), mismatch},
      {"another device, not expected", outcome(other_device, kIssuer, std::nullopt), "loaded"},
      {"ids not canonical", outcome(swapped(doc, kAccount, "ACCOUNT"), kIssuer, std::nullopt), mismatch},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expect) << c.what;
}

TEST(PartitionDocument, BoundsAndStoredRow) {
  using zevaved_core::testing::TempDir;
  TempDir dir;
  auto db = zevaved_core::open_state_database((dir / "state.sqlite3").string());
  ASSERT_TRUE(db) << db.error().text();
  auto stored = [&]() -> std::optional<std::string> {
    auto st = db->prepare("SELECT document, device_id, issuer, updated_at FROM sync_partitions WHERE account_id = ?1");
    EXPECT_TRUE(st);
    EXPECT_TRUE(st->bind(1, kAccount));
    auto row = st->step();
    if (!row || !*row) return std::nullopt;
    EXPECT_EQ(st->column_text(1), kDevice);
    EXPECT_EQ(st->column_text(2), kIssuer);
    EXPECT_GT(st->column_int(3), 1'600'000'000);
    return st->column_text(0);
  };

  // A thousand queued operations are stored; one more is refused and the
  // row keeps the previous document.
  Partition p = fresh();
  for (int i = 0; i < 1000; ++i) p.queue.push_back(ack("op" + std::to_string(i)));
  ASSERT_TRUE(p.serialize(*db));
  const auto thousand = stored();
  ASSERT_TRUE(thousand);
  EXPECT_EQ(*thousand, *p.to_document());
  p.queue.push_back(ack("one-more"));
  auto refused = p.serialize(*db);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "recovery_required");
  EXPECT_EQ(refused.error().text(), "recovery required: sync state exceeds its bounds");
  EXPECT_EQ(stored(), thousand);

  // A second write replaces the row in place.
  Partition q = fresh();
  q.cursor = "c";
  ASSERT_TRUE(q.serialize(*db));
  EXPECT_EQ(stored(), *q.to_document());

  // A document of exactly 64 MiB is within bounds; one byte more is not.
  // The bulk is a kept reply body; the cursor trims the length to the byte.
  Partition big = fresh();
  big.cursor = "";
  big.receipts["k"].body.bytes = std::string(3, 'b');
  const std::size_t small = big.to_document()->size();
  const std::size_t body = (partition::kMaxDocumentBytes - small) / 4 * 3;  // its Base64 is 4/3 as long
  big.receipts["k"].body.bytes.assign(body, 'b');
  big.cursor->assign(partition::kMaxDocumentBytes - small - (body / 3 * 4 - 4), 'c');
  auto at_bound = big.encode();
  ASSERT_TRUE(at_bound);
  EXPECT_EQ(at_bound->size(), partition::kMaxDocumentBytes);
  big.cursor->push_back('c');
  auto past = big.encode();
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().text(), "recovery required: sync state exceeds its bounds");
}
