// The sync engine's lifecycle on a real engine folder: attaching, signing
// out, loading and storing the partition document, and its status.
#include <gtest/gtest.h>

#include <filesystem>

#include "sync_accounts.h"
#include "sync_offline.h"
#include "temp_dir.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/partition_store.h"

namespace {

namespace fs = std::filesystem;
namespace groups = zevaved_core::sync::groups;
namespace partition = zevaved_core::sync::partition;
namespace wire = zevaved_core::sync::wire;
using zevaved_core::Db;
using zevaved_core::Engine;
using zevaved_core::sync::StatusSummary;
using zevaved_core::sync::SyncEngine;
using partition::Partition;
using partition::SkillStatus;

constexpr const char* kEngineIssuer = "https://zevaved.example";
const wire::Account kMyOtherDevice{"11111111-1111-4111-8111-111111111111", "33333333-3333-4333-8333-333333333333"};
const wire::Account kSomeoneElse{"44444444-4444-4444-8444-444444444444", "55555555-5555-4555-8555-555555555555"};

using zevaved_core::testing::FixedClock;
using zevaved_core::testing::kMe;
using zevaved_core::testing::NoCredentials;
using zevaved_core::testing::NoTransport;

wire::CloudSkill cloud_skill(std::string id, std::string state, std::string revision) {
  wire::CloudSkill s;
  s.skillId = std::move(id);
  s.owner = {"account", kMe.accountID, std::nullopt};
  s.version = 3;
  s.metadata = {"Skill", "", {}};
  s.currentRevisionId = std::move(revision);
  s.state = std::move(state);
  return s;
}

class SyncEngineLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    auto engine = Engine::open(dir_.path() / "state");
    ASSERT_TRUE(engine) << engine.error().text();
    generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    sync.emplace(std::move(*engine), kEngineIssuer, std::make_unique<NoTransport>(), std::make_unique<NoCredentials>(),
                 std::make_unique<FixedClock>(), generation);
  }

  Db& db() { return sync->engine().db(); }
  void store(const Partition& p) { ASSERT_TRUE(p.serialize(db())); }
  std::optional<std::string> stored(const wire::Account& a) { return partition::read_document(db(), a.accountID).value(); }
  std::vector<std::string> placements() {
    std::vector<std::string> out;
    auto stmt = db().prepare("SELECT path || ':' || active FROM managed_placements ORDER BY path").value();
    while (stmt.step().value()) out.push_back(stmt.column_text(0));
    return out;
  }
  void place(const std::string& path, const wire::Account& a) {
    ASSERT_TRUE(db().run("INSERT INTO managed_placements VALUES (?1, ?2, ?3, 'g', 'c', 1, 1)", path, a.accountID,
                         a.deviceID));
  }

  zevaved_core::testing::TempDir dir_;
  std::shared_ptr<std::atomic<std::uint64_t>> generation;
  std::optional<SyncEngine> sync;
};

TEST_F(SyncEngineLifecycle, AttachLoadsAFreshPartitionAndWritesNothing) {
  ASSERT_TRUE(sync->attach(kMe));
  EXPECT_EQ(sync->account(), kMe);
  ASSERT_TRUE(sync->partition());
  EXPECT_EQ(*sync->partition(), Partition::create(kEngineIssuer, kMe));
  EXPECT_FALSE(stored(kMe));
  EXPECT_EQ(generation->load(), 1u);
  // The stop follows the stored document's authorization.
  EXPECT_FALSE(sync->sync_stopped());
  EXPECT_EQ(sync->partition_identity().value(), kMe);
}

TEST_F(SyncEngineLifecycle, AttachRefusesIdentitiesThatDoNotFit) {
  store(Partition::create(kEngineIssuer, kMyOtherDevice));
  struct Case {
    const char* what;
    wire::Account identity;
  };
  const Case cases[] = {
      {"a device id of 35 characters", {kMe.accountID, kMe.deviceID.substr(1)}},
      {"an upper-case account id", {"AAAAAAAA-1111-4111-8111-111111111111", kMe.deviceID}},
      {"a stored document of another device", kMe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(sync->attach(kSomeoneElse));
    auto refused = sync->attach(c.identity);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "account_mismatch");
    EXPECT_FALSE(sync->account());
    EXPECT_FALSE(sync->partition());
    EXPECT_TRUE(sync->sync_stopped());
  }
  // Read without an expected identity, the other device's document is fine.
  EXPECT_TRUE(Partition::decode(*stored(kMe), kEngineIssuer, std::nullopt));
}

