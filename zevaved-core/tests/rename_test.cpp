// Renaming a skill: folder, SKILL.md name line, the agents' links and a Codex
// switch-off move together; a taken name is refused with nothing moved; a
// failure or an interruption at any journal moment leaves the skill as it
// was.
#include <gtest/gtest.h>

#include "skill_home_fixture.h"
#include "zevaved_core/agents/codex_config.h"
#include "zevaved_core/names/ops.h"

namespace zevaved_core::testing {
namespace {

namespace fs = std::filesystem;
namespace journal = manage::journal;

class SkillRenameTest : public SkillHomeTest {
 protected:
  void SetUp() override {
    SkillHomeTest::SetUp();
    skills = home / ".agents/skills";
    make_skill("my-skill", "---\r\nname: my-skill\r\ndescription: d\r\n---\r\nBody\r\n");
    link = home / ".claude/skills/my-skill";
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(skills / "my-skill", link);
    // Codex switched off for the skill by its SKILL.md path.
    codex_before = "# mine\n[[skills.config]]\npath = \"" + (skills / "my-skill/SKILL.md").string() +
                   "\"\nenabled = false\n";
    write_file(manage::ops::codex_config_path(home), codex_before);
    open();
    local_id = id_of("my-skill");
  }

  void make_skill(const std::string& folder, const std::string& text) { write_file(skills / folder / "SKILL.md", text); }

  // The listed skill whose folder has this name (it is adopted on the way).
  std::string id_of(const std::string& folder) {
    for (const auto& s : list().skills)
      if (s.folder.filename() == folder && s.localId) return *s.localId;
    ADD_FAILURE() << "not listed: " << folder;
    return {};
  }

  std::expected<fs::path, Error> rename(const std::string& name, std::vector<fs::path> entries) {
    return engine->rename_skill(home, local_id, name, entries);
  }

  // The home folder (every byte and link text), the skill's name in the
  // database and any journal left behind.
  std::string snapshot() {
    std::string out = journal::tree_listing(home).value();
    auto stmt = engine->db().prepare("SELECT name FROM skills WHERE local_id = ?1").value();
    EXPECT_TRUE(stmt.bind(1, local_id));
    out += " name:" + (stmt.step().value_or(false) ? stmt.column_text(0) : std::string("<none>"));
    auto journals = engine->db().prepare("SELECT COUNT(*) FROM file_journals").value();
    (void)journals.step();
    return out + " journals:" + std::to_string(journals.column_int(0));
  }

