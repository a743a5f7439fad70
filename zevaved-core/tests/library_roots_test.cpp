// Library roots: identity witnesses, binding, overlap and kind rules, the
// root listing and root rebinding, on real folders and a real state database.
#include <unistd.h>

#include "library_fixture.h"
#include "zevaved_core/db.h"
#include "zevaved_core/json_error.h"
#include "zevaved_platform/root.h"

namespace zevaved_core {
namespace {

using namespace library;
using testing::EventRow;
using testing::failure;
using testing::LibraryTest;
using zevaved_platform::BirthTime;
using zevaved_platform::NodeId;
using zevaved_platform::Root;
namespace fs = std::filesystem;

TEST(IdentityMatches, OnlyTheSameNodeMatches) {
  const NodeId live{0x801, 0x1234, BirthTime{1700000000, 5}, std::nullopt};
  NodeId other_inode = live;
  other_inode.inode = 0x1235;
  NodeId no_birth = live;
  no_birth.created.reset();
  NodeId other_birth = live;
  other_birth.created = BirthTime{1700000000, 6};
  NodeId with_extra = live;
  with_extra.extra = 7;
  struct Case {
    std::string stored;
    bool matches;
  };
  const Case cases[] = {
      {live.text(), true},       {"-", false},
      {"", false},               {"not a witness", false},
      {other_inode.text(), false}, {no_birth.text(), false},
      {other_birth.text(), false}, {with_extra.text(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(identity_matches(live, c.stored), c.matches) << c.stored;

  // A live node with a generation: witnesses stored before generations were
  // read still match it, a stored generation must be its own.
  NodeId other_extra = live;
  other_extra.extra = 8;
  const Case with_generation[] = {
      {with_extra.text(), true}, {live.text(), true}, {other_extra.text(), false}, {no_birth.text(), false}};
  for (const auto& c : with_generation) EXPECT_EQ(identity_matches(with_extra, c.stored), c.matches) << c.stored;
}

TEST(Utf8Path, NonUnicodePathIsRefusedAndShownLossily) {
  EXPECT_EQ(utf8_path("/a/b\xc3\xa9").value_or("?"), "/a/b\xc3\xa9");
  auto refused = utf8_path("/a/b\xff");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Unsupported);
  EXPECT_EQ(refused.error().message(), "non-Unicode path /a/b\xEF\xBF\xBD");
}

class Roots : public LibraryTest {};

TEST_F(Roots, BindingTwiceChangesNothingAndAMovedFolderKeepsItsId) {
  const std::string id = add_root(lib);
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(add_root(lib), id);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(one("SELECT kind FROM roots"), "library");

  const fs::path moved = dir / "moved";
  fs::rename(lib, moved);
  EXPECT_EQ(add_root(moved), id);
  EXPECT_EQ(one("SELECT path FROM roots WHERE root_id = '" + id + "'"), moved.string());
  EXPECT_EQ(events(), (std::vector<EventRow>{{id, "root_moved", lib.string(), moved.string()}}));
}

TEST_F(Roots, ReplacedFolderIsRefusedByBindingAndByChecking) {
  const std::string id = add_root(lib);
  recreate(lib);
  auto root = Root::open(lib).value();
  auto bound = bind_root(eng(), root, kLibraryKind);
  EXPECT_EQ(failure(bound), "review is stale: " + lib.string() +
                                " is not the folder zevaved recorded there (it was replaced or restored). Check it, "
                                "then run `zevaved roots rebind " + id + " --path \"" + lib.string() +
                                "\" --accept-replacement`");
  EXPECT_EQ(failure(check_root_binding(eng(), root)),
            "review is stale: " + lib.string() + " is not the folder zevaved recorded there; run `zevaved roots rebind " +
                id + "`");
  EXPECT_EQ(check_root_binding(eng(), Root::open(dir.path()).value()).value(), std::nullopt);
}

TEST_F(Roots, UnknownOrMalformedStoredWitnessNeverMatches) {
  for (const char* witness : {"-", "garbage"}) {
    const std::string id = add_root(lib);
    ASSERT_TRUE(eng().db().run("UPDATE roots SET identity = ?1", witness).has_value());
    auto root = Root::open(lib).value();
    EXPECT_EQ(bind_root(eng(), root, kLibraryKind).error().kind(), ErrorKind::ReviewStale) << witness;
    auto listed = eng().roots().value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].status, RootStatus::replaced()) << witness;
    ASSERT_TRUE(eng().db().run("DELETE FROM roots").has_value());
  }
}

TEST_F(Roots, OverlapAndKindRules) {
  fs::create_directories(lib / "sub");
  fs::create_directories(dir / "libc");
  fs::create_directories(dir / "plain");
  fs::create_directories(dir / "managed" / "inner");
  const auto open = [](const fs::path& p) { return Root::open(p).value(); };

  // Library roots nest; a folder next to /lib named /libc is no overlap.
  ASSERT_TRUE(bind_root(eng(), open(lib / "sub"), kLibraryKind).has_value());
  ASSERT_TRUE(bind_root(eng(), open(lib), kLibraryKind).has_value());
  ASSERT_TRUE(bind_root(eng(), open(dir / "libc"), kManagedKind).has_value());
  // A library root and a managed root may never nest; the first conflicting
  // row in the database's order is named.
  EXPECT_EQ(failure(bind_root(eng(), open(dir.path()), kManagedKind)),
            "review is stale: " + dir.path().string() + " overlaps the library root " + (lib / "sub").string());
  EXPECT_EQ(failure(bind_root(eng(), open(dir.path()), kLibraryKind)),
            "review is stale: " + dir.path().string() + " overlaps the collection placement " + (dir / "libc").string());

  // Managed inside managed: only while the outer placement is inactive.
  const std::string managed = (dir / "managed").string();
  const std::string inner = (dir / "managed" / "inner").string();
  ASSERT_TRUE(bind_root(eng(), open(managed), kManagedKind).has_value());
  ASSERT_TRUE(eng().db()
                  .run("INSERT INTO managed_placements (path, account_id, device_id, group_id, collection_id, active, "
                       "updated_at) VALUES (?1, 'a', 'd', 'g', 'c', 1, 0)",
                       managed)
                  .has_value());
  EXPECT_EQ(failure(bind_root(eng(), open(inner), kManagedKind)),
            "review is stale: " + inner + " overlaps the collection placement " + managed);

  // Switching kinds.
  EXPECT_EQ(failure(bind_root(eng(), open(managed), kLibraryKind)),
            "review is stale: " + managed + " is a managed collection placement and cannot also be a library root");
  ASSERT_TRUE(bind_root(eng(), open(dir / "plain"), kLibraryKind).has_value());
  EXPECT_EQ(failure(bind_root(eng(), open(dir / "plain"), kManagedKind)),
            "review is stale: " + (dir / "plain").string() + " is a library root and cannot also be a collection placement");
  ASSERT_TRUE(eng().db().run("UPDATE managed_placements SET active = 0").has_value());
  ASSERT_TRUE(bind_root(eng(), open(inner), kManagedKind).has_value());
  ASSERT_TRUE(eng().db().run("DELETE FROM roots WHERE path = ?1", inner).has_value());
  const std::string managed_id = bind_root(eng(), open(managed), kLibraryKind).value();
  EXPECT_EQ(one("SELECT kind FROM roots WHERE root_id = '" + managed_id + "'"), "library");
  EXPECT_EQ(events().back(), (EventRow{managed_id, "placement_released_to_library", std::nullopt, managed}));

  // A moved root found under another kind.
  const fs::path moved = dir / "moved-placement";
  fs::rename(dir / "libc", moved);
  EXPECT_EQ(failure(bind_root(eng(), open(moved), kLibraryKind)),
            "review is stale: " + moved.string() + " is the moved collection placement " + (dir / "libc").string());
}

TEST_F(Roots, AnActivePlacementWithoutItsRootYetIsStillOccupied) {
  // A placement whose first install has not run has no root row yet.
  const fs::path bare = dir / "bare";
  fs::create_directories(bare / "inner");
  const auto open = [](const fs::path& p) { return Root::open(p).value(); };
  ASSERT_TRUE(eng().db()
                  .run("INSERT INTO managed_placements (path, account_id, device_id, group_id, collection_id, active, "
                       "updated_at) VALUES (?1, 'a', 'd', 'g', 'c', 1, 0)",
                       bare.string())
                  .has_value());
  for (const auto& [path, kind] : {std::pair{bare / "inner", kLibraryKind}, std::pair{bare / "inner", kManagedKind},
                                   std::pair{dir.path(), kLibraryKind}})
    EXPECT_EQ(failure(bind_root(eng(), open(path), kind)),
              "review is stale: " + path.string() + " overlaps the collection placement " + bare.string())
        << path << ' ' << kind;
  // The placement's own first install binds its root.
  ASSERT_TRUE(bind_root(eng(), open(bare), kManagedKind).has_value());
  ASSERT_TRUE(eng().db().run("UPDATE managed_placements SET active = 0").has_value());
  EXPECT_TRUE(bind_root(eng(), open(bare / "inner"), kManagedKind).has_value()) << "an inactive placement reserves nothing";
}

TEST_F(Roots, AddRootRefusals) {
  EXPECT_EQ(failure(eng().add_root(dir / "nope")).rfind("invalid input: " + (dir / "nope").string() + ": ", 0), 0u);
  const std::string nests = "invalid input: a library root and the engine state directory must not contain each other";
  fs::create_directories(dir / "state" / "inside");
  for (const fs::path& p : {dir / "state", dir / "state" / "inside", dir.path()})
    EXPECT_EQ(failure(eng().add_root(p)), nests) << p;
}

TEST_F(Roots, ListingReportsOkMissingAndReplacedInPathOrder) {
  for (const char* name : {"c", "a", "b", "d"}) fs::create_directories(dir / name);
  const std::string a = add_root(dir / "a"), b = add_root(dir / "b"), c = add_root(dir / "c"), d = add_root(dir / "d");
  fs::remove_all(dir / "b");
  recreate(dir / "c");
  // A link at the recorded path leads elsewhere: another place, not the root.
  fs::rename(dir / "d", dir / "d-real");
  fs::create_directory_symlink(dir / "d-real", dir / "d");
  auto listed = eng().roots().value();
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0].root_id, a);
  EXPECT_EQ(listed[0].status, RootStatus::ok());
  EXPECT_EQ(listed[1].root_id, b);
  EXPECT_EQ(listed[1].status, RootStatus::missing());
  EXPECT_EQ(listed[2].root_id, c);
  EXPECT_EQ(listed[2].status, RootStatus::replaced());
  EXPECT_EQ(listed[3].root_id, d);
  EXPECT_EQ(listed[3].path, dir / "d");
  EXPECT_EQ(listed[3].status, RootStatus::replaced());
}

