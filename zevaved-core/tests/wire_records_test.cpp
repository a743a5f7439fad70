#include <gtest/gtest.h>

#include <string>

#include "record_forms.h"
#include "zevaved_core/sync/decode.h"
#include "zevaved_core/sync/wire.h"

namespace json = zevaved_contracts::json;
namespace wire = zevaved_core::sync::wire;
using record_forms::check;
using record_forms::kMetadata;
using record_forms::kProvenanceNone;
using record_forms::refusal;
using record_forms::S;

namespace {

const std::string kOwner = R"({"kind":"account","accountId":"A","groupId":null})";
const std::string kWireSkill = R"({"skillId":"S","owner":)" + kOwner + R"(,"version":3,"metadata":)" + kMetadata +
                           R"(,"currentRevisionId":"R","state":"active","deletedAt":null,"restoreUntil":null,"updatedAt":"U"})";
const std::string kRevision = R"({"revisionId":"V","skillId":"S","baseRevisionId":null,"bundleHash":"H","createdAt":"C",)"
                              R"("createdByAccountId":"A","metadata":)" + kMetadata +
                              R"(,"state":"accepted","restoredFromRevisionId":null})";
const std::string kEvent = R"({"sequence":"42","kind":"skill.changed","entityId":"e","groupId":null,"version":7})";
const std::string kRemote = R"({"code":"rate_limited","message":"m","requestId":"q","retryable":true,)"
                            R"("retryAfterSeconds":5,"details":{"a":1.0,"b":[1]}})";


}  // namespace

