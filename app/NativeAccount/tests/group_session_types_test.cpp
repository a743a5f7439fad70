// The session's group records: the strict readers of directory values, the
// plain group form, the placement texts and the collection each review is
// about.
#include <QTest>
#include <functional>

#include "qtest_main.h"
#include "ruroz_native_account/group_session_types.h"

using ruroz::AccountFailure;
using ruroz::GroupCollectionKey;
using ruroz::GroupDirectoryResult;
using ruroz::GroupDirectoryValidation;
using ruroz::GroupInstallationReview;
using ruroz::GroupPersonalCopyReview;
using ruroz::GroupRecordRefusal;
using ruroz::GroupRecoveryReview;
using ruroz::GroupReleaseReview;
using ruroz::GroupSubscription;
using ruroz::HostedSourceReview;
using ruroz::HostPlacement;
using ruroz::NativeCollectionReview;
using ruroz::NativeGroup;
using ruroz::NativeMembership;
using ruroz::NativeShareReview;
using ruroz::NativeShareTarget;
using ruroz::RecordError;
using ruroz::SyncAccount;
using ruroz::SyncJSON;

namespace {

const std::string kGroup = "0b6f8e52-3c1d-4e2a-9f10-1a2b3c4d5e6f";
const std::string kRecordCollection = "6c1f2e3d-4b5a-4978-8695-a4b3c2d1e0f9";
const std::string kRecordAccount = "7d2e3f4a-5b6c-4d7e-8f90-a1b2c3d4e5f6";
const std::string kRecordDevice = "11111111-1111-4111-8111-111111111111";
const std::string kRecordRelease = "22222222-2222-4222-a222-222222222222";
const std::string kReview = "33333333-3333-4333-b333-333333333333";
const std::string kOtherID = "44444444-4444-4444-8444-444444444444";
const std::string kDate = "2024-05-01T10:00:00Z";

enum class Outcome { read, refused, readerError, otherFailure };

template <class T>
Outcome outcome(const GroupDirectoryResult<T>& result) {
  if (result) return Outcome::read;
  if (std::holds_alternative<RecordError>(result.error())) return Outcome::readerError;
  return std::get<GroupRecordRefusal>(result.error()).failure() == AccountFailure::invalidResponse
             ? Outcome::refused
             : Outcome::otherFailure;
}

using Object = SyncJSON::Object;
using Change = std::function<void(Object&)>;

Change set(std::string key, SyncJSON value) {
  return [key, value](Object& o) { o[key] = value; };
}
Change drop(std::string key) {
  return [key](Object& o) { o.erase(key); };
}
const Change kUnchanged = [](Object&) {};

struct Case {
  const char* name;
  Change change;
  Outcome expected;
};

// Runs each case's change on a fresh value and reads it.
template <class Read>
void check(const Object& base, const std::vector<Case>& cases, Read read) {
  for (const auto& c : cases) {
    Object o = base;
    c.change(o);
    QVERIFY2(read(SyncJSON(o)) == c.expected, c.name);
  }
}

// The n-th of a run of ascending canonical ids.
std::string numberedID(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", n, n);
  return text;
}

// n characters, each a letter with a combining accent.
std::string accented(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "e\xCC\x81";
  return out;
}

Object groupObject() {
  return {{"groupId", kGroup},       {"version", 3},
          {"name", "Team"},          {"description", ""},
          {"visibility", "private"}, {"ownerAttribution", nullptr},
          {"createdAt", kDate}};
}

SyncJSON attribution(SyncJSON profile) { return Object{{"displayName", "A"}, {"profileUrl", std::move(profile)}}; }

SyncJSON entry(int n, std::string installName) {
  return Object{{"skillId", numberedID(n)}, {"revisionId", numberedID(1000 + n)}, {"installName", installName}};
}

SyncJSON entries(int n) {
  SyncJSON::Array out;
  for (int i = 1; i <= n; ++i) out.push_back(entry(i, "skill-" + std::to_string(i)));
  return out;
}

Object releaseObject() {
  return {{"releaseId", kRecordRelease}, {"groupId", kGroup},     {"collectionId", kRecordCollection},
          {"sequence", 1},               {"entries", entries(2)}, {"notes", "First"},
          {"publishedAt", kDate},        {"reviewId", kReview},   {"rollbackOfReleaseId", nullptr}};
}

GroupCollectionKey recordKey() { return *GroupCollectionKey::create(kGroup, kRecordCollection); }
SyncAccount recordAccount() { return *SyncAccount::create(kRecordAccount, kRecordDevice); }

GroupReleaseReview releaseReviewOf(const GroupCollectionKey& k) {
  return GroupReleaseReview::presenting(
      recordAccount(), k, {kRecordRelease, k.groupID(), k.collectionID(), 1, {}, "", "", kReview, std::nullopt}, {});
}

}  // namespace