  fs::path skills, link;
  std::string local_id, codex_before;
};

TEST_F(SkillRenameTest, FolderDocumentLinksCodexAndRowMoveTogether) {
  const manage::Skill before = list().skills.at(0);
  auto renamed = rename("Better Name", {link});
  ASSERT_TRUE(renamed) << renamed.error().text();
  const fs::path folder = skills / "better-name";
  EXPECT_EQ(*renamed, folder);
  EXPECT_FALSE(fs::exists(skills / "my-skill"));
  // Only the name line changes; the CR LF line ends stay.
  EXPECT_EQ(read_bytes(folder / "SKILL.md"), "---\r\nname: better-name\r\ndescription: d\r\n---\r\nBody\r\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(fs::read_symlink(home / ".claude/skills/better-name"), folder);
  // The switch-off follows the skill; the entry for the old place stays.
  const std::string codex = read_bytes(manage::ops::codex_config_path(home));
  EXPECT_EQ(codex.rfind(codex_before, 0), 0u) << codex;
  EXPECT_EQ(manage::ops::parse_codex_config(codex, home, folder / "SKILL.md").value(), std::optional<bool>(false));

  const auto after = list();
  ASSERT_EQ(after.skills.size(), 1u);
  EXPECT_EQ(after.skills[0].id, before.id);
  EXPECT_EQ(after.skills[0].name, "better-name");
  EXPECT_EQ(after.skills[0].folder, folder);
  EXPECT_EQ(after.skills[0].agents, std::set<std::string>{"claude"});

  // A name whose slug is the folder's own name changes nothing at all.
  const std::string unchanged = snapshot();
  auto same = rename("BETTER  name!", {home / ".claude/skills/better-name"});
  ASSERT_TRUE(same) << same.error().text();
  EXPECT_EQ(*same, folder);
  EXPECT_EQ(snapshot(), unchanged);
}

TEST_F(SkillRenameTest, CaseOnlyRenamePassesItsOwnFolder) {
  make_skill("MySkill", "---\nname: MySkill\ndescription: d\n---\n");
  local_id = id_of("MySkill");
  auto renamed = rename("myskill", {});
  ASSERT_TRUE(renamed) << renamed.error().text();
  EXPECT_EQ(*renamed, skills / "myskill");
  EXPECT_FALSE(fs::exists(skills / "MySkill"));
  EXPECT_EQ(read_bytes(skills / "myskill/SKILL.md"), "---\nname: myskill\ndescription: d\n---\n");
  for (const auto& entry : fs::directory_iterator(skills))
    EXPECT_NE(entry.path().filename().string().rfind(".zevaved-rename-", 0), 0u) << entry.path();
}

TEST_F(SkillRenameTest, RefusalsLeaveEverythingAsItWas) {
  make_skill("taken", "---\nname: taken\ndescription: d\n---\n");
  make_skill("Other-Skill", "---\nname: Other\ndescription: d\n---\n");
  fs::create_directories(home / ".claude/skills/claimed");
  struct Case {
    std::string name;
    std::string error;
  };
  const std::vector<Case> cases{
      {"Taken", "name taken: " + (skills / "taken").string() + " already exists; choose a different name"},
      {"other skill", "name taken: " + (skills / "Other-Skill").string() +
                          " differs from other-skill only by case or accents; choose a different name"},
      {"claimed", "name taken: " + (home / ".claude/skills/claimed").string() +
                      " already exists; choose a different name"},
      {" -- ", "invalid input: enter a name containing letters or numbers"},
      {"CON", "invalid input: con is a reserved name on Windows; choose another name"},
      {std::string(65, 'a'), "invalid input: the folder name is longer than 64 bytes; choose a shorter name"},
  };
  const std::string before = snapshot();
  for (const Case& c : cases) {
    auto renamed = rename(c.name, {link});
    ASSERT_FALSE(renamed) << c.name;
    EXPECT_EQ(renamed.error().text(), c.error);
    EXPECT_EQ(snapshot(), before) << c.name;
  }

  // A SKILL.md that is itself a link names another skill's document.
  fs::rename(skills / "my-skill/SKILL.md", skills / "taken/OTHER.md");
  fs::create_symlink(skills / "taken/OTHER.md", skills / "my-skill/SKILL.md");
  auto linked = rename("new", {link});
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text(), "invalid input: this SKILL.md is a link; rename the skill it points to");

  local_id = "no-such-skill";
  auto unknown = rename("new", {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "invalid input: unknown skill no-such-skill; refresh the library");
}

TEST_F(SkillRenameTest, DatabaseFailureUndoesLinksDocumentAndFolder) {
  const std::string before = snapshot();
  const std::string codex = read_bytes(manage::ops::codex_config_path(home));
  ASSERT_TRUE(engine->db().exec(
      "CREATE TEMP TRIGGER refuse BEFORE UPDATE ON skills BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  auto renamed = rename("Better Name", {link});
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().text(), "internal error: state database: refused");
  EXPECT_EQ(read_bytes(manage::ops::codex_config_path(home)), codex);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(SkillRenameTest, RenameKilledAtEveryMomentIsUndone) {
  const std::string id = local_id;
  const fs::path entry = link;
  const fs::path home_dir = home;
  // The move, the document, both links, the Codex entry and the row: each
  // stopped before and after its action.
  kill_everywhere(
      [&](Engine& e) { return e.rename_skill(home_dir, id, "Better Name", {entry}).has_value(); },
      [&] { return snapshot(); }, 11);
}

}  // namespace
}  // namespace zevaved_core::testing
