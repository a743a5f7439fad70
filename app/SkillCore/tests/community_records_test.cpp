// The community records, their JSON forms and conversions, and the client's
// checks of setups pages, references answers and directory pages as values.
#include <QTest>

#include "community_fixtures.h"
#include "qtest_main.h"
#include "ruroz_skill_core/community/community_client.h"
#include "ruroz_skill_core/community/shared_skill_link.h"

using namespace ruroz;
using namespace community_fixtures;

namespace {

const CommunityClient& client() {
  static const CommunityClient c = *CommunityClient::make(kOrigin);
  return c;
}

bool refusedAsInvalid(const std::expected<void, CommunityError>& r) {
  return !r && r.error() == CommunityError::invalidResponse();
}

}  // namespace

class CommunityRecordsTest : public QObject {
  Q_OBJECT
 private slots:
  void setupReading() {
    const std::string whole = setupJSON(kOrigin, 3);
    struct Case {
      const char* name;
      std::string json;
      bool reads;
    };
    const auto replaced = [&](std::string_view from, std::string_view to) {
      std::string s = whole;
      s.replace(s.find(from), from.size(), to);
      return s;
    };
    const Case cases[] = {
        {"whole", whole, true},
        {"extra key ignored", replaced("{", "{\"badge\":\"new\","), true},
        {"no revisionURL", replaced(",\"revisionURL\":\"" + kOrigin + "/u/setup-3?revision=1\"", ""), false},
        {"fraction", replaced("\"revision\":1", "\"revision\":1.5"), false},
        {"beyond 64 bits", replaced("\"revision\":1", "\"revision\":9223372036854775808"), false},
        {"largest 64-bit", replaced("\"revision\":1", "\"revision\":9223372036854775807"), true},
        {"text for a number", replaced("\"revision\":1", "\"revision\":\"1\""), false},
        {"null handle", replaced("\"handle\":\"setup-3\"", "\"handle\":null"), false},
        {"url that does not parse", replaced("\"url\":\"" + kOrigin + "/u/setup-3\"", "\"url\":\"https://a b\""),
         false},
    };
    for (const auto& c : cases) {
      auto value = SyncJSON::fromText(c.json);
      const bool reads = value && CommunitySetup::read(*value).has_value();
      QVERIFY2(reads == c.reads, c.name);
    }
    QCOMPARE(*CommunitySetup::read(*SyncJSON::fromText(whole)), setup(kOrigin, 3));
    QCOMPARE(setup(kOrigin, 3).id(), std::string("setup-3"));
  }

  void pageForms() {
    const std::string setups = "[" + setupJSON(kOrigin, 1) + "]";
    const auto read = [](const std::string& json) { return CommunityPage::read(*SyncJSON::fromText(json)); };
    auto absent = read("{\"version\":1,\"setups\":" + setups + ",\"truncated\":false}");
    auto null = read("{\"version\":1,\"setups\":" + setups + ",\"nextCursor\":null,\"truncated\":false}");
    QVERIFY(absent && null);
    QCOMPARE(*absent, *null);
    QVERIFY(!absent->nextCursor);
    QVERIFY(!absent->toSyncJSON().find("nextCursor"));
    CommunityPage withCursor = *absent;
    withCursor.nextCursor = "1:1001:setup-1";
    QCOMPARE(*withCursor.toSyncJSON().find("nextCursor")->string(), *withCursor.nextCursor);
    QCOMPARE(*CommunityPage::read(withCursor.toSyncJSON()), withCursor);
    QVERIFY(!read("{\"version\":1,\"setups\":" + setups + ",\"truncated\":\"no\"}"));
    QVERIFY(!read("{\"version\":1,\"setups\":" + setups + "}"));

    const CommunityReferences refs{1, setup(kOrigin, 1), kHash, {reference("skills/a", "main")}, true};
    QCOMPARE(*CommunityReferences::read(refs.toSyncJSON()), refs);
  }

  void referenceConversions() {
    const CommunityReference root{kRepository, "", "v1.2"};
    QCOMPARE(root.id(), kRepository + "/@v1.2");
    QCOMPARE(root.publisherURL(), kRepository + "/blob/v1.2/SKILL.md");
    const CommunityReference nested{kRepository, "skills/a", "main"};
    QCOMPARE(nested.publisherURL(), kRepository + "/blob/main/skills/a/SKILL.md");
    QVERIFY(nested.id() != CommunityReference(kRepository, "skills/a", "dev").id());
    QCOMPARE(nested.id(), CommunityReference(kRepository, "skills/a", "main").id());

    auto link = nested.handoff();
    QVERIFY(link);
    QCOMPARE(*link, (SharedSkillLink{kRepository, "skills/a", "main"}));
    QVERIFY(root.handoff());
    // Query syntax in a value stays data.
    QVERIFY(!CommunityReference(kRepository, "a&ref=main", "main").handoff());
    for (const auto& bad :
         {CommunityReference{"http://github.com/o/r", "", "main"}, CommunityReference{kRepository, "../x", "main"},
          CommunityReference{kRepository, "", "a..b"}}) {
      auto refused = bad.handoff();
      QVERIFY(!refused);
      QCOMPARE(describe(refused.error()), SharedSkillLink::refusal());
    }
  }

