// The group collection records: the key and the staging limit, the
// subscription and release checks, the JSON forms of collections, releases
// and local collection state, and the records built from host values.
#include <QTest>
#include <functional>
#include <optional>
#include <unordered_set>

#include "group_fixtures.h"
#include "qtest_main.h"
#include "record_fixtures.h"
#include "ruroz_skill_core/group_sync/group_collection.h"
#include "ruroz_skill_core/group_sync/group_installation_review.h"
#include "ruroz_skill_core/group_sync/group_local_collection.h"
#include "ruroz_skill_core/group_sync/group_release.h"
#include "ruroz_skill_core/group_sync/group_sync_status.h"
#include "ruroz_skill_core/records/record_rules.h"

using namespace ruroz;

namespace {

using group_test::kCollection;
using group_test::kGroup;
using group_test::kMemberAccount;
using group_test::key;
using group_test::memberAccount;
using record_test::parsed;

const std::string kGroupRelease = "22222222-2222-4222-a222-222222222222";
const std::string kGroupReview = "33333333-3333-4333-b333-333333333333";
const std::string kOtherID = "44444444-4444-4444-8444-444444444444";

// The n-th of a run of ascending canonical ids.
std::string numberedID(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", n, n);
  return text;
}

GroupSubscription subscription() {
  return {kCollection, kGroup, kMemberAccount, 1, "automatic_published", kGroupRelease, "2026-12-16T03:24:48Z"};
}

GroupReleaseEntry entry(int n, std::string installName) { return {numberedID(n), numberedID(1000 + n), installName}; }

GroupRelease groupRelease() {
  return {kGroupRelease, kGroup, kCollection, 1, {entry(1, "notes"), entry(2, "team-notes-2")}, "First", "",
          kGroupReview, std::nullopt};
}

const SyncFailure kViolation = SyncFailure::protocolViolation();
const SyncFailure kUnsupportedPath = SyncFailure::invalidBundle("Unsupported or sensitive path");

// A value's JSON form with one member replaced, or taken out when `to` is
// absent.
JSONValue withMember(const JSONValue& value, const std::string& member, std::optional<JSONValue> to) {
  JSONValue::Object o = *value.asObject();
  o.erase(member);
  if (to) o.emplace(member, *to);
  return JSONValue(std::move(o));
}

GroupLocalCollection localCollection() {
  GroupTreeWitness witness(GroupTreeWitness::Items{{"notes/SKILL.md", "1:2:3:4:32768"}});
  return GroupLocalCollection(key(), subscription(), std::string("/home/m/Skills/Team"),
                              {{"claude", "/home/m/.claude/skills/", true}}, true, kGroupRelease, "updated",
                              std::nullopt, 3, {{entry(1, "notes"), "/home/m/Skills/Team/notes",
                                                 std::string(64, 'a'), witness}},
                              witness, std::nullopt);
}

}  // namespace

class GroupRecordsTest : public QObject {
  Q_OBJECT

 private slots:
  void keys() {
    struct Case {
      const char* name;
      std::string group;
      std::string collection;
      bool made;
    };
    const Case cases[] = {
        {"canonical ids", kGroup, kCollection, true},
        {"upper-case group", "0B6F8E52-3C1D-4E2A-9F10-1A2B3C4D5E6F", kCollection, false},
        {"braced collection", kGroup, "{" + kCollection + "}", false},
        {"empty collection", kGroup, "", false},
        {"group with a final line feed", kGroup + "\n", kCollection, true},
    };
    for (const auto& c : cases) {
      const auto made = GroupCollectionKey::create(c.group, c.collection);
      QVERIFY2(made.has_value() == c.made, c.name);
      if (!made) QVERIFY2(made.error() == kViolation, c.name);
    }
    QCOMPARE(key().path(), "/groups/" + kGroup + "/collections/" + kCollection);
    QCOMPARE(key().storageKey(), kGroup + "/" + kCollection);
    const std::unordered_set<GroupCollectionKey> set = {key(), key(), *GroupCollectionKey::create(kCollection, kGroup)};
    QCOMPARE(set.size(), 2u);

    // Reading takes any texts; only the factory checks them.
    const auto read = GroupCollectionKey::read(parsed(R"({"groupID":"G","collectionID":"c"})"));
    QVERIFY(read && read->groupID() == "G" && read->collectionID() == "c");
    QVERIFY(!GroupCollectionKey::read(parsed("{\"groupId\":\"" + kGroup + "\",\"collectionId\":\"" + kCollection +
                                             "\"}")));
    QVERIFY(GroupCollectionKey::read(key().toJSONValue()) == key());
  }

