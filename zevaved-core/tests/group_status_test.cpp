// The group status: copies of what is loaded, an unfinished apply shown as
// interrupted (and as needing recovery while the library does), the release
// each queued write asks for, and an answer even when signed out or without
// groups.
#include <gtest/gtest.h>

#include "library_fixture.h"
#include "sync_accounts.h"
#include "sync_offline.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/partition_store.h"

namespace zevaved_core::testing {
namespace {

namespace json = zevaved_contracts::json;
using sync::groups::CollectionKey;
using sync::groups::GroupOperation;
using sync::groups::LocalCollection;
using sync::groups::OperationStatus;

CollectionKey key_of(char digit) { return {kGroup, std::string(8, digit) + "-6666-4666-8666-666666666666"}; }

json::Value object(std::vector<std::pair<std::string, json::Value>> members) {
  json::Value v = json::Value::object();
  for (auto& [name, value] : members) v.add(name, std::move(value));
  return v;
}

class GroupStatusTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    sync.emplace(std::move(*engine), "https://zevaved.example", std::make_unique<NoTransport>(),
                 std::make_unique<NoCredentials>(), std::make_unique<FixedClock>(),
                 std::make_shared<std::atomic<std::uint64_t>>(0));
    engine.reset();
    ASSERT_TRUE(sync->attach(kMe));
  }
  void open_install(bool open) {
    const std::string statement =
        open ? "PRAGMA foreign_keys = OFF; INSERT INTO operations (op_id, review_id, root_path, root_identity, name, "
               "bundle_hash, txn, phase, created_at, updated_at) VALUES ('op-1', 'r', '/x', '-', 'n', 'h', 't', "
               "'staged', 1, 1); PRAGMA foreign_keys = ON"
             : "DELETE FROM operations";
    ASSERT_TRUE(sync->engine().db().exec(statement.c_str()));
  }
  std::optional<sync::SyncEngine> sync;
};

TEST_F(GroupStatusTest, AnUnfinishedApplyShowsAsInterruptedAndTheStoredStateStays) {
  struct Case {
    char key;
    const char* status;
    bool pending_apply;
    std::optional<std::string> failure;
    const char* shown;               // while the library needs nothing
    const char* shown_in_recovery;   // while an install awaits recovery
    std::optional<std::string> shown_failure;
  };
  const Case cases[] = {
      {'1', "updated", true, std::nullopt, "pending", "recovery_required", "interrupted"},
      {'2', "pending", true, "download", "pending", "recovery_required", "interrupted"},
      {'3', "stopped", true, std::nullopt, "pending", "recovery_required", "interrupted"},
      {'4', "failed", true, "apply_failed", "failed", "failed", "apply_failed"},
      {'5', "conflict", true, "edited", "conflict", "conflict", "edited"},
      {'6', "updated", false, std::nullopt, "updated", "updated", std::nullopt},
  };
  auto& collections = sync->partition()->groups.collections;
  // Inserted backwards: the status lists them by key text.
  for (auto c = std::rbegin(cases); c != std::rend(cases); ++c) {
    LocalCollection stored;
    stored.key = key_of(c->key);
    stored.status = c->status;
    stored.failureCode = c->failure;
    if (c->pending_apply) stored.pendingApply = sync::groups::PendingPlacement{"release", {{"alpha", "hash"}}};
    collections[stored.key.map_key()] = stored;
  }
  const auto loaded = collections;

  for (bool recovery : {false, true}) {
    SCOPED_TRACE(recovery ? "install awaiting recovery" : "library clear");
    open_install(recovery);
    const auto status = sync->group_status();
    ASSERT_EQ(status.collections.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      const LocalCollection& shown = status.collections[i];
      SCOPED_TRACE(c.key);
      EXPECT_EQ(shown.key, key_of(c.key));
      EXPECT_EQ(shown.status, recovery ? c.shown_in_recovery : c.shown);
      EXPECT_EQ(shown.failureCode, c.shown_failure);
      EXPECT_EQ(shown.pendingApply, loaded.at(shown.key.map_key()).pendingApply);
    }
    EXPECT_EQ(collections, loaded);
  }
}

TEST_F(GroupStatusTest, QueuedWritesShowTheReleaseTheyAskFor) {
  struct Case {
    const char* kind;
    json::Value body;
    std::optional<std::string> blocked;
    bool uncertain;
    std::optional<std::string> requested;
  };
  const Case cases[] = {
      {"subscribe", object({{"acceptedReleaseId", json::Value("r-accepted")}}), std::nullopt, false, "r-accepted"},
      {"rollout", object({{"acceptedReleaseId", json::Value("r-a")}, {"desiredReleaseId", json::Value("r-d")}}),
       std::nullopt, true, "r-d"},
      {"rollout", object({{"acceptedReleaseId", json::Value("r-a")}, {"desiredReleaseId", json::Value(std::int64_t{5})}}),
       "base_mismatch", false, "r-a"},
      {"unsubscribe", object({}), std::nullopt, false, std::nullopt},
      {"rollout", json::Value("r-d"), std::nullopt, false, std::nullopt},  // not an object
  };
  auto& groups = sync->partition()->groups;
  std::vector<OperationStatus> expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const CollectionKey key = key_of(static_cast<char>('1' + i));
    const std::string id = "op-" + std::to_string(i);
    groups.queue.push_back(GroupOperation{id, key, c.kind, c.body, c.uncertain, c.blocked});
    expected.push_back({id, key.groupId, key.collectionId, c.kind, c.requested, c.blocked, c.uncertain});
  }
  sync->partition()->memberships = {object({{"groupId", json::Value(kGroup)}})};
  sync->partition()->subscriptions = {object({{"collectionId", json::Value("c")}})};

  const auto status = sync->group_status();
  EXPECT_EQ(status.operations, expected);
  EXPECT_EQ(status.memberships, sync->partition()->memberships);
  EXPECT_EQ(status.subscriptions, sync->partition()->subscriptions);
}

TEST_F(GroupStatusTest, TheStatusAnswersSignedOutAndWithoutGroups) {
  sync->partition()->groups.queue.push_back(GroupOperation{"op", key_of('1'), "unsubscribe", nullptr, false, {}});
  LocalCollection c;
  c.key = key_of('2');
  sync->partition()->groups.collections[c.key.map_key()] = c;
  sync->partition()->memberships = {object({})};

  struct Case {
    bool signed_in, available;
    std::size_t listed;  // entries in each list
  };
  const Case cases[] = {{true, false, 1}, {true, true, 1}, {false, true, 0}, {false, false, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "signed in " << k.signed_in << " available " << k.available);
    if (!k.signed_in) sync->sign_out();
    sync->set_groups_available(k.available);
    const auto status = sync->group_status();
    EXPECT_EQ(status.available, k.available);
    EXPECT_EQ(status.collections.size(), k.listed);
    EXPECT_EQ(status.operations.size(), k.listed);
    EXPECT_EQ(status.memberships.size(), k.listed);
    EXPECT_TRUE(status.subscriptions.empty());
  }
}

}  // namespace
}  // namespace zevaved_core::testing