TEST_F(Roots, RebindingTheSameFolderMovesTheRoot) {
  make_skill(lib / "s");
  const std::string id = add_root(lib);
  const std::string skill = adopt(lib, "s");
  const fs::path moved = dir / "moved";
  fs::rename(lib, moved);
  auto lines = eng().rebind_root(id, moved, false);
  ASSERT_TRUE(lines.has_value()) << lines.error().text();
  EXPECT_EQ(*lines, std::vector<std::string>{"root " + id + " moved from " + lib.string() + " to " + moved.string()});
  EXPECT_EQ(events().back(), (EventRow{id, "root_moved", lib.string(), moved.string()}));
  EXPECT_NE(one("SELECT identity FROM skills"), "-");

  EXPECT_EQ(failure(eng().rebind_root("nope", moved, false)), "invalid input: unknown root nope");
  fs::create_directory(dir / "other");
  const std::string other = add_root(dir / "other");
  EXPECT_EQ(failure(eng().rebind_root(id, dir / "other", true)),
            "review is stale: " + (dir / "other").string() + " is already recorded as root " + other);
}

TEST_F(Roots, AcceptingAReplacementConfirmsEachSkillByContent) {
  make_skill(lib / "kept", {{"run.sh", "echo"}});
  make_skill(lib / "changed");
  make_skill(lib / "gone");
  make_skill(lib / "unreadable");
  const std::string id = add_root(lib);
  const std::string kept = adopt(lib, "kept"), changed = adopt(lib, "changed"), gone = adopt(lib, "gone"),
                    unreadable = adopt(lib, "unreadable");
  const std::string gone_witness = one("SELECT identity FROM skills WHERE name = 'gone'");

  // A restored copy: every node is new.
  const fs::path copy = dir / "copy";
  fs::copy(lib, copy, fs::copy_options::recursive);
  fs::remove_all(lib);
  fs::rename(copy, lib);
  fs::remove_all(lib / "gone");
  testing::write_bytes(lib / "changed" / "SKILL.md", "# changed again\n");
  fs::create_symlink("SKILL.md", lib / "unreadable" / "link");

  const std::string refusal = "review is stale: " + lib.string() + " is a different folder from the one recorded for root " +
                              id + " (for example a restored copy). Check it, then add --accept-replacement";
  EXPECT_EQ(failure(eng().rebind_root(id, lib, false)), refusal);

  auto lines = eng().rebind_root(id, lib, true);
  ASSERT_TRUE(lines.has_value()) << lines.error().text();
  ASSERT_EQ(lines->size(), 5u);
  EXPECT_EQ((*lines)[0], "root " + id + " now bound to the folder at " + lib.string());
  EXPECT_EQ((*lines)[1], "changed: needs `library rebind` (content differs from its record)");
  EXPECT_EQ((*lines)[2], "gone: missing");
  EXPECT_EQ((*lines)[3], "kept: kept (content matches its record)");
  EXPECT_EQ((*lines)[4].rfind("unreadable: needs `library rebind` (unsafe filesystem state: ", 0), 0u) << (*lines)[4];

  auto root = Root::open(lib).value();
  EXPECT_EQ(one("SELECT identity FROM roots"), root.identity().text());
  EXPECT_EQ(one("SELECT identity FROM skills WHERE local_id = '" + kept + "'"),
            root.child_identity("kept").value()->text());
  EXPECT_EQ(one("SELECT identity FROM skill_files WHERE local_id = '" + kept + "' AND path = 'run.sh'"),
            root.child_identity("kept/run.sh").value()->text());
  EXPECT_EQ(one("SELECT identity FROM skills WHERE local_id = '" + changed + "'"), "-");
  EXPECT_EQ(one("SELECT identity FROM skills WHERE local_id = '" + unreadable + "'"), "-");
  EXPECT_EQ(one("SELECT identity FROM skills WHERE local_id = '" + gone + "'"), gone_witness);
  EXPECT_EQ(one("SELECT COUNT(*) FROM skill_files WHERE local_id = '" + changed + "'"), "1");

  auto all = events();
  ASSERT_GE(all.size(), 4u);
  const std::vector<EventRow> tail(all.end() - 4, all.end());
  EXPECT_EQ(tail[0].kind, "root_replacement_accepted");
  EXPECT_EQ(tail[0].new_value, root.identity().text());
  EXPECT_EQ(tail[1], (EventRow{changed, "skill_root_replaced", std::nullopt, "-"}));
  EXPECT_EQ(tail[2], (EventRow{kept, "skill_root_replaced", std::nullopt, root.child_identity("kept").value()->text()}));
  EXPECT_EQ(tail[3], (EventRow{unreadable, "skill_root_replaced", std::nullopt, "-"}));
}

