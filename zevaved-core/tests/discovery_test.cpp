// The library discovery summary over a temporary home folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "skill_home_fixture.h"
#include "zevaved_contracts/json.h"
#include "zevaved_core/engine.h"

namespace zevaved_core {
namespace {

using testing::write_file;
namespace json = zevaved_contracts::json;
namespace fs = std::filesystem;

class Discovery : public testing::SkillHomeTest {
 protected:
  void SetUp() override {
    SkillHomeTest::SetUp();
    open();
  }

  static void skill(const fs::path& folder, const std::string& name) {
    write_file(folder / "SKILL.md", "---\nname: " + name + "\ndescription: d\n---\n");
  }

  std::string summary(const std::vector<fs::path>& projects = {}) {
    auto result = engine->discovery(home, projects);
    EXPECT_TRUE(result) << result.error().text();
    return result ? json::write(*result) : "<error>";
  }
};

TEST_F(Discovery, EmptyLibrary) {
  EXPECT_EQ(summary(),
            R"({"agents":[{"availableCopies":0,"hasConfiguration":false,"name":"claude"},)"
            R"({"availableCopies":0,"hasConfiguration":false,"name":"codex"}],)"
            R"("copies":0,"duplicates":0,"issues":[],"managedCopies":0,"personalCopies":0,"sharedCopies":0,"skills":0})");
}

TEST_F(Discovery, CountsCopiesByKindAgentAndName) {
  // Shared with both agents: Codex reads the shared folder, Claude a link.
  skill(home / ".agents/skills/reviewer", "  Reviewer ");
  fs::create_directories(home / ".claude/skills");
  fs::create_directory_symlink(home / ".agents/skills/reviewer", home / ".claude/skills/reviewer");
  // The same name in another copy, Claude only.
  skill(home / ".claude/skills/reviewer-2", "reviewer");
  // A managed copy Codex sees.
  skill(home / ".codex/skills/.system/helper", "helper");
  // `.codex` reached through a link still counts as configured.
  fs::rename(home / ".codex", dir.path() / "codex-real");
  fs::create_directory_symlink(dir.path() / "codex-real", home / ".codex");

  EXPECT_EQ(summary(),
            R"({"agents":[{"availableCopies":2,"hasConfiguration":true,"name":"claude"},)"
            R"({"availableCopies":2,"hasConfiguration":true,"name":"codex"}],)"
            R"("copies":3,"duplicates":1,"issues":[],"managedCopies":1,"personalCopies":2,"sharedCopies":1,"skills":2})");
}

TEST_F(Discovery, BrokenFolderLinksAndListingWarningsAreIssues) {
  fs::create_directories(home / ".claude");
  fs::create_directory_symlink(dir.path() / "deleted", home / ".claude/skills");
  const fs::path repo = home / "work/repo";
  fs::create_directories(repo / ".git");
  fs::create_directories(repo / "sub");
  fs::create_symlink("loop", repo / "loop");
  fs::create_directories(repo / ".agents");
  fs::create_directory_symlink(repo / "loop", repo / ".agents/skills");
  write_file(home / ".claude/settings.json", "{");
  // A folder whose SKILL.md is a pipe is no skill, and says so.
  fs::create_directories(home / ".agents/skills/pipe");
  ASSERT_EQ(::mkfifo((home / ".agents/skills/pipe/SKILL.md").c_str(), 0600), 0);

  auto result = engine->discovery(home, {repo / "sub", repo / "sub"});
  ASSERT_TRUE(result) << result.error().text();
  const json::Array& issues = result->find("issues")->as_array();
  ASSERT_EQ(issues.size(), 4u) << json::write(*result);
  EXPECT_EQ(issues[0].as_string(), (fs::canonical(home) / ".agents/skills/pipe").string() +
                                       ": SKILL.md is a special file (a pipe, socket or device) and is not read");
  EXPECT_TRUE(issues[1].as_string().starts_with("Claude configuration: ")) << issues[1].as_string();
  EXPECT_EQ(issues[2].as_string(), "Claude skills has a broken folder link: " + (home / ".claude/skills").string());
  // The two project folders share their scopes: the note is listed once.
  EXPECT_EQ(issues[3].as_string(),
            "Project \xC2\xB7 repo has a broken folder link: " + (repo / ".agents/skills").string());
}

}  // namespace
}  // namespace zevaved_core
