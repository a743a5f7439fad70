// Publication drafts: the slug rule, the form's checked input, the draft's
// JSON form and strict reader, and the reading of a review answer.
#include <QTest>
#include <functional>

#include "hosted_fixtures.h"
#include "qtest_main.h"

using namespace ruroz;
using namespace hosted_test;

namespace {

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

SyncJSON::Object draftObject(const HostedDraft& d = draft()) { return *SyncJSON::read(d.toJSONValue())->object(); }

// A review answer for draft() that passes every check: three files of 1200
// bytes in all, the attribution without a profile address.
struct ReviewAnswer {
  SyncJSON::Object top{{"reviewId", kReview},
                       {"subjectId", kPublication},
                       {"subjectVersion", 2},
                       {"contentHash", kDigest},
                       {"expiresAt", "2026-05-01T10:00:00Z"}};
  SyncJSON::Object disclosure{
      {"audience", "public"},
      {"fileCount", 3},
      {"totalBytes", 1200},
      {"skillIds", SyncJSON::Array{kSkill}},
      {"releaseIds", SyncJSON::Array{}},
      {"ownerAttribution", SyncJSON::Object{{"displayName", "Ada"}, {"profileUrl", nullptr}}},
      {"warnings", SyncJSON::Array{}},
      {"publicCopiesIrrevocable", true}};

  SyncJSON value() const {
    auto o = top;
    o.emplace("disclosure", disclosure);
    return o;
  }
};

SyncManifest manifest(std::int64_t lastSize = 400) {
  const std::string sha(64, 'a');
  return {std::string(SyncManifest::format1),
          {{"SKILL.md", 400, sha, false}, {"a.txt", 400, sha, false}, {"b.txt", lastSize, sha, false}}};
}

SyncJSON issue() {
  return SyncJSON::Object{{"code", "unknown_frontmatter"}, {"path", "SKILL.md"}, {"message", "Unknown key"}};
}

}  // namespace

class HostedDraftsTest : public QObject {
  Q_OBJECT

 private slots:
  void slugsFromTitles() {
    struct Case {
      std::string title;
      std::string slug;
    };
    const Case cases[] = {
        {"", "skill"},
        {"!!!", "skill"},
        {"---", "skill"},
        {"Hello, World!", "hello-world"},
        // Each accent left by the decomposition is a separator.
        {"R\u00e9sum\u00e9 Tips", "re-sume-tips"},
        {"Stra\u00dfe", "stra-e"},
        // Compatibility forms become their plain letters and digits.
        {"\ufb01le \u2460", "file-1"},
        // The 56th character is a separator, which the trim removes.
        {repeat("a", 55) + " more", repeat("a", 55)},
        {repeat("b", 60), repeat("b", 56)},
    };
    for (const auto& c : cases) QCOMPARE(HostedSlug::fromTitle(c.title), c.slug);
  }

  void typedSlugs() {
    struct Case {
      std::string slug;
      bool valid;
    };
    const Case cases[] = {
        {"a", true},     {"a-b", true},  {"a1-b2-c3", true}, {repeat("a", 64), true}, {repeat("a", 65), false},
        {"", false},     {"A", false},   {"-a", false},      {"a-", false},           {"a--b", false},
        {"a_b", false},  {"a\n", false},
    };
    for (const auto& c : cases) QVERIFY2(HostedSlug::valid(c.slug) == c.valid, c.slug.c_str());
  }

  void draftInputs() {
    using Credit = std::optional<std::string>;
    struct Case {
      const char* name;
      std::string title, summary, license;
      Credit credit, slug;
      bool made;
    };
    const Case cases[] = {
        {"empty summary", "Notes", "", "MIT", {}, {}, true},
        {"credit and slug", "Notes", "s", "MIT", "Ada", "my-skill", true},
        {"100 scalars of title", repeat("\u00e9", 100), "", "MIT", {}, {}, true},
        {"101 scalars of title", repeat("\u00e9", 101), "", "MIT", {}, {}, false},
        {"empty title", "", "", "MIT", {}, {}, false},
        {"empty licence", "Notes", "", "", {}, {}, false},
        {"present but empty credit", "Notes", "", "MIT", "", {}, false},
        {"upper-case slug", "Notes", "", "MIT", {}, "My-Skill", false},
        {"present but empty slug", "Notes", "", "MIT", {}, "", false},
    };
    for (const auto& c : cases) {
      const auto input = HostedDraftInput::create(c.title, c.summary, c.license, c.credit, c.slug);
      QVERIFY2(input.has_value() == c.made, c.name);
      if (input) QCOMPARE(input->title(), c.title);
      if (!input) QVERIFY(input.error() == SyncFailure::protocolViolation());
    }
    // The stored form leaves absent optionals out and reads back unchecked.
    const auto input = *HostedDraftInput::create("Notes", "", "MIT", std::nullopt, "my-skill");
    QVERIFY(input.toJSONValue() == JSONValue::object({{"title", "Notes"}, {"summary", ""}, {"license", "MIT"},
                                                      {"slug", "my-skill"}}));
    QVERIFY(HostedDraftInput::read(input.toJSONValue()) == input);
    QVERIFY(HostedDraftInput::read(JSONValue::object({{"title", ""}, {"summary", ""}, {"license", ""}})).has_value());
  }

