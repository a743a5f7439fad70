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
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/setup/setup.h"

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

  std::size_t journal_rows() {
    auto stmt = eng().db().prepare("SELECT COUNT(*) FROM file_journals").value();
    (void)stmt.step();
    return static_cast<std::size_t>(stmt.column_int(0));
  }

  // Everything a repair may change: the home's tree (links by their target,
  // files by their bytes), the Codex configuration, and the skills, roots
  // and metadata the state database records.
  std::string snapshot(const std::vector<fs::path>& trees = {}) {
    std::string out = manage::journal::tree_listing(home).value();
    for (const auto& t : trees) out += "\n" + manage::journal::tree_listing(t).value();
    out += "\nconfig:" + read_bytes(home / ".codex/config.toml");
    for (const char* sql : {"SELECT s.local_id || ' ' || r.path || ' ' || s.name FROM skills s JOIN roots r USING "
                            "(root_id) ORDER BY 1",
                            "SELECT path FROM roots ORDER BY 1",
                            "SELECT local_id || ' ' || document FROM skill_meta ORDER BY 1"}) {
      auto stmt = eng().db().prepare(sql).value();
      while (stmt.step().value_or(false)) out += "\n" + stmt.column_text(0);
    }
    return out;
  }

  TempDir tmp;
  fs::path root;
  fs::path home;
  std::optional<Engine> engine;
};

}  // namespace zevaved_core::testing
