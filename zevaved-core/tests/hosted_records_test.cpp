// The hosted publication readers: which drafts, releases, attributions and
// validation blocks pass, what each refusal names, and what the readers keep.
#include <gtest/gtest.h>

#include <string>

#include "json_text.h"
#include "zevaved_core/sync/hosted_records.h"

namespace json = zevaved_contracts::json;
namespace hosted = zevaved_core::sync::hosted;
using zevaved_core::testing::parse;

namespace {

const std::string kId = "11111111-1111-4111-8111-111111111111";
const std::string kId2 = "22222222-2222-4222-a222-222222222222";
const std::string kHash = std::string(64, 'a');

// The reader's outcome: the written result, or the refusal's message.
template <class F>
std::string outcome(F&& reader, const std::string& text) {
  auto r = reader(parse(text));
  if (!r) return "refused " + r.error().message();
  return json::write(*r);
}

std::string draft(const std::string& changes) {
  return R"({"publicationId":")" + kId + R"(","skillId":")" + kId2 + R"(","revisionId":")" + kId +
         R"(","version":5,"currentReleaseId":null,"status":"draft","title":"T","summary":"","license":"MIT",)"
         R"("sourceCredit":null)" + changes + "}";
}

std::string release(const std::string& changes, const std::string& publisher = R"({"displayName":"Ann","profileUrl":null})") {
  return R"({"publicationId":")" + kId + R"(","releaseId":")" + kId2 +
         R"(","title":"T","summary":"S","license":"MIT","sourceCredit":null,"publisher":)" + publisher +
         R"(,"bundleHash":")" + kHash + R"(","publishedAt":"2026-10-24T12:00:00Z")" + changes + "}";
}

// A draft or release with one member's value replaced.
std::string with(std::string record, const std::string& key, const std::string& value) {
  const std::string needle = "\"" + key + "\":";
  const auto at = record.find(needle);
  if (at == std::string::npos) return record;
  auto end = at + needle.size();
  int depth = 0;
  bool in_string = false;
  for (; end < record.size(); ++end) {
    const char c = record[end];
    if (in_string) {
      if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{' || c == '[') ++depth;
    else if ((c == '}' || c == ']') && depth-- == 0) break;
    else if (c == ',' && depth == 0) break;
  }
  return record.replace(at + needle.size(), end - at - needle.size(), value);
}

TEST(HostedRecords, DraftsPassOnlyWithEveryRule) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {draft(""), true},
      {draft(R"(,"extra":{"email":"x"})"), true},  // drafts are not public records
      {with(draft(""), "version", "2147483647"), true},
      {with(draft(""), "version", "1.0"), false},
      {with(draft(""), "version", "0"), false},
      {with(draft(""), "version", "2147483648"), false},
      {with(draft(""), "status", "\"Draft\""), false},
      {with(draft(""), "status", "\"withdrawn\""), true},
      {with(draft(""), "sourceCredit", "\"\""), false},
      {with(draft(""), "sourceCredit", "\"me\""), true},
      {with(draft(""), "currentReleaseId", "\"" + kId2 + "\""), true},
      {with(draft(""), "currentReleaseId", "\"" + std::string(36, 'a') + "\""), false},
      {with(draft(""), "revisionId", "7"), false},
      {with(draft(""), "title", "\"" + std::string(101, 'a') + "\""), false},
      {with(draft(""), "title", "\"\""), false},
  };
  for (const auto& c : cases) {
    const std::string got = outcome(hosted::read_draft, c.text);
    EXPECT_EQ(got == "refused draft", !c.accepted) << c.text << " -> " << got;
  }
  // A missing key is refused even where null would be accepted.
  const std::string full = draft("");
  for (std::string member : {R"("currentReleaseId":null,)", R"(,"sourceCredit":null)"}) {
    std::string text = full;
    text.erase(text.find(member), member.size());
    EXPECT_EQ(outcome(hosted::read_draft, text), "refused draft") << text;
  }
  // Exactly the ten keys come back, unknown ones dropped.
  EXPECT_EQ(outcome(hosted::read_draft, draft(R"(,"extra":1)")),
            R"({"currentReleaseId":null,"license":"MIT","publicationId":")" + kId + R"(","revisionId":")" + kId +
                R"(","skillId":")" + kId2 +
                R"(","sourceCredit":null,"status":"draft","summary":"","title":"T","version":5})");
}