  void draftRoundTrip() {
    auto full = draft();
    full.sourceCredit = "Ada";
    full.currentReleaseId = kRelease;
    full.status = "published";
    for (const auto& d : {draft(), full}) {
      const JSONValue form = d.toJSONValue();
      QCOMPARE(form.asObject()->size(), 10u);
      const auto read = HostedDraft::fromWire(*SyncJSON::read(form));
      QVERIFY(read.has_value());
      QVERIFY(*read == d);
    }
    QVERIFY(draft().toJSONValue()["currentReleaseId"].isNull());
  }

  void draftReader() {
    struct Case {
      const char* name;
      std::function<void(SyncJSON::Object&)> change;
      std::string expected;
    };
    const Case cases[] = {
        {"as written", [](auto&) {}, "ok"},
        {"extra member", [](auto& o) { o["notes"] = "x"; }, "ok"},
        {"highest version", [](auto& o) { o["version"] = std::int64_t{2147483647}; }, "ok"},
        {"version 0", [](auto& o) { o["version"] = 0; }, "protocolViolation"},
        {"version 2^31", [](auto& o) { o["version"] = std::int64_t{2147483648}; }, "protocolViolation"},
        {"version as text", [](auto& o) { o["version"] = "2"; }, "reader"},
        {"status archived", [](auto& o) { o["status"] = "archived"; }, "protocolViolation"},
        {"no currentReleaseId key", [](auto& o) { o.erase("currentReleaseId"); }, "protocolViolation"},
        {"upper-case skill id", [](auto& o) { o["skillId"] = "A1B2C3D4-0000-4000-8000-000000000002"; },
         "protocolViolation"},
        {"release id not an id", [](auto& o) { o["currentReleaseId"] = "r1"; }, "protocolViolation"},
        {"empty title", [](auto& o) { o["title"] = ""; }, "protocolViolation"},
        {"empty credit", [](auto& o) { o["sourceCredit"] = ""; }, "protocolViolation"},
        {"not an object", [](auto& o) { o.clear(); }, "protocolViolation"},
    };
    for (const auto& c : cases) {
      auto o = draftObject();
      c.change(o);
      QCOMPARE(outcome(HostedDraft::fromWire(SyncJSON(o))), c.expected);
    }
    // The plain form alone takes a draft without the key and checks nothing.
    auto o = draftObject();
    o.erase("currentReleaseId");
    o["version"] = 0;
    QVERIFY(HostedDraft::read(SyncJSON(o).toJSONValue()).has_value());
  }

