// A skill's whole life on one home with Claude and Codex both on: installed,
// renamed, removed and restored. After each step the library listing and the
// agents' folders show exactly the skill's place, and removal followed by
// restore gives back the same bundle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>

#include "skill_home_fixture.h"
#include "zevaved_core/skills/install_skill.h"
#include "zevaved_core/agents/codex_config.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_core/skills/move.h"
#include "zevaved_core/skills/removed_skill.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_contracts/try.h"
#include "zevaved_platform/fault.h"
#include "zevaved_platform/root.h"

namespace zevaved_core::testing {
namespace {

namespace fs = std::filesystem;

// An outside move (a plain `mv`, a file manager) that takes no lock: the
// folder `g_lifecycle_move_from` goes to `g_lifecycle_move_to` at the first moment a
// change's journal step is carried out.
fs::path g_lifecycle_move_from;
fs::path g_lifecycle_move_to;
void lifecycle_move_away_when_acted(std::string_view point) {
  if (point != "acted" || g_lifecycle_move_from.empty()) return;
  std::error_code ec;
  fs::rename(g_lifecycle_move_from, g_lifecycle_move_to, ec);
  g_lifecycle_move_from.clear();
}

class SkillLifecycle : public SkillHomeTest {
 protected:
  fs::path shared() const { return home / ".agents/skills"; }
  fs::path claude() const { return home / ".claude/skills"; }
  fs::path codex() const { return home / ".codex/skills"; }

  // The names in a folder, each link with its target.
  static std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      std::string line = e.path().filename().string();
      if (e.is_symlink()) line += " -> " + fs::read_symlink(e.path()).string();
      out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The one listed skill, checked against where it must be: its folder in
  // the shared library, one link for each agent, both agents on.
  manage::Skill expect_only_skill_at(const std::string& folder_name, const std::string& name) {
    const fs::path folder = shared() / folder_name;
    const auto listing = list();
    EXPECT_EQ(listing.skills.size(), 1u);
    if (listing.skills.size() != 1) return {};
    const manage::Skill& skill = listing.skills.front();
    EXPECT_EQ(skill.folder, folder);
    EXPECT_EQ(skill.name, name);
    EXPECT_EQ(skill.agents, (std::set<std::string>{"claude", "codex"}));
    EXPECT_EQ(entries(shared()), std::vector<std::string>{folder_name});
    EXPECT_EQ(entries(claude()), std::vector<std::string>{folder_name + " -> " + folder.string()});
    EXPECT_EQ(entries(codex()), std::vector<std::string>{folder_name + " -> " + folder.string()});
    return skill;
  }

  std::vector<fs::path> links(const manage::Skill& skill) {
    std::vector<fs::path> out;
    for (const auto& p : skill.location)
      if (fs::is_symlink(p)) out.push_back(p);
    return out;
  }

