// The session's group side: host group values read into records, a placed
// folder hashed as the host hashes it, the currency check, the membership
// reconciliation on a session fed with state, and the group status refresh
// against a scripted and a real host.
#include <sys/stat.h>

#include <QTest>
#include <fstream>

#include "qtest_main.h"
#include "real_host.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "scripted_host.h"
#include "session_helpers.h"
#include "session_tasks.h"
#include "zevaved_platform/root.h"
#include "zevaved_testsupport/cloud_standin.h"
#include "zevaved_testsupport/write_temporary.h"

using ruroz::AppResult;
using ruroz::GroupCollectionKey;
using ruroz::GroupEntryOwner;
using ruroz::JSONValue;
using ruroz::NativeMembership;
using ruroz::PersonalSyncSession;
using ruroz::SyncAccount;
using ruroz::SyncFailure;
using ruroz::SyncJSON;
namespace fs = std::filesystem;
namespace tasks = ruroz::tasks;

using session_tasks::finish;
using session_tasks::session;

using session_helpers::account;
using session_helpers::bundleHash;
using session_helpers::kAccount;
using session_helpers::kDevice;
using session_helpers::kGroupA;
using session_helpers::kGroupB;
using session_helpers::kOtherDevice;
using session_helpers::kRevision;
using session_helpers::kSkill;
using session_helpers::signedInSnapshot;
using session_helpers::statusFor;
using session_helpers::with;

namespace {

constexpr const char* kOtherAccount = "a2a2a2a2-0000-4000-8000-000000000002";
constexpr const char* kCollectionA = "cccccccc-0000-4000-8000-00000000000a";
constexpr const char* kCollectionB = "cccccccc-0000-4000-8000-00000000000b";
constexpr const char* kGroupRelease = "eeeeeeee-0000-4000-8000-000000000001";

JSONValue parse(std::string_view text) { return *JSONValue::parse(text); }

GroupCollectionKey keyOf(const char* group, const char* collection) {
  return *GroupCollectionKey::create(group, collection);
}

NativeMembership membership(const char* group, std::string role = "member", std::int64_t version = 1) {
  return {group, kAccount, std::move(role), version, "2026-11-01T00:00:00Z"};
}

ruroz::NativeGroup group(const char* id, std::string visibility) {
  return {id, 1, std::string("Group ") + id, "", std::move(visibility), std::nullopt, "2026-11-01T00:00:00Z"};
}

ruroz::GroupCollection collectionOf(const char* group, const char* collection) {
  return {collection, group, 1, "Writing", "", std::nullopt};
}

ruroz::GroupRelease releaseIn(const char* group, const char* collection) {
  ruroz::GroupRelease r;
  r.releaseId = kGroupRelease;
  r.groupId = group;
  r.collectionId = collection;
  r.sequence = 1;
  return r;
}

// Signed in on this device, the host available.
void feedSignedIn(PersonalSyncSession& s) {
  s.setIdentity(ruroz::NativeAccountIdentity{kAccount, "Ada", "active"});
  s.setStatus(statusFor(account()));
  s.setAvailable(true);
}

// The check made from a task that was cancelled while it waited.
tasks::Task<void> checkAfterCancel(PersonalSyncSession* s, std::string epoch, std::string generation,
                                   std::optional<AppResult<void>>* out) {
  co_await tasks::delay(std::chrono::seconds(30));
  out->emplace(co_await s->checkGroup(std::move(epoch), std::move(generation), account()));
}

void writeWithMode(const fs::path& file, std::string_view bytes, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
  fs::permissions(file, mode);
}

// Path, bytes, executable.
using Files = std::vector<std::tuple<std::string, std::string, bool>>;

JSONValue hostKey() { return JSONValue::object({{"groupId", kGroupA}, {"collectionId", kCollectionA}}); }

JSONValue hostSubscription() {
  return JSONValue::object({{"collectionId", kCollectionA},
                            {"groupId", kGroupA},
                            {"accountId", kAccount},
                            {"version", 1},
                            {"policy", "automatic_published"},
                            {"desiredReleaseId", kGroupRelease},
                            {"acceptedAt", "2026-11-01T00:00:00Z"}});
}

// A subscribed collection as the host's status lists it.
JSONValue hostCollection() { return JSONValue::object({{"key", hostKey()}, {"subscription", hostSubscription()}}); }

JSONValue hostEntry() {
  return JSONValue::object({{"skillId", kSkill},
                            {"revisionId", kRevision},
                            {"installName", "tone"},
                            {"path", "/p/tone"},
                            {"bundleHash", std::string(64, 'a')}});
}

JSONValue hostMembership(JSONValue group) {
  return JSONValue::object({{"groupId", std::move(group)},
                            {"accountId", kAccount},
                            {"role", "member"},
                            {"version", 1},
                            {"joinedAt", "2026-11-01T00:00:00Z"}});
}

// Group work that asks the host once and, when told, invalidates the
// review after the reply.
tasks::Task<AppResult<void>> askHost(ruroz::EngineClient* host, std::string method, PersonalSyncSession* session,
                                     bool invalidate, bool* ran) {
  *ran = true;
  auto reply = co_await tasks::hostCall(*host, std::move(method), JSONValue::object());
  if (invalidate) session->invalidateGroupReview();
  if (!reply) co_return std::unexpected(ruroz::AppFailure(reply.error()));
  co_return ruroz::succeeded;
}

PersonalSyncSession::GroupWork asking(std::string method, PersonalSyncSession* session, bool invalidate, bool* ran) {
  return [=](ruroz::EngineClient& host, std::string, std::string, SyncAccount) {
    return askHost(&host, method, session, invalidate, ran);
  };
}

JSONValue hostShare(const char* id, const char* groupID, const char* createdAt) {
  return JSONValue::object({{"shareId", id},
                            {"groupId", groupID},
                            {"version", 1},
                            {"status", "offered"},
                            {"groupSkillId", kSkill},
                            {"publicConsent", false},
                            {"installName", "tone"},
                            {"copied", JSONValue::object({{"number", 1}, {"createdAt", createdAt}})},
                            {"live", JSONValue::array()},
                            {"createdAt", createdAt}});
}

// The service's configuration with groups offered.
constexpr const char* kGroupsOffered =
    "{\"apiVersion\":1,\"minimumClientProtocol\":1,\"features\":[\"personal_sync\",\"groups\"],\"limits\":{},"
    "\"agentSkillsBaseline\":null}";

constexpr std::string_view kToneMd = "---\nname: tone\ndescription: Writes in tone.\n---\nBody\n";

}  // namespace

