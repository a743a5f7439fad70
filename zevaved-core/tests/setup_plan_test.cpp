#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include "kill_points.h"
#include "setup_fixture.h"
#include "zevaved_core/agents/codex_config.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_core/skills/skill_meta.h"

namespace zevaved_core::testing {
namespace {

namespace journal = manage::journal;
using Lines = std::vector<std::string>;

class SetupPlanTest : public SetupTest {
 protected:
  std::vector<std::string> repairable_ids() {
    std::vector<std::string> ids;
    for (const auto& f : health().findings)
      if (f.repairable) ids.push_back(f.id);
    return ids;
  }

  std::expected<setup::SetupPlan, Error> plan(const std::vector<std::string>& ids) {
    return eng().setup_plan(home, ids);
  }

  // Shared `bar` that is to be Claude's yet has no link there, a misplaced
  // `foo` in Claude's folder, a broken per-skill link into the library and a
  // Codex configuration to edit.
  void misplaced_home() {
    skill(home / ".agents/skills/bar");
    record_agents(home / ".agents/skills/bar", true, true);
    skill(home / ".agents/skills/c");
    skill(home / ".claude/skills/foo");
    write_file(home / ".claude/skills/foo/notes.md", "mine");
    link("../../.agents/skills/c-old", home / ".claude/skills/c");
    write_file(home / ".codex/config.toml", "# my settings\nmodel = \"x\"\n");
  }
};

TEST_F(SetupPlanTest, PlanRefusals) {
  skill(home / ".claude/skills/foo");
  skill(home / ".codex/skills/foo");
  struct Case {
    std::vector<std::string> ids;
    Error error;
  } cases[] = {
      {{}, Error::invalid_input("choose at least one finding to repair")},
      {{"shared-missing", "gone"}, Error::review_stale("gone is no longer found; check the setup again")},
      {{"duplicate:codex:foo"},
       Error::invalid_input("duplicate:codex:foo: Duplicate name ‘foo’: rename one copy before consolidating.")},
  };
  for (const auto& c : cases) {
    const auto p = plan(c.ids);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error(), c.error);
  }

  // The outside form of a misplaced copy is refused with its own text.
  fs::create_directories(root / "outside");
  skill(root / "outside/far");
  fs::remove_all(home / ".claude");
  fs::remove_all(home / ".codex");
  link((root / "outside").string(), home / ".claude/skills");
  const auto outside = plan({"misplaced:claude:far"});
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error(), Error::invalid_input("misplaced:claude:far: ‘far’ lives in " +
                                                  (root / "outside").string() +
                                                  ", outside the library home; move it yourself if you want it in "
                                                  "the shared library."));
}

TEST_F(SetupPlanTest, PlanKeepsReportOrderAndEachActionOnce) {
  skill(home / ".claude/skills/one");
  skill(home / ".claude/skills/two");
  const auto p = plan({"misplaced:claude:two", "shared-missing", "misplaced:claude:one", "misplaced:claude:two"});
  ASSERT_TRUE(p.has_value()) << p.error().text();
  EXPECT_EQ(p->findings, (Lines{"shared-missing", "misplaced:claude:one", "misplaced:claude:two"}));
  Lines actions;
  for (const auto& a : p->actions) actions.push_back(a.description());
  EXPECT_EQ(actions, (Lines{
                         "Create folder: " + at(".agents/skills"),
                         "Move " + at(".claude/skills/one") + " → " + at(".agents/skills/one"),
                         "Link " + at(".claude/skills/one") + " → " + at(".agents/skills/one"),
                         "Keep one available to Claude",
                         "Move " + at(".claude/skills/two") + " → " + at(".agents/skills/two"),
                         "Link " + at(".claude/skills/two") + " → " + at(".agents/skills/two"),
                         "Keep two available to Claude",
                     }));
  ASSERT_EQ(p->sources.size(), 2u);
  EXPECT_EQ(p->sources.begin()->first, home / ".claude/skills/one");
  // Every setup path is described; a missing one as "missing".
  EXPECT_EQ(p->state.size(), 4u);
  std::string missing;
  std::size_t budget = setup::kDescribeBudget;
  ASSERT_TRUE(setup::describe_tree(home / ".agents/skills", "", missing, budget));
  EXPECT_EQ(missing, "missing\n");
}

TEST_F(SetupPlanTest, DescribeTreeListsThreeLevelsWithinItsBudget) {
  const fs::path t = root / "t";
  write_file(t / "a/b/c/deep.txt", "not listed");
  write_file(t / "f.txt", "12345");
  link("../elsewhere", t / "a/l");
  ::mkfifo((t / "p").c_str(), 0600);
  struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 42}};
  ::utimensat(AT_FDCWD, (t / "f.txt").c_str(), times, 0);

  std::string out;
  std::size_t budget = 7;  // the path itself and six entries
  ASSERT_TRUE(setup::describe_tree(t, "", out, budget));
  EXPECT_EQ(out, "\tdir\na\tdir\na/b\tdir\na/b/c\tdir\na/l\tlink\t../elsewhere\nf.txt\tfile\t5\t1700000000000000042\np\tother\n");
  EXPECT_EQ(budget, 0u);

  std::string more;
  budget = 6;
  const auto refused = setup::describe_tree(t, "", more, budget);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Error::unsupported((t / "p").string() + " holds too many entries to check"));
}

