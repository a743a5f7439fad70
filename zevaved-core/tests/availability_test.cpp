// Which agents see a shared skill: the Claude link, the Codex entry and the
// recorded choice, changed as one journal; the refusals that leave
// everything as it was; the placement lookups; and interruptions at every
// journal moment undone by recovery.
#include <gtest/gtest.h>

#include "journal_support.h"
#include "kill_points.h"
#include "zevaved_core/agents/agents.h"
#include "zevaved_core/agents/availability.h"
#include "zevaved_core/names/names.h"
#include "zevaved_core/skills/skill_meta.h"

namespace zevaved_core::testing {
namespace {

using manage::Layout;

class Availability : public JournalFixture {
 protected:
  fs::path home() const { return lib() / "home"; }
  fs::path shared() const { return home() / ".agents/skills"; }
  fs::path claude() const { return home() / ".claude/skills"; }
  fs::path config() const { return manage::ops::codex_config_path(home()); }

  fs::path make_skill(const fs::path& folder) {
    write_file(folder / "SKILL.md", "---\nname: " + folder.filename().string() + "\ndescription: d\n---\n");
    return folder;
  }
  std::string adopt(const fs::path& folder) {
    auto id = engine().local_id_for_folder(folder);
    EXPECT_TRUE(id) << id.error().text();
    return id.value_or("");
  }
  std::expected<void, Error> set(const std::string& id, bool on_claude, bool on_codex) {
    return engine().set_agents(Layout(home()), id, home(), on_claude, on_codex);
  }
  std::optional<std::string> meta(const std::string& id) {
    auto stmt = engine().db().prepare("SELECT document FROM skill_meta WHERE local_id = ?1").value();
    EXPECT_TRUE(stmt.bind(1, id));
    if (!stmt.step().value_or(false)) return std::nullopt;
    return stmt.column_text(0);
  }
  std::optional<bool> codex_entry(const fs::path& skill) {
    return manage::ops::parse_codex_config(slurp(config()), home(), skill / "SKILL.md").value();
  }
  // Everything under home, links and bytes included.
  std::string disk() { return journal::tree_listing(home()).value(); }
};

TEST_F(Availability, EachChangeWritesExactlyTheLinkAndEntryItNeeds) {
  const fs::path skill = make_skill(shared() / "demo");
  const std::string id = adopt(skill);

  // Codex on with no entry writes nothing for Codex: it reads the folder.
  ASSERT_TRUE(set(id, true, true));
  EXPECT_EQ(fs::read_symlink(claude() / "demo"), skill);
  EXPECT_FALSE(fs::exists(home() / ".codex"));
  EXPECT_EQ(meta(id), R"({"agents":{"claude":true,"codex":true},"source":null,"baseline":null})");

  // The same again changes no file.
  const std::string before = disk();
  ASSERT_TRUE(set(id, true, true));
  EXPECT_EQ(disk(), before);

  // Both off: the link goes, an entry switches Codex off.
  ASSERT_TRUE(set(id, false, false));
  EXPECT_FALSE(fs::exists(fs::symlink_status(claude() / "demo")));
  EXPECT_EQ(codex_entry(skill), false);
  EXPECT_EQ(meta(id), R"({"agents":{"claude":false,"codex":false},"source":null,"baseline":null})");

  // Claude off again finds no entry and touches no Claude file.
  ASSERT_TRUE(set(id, false, false));
  EXPECT_TRUE(entries(claude()).empty());

  // Both on: the link is back, and now the entry exists it is switched on.
  ASSERT_TRUE(set(id, true, true));
  EXPECT_EQ(fs::read_symlink(claude() / "demo"), skill);
  EXPECT_EQ(codex_entry(skill), true);
  EXPECT_EQ(rows(), 0u);
}

TEST_F(Availability, NestedSkillGetsItsLinkAtTheSameRelativePath) {
  const fs::path skill = make_skill(shared() / "team/demo");
  const std::string id = adopt(skill);
  ASSERT_TRUE(set(id, true, false)) << set(id, true, false).error().text();
  EXPECT_EQ(fs::read_symlink(claude() / "team/demo"), skill);
  ASSERT_TRUE(set(id, false, false));
  EXPECT_FALSE(fs::exists(fs::symlink_status(claude() / "team/demo")));
  EXPECT_TRUE(fs::is_directory(claude() / "team"));
}

TEST_F(Availability, ClaudeOffThroughALinkedFolderKeepsTheOtherSkillsVisible) {
  const fs::path skill = make_skill(shared() / "demo");
  make_skill(shared() / "other");
  const std::string id = adopt(skill);
  fs::create_directories(claude().parent_path());
  fs::create_symlink(shared(), claude());

  ASSERT_TRUE(set(id, false, true));
  EXPECT_FALSE(fs::is_symlink(claude()));
  EXPECT_EQ(entries(claude()), std::vector<std::string>{"other"});
  EXPECT_EQ(fs::read_symlink(claude() / "other"), shared() / "other");
  EXPECT_TRUE(fs::exists(skill / "SKILL.md"));

  // Claude's folder leading nowhere: the entry cannot be reached, so there is
  // nothing to remove.
  fs::remove_all(claude());
  fs::create_symlink(home() / "gone", claude());
  const std::string before = disk();
  ASSERT_TRUE(set(id, false, true));
  EXPECT_EQ(disk(), before);
}

TEST_F(Availability, RefusalsChangeNothing) {
  const fs::path shared_skill = make_skill(shared() / "demo");
  const fs::path claude_only = make_skill(claude() / "solo");
  const std::string shared_id = adopt(shared_skill);
  const std::string claude_id = adopt(claude_only);
  // Claude's place for "demo" holds a different folder.
  write_file(claude() / "demo/SKILL.md", "another skill");

  // A library reached through Claude's folder: turning Claude off would
  // remove the skill itself.
  const fs::path project = lib() / "project";
  const fs::path real = make_skill(project / ".claude/skills/tool");
  fs::create_directories(project / ".agents");
  fs::create_symlink(project / ".claude/skills", project / ".agents/skills");
  const std::string through_id = adopt(project / ".agents/skills/tool");

  struct Case {
    std::string id;
    fs::path scope;
    bool on_claude;
    ErrorKind kind;
    std::string_view message;
  } cases[] = {
      {claude_id, home(), true, ErrorKind::InvalidInput, manage::kMoveIntoSharedLibrary},
      {shared_id, home(), true, ErrorKind::ReviewStale, manage::kClaudeHasOtherSkill},
      {shared_id, home(), false, ErrorKind::ReviewStale, manage::kClaudeHasOtherSkill},
      {through_id, project, false, ErrorKind::ReviewStale, manage::kIndependentClaudeFolder},
  };
  for (const auto& c : cases) {
    const std::string before = disk() + journal::tree_listing(project).value();
    auto r = engine().set_agents(Layout(home()), c.id, c.scope, c.on_claude, false);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(disk() + journal::tree_listing(project).value(), before) << c.message;
    EXPECT_EQ(rows(), 0u);
    EXPECT_FALSE(meta(c.id));
  }
  (void)real;

  fs::remove_all(shared_skill);
  auto moved = set(shared_id, true, true);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind(), ErrorKind::ReviewStale);
  EXPECT_TRUE(moved.error().message().starts_with(manage::kSkillMoved)) << moved.error().message();
}

TEST_F(Availability, RecordedChoiceKeepsSourceAndBaseline) {
  const fs::path skill = make_skill(shared() / "demo");
  const std::string id = adopt(skill);
  ASSERT_TRUE(engine().db().run(
      "INSERT INTO skill_meta (local_id, document, updated_at) VALUES (?1, ?2, 0)", id,
      std::string(R"({"baseline":{"SKILL.md":"eA=="},"source":{"kind":"github","repo":"a/b"},"extra":1})")));
  ASSERT_TRUE(set(id, true, false));
  EXPECT_EQ(meta(id),
            R"({"agents":{"claude":true,"codex":false},"source":{"kind":"github","repo":"a/b"},)"
            R"("baseline":{"SKILL.md":"eA=="}})");
}

TEST_F(Availability, MetadataStepUndoesToThePreviousDocumentOrNone) {
  const std::string id = adopt(make_skill(shared() / "demo"));
  manage::SkillMeta chosen;
  chosen.agents = manage::Agents{true, true}.serialize();
  for (const std::optional<std::string>& previous :
       {std::optional<std::string>(), std::optional<std::string>(R"({"agents":null,"source":{},"baseline":null})")}) {
    if (previous) {
      ASSERT_TRUE(engine().db().run("INSERT INTO skill_meta (local_id, document, updated_at) VALUES (?1, ?2, 0)", id,
                                    *previous));
    }
    auto j = journal::begin(engine(), "Scoped agent availability").value();
    ASSERT_TRUE(engine().update_skill_meta(j, id, chosen));
    EXPECT_EQ(meta(id), manage::skill_meta_json(chosen));
    const Error e = journal::rollback(engine(), std::move(j), Error::internal("stop"));
    EXPECT_EQ(e.message(), "stop");
    EXPECT_EQ(meta(id), previous);
  }
}

TEST_F(Availability, PlacementLookups) {
  const fs::path placed = lib() / "placed";
  fs::create_directories(placed / "skill");
  fs::create_symlink(placed / "skill", lib() / "alias");
  auto add = [&](const fs::path& path, const std::string& group, int active) {
    ASSERT_TRUE(engine().db().run(
        "INSERT INTO managed_placements (path, account_id, device_id, group_id, collection_id, active, updated_at) "
        "VALUES (?1, 'a', 'd', ?2, ?3, ?4, 0)",
        path.string(), group, "c-" + group, active));
  };
  add(placed, "g1", 0);
  add(lib() / "other", "g2", 1);

  using Key = Engine::PlacementKey;
  EXPECT_EQ(engine().placement_of(placed / "skill").value(), (Key{"g1", "c-g1"}));
  EXPECT_EQ(engine().placement_of(lib() / "placedx").value(), std::nullopt);
  EXPECT_EQ(engine().placement_of(lib() / "alias").value(), std::nullopt);  // not resolved
  EXPECT_FALSE(engine().inside_active_placement(placed / "skill").value());
  EXPECT_TRUE(engine().inside_active_placement(lib() / "other/x").value());

  ASSERT_TRUE(engine().db().run("UPDATE managed_placements SET active = 1"));
  EXPECT_TRUE(engine().inside_active_placement(lib() / "alias").value());  // links resolved first
  EXPECT_FALSE(engine().inside_active_placement(lib() / "elsewhere").value());
}

// Interrupted at every journal moment, a change of agents is undone by
// recovery: links, Claude's folder and config.toml exactly as they were.
class AvailabilityCrash : public Availability {
 protected:
  void SetUp() override {
    Availability::SetUp();
    close_engine();
  }

