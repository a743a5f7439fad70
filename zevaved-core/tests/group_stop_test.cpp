// Stopping group collections on this computer: the stop, its finished
// writes and its free placement stored together or not at all, the agent
// links retired, reconnecting that writes only what changed, and leaving
// every collection of an identity at sign-out.
#include <gtest/gtest.h>

#include "library_fixture.h"
#include "sync_accounts.h"
#include "sync_offline.h"
#include "zevaved_contracts/text.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/partition_store.h"

namespace zevaved_core::testing {
namespace {

using sync::groups::CollectionKey;
using sync::groups::GroupOperation;
using sync::groups::LocalCollection;

const CollectionKey kNeighbour{"55555555-5555-4555-8555-555555555555", "77777777-7777-4777-8777-777777777777"};
const CollectionKey kUnknown{"55555555-5555-4555-8555-555555555555", "88888888-8888-4888-8888-888888888888"};
// Whole seconds of the fixed clock.
constexpr const char* kStoppedAt = "1700000000";

GroupOperation write_for(const CollectionKey& key, std::string id, std::optional<std::string> blocked = std::nullopt,
                         bool uncertain = false) {
  return {std::move(id), key, "rollout", nullptr, uncertain, std::move(blocked)};
}

class GroupStop : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    base = fs::canonical(dir.path());
    home = base / "home";
    fs::create_directories(home / ".agents/skills");
    fs::create_directories(home / ".claude/skills");
    sync.emplace(std::move(*engine), "https://zevaved.example", std::make_unique<NoTransport>(),
                 std::make_unique<NoCredentials>(), std::make_unique<FixedClock>(),
                 std::make_shared<std::atomic<std::uint64_t>>(0));
    engine.reset();
    ASSERT_TRUE(sync->attach(kOwner));
    ASSERT_TRUE(sync->set_library_home(home));
    sync->set_groups_available(true);
    place_both();
  }

  fs::path folder_of(const CollectionKey& key) const { return base / key.collectionId.substr(0, 8); }

  // Both collections approved, placed, their rows active and their skills
  // linked for both agents; nothing queued.
  void place_both() {
    sql("DELETE FROM managed_placements");
    sync->partition()->groups = {};
    for (const CollectionKey& key : {kKey, kNeighbour}) {
      const fs::path folder = folder_of(key);
      LocalCollection c;
      c.key = key;
      c.destination = folder.string();
      c.approved = true;
      c.status = "updated";
      c.connect = manage::Agents{true, true};
      // Names differ between the collections: both link into the same
      // agent folders.
      for (const char* name : key == kKey ? std::vector{"alpha", "beta"} : std::vector{"gamma", "delta"}) {
        if (!fs::exists(folder / name)) make_skill(folder / name);
        sync::groups::OwnedEntry e;
        e.installName = name;
        e.path = (folder / name).string();
        e.bundleHash = sync->current_bundle_hash(folder, name).value().value();
        c.entries.push_back(e);
      }
      sql("INSERT INTO managed_placements VALUES ('" + folder.string() + "', '" + kOwner.accountID + "', '" +
          kOwner.deviceID + "', '" + key.groupId + "', '" + key.collectionId + "', 1, 0)");
      sync->partition()->groups.collections[key.map_key()] = c;
      ASSERT_TRUE(sync->persist());
      auto linked = sync->connect_collection_agents(key.map_key());
      ASSERT_TRUE(linked) << linked.error().text();
      ASSERT_EQ(collection(key).connection.links.size(), 4u)
          << (collection(key).connection.notConnected.empty() ? "" : collection(key).connection.notConnected[0]);
    }
  }