TEST(WireRecords, Forms) {
  check<wire::Provenance>({
      R"({"sourceUrl":"https://x","author":"a","license":"MIT","upstreamRevision":"r","copiedFromSkillId":null})",
      R"(["https://x","a","MIT","r"])",
      {},
      {{"sourceUrl", S}, {"author", S}, {"license", S}, {"upstreamRevision", S}, {"copiedFromSkillId", S}},
  });
  check<wire::Metadata>({
      kMetadata,
      R"(["Skill","d",[]])",
      {"displayName", "description", "provenance"},
      {{"displayName", S}, {"description", S}, {"provenance", "struct Provenance"}},
  });
  check<wire::Owner>({kOwner, R"(["account","A"])", {"kind"}, {{"kind", S}, {"accountId", S}, {"groupId", S}}});
  check<wire::CloudSkill>({
      kWireSkill,
      R"(["S",["account","A"],3,["Skill","d",{}],"R","active",null,null,"U"])",
      {"skillId", "owner", "version", "metadata", "currentRevisionId", "state", "updatedAt"},
      {{"skillId", S}, {"owner", "struct Owner"}, {"version", "i64"}, {"metadata", "struct Metadata"},
       {"currentRevisionId", S}, {"state", S}, {"deletedAt", S}, {"restoreUntil", S}, {"updatedAt", S}},
  });
  check<wire::Revision>({
      kRevision,
      R"(["V","S",null,"H","C","A",["Skill","d",{}],"accepted"])",
      {"revisionId", "skillId", "bundleHash", "createdAt", "createdByAccountId", "metadata", "state"},
      {{"revisionId", S}, {"baseRevisionId", S}, {"metadata", "struct Metadata"}, {"restoredFromRevisionId", S}},
  });
  check<wire::Conflict>({
      R"({"conflictId":"K","skillId":"S","candidateRevisionId":"V","baseRevisionId":"B","observedVersion":-2,)"
      R"("createdAt":"C","retainUntil":"T","status":"open"})",
      R"(["K","S","V","B",-2,"C","T","open"])",
      {"conflictId", "skillId", "candidateRevisionId", "observedVersion", "createdAt", "retainUntil", "status"},
      {{"conflictId", S}, {"baseRevisionId", S}, {"observedVersion", "i64"}, {"status", S}},
  });
  check<wire::Accepted>({
      R"({"skill":)" + kWireSkill + R"(,"revision":)" + kRevision + "}",
      "[" + kWireSkill + "," + kRevision + "]",
      {"skill", "revision"},
      {{"skill", "struct CloudSkill"}, {"revision", "struct Revision"}},
  });
  check<wire::Account>({R"({"accountID":"a","deviceID":"d"})", R"(["a","d"])", {"accountID", "deviceID"},
                        {{"accountID", S}, {"deviceID", S}}});
  check<wire::Base>({R"({"version":3,"revisionId":"r"})", R"([3,"r"])", {"version"},
                     {{"version", "i64"}, {"revisionId", S}}});
  check<wire::Upload>({
      R"({"uploadId":"u","skillId":"s","revisionId":"r","expiresAt":"e","missingFileIndices":[0,2],"status":"open"})",
      R"(["u","s","r","e",[0,2],"open"])",
      {"uploadId", "skillId", "revisionId", "expiresAt", "missingFileIndices", "status"},
      {{"uploadId", S}, {"missingFileIndices", "a sequence"}, {"status", S}},
  });
  check<wire::Snapshot>({
      R"({"snapshotId":"n","skills":[)" + kWireSkill +
          R"(],"memberships":[{"a":1,"b":[true]}],"subscriptions":[],"nextPageCursor":"p","changeCursor":null,"expiresAt":"e"})",
      R"(["n",[)" + kWireSkill + R"(],[{"b":[true],"a":1}],[],"p",null,"e"])",
      {"snapshotId", "skills", "memberships", "subscriptions", "expiresAt"},
      {{"skills", "a sequence"}, {"memberships", "a sequence"}, {"subscriptions", "a sequence"},
       {"nextPageCursor", S}, {"changeCursor", S}, {"expiresAt", S}},
  });
  check<wire::Event>({kEvent, R"(["42","skill.changed","e",null,7])", {"sequence", "kind", "entityId"},
                      {{"sequence", S}, {"kind", S}, {"entityId", S}, {"groupId", S}, {"version", "i64"}}});
  check<wire::Changes>({
      R"({"events":[)" + kEvent + R"(],"nextCursor":"c","hasMore":true,"cursorExpiresAt":"t"})",
      R"([[["42","skill.changed","e",null,7]],"c",true,"t"])",
      {"events", "nextCursor", "hasMore", "cursorExpiresAt"},
      {{"events", "a sequence"}, {"nextCursor", S}, {"hasMore", "a boolean"}, {"cursorExpiresAt", S}},
  });
  check<wire::OperationReceipt>({
      R"({"operationId":"o","method":"POST","path":"/p","status":201,"completedAt":"c","responseAvailable":false})",
      R"(["o","POST","/p",201,"c",false])",
      {"operationId", "method", "path", "status", "completedAt", "responseAvailable"},
      {{"operationId", S}, {"status", "i64"}, {"responseAvailable", "a boolean"}},
  });
  check<wire::RemoteError>({
      kRemote,
      R"(["rate_limited","m","q",true,5,{"b":[1],"a":1.0}])",
      {"code", "message", "requestId", "retryable", "details"},
      {{"code", S}, {"message", S}, {"requestId", S}, {"retryable", "a boolean"}, {"retryAfterSeconds", "i64"}},
  });
  check<wire::ErrorEnvelope>({R"({"error":)" + kRemote + "}", "[" + kRemote + "]", {"error"},
                              {{"error", "struct RemoteError"}}});
}