TEST_F(SetupPlanTest, ApplyRepairsEveryRepairableFinding) {
  misplaced_home();
  const auto before = health();
  EXPECT_EQ(repairable_ids(), (Lines{"misplaced:claude:foo", "claude-link-missing:bar", "claude-link-broken:c"}));
  const auto p = plan(repairable_ids());
  ASSERT_TRUE(p.has_value()) << p.error().text();
  const auto applied = eng().apply_setup(home, *p);
  ASSERT_TRUE(applied.has_value()) << applied.error().text();

  EXPECT_EQ(lines(health()), Lines{});
  EXPECT_EQ(journal_rows(), 0u);
  const fs::path moved = home / ".agents/skills/foo";
  EXPECT_EQ(read_bytes(moved / "notes.md"), "mine");
  EXPECT_EQ(fs::read_symlink(home / ".claude/skills/foo"), moved);
  EXPECT_EQ(fs::read_symlink(home / ".claude/skills/bar"), home / ".agents/skills/bar");
  EXPECT_EQ(fs::read_symlink(home / ".claude/skills/c"), home / ".agents/skills/c");
  EXPECT_EQ(read_bytes(home / ".codex/config.toml"),
            "# my settings\nmodel = \"x\"\n\n[[skills.config]]\npath = \"" + (moved / "SKILL.md").string() +
                "\"\nenabled = false\n");
  // The skill's record followed its folder and holds the agent choice.
  const auto id = eng().local_id_for_folder(moved);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(eng().skill_dir(*id).value(), moved);
  const auto meta = eng().skill_meta(*id);
  ASSERT_TRUE(meta.has_value() && meta->agents.has_value());
  EXPECT_EQ(zevaved_contracts::json::write(*meta->agents), R"({"claude":true,"codex":false})");

  // A plan that was applied cannot be applied again: what it checked changed.
  const auto again = eng().apply_setup(home, *p);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), ErrorKind::ReviewStale);
}

TEST_F(SetupPlanTest, ApplyOnAnEmptyHomeMakesBothFolders) {
  const auto p = plan(repairable_ids());
  ASSERT_TRUE(p.has_value()) << p.error().text();
  ASSERT_TRUE(eng().apply_setup(home, *p).has_value());
  EXPECT_TRUE(fs::is_directory(home / ".agents/skills"));
  EXPECT_TRUE(fs::is_directory(home / ".claude/skills"));
  EXPECT_EQ(lines(health()), Lines{});
}

TEST_F(SetupPlanTest, ChangesSincePlanningAreRefusedBeforeAnyChange) {
  struct Case {
    std::string name;
    std::function<void()> change;
    std::function<Error()> error;
  } cases[] = {
      {"a file touched three levels down",
       [&] { write_file(home / ".claude/skills/foo/notes.md", "edited"); },
       [&] { return Error::review_stale(at(".claude/skills") + " changed since the review; check the setup again"); }},
      {"a link changed",
       [&] {
         fs::remove(home / ".claude/skills/c");
         link("../../.agents/skills/c-older", home / ".claude/skills/c");
       },
       [&] { return Error::review_stale(at(".claude/skills") + " changed since the review; check the setup again"); }},
      {"the Codex configuration edited",
       [&] { write_file(home / ".codex/config.toml", "model = \"y\"\n"); },
       [&] {
         return Error::review_stale(at(".codex/config.toml") + " changed since the review; check the setup again");
       }},
      {"a missing setup path created", [&] { fs::create_directories(home / ".codex/skills"); },
       [&] { return Error::review_stale(at(".codex/skills") + " changed since the review; check the setup again"); }},
      {"the misplaced folder replaced by an identical one",
       [&] {
         const fs::path foo = home / ".claude/skills/foo";
         const auto when = fs::last_write_time(foo / "SKILL.md");
         const auto notes_when = fs::last_write_time(foo / "notes.md");
         fs::rename(foo, root / "aside");
         fs::create_directory(foo);
         fs::copy_file(root / "aside/SKILL.md", foo / "SKILL.md");
         fs::copy_file(root / "aside/notes.md", foo / "notes.md");
         fs::last_write_time(foo / "SKILL.md", when);
         fs::last_write_time(foo / "notes.md", notes_when);
       },
       [&] { return Error::review_stale(at(".claude/skills/foo") + " was replaced since the review"); }},
  };
  for (auto& c : cases) {
    fs::remove_all(home);
    fs::remove_all(root / "aside");
    fs::create_directories(home);
    misplaced_home();
    const auto p = plan(repairable_ids());
    ASSERT_TRUE(p.has_value()) << c.name << ": " << p.error().text();
    c.change();
    const std::string before = snapshot();
    const auto applied = eng().apply_setup(home, *p);
    ASSERT_FALSE(applied.has_value()) << c.name;
    EXPECT_EQ(applied.error(), c.error()) << c.name;
    EXPECT_EQ(snapshot(), before) << c.name;
    EXPECT_EQ(journal_rows(), 0u) << c.name;
  }
}

