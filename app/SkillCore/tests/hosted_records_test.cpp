// Hosted releases, attributions, publication summaries and addresses, entry
// owners and a skill's visibility.
#include <QTest>

#include "qtest_main.h"
#include "record_fixtures.h"
#include "ruroz_skill_core/hosted/hosted_address.h"
#include "ruroz_skill_core/hosted/hosted_installation.h"
#include "ruroz_skill_core/hosted/hosted_types.h"
#include "ruroz_skill_core/hosted/hosted_visibility.h"

using namespace ruroz;

namespace {

using record_test::json;
using record_test::with;
using record_test::repeat;
using record_test::violation;

template <class T>
bool refusedAs(const SyncReadResult<T>& r, const SyncFailure& failure) {
  if (r) return false;
  const auto* f = std::get_if<SyncFailure>(&r.error());
  return f && *f == failure;
}

const std::string publicationID = "0f8e2b1c-5d3a-4b6e-9c7d-1a2b3c4d5e6f";
const std::string releaseID = "7a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d";
const std::string skillID = "11111111-2222-4333-8444-555555555555";
const std::string origin = "https://skills.example.org";

SyncJSON attribution() { return json(R"({"displayName":"Ana","profileUrl":"https://skills.example.org/u/ana"})"); }

SyncJSON releaseJSON() {
  return json(R"({"publicationId":")" + publicationID + R"(","releaseId":")" + releaseID +
              R"(","title":"Notes","summary":"Takes notes.","license":"MIT","sourceCredit":null,"publisher":)" +
              attribution().data() + R"(,"bundleHash":")" + repeat("ab", 32) +
              R"(","publishedAt":"2026-03-01T12:00:00Z"})");
}

SyncJSON summary() {
  return json(R"({"publicationId":")" + publicationID + R"(","skillId":")" + skillID +
              R"(","status":"published","currentReleaseId":")" + releaseID +
              R"(","slug":"notes","draftSlug":null,"setupPublic":true,"canonicalUrl":")" + origin +
              R"(/u/ana/skills/notes"})");
}

HostedPublicationSummary plain(std::string skill, std::string status, bool setupPublic = true,
                               std::optional<std::string> canonicalUrl = origin + "/u/ana/skills/notes") {
  static int n = 0;
  HostedPublicationSummary s;
  s.publicationId = std::to_string(++n);
  s.skillId = std::move(skill);
  s.status = std::move(status);
  s.setupPublic = setupPublic;
  s.canonicalUrl = std::move(canonicalUrl);
  return s;
}

}  // namespace

class HostedRecordsTest : public QObject {
  Q_OBJECT
 private slots:
  void attributions() {
    const std::string e = "\u00e9";
    struct Case {
      const char* name;
      SyncJSON value;
      bool reads;
    };
    const Case cases[] = {
        {"profile address", attribution(), true},
        {"null profile address", with(attribution(), "profileUrl", SyncJSON()), true},
        {"no profile key", with(attribution(), "profileUrl", std::nullopt), false},
        {"mail address with its scheme", with(attribution(), "profileUrl", "mailto:ana@example.org"), true},
        {"host and path without a scheme", with(attribution(), "profileUrl", "example.org/u/ana"), false},
        {"empty profile address", with(attribution(), "profileUrl", ""), false},
        {"name of 100 scalars, 200 bytes", with(attribution(), "displayName", repeat(e, 100)), true},
        {"name of 101 scalars", with(attribution(), "displayName", repeat("a", 101)), false},
        {"empty name", with(attribution(), "displayName", ""), false},
        {"private key", with(attribution(), "login", "ana"), false},
        {"other extra key", with(attribution(), "avatar", "a.png"), true},
    };
    for (const auto& c : cases) {
      const auto read = HostedAttribution::fromWire(c.value);
      QVERIFY2(read.has_value() == c.reads, c.name);
      if (!c.reads && c.value.object() && c.value.find("profileUrl")) QVERIFY2(refusedAs(read, violation), c.name);
    }
    const auto none = HostedAttribution::presented(with(attribution(), "profileUrl", SyncJSON()));
    QVERIFY(!none->profileUrl);
    // A value of the wrong JSON type is the decoder's own failure.
    const auto typed = HostedAttribution::fromWire(with(attribution(), "displayName", 5));
    QVERIFY(!typed && std::holds_alternative<RecordError>(typed.error()));
  }

