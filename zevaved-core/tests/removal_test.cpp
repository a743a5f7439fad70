// Removing a skill into the removed-skills area and putting it back: the
// folder's bytes, the agents' links and the skill's rows come back as they
// were, the listing follows each step, a removal record that names unusable
// places is refused before anything moves, and an interruption at any
// journal moment is undone completely by recovery.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "skill_home_fixture.h"
#include "zevaved_core/skills/removed_skill.h"
#include "zevaved_platform/root.h"

namespace zevaved_core::testing {
namespace {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using manage::RemovedSkill;

// The name of the skill used throughout and its relative Claude link.
constexpr std::string_view kRelativeTarget = "../../.agents/skills/my-skill";

class SkillRemovalTest : public SkillHomeTest {
 protected:
  void SetUp() override {
    SkillHomeTest::SetUp();
    folder = home / ".agents/skills/my-skill";
    link = home / ".claude/skills/my-skill";
    write_file(folder / "SKILL.md", "---\nname: My Skill\ndescription: d\n---\nBody\n");
    write_file(folder / "notes.txt", "notes");
    write_file(folder / "scripts/run.sh", "#!/bin/sh\n");
    ::chmod((folder / "scripts/run.sh").c_str(), 0755);
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(fs::path(kRelativeTarget), link);
    open();
    const manage::Skill listed = only_skill();
    ASSERT_TRUE(listed.localId);
    local_id = *listed.localId;
    ASSERT_TRUE(engine->record_provenance(folder, json::parse(R"({"kind":"folder","path":"/x"})").value()));
  }

  fs::path removed_area() const { return state() / "library/removed"; }
  manage::Skill skill_named(std::string_view name) {
    for (auto& skill : list().skills)
      if (skill.name == name) return skill;
    ADD_FAILURE() << "no skill named " << name;
    return {};
  }
  manage::Skill only_skill() {
    auto listing = list();
    EXPECT_EQ(listing.skills.size(), 1u);
    return listing.skills.empty() ? manage::Skill{} : listing.skills.front();
  }

  // The location paths the caller hands over: the links, not the folder.
  std::vector<fs::path> entry_links(const manage::Skill& skill) {
    std::vector<fs::path> out;
    for (const auto& p : skill.location)
      if (fs::is_symlink(p)) out.push_back(p);
    return out;
  }

  std::expected<RemovedSkill, Error> remove() {
    return engine->remove_skill(local_id, "My Skill", {link}, library_folders());
  }

  // The skill's rows, without updated_at (a restore stamps its own time).
  std::vector<std::string> skill_rows() {
    auto out = rows("SELECT local_id, root_id, name, identity, bundle_hash, origin, cloud_skill_id, created_at "
                    "FROM skills ORDER BY local_id",
                    8);
    for (const auto& r : rows("SELECT local_id, path, identity, executable FROM skill_files ORDER BY path", 4))
      out.push_back(r);
    for (const auto& r : rows("SELECT local_id, document FROM skill_meta", 2)) out.push_back(r);
    return out;
  }

  // The home folder and the removed-skills area, every file's bytes and
  // every link's text included, and the rows that removal changes.
  std::string snapshot() {
    std::string out = manage::journal::tree_listing(home).value() + " removed:" +
                      manage::journal::tree_listing(removed_area()).value() + " rows:";
    for (const auto& r : skill_rows()) out += r + ";";
    for (const auto& r : rows("SELECT removed_id, document, identity, removed_at FROM removed_skills", 4))
      out += r + ";";
    for (const auto& r : rows("SELECT journal_id, title FROM file_journals", 2)) out += r + ";";
    return out;
  }

  static std::string bundle_hash(const fs::path& path) {
    auto bundle = zevaved_platform::read_bundle_dir(path);
    EXPECT_TRUE(bundle) << bundle.error().text();
    return bundle ? bundle->hash() : std::string();
  }