TEST_F(SyncEngineLifecycle, AttachCarriesTheStoredScheduleAndStop) {
  Partition p = Partition::create(kEngineIssuer, kMe);
  p.authorizationStopped = true;
  p.retryNotBefore = 1234;
  p.lastCompletedAt = 99;
  store(p);
  ASSERT_TRUE(sync->attach(kMe));
  const StatusSummary s = sync->status();
  EXPECT_TRUE(s.sync_stopped);
  EXPECT_EQ(s.failure_code, "sign_in_required");
  EXPECT_EQ(s.next_attempt_at, 1234);
  EXPECT_EQ(s.last_completed_at, 99);
}

TEST_F(SyncEngineLifecycle, AttachDeactivatesOtherIdentitiesPlacementsAndReattachKeepsOwn) {
  place("/p/mine", kMe);
  place("/p/other-device", kMyOtherDevice);
  place("/p/someone", kSomeoneElse);
  ASSERT_TRUE(sync->attach(kMe));
  EXPECT_EQ(placements(), (std::vector<std::string>{"/p/mine:1", "/p/other-device:0", "/p/someone:0"}));

  // The same identity again: everything reloaded, nothing retired.
  sync->partition()->cursor = "in memory only";
  ASSERT_TRUE(sync->attach(kMe));
  EXPECT_EQ(generation->load(), 2u);
  EXPECT_FALSE(sync->partition()->cursor);
  EXPECT_EQ(placements()[0], "/p/mine:1");

  // Leaving the identity retires its own placements.
  sync->sign_out();
  EXPECT_EQ(placements()[0], "/p/mine:0");
  EXPECT_FALSE(sync->group_detach_requires_recovery());
}

TEST_F(SyncEngineLifecycle, ApprovedCollectionsWithoutAnActivePlacementStop) {
  const fs::path placed = dir_.path() / "placed";
  fs::create_directories(placed);
  place(placed.string(), kMe);
  Partition p = Partition::create(kEngineIssuer, kMe);
  auto collection = [](std::optional<std::string> destination) {
    groups::LocalCollection c;
    c.destination = std::move(destination);
    c.approved = true;
    c.status = "updated";
    return c;
  };
  p.groups.collections["g/placed"] = collection(placed.string());
  p.groups.collections["g/gone"] = collection((dir_.path() / "gone").string());
  p.groups.collections["g/nowhere"] = collection(std::nullopt);
  store(p);

  // With an interrupted operation awaiting recovery the change stays in
  // memory only.
  ASSERT_TRUE(db().exec(
      "INSERT INTO snapshots VALUES ('hash', x'7b7d', 1);"
      "INSERT INTO reviews (review_id, bundle_hash, root_path, root_identity, name, created_at, expires_at, state) "
      "VALUES ('review', 'hash', '/lib', 'id', 'skill', 1, 2, 'open');"
      "INSERT INTO operations VALUES ('op', 'review', '/lib', 'id', 'skill', 'hash', NULL, NULL, 'txn', "
      "'recovery_required', NULL, 1, 1, NULL);"));
  const std::string before = *stored(kMe);
  ASSERT_TRUE(sync->attach(kMe));
  EXPECT_EQ(sync->partition()->groups.collections.at("g/gone").status, "stopped");
  EXPECT_EQ(*stored(kMe), before);
  auto refused = sync->require_no_incomplete_journal();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "recovery_required");
  EXPECT_EQ(refused.error().message(),
            "recovery required: operations need attention before new changes: op (recovery_required)");

  ASSERT_TRUE(db().exec("UPDATE operations SET phase = 'complete'"));
  ASSERT_TRUE(sync->attach(kMe));
  const auto saved = Partition::decode(*stored(kMe), kEngineIssuer, kMe).value();
  EXPECT_TRUE(saved.groups.collections.at("g/placed").approved);
  for (const char* key : {"g/gone", "g/nowhere"}) {
    EXPECT_FALSE(saved.groups.collections.at(key).approved) << key;
    EXPECT_EQ(saved.groups.collections.at(key).status, "stopped") << key;
  }
}