  void reviewDescriptors() {
    using Change = std::function<void(ReviewAnswer&)>;
    struct Case {
      const char* name;
      Change change;
      bool withManifest;
      std::string expected;
    };
    const auto ids = [](int n, std::string id) { return SyncJSON::Array(static_cast<std::size_t>(n), SyncJSON(id)); };
    const Case cases[] = {
        {"as answered", [](auto&) {}, false, "ok"},
        {"extra top-level member", [](auto& a) { a.top["note"] = 1; }, false, "ok"},
        {"missing top-level name", [](auto& a) { a.top.erase("expiresAt"); }, false, "protocolViolation"},
        {"ninth disclosure member", [](auto& a) { a.disclosure["extra"] = 1; }, false, "protocolViolation"},
        {"disclosure without warnings", [](auto& a) { a.disclosure.erase("warnings"); }, false, "protocolViolation"},
        {"review id upper case", [](auto& a) { a.top["reviewId"] = "A1B2C3D4-0000-4000-8000-000000000005"; }, false,
         "recoveryRequired"},
        {"another publication", [](auto& a) { a.top["subjectId"] = kRelease; }, false, "recoveryRequired"},
        {"version one below", [](auto& a) { a.top["subjectVersion"] = 1; }, false, "recoveryRequired"},
        {"expiry with fraction", [](auto& a) { a.top["expiresAt"] = "2026-05-01T10:00:00.5Z"; }, false,
         "recoveryRequired"},
        {"audience group", [](auto& a) { a.disclosure["audience"] = "group"; }, false, "recoveryRequired"},
        {"256 files", [](auto& a) { a.disclosure["fileCount"] = 256; }, false, "ok"},
        {"257 files", [](auto& a) { a.disclosure["fileCount"] = 257; }, false, "recoveryRequired"},
        {"no files", [](auto& a) { a.disclosure["fileCount"] = 0; }, false, "recoveryRequired"},
        {"16 MiB", [](auto& a) { a.disclosure["totalBytes"] = 16777216; }, false, "ok"},
        {"16 MiB and a byte", [](auto& a) { a.disclosure["totalBytes"] = 16777217; }, false, "recoveryRequired"},
        {"no bytes", [](auto& a) { a.disclosure["totalBytes"] = 0; }, false, "recoveryRequired"},
        {"skill id twice", [&](auto& a) { a.disclosure["skillIds"] = ids(2, kSkill); }, false, "recoveryRequired"},
        {"no skill id", [](auto& a) { a.disclosure["skillIds"] = SyncJSON::Array{}; }, false, "recoveryRequired"},
        {"another skill", [](auto& a) { a.disclosure["skillIds"] = SyncJSON::Array{kRelease}; }, false,
         "recoveryRequired"},
        {"1000 release ids", [&](auto& a) { a.disclosure["releaseIds"] = ids(1000, kRelease); }, false, "ok"},
        {"1001 release ids", [&](auto& a) { a.disclosure["releaseIds"] = ids(1001, kRelease); }, false,
         "recoveryRequired"},
        {"upper-case release id",
         [](auto& a) { a.disclosure["releaseIds"] = SyncJSON::Array{"A1B2C3D4-0000-4000-8000-000000000004"}; }, false,
         "recoveryRequired"},
        {"100 warnings", [](auto& a) { a.disclosure["warnings"] = SyncJSON::Array(100, issue()); }, false, "ok"},
        {"101 warnings", [](auto& a) { a.disclosure["warnings"] = SyncJSON::Array(101, SyncJSON(1)); }, false,
         "recoveryRequired"},
        {"a warning that is no issue", [](auto& a) { a.disclosure["warnings"] = SyncJSON::Array{SyncJSON(1)}; }, false,
         "protocolViolation"},
        {"copies revocable", [](auto& a) { a.disclosure["publicCopiesIrrevocable"] = false; }, false,
         "recoveryRequired"},
        {"irrevocable as text", [](auto& a) { a.disclosure["publicCopiesIrrevocable"] = "true"; }, false,
         "recoveryRequired"},
        {"attribution without profile key",
         [](auto& a) { a.disclosure["ownerAttribution"] = SyncJSON::Object{{"displayName", "Ada"}}; }, false,
         "protocolViolation"},
        {"counts agree with the manifest", [](auto&) {}, true, "ok"},
        {"a byte more than the manifest", [](auto& a) { a.disclosure["totalBytes"] = 1201; }, true,
         "recoveryRequired"},
        {"a file more than the manifest", [](auto& a) { a.disclosure["fileCount"] = 4; }, true, "recoveryRequired"},
    };
    for (const auto& c : cases) {
      ReviewAnswer answer;
      c.change(answer);
      const auto read = HostedReviewDescriptor::read(answer.value(), draft(),
                                                     c.withManifest ? std::optional(manifest()) : std::nullopt);
      if (outcome(read) != c.expected) QFAIL(qPrintable(QString("%1: %2").arg(c.name, outcome(read).c_str())));
    }

    const auto read = *HostedReviewDescriptor::read(ReviewAnswer().value(), draft(), std::nullopt);
    QCOMPARE(read.id, kReview);
    QCOMPARE(read.hash, kDigest);
    QCOMPARE(read.expires, std::string("2026-05-01T10:00:00Z"));
    QVERIFY(read.disclosure == SyncJSON(ReviewAnswer().disclosure));
    QCOMPARE(read.attribution.displayName, std::string("Ada"));
    // A manifest that breaks the bundle rules fails as the bundle check does.
    auto broken = manifest();
    broken.format = "other";
    QCOMPARE(outcome(HostedReviewDescriptor::read(ReviewAnswer().value(), draft(), broken)), std::string("invalidBundle"));
  }
};

RUROZ_TEST(HostedDraftsTest)
#include "hosted_drafts_test.moc"