  static std::string bundle_hash(const fs::path& folder) {
    auto bundle = zevaved_platform::read_bundle_dir(folder);
    EXPECT_TRUE(bundle) << bundle.error().text();
    return bundle ? bundle->hash() : std::string();
  }
};

TEST_F(SkillLifecycle, InstallRenameRemoveRestoreWithBothAgentsOn) {
  open();
  const fs::path source = base / "source";
  write_file(source / "SKILL.md", "---\nname: Notes Helper\ndescription: keeps notes\n---\nBody\n");
  write_file(source / "docs/guide.md", "guide");

  auto installed = engine->install_skill(
      home, manage::NewSkill{manage::origin::Folder{source}, "Notes Helper", std::nullopt, std::nullopt,
                             std::nullopt, manage::Agents{true, true}});
  ASSERT_TRUE(installed) << installed.error().text();
  const manage::Skill first = expect_only_skill_at("notes-helper", "Notes Helper");
  EXPECT_EQ(first.localId, std::optional<std::string>(installed->local_id));

  auto renamed = engine->rename_skill(home, installed->local_id, "Meeting Notes", links(first));
  ASSERT_TRUE(renamed) << renamed.error().text();
  const manage::Skill second = expect_only_skill_at("meeting-notes", "meeting-notes");
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(read_bytes(*renamed / "docs/guide.md"), "guide");
  EXPECT_FALSE(fs::exists(manage::ops::codex_config_path(home)));  // Codex stays on
  const std::string hash = bundle_hash(*renamed);

  auto removed = engine->remove_skill(installed->local_id, second.name, links(second), library_folders());
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_TRUE(list().skills.empty());
  EXPECT_TRUE(entries(shared()).empty());
  EXPECT_TRUE(entries(claude()).empty());
  EXPECT_TRUE(entries(codex()).empty());

  auto restored = engine->restore_skill(removed->removedId);
  ASSERT_TRUE(restored) << restored.error().text();
  EXPECT_EQ(*restored, *renamed);
  const manage::Skill back = expect_only_skill_at("meeting-notes", "meeting-notes");
  EXPECT_EQ(back.id, first.id);
  EXPECT_EQ(bundle_hash(*restored), hash);
  EXPECT_TRUE(engine->removed_skills()->empty());
}

// Another host managing the same library home holds the skill folder's lock
// while it saves. Every change of the folder waits for it, as a save does,
// and once the wait runs out is refused as busy with nothing changed: no
// rename, removal, move or restore works on a folder a save is writing in.
TEST_F(SkillLifecycle, EveryChangeOfTheSkillsFolderWaitsForItsLock) {
  open();
  const fs::path source = base / "source";
  write_file(source / "SKILL.md", "---\nname: Notes\ndescription: keeps notes\n---\nBody\n");
  auto installed = engine->install_skill(
      home, manage::NewSkill{manage::origin::Folder{source}, "Notes", std::nullopt, std::nullopt, std::nullopt,
                             manage::Agents{true, true}});
  ASSERT_TRUE(installed) << installed.error().text();
  const std::string id = installed->local_id;
  const manage::Skill skill = expect_only_skill_at("notes", "Notes");
  const fs::path elsewhere = base / "elsewhere";
  fs::create_directories(elsewhere);

  // Held as another process holds it: its own open of the folder.
  const auto hold = [](const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << folder;
    return fd;
  };
  ::setenv("ZEVAVED_TEST_SAVE_LOCK_WAIT_MS", "50", 1);
  struct Case {
    const char* what;
    std::function<std::expected<void, Error>()> change;
  };
  const Case cases[] = {
      {"rename", [&]() -> std::expected<void, Error> {
         ZV_TRY(engine->rename_skill(home, id, "Renamed", links(skill)));
         return {};
       }},
      {"remove", [&]() -> std::expected<void, Error> {
         ZV_TRY(engine->remove_skill(id, skill.name, links(skill), library_folders()));
         return {};
       }},
      {"move", [&]() -> std::expected<void, Error> {
         ZV_TRY(engine->move_skill(home, id, elsewhere, "Notes", true, true));
         return {};
       }},
  };
  const std::string busy = "busy: another zevaved host is saving this skill; try again";
  for (const auto& c : cases) {
    const int held = hold(shared() / "notes");
    const auto changed = c.change();
    ::close(held);
    ASSERT_FALSE(changed) << c.what;
    EXPECT_EQ(changed.error().text(), busy) << c.what;
    expect_only_skill_at("notes", "Notes");
  }

  // A removed skill's folder is locked where it is kept, and the lock goes
  // with it back to the library.
  ::unsetenv("ZEVAVED_TEST_SAVE_LOCK_WAIT_MS");
  auto removed = engine->remove_skill(id, skill.name, links(skill), library_folders());
  ASSERT_TRUE(removed) << removed.error().text();
  ::setenv("ZEVAVED_TEST_SAVE_LOCK_WAIT_MS", "50", 1);
  const int held = hold(state() / "library/removed" / removed->removedId / "skill");
  const auto restored = engine->restore_skill(removed->removedId);
  ::close(held);
  ::unsetenv("ZEVAVED_TEST_SAVE_LOCK_WAIT_MS");
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().text(), busy);
  EXPECT_TRUE(list().skills.empty());
  ASSERT_TRUE(engine->restore_skill(removed->removedId));
  expect_only_skill_at("notes", "Notes");
}

// A rename whose folder an outside move takes away right after the folder
// got its new name: the SKILL.md write that follows never makes the folder
// again at the new name (nor at the old one). It is refused as moved or
// removed, the change is rolled back with nothing pending, and the moved
// folder keeps its files untouched.
TEST_F(SkillLifecycle, RenameThatMeetsAnOutsideMoveMakesNoFolderAgain) {
  open();
  const fs::path source = base / "source";
  write_file(source / "SKILL.md", "---\nname: Notes\ndescription: keeps notes\n---\nBody\n");
  write_file(source / "docs/guide.md", "guide");
  auto installed = engine->install_skill(
      home, manage::NewSkill{manage::origin::Folder{source}, "Notes", std::nullopt, std::nullopt, std::nullopt,
                             manage::Agents{true, true}});
  ASSERT_TRUE(installed) << installed.error().text();
  const manage::Skill skill = expect_only_skill_at("notes", "Notes");
  const std::string before = bundle_hash(shared() / "notes");

  const fs::path away = base / "moved-away";
  g_lifecycle_move_from = shared() / "renamed";
  g_lifecycle_move_to = away;
  zevaved_platform::fault::on_crash_point(&lifecycle_move_away_when_acted);
  auto renamed = engine->rename_skill(home, installed->local_id, "Renamed", links(skill));
  zevaved_platform::fault::on_crash_point(nullptr);
  ASSERT_TRUE(g_lifecycle_move_from.empty()) << "the folder was never moved";

  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().kind(), ErrorKind::ReviewStale) << renamed.error().text();
  EXPECT_TRUE(renamed.error().message().starts_with("the skill moved or was removed: ")) << renamed.error().text();
  EXPECT_FALSE(fs::exists(fs::symlink_status(shared() / "renamed")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(shared() / "notes")));
  EXPECT_EQ(bundle_hash(away), before);
  EXPECT_EQ(read_bytes(away / "SKILL.md"), "---\nname: Notes\ndescription: keeps notes\n---\nBody\n");
  auto pending = manage::journal::open_journals(*engine);
  ASSERT_TRUE(pending) << pending.error().text();
  EXPECT_TRUE(pending->empty());
}

}  // namespace
}  // namespace zevaved_core::testing