TEST_F(SyncEngineLifecycle, WithoutAnIdentityNothingLoadsOrPersists) {
  auto begun = sync->begin();
  ASSERT_FALSE(begun);
  EXPECT_EQ(begun.error().code(), "account_required");
  EXPECT_EQ(begun.error().text(), "sign in to use sync");
  EXPECT_EQ(sync->partition_identity().error().code(), "account_required");
  const StatusSummary empty = sync->status();
  EXPECT_FALSE(empty.account || empty.next_attempt_at || empty.last_completed_at || empty.failure_code);
  EXPECT_TRUE(empty.skills.empty() && empty.cloud.empty() && empty.pending.empty() && empty.retained.empty());

  ASSERT_TRUE(sync->attach(kMe));
  ASSERT_TRUE(sync->persist());
  EXPECT_TRUE(stored(kMe));
  const std::string kept = *stored(kMe);
  auto loaded = std::move(sync->partition());
  sync->sign_out();
  sync->partition() = std::move(loaded);
  sync->partition()->cursor = "changed";
  EXPECT_EQ(sync->persist().error().code(), "account_mismatch");
  EXPECT_EQ(*stored(kMe), kept);
  EXPECT_EQ(generation->load(), 2u);
}

TEST_F(SyncEngineLifecycle, BeginReplacesUnsavedChangesWithTheStoredDocument) {
  ASSERT_TRUE(sync->attach(kMe));
  sync->partition()->retryCount = 4;
  ASSERT_TRUE(sync->persist());
  sync->partition()->retryCount = 5;
  ASSERT_TRUE(sync->begin());
  EXPECT_EQ(sync->partition()->retryCount, 4u);
}

TEST_F(SyncEngineLifecycle, StatusMergesTheCloudLibraryIntoTheMappings) {
  Partition p = Partition::create(kEngineIssuer, kMe);
  const std::string a = "aaaaaaaa-1111-4111-8111-111111111111", b = "bbbbbbbb-1111-4111-8111-111111111111",
                    c = "cccccccc-1111-4111-8111-111111111111", d = "dddddddd-1111-4111-8111-111111111111";
  p.cloud[a] = cloud_skill(a, "active", "r-a");
  p.cloud[b] = cloud_skill(b, "deleted", "r-b");
  p.cloud[c] = cloud_skill(c, "active", "r-c2");
  partition::SkillState moved;
  moved.cloudID = c;
  moved.enabled = true;
  moved.status = SkillStatus::Installed;
  moved.installedRevisionID = "r-c1";
  moved.desiredRevisionID = "r-c2";
  p.mappings[c] = moved;
  partition::SkillState steady = moved;
  steady.cloudID = d;
  steady.installedRevisionID.reset();
  steady.desiredRevisionID.reset();
  p.mappings[d] = steady;
  store(p);
  ASSERT_TRUE(sync->attach(kMe));

  const StatusSummary s = sync->status();
  ASSERT_EQ(s.skills.size(), 4u);
  EXPECT_EQ(s.skills[0].cloudID, a);
  EXPECT_EQ(s.skills[0].status, SkillStatus::Available);
  EXPECT_EQ(s.skills[0].base, (wire::Base{3, "r-a"}));
  EXPECT_EQ(s.skills[0].desiredRevisionID, "r-a");
  EXPECT_EQ(s.skills[1].status, SkillStatus::CloudDeleted);
  EXPECT_FALSE(s.skills[1].enabled);
  EXPECT_EQ(s.skills[2].status, SkillStatus::Pending);  // its desired revision moved on
  EXPECT_EQ(s.skills[3].status, SkillStatus::Installed);
  EXPECT_EQ(s.cloud.size(), 3u);
  EXPECT_EQ(Partition::decode(*stored(kMe), kEngineIssuer, kMe)->mappings.at(c).status, SkillStatus::Installed);
}

TEST_F(SyncEngineLifecycle, ArchivesKeepTheStoredBytesExactly) {
  const std::string document = "{\"not\": \"even a partition\"}\n \t";
  auto id = partition::archive_document(db(), kMe.accountID, document);
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_TRUE(wire::valid_id(*id));
  auto stmt = db().prepare("SELECT account_id, document, typeof(document) FROM sync_archives WHERE archive_id = ?1").value();
  ASSERT_TRUE(stmt.bind(1, *id));
  ASSERT_TRUE(stmt.step().value());
  EXPECT_EQ(stmt.column_text(0), kMe.accountID);
  EXPECT_EQ(stmt.column_text(1), document);
  EXPECT_EQ(stmt.column_text(2), "blob");
  EXPECT_NE(partition::archive_document(db(), kMe.accountID, document).value(), *id);
}

