// Group share records and sharer attributions: which records pass, what
// each refusal names, the share object built from them, and the labels and
// readable states the host shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "json_text.h"
#include "zevaved_core/sync/shares.h"

namespace json = zevaved_contracts::json;
namespace shares = zevaved_core::sync::shares;
using zevaved_core::testing::parse;

namespace {

const std::string kShareIssuer = "https://svc.example";
const std::string kGroup = "1111aaaa-1111-4111-8111-111111111111";
const std::string kShare = "22222222-2222-4222-a222-222222222222";
const std::string kGroupSkill = "33333333-3333-4333-8333-333333333333";
const std::string kSourceSkill = "44444444-4444-4444-8444-444444444444";
const std::string kCollection = "55555555-5555-4555-9555-555555555555";
const std::string kCollection2 = "66666666-6666-4666-b666-666666666666";
const std::string kRelease = "77777777-7777-4777-8777-777777777777";

std::string live_entry(const std::string& collection, const std::string& more = R"("sequence":2,"number":1)") {
  return R"({"collectionId":")" + collection + R"(","releaseId":")" + kRelease + R"(",)" + more + "}";
}

// A live share record; `changes` are members appended after the others, so
// that a repeated key overrides (the reader takes the last one).
std::string record(const std::string& changes = "") {
  return R"({"shareId":")" + kShare + R"(","groupId":")" + kGroup + R"(","version":3,"status":"live","groupSkillId":")" +
         kGroupSkill + R"(","sourceSkillId":")" + kSourceSkill +
         R"(","publicConsent":false,"title":"Notes","installName":"team-notes",)"
         R"("copied":{"number":1,"sourceRevisionId":null,"createdAt":"2026-01-01T00:00:00Z"},)"
         R"("live":[)" + live_entry(kCollection) + R"(],"createdAt":"2026-01-01T00:00:00Z")" + changes + "}";
}

std::string share_outcome(const std::string& text) {
  auto r = shares::read_share(parse(text), kGroup, kShareIssuer);
  return r ? "ok" : r.error().message();
}

std::string live_entries(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "88888888-8888-4888-8888-%012d", i);
    out += (i ? "," : "") + live_entry(id);
  }
  return out;
}