  fs::path folder, link;
  std::string local_id;
};

TEST_F(SkillRemovalTest, RemoveThenRestoreGivesBackTheSameBytesLinksRowsAndListing) {
  const manage::Skill listed = only_skill();
  ASSERT_EQ(entry_links(listed), std::vector<fs::path>{link});
  const std::string hash = bundle_hash(folder);
  const auto rows_before = skill_rows();
  const std::string meta_before = value("SELECT document FROM skill_meta");

  auto removed = engine->remove_skill(local_id, "My Skill", entry_links(listed), library_folders());
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_EQ(removed->name, "My Skill");
  EXPECT_EQ(removed->original, folder);
  EXPECT_EQ(removed->localId, local_id);
  // The link is recorded with its target as stored: a relative one stays so.
  ASSERT_EQ(removed->links.size(), 1u);
  EXPECT_EQ(removed->links[0], std::make_pair(link, fs::path(kRelativeTarget)));

  // Gone from the agents and the library, waiting whole in the area.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(bundle_hash(removed_area() / removed->removedId / "skill"), hash);
  EXPECT_TRUE(list().skills.empty());
  EXPECT_TRUE(rows("SELECT local_id FROM skills").empty());
  EXPECT_TRUE(rows("SELECT local_id FROM skill_files").empty());
  EXPECT_EQ(value("SELECT document FROM skill_meta"), meta_before);
  auto waiting = engine->removed_skills();
  ASSERT_TRUE(waiting);
  EXPECT_EQ(*waiting, std::vector<RemovedSkill>{*removed});
  // The stored identity record: keys in ascending order, files as the
  // database returns them.
  const std::string identity = value("SELECT identity FROM removed_skills");
  EXPECT_EQ(identity.rfind(R"({"files":[{"executable":)", 0), 0u) << identity;
  EXPECT_NE(identity.find(R"(],"skill":{"bundleHash":)"), std::string::npos) << identity;
  EXPECT_NE(identity.find(R"("localId":")" + local_id + R"(","name":"my-skill","origin":"adopted","rootId":")"),
            std::string::npos)
      << identity;

  auto restored = engine->restore_skill(removed->removedId);
  ASSERT_TRUE(restored) << restored.error().text();
  EXPECT_EQ(*restored, folder);
  EXPECT_EQ(bundle_hash(folder), hash);
  EXPECT_EQ(fs::read_symlink(link), fs::path(kRelativeTarget));
  EXPECT_EQ(skill_rows(), rows_before);
  EXPECT_FALSE(fs::exists(removed_area() / removed->removedId));
  EXPECT_TRUE(rows("SELECT removed_id FROM removed_skills").empty());
  EXPECT_TRUE(rows("SELECT journal_id FROM file_journals").empty());
  EXPECT_TRUE(engine->removed_skills()->empty());

  const manage::Skill back = only_skill();
  EXPECT_EQ(back.id, listed.id);
  EXPECT_EQ(back.agents, listed.agents);
  EXPECT_EQ(back.location, listed.location);
  EXPECT_EQ(back.source, listed.source);

  // The removal is spent.
  auto again = engine->restore_skill(removed->removedId);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "invalid input: unknown removed skill");
}

TEST_F(SkillRemovalTest, RemovalSkipsEntriesThatAreNoLinksToTheSkill) {
  // A plain folder, a path with nothing at it, and a link the user has since
  // pointed at another skill: none of them is the skill's to take away.
  write_file(home / "other/SKILL.md", "---\nname: other\ndescription: d\n---\n");
  const fs::path elsewhere = home / ".codex/skills/my-skill";
  fs::create_directories(elsewhere.parent_path());
  fs::create_directory_symlink(home / "other", elsewhere);
  auto removed = engine->remove_skill(local_id, "My Skill",
                                     {link, home / ".agents/skills", home / "missing", elsewhere}, library_folders());
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_EQ(removed->links, (std::vector<std::pair<fs::path, fs::path>>{{link, fs::path(kRelativeTarget)}}));
  EXPECT_TRUE(fs::is_symlink(elsewhere));
  EXPECT_TRUE(fs::is_directory(home / ".agents/skills"));
}

// A skill folder outside the library's folders, which the library reaches
// through a link in Claude's folder.
class LinkedSkillRemovalTest : public SkillRemovalTest {
 protected:
  void SetUp() override {
    SkillRemovalTest::SetUp();
    outside = base / "elsewhere/linked";
    entry = home / ".claude/skills/linked";
    write_file(outside / "SKILL.md", "---\nname: linked\ndescription: d\n---\n");
    write_file(outside / "notes.txt", "mine");
    fs::create_directory_symlink(outside, entry);
  }
  std::optional<manage::Skill> linked() {
    for (auto& skill : list().skills)
      if (skill.folder == outside) return skill;
    return std::nullopt;
  }
  std::string outside_tree() { return manage::journal::tree_listing(base / "elsewhere").value(); }