  void stagingLimit() {
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {-5, 1}, {0, 1}, {1, 1}, {2, 2}, {67'108'864, 67'108'864}, {100'000'000, 67'108'864}};
    for (const auto& [given, kept] : cases) {
      const GroupDistributionAvailability a(true, given);
      QCOMPARE(a.maximumStagedBytes(), kept);
      QVERIFY(a.enabled());
    }
  }

  void subscriptionCheck() {
    struct Case {
      const char* name;
      std::function<void(GroupSubscription&)> change;
      bool passes;
    };
    const Case cases[] = {
        {"in rule", [](auto&) {}, true},
        {"malformed group", [](auto& s) { s.groupId = "group"; }, false},
        {"malformed collection", [](auto& s) { s.collectionId = kCollection.substr(1); }, false},
        {"another account", [](auto& s) { s.accountId = kOtherID; }, false},
        {"malformed desired release", [](auto& s) { s.desiredReleaseId = "release"; }, false},
        {"version 0", [](auto& s) { s.version = 0; }, false},
        {"largest version", [](auto& s) { s.version = 2'147'483'647; }, true},
        {"version past 32 bits", [](auto& s) { s.version = 2'147'483'648; }, false},
        {"policy in other case", [](auto& s) { s.policy = "Automatic_Published"; }, false},
        {"empty policy", [](auto& s) { s.policy = ""; }, false},
        {"empty acceptance", [](auto& s) { s.acceptedAt = ""; }, false},
        {"any acceptance text", [](auto& s) { s.acceptedAt = "yesterday"; }, true},
    };
    for (const auto& c : cases) {
      GroupSubscription s = subscription();
      c.change(s);
      const auto checked = s.validate(memberAccount());
      QVERIFY2(checked.has_value() == c.passes, c.name);
      if (!checked) QVERIFY2(checked.error() == kViolation, c.name);
    }
    QVERIFY(subscription().key() == key());
    QVERIFY(GroupSubscription::read(subscription().toJSONValue()) == subscription());
    QVERIFY(!GroupSubscription::read(withMember(subscription().toJSONValue(), "acceptedAt", std::nullopt)));
  }

  void releaseCheck() {
    auto entries = [](int n) {
      std::vector<GroupReleaseEntry> out;
      for (int i = 1; i <= n; ++i) out.push_back(entry(i, "skill-" + std::to_string(i)));
      return out;
    };
    auto installName = [](std::string name) {
      return [name](GroupRelease& r) { r.entries = {entry(1, name)}; };
    };
    struct Case {
      const char* name;
      std::function<void(GroupRelease&)> change;
      std::optional<SyncFailure> failure;
    };
    const Case cases[] = {
        {"in rule", [](auto&) {}, std::nullopt},
        // The owner and the id are compared before any format: a reserved
        // name further on does not get its own failure.
        {"another group", [](auto& r) { r.groupId = kOtherID; r.entries = {entry(1, "con")}; }, kViolation},
        {"another collection", [](auto& r) { r.collectionId = kOtherID; r.entries = {entry(1, "con")}; }, kViolation},
        {"another release", [](auto& r) { r.releaseId = kOtherID; r.entries = {entry(1, "con")}; }, kViolation},
        {"malformed review", [](auto& r) { r.reviewId = "R"; }, kViolation},
        {"sequence 0", [](auto& r) { r.sequence = 0; }, kViolation},
        {"largest sequence", [](auto& r) { r.sequence = 2'147'483'647; }, std::nullopt},
        {"sequence past 32 bits", [](auto& r) { r.sequence = 2'147'483'648; }, kViolation},
        {"upper-case rollback", [](auto& r) { r.rollbackOfReleaseId = "44444444-4444-4444-8444-44444444444A"; }, kViolation},
        {"rollback", [](auto& r) { r.rollbackOfReleaseId = kOtherID; }, std::nullopt},
        {"no entries", [](auto& r) { r.entries.clear(); }, kViolation},
        {"100 entries", [&](auto& r) { r.entries = entries(100); }, std::nullopt},
        {"101 entries", [&](auto& r) { r.entries = entries(101); }, kViolation},
        {"descending skill ids", [](auto& r) { std::swap(r.entries[0], r.entries[1]); }, kViolation},
        {"same skill id twice", [](auto& r) { r.entries[1].skillId = r.entries[0].skillId; }, kViolation},
        {"install names differing in case", [](auto& r) { r.entries[1].installName = "Notes"; }, kViolation},
        {"malformed skill id", [](auto& r) { r.entries[0].skillId = "00000001"; }, kViolation},
        {"malformed revision id", [](auto& r) { r.entries[1].revisionId = ""; }, kViolation},
        {"one letter", installName("a"), std::nullopt},
        {"64 bytes", installName(std::string(64, 'a')), std::nullopt},
        {"65 bytes", installName(std::string(65, 'a')), kViolation},
        {"empty name", installName(""), kViolation},
        {"upper-case letter", installName("Notes"), kViolation},
        {"leading hyphen", installName("-notes"), kViolation},
        {"trailing hyphen", installName("notes-"), kViolation},
        {"two hyphens", installName("team--notes"), kViolation},
        {"underscore", installName("team_notes"), kViolation},
        {"reserved device name", installName("con"), kUnsupportedPath},
        // The slug rule lets one final line feed through; the path check does not.
        {"final line feed", installName("notes\n"), kUnsupportedPath},
        {"empty notes and time", [](auto& r) { r.notes = ""; r.publishedAt = ""; }, std::nullopt},
    };
    for (const auto& c : cases) {
      GroupRelease r = groupRelease();
      c.change(r);
      const auto checked = r.validate(key(), kGroupRelease);
      QVERIFY2(checked.has_value() == !c.failure, c.name);
      if (!checked) QVERIFY2(checked.error() == *c.failure, c.name);
    }
    // From host values the release is checked against its own id.
    GroupRelease presented = groupRelease();
    presented.releaseId = kOtherID;
    QVERIFY(presented.validatePresented(key()));
    QVERIFY(!presented.validate(key(), kGroupRelease));
  }

  void releaseForms() {
    const auto form = groupRelease().toJSONValue();
    QVERIFY(!form.asObject()->contains("rollbackOfReleaseId"));
    QVERIFY(GroupRelease::read(form) == groupRelease());
    QVERIFY(GroupRelease::read(withMember(form, "rollbackOfReleaseId", JSONValue()))->rollbackOfReleaseId ==
            std::nullopt);
    QVERIFY(!GroupRelease::read(withMember(form, "entries", JSONValue())));
    QVERIFY(!GroupRelease::read(withMember(form, "sequence", JSONValue(1.5))));
    QVERIFY(!GroupRelease::read(withMember(form, "reviewId", std::nullopt)));

    const GroupCollection collection{kCollection, kGroup, 2, "Team", "", std::nullopt};
    const auto written = collection.toJSONValue();
    QVERIFY(!written.asObject()->contains("currentReleaseId"));
    QVERIFY(GroupCollection::read(written) == collection);
    QVERIFY(!GroupCollection::read(withMember(written, "currentReleaseId", JSONValue()))->currentReleaseId);
    QVERIFY(GroupCollection::read(withMember(written, "currentReleaseId", kGroupRelease))->currentReleaseId ==
            kGroupRelease);
    QVERIFY(!GroupCollection::read(withMember(written, "description", std::nullopt)));
  }

  void localCollectionForms() {
    const auto form = localCollection().toJSONValue();
    QVERIFY(GroupLocalCollection::read(form) == localCollection());

    // The initialiser's defaults do not make these keys optional when read.
    for (const char* member : {"status", "approved", "rolloutVersion", "key", "agents", "entries"})
      QVERIFY2(!GroupLocalCollection::read(withMember(form, member, std::nullopt)), member);

    // Absent and null leave `detached` absent, an empty list keeps it: all
    // three have nothing unmanaged, but only the first two are equal.
    const auto absent = GroupLocalCollection::read(form);
    const auto null = GroupLocalCollection::read(withMember(form, "detached", JSONValue()));
    const auto empty = GroupLocalCollection::read(withMember(form, "detached", JSONValue::array()));
    QVERIFY(absent && null && empty);
    QVERIFY(absent->unmanaged().empty() && null->unmanaged().empty() && empty->unmanaged().empty());
    QVERIFY(*absent == *null);
    QVERIFY(!(*absent == *empty));

    // The host's own spelling is not this form's: no applied release.
    auto hostSpelling = withMember(form, "appliedReleaseID", std::nullopt);
    hostSpelling = withMember(hostSpelling, "appliedReleaseId", kGroupRelease);
    QVERIFY(!GroupLocalCollection::read(hostSpelling)->appliedReleaseID);

    const GroupDetachedEntry left{entry(1, "notes"), "/home/m/Skills/Team/notes", std::string(64, 'b')};
    const auto withDetached = withMember(form, "detached", JSONValue::array({left.toJSONValue()}));
    QVERIFY(GroupLocalCollection::read(withDetached)->unmanaged() == std::vector{left});

    const GroupLocalCollection defaults(key(), subscription());
    QVERIFY(defaults.agents.empty() && !defaults.approved && defaults.status == "pending" &&
            defaults.rolloutVersion == 0 && defaults.entries.empty() && !defaults.detached);
    QVERIFY(GroupLocalCollection::read(defaults.toJSONValue()) == defaults);
  }

  void agentMappings() {
    const GroupAgentMapping claude{"claude", "/home/m/My Skills/", false};
    const auto form = claude.toJSONValue();
    QCOMPARE(*form["parent"].string(), std::string("file:///home/m/My%20Skills/"));
    QVERIFY(GroupAgentMapping::read(form) == claude);
    QVERIFY(!(GroupAgentMapping{"claude", "/home/m/My Skills/", true} == claude));

    struct Case {
      const char* name;
      std::optional<JSONValue> parent;
      std::optional<JSONValue> separate;
    };
    const Case refused[] = {
        {"no separate-root flag", JSONValue("file:///home/m/"), std::nullopt},
        {"no parent", std::nullopt, JSONValue(true)},
        {"parent not text", JSONValue(1), JSONValue(true)},
        {"parent not an address", JSONValue("file:///home/%zz"), JSONValue(true)},
        {"parent not a file address", JSONValue("https://example.com/skills"), JSONValue(true)},
    };
    for (const auto& c : refused)
      QVERIFY2(!GroupAgentMapping::read(
                   withMember(withMember(form, "parent", c.parent), "supportsSeparateRoot", c.separate)),
               c.name);
  }

  void detachedNames() {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/m/Skills/Team-Notes", "team-notes"},
        {"/home/m/Skills/Team-Notes/", "team-notes"},
        {"/home/m/\u00c9COLE", "\u00e9cole"},
        {"Notes", "notes"},
    };
    for (const auto& [path, name] : cases)
      QCOMPARE(GroupDetachedEntry({entry(1, "notes"), path, ""}).name(), std::string(name));
  }

  void presentedRecords() {
    auto operation = [](std::optional<std::string> blocked) {
      return GroupOperationStatus::presenting("", key(), "place", std::nullopt, false, std::move(blocked));
    };
    const std::vector operations = {operation(std::nullopt), operation("Waiting for the service."),
                                    operation(std::nullopt)};
    const auto first =
        GroupSyncStatus::presenting(memberAccount(), true, {subscription()}, {localCollection()}, operations);
    const auto second =
        GroupSyncStatus::presenting(memberAccount(), true, {subscription()}, {localCollection()}, operations);
    QCOMPARE(first.pendingOperations(), 3);
    QCOMPARE(first.blockedOperations(), 1);
    QVERIFY(first.directoryEpoch() != second.directoryEpoch());
    QVERIFY(record_rules::version4ID(first.directoryEpoch()));
    QVERIFY(first.recovery().empty() && first.directoryMemberships().empty() && first.directoryEvents().empty());
    QVERIFY(!first.recoveryUnavailable() && first.available());
    QVERIFY(first.account() == memberAccount() && first.collections().size() == 1);

    const auto content = GroupReleaseReview::presenting(memberAccount(), key(), groupRelease(), {});
    const auto review = GroupInstallationReview::presenting(content, subscription(), "/home/m/Skills/Team");
    QVERIFY(review.agents().empty() && review.parentWitness().empty() && !review.previous());
    QCOMPARE(review.destination(), std::filesystem::path("/home/m/Skills/Team"));
    QCOMPARE(review.subscription().desiredReleaseId, kGroupRelease);
    QVERIFY(review.content().release() == groupRelease());
  }
};

RUROZ_TEST(GroupRecordsTest)
#include "group_records_test.moc"