TEST(ShareRecords, RecordRulesInOrder) {
  const std::string offered = R"(,"status":"offered","live":[])";
  const std::string withdrawn = R"(,"status":"withdrawn","withdrawnAt":"2026-02-01T00:00:00Z","withdrawnReason":"owner")";
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"a live record", record(), "ok"},
      {"an offered record", record(offered), "ok"},
      {"withdrawn keeps live entries", record(withdrawn), "ok"},
      {"no record object", "[1]", "group share"},
      {"status not text", record(R"(,"status":1)"), "group share"},
      {"live not an array", record(R"(,"live":{})"), "group share"},
      {"share id upper case", record(R"(,"shareId":"22222222-2222-4222-A222-222222222222")"), "group share"},
      {"group id in upper case", record(R"(,"groupId":"1111AAAA-1111-4111-8111-111111111111")"), "group share"},
      {"another group", record(R"(,"groupId":")" + kCollection + "\""), "group share"},
      {"group skill id missing", record(R"(,"groupSkillId":null)"), "group share"},
      {"version 0", record(R"(,"version":0)"), "group share"},
      {"version 2147483648", record(R"(,"version":2147483648)"), "group share"},
      {"version 5.0", record(R"(,"version":5.0)"), "group share"},
      {"version 2147483647", record(R"(,"version":2147483647)"), "ok"},
      {"another status", record(R"(,"status":"copied")"), "group share"},
      {"source skill absent", record(R"(,"sourceSkillId":null)"), "ok"},
      {"source skill not canonical", record(R"(,"sourceSkillId":"x")"), "group share"},
      {"consent not boolean", record(R"(,"publicConsent":"true")"), "group share"},
      {"install name of two runs", record(R"(,"installName":"a1-b2")"), "ok"},
      {"install name doubled hyphen", record(R"(,"installName":"a--b")"), "group share"},
      {"install name leading hyphen", record(R"(,"installName":"-ab")"), "group share"},
      {"install name trailing hyphen", record(R"(,"installName":"ab-")"), "group share"},
      {"install name upper case", record(R"(,"installName":"Notes")"), "group share"},
      {"install name empty", record(R"(,"installName":"")"), "group share"},
      {"install name missing", record(R"(,"installName":null)"), "group share"},
      {"install name of 64 bytes", record(R"(,"installName":")" + std::string(64, 'a') + "\""), "ok"},
      {"install name of 65 bytes", record(R"(,"installName":")" + std::string(65, 'a') + "\""), "group share"},
      {"copied missing", record(R"(,"copied":null)"), "group share"},
      {"copied number 0", record(R"(,"copied":{"number":0,"createdAt":"x"})"), "group share"},
      {"copied number 2147483648", record(R"(,"copied":{"number":2147483648,"createdAt":"x"})"), "group share"},
      {"copied without createdAt", record(R"(,"copied":{"number":1})"), "group share"},
      {"copied bad group revision", record(R"(,"copied":{"number":1,"createdAt":"x","groupRevisionId":"x"})"),
       "group share"},
      {"available not a reference", record(R"(,"available":5)"), "group share"},
      {"live sequence 2147483648", record(R"(,"live":[)" + live_entry(kCollection, R"("sequence":2147483648)") + "]"),
       "group share"},
      {"live sequence 2147483647", record(R"(,"live":[)" + live_entry(kCollection, R"("sequence":2147483647)") + "]"),
       "ok"},
      {"live number is text", record(R"(,"live":[)" + live_entry(kCollection, R"("sequence":1,"number":"x")") + "]"),
       "ok"},
      {"20 live entries", record(R"(,"live":[)" + live_entries(20) + "]"), "ok"},
      {"21 live entries", record(R"(,"live":[)" + live_entries(21) + "]"), "group share"},
      {"live entry no object", record(R"(,"live":[1])"), "group share"},
      {"offered with a live entry", record(R"(,"status":"offered")"), "group share"},
      {"live without entries", record(R"(,"live":[])"), "group share"},
      {"live with withdrawnAt", record(R"(,"withdrawnAt":"2026-02-01T00:00:00Z")"), "group share"},
      {"withdrawn without reason", record(R"(,"status":"withdrawn","withdrawnAt":"x")"), "group share"},
      {"withdrawn without time", record(R"(,"status":"withdrawn","withdrawnReason":"owner")"), "group share"},
      {"withdrawn for another reason", record(withdrawn + R"(,"withdrawnReason":"bored")"), "group share"},
      {"createdAt not text", record(R"(,"createdAt":5)"), "group share"},
      {"sharer without a name", record(R"(,"sharedBy":{"profileUrl":null})"), "group share"},
      {"same collection twice", record(R"(,"live":[)" + live_entry(kCollection) + "," + live_entry(kCollection) + "]"),
       "group share"},
      {"two collections", record(R"(,"live":[)" + live_entry(kCollection) + "," + live_entry(kCollection2) + "]"),
       "ok"},
      {"a bad sharer", record(R"(,"sharedBy":{"displayName":"Ann"})"), "attribution"},
      {"an empty title", record(R"(,"title":"")"), "group share title"},
      {"a title of 101 characters", record(R"(,"title":")" + std::string(101, 'x') + "\""), "group share title"},
      {"no title", record(R"(,"title":null)"), "ok"},
      {"the first fault is named", record(R"(,"version":0,"title":"")"), "group share"},
  };
  for (const auto& c : cases) EXPECT_EQ(share_outcome(c.text), c.expected) << c.name;
}