  void releases() {
    const auto read = HostedRelease::presented(releaseJSON());
    QVERIFY(read);
    QCOMPARE(read->id(), publicationID + "/" + releaseID);
    QCOMPARE(read->link(), *HostedSkillLink::make(publicationID, releaseID));
    QCOMPARE(read->publisher.profileUrl, std::optional<std::string>(origin + "/u/ana"));
    QVERIFY(!read->sourceCredit);

    SyncJSON deep = SyncJSON(1);
    for (int i = 0; i < 31; ++i) deep = SyncJSON(SyncJSON::Array{deep});  // 32 below the top once inside
    struct Case {
      const char* name;
      SyncJSON value;
      bool reads;
    };
    const Case cases[] = {
        {"credit absent is refused by the key check", with(releaseJSON(), "sourceCredit", std::nullopt), false},
        {"credit present", with(releaseJSON(), "sourceCredit", "After Bo's notes"), true},
        {"credit empty", with(releaseJSON(), "sourceCredit", ""), false},
        {"publisher with email", with(releaseJSON(), "publisher", with(attribution(), "email", "a@b.c")), false},
        {"publisher with another extra key", with(releaseJSON(), "publisher", with(attribution(), "bio", "hi")), true},
        {"publisher without profile key",
         with(releaseJSON(), "publisher", with(attribution(), "profileUrl", std::nullopt)), false},
        {"fractional seconds", with(releaseJSON(), "publishedAt", "2026-03-01T12:00:00.5Z"), false},
        {"numeric offset", with(releaseJSON(), "publishedAt", "2026-03-01T12:00:00+01:00"), false},
        {"empty summary", with(releaseJSON(), "summary", ""), true},
        {"empty title", with(releaseJSON(), "title", ""), false},
        {"empty licence", with(releaseJSON(), "license", ""), false},
        {"upper-case hash", with(releaseJSON(), "bundleHash", repeat("AB", 32)), false},
        {"upper-case release id", with(releaseJSON(), "releaseId", "7A6B5C4D-3E2F-4A1B-8C9D-0E1F2A3B4C5D"), false},
        {"a value 32 levels down", with(releaseJSON(), "extra", deep), false},
        {"a value 31 levels down", with(releaseJSON(), "extra", *deep.array()->front().array()), true},
    };
    for (const auto& c : cases) {
      const auto r = HostedRelease::fromWire(c.value);
      QVERIFY2(r.has_value() == c.reads, c.name);
      if (!c.reads) QVERIFY2(refusedAs(r, violation), c.name);
    }

    // Built in code with ids that are not canonical: the inert link.
    HostedRelease made = *read;
    made.releaseId = "release-1";
    QCOMPARE(made.link(), HostedSkillLink::inert());

    // The plain form leaves an absent credit out and reads back equal.
    const auto text = read->toJSONValue().write();
    QVERIFY(text && text->find("sourceCredit") == std::string::npos);
    QCOMPARE(*HostedRelease::read(*JSONValue::parse(*text)), *read);
  }

  void summariesAndAddresses() {
    const auto read = HostedPublicationSummary::fromWire(summary(), origin);
    QVERIFY(read);
    QCOMPARE(read->page(), std::optional<std::string>(origin + "/u/ana/skills/notes"));
    QVERIFY(!read->pendingSlug());

    struct Case {
      const char* name;
      SyncJSON value;
      bool reads;
    };
    const auto url = [](std::string text) { return SyncJSON(std::move(text)); };
    const Case cases[] = {
        {"slug absent", with(summary(), "slug", std::nullopt), false},
        {"slug and address null", with(with(summary(), "slug", SyncJSON()), "canonicalUrl", SyncJSON()), true},
        {"address null, any slug", with(summary(), "canonicalUrl", SyncJSON()), true},
        {"address while slug is null", with(summary(), "slug", SyncJSON()), false},
        {"slug of 65 bytes", with(summary(), "draftSlug", repeat("a", 65)), false},
        {"slug of 64 bytes", with(summary(), "draftSlug", repeat("a", 64)), true},
        {"slug in capitals", with(summary(), "draftSlug", "Notes"), false},
        {"slug with a leading hyphen", with(summary(), "draftSlug", "-notes"), false},
        {"slug with two hyphens", with(summary(), "draftSlug", "my--notes"), false},
        {"slug ending in a hyphen", with(summary(), "draftSlug", "notes-"), false},
        {"address without /u/", with(summary(), "canonicalUrl", url(origin + "/skills/notes")), false},
        {"address of another slug", with(summary(), "canonicalUrl", url(origin + "/u/ana/skills/other")), false},
        {"address on another origin", with(summary(), "canonicalUrl", url("https://evil.example/u/ana/skills/notes")),
         false},
        {"address that does not parse", with(summary(), "canonicalUrl", url(origin + "/u/a na/skills/notes")), false},
        {"other status", with(summary(), "status", "archived"), false},
        {"upper-case skill id", with(summary(), "skillId", "11111111-2222-4333-8444-55555555555A"), false},
        {"current release null", with(summary(), "currentReleaseId", SyncJSON()), true},
        {"current release not an id", with(summary(), "currentReleaseId", "r1"), false},
    };
    for (const auto& c : cases) {
      const auto r = HostedPublicationSummary::fromWire(c.value, origin);
      QVERIFY2(r.has_value() == c.reads, c.name);
      if (!c.reads) QVERIFY2(refusedAs(r, violation), c.name);
    }

    // An origin written with a trailing "/" matches no address.
    QVERIFY(!HostedAddress::canonical(summary(), origin + "/"));
    QVERIFY(refusedAs(HostedPublicationSummary::fromWire(summary(), origin + "/"), violation));
    QVERIFY(HostedAddress::canonical(with(summary(), "canonicalUrl", SyncJSON()), origin + "/"));
    QVERIFY(!HostedAddress::canonical(json("{}"), origin));
    QVERIFY(!HostedAddress::slugs(json("[]")));

    // The address reply: its own five keys; a summary's extra keys are ignored.
    const auto address = HostedAddress::fromWire(summary(), origin);
    QVERIFY(address);
    QCOMPARE(address->slug, std::optional<std::string>("notes"));
    QVERIFY(refusedAs(HostedAddress::fromWire(with(summary(), "draftSlug", std::nullopt), origin), violation));
    QVERIFY(refusedAs(HostedAddress::fromWire(with(summary(), "publicationId", "P"), origin), violation));
    QVERIFY(!HostedAddress::fromWire(summary(), origin + "/"));

    HostedPublicationSummary pending = *read;
    pending.draftSlug = "notes";
    QVERIFY(!pending.pendingSlug());
    pending.draftSlug = "field-notes";
    QCOMPARE(pending.pendingSlug(), std::optional<std::string>("field-notes"));
    pending.slug.reset();
    pending.draftSlug = "notes";
    QCOMPARE(pending.pendingSlug(), std::optional<std::string>("notes"));
  }

