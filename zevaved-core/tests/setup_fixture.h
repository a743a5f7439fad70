#pragma once
// A library home and a state directory for the setup tests, with helpers to
// lay out agent folders and to render a health report as lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/manage/setup.h"

namespace zevaved_core {
// Errors show as their text in test failures.
inline void PrintTo(const Error& e, std::ostream* os) { *os << e.text(); }
}  // namespace zevaved_core

namespace zevaved_core::testing {

namespace fs = std::filesystem;
namespace setup = manage::setup;

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The canonical form, so that expected paths equal the resolved ones.
    root = fs::canonical(tmp.path());
    home = root / "home";
    fs::create_directory(home);
    auto opened = Engine::open(root / "state");
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    engine.emplace(std::move(*opened));
  }

  Engine& eng() { return *engine; }

  // "<home>/<rel>" as text.
  std::string at(const std::string& rel) const { return (home / rel).string(); }

  static void skill(const fs::path& folder) { write_file(folder / "SKILL.md", "---\nname: x\ndescription: y\n---\n"); }
  static void link(const std::string& target, const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
  }

  // Records the agent choice of the skill folder, as a set-agents change would.
  void record_agents(const fs::path& folder, bool claude, bool codex) {
    auto id = eng().local_id_for_folder(folder);
    ASSERT_TRUE(id.has_value()) << id.error().text();
    const std::string doc = std::string(R"({"agents":{"claude":)") + (claude ? "true" : "false") +
                            R"(,"codex":)" + (codex ? "true" : "false") + "}}";
    ASSERT_TRUE(eng().db().run("INSERT OR REPLACE INTO skill_meta (local_id, document, updated_at) VALUES (?1, ?2, 0)",
                               *id, doc));
  }

  setup::SetupHealth health() {
    auto h = eng().setup_health(home);
    EXPECT_TRUE(h.has_value());
    return h ? std::move(*h) : setup::SetupHealth{};
  }

  // One line per finding, "id | kind | R/- O/- | message", each followed by
  // its actions' descriptions indented by two spaces.
  static std::vector<std::string> lines(const setup::SetupHealth& h) {
    std::vector<std::string> out;
    for (const auto& f : h.findings) {
      EXPECT_EQ(f.repairable, !f.actions.empty()) << f.id;
      out.push_back(f.id + " | " + f.kind + " | " + (f.repairable ? "R" : "-") + (f.optional ? "O" : "-") + " | " +
                    f.message);
      for (const auto& a : f.actions) out.push_back("  " + a.description());
    }
    return out;
  }

  TempDir tmp;
  fs::path root;
  fs::path home;
  std::optional<Engine> engine;
};

}  // namespace zevaved_core::testing