  void sql(const std::string& statement) {
    ASSERT_TRUE(sync->engine().db().exec(statement.c_str())) << statement;
  }
  std::string one(const std::string& query) {
    auto stmt = sync->engine().db().prepare(query);
    return stmt && stmt->step().value_or(false) ? stmt->column_text(0) : "<none>";
  }
  // "active|updated_at" of the collection's placement row.
  std::string row(const CollectionKey& key) {
    return one("SELECT active || '|' || updated_at FROM managed_placements WHERE path = '" +
               folder_of(key).string() + "'");
  }
  std::string stored() {
    return sync::partition::read_document(sync->engine().db(), kOwner.accountID).value().value();
  }
  LocalCollection& collection(const CollectionKey& key) {
    return sync->partition()->groups.collections.at(key.map_key());
  }
  // The links in the agents' folders that lead into the collection's folder.
  int links_into(const CollectionKey& key) {
    int n = 0;
    for (const char* agent : {".agents/skills", ".claude/skills"})
      for (const auto& e : fs::directory_iterator(home / agent))
        if (e.is_symlink() && fs::read_symlink(e.path()).parent_path() == folder_of(key)) ++n;
    return n;
  }
  static std::vector<std::string> ids(const std::vector<GroupOperation>& ops) {
    std::vector<std::string> out;
    for (const auto& op : ops) out.push_back(op.id + (op.blocked ? " " + *op.blocked : "") + (op.uncertain ? " ?" : ""));
    return out;
  }

  fs::path base, home;
  std::optional<sync::SyncEngine> sync;
};

TEST_F(GroupStop, AStoppedCollectionFinishesItsWritesFreesItsPlacementAndLosesItsLinks) {
  struct Case {
    const char* name;
    CollectionKey key;
    bool without_destination;
    int times;
    std::vector<std::string> queue, retained;  // afterwards
    std::string row;                           // of kKey's placement
    int links;                                 // into kKey's folder
  };
  const std::string stopped_row = std::string("0|") + kStoppedAt;
  const Case cases[] = {
      {"two writes of the collection finish, the neighbour's waits", kKey, false, 1,
       {"n1"}, {"old completed", "k1 subscription_stopped", "k2 subscription_stopped"}, stopped_row, 0},
      {"without a destination no row changes and the links still go", kKey, true, 1,
       {"n1"}, {"old completed", "k1 subscription_stopped", "k2 subscription_stopped"}, "1|0", 0},
      {"stopping twice", kKey, false, 2,
       {"n1"}, {"old completed", "k1 subscription_stopped", "k2 subscription_stopped"}, stopped_row, 0},
      {"an unknown collection", kUnknown, false, 1, {"k1 forbidden", "n1", "k2 ?"}, {"old completed"}, "1|0", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    place_both();
    auto& groups = sync->partition()->groups;
    groups.queue = {write_for(kKey, "k1", "forbidden"), write_for(kNeighbour, "n1"),
                    write_for(kKey, "k2", std::nullopt, true)};
    groups.retained = {write_for(kKey, "old", "completed")};
    LocalCollection& placed = collection(kKey);
    placed.failureCode = "apply_failed";
    placed.pendingApply = sync::groups::PendingPlacement{"r", {}};
    if (c.without_destination) {
      // Never placed: nothing was linked for it.
      ASSERT_TRUE(sync->engine().connect_group_links(home, kOwner, kKey, folder_of(kKey), {}, false, false));
      placed.connection = {};
      placed.destination.reset();
    }
    ASSERT_TRUE(sync->persist());
    const std::string before = stored();

    std::string after_first;
    for (int i = 0; i < c.times; ++i) {
      auto stopped = sync->mark_collection_stopped(c.key);
      ASSERT_TRUE(stopped) << stopped.error().text();
      if (i == 0) after_first = stored();
    }
    if (c.times > 1) {
      EXPECT_EQ(stored(), after_first);
    }
    if (c.key == kUnknown) {
      EXPECT_EQ(stored(), before);
    }

    ASSERT_TRUE(sync->begin());  // what was stored
    EXPECT_EQ(ids(groups.queue), c.queue);
    EXPECT_EQ(ids(groups.retained), c.retained);
    EXPECT_EQ(row(kKey), c.row);
    EXPECT_EQ(row(kNeighbour), "1|0");
    EXPECT_EQ(links_into(kKey), c.links);
    EXPECT_EQ(links_into(kNeighbour), 4);
    const LocalCollection& after = collection(kKey);
    EXPECT_EQ(after.connection.links.size(), static_cast<std::size_t>(c.links));
    if (c.key == kUnknown) continue;
    EXPECT_EQ(after.status, "stopped");
    EXPECT_FALSE(after.approved);
    EXPECT_EQ(after.failureCode, std::nullopt);
    EXPECT_EQ(after.pendingApply, std::nullopt);
    EXPECT_TRUE(after.connection.notConnected.empty());
  }
}

TEST_F(GroupStop, AFailedPlacementUpdateStoresNothingOfTheStop) {
  auto& groups = sync->partition()->groups;
  groups.queue = {write_for(kKey, "k1")};
  ASSERT_TRUE(sync->persist());
  const std::string before = stored();
  const auto loaded = groups;
  sql("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON managed_placements BEGIN SELECT RAISE(ABORT, 'refused'); END");

  auto failed = sync->mark_collection_stopped(kKey);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "local_failure");
  EXPECT_EQ(failed.error().text(), "internal error: state database: refused");
  // Neither the stop nor the finished write is stored, nor left in memory
  // for a later store to write without the row.
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(sync->partition()->groups, loaded);
  EXPECT_EQ(row(kKey), "1|0");
  EXPECT_EQ(links_into(kKey), 4);

  sql("DROP TRIGGER refuse");
  ASSERT_TRUE(sync->mark_collection_stopped(kKey));
  EXPECT_EQ(row(kKey), std::string("0|") + kStoppedAt);
  EXPECT_EQ(collection(kKey).status, "stopped");
}