TEST(ShareRecords, ShareObjectHasItsSixteenKeys) {
  const std::string text = record(
      R"(,"title":null,"extra":1,"sharedBy":{"displayName":"Ann","profileUrl":"https://svc.example/u/ann","x":1},)"
      R"("live":[{"number":"two","sequence":4,"releaseId":")" + kRelease + R"(","collectionId":")" + kCollection +
      R"(","more":true}])");
  auto share = shares::read_share(parse(text), kGroup, kShareIssuer);
  ASSERT_TRUE(share) << share.error().text();
  EXPECT_EQ(json::write(*share),
            R"({"available":null,"copied":{"createdAt":"2026-01-01T00:00:00Z","groupRevisionId":null,"number":1,)"
            R"("sourceRevisionId":null},"createdAt":"2026-01-01T00:00:00Z","groupId":")" + kGroup +
                R"(","groupSkillId":")" + kGroupSkill +
                R"(","installName":"team-notes","live":[{"collectionId":")" + kCollection +
                R"(","number":"two","releaseId":")" + kRelease +
                R"(","sequence":4}],"publicConsent":false,"shareId":")" + kShare +
                R"(","sharedBy":{"displayName":"Ann","profileUrl":"https://svc.example/u/ann"},"sourceSkillId":")" +
                kSourceSkill + R"(","status":"live","title":null,"version":3,"withdrawnAt":null,"withdrawnReason":null})");
}

// An attribution whose extra member nests arrays `depth` levels below it.
json::Value nested_attribution(int depth) {
  json::Value inner = 0;
  for (int i = 0; i < depth; ++i) {
    json::Value wrap = json::Value::array();
    wrap.push(std::move(inner));
    inner = std::move(wrap);
  }
  json::Value out = json::Value::object();
  out.add("displayName", "Ann").add("profileUrl", nullptr).add("deep", std::move(inner));
  return out;
}