TEST_F(SyncEngineLifecycle, LibraryHomeIsRecordedResolved) {
  const fs::path real = dir_.path() / "home";
  fs::create_directories(real);
  fs::create_directory_symlink(real, dir_.path() / "link");
  ASSERT_TRUE(sync->set_library_home(dir_.path() / "link"));
  EXPECT_EQ(sync->library_home(), fs::canonical(real));
  auto missing = sync->set_library_home(dir_.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "unsafe_filesystem");
  EXPECT_EQ(sync->library_home(), fs::canonical(real));

  // A link record that cannot be read: the home is still set, the flag raised.
  ASSERT_TRUE(db().exec("INSERT INTO group_agent_connections VALUES ('g/c', '{}')"));
  ASSERT_TRUE(sync->set_library_home(real));
  EXPECT_TRUE(sync->group_detach_requires_recovery());
}

}  // namespace

TEST_F(SyncEngineLifecycle, FailuresAreRecordedAndClearedByStatus) {
  ASSERT_TRUE(sync->attach(kMe));
  const std::string id = "aaaaaaaa-1111-4111-8111-111111111111";
  using Code = std::optional<std::string>;
  struct Case {
    SkillStatus status;
    Code code;
    bool record;  // record_failure("net", "down"); otherwise clear_failure("unsupported_entry")
    SkillStatus want_status;
    Code want_code;
  };
  const Code none;
  const Case cases[] = {
      {SkillStatus::Pending, none, true, SkillStatus::Failed, "net"},
      {SkillStatus::Installed, none, true, SkillStatus::Failed, "net"},
      {SkillStatus::Failed, "old", true, SkillStatus::Failed, "net"},
      {SkillStatus::Available, none, true, SkillStatus::Available, "net"},
      {SkillStatus::Stopped, "old", true, SkillStatus::Stopped, "net"},
      {SkillStatus::RemovedLocally, none, true, SkillStatus::RemovedLocally, "net"},
      {SkillStatus::CloudDeleted, none, true, SkillStatus::CloudDeleted, "net"},
      {SkillStatus::Conflict, "local_conflict", true, SkillStatus::Conflict, "local_conflict"},
      {SkillStatus::Conflict, "git_checkout", true, SkillStatus::Conflict, "net"},
      {SkillStatus::RecoveryRequired, "unsupported_entry", true, SkillStatus::RecoveryRequired, "net"},
      {SkillStatus::RecoveryRequired, none, true, SkillStatus::RecoveryRequired, none},
      {SkillStatus::Failed, "unsupported_entry", false, SkillStatus::Installed, none},
      {SkillStatus::Failed, "net", false, SkillStatus::Failed, "net"},
      {SkillStatus::RecoveryRequired, "unsupported_entry", false, SkillStatus::Installed, none},
      {SkillStatus::Conflict, "unsupported_entry", false, SkillStatus::Conflict, none},
      {SkillStatus::Available, "unsupported_entry", false, SkillStatus::Available, none},
      {SkillStatus::Pending, none, false, SkillStatus::Pending, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(partition::to_string(c.status)) + " " + c.code.value_or("-") + (c.record ? " record" : " clear"));
    partition::SkillState s;
    s.cloudID = id;
    s.status = c.status;
    s.failureCode = c.code;
    if (c.code) s.failureDetail = "before";
    sync->partition()->mappings[id] = s;
    if (c.record)
      sync->record_failure(id, "net", "down");
    else
      sync->clear_failure(id, "unsupported_entry");
    const auto& after = sync->partition()->mappings.at(id);
    EXPECT_EQ(after.status, c.want_status);
    EXPECT_EQ(after.failureCode, c.want_code);
    const Code detail = !c.want_code ? none : c.want_code == c.code ? Code("before") : Code("down");
    EXPECT_EQ(after.failureDetail, detail);
  }
  // Nothing is made up for a skill without a mapping.
  sync->partition()->mappings.clear();
  sync->record_failure(id, "net", "down");
  sync->clear_failure(id, "net");
  EXPECT_TRUE(sync->partition()->mappings.empty());
}
