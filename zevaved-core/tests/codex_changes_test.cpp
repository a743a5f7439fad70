// Journaled edits of Codex's configuration: plugin switches and skill
// entries, with their backups, links and the guard against a file changed
// meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "journal_support.h"
#include "zevaved_core/agents/codex_changes.h"
#include "zevaved_core/journal/journal_steps.h"
#include "zevaved_core/names/names.h"
#include "zevaved_platform/fault.h"

namespace zevaved_core::testing {
namespace {

using manage::Layout;

class CodexChanges : public JournalFixture {
 protected:
  fs::path home() const { return lib() / "home"; }
  fs::path config() const { return manage::ops::codex_config_path(home()); }
  fs::path backups() const { return state() / manage::kConfigBackupsRel; }
  fs::path skill_md() const { return home() / ".agents/skills/demo/SKILL.md"; }

  std::expected<bool, Error> plugin(std::string_view name, bool on) {
    return engine().set_codex_plugin(Layout(home()), name, on);
  }

  // One skill-entry change in a journal of its own, finished or rolled back.
  std::expected<void, Error> entry(bool wanted) {
    auto j = journal::begin(engine(), "Scoped agent availability");
    if (!j) return std::unexpected(j.error());
    if (auto done = manage::prepare_codex_config(engine(), *j, home(), skill_md(), wanted); !done)
      return std::unexpected(journal::rollback(engine(), std::move(*j), done.error()));
    return journal::finish(engine(), std::move(*j));
  }