class SessionGroupsTest : public QObject {
  Q_OBJECT

  real_host::Sandbox sandbox;

 private slots:
  void init() { sandbox.setUp(); }
  void cleanup() { sandbox.tearDown(); }

  void aBlockedCodeGetsItsWaitingText() {
    const std::string access = "Waiting: your access to this group changed. Refresh your groups.";
    const std::string generic = "Waiting: the service couldn\u2019t accept this yet. It will retry.";
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {"membership_revoked", access},
        {"visibility_changed", access},
        {"review_stale", "Waiting: the collection changed since you reviewed it. Review it again."},
        {"rate_limited", "Waiting: the service asked zevaved to slow down. It will retry."},
        {"Rate_limited", generic},
        {"offline", "Waiting to reach the service. It will retry."},
        {"transport_unavailable", "Waiting to reach the service. It will retry."},
        {"", generic},
    };
    for (const auto& [code, text] : cases) QCOMPARE(PersonalSyncSession::blockedText(code), text);
  }

  void aHostRefusalReadsAsAServiceError() {
    struct Case {
      const char* data;
      const char* code;
      const char* details;  // as JSON text
    };
    const Case cases[] = {
        {R"({"details":{"fields":["/skillId"]}})", "invalid_request", R"({"fields":["/skillId"]})"},
        {R"({"fields":["/skillId"]})", "invalid_request", R"({"fields":["/skillId"]})"},
        {R"({"details":"text","limit":1})", "invalid_request", R"({"details":"text","limit":1})"},
        {R"("text")", "invalid_request", "{}"},
        {"null", "invalid_request", "{}"},
        // Details the strict value cannot hold lose the whole refusal.
        {R"({"details":{"limit":2.5}})", "unavailable", "{}"},
    };
    for (const Case& c : cases) {
      const auto remote = PersonalSyncSession::remote("invalid_request", "Refused.", parse(c.data));
      QVERIFY2(remote.code == c.code, c.data);
      QCOMPARE(remote.message, std::string(remote.code == "unavailable" ? "" : "Refused."));
      QVERIFY(remote.requestId.empty() && !remote.retryable && !remote.retryAfterSeconds);
      QVERIFY2(remote.details == *SyncJSON::fromText(c.details), c.data);
    }
  }

  void aHostCollectionReadsWithItsDefaults() {
    struct Case {
      const char* name;
      JSONValue value;
      bool reads;
      bool approved = false;
      std::string status = "pending";
      std::int64_t rollout = 0;
      std::size_t entries = 0;
      std::size_t detached = 0;
    };
    const Case cases[] = {
        {"only the key and subscription", hostCollection(), true},
        {"members of other types",
         with(hostCollection(),
              {{"approved", "yes"}, {"status", 3}, {"entries", JSONValue::object()}, {"unmanaged", 7}}),
         true},
        {"a fractional rollout", with(hostCollection(), {{"rolloutVersion", 3.5}}), true},
        {"placed, with agents sent",
         with(hostCollection(), {{"approved", true},
                                 {"status", "updated"},
                                 {"rolloutVersion", 7},
                                 {"agents", JSONValue::array({JSONValue::object({{"agent", "claude"}})})},
                                 {"entries", JSONValue::array({hostEntry()})},
                                 {"unmanaged", JSONValue::array({hostEntry()})}}),
         true, true, "updated", 7, 1, 1},
        {"no subscription", JSONValue::object({{"key", hostKey()}}), false},
        {"an entry without its path",
         with(hostCollection(), {{"entries", JSONValue::array({JSONValue::object({{"skillId", kSkill}})})}}), false},
    };
    for (const Case& c : cases) {
      const auto read = PersonalSyncSession::collection(c.value);
      QVERIFY2(read.has_value() == c.reads, c.name);
      if (!read) continue;
      QVERIFY2(read->key() == keyOf(kGroupA, kCollectionA), c.name);
      QVERIFY2(read->agents.empty(), c.name);
      QVERIFY2(read->approved == c.approved && read->status == c.status && read->rolloutVersion == c.rollout, c.name);
      QVERIFY2(read->entries.size() == c.entries && read->unmanaged().size() == c.detached, c.name);
      QVERIFY2(read->detached.has_value() && !read->rootWitness, c.name);
      for (const auto& e : read->entries) QVERIFY(e.witness.items().empty() && e.entry.installName == "tone");
    }
    // The reshaped entry: null for what the host left out.
    const JSONValue reshaped = PersonalSyncSession::owned(JSONValue::object({{"skillId", "s"}, {"path", "/p"}}), false);
    QCOMPARE(reshaped,
             JSONValue::object(
                 {{"entry", JSONValue::object({{"skillId", "s"}, {"revisionId", nullptr}, {"installName", nullptr}})},
                  {"path", "/p"},
                  {"bundleHash", nullptr}}));
    QCOMPARE(PersonalSyncSession::owned(JSONValue::object(), true)["witness"],
             JSONValue::object({{"items", JSONValue::object()}}));
  }

  void aFolderHashesAsItsBundle() {
    struct Case {
      const char* name;
      std::function<void(const fs::path&)> extra;
      std::expected<Files, SyncFailure> files;
    };
    const auto unsafe = std::unexpected(SyncFailure::of(SyncFailure::Kind::unsafeFilesystem));
    const auto conflict = std::unexpected(SyncFailure::of(SyncFailure::Kind::localConflict));
    const std::string skill(kToneMd);
    const Case cases[] = {
        {"mode 0644", [](const fs::path& f) { writeWithMode(f / "run.sh", "echo\n", fs::perms(0644)); },
         Files{{"SKILL.md", skill, false}, {"run.sh", "echo\n", false}}},
        {"mode 0744", [](const fs::path& f) { writeWithMode(f / "run.sh", "echo\n", fs::perms(0744)); },
         Files{{"SKILL.md", skill, false}, {"run.sh", "echo\n", true}}},
        {"mode 0654", [](const fs::path& f) { writeWithMode(f / "run.sh", "echo\n", fs::perms(0654)); },
         Files{{"SKILL.md", skill, false}, {"run.sh", "echo\n", true}}},
        {"nested, sorted by path",
         [](const fs::path& f) {
           writeWithMode(f / "b/z.txt", "z");
           writeWithMode(f / "a.txt", "a");
           writeWithMode(f / "b-c.txt", "c");
         },
         Files{{"SKILL.md", skill, false}, {"a.txt", "a", false}, {"b-c.txt", "c", false}, {"b/z.txt", "z", false}}},
        {"a link to a file inside", [](const fs::path& f) { fs::create_symlink("SKILL.md", f / "again.md"); }, unsafe},
        {"a link deeper down",
         [](const fs::path& f) {
           fs::create_directories(f / "deep");
           fs::create_directory_symlink("..", f / "deep" / "up");
         },
         unsafe},
        {"a pipe", [](const fs::path& f) { ::mkfifo((f / "pipe").c_str(), 0644); }, unsafe},
        {"a hidden file", [](const fs::path& f) { writeWithMode(f / ".notes", "n"); },
         std::unexpected(SyncFailure::invalidBundle("Unsupported or sensitive path"))},
        // Left by a save that was killed before its rename: no file of the skill.
        {"a write's temporary",
         [](const fs::path& f) {
           QVERIFY(zevaved_testsupport::leave_write_temporary(f / ".zevaved-0f8fad5b-d9cb-469f-a165-70867728950e.tmp",
                                                               "unsaved"));
         },
         Files{{"SKILL.md", skill, false}}},
        // Named exactly as one, but not marked as this program's: the user's,
        // a hidden file like any other.
        {"a file of the user's named as a write's temporary",
         [](const fs::path& f) { writeWithMode(f / ".zevaved-0f8fad5b-d9cb-469f-a165-70867728950e.tmp", "mine"); },
         std::unexpected(SyncFailure::invalidBundle("Unsupported or sensitive path"))},
        // Past the bundle's limits by size alone: never read.
        {"a file past the size limit",
         [](const fs::path& f) {
           writeWithMode(f / "big.bin", "");
           fs::resize_file(f / "big.bin", zevaved_contracts::kMaxFileBytes + 1);
           fs::permissions(f / "big.bin", fs::perms::none);
         },
         conflict},
    };
    int n = 0;
    for (const Case& c : cases) {
      const fs::path folder = sandbox.root / ("hashed-" + std::to_string(n++)) / "tone";
      writeWithMode(folder / "SKILL.md", kToneMd);
      c.extra(folder);
      const auto hash = PersonalSyncSession::folderHash(folder);
      if (!c.files) {
        QVERIFY2(!hash && hash.error() == c.files.error(), c.name);
        continue;
      }
      QVERIFY2(hash.has_value(), c.name);
      QCOMPARE(*hash, bundleHash(*c.files));
    }
    QVERIFY(!PersonalSyncSession::folderHash(sandbox.root / "nothing-here"));
  }

  void aPlacedFolderHashesAsTheHostReadsItAndIsVerified() {
    const fs::path folder = sandbox.root / "placed" / "tone";
    writeWithMode(folder / "SKILL.md", kToneMd);
    writeWithMode(folder / "scripts" / "run.sh", "#!/bin/sh\necho\n", fs::perms(0755));
    writeWithMode(folder / "notes.txt", "notes\n");
    auto hostRead = zevaved_platform::read_bundle_dir(folder);
    QVERIFY(hostRead);
    const auto hash = PersonalSyncSession::folderHash(folder);
    QVERIFY(hash);
    QCOMPARE(*hash, hostRead->hash());

    auto placed = [&](std::string path, std::string bundleHash) {
      return ruroz::GroupOwnedEntry{{kSkill, kRevision, "tone"}, std::move(path), std::move(bundleHash), {}};
    };
    using Verified = std::expected<void, SyncFailure>;
    const Verified conflict = std::unexpected(SyncFailure::of(SyncFailure::Kind::localConflict));
    QVERIFY(PersonalSyncSession::verifyPlaced({}));
    QVERIFY(PersonalSyncSession::verifyPlaced({placed(folder.string(), *hash)}));
    QCOMPARE(PersonalSyncSession::verifyPlaced({placed(folder.string(), *hash), placed(folder.string(), "0")}),
             conflict);
    writeWithMode(folder / "notes.txt", "edited\n");
    QCOMPARE(PersonalSyncSession::verifyPlaced({placed(folder.string(), *hash)}), conflict);
    fs::remove_all(folder);
    QCOMPARE(PersonalSyncSession::verifyPlaced({placed(folder.string(), *hash)}), conflict);
  }

  void theCurrencyCheckFailsOnceTheSessionMovedOn() {
    auto s = session(nullptr, sandbox.home);
    struct Case {
      const char* name;
      std::function<void(PersonalSyncSession&)> change;
      bool passes;
    };
    const Case cases[] = {
        {"nothing changed", [](PersonalSyncSession&) {}, true},
        {"the review invalidated", [](PersonalSyncSession& x) { x.invalidateGroupReview(); }, false},
        {"the state cleared", [](PersonalSyncSession& x) { x.clearGroupPresentation(); }, false},
        {"another account signed in",
         [](PersonalSyncSession& x) {
           x.setIdentity(ruroz::NativeAccountIdentity{kOtherAccount, "Bo", "active"});
         },
         false},
        {"signed out", [](PersonalSyncSession& x) { x.setIdentity(std::nullopt); }, false},
        {"another device", [](PersonalSyncSession& x) { x.setStatus(statusFor(account(kAccount, kOtherDevice))); },
         false},
        {"no status account", [](PersonalSyncSession& x) { x.setStatus(statusFor(std::nullopt)); }, false},
        {"no status", [](PersonalSyncSession& x) { x.setStatus(std::nullopt); }, false},
    };
    for (const Case& c : cases) {
      feedSignedIn(*s);
      const std::string epoch = s->epoch();
      const std::string generation = s->groupGeneration();
      c.change(*s);
      const auto checked = finish(*s, s->checkGroup(epoch, generation, account()));
      QVERIFY2(checked, c.name);
      QVERIFY2(checked->has_value() == c.passes, c.name);
      if (!c.passes) QVERIFY2(std::holds_alternative<ruroz::TaskCancelled>(checked->error()), c.name);
    }

    // Inside a cancelled task, whatever else holds.
    feedSignedIn(*s);
    std::optional<AppResult<void>> checked;
    tasks::TaskScope scope(s.get());
    auto handle = scope.start(checkAfterCancel(s.get(), s->epoch(), s->groupGeneration(), &checked));
    handle.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(handle.finished(), 10000);
    QVERIFY(checked && !*checked);
  }

  void clearingEmptiesTheGroupStateAndKnowsNoCollection() {
    auto s = session(nullptr, sandbox.home);
    feedSignedIn(*s);
    s->setGroupsAvailable(true);
    s->setGroupCollections({collectionOf(kGroupA, kCollectionA)});
    s->setSharesLoaded(true);
    s->setSelectedGroupID(kGroupA);
    QVERIFY(s->knowsCollection(keyOf(kGroupA, kCollectionA)));
    QVERIFY(!s->knowsCollection(keyOf(kGroupA, kCollectionB)));
    const std::string before = s->groupGeneration();
    s->clearGroupPresentation();
    QVERIFY(s->groupGeneration() != before);
    QVERIFY(s->groupsAvailable());
    QVERIFY(s->groupCollections().empty() && !s->sharesLoaded() && !s->selectedGroupID() && !s->groupStatus());
    QVERIFY(!s->knowsCollection(keyOf(kGroupA, kCollectionA)));
    QVERIFY(!s->reviewOpen());
  }

  void aChangedMembershipDropsItsGroupFromTheViews() {
    auto s = session(nullptr, sandbox.home);
    const std::string notice(PersonalSyncSession::groupAccessNotice);
    // Group A is private, group B public; the views hold both.
    auto hold = [](PersonalSyncSession& x) {
      x.setMessage(std::string("Earlier."));
      x.setMemberships({membership(kGroupA), membership(kGroupB)});
      x.setGroups({group(kGroupA, "private"), group(kGroupB, "public")});
      x.setGroupCollections({collectionOf(kGroupA, kCollectionA), collectionOf(kGroupB, kCollectionB)});
      x.setGroupReleases({releaseIn(kGroupA, kCollectionA), releaseIn(kGroupB, kCollectionB)});
      x.setShareTargets({{group(kGroupA, "private"), "member"}, {group(kGroupB, "public"), "owner"}});
      x.setSelectedGroupID(kGroupB);
      x.setSelectedCollection(keyOf(kGroupA, kCollectionA));
      x.setGroupReview(ruroz::NativeCollectionReview{"r1",
                                                     ruroz::NativeCollectionReview::Stop{keyOf(kGroupA, kCollectionA)},
                                                     x.groupGeneration(),
                                                     account(),
                                                     {},
                                                     {}});
    };
    struct Case {
      const char* name;
      std::vector<NativeMembership> previous, current;
      std::function<void(PersonalSyncSession&)> state;
      std::vector<std::string> left;  // groups whose memberships remain; empty with no change
      bool noticed;
    };
    const auto both = std::vector{membership(kGroupA), membership(kGroupB)};
    const Case cases[] = {
        {"the same lists", both, both, hold, {}, false},
        {"only the join date and account differ",
         both,
         {{kGroupA, kOtherAccount, "member", 1, "2026-12-01T00:00:00Z"}, membership(kGroupB)},
         hold,
         {},
         false},
        {"a newly joined group", {membership(kGroupB)}, both, hold, {}, false},
        {"group A left", both, {membership(kGroupB)}, hold, {kGroupB}, true},
        {"group A with another role", both, {membership(kGroupA, "owner"), membership(kGroupB)}, hold, {kGroupB}, true},
        {"group A at another version",
         both,
         {membership(kGroupA, "member", 2), membership(kGroupB)},
         hold,
         {kGroupB},
         true},
        // Only the first entry of a repeated group decides.
        {"group A listed twice, first changed",
         both,
         {membership(kGroupA, "owner"), membership(kGroupA), membership(kGroupB)},
         hold,
         {kGroupB},
         true},
        {"nothing of groups on screen",
         both,
         {membership(kGroupB)},
         [&](PersonalSyncSession& x) {
           hold(x);
           x.setMemberships({});
           x.setShareTargets({});
         },
         {},
         false},
    };
    for (const Case& c : cases) {
      c.state(*s);
      const std::string generation = s->groupGeneration();
      const auto memberships = s->memberships();
      s->reconcileHostMemberships(c.previous, c.current);
      QCOMPARE(s->message(), std::optional<std::string>(c.noticed ? notice : "Earlier."));
      if (!c.noticed) {
        QVERIFY2(s->memberships() == memberships && s->groupReview() && s->groupGeneration() == generation, c.name);
        QVERIFY2(s->selectedCollection().has_value(), c.name);
        continue;
      }
      QVERIFY2(s->memberships() == std::vector{membership(kGroupB)}, c.name);
      // The public group A would stay; the private one goes.
      QVERIFY2(s->groups().size() == 1 && s->groups()[0].groupId == kGroupB, c.name);
      QVERIFY2(s->groupCollections().size() == 1 && s->groupCollections()[0].groupId == kGroupB, c.name);
      QVERIFY2(s->groupReleases().size() == 1 && s->groupReleases()[0].groupId == kGroupB, c.name);
      QVERIFY2(s->shareTargets().size() == 1 && s->shareTargets()[0].group.groupId == kGroupB, c.name);
      QVERIFY2(s->selectedGroupID() == std::optional<std::string>(kGroupB), c.name);
      QVERIFY2(!s->selectedCollection() && !s->groupReview() && s->groupGeneration() != generation, c.name);
    }

    // A lost public group stays listed; a recovery review stays.
    hold(*s);
    s->setGroups({group(kGroupA, "public"), group(kGroupB, "public")});
    const ruroz::GroupRecoveryReview recovery(account(), "j1", "/d", {}, {}, "/b", "/p", {}, {}, std::nullopt,
                                              std::nullopt, "", "", "");
    s->setGroupReview(ruroz::NativeCollectionReview{
        "r2", ruroz::NativeCollectionReview::Recovery{{}, recovery}, s->groupGeneration(), account(), {}, {}});
    s->reconcileHostMemberships(both, {membership(kGroupB)});
    QCOMPARE(s->groups().size(), std::size_t{2});
    QVERIFY(s->groupReview().has_value());
  }

  void aStatusWithoutAvailabilityKeepsWhatWasShown() {
    const JSONValue placed = with(hostCollection(), {{"status", "updated"}});
    const JSONValue blocked = JSONValue::object({{"operationId", "o1"},
                                                 {"groupId", kGroupA},
                                                 {"collectionId", kCollectionA},
                                                 {"kind", "subscribe"},
                                                 {"blocked", "rate_limited"}});
    const JSONValue none = JSONValue::array();
    struct Case {
      const char* name;
      JSONValue reply;
      bool fails;
      bool available;
      std::size_t collections;  // of the group status after the refresh
      std::size_t blocked;
      std::optional<std::size_t> snapshot;
    };
    const Case cases[] = {
        {"a full status",
         JSONValue::object({{"available", true},
                            {"subscriptions", none},
                            {"collections", JSONValue::array({placed})},
                            {"operations", JSONValue::array({blocked})},
                            {"memberships", JSONValue::array({hostMembership(kGroupA), hostMembership(7)})}}),
         false, true, 1, 1, 1},
        // What was shown stays while groups are unavailable.
        {"no availability", JSONValue::object({{"subscriptions", none}, {"collections", none}}), false, false, 1, 1, 1},
        {"availability not a boolean", JSONValue::object({{"available", "yes"}}), false, false, 1, 1, 1},
        {"collections and operations not lists",
         JSONValue::object(
             {{"available", true}, {"subscriptions", none}, {"collections", JSONValue::object()}, {"operations", 3}}),
         false, true, 0, 0, 1},
        {"no subscriptions", JSONValue::object({{"available", true}, {"collections", none}}), true, true, 0, 0, 1},
        {"an operation without its group",
         JSONValue::object({{"available", true},
                            {"subscriptions", none},
                            {"operations", JSONValue::array({JSONValue::object({{"collectionId", kCollectionA}})})}}),
         true, true, 0, 0, 1},
    };
    JSONValue reply;
    scripted_host::ScriptedHost host([&](const std::string& method, const JSONValue&) {
      if (method == "groups.status") return JSONValue::object({{"result", reply}});
      return JSONValue();
    });
    auto s = session(host.newClient(), sandbox.home);
    feedSignedIn(*s);
    for (const Case& c : cases) {
      reply = c.reply;
      const bool wasAvailable = s->groupsAvailable();
      const std::string generation = s->groupGeneration();
      const auto refreshed = finish(*s, s->refreshHostGroups());
      QVERIFY2(refreshed && refreshed->has_value() != c.fails, c.name);
      QVERIFY2(s->groupsAvailable() == c.available, c.name);
      QVERIFY2((s->groupGeneration() != generation) == (wasAvailable != c.available), c.name);
      QVERIFY2(s->groupStatus().has_value(), c.name);
      QVERIFY2(s->groupStatus()->collections().size() == c.collections, c.name);
      QVERIFY2(s->groupStatus()->blockedOperations() == static_cast<std::int64_t>(c.blocked), c.name);
      QVERIFY2(s->hostSnapshotMemberships() && s->hostSnapshotMemberships()->size() == c.snapshot, c.name);
    }
  }

  void aReleaseReviewIsReadThroughTheHostAndMatchedToItsRelease() {
    const char* kSkill2 = "f0f0f0f0-0000-4000-8000-000000000002";
    const std::string tone(kToneMd);
    const std::string voice = "---\nname: voice\ndescription: Speaks.\n---\nVoice\n";
    auto skillJSON = [](const char* id, const char* name, const std::string& content) {
      const std::string hash = bundleHash({{"SKILL.md", content, false}});
      return JSONValue::object(
          {{"skillId", id},
           {"revisionId", kRevision},
           {"installName", name},
           {"files", JSONValue::array({JSONValue::object({{"path", "SKILL.md"},
                                                          {"size", static_cast<std::int64_t>(content.size())},
                                                          {"executable", false},
                                                          {"sha256", ruroz::SyncManifest::hash(content)}})})},
           {"bundleHash", hash},
           {"validation", JSONValue::object({{"ok", true}})}});
    };
    const JSONValue s1 = skillJSON(kSkill, "tone", tone);
    const JSONValue s2 = skillJSON(kSkill2, "voice", voice);
    auto entry = [](const char* id, const char* name) {
      return JSONValue::object({{"skillId", id}, {"revisionId", kRevision}, {"installName", name}});
    };
    const JSONValue release =
        JSONValue::object({{"releaseId", kGroupRelease},
                           {"groupId", kGroupA},
                           {"collectionId", kCollectionA},
                           {"sequence", 1},
                           {"entries", JSONValue::array({entry(kSkill, "tone"), entry(kSkill2, "voice")})},
                           {"notes", ""},
                           {"publishedAt", "2026-11-01T00:00:00Z"},
                           {"reviewId", kRevision}});
    const JSONValue reply = JSONValue::object({{"reviewToken", "t1"},
                                               {"groupId", kGroupA},
                                               {"collectionId", kCollectionA},
                                               {"release", release},
                                               {"skills", JSONValue::array({s1, s2})}});
    std::string upper = *s1["bundleHash"].string();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto invalid = ruroz::AppFailure(ruroz::AccountFailure::invalidResponse);
    struct Case {
      const char* name;
      JSONValue reply;
      std::optional<ruroz::AppFailure> failure;
    };
    const Case cases[] = {
        {"as the host sends it", reply, std::nullopt},
        {"without the ids", with(reply, {{"groupId", nullptr}, {"collectionId", 3}}), std::nullopt},
        {"without a review token", with(reply, {{"reviewToken", nullptr}}), invalid},
        {"for another group", with(reply, {{"groupId", kGroupB}}), invalid},
        {"for another collection", with(reply, {{"collectionId", kCollectionB}}), invalid},
        {"the same skill twice", with(reply, {{"skills", JSONValue::array({s1, s1})}}), invalid},
        {"a skill missing", with(reply, {{"skills", JSONValue::array({s1})}}), invalid},
        {"no skill list", with(reply, {{"skills", "none"}}), invalid},
        {"an upper-case bundle hash",
         with(reply, {{"skills", JSONValue::array({with(s1, {{"bundleHash", upper}}), s2})}}), invalid},
        {"a release of another collection",
         with(reply, {{"collectionId", nullptr}, {"release", with(release, {{"collectionId", kCollectionB}})}}),
         ruroz::AppFailure(SyncFailure::protocolViolation())},
    };
    scripted_host::ScriptedHost host([&](const std::string& method, const JSONValue& params) {
      if (method != "review.read") return JSONValue();
      const std::string path = params["path"].string().value_or("");
      const std::string& text = path == "tone/SKILL.md" ? tone : voice;
      return JSONValue::object({{"result", JSONValue::object({{"text", text}, {"complete", true}})}});
    });
    QObject context;
    for (const Case& c : cases) {
      const auto review = finish(context, PersonalSyncSession::hostReleaseReview(c.reply, keyOf(kGroupA, kCollectionA),
                                                                                 account(), host.client()));
      QVERIFY2(review, c.name);
      QVERIFY2(review->has_value() == !c.failure, c.name);
      if (c.failure) {
        QCOMPARE(PersonalSyncSession::reportText(review->error()), PersonalSyncSession::reportText(*c.failure));
        continue;
      }
      QCOMPARE((*review)->skills().size(), std::size_t{2});
      QCOMPARE((*review)->skills()[1].bundle().contents, std::vector<std::string>{voice});
      QVERIFY((*review)->account() == account() && (*review)->release().releaseId == kGroupRelease);
    }
    // Every file is read under the review's token, below its skill's folder.
    bool sawTone = false;
    for (const auto& [method, params] : host.requests()) {
      if (method != "review.read") continue;
      QCOMPARE(params["reviewToken"].string(), std::optional<std::string>("t1"));
      sawTone = sawTone || params["path"].string() == std::optional<std::string>("tone/SKILL.md");
    }
    QVERIFY(sawTone);
  }

  void aGroupActionStartsOnlyWhenTheSessionCanTakeIt() {
    scripted_host::ScriptedHost host;
    host.results["status.snapshot"] = signedInSnapshot();
    host.results["groups.status"] = JSONValue::object({{"available", true}, {"subscriptions", JSONValue::array()}});
    struct Case {
      const char* name;
      std::function<void(PersonalSyncSession&)> state;
      bool remote;
      bool starts;
    };
    const Case cases[] = {
        {"ready", [](PersonalSyncSession&) {}, true, true},
        {"signed out", [](PersonalSyncSession& x) { x.setIdentity(std::nullopt); }, true, false},
        {"no status account", [](PersonalSyncSession& x) { x.setStatus(statusFor(std::nullopt)); }, false, false},
        {"a device recovery pending",
         [](PersonalSyncSession& x) {
           x.setDeviceRecovery(
               ruroz::SyncDeviceRecoveryReview(account(kAccount, kOtherDevice), account(), {}, {}, {}, ""));
         },
         false, false},
        {"groups unavailable", [](PersonalSyncSession& x) { x.setGroupsAvailable(false); }, true, false},
        {"groups unavailable, a local action", [](PersonalSyncSession& x) { x.setGroupsAvailable(false); }, false,
         true},
        {"sync paused", [](PersonalSyncSession& x) { x.setStatus(statusFor(account(), true)); }, true, false},
        {"sync paused, a local action", [](PersonalSyncSession& x) { x.setStatus(statusFor(account(), true)); }, false,
         true},
    };
    auto s = session(host.newClient(), sandbox.home);
    for (const Case& c : cases) {
      feedSignedIn(*s);
      s->setGroupsAvailable(true);
      s->setDeviceRecovery(std::nullopt);
      c.state(*s);
      bool ran = false;
      s->hostGroupPerform(c.remote, asking("groups.memberships", s.get(), false, &ran));
      QTRY_VERIFY_WITH_TIMEOUT(!s->busy(), 10000);
      QVERIFY2(ran == c.starts, c.name);
    }
    // Not while an action runs.
    feedSignedIn(*s);
    bool first = false, second = false;
    s->hostGroupPerform(true, asking("groups.memberships", s.get(), false, &first));
    s->hostGroupPerform(true, asking("groups.memberships", s.get(), false, &second));
    QTRY_VERIFY_WITH_TIMEOUT(!s->busy(), 10000);
    QVERIFY(first && !second);
    // Nor with the account service off.
    auto off = std::make_unique<PersonalSyncSession>(
        ruroz::Library::open(sandbox.home), ruroz::AccountConfiguration(ruroz::MacBuildEnvironment::production, false),
        host.newClient(), false, [](const QUrl&) { return false; });
    feedSignedIn(*off);
    off->setGroupsAvailable(true);
    bool ran = false;
    off->hostGroupPerform(false, asking("groups.memberships", off.get(), false, &ran));
    QTest::qWait(200);
    QVERIFY(!ran && !off->busy());
  }

  void lostGroupAccessClearsTheGroupStateWithItsText() {
    scripted_host::ScriptedHost host([](const std::string& method, const JSONValue&) {
      if (method.starts_with("refuse.")) return scripted_host::errorReply(method.substr(7));
      return JSONValue();
    });
    host.results["status.snapshot"] = signedInSnapshot();
    host.results["groups.status"] = JSONValue::object({{"available", true}, {"subscriptions", JSONValue::array()}});
    const std::string cancelled =
        "The operation was cancelled. No completion is assumed; review current status before retrying.";
    struct Case {
      const char* method;
      bool invalidate;
      bool cleared;
      std::string message;
    };
    const Case cases[] = {
        {"refuse.forbidden", false, true, PersonalSyncSession::reportText(ruroz::GroupAccessChanged{"forbidden"})},
        {"refuse.visibility_changed", false, true,
         PersonalSyncSession::reportText(ruroz::GroupAccessChanged{"visibility_changed"})},
        {"refuse.not_found", false, true, PersonalSyncSession::reportText(ruroz::GroupAccessChanged{"not_found"})},
        {"refuse.rate_limited", false, false, ""},
        // The session moved on meanwhile: nothing is reset.
        {"refuse.forbidden", true, false, cancelled},
        {"groups.memberships", true, false, cancelled},
    };
    auto s = session(host.newClient(), sandbox.home);
    for (const Case& c : cases) {
      feedSignedIn(*s);
      s->setGroupsAvailable(true);
      s->setMemberships({membership(kGroupA)});
      s->setSelectedGroupID(kGroupA);
      bool ran = false;
      s->hostGroupPerform(true, asking(c.method, s.get(), c.invalidate, &ran));
      QTRY_VERIFY_WITH_TIMEOUT(!s->busy(), 10000);
      QVERIFY2(ran, c.method);
      QVERIFY2(s->memberships().empty() == c.cleared && s->selectedGroupID().has_value() != c.cleared, c.method);
      QVERIFY2(s->message().has_value(), c.method);
      if (!c.message.empty()) QCOMPARE(*s->message(), c.message);
      if (c.cleared)
        QVERIFY(std::holds_alternative<ruroz::GroupAccessChanged>(*s->lastError()));
      else if (!c.invalidate)
        QVERIFY(std::holds_alternative<ruroz::EngineError>(*s->lastError()));
    }
  }

  void theGroupViewsRefreshQuietly() {
    const char* kShare1 = "51515151-0000-4000-8000-000000000001";
    const char* kShare2 = "52525252-0000-4000-8000-000000000002";
    const char* kShare3 = "53535353-0000-4000-8000-000000000003";
    const char* kSkill2 = "f0f0f0f0-0000-4000-8000-000000000002";
    const char* kSkill3 = "f0f0f0f0-0000-4000-8000-000000000003";
    const char* kStopped = "cccccccc-0000-4000-8000-00000000000c";
    const char* kBroken = "cccccccc-0000-4000-8000-00000000000d";
    JSONValue memberships = JSONValue::array({hostMembership(kGroupA), hostMembership(kGroupB)});
    scripted_host::ScriptedHost host([&](const std::string& method, const JSONValue& params) {
      auto result = [](JSONValue value) { return JSONValue::object({{"result", std::move(value)}}); };
      if (method == "groups.memberships") return result(JSONValue::object({{"memberships", memberships}}));
      if (method == "shares.list") {
        // Group A's second share ties with group B's: the target order decides.
        if (params["groupId"].string() == std::optional<std::string>(kGroupA))
          return result(
              JSONValue::object({{"shares", JSONValue::array({hostShare(kShare1, kGroupA, "2026-11-01T00:00:00Z"),
                                                              hostShare(kShare2, kGroupA, "2026-11-03T00:00:00Z")})}}));
        return result(
            JSONValue::object({{"shares", JSONValue::array({hostShare(kShare3, kGroupB, "2026-11-03T00:00:00Z")})}}));
      }
      if (method != "groups.attribution") return JSONValue();
      const std::string collection = params["collectionId"].string().value_or("");
      if (collection == kBroken) return scripted_host::errorReply("not_found");
      if (collection == kCollectionA)
        return result(JSONValue::object(
            {{"owners",
              JSONValue::object(
                  {{kSkill, JSONValue::object(
                                {{"kind", "share"},
                                 {"shareId", kShare1},
                                 {"sharedBy", JSONValue::object({{"displayName", "Ada"}, {"profileUrl", nullptr}})}})},
                   {kSkill2, JSONValue::object({{"kind", "share"}})},
                   {kSkill3, JSONValue::object({{"kind", "share"}, {"shareId", kShare2}, {"sharedBy", nullptr}})}})}}));
      // A later collection naming the same skill does not win.
      return result(
          JSONValue::object({{"owners", JSONValue::object({{kSkill, JSONValue::object({{"kind", "group"}})}})}}));
    });
    auto local = [](const char* collection, JSONValue extra) {
      JSONValue value = with(hostCollection(), {{"key", with(hostKey(), {{"collectionId", collection}})}});
      return *PersonalSyncSession::collection(
          with(value, {{"status", extra["status"]}, {"appliedReleaseId", extra["applied"]}}));
    };
    auto s = session(host.newClient(), sandbox.home);
    feedSignedIn(*s);
    s->setGroupsAvailable(true);
    s->setMemberships({membership(kGroupA), membership(kGroupB)});
    s->setShareTargets({{group(kGroupA, "private"), "member"}, {group(kGroupB, "public"), "owner"}});
    s->setSharesLoaded(true);
    s->setGroupStatus(ruroz::GroupSyncStatus::presenting(
        account(), true, {},
        {local(kStopped, JSONValue::object({{"status", "stopped"}})),
         local(kCollectionA, JSONValue::object({{"status", "updated"}, {"applied", kGroupRelease}})),
         local(kBroken, JSONValue::object()), local(kCollectionB, JSONValue::object())},
        {}));
    const auto done = finish(*s, s->refreshHostGroupViews());
    QVERIFY(done);

    // Shares of every target, newest first.
    QVERIFY(!s->message());
    std::vector<std::string> shares;
    for (const auto& share : s->myShares()) shares.push_back(share.shareId);
    QCOMPARE(shares, (std::vector<std::string>{kShare2, kShare3, kShare1}));
    // Attributions: the stopped collection never asked; the first collection wins.
    std::vector<std::string> asked;
    for (const auto& [method, params] : host.requests())
      if (method == "groups.attribution") {
        asked.push_back(params["collectionId"].string().value_or(""));
        if (asked.back() == kCollectionB)
          QCOMPARE(params["releaseId"].string(), std::optional<std::string>(kGroupRelease));
      }
    QCOMPARE(asked, (std::vector<std::string>{kCollectionA, kBroken, kCollectionB}));
    const auto& owners = s->groupAttributions();
    QCOMPARE(owners.size(), std::size_t{3});
    QCOMPARE(owners.at(kSkill).label(), std::string("Shared by Ada"));
    QCOMPARE(owners.at(kSkill2), GroupEntryOwner::group());
    QCOMPARE(owners.at(kSkill3), GroupEntryOwner::share(kShare2, std::nullopt));

    // Group A's membership is gone: its target goes, group B stays.
    memberships = JSONValue::array({hostMembership(kGroupB)});
    QVERIFY(finish(*s, s->refreshHostGroupViews()));
    QCOMPARE(s->memberships(), std::vector{membership(kGroupB)});
    QCOMPARE(s->shareTargets().size(), std::size_t{1});
    QCOMPARE(s->message(), std::optional<std::string>(PersonalSyncSession::groupAccessNotice));
    QCOMPARE(s->myShares().size(), std::size_t{1});

    // Nothing is asked with no memberships on screen; a membership that does
    // not read ends the refresh with nothing changed.
    s->setMemberships({});
    s->setSharesLoaded(false);
    const auto before = host.requests().size();
    QVERIFY(finish(*s, s->refreshHostGroupViews()));
    for (std::size_t i = before; i < host.requests().size(); ++i)
      QVERIFY(host.requests()[i].first != "groups.memberships");
    s->setMemberships({membership(kGroupB)});
    s->setMessage(std::nullopt);
    memberships = JSONValue::array({hostMembership(7)});
    s->setGroupAttributions({});
    QVERIFY(finish(*s, s->refreshHostGroupViews()));
    QCOMPARE(s->memberships().size(), std::size_t{1});
    QVERIFY(!s->message() && s->groupAttributions().empty());
  }

  void theGroupStatusOfARealHostSignedInToTheService() {
    auto standin = zevaved_testsupport::CloudStandIn::start();
    QVERIFY2(standin, standin ? "" : standin.error().c_str());
    (*standin)->set_configuration(kGroupsOffered);
    (*standin)->put_group(kGroupA, "Team");
    (*standin)->put_public_group(kGroupB, "Everyone");
    sandbox.useCloud((*standin)->origin());
    auto client = std::make_unique<ruroz::EngineClient>(sandbox.configuration(sandbox.launcher()));
    sandbox.track(client->connect());
    const std::string signedIn = sandbox.signIn(*client);
    QVERIFY2(signedIn.empty(), signedIn.c_str());
    QVERIFY(client->call("sync.once", JSONValue::object()));
    ruroz::EngineClient& host = *client;

    auto s = session(std::move(client), sandbox.home);
    s->setAvailable(true);
    const auto status = finish(*s, s->refreshHostStatus());
    QVERIFY(status && status->has_value());
    QVERIFY(s->identity() && s->status() && s->status()->account());
    QVERIFY(s->groupsAvailable());
    QVERIFY(s->groupStatus() && s->groupStatus()->account() == s->status()->account());
    // The membership of the joined group only.
    QVERIFY(s->hostSnapshotMemberships());
    QCOMPARE(s->hostSnapshotMemberships()->size(), std::size_t{1});
    const NativeMembership joined = s->hostSnapshotMemberships()->front();
    QCOMPARE(joined.groupId, std::string(kGroupA));
    QCOMPARE(joined.role, std::string("member"));
    QCOMPARE(joined.accountId, s->identity()->accountId);

    // The role changes at the service: the next refresh drops the group
    // from what the views hold.
    s->setMemberships({joined});
    (*standin)->set_member_role(kGroupA, "publisher");
    // Memberships come with the service's snapshot, read again once the
    // feed's cursor expired.
    (*standin)->expire_cursors();
    QVERIFY(host.call("sync.once", JSONValue::object()));
    auto refreshed = finish(*s, s->refreshHostGroups());
    QVERIFY(refreshed && refreshed->has_value());
    QVERIFY(s->memberships().empty());
    QCOMPARE(s->message(), std::optional<std::string>(PersonalSyncSession::groupAccessNotice));
    QCOMPARE(s->hostSnapshotMemberships()->front().role, std::string("publisher"));

    // Signed out: nothing is asked.
    s->setIdentity(std::nullopt);
    const auto generation = s->groupGeneration();
    refreshed = finish(*s, s->refreshHostGroups());
    QVERIFY(refreshed && refreshed->has_value() && s->groupGeneration() == generation);
  }
};

RUROZ_TEST(SessionGroupsTest)
#include "session_groups_test.moc"