  void errors() {
    struct Case {
      CommunityError error;
      const char* text;
    };
    const Case cases[] = {
        {CommunityError::service(500), "Community discovery is temporarily unavailable. Try again."},
        {CommunityError::invalidOrigin(), "The community service address is not supported."},
        {CommunityError::invalidResponse(), "The community service returned an unsupported response. Try again later."},
        {CommunityError::tooLarge(),
         "This response is too large to review here. Open the public setup on the website."},
        {CommunityError::unavailable(),
         "This setup changed or is no longer public. Search again for its current version."},
        {CommunityError::rateLimited(), "Too many requests. Wait a minute, then try again."},
    };
    for (const auto& c : cases) QCOMPARE(c.error.errorDescription(), std::string(c.text));
    QCOMPARE(CommunityError::service(502).errorDescription(), CommunityError::service(500).errorDescription());
    QVERIFY(CommunityError::service(404) != CommunityError::unavailable());
    QVERIFY(CommunityError::service(500) != CommunityError::service(502));
    QVERIFY(CommunityError::service(500) == CommunityError::service(500));
  }

  void pageChecks() {
    const auto page = [](int setups, std::optional<std::string> next = {}, bool truncated = false) {
      CommunityPage p{1, {}, std::move(next), truncated};
      for (int n = 1; n <= setups; ++n) p.setups.push_back(setup(kOrigin, n));
      return p;
    };
    const auto changed = [](CommunityPage p, auto edit) {
      edit(p);
      return p;
    };
    struct Case {
      const char* name;
      CommunityPage page;
      std::optional<std::string> asked;
      bool accepted;
    };
    const Case cases[] = {
        {"ten setups", page(10), {}, true},
        {"eleven setups", page(11), {}, false},
        {"version 2", changed(page(1), [](auto& p) { p.version = 2; }), {}, false},
        {"repeated handle", changed(page(2), [](auto& p) { p.setups[1].handle = "setup-1"; }), {}, false},
        {"first page, count 1", page(3, "1:1003:setup-3"), {}, true},
        {"first page, count 2", page(3, "2:1003:setup-3"), {}, false},
        {"after count 18, count 19", page(3, "19:1003:setup-3"), "18:1:a", true},
        {"after count 19, count 20", page(3, "20:1003:setup-3"), "19:1:a", false},
        {"after count 19, the end", page(3), "19:1:a", true},
        {"cursor without setups", page(0, "1:1003:setup-3"), {}, false},
        {"cursor and truncated", page(3, "1:1003:setup-3", true), {}, false},
        {"truncated at the end", page(3, {}, true), {}, true},
        {"cursor time not the last setup's", page(3, "1:1002:setup-3"), {}, false},
        {"cursor handle not the last setup's", page(3, "1:1003:setup-2"), {}, false},
        {"url with a trailing slash", changed(page(1), [](auto& p) { p.setups[0].url += "/"; }), {}, false},
        {"revision address of another revision",
         changed(page(1), [](auto& p) { p.setups[0].revisionURL = kOrigin + "/u/setup-1?revision=2"; }),
         {},
         false},
        {"negative time", changed(page(1), [](auto& p) { p.setups[0].publishedAt = -1; }), {}, false},
        {"revision 0", changed(page(1), [](auto& p) { p.setups[0].revision = 0; }), {}, false},
        {"title of 1,000 bytes",
         changed(page(1), [](auto& p) { p.setups[0].displayName = std::string(1000, 'x'); }),
         {},
         true},
        {"title of 1,001 bytes",
         changed(page(1), [](auto& p) { p.setups[0].displayName = std::string(1001, 'x'); }),
         {},
         false},
        {"handle of 40 characters",
         changed(page(1), [](auto& p) { p.setups[0] = setupNamed(kOrigin, std::string(40, 'h')); }),
         {},
         false},
    };
    for (const auto& c : cases) {
      auto checked = client().checkPage(c.page, c.asked);
      QVERIFY2(checked.has_value() == c.accepted, c.name);
      if (!c.accepted) QVERIFY2(refusedAsInvalid(checked), c.name);
    }
  }

