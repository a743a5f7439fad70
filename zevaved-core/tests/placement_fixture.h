#pragma once
// An offline sync engine signed in to one account, with a library home and
// one subscribed collection, for the tests of placing releases into folders.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library_fixture.h"
#include "release_fixture.h"
#include "sync_offline.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/placements.h"

namespace zevaved_core::testing {

inline const sync::wire::Account kPlacingOwner{"33333333-3333-4333-8333-333333333333",
                                               "44444444-4444-4444-8444-444444444444"};
inline const sync::groups::CollectionKey kPlacedKey{"55555555-5555-4555-8555-555555555555",
                                                    "66666666-6666-4666-8666-666666666666"};
// Whole seconds of the fixed clock.
inline constexpr const char* kPlacedAt = "1700000000";

class PlacementTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    base = fs::canonical(dir.path());
    home = base / "home";
    fs::create_directories(home / ".agents/skills");
    fs::create_directories(home / ".claude/skills");
    fs::create_directories(base / "places");
    make_sync(std::move(*engine));
    engine.reset();
    subscribe(release_test_id('e', 1));
  }

  void make_sync(Engine opened) {
    sync.emplace(std::move(opened), "https://zevaved.example", std::make_unique<NoTransport>(),
                 std::make_unique<NoCredentials>(), std::make_unique<FixedClock>(),
                 std::make_shared<std::atomic<std::uint64_t>>(0));
    ASSERT_TRUE(sync->attach(kPlacingOwner));
    ASSERT_TRUE(sync->set_library_home(home));
    sync->set_groups_available(true);
  }
  // Lets go of the state folder (another process may then open it), and
  // takes it up again.
  void close_sync() { sync.reset(); }
  void reopen_sync() {
    auto opened = Engine::open(dir / "state");
    ASSERT_TRUE(opened) << opened.error().text();
    make_sync(std::move(*opened));
  }

  // The collection subscribed and desiring `release_id`, as a refresh
  // leaves it: pending, never approved the first time.
  void subscribe(const std::string& release_id) {
    auto& collections = sync->partition()->groups.collections;
    auto [it, inserted] = collections.try_emplace(kPlacedKey.map_key());
    sync::groups::LocalCollection& c = it->second;
    if (inserted) {
      c.key = kPlacedKey;
      c.status = "pending";
      c.subscription = {kPlacedKey.collectionId, kPlacedKey.groupId, kPlacingOwner.accountID, 0,
                        "automatic_published", "", "2026-01-01T00:00:00Z"};
    }
    c.subscription.version += 1;
    c.subscription.desiredReleaseId = release_id;
    ASSERT_TRUE(sync->persist());
  }

  sync::groups::ReleaseContent release(const std::string& release_id, const std::vector<ReleaseSkillFiles>& skills) {
    return release_from_folders(base / "sources", kPlacingOwner, kPlacedKey, release_id, skills);
  }
  // A release, desired by the subscription from now on.
  sync::groups::ReleaseContent next_release(int n, const std::vector<ReleaseSkillFiles>& skills) {
    const std::string id = release_test_id('e', n);
    subscribe(id);
    return release(id, skills);
  }

  sync::groups::LocalCollection& collection() {
    return sync->partition()->groups.collections.at(kPlacedKey.map_key());
  }
  // The stored collection as `begin` loads it.
  sync::groups::LocalCollection stored_collection() {
    EXPECT_TRUE(sync->begin());
    return collection();
  }

  // A review of placing the release at `destination`, as an update of the
  // collection's current placement once it is approved.
  std::expected<sync::groups::PlacementReview, sync::SyncError> review(
      sync::groups::ReleaseContent content, const std::string& destination,
      std::vector<zevaved_contracts::json::Value> agents = {}) {
    if (auto loaded = sync->begin(); !loaded) return std::unexpected(loaded.error());
    std::optional<sync::groups::LocalCollection> previous;
    if (collection().approved) previous = collection();
    return sync::groups::check_placement_destination(*sync, std::move(content), collection().subscription,
                                                      destination, std::move(agents), std::move(previous));
  }
  // Reviews and applies; the error text of the first step that fails.
  std::string place(sync::groups::ReleaseContent content, const std::string& destination) {
    auto reviewed = review(std::move(content), destination);
    if (!reviewed) return reviewed.error().text();
    auto applied = sync::groups::apply_placement(*sync, *reviewed);
    return applied ? "<ok>" : applied.error().text();
  }

  void sql(const std::string& statement) {
    ASSERT_TRUE(sync->engine().db().exec(statement.c_str())) << statement;
  }
  std::string query(const std::string& statement) {
    auto stmt = sync->engine().db().prepare(statement);
    if (!stmt || !stmt->step().value_or(false)) return "<none>";
    return stmt->is_null(0) ? "NULL" : stmt->column_text(0);
  }
  // "active|updated_at|account|device|group|collection" of the row at the path.
  std::string placement_row(const fs::path& path) {
    return query(
        "SELECT active || '|' || updated_at || '|' || account_id || '|' || device_id || '|' || group_id || '|' || "
        "collection_id FROM managed_placements WHERE path = '" +
        path.string() + "'");
  }
  std::string hash_of(const fs::path& folder) {
    auto bundle = zevaved_platform::read_bundle_dir(folder);
    return bundle ? bundle->hash() : "<absent>";
  }

  fs::path base, home;
  std::optional<sync::SyncEngine> sync;
};

}  // namespace zevaved_core::testing
