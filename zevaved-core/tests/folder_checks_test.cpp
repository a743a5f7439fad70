#include "zevaved_core/setup/folder_checks.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_dir.h"

namespace zevaved_core::manage {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(ValidateFolderName, RefusesDeviceNamesThenLongNames) {
  const std::string reserved = " is a reserved name on Windows; choose another name";
  const std::string too_long = "the folder name is longer than 64 bytes; choose a shorter name";
  std::string e_acute_32;  // 32 two-byte letters: 64 bytes
  for (int i = 0; i < 32; ++i) e_acute_32 += "\xc3\xa9";
  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  } cases[] = {
      {"CON", "CON" + reserved},
      {"con.md", "con.md" + reserved},
      {"Aux.txt", "Aux.txt" + reserved},
      {"nul.", "nul." + reserved},
      {"LPT9.notes", "LPT9.notes" + reserved},
      {"com1." + std::string(80, 'x'), "com1." + std::string(80, 'x') + reserved},  // reserved wins
      {"com0", ""},
      {"com10", ""},
      {"console", ""},
      {"aux-files", ""},
      {".con", ""},
      {std::string(64, 'a'), ""},
      {std::string(65, 'a'), too_long},
      {e_acute_32, ""},
      {e_acute_32 + "a", too_long},
  };
  for (const auto& c : cases) {
    const auto result = validate_folder_name(c.name);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().kind(), ErrorKind::InvalidInput);
      EXPECT_EQ(result.error().message(), c.error);
    }
  }
}

TEST(ExistingFoldedName, MatchesCaseAndCompositionVariants) {
  TempDir tmp;
  fs::create_directory(tmp / "My-Skill");
  fs::create_directory(tmp / "cafe\xcc\x81");  // e + combining acute
  EXPECT_EQ(existing_folded_name(tmp / "nowhere", "my-skill"), std::nullopt);
  EXPECT_EQ(existing_folded_name(tmp.path(), "my-skill"), tmp / "My-Skill");
  EXPECT_EQ(existing_folded_name(tmp.path(), "My-Skill"), tmp / "My-Skill");
  EXPECT_EQ(existing_folded_name(tmp.path(), "caf\xc3\xa9"), tmp / "cafe\xcc\x81");
  EXPECT_EQ(existing_folded_name(tmp.path(), "cafe"), std::nullopt);
}

TEST(CheckSkillFolder, RefusesAgentFolderLinksLeavingTheLibraryHome) {
  TempDir dir;
  const fs::path tmp = fs::canonical(dir.path());  // messages show resolved paths
  const fs::path lib = tmp / "lib";
  const fs::path project = tmp / "project";
  fs::create_directories(lib / ".agents/skills");
  fs::create_directories(tmp / "elsewhere");
  const std::string nothing = "); nothing was written";
  const std::string leads = " is a link that leads outside the library home (";

  // The library home may arrange its own agent folders freely.
  fs::create_directories(lib / ".claude");
  fs::create_directory_symlink(tmp / "elsewhere", lib / ".claude/skills");
  EXPECT_TRUE(check_skill_folder(lib, lib).has_value());
  EXPECT_TRUE(check_skill_folder(lib, lib / ".").has_value());

  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // agent folder -> target
    std::string error;
  } cases[] = {
      {"plain folders pass", {}, ""},
      {"claude skills into the library passes", {{".claude/skills", (lib / ".agents/skills").string()}}, ""},
      {"dangling agents skills", {{".agents/skills", "../gone"}}, (project / ".agents/skills").string() + leads + "../gone" + nothing},
      {"claude outside while agents is fine",
       {{".agents/skills", (lib / ".agents/skills").string()}, {".claude", (tmp / "elsewhere").string()}},
       (project / ".claude").string() + leads + (tmp / "elsewhere").string() + nothing},
      {"first in order is reported",
       {{".agents", (tmp / "elsewhere").string()}, {".claude", (tmp / "elsewhere").string()}},
       (project / ".agents").string() + leads + (tmp / "elsewhere").string() + nothing},
      {"a relative link shows where it leads", {{".claude/skills", "../../elsewhere"}},
       (project / ".claude/skills").string() + leads + (tmp / "elsewhere").string() + nothing},
  };
  for (const auto& c : cases) {
    fs::remove_all(project);
    fs::create_directories(project / ".claude");
    for (const auto& [rel, target] : c.links) {
      fs::remove_all(project / rel);
      fs::create_directories((project / rel).parent_path());
      fs::create_symlink(target, project / rel);
    }
    const auto result = check_skill_folder(lib, project);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().kind(), ErrorKind::InvalidInput) << c.name;
      EXPECT_EQ(result.error().message(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace zevaved_core::manage