  struct Start {
    bool claude_linked_folder;  // Claude's folder is a link to the shared library
    bool on_claude, on_codex;   // what the change asks for
    int moments;                // journal moments the change passes
  };

  std::string prepare(const Start& start) {
    close_engine();
    fs::remove_all(state());
    fs::remove_all(home());
    const fs::path skill = make_skill(shared() / "demo");
    make_skill(shared() / "other");
    if (start.claude_linked_folder) {
      fs::create_directories(claude().parent_path());
      fs::create_symlink(shared(), claude());
    }
    write_file(config(), "# mine\n[[skills.config]]\npath = \"~/.agents/skills/demo\"\nenabled = true\n");
    open_engine();
    id_ = adopt(skill);
    if (!start.claude_linked_folder) {
      EXPECT_TRUE(set(id_, true, true));
    }
    const std::string snapshot = disk() + "|" + meta(id_).value_or("none");
    close_engine();
    return snapshot;
  }

  bool run(const Start& start) {
    auto e = Engine::open(state());
    return e && e->set_agents(Layout(home()), id_, home(), start.on_claude, start.on_codex);
  }

  std::string id_;
};

TEST_F(AvailabilityCrash, ChangeOfAgentsKilledAtEveryMomentIsUndoneByRecovery) {
  const Start starts[] = {
      // Split Claude's linked folder, remove the link, switch Codex off,
      // record the choice: each step stored, then done.
      {true, false, false, 7},
      {false, false, false, 5},
      {false, true, true, 1},  // nothing but the recorded choice
  };
  for (const Start& start : starts) {
    int moments = 0;
    for (int k = 1;; ++k) {
      const std::string before = prepare(start);
      if (!interrupted([&] { return run(start); }, k)) break;
      moments = k;
      open_engine();
      auto lines = journal::recover_journals(engine());
      ASSERT_TRUE(lines) << lines.error().text();
      EXPECT_EQ(disk() + "|" + meta(id_).value_or("none"), before) << "killed at moment " << k;
      EXPECT_EQ(rows(), 0u);
      close_engine();
    }
    EXPECT_EQ(moments, start.moments);
  }
}

}  // namespace
}  // namespace zevaved_core::testing
