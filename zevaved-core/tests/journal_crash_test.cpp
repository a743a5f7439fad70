// Interruptions: a child process runs a journaled change (or a recovery) and
// is killed at one named moment of it, before or after a step's action or
// in the middle of an undo. Recovery afterwards must converge to the user's
// files exactly as they were, with nothing lost.
#include <gtest/gtest.h>

#include <set>

#include "journal_support.h"
#include "kill_points.h"
#include "zevaved_contracts/try.h"

namespace zevaved_core::testing {
namespace {

using namespace journal;
namespace json = zevaved_contracts::json;

class JournalCrash : public JournalFixture {
 protected:
  void SetUp() override {
    JournalFixture::SetUp();
    close_engine();  // the children take the engine's lease
  }

  fs::path home() const { return lib() / "home"; }

  // A migrated state directory made once and copied for every run: opening
  // an existing one is far quicker than making one.
  fs::path blank_state() {
    const fs::path blank = base_ / "blank-state";
    if (!fs::exists(blank)) {
      auto made = Engine::open(blank);
      EXPECT_TRUE(made) << made.error().text();
    }
    return blank;
  }

  // The user's library before the change.
  void prepare() {
    close_engine();
    fs::remove_all(state());
    fs::copy(blank_state(), state(), fs::copy_options::recursive);
    fs::remove_all(lib());
    write_file(lib() / "skills/old/SKILL.md", "original");
    write_file(lib() / "skills/old/notes.txt", "notes");
    ::chmod((lib() / "skills/old/notes.txt").c_str(), 0600);
    fs::create_directories(lib() / "agent");
    fs::create_symlink(lib() / "skills/old", lib() / "agent/old");
    write_file(manage::ops::codex_config_path(home()),
               "# settings\n[[skills.config]]\npath = \"" + (lib() / "skills/renamed/SKILL.md").string() +
                   "\"  # kept switched on\nenabled = true\n");
  }

  // Every kind of step that touches the user's files, and the database.
  std::expected<void, Error> change(Engine& e) {
    auto j = begin(e, "Update skill");
    if (!j) return std::unexpected(j.error());
    auto steps = [&]() -> std::expected<void, Error> {
      ZV_TRY(step_create_dir(e, *j, lib() / "skills/new/sub"));
      ZV_TRY(tree_step(e, *j, lib() / "skills/new/sub/tree", {{"SKILL.md", "t"}, {"d/f", "x"}}));
      ZV_TRY(step_rename(e, *j, lib() / "skills/old", lib() / "skills/renamed"));
      ZV_TRY(write_step(e, *j, lib() / "skills/renamed/SKILL.md", "updated"));
      ZV_TRY(write_step(e, *j, lib() / "skills/renamed/added.md", "added"));
      ZV_TRY(step_remove_file(e, *j, lib() / "skills/renamed/notes.txt"));
      ZV_TRY(link_step(e, *j, lib() / "skills/renamed", lib() / "agent/renamed"));
      ZV_TRY(step_remove_link(e, *j, lib() / "agent/old"));
      ZV_TRY(codex_entry_step(e, *j, home(), lib() / "skills/renamed/SKILL.md", false));
      ZV_TRY(db_step(e, *j,
                     Sql{"INSERT INTO settings (key, value, updated_at) VALUES ('crash', 'true', 0)", {}},
                     Sql{"DELETE FROM settings WHERE key = 'crash'", {}}));
      return {};
    };
    if (auto done = steps(); !done) return std::unexpected(rollback(e, std::move(*j), done.error()));
    return finish(e, std::move(*j));
  }

  bool run_change() {
    auto e = Engine::open(state());
    return e && change(*e);
  }
  bool run_recovery() {
    auto e = Engine::open(state());
    return e && recover_journals(*e);
  }

  // The user's files, their modes included, and the database row.
  std::string snapshot() {
    std::string out = tree_listing(lib()).value();
    for (const auto& p : {"skills/old/notes.txt", "skills/renamed/notes.txt"})
      out += " " + std::to_string(mode_bits(lib() / p));
    auto stmt = engine().db().prepare("SELECT COUNT(*) FROM settings WHERE key = 'crash'").value();
    (void)stmt.step();
    return out + " rows:" + std::to_string(stmt.column_int(0));
  }

  // Recovery in this process, then the checks: the files as they were, no
  // journal left, and no journal folder but what holds kept things.
  void recover_and_check(const std::string& before, const std::string& where) {
    open_engine();
    auto lines = recover_journals(engine());
    ASSERT_TRUE(lines) << where << ": " << lines.error().text();
    EXPECT_EQ(rows(), 0u) << where;
    EXPECT_EQ(snapshot(), before) << where;
    for (const auto& name : entries(journals()))
      EXPECT_EQ(entries(journals() / name), (std::vector<std::string>{"kept", "kept.json"})) << where;
    close_engine();
  }