TEST_F(Roots, RebindingWaitsForUnfinishedInstalls) {
  const std::string id = add_root(lib);
  leave_open_operation();
  EXPECT_EQ(eng().rebind_root(id, lib, false).error().kind(), ErrorKind::RecoveryRequired);
}

TEST_F(Roots, RecordingASkillAgainKeepsItsIdAndReplacesItsFiles) {
  const std::string root_id = add_root(lib);
  auto txn = Transaction::begin(eng().db()).value();
  const SkillWitness first{"w1", {{"SKILL.md", "f1", false}, {"run.sh", "f2", true}}};
  const std::string id = record_skill(txn, root_id, "s", first, std::string("h1"), kOriginInstalled).value();
  const std::string again = record_skill(txn, root_id, "s", {"w2", {}}, std::nullopt, kOriginAdopted).value();
  ASSERT_TRUE(txn.commit().has_value());
  EXPECT_EQ(again, id);
  EXPECT_EQ(recorded_skills(eng(), root_id).value(),
            (std::vector<RecordedSkill>{{id, "s", "w2", std::nullopt}}));
  EXPECT_TRUE(recorded_files(eng(), id).value().empty());
  EXPECT_EQ(one("SELECT origin FROM skills"), "adopted");
}

}  // namespace
}  // namespace zevaved_core