TEST_F(SetupPlanTest, DestinationAndCodexChecksRefuseBeforeAnyChange) {
  // A Codex configuration that cannot be edited in place.
  skill(home / ".claude/skills/foo");
  fs::create_directories(home / ".agents/skills");
  write_file(home / ".codex/config.toml", "skills.config = [ { path = \"/x/SKILL.md\", enabled = false } ]\n");
  const auto codex = plan({"misplaced:claude:foo"});
  ASSERT_TRUE(codex.has_value()) << codex.error().text();
  const std::string before = snapshot();
  const auto refused = eng().apply_setup(home, *codex);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Error::unsupported(std::string(manage::setup::kCompactSkillsTable)));
  EXPECT_EQ(snapshot(), before);

  // A skill still recorded at the destination, its folder gone.
  fs::remove(home / ".codex/config.toml");
  skill(home / ".agents/skills/foo");
  const auto recorded = eng().local_id_for_folder(home / ".agents/skills/foo");
  ASSERT_TRUE(recorded.has_value());
  fs::remove_all(home / ".agents/skills/foo");
  const auto p = plan({"misplaced:claude:foo"});
  ASSERT_TRUE(p.has_value()) << p.error().text();
  const auto still = eng().apply_setup(home, *p);
  ASSERT_FALSE(still.has_value());
  EXPECT_EQ(still.error(), Error::name_taken(at(".agents/skills/foo") + " is still recorded for skill " + *recorded +
                                             " (its folder is gone); refresh the library or choose another name"));
}

TEST_F(SetupPlanTest, FailureHalfwayLeavesNoTrace) {
  misplaced_home();
  // A nested shared skill whose Claude link lies below what the state
  // describes (three levels), so taking its place after planning is only
  // found when the link is made: after the move, link and Codex edit.
  skill(home / ".agents/skills/a/b/c/d");
  record_agents(home / ".agents/skills/a/b/c/d", true, true);
  fs::create_directories(home / ".claude/skills/a/b/c");
  const auto p = plan(repairable_ids());
  ASSERT_TRUE(p.has_value()) << p.error().text();
  ASSERT_EQ(p->findings, (Lines{"misplaced:claude:foo", "claude-link-missing:a/b/c/d", "claude-link-missing:bar",
                                "claude-link-broken:c"}));
  write_file(home / ".claude/skills/a/b/c/d", "in the way");
  const std::string before = snapshot();
  const auto applied = eng().apply_setup(home, *p);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().kind(), ErrorKind::Unsupported);
  EXPECT_TRUE(applied.error().message().starts_with(at(".claude/skills/a/b/c/d") + ": ")) << applied.error().text();
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(journal_rows(), 0u);
}

// --- Interruptions -------------------------------------------------------------

TEST_F(SetupPlanTest, ApplyKilledAtEveryMomentIsUndoneByRecovery) {
  // The situation is laid out afresh for every run (a copied folder would
  // be another folder to the recorded roots), over a copy of an empty state
  // directory.
  engine.reset();
  fs::rename(root / "state", root / "blank-state");
  std::string before;
  auto restore = [&] {
    engine.reset();
    fs::remove_all(home);
    fs::remove_all(root / "state");
    fs::copy(root / "blank-state", root / "state", fs::copy_options::recursive);
    fs::create_directories(home);
    engine.emplace(Engine::open(root / "state").value());
    misplaced_home();
  };

  int killed_runs = 0;
  for (int k = 1;; ++k) {
    restore();
    const auto p = plan(repairable_ids());
    ASSERT_TRUE(p.has_value()) << p.error().text();
    before = snapshot();
    engine.reset();
    const bool killed = interrupted(
        [&] {
          auto e = Engine::open(root / "state");
          return e && e->apply_setup(home, *p).has_value();
        },
        k);
    engine.emplace(Engine::open(root / "state").value());
    if (!killed) {
      EXPECT_EQ(lines(health()), Lines{});
      break;
    }
    ++killed_runs;
    // The next change is refused until recovery ran.
    const auto refused = eng().apply_setup(home, *p);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::RecoveryRequired);
    const auto recovered = journal::recover_journals(eng());
    ASSERT_TRUE(recovered.has_value()) << "killed at " << k << ": " << recovered.error().text();
    EXPECT_EQ(snapshot(), before) << "killed at " << k;
    EXPECT_EQ(journal_rows(), 0u);
  }
  // Every action was interrupted at least once before and after it acted.
  EXPECT_GE(killed_runs, 8);
}

}  // namespace
}  // namespace zevaved_core::testing
