// Applying a reviewed release into its placement folder: a new placement
// written and recorded, an update that writes only what changed, the
// refusals that keep the user's folders, and an apply killed at any moment
// finished by reviewing and applying again.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "kill_points.h"
#include "placement_fixture.h"
#include "zevaved_core/sync/partition_store.h"
#include "zevaved_platform/fault.h"

namespace zevaved_core::testing {
namespace {

using sync::groups::OwnedEntry;
using sync::groups::PlacementReview;

const std::vector<ReleaseSkillFiles> kFirstWithScript = {
    {"alpha", "A1", {{"scripts/run.sh", "echo a\n"}}}, {"beta", "B1"}, {"gamma", "C1"}};

// Runs at every kill point of this process while set.
std::function<void(std::string_view)> g_at_point;
void run_at_point(std::string_view name) {
  if (g_at_point) g_at_point(name);
}

class PlacementApply : public PlacementTest {
 protected:
  void SetUp() override {
    PlacementTest::SetUp();
    team = base / "places/team";
  }
  void TearDown() override {
    zevaved_platform::fault::on_crash_point(nullptr);
    g_at_point = nullptr;
    PlacementTest::TearDown();
  }
  // Runs `action` when the apply reaches `point`, once.
  void at_point(std::string_view point, std::function<void()> action) {
    g_at_point = [point = std::string(point), action = std::move(action)](std::string_view name) mutable {
      if (name != point || !action) return;
      std::exchange(action, nullptr)();
    };
    zevaved_platform::fault::on_crash_point(&run_at_point);
  }

  std::string apply(const PlacementReview& review) {
    auto applied = sync::groups::apply_placement(*sync, review);
    return applied ? "<ok>" : applied.error().text();
  }
  PlacementReview reviewed(sync::groups::ReleaseContent content, const fs::path& destination) {
    auto r = review(std::move(content), destination.string());
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(*r) : PlacementReview{};
  }

  // The entries the release puts into the folder, as recorded.
  static std::vector<OwnedEntry> entries_of(const sync::groups::ReleaseContent& content, const fs::path& folder) {
    std::vector<OwnedEntry> out;
    for (const auto& skill : content.skills)
      out.push_back({skill.entry.skillId, skill.entry.revisionId, skill.entry.installName,
                     (folder / skill.entry.installName).string(), skill.bundle.hash()});
    return out;
  }
  // Each entry folder holds the release's content.
  void expect_release_in(const sync::groups::ReleaseContent& content, const fs::path& folder) {
    for (const auto& skill : content.skills)
      EXPECT_EQ(hash_of(folder / skill.entry.installName), skill.bundle.hash()) << skill.entry.installName;
  }
  std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string count(const std::string& table) { return query("SELECT count(*) FROM " + table); }