TEST(ShareRecords, Attributions) {
  std::string accented;
  for (int i = 0; i < 100; ++i) accented += "\xC3\xA9";
  struct Case {
    const char* name;
    std::string text;
    std::string expected;  // the attribution written, or "refused"
  } cases[] = {
      {"null link", R"({"displayName":"Ann","profileUrl":null})", R"({"displayName":"Ann","profileUrl":null})"},
      {"a handle link", R"({"profileUrl":"https://svc.example/u/a-b_C9","displayName":"Ann","bio":"x"})",
       R"({"displayName":"Ann","profileUrl":"https://svc.example/u/a-b_C9"})"},
      {"100 characters", R"({"displayName":")" + accented + R"(","profileUrl":null})",
       R"({"displayName":")" + accented + R"(","profileUrl":null})"},
      {"101 characters", R"({"displayName":")" + accented + R"(x","profileUrl":null})", "refused"},
      {"empty name", R"({"displayName":"","profileUrl":null})", "refused"},
      {"no profileUrl key", R"({"displayName":"Ann"})", "refused"},
      {"bare prefix", R"({"displayName":"Ann","profileUrl":"https://svc.example/u/"})", "refused"},
      {"64-byte handle", R"({"displayName":"Ann","profileUrl":"https://svc.example/u/)" + std::string(64, 'h') + "\"}",
       R"({"displayName":"Ann","profileUrl":"https://svc.example/u/)" + std::string(64, 'h') + "\"}"},
      {"65-byte handle", R"({"displayName":"Ann","profileUrl":"https://svc.example/u/)" + std::string(65, 'h') + "\"}",
       "refused"},
      {"handle with a dot", R"({"displayName":"Ann","profileUrl":"https://svc.example/u/a.b"})", "refused"},
      {"handle with a slash", R"({"displayName":"Ann","profileUrl":"https://svc.example/u/a/b"})", "refused"},
      {"another origin", R"({"displayName":"Ann","profileUrl":"https://other.example/u/ann"})", "refused"},
      {"a longer host", R"({"displayName":"Ann","profileUrl":"https://svc.example.evil/u/ann"})", "refused"},
      {"link not text", R"({"displayName":"Ann","profileUrl":5})", "refused"},
      {"nested email", R"({"displayName":"Ann","profileUrl":null,"more":[{"email":"a@b"}]})", "refused"},
      {"top-level accountId", R"({"displayName":"Ann","profileUrl":null,"accountId":"x"})", "refused"},
      {"no object", R"(["Ann"])", "refused"},
  };
  const auto written = [](const std::expected<json::Value, zevaved_core::sync::SyncError>& r) {
    if (!r) return r.error().message() == "attribution" ? std::string("refused") : r.error().message();
    return json::write(*r);
  };
  for (const auto& c : cases) EXPECT_EQ(written(shares::attribution(parse(c.text), kShareIssuer)), c.expected) << c.name;
  // The attribution object is level 0: a value at level 32 passes, one at 33 is refused.
  EXPECT_TRUE(shares::attribution(nested_attribution(31), kShareIssuer));
  EXPECT_EQ(written(shares::attribution(nested_attribution(32), kShareIssuer)), "refused");
}

TEST(ShareRecords, SharedByLabels) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      {R"({"displayName":"Ann Lee","profileUrl":"https://svc.example/u/ann"})", "Shared by @ann"},
      {R"({"displayName":"Ann Lee","profileUrl":null})", "Shared by Ann Lee"},
      {"null", std::nullopt},
      {R"({"profileUrl":"https://svc.example/u/ann"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(shares::shared_by_label(parse(c.text)), c.expected) << c.text;
}

TEST(ShareRecords, ReadableStates) {
  const std::string live34 = R"("live":[{"number":3,"sequence":7},{"number":4,"sequence":9}])";
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {R"({"status":"live","copied":{"number":3},"available":{"number":5},)" + live34 + "}",
       "updateOffered(offered: 5, live: 3)"},
      {R"({"status":"live","copied":{"number":3},"available":null,)" + live34 + "}", "live(release: 9)"},
      {R"({"status":"live","copied":{"number":"9"},)" + live34 + "}", "live(release: 9)"},
      {R"({"status":"live","copied":{"number":9},"live":[{"number":"x","sequence":2.0}]})", "live(release: 0)"},
      {R"({"status":"withdrawn","withdrawnReason":"owner"})", "withdrawn(reason: owner)"},
      {R"({"status":"withdrawn","withdrawnReason":null})", "withdrawn(reason: unknown)"},
      {R"({"status":"offered"})", "offered"},
      {R"({"status":"copied"})", "offered"},
      {R"({"status":1})", "offered"},
  };
  for (const auto& c : cases) EXPECT_EQ(shares::share_state(parse(c.text)), c.expected) << c.text;
}

TEST(ShareRecords, RequestIds) {
  auto fresh = shares::ShareRequest::create(kGroup, kSourceSkill, kRelease, true, std::nullopt, std::nullopt);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(zevaved_core::sync::wire::valid_id(fresh->shareId));
  EXPECT_TRUE(zevaved_core::sync::wire::valid_id(fresh->operationId));
  EXPECT_NE(fresh->shareId, fresh->operationId);
  EXPECT_TRUE(fresh->publicConsent);
  auto given = shares::ShareRequest::create(kGroup, kSourceSkill, kRelease, false, kShare, kCollection);
  ASSERT_TRUE(given);
  EXPECT_EQ(given->shareId, kShare);
  EXPECT_EQ(given->operationId, kCollection);
  const std::string upper = "1111AAAA-1111-4111-8111-111111111111";
  for (const auto& r : {shares::ShareRequest::create(upper, kSourceSkill, kRelease, false, std::nullopt, std::nullopt),
                 shares::ShareRequest::create(kGroup, kSourceSkill, kRelease, false, "", std::nullopt),
                 shares::ShareRequest::create(kGroup, kSourceSkill, kRelease, false, std::nullopt, upper)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code() + " " + r.error().message(), "protocol_violation invalid identifiers");
  }
}

}  // namespace