  void referencesChecks() {
    const CommunitySetup asked = setup(kOrigin, 1);
    const auto answer = [&](int references) {
      CommunityReferences r{1, asked, kHash, {}, false};
      for (int n = 0; n < references; ++n) r.references.push_back(reference("skills/s" + std::to_string(n), "main"));
      return r;
    };
    const auto changed = [](CommunityReferences r, auto edit) {
      edit(r);
      return r;
    };
    struct Case {
      const char* name;
      CommunityReferences answer;
      bool accepted;
    };
    const Case cases[] = {
        {"fifty", answer(50), true},
        {"fifty-one", answer(51), false},
        {"version 2", changed(answer(1), [](auto& r) { r.version = 2; }), false},
        {"setup changed its summary", changed(answer(1), [](auto& r) { r.setup.summary = "new"; }), false},
        {"upper-case hash", changed(answer(1), [](auto& r) { r.sourceHash = std::string(64, 'A'); }), false},
        {"repeated reference", changed(answer(2), [](auto& r) { r.references[1] = r.references[0]; }), false},
        {"same folder at another ref",
         changed(answer(2),
                 [](auto& r) {
                   r.references[1].folder = "skills/s0";
                   r.references[1].ref = "dev";
                 }),
         true},
        {"truncated passes", changed(answer(1), [](auto& r) { r.truncated = true; }), true},
    };
    for (const auto& c : cases) {
      auto checked = client().checkReferences(c.answer, asked);
      QVERIFY2(checked.has_value() == c.accepted, c.name);
      if (!c.accepted) QCOMPARE(describe(checked.error()), CommunityError::invalidResponse().errorDescription());
    }
    auto linkRefused = client().checkReferences(
        changed(answer(2), [](auto& r) { r.references[1].repository = "https://github.com/o/r.git"; }), asked);
    QVERIFY(!linkRefused);
    QCOMPARE(describe(linkRefused.error()), SharedSkillLink::refusal());
  }

