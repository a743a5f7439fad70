#include <gtest/gtest.h>

#include "temp_dir.h"
#include "zevaved_core/names/names.h"

namespace zevaved_core::manage {
namespace {

using testing::TempDir;

TEST(ManageNameValid, FolderNameRules) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"a", true},
      {std::string(255, 'a'), true},
      {"", false},
      {std::string(256, 'a'), false},
      {".hidden", false},
      {".", false},
      {"..", false},
      {"name.", false},
      {"name ", false},
      {"name.backup", true},
      {"a:b", false},
      {"a|b", false},
      {"a/b", false},
      {"a\\b", false},
      {"a\"b", false},
      {"a*b", false},
      {"a?b", false},
      {"a<b>", false},
      {"tab\there", false},
      {"del\x7f", false},
      {"next\xc2\x85line", false},  // U+0085
      {"nbsp\xc2\xa0ok", true},     // U+00A0 is not a control
      {"CON", false},
      {"Nul.txt", false},
      {"com1.md", false},
      {"lpt9", false},
      {"Aux.json", false},
      {"com0", true},
      {"com10", true},
      {"console", true},
      {"lpt", true},
      {"auxiliary", true},
      {"bad\xff", false},  // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(manage_name_valid(c.name), c.valid) << c.name;

  // Multi-byte characters are measured in bytes: 127 two-byte letters plus
  // one byte fit in 255, 128 of them do not.
  std::string e;
  for (int i = 0; i < 127; ++i) e += "\xc3\xa9";
  EXPECT_TRUE(manage_name_valid(e + "x"));
  EXPECT_FALSE(manage_name_valid(e + "\xc3\xa9"));
}

TEST(Slug, TurnsDisplayNamesIntoFolderNames) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Hello, World!", "hello-world"},
      {"  - -  ", ""},
      {"", ""},
      {"snake_case 2.1", "snake-case-2-1"},
      {"\xc3\x9cn\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9 Skill", "\xc3\xbcn\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9-skill"},
      {"\xc2\xbd cup", "\xc2\xbd-cup"},                                    // ½ is numeric (No)
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},  // final sigma
      {"PDF--Tools__v2", "pdf-tools-v2"},
      {"emoji \xf0\x9f\x98\x80 skill", "emoji-skill"},
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},  // CJK letters stay
  };
  for (const auto& c : cases) EXPECT_EQ(slug(c.in), c.out) << c.in;
}

TEST(Layout, SixLocationsInFixedOrder) {
  const Layout layout("/home/u");
  const auto rows = layout.locations(layout.home());
  ASSERT_EQ(rows.size(), 6u);
  const std::vector<SkillLocation> expected = {
      {"/home/u/.agents/skills", "Shared library", {"codex"}, "none", false},
      {"/home/u/.claude/skills", "Claude skills", {"claude"}, "none", false},
      {"/home/u/.codex/skills", "Codex skills", {"codex"}, "none", false},
      {"/home/u/.codex/skills/.system", "Codex system", {"codex"}, "builtin", false},
      {"/home/u/.claude/plugins/cache", "Claude plugin cache", {}, "plugin", false},
      {"/home/u/.codex/plugins/cache", "Codex plugin cache", {}, "plugin", false},
  };
  EXPECT_EQ(rows, expected);
}

TEST(Layout, ProjectRootsStopAtHomeOrRepositoryRoot) {
  TempDir tmp;
  const auto home = tmp.path() / "home";
  std::filesystem::create_directories(home / "work/repo/sub");
  std::filesystem::create_directories(home / "work/repo/.git");
  std::filesystem::create_directories(home / "plain/a/b");
  const Layout layout(home);

  EXPECT_TRUE(layout.project_roots(home).empty());
  EXPECT_TRUE(layout.project_roots(home.string() + "/").empty());  // compared by components

  const std::vector<ProjectScope> in_repo = {
      {home / "work/repo/sub", "Project \u00B7 sub"},
      {home / "work/repo", "Project \u00B7 repo"},
  };
  EXPECT_EQ(layout.project_roots(home / "work/repo/sub"), in_repo);

  // No .git up to home: every folder up to, not including, home.
  const auto plain = layout.project_roots(home / "plain/a/b");
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(plain[2].folder, home / "plain");

  // A dangling .git link does not count; a .git file does.
  std::filesystem::create_symlink(tmp / "nowhere", home / "plain/a/.git");
  EXPECT_EQ(layout.project_roots(home / "plain/a/b").size(), 3u);
  testing::write_file(home / "plain/a/b/.git", "gitdir: elsewhere\n");
  EXPECT_EQ(layout.project_roots(home / "plain/a/b").size(), 1u);

  // Outside home the walk goes up to, not including, the file-system root.
  const Layout other("/nonexistent-home");
  const auto outside = other.project_roots("/x/y");
  ASSERT_EQ(outside.size(), 2u);
  EXPECT_EQ(outside[0].label, "Project \u00B7 y");
  EXPECT_EQ(outside[1].folder, std::filesystem::path("/x"));
}

TEST(IsSkillMd, FindsTheRootDocumentByExactPath) {
  struct F {
    std::string path;
  };
  EXPECT_EQ(is_skill_md(std::vector<F>{{"a.md"}, {"docs/SKILL.md"}, {"SKILL.md"}}), 2u);
  EXPECT_EQ(is_skill_md(std::vector<F>{{"skill.md"}, {"docs/SKILL.md"}}), std::nullopt);
}

}  // namespace
}  // namespace zevaved_core::manage