  std::string initial_snapshot() {
    prepare();
    open_engine();
    std::string s = snapshot();
    close_engine();
    return s;
  }
};

TEST_F(JournalCrash, ChangeKilledAtEveryMomentIsUndoneCompletely) {
  const std::string before = initial_snapshot();
  int moments = 0;
  for (int k = 1;; ++k) {
    prepare();
    if (!interrupted([&] { return run_change(); }, k)) break;
    moments = k;
    recover_and_check(before, "change killed at moment " + std::to_string(k));
  }
  // Every step was interrupted before and after its action.
  EXPECT_GE(moments, 22);

  // Run to its end, the change holds and leaves no journal behind.
  open_engine();
  EXPECT_NE(snapshot(), before);
  EXPECT_EQ(rows(), 0u);
  EXPECT_TRUE(entries(journals()).empty());
}

TEST_F(JournalCrash, UndoKilledAtEveryMomentConverges) {
  const std::string before = initial_snapshot();
  // The whole change done but not finished: the undo has every step to
  // reverse, and is stopped after each reversal, before and after storing.
  prepare();
  const int last = moments_of([&] { return run_change(); });
  ASSERT_GE(last, 22);
  prepare();
  ASSERT_TRUE(interrupted([&] { return run_change(); }, last));
  // That disk, saved and put back before every undo.
  const auto copy = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
  fs::copy(lib(), base_ / "saved-lib", copy);
  fs::copy(state(), base_ / "saved-state", copy);
  int undo_moments = 0;
  for (int j = 1;; ++j) {
    fs::remove_all(lib());
    fs::remove_all(state());
    fs::copy(base_ / "saved-lib", lib(), copy);
    fs::copy(base_ / "saved-state", state(), copy);
    const bool killed = interrupted([&] { return run_recovery(); }, j);
    recover_and_check(before, "undo killed at " + std::to_string(j));
    if (!killed) break;
    undo_moments = j;
  }
  EXPECT_GE(undo_moments, 2 * 11);
}

// The change killed at every moment, the skill folder then moved away by the
// user: recovery never makes it again at either name, every byte the user had
// is in the moved folder or kept, and no journal is left pending.
TEST_F(JournalCrash, SkillFolderMovedAwayAfterAKilledChangeIsNotMadeAgain) {
  // Every file's bytes under a folder.
  auto contents = [](const fs::path& dir) {
    std::multiset<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file() && !e.is_symlink()) out.insert(slurp(e.path()));
    return out;
  };
  int moments = 0;
  for (int k = 1;; ++k) {
    const std::string where = "change killed at moment " + std::to_string(k);
    prepare();
    if (!interrupted([&] { return run_change(); }, k)) break;
    moments = k;
    const fs::path away = base_ / ("away-" + std::to_string(k));
    for (const auto* name : {"skills/old", "skills/renamed"})
      if (fs::exists(lib() / name)) fs::rename(lib() / name, away);
    open_engine();
    auto lines = recover_journals(engine());
    ASSERT_TRUE(lines) << where << ": " << lines.error().text();
    EXPECT_EQ(rows(), 0u) << where;
    EXPECT_FALSE(fs::exists(lib() / "skills/old")) << where;
    EXPECT_FALSE(fs::exists(lib() / "skills/renamed")) << where;
    auto all = contents(away);
    for (const auto& name : entries(journals())) {
      EXPECT_EQ(entries(journals() / name), (std::vector<std::string>{"kept", "kept.json"})) << where;
      all.merge(contents(journals() / name / "kept"));
    }
    EXPECT_TRUE(all.contains("original")) << where;
    EXPECT_TRUE(all.contains("notes")) << where;
    close_engine();
  }
  EXPECT_GE(moments, 22);
}

TEST_F(JournalCrash, EditedTreeIsKeptEvenWhenTheKeepIsInterrupted) {
  std::string id;
  auto setup = [&] {
    close_engine();
    fs::remove_all(state());
    fs::copy(blank_state(), state(), fs::copy_options::recursive);
    fs::remove_all(lib());
    fs::create_directories(lib());
    open_engine();
    auto j = begin(engine(), "Install skill").value();
    id = j.record.id;
    ASSERT_TRUE(tree_step(engine(), j, lib() / "new", {{"SKILL.md", "made"}}));
    close_engine();  // the change stops here
    write_file(lib() / "new/SKILL.md", "the user's work");
    open_engine();
    ASSERT_FALSE(recover_journals(engine()));  // stops at the edited tree
    close_engine();
  };
  for (int j = 1;; ++j) {
    setup();
    const bool killed = interrupted(
        [&] {
          auto e = Engine::open(state());
          return e && keep_current(*e, id, lib() / "new");
        },
        j);
    open_engine();
    const auto left = stored();
    if (!left.empty() && (left[0].refused || left[0].resolving))
      ASSERT_TRUE(keep_current(engine(), id, lib() / "new")) << "keep killed at " << j;
    ASSERT_TRUE(recover_journals(engine())) << "keep killed at " << j;
    EXPECT_FALSE(fs::exists(lib() / "new"));
    const auto folders = entries(journals());
    ASSERT_EQ(folders.size(), 1u);
    const auto kept = entries(journals() / folders[0] / "kept");
    ASSERT_EQ(kept.size(), 1u) << "keep killed at " << j;
    EXPECT_EQ(slurp(journals() / folders[0] / "kept" / kept[0] / "SKILL.md"), "the user's work");
    EXPECT_EQ(rows(), 0u);
    if (!killed) break;
  }
}

}  // namespace
}  // namespace zevaved_core::testing