TEST(WireRecords, Refusals) {
  struct Case { std::string what; std::string got; std::string expect; };
  const Case cases[] = {
      {"empty text", refusal<wire::Upload>(""), "EOF while parsing a value at line 1 column 1"},
      {"a string as a record", refusal<wire::Upload>("\"x\""),
       "invalid type: string \"x\", expected struct Upload at line 1 column 3"},
      {"seven bytes, one unknown member", refusal<wire::ErrorEnvelope>(R"({"a":1})"),
       "missing field `error` at line 1 column 7"},
      {"empty envelope array", refusal<wire::ErrorEnvelope>("[]"),
       "invalid length 0, expected struct ErrorEnvelope with 1 element at line 1 column 2"},
      {"largest version", refusal<wire::Base>(R"({"version":9223372036854775807})"), "read"},
      {"version past i64", refusal<wire::Base>(R"({"version":9223372036854775808})"),
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 30"},
      {"version 1.0", refusal<wire::Base>(R"({"version":1.0})"),
       "invalid type: floating point `1.0`, expected i64 at line 1 column 14"},
      {"version 1e3", refusal<wire::Base>(R"({"version":1e3})"),
       "invalid type: floating point `1000.0`, expected i64 at line 1 column 14"},
      {"version -0", refusal<wire::Base>(R"({"version":-0})"),
       "invalid type: floating point `-0.0`, expected i64 at line 1 column 13"},
      {"version -1", refusal<wire::Base>(R"({"version":-1})"), "read"},
      {"retry after 1.5", refusal<wire::RemoteError>(R"({"retryAfterSeconds":1.5})"),
       "invalid type: floating point `1.5`, expected i64 at line 1 column 24"},
      {"index past i64", refusal<wire::Upload>(R"({"missingFileIndices":[9223372036854775808]})"),
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 42"},
      {"sequence as a number", refusal<wire::Event>(R"({"sequence":42})"),
       "invalid type: integer `42`, expected a string at line 1 column 14"},
      {"null provenance", refusal<wire::Metadata>(R"({"displayName":"a","description":"","provenance":null})"),
       "invalid type: null, expected struct Provenance at line 1 column 53"},
      {"null owner", refusal<wire::CloudSkill>(R"({"owner":null})"),
       "invalid type: null, expected struct Owner at line 1 column 13"},
      {"null required string", refusal<wire::Owner>(R"({"kind":null})"),
       "invalid type: null, expected a string at line 1 column 12"},
      {"accountId is not accountID", refusal<wire::Account>(R"({"accountId":"a","deviceID":"d"})"),
       "missing field `accountID` at line 1 column 32"},
      {"nested metadata lacks displayName",
       refusal<wire::Revision>(R"({"revisionId":"V","metadata":{"description":"","provenance":{}}})"),
       "missing field `displayName` at line 1 column 63"},
      {"revision of two elements", refusal<wire::Revision>(R"(["V","S"])"),
       "invalid length 3, expected struct Revision with 9 elements at line 1 column 9"},
      {"conflict of three elements", refusal<wire::Conflict>(R"(["K","S","V"])"),
       "invalid length 4, expected struct Conflict with 8 elements at line 1 column 13"},
      {"cloud skill of six elements", refusal<wire::CloudSkill>(R"(["S",["account"],1,["n","d",{}],"R","active"])"),
       "invalid length 8, expected struct CloudSkill with 9 elements at line 1 column 45"},
      {"base of one element", refusal<wire::Base>("[3]"),
       "invalid length 1, expected struct Base with 2 elements at line 1 column 3"},
      {"base with one element too many", refusal<wire::Base>(R"([3,null,1])"),
       "trailing characters at line 1 column 9"},
      {"a letter written as an escape", refusal<wire::Base>(R"({"\u0076ersion":3})"), "read"},
      {"anything after the value", refusal<wire::Base>(R"({"version":3} x)"), "trailing characters at line 1 column 15"},
      {"unknown key nested 200 deep",
       refusal<wire::Base>(R"({"deep":)" + std::string(200, '[') + std::string(200, ']') + R"(,"version":3})"), "read"},
      {"broken unknown value", refusal<wire::Base>(R"({"deep":[1,},"version":3})"),
       "expected value at line 1 column 12"},
      {"enumeration-free key twice inside a value", refusal<wire::RemoteError>(
           R"({"code":"c","message":"m","requestId":"r","retryable":false,"details":{"a":1,"a":2}})"), "read"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expect) << c.what;
}

TEST(WireRecords, ValuesWritersAndKeyPositions) {
  // An empty object reads as a Provenance with every field none, and as a
  // Metadata provenance it is written back with all five keys.
  auto meta = wire::Metadata::deserialize(R"({"displayName":"n","description":"","provenance":{}})");
  ASSERT_TRUE(meta);
  std::string out;
  meta->serialize(out);
  EXPECT_EQ(out, R"({"displayName":"n","description":"","provenance":)" + kProvenanceNone + "}");

  // From parsed values: same rules, no position; too long an array is
  // refused by length.
  auto v = json::parse(R"(["V","S",null,"H","C","A",["n","d",{}],"accepted",null,1])");
  ASSERT_TRUE(v);
  auto rev = wire::Revision::from_value(*v);
  ASSERT_FALSE(rev);
  EXPECT_EQ(rev.error().text(), "invalid length 10, expected fewer elements in array");
  auto item = json::parse(R"({"conflictId":"K","skillId":"S","candidateRevisionId":"V","baseRevisionId":null,)"
                          R"("observedVersion":2,"createdAt":"C","retainUntil":"T","status":"discarded"})");
  ASSERT_TRUE(item);
  auto conflict = wire::Conflict::from_value(*item);
  ASSERT_TRUE(conflict);
  EXPECT_FALSE(conflict->baseRevisionId);
  EXPECT_EQ(wire::Conflict::from_value(json::Value("x")).error().text(),
            "invalid type: string \"x\", expected struct Conflict");

  // RemoteError keeps a null `details`, and writes it back.
  auto remote = wire::ErrorEnvelope::deserialize(
      R"({"error":{"code":"c","message":"m","requestId":"r","retryable":false,"details":null}})");
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->error.serialize(),
            R"({"code":"c","message":"m","requestId":"r","retryable":false,"retryAfterSeconds":null,"details":null})");

  // Members written into a document being built.
  std::string doc = "{";
  wire::Account{"a", "d"}.serialize(doc, true);
  wire::Base{3, std::nullopt}.serialize(doc);
  doc += "}";
  EXPECT_EQ(doc, R"({"account":{"accountID":"a","deviceID":"d"},"base":{"version":3,"revisionId":null}})");

  // An event read from a kept value, and a changes page without events.
  auto event = wire::Event::from_value(*json::parse(R"({"kind":"k","sequence":"1","entityId":"e"})"));
  ASSERT_TRUE(event);
  EXPECT_FALSE(event->groupId);
  EXPECT_FALSE(event->version);
  auto page = wire::Changes::deserialize(R"({"events":[],"nextCursor":"c","hasMore":false,"cursorExpiresAt":"t"})");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->events.empty());

  EXPECT_EQ(wire::Provenance::field_of("license"), 2u);
  EXPECT_EQ(wire::Provenance::field_of("other"), 5u);
  EXPECT_EQ(wire::Revision::field_of("restoredFromRevisionId"), 8u);
  EXPECT_EQ(wire::Revision::field_of("SkillId"), 9u);
  EXPECT_EQ(wire::Conflict::field_of("status"), 7u);
  EXPECT_EQ(wire::Conflict::field_of(""), 8u);
  EXPECT_EQ(wire::Event::field_of("entityId"), 2u);
  EXPECT_EQ(wire::Event::field_of("entityID"), 5u);
}

TEST(WireRecords, ResponseDecoding) {
  using zevaved_core::sync::decode_response;
  using zevaved_core::sync::ManifestView;
  struct Case { std::string what; std::string got; std::string expect; };
  auto skill = [](std::string_view body) {
    auto r = decode_response<wire::CloudSkill>(body);
    return r ? std::string("decoded") : r.error().code() + ": " + r.error().text();
  };
  auto envelope = [](std::string_view body) {
    auto r = decode_response<wire::ErrorEnvelope>(body);
    return r ? std::string("decoded") : r.error().code() + ": " + r.error().text();
  };
  const std::string prefix = "protocol_violation: the service response could not be verified: ";
  const Case cases[] = {
      {"a whole skill", skill(kWireSkill), "decoded"},
      {"missing skillId", skill(R"({"owner":)" + kOwner + "}"),
       prefix + "response shape: missing field `skillId` at line 1 column 59"},
      {"empty body", skill(""), prefix + "malformed JSON: missing value"},
      {"fraction refused before reading", envelope(R"({"error":{"retryAfterSeconds":1.5}})"),
       prefix + "malformed JSON: unsupported literal"},
      {"repeated key refused by the gate", envelope(R"({"error":{},"error":{}})"), prefix + "malformed JSON: duplicate key"},
      {"trailing data", envelope("{} {}"), prefix + "trailing data after JSON"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expect) << c.what;

  // The same repeated key in a stored document is the reader's refusal.
  const std::string remote = R"({"code":"c","message":"m","requestId":"r","retryable":false,"details":1})";
  const std::string twice = R"({"error":)" + remote + R"(,"error":)" + remote + "}";
  EXPECT_EQ(envelope(twice), prefix + "malformed JSON: duplicate key");
  EXPECT_EQ(wire::ErrorEnvelope::deserialize(twice).error().text(),
            "duplicate field `error` at line 1 column " + std::to_string(twice.find(",\"error\"") + 8));

  // The manifest text is kept byte for byte, spacing and key order included.
  const std::string manifest = R"({ "format" : "zevaved.bundle.v1", "files":[ ] , "a\u0041":1 })";
  auto view = decode_response<ManifestView>(R"({"manifest":)" + manifest + R"(,"bundleHash":"h"})");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->manifest.text, manifest);
  EXPECT_EQ(view->bundleHash, "h");

  auto value = decode_response<json::Value>(R"({"b":1,"a":[true]})");
  ASSERT_TRUE(value);
  EXPECT_EQ(json::write(*value), R"({"a":[true],"b":1})");
}