TEST(HostedRecords, ReleasesArePublicAndStrict) {
  std::string deep = "1";
  for (int i = 0; i < 31; ++i) deep = "[" + deep + "]";  // 1 sits 32 levels below the top object
  std::string shallow = "1";
  for (int i = 0; i < 30; ++i) shallow = "[" + shallow + "]";
  const std::string emoji = "\xF0\x9F\x98\x80";
  std::string emoji_title;
  for (int i = 0; i < 100; ++i) emoji_title += emoji;
  struct Case {
    std::string text;
    std::string refusal;  // empty: accepted
  };
  const Case cases[] = {
      {release(""), ""},
      {release(R"(,"notes":"public extra")"), ""},
      {release(R"(,"extra":{"inner":{"accountId":"a"}})"), "release"},
      {release("", R"({"displayName":"Ann","profileUrl":null,"more":{"email":"a@b"}})"), "release"},
      {release("", R"({"displayName":"","profileUrl":null})"), "attribution"},
      {release("", R"({"displayName":"Ann","profileUrl":"mailto:someone"})"), "attribution"},
      {release("", R"({"displayName":"Ann","profileUrl":"x://y"})"), ""},
      {release("", R"({"displayName":"Ann"})"), "attribution"},
      {with(release(""), "bundleHash", "\"" + std::string(64, 'A') + "\""), "release"},
      {with(release(""), "bundleHash", "\"" + std::string(63, 'a') + "\""), "release"},
      {with(release(""), "publishedAt", "\"2026-10-24T12:00:00.000Z\""), "release"},
      {with(release(""), "publishedAt", "\"2026-10-24T12:00:00+00:00\""), "release"},
      {with(release(""), "publishedAt", "\"2026-10-24 12:00:00Z\""), "release"},
      {with(release(""), "publishedAt", "\"2026-10-24T23:59:60Z\""), ""},
      {with(release(""), "publishedAt", "\"2026-02-31T00:00:00Z\""), ""},
      {with(release(""), "publishedAt", "\"2026-13-01T00:00:00Z\""), "release"},
      {with(release(""), "publishedAt", "\"+026-10-24T12:00:00Z\""), "release"},
      {with(release(""), "releaseId", "\"" + kId.substr(0, 14) + "6" + kId.substr(15) + "\""), "release"},
      {with(release(""), "title", "\"" + emoji_title + "\""), ""},
      {with(release(""), "title", "\"" + std::string(101, 'a') + "\""), "release"},
      {with(release(""), "license", "\"\""), "release"},
      {with(release(""), "sourceCredit", "7"), "release"},
      {release(R"(,"x":)" + deep), "release"},
      {release(R"(,"x":)" + shallow), ""},
      {"{}", "release"},
      {"[]", "release"},
  };
  for (const auto& c : cases) {
    const std::string got = outcome(hosted::read_release, c.text);
    if (c.refusal.empty()) {
      EXPECT_FALSE(got.starts_with("refused")) << c.text << " -> " << got;
    } else {
      EXPECT_EQ(got, "refused " + c.refusal) << c.text;
    }
  }
  EXPECT_EQ(outcome(hosted::read_release, release(R"(,"notes":"n")",
                                                  R"({"profileUrl":"https://a","displayName":"Ann","x":1})")),
            R"({"bundleHash":")" + kHash + R"(","license":"MIT","publicationId":")" + kId +
                R"(","publishedAt":"2026-10-24T12:00:00Z","publisher":{"displayName":"Ann","profileUrl":"https://a"},)"
                R"("releaseId":")" + kId2 + R"(","sourceCredit":null,"summary":"S","title":"T"})");
  auto refused = hosted::read_release(json::Value());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the service response could not be verified: release");
}

TEST(HostedRecords, Validators) {
  EXPECT_FALSE(hosted::valid_cursor(std::string(31, 'a')));
  EXPECT_TRUE(hosted::valid_cursor(std::string(32, '_')));
  EXPECT_TRUE(hosted::valid_cursor(std::string(2048, '-')));
  EXPECT_FALSE(hosted::valid_cursor(std::string(2049, 'a')));
  for (char c : {'=', '+', '/', '.'}) EXPECT_FALSE(hosted::valid_cursor(std::string(31, 'a') + c)) << c;
  EXPECT_TRUE(hosted::valid_date("0000-01-01T00:00:00Z"));
  EXPECT_FALSE(hosted::valid_date("2026-10-24T24:00:00Z"));
  EXPECT_TRUE(hosted::valid_metadata("t", "", "l", std::nullopt));
  EXPECT_FALSE(hosted::valid_metadata("t", "", "l", ""));
  EXPECT_FALSE(hosted::valid_metadata("t", std::string(1025, 's'), "l", std::nullopt));
  EXPECT_FALSE(hosted::valid_metadata("t", "", std::string(501, 'l'), std::nullopt));
  EXPECT_TRUE(hosted::is_public(parse(R"({"displayName":"a@example.com"})"), 0));
  EXPECT_FALSE(hosted::is_public(parse(R"([{"Email":1,"login":2}])"), 0));
  EXPECT_FALSE(hosted::is_public(json::Value(1), 32));
}

TEST(HostedRecords, ValidationBlocks) {
  const std::string baseline(hosted::VALIDATION_BASELINE);
  auto block = [&](const std::string& issues, const std::string& status = "conforming",
                   const std::string& base = "") {
    return R"({"baseline":")" + (base.empty() ? baseline : base) + R"(","status":")" + status + R"(","issues":[)" +
           issues + "]}";
  };
  auto issue = [](const std::string& code, std::size_t path, std::size_t message) {
    return R"({"code":")" + code + R"(","path":")" + std::string(path, 'p') + R"(","message":")" +
           std::string(message, 'm') + "\"}";
  };
  auto repeated = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + issue("parser_limit", 1, 1);
    return out;
  };
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {block(""), true},
      {block("", "warnings"), true},
      {block(issue("name_mismatch", 240, 500) + "," + issue("compatibility_unverified", 1, 1)), true},
      {block(repeated(101)), false},
      {block(repeated(100)), true},
      {block(issue("name_mismatch", 0, 5)), false},
      {block(issue("name_mismatch", 241, 5)), false},
      {block(issue("name_mismatch", 5, 501)), false},
      {block(issue("other_code", 5, 5)), false},
      {block(issue("Name_mismatch", 5, 5)), false},
      {block("", "Conforming"), false},
      {block("", "conforming", baseline.substr(0, baseline.size() - 9)), false},
      {block("", "conforming", "AGENT-SKILLS-2026-10-24-69EF37E9"), false},
      {block("7"), false},
      {R"({"baseline":")" + baseline + R"(","status":"conforming"})", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    auto r = hosted::read_validation(parse(c.text));
    EXPECT_EQ(r.has_value(), c.accepted) << c.text.substr(0, 200);
    if (!r) {
      EXPECT_EQ(r.error().message(), "validation");
    }
  }
}