  void entryOwnerLabels() {
    const auto by = [](std::optional<std::string> profile) {
      return GroupEntryOwner::share("s1", HostedAttribution{"Ana Lima", std::move(profile)});
    };
    struct Case {
      GroupEntryOwner owner;
      const char* label;
    };
    const Case cases[] = {
        {GroupEntryOwner::group(), "Owned by group"},
        {GroupEntryOwner::share("s1", std::nullopt), "Shared by a former member"},
        {by(origin + "/u/ana"), "Shared by @ana"},
        {by(origin + "/u/ana/"), "Shared by @ana"},
        {by(origin + "//u//ana"), "Shared by @ana"},
        {by(origin + "/u/ana%20l"), "Shared by @ana l"},
        {by(origin + "/p/ana"), "Shared by Ana Lima"},
        {by(origin + "/u/ana/notes"), "Shared by Ana Lima"},
        {by(origin), "Shared by Ana Lima"},
        {by("not a url"), "Shared by Ana Lima"},
        {by(std::nullopt), "Shared by Ana Lima"},
    };
    for (const auto& c : cases) QCOMPARE(c.owner.label(), std::string(c.label));
  }

  void visibility() {
    using V = HostedVisibility;
    const auto published = plain(skillID, "published");
    const auto hidden = plain(skillID, "published", false);
    const auto unaddressed = plain(skillID, "published", true, std::nullopt);
    const auto broken = plain(skillID, "published", true, "https://a b");
    const auto draft = plain(skillID, "draft");
    const auto withdrawn = plain(skillID, "withdrawn");
    const auto other = plain("other-skill", "published");
    const std::string page = origin + "/u/ana/skills/notes";

    QCOMPARE(V::of(skillID, {published}), (V{V::Public{published, page}}));
    QCOMPARE(V::of(skillID, {hidden}), (V{V::Hidden{hidden}}));
    QCOMPARE(V::of(skillID, {unaddressed}), (V{V::Hidden{unaddressed}}));
    QCOMPARE(V::of(skillID, {broken}), (V{V::Hidden{broken}}));
    QCOMPARE(V::of(skillID, {draft, published}), (V{V::Public{published, page}}));
    QCOMPARE(V::of(skillID, {published, draft}), (V{V::Public{published, page}}));
    QCOMPARE(V::of(skillID, {hidden, published}), (V{V::Hidden{hidden}}));
    QCOMPARE(V::of(skillID, {withdrawn, draft}), (V{V::Draft{draft}}));
    QCOMPARE(V::of(skillID, {withdrawn}), V{});
    QCOMPARE(V::of(skillID, {other}), V{});
    QCOMPARE(V::of(skillID, {}), V{});
    QVERIFY(V::of(skillID, {hidden}).isPublished());
    QVERIFY(!V::of(skillID, {draft}).isPublished());

    QCOMPARE(V::reusable(skillID, {other, withdrawn, draft}), std::optional(draft));
    QCOMPARE(V::reusable(skillID, {withdrawn, plain(skillID, "withdrawn")}), std::optional(withdrawn));
    QVERIFY(!V::reusable(skillID, {other}));
    QVERIFY(!V::reusable(skillID, {}));
  }

  void inspectionsAreMemberwise() {
    const auto read = *HostedRelease::fromWire(releaseJSON());
    const HostedInspection inspection{read, SyncBundle{}, json(R"({"status":"conforming"})")};
    const HostedInstallReview review{
        inspection, "/home/a/.agents/skills/notes", {true, false}, "/home/a", "/home/a/.config/Ruroz"};
    QCOMPARE(review.inspection.release, read);
    QVERIFY(review.agents.claude && !review.agents.codex);
  }
};

RUROZ_TEST(HostedRecordsTest)
#include "hosted_records_test.moc"