class GroupSessionTypesTest : public QObject {
  Q_OBJECT

 private slots:
  void groupReader() {
    auto withName = [](std::string name) { return set("name", std::move(name)); };
    check(
        groupObject(),
        {
            {"in rule", kUnchanged, Outcome::read},
            {"extra key", set("members", 4), Outcome::refused},
            {"no owner attribution key", drop("ownerAttribution"), Outcome::refused},
            {"id with a final line feed", set("groupId", kGroup + "\n"), Outcome::read},
            {"id with a leading space", set("groupId", " " + kGroup), Outcome::refused},
            {"upper-case id", set("groupId", "0B6F8E52-3C1D-4E2A-9F10-1A2B3C4D5E6F"), Outcome::refused},
            {"version 0", set("version", 0), Outcome::refused},
            {"version 1", set("version", 1), Outcome::read},
            {"largest version", set("version", std::int64_t{2'147'483'647}), Outcome::read},
            {"version past 32 bits", set("version", std::int64_t{2'147'483'648}), Outcome::refused},
            {"version as text", set("version", "3"), Outcome::readerError},
            {"null name", set("name", nullptr), Outcome::readerError},
            {"100 accented characters", withName(accented(100)), Outcome::read},
            {"101 characters", withName(std::string(101, 'a')), Outcome::refused},
            {"empty name", withName(""), Outcome::refused},
            {"2,000-character description", set("description", std::string(2000, 'd')), Outcome::read},
            {"2,001-character description", set("description", std::string(2001, 'd')), Outcome::refused},
            {"public", set("visibility", "public"), Outcome::read},
            {"Public", set("visibility", "Public"), Outcome::refused},
            {"creation with a fraction", set("createdAt", "2024-05-01T10:00:00.5Z"), Outcome::refused},
            {"creation with an offset", set("createdAt", "2024-05-01T10:00:00+00:00"), Outcome::refused},
            {"owner without a profile", set("ownerAttribution", attribution(nullptr)), Outcome::read},
            {"owner with a profile", set("ownerAttribution", attribution("https://example.com/a")), Outcome::read},
            {"owner with any scheme", set("ownerAttribution", attribution("mailto:a@example.com")), Outcome::read},
            {"owner with an empty profile", set("ownerAttribution", attribution("")), Outcome::refused},
            {"owner profile without a scheme", set("ownerAttribution", attribution("example.com/a")), Outcome::refused},
            {"owner profile of 2,049 characters",
             set("ownerAttribution", attribution("https://example.com/" + std::string(2029, 'a'))), Outcome::refused},
            {"owner with an extra key",
             set("ownerAttribution", Object{{"displayName", "A"}, {"profileUrl", nullptr}, {"id", 1}}),
             Outcome::refused},
            {"owner without a name", set("ownerAttribution", Object{{"displayName", ""}, {"profileUrl", nullptr}}),
             Outcome::refused},
            {"owner as text", set("ownerAttribution", "Ana"), Outcome::refused},
        },
        [](const SyncJSON& json) { return outcome(NativeGroup::strict(json)); });
    QVERIFY(outcome(NativeGroup::strict(SyncJSON(SyncJSON::Array{SyncJSON(groupObject())}))) == Outcome::refused);

    // A null owner reads as none and is written without the key.
    const auto group = NativeGroup::strict(SyncJSON(groupObject()));
    QVERIFY(group && !group->ownerAttribution);
    QCOMPARE(group->id(), kGroup);
    QVERIFY(!group->toJSONValue().asObject()->contains("ownerAttribution"));
    QVERIFY(NativeGroup::read(group->toJSONValue()) == *group);
    auto owned = *group;
    owned.ownerAttribution = attribution(nullptr);
    QVERIFY(NativeGroup::read(owned.toJSONValue()) == owned);
  }

  void membershipReader() {
    const Object membership{
        {"groupId", kGroup}, {"accountId", kRecordAccount}, {"role", "member"}, {"version", 1}, {"joinedAt", kDate}};
    check(membership,
          {
              {"in rule", kUnchanged, Outcome::read},
              {"owner", set("role", "owner"), Outcome::read},
              {"publisher", set("role", "publisher"), Outcome::read},
              {"another account", set("accountId", kOtherID), Outcome::refused},
              {"unknown role", set("role", "admin"), Outcome::refused},
              {"role in other case", set("role", "Member"), Outcome::refused},
              {"extra key", set("status", "active"), Outcome::refused},
              {"malformed group", set("groupId", "team"), Outcome::refused},
              {"version past 32 bits", set("version", std::int64_t{2'147'483'648}), Outcome::refused},
              {"joined in month 13", set("joinedAt", "2024-13-01T10:00:00Z"), Outcome::refused},
              {"role as a number", set("role", 1), Outcome::readerError},
          },
          [](const SyncJSON& json) { return outcome(NativeMembership::strict(json, kRecordAccount)); });
    QCOMPARE(NativeMembership::strict(SyncJSON(membership), kRecordAccount)->id(), kGroup);
  }

  void collectionReader() {
    const Object collection{{"groupId", kGroup}, {"collectionId", kRecordCollection},
                            {"version", 2},      {"name", "Writing"},
                            {"description", ""}, {"currentReleaseId", kRecordRelease}};
    check(collection,
          {
              {"in rule", kUnchanged, Outcome::read},
              {"nothing published", set("currentReleaseId", nullptr), Outcome::read},
              {"no current release key", drop("currentReleaseId"), Outcome::refused},
              {"another group", set("groupId", kOtherID), Outcome::refused},
              {"malformed collection", set("collectionId", "writing"), Outcome::refused},
              {"malformed current release", set("currentReleaseId", "r1"), Outcome::refused},
              {"version 0", set("version", 0), Outcome::refused},
              {"101-character name", set("name", std::string(101, 'n')), Outcome::refused},
              {"name as a list", set("name", SyncJSON::Array{}), Outcome::readerError},
          },
          [](const SyncJSON& json) { return outcome(GroupDirectoryValidation::collection(json, kGroup)); });
  }

  void releaseReader() {
    auto installName = [](std::string name) { return set("entries", SyncJSON::Array{entry(1, std::move(name))}); };
    check(releaseObject(),
          {
              {"in rule", kUnchanged, Outcome::read},
              {"extra key", set("author", "a"), Outcome::refused},
              {"no rollback key", drop("rollbackOfReleaseId"), Outcome::refused},
              {"rollback", set("rollbackOfReleaseId", kOtherID), Outcome::read},
              {"another group", set("groupId", kOtherID), Outcome::refused},
              {"another collection", set("collectionId", kOtherID), Outcome::refused},
              {"malformed release", set("releaseId", "r"), Outcome::refused},
              {"malformed review", set("reviewId", ""), Outcome::refused},
              {"sequence 0", set("sequence", 0), Outcome::refused},
              {"no entries", set("entries", SyncJSON::Array{}), Outcome::refused},
              {"100 entries", set("entries", entries(100)), Outcome::read},
              {"101 entries", set("entries", entries(101)), Outcome::refused},
              {"entries out of order", set("entries", SyncJSON::Array{entry(2, "b"), entry(1, "a")}), Outcome::refused},
              {"same skill twice",
               set("entries", SyncJSON::Array{entry(1, "a"), Object{{"skillId", numberedID(1)},
                                                                    {"revisionId", numberedID(7)},
                                                                    {"installName", "b"}}}),
               Outcome::refused},
              {"same install name twice", set("entries", SyncJSON::Array{entry(1, "a"), entry(2, "a")}),
               Outcome::refused},
              {"malformed revision",
               set("entries",
                   SyncJSON::Array{Object{{"skillId", numberedID(1)}, {"revisionId", "r"}, {"installName", "a"}}}),
               Outcome::refused},
              {"64-byte install name", installName(std::string(64, 'a')), Outcome::read},
              {"65-byte install name", installName(std::string(65, 'a')), Outcome::refused},
              {"upper-case install name", installName("Notes"), Outcome::refused},
              {"install name with a final line feed", installName("notes\n"), Outcome::read},
              {"extra key inside an entry",
               set("entries",
                   SyncJSON::Array{Object{
                       {"skillId", numberedID(1)}, {"revisionId", numberedID(2)}, {"installName", "a"}, {"size", 3}}}),
               Outcome::read},
              {"4,000-character notes", set("notes", std::string(4000, 'n')), Outcome::read},
              {"4,001-character notes", set("notes", std::string(4001, 'n')), Outcome::refused},
              {"publication with an offset", set("publishedAt", "2024-05-01T10:00:00+00:00"), Outcome::refused},
              {"entries as an object", set("entries", Object{}), Outcome::readerError},
          },
          [](const SyncJSON& json) { return outcome(GroupDirectoryValidation::release(json, recordKey())); });
  }

  // A refusal says which record broke which rule, for the app's log.
  void aRefusalNamesItsRecordAndRule() {
    auto refusal = [](const auto& result) {
      return !result && std::holds_alternative<GroupRecordRefusal>(result.error())
                 ? std::get<GroupRecordRefusal>(result.error()).text()
                 : std::string("(no refusal)");
    };
    auto changed = [](Object o, const Change& change) {
      change(o);
      return SyncJSON(std::move(o));
    };
    const Object membership{
        {"groupId", kGroup}, {"accountId", kRecordAccount}, {"role", "member"}, {"version", 1}, {"joinedAt", kDate}};
    const std::pair<std::string, std::string> cases[] = {
        {refusal(NativeGroup::strict(changed(groupObject(), set("members", 4)))),
         "group: its keys must be exactly groupId, version, name, description, visibility, ownerAttribution, "
         "createdAt; not defined members"},
        {refusal(NativeGroup::strict(changed(groupObject(), drop("ownerAttribution")))),
         "group: its keys must be exactly groupId, version, name, description, visibility, ownerAttribution, "
         "createdAt; missing ownerAttribution"},
        {refusal(NativeGroup::strict(changed(groupObject(), set("visibility", "Public")))),
         "group: visibility must be \"public\" or \"private\""},
        {refusal(NativeMembership::strict(changed(membership, set("accountId", kOtherID)), kRecordAccount)),
         "membership: accountId must be the signed-in account's"},
        {refusal(GroupDirectoryValidation::release(
             changed(releaseObject(), set("entries", SyncJSON::Array{entry(2, "b"), entry(1, "a")})), recordKey())),
         "release: entries must be in ascending order of skillId"},
    };
    for (const auto& [got, expected] : cases) QCOMPARE(got, expected);
  }

  void directoryDates() {
    const std::pair<const char*, bool> cases[] = {
        {"2024-05-01T10:00:00Z", true},    {"2024-02-29T23:59:59Z", true},
        {"2024-05-01T10:00:00.5Z", false}, {"2024-05-01T10:00:00+00:00", false},
        {"2024-13-01T10:00:00Z", false},   {"2023-02-29T10:00:00Z", false},
        {"2024-05-01 10:00:00Z", false},   {"2024-05-01T10:00:00z", false},
        {"2024-05-01T10:00:00Z\n", false}, {"", false},
    };
    for (const auto& [text, passes] : cases) QVERIFY2(GroupDirectoryValidation::date(text) == passes, text);
  }

  void placementTexts() {
    struct Case {
      const char* name;
      HostPlacement placement;
      std::string agentLine;
      std::vector<std::string> notes;
    };
    const Case cases[] = {
        {"two skills to Claude",
         {"/home/m/Skills/Team", false, {"notes", "review"}, {}, std::nullopt, true, false},
         "Connects 2 skills to Claude",
         {"Installs: notes, review."}},
        {"one skill to Codex",
         {"/d", false, {"notes"}, {}, std::nullopt, false, true},
         "Connects 1 skill to Codex",
         {"Installs: notes."}},
        {"nothing to both",
         {"/d", false, {}, {}, std::nullopt, true, true},
         "Connects 0 skills to Claude and Codex",
         {}},
        {"files only",
         {"/d", false, {"notes"}, {}, std::nullopt, false, false},
         std::string(HostPlacement::filesOnly),
         {"Installs: notes."}},
        {"update without an earlier folder",
         {"/d", true, {}, {}, std::nullopt, false, false},
         "Files only \u00b7 not connected to your agents",
         {}},
        {"update of an earlier folder",
         {"/d", true, {"b", "a"}, {"x", "y"}, "/home/m/Old", true, false},
         "Connects 2 skills to Claude",
         {"This updates the placement already approved on this computer at /home/m/Old.", "Installs: b, a.",
          "No longer in this release: x, y. These become unmanaged and stay on disk; nothing is deleted."}},
        {"earlier folder without an update",
         {"/d", false, {}, {"a"}, "/home/m/Old", false, true},
         "Connects 0 skills to Codex",
         {"No longer in this release: a. These become unmanaged and stay on disk; nothing is deleted."}},
    };
    for (const auto& c : cases) {
      QVERIFY2(c.placement.agentLine() == c.agentLine, c.name);
      QVERIFY2(c.placement.notes() == c.notes, c.name);
    }
  }

  void reviewKeys() {
    const auto other = *GroupCollectionKey::create(kGroup, kOtherID);
    const auto copy =
        GroupPersonalCopyReview::presenting(recordAccount(), recordKey(), {numberedID(1), numberedID(2), "notes"}, {},
                                            "notes-copy", false, "/home/m/Skills/Team/notes");
    const GroupRecoveryReview recovery(recordAccount(), "j1", "/d", {}, {}, "/b", "/p", {}, {}, std::nullopt,
                                       std::nullopt, "", "", "");
    const GroupSubscription subscription{kRecordCollection,     kGroup,         kRecordAccount, 1,
                                         "automatic_published", kRecordRelease, kDate};
    using R = NativeCollectionReview;
    struct Case {
      const char* name;
      R::Content content;
      std::optional<GroupCollectionKey> key;
    };
    const Case cases[] = {
        {"release", R::Release{releaseReviewOf(recordKey())}, recordKey()},
        {"subscription", R::Subscription{releaseReviewOf(other), 4}, other},
        {"installation",
         R::Installation{GroupInstallationReview::presenting(releaseReviewOf(recordKey()), subscription, "/d")},
         recordKey()},
        {"personal copy", R::PersonalCopy{copy}, recordKey()},
        {"comparison", R::Comparison{releaseReviewOf(recordKey()), releaseReviewOf(other)}, recordKey()},
        {"comparison, other first", R::Comparison{releaseReviewOf(other), releaseReviewOf(recordKey())}, other},
        {"stop", R::Stop{other}, other},
        {"unsubscribe", R::Unsubscribe{recordKey()}, recordKey()},
        {"recovery", R::Recovery{{"j1", "/b", std::nullopt, {}, {}, true}, recovery}, std::nullopt},
    };
    for (const auto& c : cases) {
      const R review{numberedID(9), c.content, numberedID(10), recordAccount(), std::nullopt, std::nullopt};
      QVERIFY2(review.key() == c.key, c.name);
    }
  }

  void shareRecords() {
    const auto group = *NativeGroup::strict(SyncJSON(groupObject()));
    const NativeShareTarget target{group, "publisher"};
    QCOMPARE(target.id(), kGroup);

    // Consent is asked only for a group that is exactly public.
    const std::pair<const char*, bool> cases[] = {{"public", true}, {"private", false}, {"Public", false}};
    for (const auto& [visibility, consent] : cases) {
      NativeGroup shown = group;
      shown.visibility = visibility;
      const NativeShareReview review{numberedID(9), shown,
                                     HostedSourceReview::presenting(recordAccount(), {}, {}, {}, nullptr), std::nullopt,
                                     recordAccount()};
      QVERIFY2(review.requiresPublicConsent() == consent, visibility);
    }
  }
};

RUROZ_TEST(GroupSessionTypesTest)
#include "group_session_types_test.moc"