  fs::path team;  // where the tests place the collection
};

TEST_F(PlacementApply, ANewPlacementIsWrittenRecordedUpdatedAndReported) {
  const auto content = release(release_test_id('e', 1), kFirstWithScript);
  ASSERT_EQ(apply(reviewed(content, team)), "<ok>");

  expect_release_in(content, team);
  EXPECT_EQ(listing(team), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_EQ(placement_row(team), std::string("1|") + kPlacedAt + "|" + kPlacingOwner.accountID + "|" +
                                     kPlacingOwner.deviceID + "|" + kPlacedKey.groupId + "|" +
                                     kPlacedKey.collectionId);
  const auto c = stored_collection();
  EXPECT_TRUE(c.approved);
  EXPECT_EQ(c.status, "updated");
  EXPECT_EQ(c.destination, team.string());
  EXPECT_EQ(c.appliedReleaseId, release_test_id('e', 1));
  EXPECT_EQ(c.entries, entries_of(content, team));
  EXPECT_TRUE(c.unmanaged.empty());
  EXPECT_EQ(c.pendingApply, std::nullopt);
  EXPECT_EQ(c.failureCode, std::nullopt);
  ASSERT_TRUE(c.connect);
  EXPECT_TRUE(c.connect->claude && c.connect->codex);
  // Connected to the agents, and the rollout reported.
  EXPECT_TRUE(c.connection.notConnected.empty());
  EXPECT_EQ(fs::read_symlink(home / ".claude/skills/alpha"), team / "alpha");
  const auto& queue = sync->partition()->groups.queue;
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].kind, "rollout");
  EXPECT_EQ(zevaved_contracts::json::write(queue[0].body),
            R"({"appliedReleaseId":")" + release_test_id('e', 1) + R"(","desiredReleaseId":")" +
                release_test_id('e', 1) + R"(","expectedVersion":0,"failureCode":null,"status":"updated"})");

  // Reviewed and applied again, now as an update in place: nothing is
  // written and nothing more is reported.
  const std::string operations = count("operations");
  const auto alpha = witness(team / "alpha");
  const std::string document = sync::partition::read_document(sync->engine().db(), kPlacingOwner.accountID)
                                   .value()
                                   .value();
  auto again = reviewed(content, team);
  ASSERT_TRUE(again.previous);
  ASSERT_EQ(apply(again), "<ok>");
  EXPECT_EQ(count("operations"), operations);
  EXPECT_EQ(witness(team / "alpha"), alpha);
  EXPECT_EQ(sync::partition::read_document(sync->engine().db(), kPlacingOwner.accountID).value().value(), document);
}

TEST_F(PlacementApply, WhatIsAboutToBeWrittenIsStoredOnlyWithTheFoldersReservation) {
  const PlacementReview placing = reviewed(release(release_test_id('e', 1), kFirstWithScript), team);
  const auto loaded = collection();
  const std::string document =
      sync::partition::read_document(sync->engine().db(), kPlacingOwner.accountID).value().value();
  sql("CREATE TEMP TRIGGER refuse BEFORE INSERT ON managed_placements BEGIN SELECT RAISE(ABORT, 'refused'); END");

  EXPECT_EQ(apply(placing), "internal error: state database: refused");
  EXPECT_EQ(sync::partition::read_document(sync->engine().db(), kPlacingOwner.accountID).value().value(), document);
  EXPECT_EQ(collection(), loaded);
  EXPECT_FALSE(manage::path_exists(team));

  sql("DROP TRIGGER refuse");
  EXPECT_EQ(apply(placing), "<ok>");
}