TEST_F(GroupStop, ReconnectingWritesOnlyAChangedConnection) {
  const auto connected = collection(kKey).connection;
  // An entry edited in the placement: linking is refused, the links made
  // before stay recorded and the reason is noted.
  write_file(folder_of(kKey) / "alpha/extra.md", "x");
  ASSERT_TRUE(sync->connect_collection_agents(kKey.map_key()));
  ASSERT_TRUE(sync->begin());
  const auto failed = collection(kKey).connection;
  EXPECT_EQ(failed.links, connected.links);
  EXPECT_EQ(failed.notConnected,
            std::vector<std::string>{"Not connected to your agents: review is stale: local conflict: alpha was edited "
                                     "or removed locally"});

  // The same failure again, and an unknown key: nothing to write.
  const auto commits = db_hooks::commits();
  ASSERT_TRUE(sync->connect_collection_agents(kKey.map_key()));
  ASSERT_TRUE(sync->connect_collection_agents(kUnknown.map_key()));
  EXPECT_EQ(db_hooks::commits(), commits);

  // Mended: a successful connect replaces the reasons.
  fs::remove(folder_of(kKey) / "alpha/extra.md");
  ASSERT_TRUE(sync->connect_collection_agents(kKey.map_key()));
  ASSERT_TRUE(sync->begin());
  EXPECT_EQ(collection(kKey).connection, connected);
}

TEST_F(GroupStop, WithoutALibraryHomeReconnectingLeavesTheLinks) {
  // A second engine over the same state, never given a library home.
  sync.reset();
  auto opened = Engine::open(dir / "state");
  ASSERT_TRUE(opened) << opened.error().text();
  sync.emplace(std::move(*opened), "https://zevaved.example", std::make_unique<NoTransport>(),
               std::make_unique<NoCredentials>(), std::make_unique<FixedClock>(),
               std::make_shared<std::atomic<std::uint64_t>>(0));
  ASSERT_TRUE(sync->attach(kOwner));
  collection(kKey).status = "stopped";
  ASSERT_TRUE(sync->persist());
  const std::string before = stored();

  ASSERT_TRUE(sync->connect_collection_agents(kKey.map_key()));
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(links_into(kKey), 4);

  ASSERT_TRUE(sync->set_library_home(home));
  ASSERT_TRUE(sync->connect_collection_agents(kKey.map_key()));
  EXPECT_EQ(links_into(kKey), 0);
  ASSERT_TRUE(sync->begin());
  EXPECT_TRUE(collection(kKey).connection.links.empty());
}