  fs::path outside, entry;
};

TEST_F(LinkedSkillRemovalTest, RemovalTakesAwayTheLinkOnlyAndRestoreMakesItAgain) {
  const auto listed = linked();
  ASSERT_TRUE(listed && listed->localId);
  EXPECT_TRUE(listed->outsideLibrary);
  EXPECT_FALSE(skill_named("My Skill").outsideLibrary);
  const std::string tree = outside_tree();

  auto removed = engine->remove_skill(*listed->localId, "linked", entry_links(*listed), library_folders());
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_EQ(removed->original, outside);
  EXPECT_EQ(removed->links, (std::vector<std::pair<fs::path, fs::path>>{{entry, outside}}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
  EXPECT_EQ(outside_tree(), tree);
  EXPECT_FALSE(fs::exists(removed_area() / removed->removedId));
  EXPECT_FALSE(linked());
  EXPECT_EQ(*engine->removed_skills(), std::vector<RemovedSkill>{*removed});

  // The folder went away meanwhile: nothing to link to, nothing changes.
  fs::rename(outside, base / "elsewhere/moved");
  std::string before = snapshot();
  auto refused = engine->restore_skill(removed->removedId);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "review is stale: cannot restore: " + outside.string() + " is missing");
  EXPECT_EQ(snapshot(), before);
  fs::rename(base / "elsewhere/moved", outside);

  auto restored = engine->restore_skill(removed->removedId);
  ASSERT_TRUE(restored) << restored.error().text();
  EXPECT_EQ(*restored, outside);
  EXPECT_EQ(fs::read_symlink(entry), outside);
  EXPECT_EQ(outside_tree(), tree);
  const auto back = linked();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, listed->id);
  EXPECT_TRUE(engine->removed_skills()->empty());
  EXPECT_TRUE(rows("SELECT journal_id FROM file_journals").empty());
}

TEST_F(LinkedSkillRemovalTest, AFolderReachedThroughALinkedFolderIsRefused) {
  // The link leads to a folder of skills, not to the skill: there is no
  // link of its own to take away, and its folder is not the library's.
  const fs::path group = base / "elsewhere/group";
  write_file(group / "inner/SKILL.md", "---\nname: inner\ndescription: d\n---\n");
  fs::create_directory_symlink(group, home / ".claude/skills/group");
  std::optional<manage::Skill> inner;
  for (auto& skill : list().skills)
    if (skill.folder == group / "inner") inner = skill;
  ASSERT_TRUE(inner && inner->localId);
  ASSERT_TRUE(entry_links(*inner).empty());
  const std::string before = snapshot() + outside_tree();

  auto removed = engine->remove_skill(*inner->localId, "inner", entry_links(*inner), library_folders());
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text(), "invalid input: " + (group / "inner").string() +
                                        " lies outside the library's folders and has no link of its own to take "
                                        "away; nothing was removed");
  EXPECT_EQ(snapshot() + outside_tree(), before);
}

TEST_F(SkillRemovalTest, ListingIsNewestFirstAndSkipsUnreadableRecords) {
  auto first = remove();
  ASSERT_TRUE(first) << first.error().text();
  // A new skill of the same name, removed in its turn, keeps its own folder.
  write_file(folder / "SKILL.md", "---\nname: My Skill\ndescription: second\n---\n");
  local_id = *only_skill().localId;
  auto second = engine->remove_skill(local_id, "My Skill", {}, library_folders());
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_NE(first->removedId, second->removedId);
  EXPECT_TRUE(fs::exists(removed_area() / first->removedId / "skill/notes.txt"));
  EXPECT_FALSE(fs::exists(removed_area() / second->removedId / "skill/notes.txt"));

  ASSERT_TRUE(engine->db().run("UPDATE removed_skills SET removed_at = 100 WHERE removed_id = ?1", first->removedId));
  ASSERT_TRUE(engine->db().run("UPDATE removed_skills SET removed_at = 50 WHERE removed_id = ?1", second->removedId));
  ASSERT_TRUE(engine->db().run(
      "INSERT INTO removed_skills (removed_id, document, identity, removed_at) VALUES ('x', '', '{}', 200)"));
  auto listed = engine->removed_skills();
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].removedId, first->removedId);
  EXPECT_EQ((*listed)[1].removedId, second->removedId);

  // Both wanted the same folder: the first one back takes it.
  ASSERT_TRUE(engine->restore_skill(first->removedId));
  auto blocked = engine->restore_skill(second->removedId);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text(), "review is stale: cannot restore: " + folder.string() + " already exists");
}

