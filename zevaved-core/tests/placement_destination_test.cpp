// Where a collection may be placed and what an update in place may
// overwrite: the destination checks in their order on a real home, the
// registry of placements, and the plan of an update with its kept entries
// and acceptable states.
#include <gtest/gtest.h>

#include <functional>

#include "placement_fixture.h"
#include "zevaved_contracts/json.h"

namespace zevaved_core::testing {
namespace {

namespace json = zevaved_contracts::json;
using sync::groups::EntryState;
using sync::groups::OwnedEntry;

json::Value mapping(std::optional<json::Value> separate) {
  json::Value m = json::Value::object();
  m.add("agent", "claude").add("parent", "/agents");
  if (separate) m.add("supportsSeparateRoot", *separate);
  return m;
}

const std::vector<ReleaseSkillFiles> kFirst = {{"alpha", "A1"}, {"beta", "B1"}, {"gamma", "C1"}};

class PlacementDestination : public PlacementTest {
 protected:
  // The collection back to subscribed and never placed.
  void unplace() {
    sync::groups::LocalCollection& c = collection();
    c.approved = false;
    c.destination.reset();
    c.entries.clear();
    c.unmanaged.clear();
    c.pendingApply.reset();
    c.appliedReleaseId.reset();
    ASSERT_TRUE(sync->persist());
    sql("DELETE FROM managed_placements; DELETE FROM roots WHERE kind = 'library'");
  }
};

TEST_F(PlacementDestination, ANewPlacementIsCheckedStepByStep) {
  const fs::path places = base / "places";
  write_file(base / "file.txt", "x");
  fs::create_directory(places / "empty");
  fs::create_directory_symlink(places, base / "link");
  fs::create_directories(base / "lib");
  const std::string other_device = "dddddddd-dddd-4ddd-8ddd-dddddddddddd";

  struct Case {
    const char* name;
    std::string destination;
    std::string outcome;  // the reviewed destination, or the error text
    std::function<void()> before = {};
    std::vector<json::Value> agents = {};
  };
  const std::string absolute = "unsafe filesystem: the placement must be an absolute path";
  const std::string parent = "unsafe filesystem: the placement's parent folder must exist";
  const Case cases[] = {
      {"empty", "", absolute},
      {"relative", "places/new", absolute},
      {"the root folder", "/", parent},
      {"a parent that is a file", (base / "file.txt/new").string(), parent},
      {"a missing parent", (base / "missing/new").string(), parent},
      {"a last component ..", (places / "empty/..").string(), "unsafe filesystem: invalid placement name"},
      {"a name no folder may have", (places / "a:b").string(),
       "invalid input: unsupported destination name \"a:b\""},
      {"inside a library root", (base / "lib/new").string(),
       "unsafe filesystem: " + (base / "lib/new").string() + " overlaps the library root " + (base / "lib").string(),
       [&] { ASSERT_TRUE(sync->engine().add_root(base / "lib")); }},
      {"inside the engine state", (base / "state/new").string(),
       "unsafe filesystem: the placement must not overlap engine state"},
      {"around the engine state", base.string(), "unsafe filesystem: the placement must not overlap engine state"},
      {"a mapping that cannot load a separate root", (places / "new").string(),
       R"(local conflict: agent mapping {"agent":"claude","parent":"/agents","supportsSeparateRoot":false} cannot )"
       "load a separate root",
       {},
       {mapping(true), mapping(false)}},
      {"a mapping without the member", (places / "new").string(),
       R"(local conflict: agent mapping {"agent":"claude","parent":"/agents"} cannot load a separate root)",
       {},
       {mapping(std::nullopt)}},
      {"a row of another device", (places / "taken").string(),
       "local conflict: " + (places / "taken").string() + " is managed by another collection",
       [&] {
         sql("INSERT INTO managed_placements VALUES ('" + (places / "taken").string() + "', '" +
             kPlacingOwner.accountID + "', '" + other_device + "', '" + kPlacedKey.groupId + "', '" +
             kPlacedKey.collectionId + "', 1, 0)");
       }},
      {"an existing empty folder", (places / "empty").string(),
       "local conflict: " + (places / "empty").string() + " already exists; choose a new folder for this collection"},
      {"a collection placed elsewhere", (places / "second").string(),
       "local conflict: this collection is already placed on this device",
       [&] {
         collection().approved = true;
         collection().destination = (places / "first").string();
       }},
      {"a row of this very collection", (places / "mine").string(), (places / "mine").string(),
       [&] {
         sql("INSERT INTO managed_placements VALUES ('" + (places / "mine").string() + "', '" +
             kPlacingOwner.accountID + "', '" + kPlacingOwner.deviceID + "', '" + kPlacedKey.groupId + "', '" +
             kPlacedKey.collectionId + "', 1, 0)");
       }},
      {"a parent through a link", (base / "link/new").string(), (places / "new").string()},
      {"repeated and trailing slashes", "/" + (places / "new").string() + "//", (places / "new").string(),
       {},
       {mapping(true)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unplace();
    if (c.before) c.before();
    auto reviewed = sync::groups::check_placement_destination(*sync, release(release_test_id('e', 1), kFirst),
                                                              collection().subscription, c.destination, c.agents,
                                                              std::nullopt);
    EXPECT_EQ(reviewed ? reviewed->destination : reviewed.error().text(), c.outcome);
    if (!reviewed) continue;
    EXPECT_EQ(reviewed->agents, c.agents);
    EXPECT_FALSE(reviewed->previous.has_value());
    EXPECT_TRUE(reviewed->kept.empty());
    EXPECT_FALSE(manage::path_exists(reviewed->destination));  // nothing made
  }
}

TEST_F(PlacementDestination, InterruptedLibraryWorkAndAnUpdateElsewhereAreRefused) {
  ASSERT_EQ(place(release(release_test_id('e', 1), kFirst), (base / "places/team").string()), "<ok>");
  EXPECT_EQ(place(release(release_test_id('e', 1), kFirst), (base / "places/other").string()),
            "local conflict: update the collection where it is placed");

  sql("PRAGMA foreign_keys = OFF; INSERT INTO operations (op_id, review_id, root_path, root_identity, name, "
      "bundle_hash, txn, phase, created_at, updated_at) VALUES ('op-1', 'r', '/x', '-', 'n', 'h', 't', 'staged', 1, 1);"
      " PRAGMA foreign_keys = ON");
  auto refused = review(release(release_test_id('e', 1), kFirst), (base / "places/team").string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "recovery_required");
}

TEST_F(PlacementDestination, ANewPlacementAcceptsEachEntryAbsentOrAsReleasedByLowerCasedName) {
  auto content = release(release_test_id('e', 1), {{"Alpha", "A1"}, {"beta", "B1"}});
  const std::string alpha = content.skills[0].bundle.hash();
  const std::string beta = content.skills[1].bundle.hash();
  auto reviewed = review(std::move(content), (base / "places/team").string());
  ASSERT_TRUE(reviewed) << reviewed.error().text();
  EXPECT_EQ(reviewed->names, (std::set<std::string>{"alpha", "beta"}));
  const std::map<std::string, std::set<EntryState>> expected{{"alpha", {std::nullopt, alpha}},
                                                             {"beta", {std::nullopt, beta}}};
  EXPECT_EQ(reviewed->expected, expected);
}

TEST_F(PlacementDestination, TheRegistryStampsSecondsAndOnlyActiveRowsOfOthersReserve) {
  const std::string path = (base / "places/team").string();
  const sync::wire::Account other_device{kPlacingOwner.accountID, "dddddddd-dddd-4ddd-8ddd-dddddddddddd"};
  const sync::groups::CollectionKey other_collection{kPlacedKey.groupId, "77777777-7777-4777-8777-777777777777"};
  auto other = [&](const sync::wire::Account& who, const sync::groups::CollectionKey& key) {
    return sync::groups::managed_by_other_collection(*sync, path, who, key).value();
  };
  EXPECT_FALSE(other(other_device, kPlacedKey));  // no row

  // Another device placed here and stopped: its row no longer reserves, and
  // placing here takes the row over, active, stamped in seconds.
  ASSERT_TRUE(sync::groups::record_managed_placement(*sync, path, other_device.accountID, other_device.deviceID,
                                                     other_collection));
  sql("UPDATE managed_placements SET active = 0");
  EXPECT_FALSE(other(kPlacingOwner, kPlacedKey));
  ASSERT_TRUE(sync::groups::record_managed_placement(*sync, path, kPlacingOwner.accountID, kPlacingOwner.deviceID,
                                                     kPlacedKey));
  EXPECT_EQ(placement_row(path), std::string("1|") + kPlacedAt + "|" + kPlacingOwner.accountID + "|" +
                                     kPlacingOwner.deviceID + "|" + kPlacedKey.groupId + "|" +
                                     kPlacedKey.collectionId);
  EXPECT_EQ(query("SELECT count(*) FROM managed_placements"), "1");

  EXPECT_FALSE(other(kPlacingOwner, kPlacedKey));
  EXPECT_TRUE(other(other_device, kPlacedKey));
  EXPECT_TRUE(other({"99999999-9999-4999-8999-999999999999", kPlacingOwner.deviceID}, kPlacedKey));
  EXPECT_TRUE(other(kPlacingOwner, other_collection));
  EXPECT_TRUE(other(kPlacingOwner, {"99999999-9999-4999-8999-999999999999", kPlacedKey.collectionId}));
}

TEST_F(PlacementDestination, AnUpdateInPlaceAcceptsWhatWasPlacedAndKeepsWhatTheReleaseLeaves) {
  struct Case {
    const char* name;
    std::vector<ReleaseSkillFiles> next;
    std::function<void(const fs::path&)> before;
    std::string outcome;            // "<ok>" or the error text
    std::vector<std::string> kept;  // install names, in order
  };
  auto edit = [](const char* name) {
    return [name](const fs::path& team) { write_file(team / name / "SKILL.md", "edited\n"); };
  };
  const Case cases[] = {
      {"the previous release's content is overwritten", {{"alpha", "A1"}, {"beta", "B2"}, {"gamma", "C2"}},
       [](const fs::path&) {}, "<ok>", {}},
      {"a dropped entry is kept whatever it holds", {{"alpha", "A1"}, {"beta", "B2"}}, edit("gamma"), "<ok>", {"gamma"}},
      {"a managed entry holding a third content", {{"alpha", "A1"}, {"beta", "B2"}, {"gamma", "C1"}}, edit("beta"),
       "local conflict: beta was edited or removed locally; it is not overwritten", {}},
      {"a managed entry removed", kFirst, [](const fs::path& team) { fs::remove_all(team / "alpha"); },
       "local conflict: alpha was edited or removed locally; it is not overwritten", {}},
      {"a new name whose folder the user made", {{"alpha", "A1"}, {"beta", "B1"}, {"delta", "D1"}, {"gamma", "C1"}},
       [](const fs::path& team) { write_file(team / "delta/SKILL.md", "mine\n"); },
       "local conflict: delta is occupied by another folder; it is not overwritten", {}},
      {"unmanaged entries are kept while their folder is there",
       kFirst,
       [this](const fs::path& team) {
         write_file(team / "kept/notes.md", "mine\n");
         collection().unmanaged = {OwnedEntry{"s", "r", "gone", (team / "gone").string(), "h1"},
                                   OwnedEntry{"s", "r", "kept", (team / "kept").string(), "h2"}};
         ASSERT_TRUE(sync->persist());
       },
       "<ok>", {"kept"}},
      {"what an interrupted apply left is adopted when it holds its target",
       kFirst,
       [this](const fs::path& team) {
         write_file(team / "zeta/SKILL.md", "---\nname: zeta\n---\n");
         write_file(team / "eta/SKILL.md", "---\nname: eta\n---\n");
         collection().pendingApply =
             sync::groups::PendingPlacement{"r", {{"eta", "0000"}, {"theta", "1111"}, {"zeta", hash_of(team / "zeta")}}};
         ASSERT_TRUE(sync->persist());
       },
       "<ok>", {"zeta"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unplace();
    const fs::path team = base / "places" / ("team" + std::to_string(++n));
    ASSERT_EQ(place(next_release(2 * n - 1, kFirst), team.string()), "<ok>");
    const auto placed = stored_collection();
    c.before(team);

    auto content = next_release(2 * n, c.next);
    std::map<std::string, std::set<EntryState>> acceptable;
    for (const auto& skill : content.skills) {
      std::set<EntryState> states{skill.bundle.hash()};
      bool was_placed = false;
      for (const auto& entry : placed.entries)
        if (entry.installName == skill.entry.installName) states.insert(entry.bundleHash), was_placed = true;
      if (!was_placed) states.insert(std::nullopt);
      acceptable[skill.entry.installName] = states;
    }
    auto reviewed = review(std::move(content), team.string());
    ASSERT_EQ(reviewed ? "<ok>" : reviewed.error().text(), c.outcome);
    if (!reviewed) continue;
    ASSERT_TRUE(reviewed->previous);
    EXPECT_EQ(reviewed->expected, acceptable);
    std::vector<std::string> kept;
    for (const auto& entry : reviewed->kept) {
      kept.push_back(entry.installName);
      EXPECT_EQ(entry.path, (team / entry.installName).string());
    }
    EXPECT_EQ(kept, c.kept);
    if (c.kept == std::vector<std::string>{"gamma"}) {
      EXPECT_EQ(reviewed->kept[0], placed.entries[2]);
    }
    if (c.kept == std::vector<std::string>{"zeta"}) {
      EXPECT_EQ(reviewed->kept[0], (OwnedEntry{"", "", "zeta", (team / "zeta").string(), hash_of(team / "zeta")}));
    }
  }
}

}  // namespace
}  // namespace zevaved_core::testing