TEST_F(GroupStop, StoppingOnRequestNeedsGroupsAKnownCollectionAndNoJournalAwaitingRecovery) {
  struct Case {
    const char* name;
    bool available;
    CollectionKey key;
    bool open_install;
    std::string outcome;
  };
  const Case cases[] = {
      {"groups not offered", false, kKey, false,
       "unavailable | temporarily unavailable: groups are not available on this service"},
      {"a collection not kept here", true, kUnknown, false, "local_conflict | local conflict: not subscribed here"},
      {"an install awaiting recovery", true, kKey, true, "recovery_required"},
      {"stopped", true, kKey, false, "<ok>"},
  };
  sync->set_sync_stopped(true);  // a pause does not hold a stop back
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sync->set_groups_available(c.available);
    if (c.open_install)
      sql("PRAGMA foreign_keys = OFF; INSERT INTO operations (op_id, review_id, root_path, root_identity, name, "
          "bundle_hash, txn, phase, created_at, updated_at) VALUES ('op-1', 'r', '/x', '-', 'n', 'h', 't', 'staged', "
          "1, 1); PRAGMA foreign_keys = ON");
    auto r = sync->stop_collection_locally(c.key);
    const std::string got = r ? "<ok>" : r.error().code() + " | " + r.error().text();
    if (c.outcome == "recovery_required") {
      EXPECT_TRUE(got.starts_with("recovery_required | ")) << got;
    } else {
      EXPECT_EQ(got, c.outcome);
    }
    if (c.open_install) sql("DELETE FROM operations");
    EXPECT_EQ(row(kKey), c.outcome == "<ok>" ? std::string("0|") + kStoppedAt : "1|0");
  }
}

TEST_F(GroupStop, SignOutStopsEveryCollectionAndRetiresItsPlacementsAndLinks) {
  // A placement of another device of the account stays as it is.
  sql("INSERT INTO managed_placements VALUES ('/elsewhere', '" + kOwner.accountID +
      "', 'dddddddd-dddd-4ddd-8ddd-dddddddddddd', 'g', 'c', 1, 0)");
  sync->set_group_detach_requires_recovery(true);
  sync->sign_out();
  EXPECT_FALSE(sync->group_detach_requires_recovery());
  EXPECT_EQ(one("SELECT group_concat(active || '|' || updated_at, ',') FROM managed_placements "
                "WHERE device_id = '" + kOwner.deviceID + "'"),
            std::string("0|") + kStoppedAt + ",0|" + kStoppedAt);
  EXPECT_EQ(one("SELECT active FROM managed_placements WHERE path = '/elsewhere'"), "1");
  EXPECT_EQ(links_into(kKey) + links_into(kNeighbour), 0);

  ASSERT_TRUE(sync->attach(kOwner));
  for (const CollectionKey& key : {kKey, kNeighbour}) {
    EXPECT_EQ(collection(key).status, "stopped");
    EXPECT_FALSE(collection(key).approved);
    EXPECT_TRUE(collection(key).connection.links.empty());
  }
}

TEST_F(GroupStop, LeavingGroupsReportsTheFirstFailedStopAfterTryingEveryCollection) {
  // The rows went inactive together; only kKey's own update then fails.
  sql("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON managed_placements WHEN OLD.active = 0 AND OLD.path = '" +
      folder_of(kKey).string() + "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  sync->set_group_detach_requires_recovery(true);
  auto failed = sync->retire_groups();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "internal error: state database: refused");
  EXPECT_TRUE(sync->group_detach_requires_recovery());  // left as it was
  ASSERT_TRUE(sync->begin());
  EXPECT_EQ(collection(kKey).status, "updated");
  EXPECT_EQ(collection(kNeighbour).status, "stopped");
  EXPECT_EQ(links_into(kNeighbour), 0);
  // kKey's placement is inactive all the same, so retirement unlinked it.
  EXPECT_EQ(links_into(kKey), 0);
  sql("DROP TRIGGER refuse");

  // A placement update that fails stops nothing.
  place_both();
  const std::string before = stored();
  sql("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON managed_placements BEGIN SELECT RAISE(ABORT, 'refused'); END");
  failed = sync->retire_groups();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "internal error: state database: refused");
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(links_into(kKey), 4);
  sql("DROP TRIGGER refuse");

  // A retirement of links that fails is not returned, only flagged.
  sql("INSERT INTO group_agent_connections VALUES ('[\"unreadable\"]', '{}')");
  sync->set_group_detach_requires_recovery(false);
  ASSERT_TRUE(sync->retire_groups());
  EXPECT_TRUE(sync->group_detach_requires_recovery());
  ASSERT_TRUE(sync->begin());
  EXPECT_EQ(collection(kKey).status, "stopped");
}

}  // namespace
}  // namespace zevaved_core::testing