TEST_F(SkillRemovalTest, RestoreRefusesBeforeAnythingMoves) {
  auto removed = remove();
  ASSERT_TRUE(removed) << removed.error().text();
  const std::string id = removed->removedId;
  const std::string good_document = value("SELECT document FROM removed_skills");
  const std::string good_identity = value("SELECT identity FROM removed_skills");

  auto with_record = [&](RemovedSkill record) {
    ASSERT_TRUE(engine->db().run("UPDATE removed_skills SET document = ?2 WHERE removed_id = ?1", id,
                                 record.serialize().value()));
  };
  struct Case {
    std::string what;
    std::function<void()> arrange;
    std::string restore_id;
    std::string error;
  };
  const fs::path state_dir = state();
  const std::vector<Case> cases{
      {"the folder's place is taken", [&] { write_file(folder / "SKILL.md", "new"); }, id,
       "review is stale: cannot restore: " + folder.string() + " already exists"},
      {"a link's place is taken", [&] { fs::create_directory_symlink(home / "x", link); }, id,
       "review is stale: cannot restore: " + link.string() + " already exists"},
      {"an identifier that is no removal's", [] {}, "../../../home", "invalid input: unknown removed skill"},
      {"an unknown identifier", [] {}, "00000000-0000-4000-8000-000000000000", "invalid input: unknown removed skill"},
      {"an unreadable record", [&] {
         ASSERT_TRUE(engine->db().run("UPDATE removed_skills SET document = '{' WHERE removed_id = ?1", id));
       }, id, "internal error: EOF while parsing an object at line 1 column 1"},
      {"an identity without a local id", [&] {
         ASSERT_TRUE(engine->db().run("UPDATE removed_skills SET identity = 'nope' WHERE removed_id = ?1", id));
       }, id, "internal error: removed identity"},
      {"a folder without a parent", [&] { auto r = *removed; r.original = "/"; with_record(r); }, id,
       "internal error: restore parent"},
      {"a relative folder", [&] { auto r = *removed; r.original = "rel/my-skill"; with_record(r); }, id,
       "internal error: the removal record names an unusable path rel/my-skill"},
      {"a folder reached through ..", [&] {
         auto r = *removed; r.original = home / "../elsewhere/my-skill"; with_record(r);
       }, id, "internal error: the removal record names an unusable path " + (home / "../elsewhere/my-skill").string()},
      {"a folder inside the state directory", [&] {
         auto r = *removed; r.original = state_dir / "library/my-skill"; with_record(r);
       }, id, "internal error: the removal record names an unusable path " + (state_dir / "library/my-skill").string()},
      {"a folder that names no folder", [&] { auto r = *removed; r.original = home / ".."; with_record(r); }, id,
       "internal error: restore parent"},
      {"a link inside the state directory", [&] {
         auto r = *removed; r.links[0].first = state_dir / "x"; with_record(r);
       }, id, "internal error: the removal record names an unusable path " + (state_dir / "x").string()},
      {"a link inside the restored folder", [&] {
         auto r = *removed; r.links[0].first = folder / "x"; with_record(r);
       }, id, "internal error: the removal record names an unusable path " + (folder / "x").string()},
      {"an empty link target", [&] { auto r = *removed; r.links[0].second = ""; with_record(r); }, id,
       "internal error: the removal record names an unusable path "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    const std::string before = snapshot();
    auto restored = engine->restore_skill(c.restore_id);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().text(), c.error);
    EXPECT_EQ(snapshot(), before);
    // Back to the good record and an empty home for the next case.
    fs::remove_all(folder);
    fs::remove(link);
    ASSERT_TRUE(engine->db().run("UPDATE removed_skills SET document = ?2, identity = ?3 WHERE removed_id = ?1", id,
                                 good_document, good_identity));
  }
  auto restored = engine->restore_skill(id);
  ASSERT_TRUE(restored) << restored.error().text();
}

