#include "zevaved_core/skills/move.h"

#include <gtest/gtest.h>

#include <functional>

#include "kill_points.h"
#include "setup_fixture.h"
#include "zevaved_contracts/json.h"
#include "zevaved_core/skills/skill_meta.h"

namespace zevaved_core::testing {
namespace {

using Links = std::vector<fs::path>;

class MoveTest : public SetupTest {
 protected:
  fs::path project() const { return root / "project"; }

  // A shared skill of the library home, recorded; a project folder.
  std::string lay_out() {
    skill(home / ".agents/skills/my-old");
    fs::create_directories(project());
    auto id = eng().local_id_for_folder(home / ".agents/skills/my-old");
    EXPECT_TRUE(id.has_value()) << id.error().text();
    return id.value_or("");
  }
};

TEST_F(MoveTest, MovesLeavingLinksAndKeepingCodexOff) {
  const std::string id = lay_out();
  write_file(home / ".codex/config.toml", "model = \"x\"\n");
  const auto moved = eng().move_skill(home, id, project(), "My Skill!!", true, false);
  ASSERT_TRUE(moved.has_value()) << moved.error().text();
  const fs::path target = project() / ".agents/skills/my-skill";
  const fs::path old = home / ".agents/skills/my-old";
  EXPECT_EQ(moved->folder, target);
  EXPECT_EQ(moved->links, (Links{old, project() / ".claude/skills/my-skill"}));
  EXPECT_EQ(fs::read_symlink(old), target);
  EXPECT_EQ(fs::read_symlink(project() / ".claude/skills/my-skill"), target);
  EXPECT_TRUE(fs::exists(target / "SKILL.md"));
  EXPECT_EQ(eng().skill_dir(id).value(), target);
  EXPECT_EQ(read_bytes(home / ".codex/config.toml"),
            "model = \"x\"\n\n[[skills.config]]\npath = \"" + (target / "SKILL.md").string() + "\"\nenabled = false\n");
  const auto meta = eng().skill_meta(id).value();
  ASSERT_TRUE(meta.agents.has_value());
  EXPECT_EQ(zevaved_contracts::json::write(*meta.agents), R"({"claude":true,"codex":false})");
  EXPECT_EQ(journal_rows(), 0u);
}

TEST_F(MoveTest, ClaudeFolderThatIsTheSharedFolderGetsNoLink) {
  const std::string id = lay_out();
  const fs::path inner = home / "work";  // a project inside the library home
  fs::create_directories(inner / ".agents/skills");
  link(".agents", inner / ".claude");  // .claude/skills is .agents/skills
  record_agents(home / ".agents/skills/my-old", true, true);
  const auto moved = eng().move_skill(home, id, inner, "my-skill", false, false);
  ASSERT_TRUE(moved.has_value()) << moved.error().text();
  EXPECT_EQ(moved->links, (Links{home / ".agents/skills/my-old"}));
  // The recorded choice wins over the fallback flags: Codex stays on.
  EXPECT_FALSE(fs::exists(home / ".codex/config.toml"));
}

TEST_F(MoveTest, RefusalsChangeNothing) {
  const std::string id = lay_out();
  const fs::path old = home / ".agents/skills/my-old";
  skill(project() / ".agents/skills/taken");
  skill(project() / ".agents/skills/Cased");
  skill(project() / ".claude/skills/other");
  struct Case {
    std::string name;
    fs::path destination;
    Error error;
  } cases[] = {
      {"!!!", project(), Error::invalid_input("enter a destination name containing letters or numbers")},
      {"CON", project(), Error::invalid_input("con is a reserved name on Windows; choose another name")},
      {"My Old", home, Error::invalid_input(old.string() + " is already there")},
      {"taken", project(), Error::name_taken("destination already exists: " + (project() / ".agents/skills/taken").string())},
      {"cased", project(),
       Error::name_taken((project() / ".agents/skills/Cased").string() +
                         " differs from cased only by case or accents; choose another name")},
      {"inner", old, Error::invalid_input("a skill cannot move inside itself")},
      {"other", project(),
       Error::name_taken("Claude has a different skill named other (" + (project() / ".claude/skills/other").string() +
                         ")")},
  };
  const std::string before = snapshot({project()});
  for (const auto& c : cases) {
    const auto moved = eng().move_skill(home, id, c.destination, c.name, true, true);
    ASSERT_FALSE(moved.has_value()) << c.name;
    EXPECT_EQ(moved.error(), c.error) << c.name;
    EXPECT_EQ(snapshot({project()}), before) << c.name;
  }
}

TEST_F(MoveTest, KilledInTheMiddleIsUndoneByRecovery) {
  engine.reset();
  fs::rename(root / "state", root / "blank-state");
  auto fresh = [&] {
    engine.reset();
    fs::remove_all(home);
    fs::remove_all(project());
    fs::remove_all(root / "state");
    fs::copy(root / "blank-state", root / "state", fs::copy_options::recursive);
    fs::create_directories(home);
    engine.emplace(Engine::open(root / "state").value());
  };
  int killed_runs = 0;
  for (int k = 1;; ++k) {
    fresh();
    const std::string id = lay_out();
    write_file(home / ".codex/config.toml", "model = \"x\"\n");
    const std::string before = snapshot({project()});
    engine.reset();
    const bool killed = interrupted(
        [&] {
          auto e = Engine::open(root / "state");
          return e && e->move_skill(home, id, project(), "my skill", true, false).has_value();
        },
        k);
    engine.emplace(Engine::open(root / "state").value());
    if (!killed) {
      EXPECT_TRUE(fs::is_symlink(home / ".agents/skills/my-old"));
      break;
    }
    ++killed_runs;
    const auto recovered = manage::journal::recover_journals(eng());
    ASSERT_TRUE(recovered.has_value()) << "killed at " << k << ": " << recovered.error().text();
    EXPECT_EQ(snapshot({project()}), before) << "killed at " << k;
    EXPECT_EQ(journal_rows(), 0u);
  }
  EXPECT_GE(killed_runs, 8);
}

}  // namespace
}  // namespace zevaved_core::testing