  void directoryChecks() {
    const auto edited = [](SyncJSON item, std::initializer_list<std::string_view> path, SyncJSON value) {
      return with(std::move(item), path, std::move(value));
    };
    const SyncJSON person = personItem(kOrigin, 1);
    const SyncJSON group = groupItem(kOrigin, 2, nullptr);
    const SyncJSON sharer = sharerJSON(kOrigin, "Ana", "ana");
    std::string title200;
    for (int i = 0; i < 200; ++i) title200 += "\u00e9";
    struct Case {
      const char* name;
      SyncJSON page;
      DirectoryFilter filter;
      bool accepted;
    };
    SyncJSON::Array twenty;
    for (int n = 0; n < 20; ++n) twenty.push_back(personItem(kOrigin, n));
    SyncJSON::Array twentyOne = twenty;
    twentyOne.push_back(personItem(kOrigin, 20));
    const Case cases[] = {
        {"person and group", directoryPageJSON({person, group}), DirectoryFilter::everyone, true},
        {"twenty items", directoryPageJSON(twenty, "at-20"), DirectoryFilter::people, true},
        {"twenty-one items", directoryPageJSON(twentyOne), DirectoryFilter::people, false},
        {"extra key", edited(directoryPageJSON({person}), {"more"}, true), DirectoryFilter::everyone, false},
        {"no nextCursor", without(directoryPageJSON({person}), "nextCursor"), DirectoryFilter::everyone, false},
        {"version 2", edited(directoryPageJSON({person}), {"version"}, 2), DirectoryFilter::everyone, false},
        {"empty, null cursor", directoryPageJSON({}), DirectoryFilter::everyone, true},
        {"empty with a cursor", directoryPageJSON({}, "at-20"), DirectoryFilter::everyone, false},
        {"cursor of 3", directoryPageJSON({person}, "abc"), DirectoryFilter::everyone, false},
        {"cursor with =", directoryPageJSON({person}, "abc="), DirectoryFilter::everyone, false},
        {"same key twice", directoryPageJSON({person, person}), DirectoryFilter::everyone, false},
        {"group in a people page", directoryPageJSON({person, group}), DirectoryFilter::people, false},
        {"person in a groups page", directoryPageJSON({group, person}), DirectoryFilter::groups, false},
        {"title of 200 scalars", directoryPageJSON({edited(person, {"title"}, title200)}), DirectoryFilter::everyone,
         true},
        {"title of 201 scalars", directoryPageJSON({edited(person, {"title"}, title200 + "e")}),
         DirectoryFilter::everyone, false},
        {"empty title", directoryPageJSON({edited(person, {"title"}, "")}), DirectoryFilter::everyone, false},
        {"empty summary", directoryPageJSON({edited(person, {"summary"}, "")}), DirectoryFilter::everyone, true},
        {"time of 10^12", directoryPageJSON({edited(person, {"publishedAt"}, std::int64_t{1'000'000'000'000})}),
         DirectoryFilter::everyone, false},
        {"kind other", directoryPageJSON({edited(person, {"kind"}, "team")}), DirectoryFilter::everyone, false},
        {"display name of 1,000 bytes",
         directoryPageJSON({edited(person, {"owner", "displayName"}, std::string(1000, 'd'))}),
         DirectoryFilter::everyone, true},
        {"display name of 1,001 bytes",
         directoryPageJSON({edited(person, {"owner", "displayName"}, std::string(1001, 'd'))}),
         DirectoryFilter::everyone, false},
        {"owner url null", directoryPageJSON({edited(person, {"owner", "url"}, nullptr)}), DirectoryFilter::everyone,
         false},
        {"avatar null", directoryPageJSON({edited(person, {"owner", "avatarUrl"}, nullptr)}), DirectoryFilter::everyone,
         false},
        {"avatar elsewhere", directoryPageJSON({edited(person, {"owner", "avatarUrl"}, "https://cdn.test/a.png")}),
         DirectoryFilter::everyone, false},
        {"skill url of another handle", directoryPageJSON({edited(person, {"url"}, kOrigin + "/u/bob/skills/skill-1")}),
         DirectoryFilter::everyone, false},
        {"slug that is no slug", directoryPageJSON({edited(person, {"url"}, kOrigin + "/u/ana/skills/Skill")}),
         DirectoryFilter::everyone, false},
        {"link of another release", directoryPageJSON({edited(person, {"install", "releaseId"}, id(0xb, 99))}),
         DirectoryFilter::everyone, false},
        {"extra install key", directoryPageJSON({edited(person, {"install", "extra"}, 1)}), DirectoryFilter::everyone,
         false},
        {"group shared by a handle", directoryPageJSON({groupItem(kOrigin, 2, sharer)}), DirectoryFilter::groups, true},
        {"group shared by a name", directoryPageJSON({groupItem(kOrigin, 2, sharerJSON(kOrigin, "Ana", {}))}),
         DirectoryFilter::groups, true},
        {"sharer without handle but with url",
         directoryPageJSON(
             {groupItem(kOrigin, 2, edited(sharerJSON(kOrigin, "Ana", {}), {"url"}, kOrigin + "/u/ana"))}),
         DirectoryFilter::groups, false},
        {"sharedBy a text", directoryPageJSON({edited(group, {"owner", "sharedBy"}, "Ana")}), DirectoryFilter::groups,
         false},
        {"group id in upper case",
         directoryPageJSON({edited(group, {"install", "groupId"}, "A0000000-0000-4000-8000-000000000002")}),
         DirectoryFilter::groups, false},
        {"group skill url elsewhere",
         directoryPageJSON({edited(group, {"url"}, kOrigin + "/groups/x/skills/" + id(0xd, 2))}),
         DirectoryFilter::groups, false},
        {"collection id not an id", directoryPageJSON({edited(group, {"install", "collectionId"}, "c")}),
         DirectoryFilter::groups, false},
    };
    for (const auto& c : cases) {
      auto read = client().directoryPage(c.page, c.filter);
      QVERIFY2(read.has_value() == c.accepted, c.name);
      if (!c.accepted) QVERIFY2(read.error() == CommunityError::invalidResponse(), c.name);
    }

    auto read = client().directoryPage(directoryPageJSON({person, group, groupItem(kOrigin, 3, sharer),
                                                          groupItem(kOrigin, 4, sharerJSON(kOrigin, "Ana B", {}))},
                                                         "at-4"),
                                       DirectoryFilter::everyone);
    QVERIFY(read);
    QCOMPARE(read->nextCursor, std::optional<std::string>("at-4"));
    QCOMPARE(read->skills[0].attribution(), std::string("@ana"));
    QCOMPARE(read->skills[0].key, "p:" + id(0xa, 1));
    QCOMPARE(read->skills[1].attribution(), std::string("Group 2 · owned by the group"));
    QCOMPARE(read->skills[1].key, "g:" + id(0xf, 2) + ":" + id(0xd, 2));
    QCOMPARE(read->skills[2].attribution(), std::string("Group 3 · shared by @ana"));
    QCOMPARE(read->skills[3].attribution(), std::string("Group 4 · shared by Ana B"));
    const auto& owner = std::get<DirectorySkill::Person>(read->skills[0].owner);
    QCOMPARE(owner.url, kOrigin + "/u/ana");
    QCOMPARE(owner.release.releaseID(), id(0xb, 1));

    for (auto f : DirectoryFilter::allCases()) QCOMPARE(DirectoryFilter::fromRawValue(f.rawValue()), std::optional(f));
    QVERIFY(!DirectoryFilter::fromRawValue("Everyone"));
  }
};

RUROZ_TEST(CommunityRecordsTest)
#include "community_records_test.moc"