TEST_F(SkillRemovalTest, FoldersNamedAsOnlyThisSystemAllowsComeBack) {
  // The library adopts folders whose names other systems refuse; a removal
  // of one must not strand it in the removed-skills area.
  for (const std::string name : {"Skill.", "x?y", "con", "tail "}) {
    SCOPED_TRACE(name);
    const fs::path odd = home / ".agents/skills" / name;
    write_file(odd / "SKILL.md", "---\nname: odd\ndescription: d\n---\n");
    std::optional<std::string> id;
    for (const auto& s : list().skills)
      if (s.folder == odd) id = s.localId;
    ASSERT_TRUE(id);
    auto removed = engine->remove_skill(*id, "odd", {}, library_folders());
    ASSERT_TRUE(removed) << removed.error().text();
    ASSERT_FALSE(fs::exists(odd));
    auto restored = engine->restore_skill(removed->removedId);
    ASSERT_TRUE(restored) << restored.error().text();
    EXPECT_EQ(*restored, odd);
    EXPECT_EQ(value("SELECT name FROM skills WHERE local_id = '" + *id + "'"), name);
  }
}

TEST_F(SkillRemovalTest, DatabaseFailureUndoesTheWholeChange) {
  // The removal's rows cannot be written: the folder and the link come back.
  const std::string before = snapshot();
  ASSERT_TRUE(engine->db().exec(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON removed_skills BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  auto removed = remove();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text(), "internal error: state database: refused");
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(fs::read_symlink(link), fs::path(kRelativeTarget));
  ASSERT_TRUE(engine->db().exec("DROP TRIGGER refuse"));

  // The restored rows cannot be written: the folder goes back into the area,
  // the link is removed again and the removal's row stays.
  removed = remove();
  ASSERT_TRUE(removed) << removed.error().text();
  const std::string waiting = snapshot();
  ASSERT_TRUE(engine->db().exec(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON skill_files BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  auto restored = engine->restore_skill(removed->removedId);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().text(), "internal error: state database: refused");
  EXPECT_EQ(snapshot(), waiting);
}

TEST_F(SkillRemovalTest, RemovalRefusedWhileAChangeWaitsForRecovery) {
  auto pending = manage::journal::begin(*engine, "Rename skill");
  ASSERT_TRUE(pending);
  auto removed = remove();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind(), ErrorKind::RecoveryRequired);
  ASSERT_TRUE(manage::journal::finish(*engine, std::move(*pending)));
  auto unknown = engine->remove_skill("no-such-id", "x", {}, library_folders());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "invalid input: unknown skill no-such-id; refresh the library");
}

// Interrupted at every journal moment, then recovered: the library is as it
// was before the change.
using SkillRemovalCrash = SkillRemovalTest;

TEST_F(SkillRemovalCrash, RemovalKilledAtEveryMomentIsUndone) {
  const std::string id = local_id;
  const fs::path entry = link;
  // Two folders created, the move, the link and the rows: each before and
  // after its action.
  const auto folders = library_folders();
  kill_everywhere([&](Engine& e) { return e.remove_skill(id, "My Skill", {entry}, folders).has_value(); },
                  [&] { return snapshot(); }, 8);
}

using LinkedSkillRemovalCrash = LinkedSkillRemovalTest;

TEST_F(LinkedSkillRemovalCrash, RemovalThroughALinkKilledAtEveryMomentIsUndone) {
  const auto listed = linked();
  ASSERT_TRUE(listed && listed->localId);
  const std::string id = *listed->localId;
  const auto links = entry_links(*listed);
  const auto folders = library_folders();
  // The link's removal and the rows.
  kill_everywhere([&](Engine& e) { return e.remove_skill(id, "linked", links, folders).has_value(); },
                  [&] { return snapshot() + outside_tree(); }, 3);
}

TEST_F(SkillRemovalCrash, RestoreKilledAtEveryMomentIsUndone) {
  auto removed = remove();
  ASSERT_TRUE(removed) << removed.error().text();
  // The link's folder is gone too, so the restore creates it again.
  fs::remove(home / ".claude/skills");
  const std::string id = removed->removedId;
  kill_everywhere([&](Engine& e) { return e.restore_skill(id).has_value(); }, [&] { return snapshot(); }, 8);
}

}  // namespace
}  // namespace zevaved_core::testing