TEST_F(PlacementApply, AReviewWhoseSubscriptionMovedIsRefusedWithNothingWritten) {
  struct Case {
    const char* name;
    std::function<void(PlacementReview&)> move;
  };
  const Case cases[] = {
      {"the desired release moved", [&](PlacementReview&) { subscribe(release_test_id('e', 2)); }},
      {"the subscription's version moved",
       [&](PlacementReview&) {
         collection().subscription.version += 1;
         ASSERT_TRUE(sync->persist());
       }},
      {"a release other than the desired one",
       [&](PlacementReview& r) { r.release.release.releaseId = release_test_id('e', 9); }},
      {"made for another device",
       [&](PlacementReview& r) { r.release.account.deviceID = "dddddddd-dddd-4ddd-8ddd-dddddddddddd"; }},
      {"the collection is no longer kept here",
       [&](PlacementReview&) {
         sync->partition()->groups.collections.clear();
         ASSERT_TRUE(sync->persist());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    subscribe(release_test_id('e', 1));
    PlacementReview r = reviewed(release(release_test_id('e', 1), kFirstWithScript), team);
    c.move(r);
    EXPECT_EQ(apply(r), "local conflict: the subscription changed; review again");
    EXPECT_FALSE(manage::path_exists(team));
    EXPECT_EQ(placement_row(team), "<none>");
  }
}

TEST_F(PlacementApply, AFolderTheUserMadeAfterTheReviewIsNeverOverwritten) {
  const auto first = release(release_test_id('e', 1), kFirstWithScript);
  ASSERT_EQ(apply(reviewed(first, team)), "<ok>");

  // An update adding an entry whose folder the user then made.
  const auto next = next_release(2, {{"alpha", "A1"}, {"beta", "B1"}, {"delta", "D1"}, {"gamma", "C1"}});
  const PlacementReview update = reviewed(next, team);
  write_file(team / "delta/SKILL.md", "mine\n");
  EXPECT_EQ(apply(update), "local conflict: delta is occupied by another folder; it is not overwritten");
  EXPECT_EQ(read_bytes(team / "delta/SKILL.md"), "mine\n");
  EXPECT_EQ(stored_collection().appliedReleaseId, release_test_id('e', 1));

  // A new placement whose folder the user made after the review.
  const fs::path fresh = base / "places/fresh";
  sync->partition()->groups.collections.clear();
  subscribe(release_test_id('e', 3));
  const PlacementReview placing = reviewed(release(release_test_id('e', 3), kFirstWithScript), fresh);
  write_file(fresh / "notes.md", "mine\n");
  EXPECT_EQ(apply(placing), "local conflict: " + fresh.string() +
                                " already exists; choose a new folder for this collection");
  EXPECT_EQ(listing(fresh), std::vector<std::string>{"notes.md"});
  fs::remove_all(fresh);

  // An entry folder made while the apply runs: what came before it stays
  // written, it stays as the user made it, and the collection waits.
  at_point(sync::groups::PLACEMENT_PENDING_STORED_POINT, [&] { write_file(fresh / "beta/SKILL.md", "mine\n"); });
  EXPECT_EQ(apply(placing), "local conflict: beta changed while the update ran; it is not overwritten");
  EXPECT_EQ(read_bytes(fresh / "beta/SKILL.md"), "mine\n");
  EXPECT_EQ(hash_of(fresh / "alpha"), placing.release.skills[0].bundle.hash());
  EXPECT_FALSE(manage::path_exists(fresh / "gamma"));
  const auto waiting = stored_collection();
  EXPECT_TRUE(waiting.approved);
  EXPECT_EQ(waiting.status, "pending");
  ASSERT_TRUE(waiting.pendingApply);
  EXPECT_EQ(waiting.pendingApply->releaseId, release_test_id('e', 3));
  EXPECT_EQ(placement_row(fresh).substr(0, 2), "1|");
}

TEST_F(PlacementApply, ARemovedPlacementIsNotRecreated) {
  ASSERT_EQ(apply(reviewed(release(release_test_id('e', 1), kFirstWithScript), team)), "<ok>");
  const auto next = next_release(2, {{"alpha", "A2"}, {"beta", "B1"}, {"gamma", "C1"}});

  // Removed while an update is applied.
  const PlacementReview update = reviewed(next, team);
  at_point(sync::groups::PLACEMENT_PENDING_STORED_POINT, [&] { fs::remove_all(team); });
  EXPECT_EQ(apply(update), "local conflict: " + team.string() + " was removed; it is not recreated");
  EXPECT_FALSE(manage::path_exists(team));

  // Removed before the next review.
  auto refused = review(next, team.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "local conflict: alpha was edited or removed locally; it is not overwritten");
  EXPECT_FALSE(manage::path_exists(team));
  EXPECT_EQ(stored_collection().appliedReleaseId, release_test_id('e', 1));
}

TEST_F(PlacementApply, ADroppedEntryStaysUnmanagedAndIsTakenBackOnlyAsItWasLeft) {
  const auto first = release(release_test_id('e', 1), kFirstWithScript);
  ASSERT_EQ(apply(reviewed(first, team)), "<ok>");
  ASSERT_EQ(apply(reviewed(next_release(2, {{"alpha", "A1"}, {"beta", "B1"}}), team)), "<ok>");
  auto c = stored_collection();
  EXPECT_EQ(c.entries.size(), 2u);
  EXPECT_EQ(c.unmanaged, std::vector<OwnedEntry>{entries_of(first, team)[2]});
  EXPECT_EQ(hash_of(team / "gamma"), first.skills[2].bundle.hash());

  // Edited while unmanaged: a release bringing it back may not overwrite it.
  const std::string left = read_bytes(team / "gamma/SKILL.md");
  write_file(team / "gamma/SKILL.md", "my own now\n");
  const auto third = next_release(3, kFirstWithScript);
  auto refused = review(third, team.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "local conflict: gamma was edited after it stopped being managed; it is not overwritten");
  EXPECT_EQ(read_bytes(team / "gamma/SKILL.md"), "my own now\n");

  // As it was left, it is managed again.
  write_file(team / "gamma/SKILL.md", left);
  ASSERT_EQ(apply(reviewed(third, team)), "<ok>");
  c = stored_collection();
  EXPECT_EQ(c.entries, entries_of(third, team));
  EXPECT_TRUE(c.unmanaged.empty());
}

// Kills this process at the n-th passing of one named point.
std::string g_kill_name;
int g_kill_nth = 0;
int g_kill_seen = 0;
void kill_at_named_point(std::string_view name) {
  if (name == g_kill_name && ++g_kill_seen == g_kill_nth) ::kill(::getpid(), SIGKILL);
}

TEST_F(PlacementApply, AnApplyKilledAnywhereIsFinishedByReviewingAndApplyingAgain) {
  struct Point {
    std::string name;
    int nth;
  };
  const std::string entry = std::string(sync::groups::PLACEMENT_ENTRY_APPLIED_PREFIX);
  const Point points[] = {
      {std::string(sync::groups::PLACEMENT_PENDING_STORED_POINT), 1},
      // The second entry's own install: recorded, in place, completed.
      {"apply-intent", 2},
      {"swap-fresh-renamed", 2},
      {"apply-swapped", 2},
      {entry + "1", 1},
      {entry + "2", 1},
      {entry + "3", 1},
      {std::string(sync::groups::PLACEMENT_FINISHED_POINT), 1},
  };
  write_file(base / "places/notes.md", "mine\n");
  int n = 0;
  for (const Point& point : points) {
    SCOPED_TRACE(point.name + ":" + std::to_string(point.nth));
    const fs::path folder = base / "places" / ("team" + std::to_string(++n));
    sync->partition()->groups.collections.clear();
    const auto content = next_release(n, kFirstWithScript);
    const PlacementReview placing = reviewed(content, folder);
    close_sync();

    const bool killed = interrupted(
        [&] {
          auto opened = Engine::open(dir / "state");
          if (!opened) return false;
          sync::SyncEngine child(std::move(*opened), "https://zevaved.example", std::make_unique<NoTransport>(),
                                 std::make_unique<NoCredentials>(), std::make_unique<FixedClock>(),
                                 std::make_shared<std::atomic<std::uint64_t>>(0));
          if (!child.attach(kPlacingOwner) || !child.set_library_home(home) || !child.begin()) return false;
          child.set_groups_available(true);
          g_kill_name = point.name;
          g_kill_nth = point.nth;
          g_kill_seen = 0;
          zevaved_platform::fault::on_crash_point(&kill_at_named_point);
          return sync::groups::apply_placement(child, placing).has_value();
        },
        0);
    ASSERT_TRUE(killed);

    reopen_sync();
    ASSERT_TRUE(sync->engine().recover());
    const auto interrupted_collection = stored_collection();
    EXPECT_TRUE(interrupted_collection.approved);
    EXPECT_EQ(placement_row(folder).substr(0, 2), "1|");

    auto again = review(content, folder.string());
    ASSERT_TRUE(again) << again.error().text();
    ASSERT_TRUE(again->previous);
    ASSERT_EQ(apply(*again), "<ok>");

    expect_release_in(content, folder);
    EXPECT_EQ(listing(folder), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    const auto c = stored_collection();
    EXPECT_EQ(c.status, "updated");
    EXPECT_EQ(c.appliedReleaseId, content.release.releaseId);
    EXPECT_EQ(c.entries, entries_of(content, folder));
    EXPECT_EQ(c.pendingApply, std::nullopt);
    EXPECT_EQ(placement_row(folder).substr(0, 2), "1|");
    EXPECT_EQ(read_bytes(base / "places/notes.md"), "mine\n");
  }
}

}  // namespace
}  // namespace zevaved_core::testing