  std::optional<bool> plugin_state(const fs::path& file, std::string_view name) {
    return manage::ops::codex_plugin_enabled(slurp(file), name).value();
  }
  std::optional<bool> entry_state() {
    return manage::ops::parse_codex_config(slurp(config()), home(), skill_md()).value();
  }
};

TEST_F(CodexChanges, PluginSwitchWritesOnlyRealChangesAndBacksUpNonEmptyText) {
  // No file yet: the folder is made through the journal, nothing to back up.
  auto on = plugin("demo-plugin", true);
  ASSERT_TRUE(on) << on.error().text();
  EXPECT_TRUE(*on);
  EXPECT_EQ(plugin_state(config(), "demo-plugin"), true);
  EXPECT_FALSE(fs::exists(backups()));

  // The state it already has: no journal, no backup, no write.
  const std::string written = slurp(config());
  auto again = plugin("demo-plugin", true);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(slurp(config()), written);
  EXPECT_FALSE(fs::exists(backups()));

  // A real change keeps the text it replaced.
  ASSERT_TRUE(plugin("demo-plugin", false).value_or(false));
  EXPECT_EQ(plugin_state(config(), "demo-plugin"), false);
  const auto kept = entries(backups());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(slurp(backups() / kept[0]), written);
  EXPECT_EQ(kept[0].size(), 16 + 1 + 36 + 5);
  EXPECT_TRUE(kept[0].ends_with(".toml"));
  EXPECT_EQ(rows(), 0u);
  EXPECT_TRUE(entries(journals()).empty());
}

TEST_F(CodexChanges, PluginNamesThatCannotBeWrittenAreRefused) {
  const std::string longest(200, 'p');
  struct Case {
    std::string name;
    bool accepted;
  } cases[] = {{"", false},          {longest, true},     {longest + "p", false}, {"a\nb", false},
               {"a\"b", false},      {std::string("a\0b", 3), false}, {"tab\there", true}, {"x@market", true}};
  for (const auto& c : cases) {
    auto r = plugin(c.name, true);
    EXPECT_EQ(r.has_value(), c.accepted) << c.name;
    if (!r) {
      EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
      EXPECT_EQ(r.error().message(), manage::kPluginNameUnwritable);
    }
  }
}

TEST_F(CodexChanges, LinkedConfigurationIsEditedAtItsTarget) {
  write_file(home() / "dotfiles/codex.toml", "# mine\n");
  fs::create_directories(config().parent_path());
  fs::create_symlink("../dotfiles/codex.toml", config());

  ASSERT_TRUE(plugin("demo", true).value_or(false));
  EXPECT_TRUE(fs::is_symlink(config()));
  EXPECT_EQ(fs::read_symlink(config()), "../dotfiles/codex.toml");
  EXPECT_EQ(plugin_state(home() / "dotfiles/codex.toml", "demo"), true);
  EXPECT_TRUE(slurp(home() / "dotfiles/codex.toml").starts_with("# mine\n"));

  ASSERT_TRUE(entry(false));
  EXPECT_TRUE(fs::is_symlink(config()));
  EXPECT_EQ(entry_state(), false);
}

TEST_F(CodexChanges, DanglingLinkIntoMissingFolderRefusedForEntriesOnly) {
  fs::create_directories(config().parent_path());
  fs::create_symlink(home() / "gone/codex.toml", config());

  // The refusal rolls back what the calling change had done before it.
  auto j = journal::begin(engine(), "Install skill").value();
  ASSERT_TRUE(journal::step_create_dir(engine(), j, home() / "made"));
  auto refused = manage::prepare_codex_config(engine(), j, home(), skill_md(), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Unsupported);
  EXPECT_EQ(refused.error().message(), config().string() + " links to " + (home() / "gone/codex.toml").string() +
                                           std::string(manage::kConfigLinkUnusable));
  const Error reported = journal::rollback(engine(), std::move(j), refused.error());
  EXPECT_EQ(reported, refused.error());
  EXPECT_FALSE(fs::exists(home() / "made"));
  EXPECT_FALSE(fs::exists(home() / "gone"));
  EXPECT_EQ(rows(), 0u);

  // A plugin switch writes through the same link and makes its target.
  ASSERT_TRUE(plugin("demo", true).value_or(false));
  EXPECT_EQ(plugin_state(home() / "gone/codex.toml", "demo"), true);
}

TEST_F(CodexChanges, SkillEntryChangesOnlyWhatCodexWouldOtherwiseSee) {
  fs::create_directories(config().parent_path());
  // Available with no entry: Codex already sees it; nothing is written.
  ASSERT_TRUE(entry(true));
  EXPECT_FALSE(fs::exists(config()));

  ASSERT_TRUE(entry(false));
  EXPECT_EQ(entry_state(), false);
  EXPECT_FALSE(fs::exists(backups()));  // the text it replaced was empty

  write_bytes(config(), "# top\n" + slurp(config()));
  ASSERT_TRUE(entry(true));
  EXPECT_EQ(entry_state(), true);
  EXPECT_TRUE(slurp(config()).starts_with("# top\n"));
  EXPECT_EQ(entries(backups()).size(), 1u);
  EXPECT_EQ(rows(), 0u);
}

TEST_F(CodexChanges, SkillEntryChangesKeepTheFiftyNewestBackups) {
  write_file(config(), "# settings\n");
  ASSERT_TRUE(entry(false));
  const auto first = entries(backups());
  ASSERT_EQ(first.size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(entry(i % 2 == 0)) << i;
  const auto kept = entries(backups());
  EXPECT_EQ(kept.size(), manage::kConfigBackupsKept);
  EXPECT_EQ(std::find(kept.begin(), kept.end(), first[0]), kept.end());
}

// A stand-in for Codex rewriting its file between the read and the write:
// the hook fires when the Codex step has been stored, just before the write.
fs::path g_rewrite;
std::string g_rewrite_text;
void rewrite_on_persist(std::string_view moment) {
  if (moment == "persisted" && !g_rewrite.empty()) write_bytes(g_rewrite, g_rewrite_text);
}

TEST_F(CodexChanges, ConfigurationChangedMeanwhileIsBusyAndNothingIsOverwritten) {
  write_file(config(), "# v1\n");
  g_rewrite = config();
  zevaved_platform::fault::on_crash_point(&rewrite_on_persist);
  const std::function<std::expected<void, Error>()> changes[] = {
      [&] { return entry(false); },
      [&]() -> std::expected<void, Error> {
        auto r = plugin("demo", true);
        if (!r) return std::unexpected(r.error());
        return {};
      },
  };
  int n = 0;
  for (const auto& change : changes) {
    g_rewrite_text = "# rewritten by Codex " + std::to_string(++n) + "\n";
    auto r = change();
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error().kind(), ErrorKind::Busy);
    EXPECT_EQ(r.error().message(), manage::ops::kCodexConfigChanged);
    EXPECT_EQ(slurp(config()), g_rewrite_text);
    EXPECT_EQ(rows(), 0u);
  }
  zevaved_platform::fault::on_crash_point(nullptr);
  g_rewrite.clear();
}

}  // namespace
}  // namespace zevaved_core::testing