TEST(HostedRecords, ReviewDescriptors) {
  const json::Value under_review = parse(draft(""));  // publication kId, skill kId2, version 5
  auto descriptor = [&](const std::string& disclosure_changes, const std::string& top_changes = "") {
    std::string d = R"({"audience":"public","fileCount":3,"totalBytes":1200,"skillIds":[")" + kId2 +
                    R"("],"releaseIds":[],"ownerAttribution":{"displayName":"Ann","profileUrl":null},)"
                    R"("warnings":[],"publicCopiesIrrevocable":true})";
    std::string out = R"({"reviewId":")" + kId + R"(","subjectId":")" + kId + R"(","subjectVersion":5,"contentHash":")" +
                      kHash + R"(","expiresAt":"2026-10-24T12:00:00Z","disclosure":)" + d + "}";
    // A disclosure change is "key=value"; a top-level one likewise.
    auto apply = [](std::string record, const std::string& change, bool nested) {
      if (change.empty()) return record;
      const auto eq = change.find('=');
      const std::string key = change.substr(0, eq), value = change.substr(eq + 1);
      if (!nested) return with(record, key, value);
      const auto at = record.find("\"disclosure\":") + 13;
      return record.substr(0, at) + with(record.substr(at, record.size() - at - 1), key, value) + "}";
    };
    return apply(apply(out, top_changes, false), disclosure_changes, true);
  };
  std::vector<zevaved_contracts::FileEntry> entries = {
      {"SKILL.md", 1000, std::string(64, 'b'), false}, {"a.txt", 100, std::string(64, 'c'), false},
      {"b.txt", 100, std::string(64, 'd'), false}};
  const auto manifest = zevaved_contracts::Manifest::from_entries(entries).value();
  struct Case {
    std::string text;
    bool with_manifest;
    bool accepted;
  };
  const std::string ninth = descriptor("").replace(descriptor("").find("\"warnings\""), 0, R"("extra":1,)");
  const Case cases[] = {
      {descriptor(""), true, true},
      {descriptor("totalBytes=1201"), true, false},
      {descriptor("totalBytes=1201"), false, true},
      {descriptor("fileCount=256"), false, true},
      {descriptor("fileCount=257"), false, false},
      {descriptor("fileCount=2.0"), false, false},
      {descriptor("fileCount=-3"), false, false},
      {descriptor("totalBytes=16777216"), false, true},
      {descriptor("totalBytes=16777217"), false, false},
      {ninth, false, false},
      {descriptor("", "subjectVersion=4"), false, false},
      {descriptor("", "subjectVersion=\"5\""), false, false},
      {descriptor("", "subjectId=\"" + kId2 + "\""), false, false},
      {descriptor("skillIds=[\"" + kId2 + "\",\"" + kId2 + "\"]"), false, false},
      {descriptor("releaseIds=[\"" + std::string("AAAAAAAA-1111-4111-8111-111111111111") + "\"]"), false, false},
      {descriptor("releaseIds=[\"" + kId2 + "\"]"), false, true},
      {descriptor("publicCopiesIrrevocable=false"), false, false},
      {descriptor("publicCopiesIrrevocable=\"true\""), false, false},
      {descriptor("audience=\"private\""), false, false},
      {descriptor("ownerAttribution={\"displayName\":\"Ann\",\"profileUrl\":\"mailto:ann\"}"), false, false},
      {descriptor("", "contentHash=\"" + std::string(64, 'A') + "\""), false, false},
      {descriptor("", "expiresAt=\"2026-10-24T12:00:00.000Z\""), false, false},
      {"{}", false, false},
  };
  for (const auto& c : cases) {
    auto r = hosted::read_review_descriptor(parse(c.text), under_review, c.with_manifest ? &manifest : nullptr);
    EXPECT_EQ(r.has_value(), c.accepted) << c.text;
    if (!r) {
      EXPECT_EQ(r.error().kind(), zevaved_core::sync::SyncError::Kind::RecoveryRequired) << c.text;
      EXPECT_EQ(r.error().message(), "review descriptor");
    }
  }
  auto read = hosted::read_review_descriptor(parse(descriptor("")), under_review, &manifest);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->reviewId, kId);
  EXPECT_EQ(json::write(read->ownerAttribution), R"({"displayName":"Ann","profileUrl":null})");
}

}  // namespace