namespace zevaved_core {
namespace {

using testing::LibraryTest;

class Lookups : public LibraryTest {};

TEST_F(Lookups, AbsentRowsAreNothingRatherThanErrors) {
  make_skill(lib / "s");
  const std::string id = adopt(lib, "s");
  const std::string root_id = one("SELECT root_id FROM roots");
  EXPECT_EQ(Engine::root_id_at(eng().db(), lib.string()).value(), root_id);
  EXPECT_EQ(Engine::root_id_at(eng().db(), (lib / "s").string()).value(), std::nullopt);
  auto location = Engine::skill_location(eng().db(), id).value();
  ASSERT_TRUE(location.has_value());
  EXPECT_EQ(location->root_id, root_id);
  EXPECT_EQ(location->name, "s");
  EXPECT_EQ(Engine::skill_location(eng().db(), "nope").value(), std::nullopt);

  ASSERT_TRUE(eng().db()
                  .run("INSERT INTO managed_placements (path, account_id, device_id, group_id, collection_id, active, "
                       "updated_at) VALUES ('/p', 'a', 'd', 'g', 'c', 0, 0)")
                  .has_value());
  EXPECT_FALSE(Engine::placement_active_at(eng().db(), "/p").value());
  EXPECT_FALSE(Engine::placement_active_at(eng().db(), "/unknown").value());
}

TEST(JsonError, PositionIsAppendedOnlyWhenThereIsOne) {
  namespace json = zevaved_contracts::json;
  const Error positioned = json_error(json::Error{"expected value", json::Position{3, 7}});
  EXPECT_EQ(positioned.kind(), ErrorKind::Internal);
  EXPECT_EQ(positioned.message(), "expected value at line 3 column 7");
  EXPECT_EQ(json_error(json::Error{"path contains invalid UTF-8 characters", std::nullopt}).message(),
            "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace zevaved_core
