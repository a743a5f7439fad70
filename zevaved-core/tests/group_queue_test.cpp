// The queue of group writes: its limits, one waiting write per collection,
// finishing operations into the bounded history, and every change stored.
#include <gtest/gtest.h>

#include <string>

#include "sync_accounts.h"
#include "sync_offline.h"
#include "temp_dir.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/partition_store.h"

namespace zevaved_core::testing {
namespace {

namespace json = zevaved_contracts::json;
using sync::groups::CollectionKey;
using sync::groups::GroupOperation;

// A canonical id whose last group is `i`, zero-padded.
std::string id_of(std::string_view prefix, std::size_t i) {
  const std::string n = std::to_string(i);
  return std::string(prefix) + std::string(12 - n.size(), '0') + n;
}

// The i-th operation of another collection of the same group.
GroupOperation other(std::size_t i, std::optional<std::string> blocked = std::nullopt) {
  return {id_of("00000000-0000-4000-8000-", i), {kGroup, id_of("77777777-7777-4777-8777-", i)}, "rollout",
          json::Value(static_cast<std::int64_t>(i)), false, std::move(blocked)};
}

class GroupQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    auto engine = Engine::open(dir_.path() / "state");
    ASSERT_TRUE(engine) << engine.error().text();
    sync.emplace(std::move(*engine), "https://zevaved.example", std::make_unique<NoTransport>(),
                 std::make_unique<NoCredentials>(), std::make_unique<FixedClock>(),
                 std::make_shared<std::atomic<std::uint64_t>>(0));
    ASSERT_TRUE(sync->attach(kMe));
  }
  sync::groups::GroupState& groups() { return sync->partition()->groups; }
  std::string stored() { return sync::partition::read_document(sync->engine().db(), kMe.accountID).value().value(); }

  TempDir dir_;
  std::optional<sync::SyncEngine> sync;
};

TEST_F(GroupQueue, AFullQueueOrAWaitingWriteForTheCollectionIsBusyAndStoresNothing) {
  enum class Own { None, Waiting, Finished };
  struct Case {
    const char* name;
    std::size_t others;
    Own own;
    bool busy;
  };
  const Case cases[] = {
      {"empty", 0, Own::None, false},
      {"only other collections wait", 3, Own::None, false},
      {"the collection waits", 0, Own::Waiting, true},
      {"a finished entry of the collection is not pending", 2, Own::Finished, false},
      {"999 entries", 999, Own::None, false},
      {"the 1001st write", 1000, Own::None, true},
      {"finished entries still fill the queue", 999, Own::Finished, true},
  };
  json::Value body = json::Value::object();
  body.as_object().push_back({"desiredReleaseId", json::Value("r1")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sync->begin());
    groups().queue.clear();
    for (std::size_t i = 0; i < c.others; ++i) groups().queue.push_back(other(i));
    if (c.own != Own::None)
      groups().queue.push_back({"99999999-9999-4999-8999-999999999999", kKey, "subscribe", nullptr, false,
                                c.own == Own::Finished ? std::optional<std::string>("forbidden") : std::nullopt});
    ASSERT_TRUE(sync->persist());
    const std::string before = stored();
    const auto expected = groups().queue;

    auto id = sync->queue_group_operation(kKey, "unsubscribe", body);
    if (c.busy) {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().code(), "busy");
      EXPECT_EQ(id.error().text(), "sync is busy; try again");
      EXPECT_EQ(groups().queue, expected);
      EXPECT_EQ(stored(), before);
      continue;
    }
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_TRUE(sync::wire::valid_id(*id));
    ASSERT_TRUE(sync->begin());  // what was stored
    auto want = expected;
    want.push_back({*id, kKey, "unsubscribe", body, false, std::nullopt});
    EXPECT_EQ(groups().queue, want);
  }

  // A failed store is reported and the entry stays in the loaded partition.
  ASSERT_TRUE(sync->begin());
  groups().queue.clear();
  auto loaded = std::move(sync->partition());
  sync->sign_out();
  sync->partition() = std::move(loaded);
  auto refused = sync->queue_group_operation(kKey, "subscribe", nullptr);
  EXPECT_EQ(refused.error().code(), "account_mismatch");
  EXPECT_EQ(groups().queue.size(), 1u);
}

TEST_F(GroupQueue, FinishedOperationsMoveToTheNewest200Retained) {
  for (std::size_t i = 0; i < 200; ++i) groups().retained.push_back(other(i, "completed"));
  GroupOperation first = other(500), second = other(501);
  first.uncertain = true;
  groups().queue = {first, second};
  ASSERT_TRUE(sync->persist());

  struct Case {
    std::string id;
    std::vector<GroupOperation> queue;
    std::string oldest_retained, newest_retained;
  };
  const Case cases[] = {
      {"not-queued", {first, second}, other(0).id, other(199).id},  // unknown: nothing moves
      {first.id, {second}, other(1).id, first.id},                  // the 201st drops the oldest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(sync->hold_operation_for_review(c.id));
    ASSERT_TRUE(sync->begin());  // what was stored
    EXPECT_EQ(groups().queue, c.queue);
    ASSERT_EQ(groups().retained.size(), 200u);
    EXPECT_EQ(groups().retained.front().id, c.oldest_retained);
    EXPECT_EQ(groups().retained.back().id, c.newest_retained);
  }
  const GroupOperation& held = groups().retained.back();
  EXPECT_EQ(held.blocked, "receipt_requires_review");
  EXPECT_FALSE(held.uncertain);
  EXPECT_EQ(held.body, first.body);

  sync::groups::take_group_operation(groups(), second.id, "membership_revoked");
  EXPECT_TRUE(groups().queue.empty());
  EXPECT_EQ(groups().retained.back().blocked, "membership_revoked");
  EXPECT_EQ(groups().retained.front().id, other(2).id);
}

}  // namespace
}  // namespace zevaved_core::testing
