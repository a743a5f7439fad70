#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "setup_fixture.h"
#include "zevaved_contracts/json.h"

namespace zevaved_core::testing {
namespace {

namespace json = zevaved_contracts::json;
using Lines = std::vector<std::string>;

const std::string kMissingShared = "The shared library folder does not exist yet.";
const std::string kMissingClaude =
    "Claude’s skills folder does not exist yet; create it with a link for each shared skill.";

TEST_F(SetupTest, EmptyHomeNeedsBothFolders) {
  const auto h = health();
  ASSERT_EQ(h.locations.size(), 3u);
  const std::pair<std::string, std::string> places[] = {
      {"Shared library", ".agents/skills"}, {"Claude", ".claude/skills"}, {"Codex", ".codex/skills"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(h.locations[i].name, places[i].first);
    EXPECT_EQ(h.locations[i].path, home / places[i].second);
    EXPECT_EQ(h.locations[i].detail, "Not connected yet");
    EXPECT_FALSE(h.locations[i].healthy);
  }
  EXPECT_EQ(lines(h), (Lines{
                          "shared-missing | missingFolder | R- | " + kMissingShared,
                          "  Create folder: " + at(".agents/skills"),
                          "claude-root-missing | missingFolder | R- | " + kMissingClaude,
                          "  Create folder: " + at(".claude/skills"),
                      }));
  EXPECT_FALSE(h.healthy());
  EXPECT_EQ(json::write(h.findings[0].to_json()),
            R"({"actions":[{"action":"directory","description":"Create folder: )" + at(".agents/skills") +
                R"(","path":")" + at(".agents/skills") + R"("}],"id":"shared-missing","kind":"missingFolder",)" +
                R"("message":")" + kMissingShared + R"(","optional":false,"path":")" + at(".agents/skills") +
                R"(","repairable":true})");
}

TEST_F(SetupTest, WholeLibraryLinkReportsOnlySkillsTurnedOff) {
  skill(home / ".agents/skills/foo");
  skill(home / ".agents/skills/bar");
  link("../.agents/skills", home / ".claude/skills");
  auto h = health();
  EXPECT_EQ(h.locations[1].detail, "Directory link → ../.agents/skills");
  EXPECT_TRUE(h.locations[1].healthy);
  EXPECT_EQ(h.locations[2].detail, "Reads .agents/skills directly. No additional shared-library link is needed.");
  EXPECT_TRUE(h.locations[2].healthy);
  EXPECT_EQ(lines(h), Lines{});
  EXPECT_TRUE(h.healthy());

  record_agents(home / ".agents/skills/bar", true, false);  // Codex off: Claude still sees it
  EXPECT_EQ(lines(health()), Lines{});
  record_agents(home / ".agents/skills/foo", false, true);
  EXPECT_EQ(lines(health()),
            Lines{"claude-root-exposes-excluded | exposesExcluded | -- | Claude’s whole-library link exposes skills "
                  "you turned off. Reapply those skills’ agent availability to restore individual links."});
}

TEST_F(SetupTest, SharedLibraryStates) {
  fs::create_directory(root / "outside");
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string location;
    Lines shared_findings;
  } cases[] = {
      {"self loop", [&] { link("skills", home / ".agents/skills"); }, "Broken directory link → skills",
       {"shared-broken | brokenLink | -- | Shared library is a broken link. Choose its intended destination before "
        "repairing it."}},
      {"a file", [&] { write_file(home / ".agents/skills", "x"); }, "Folder · individual skill links are checked below",
       {"shared-broken | brokenLink | -- | Shared library is a broken link. Choose its intended destination before "
        "repairing it."}},
      {"missing below a link out of the home", [&] { link((root / "outside").string(), home / ".agents"); },
       "Not connected yet",
       {"shared-missing | missingFolder | -- | " + kMissingShared + " " + at(".agents/skills") + " resolves to " +
        (root / "outside/skills").string() + ", outside the library home, so it is not changed here."}},
  };
  for (const auto& c : cases) {
    fs::remove_all(home / ".agents");
    c.make();
    const auto h = health();
    EXPECT_EQ(h.locations[0].detail, c.location) << c.name;
    Lines got = lines(h);
    got.resize(c.shared_findings.size());
    EXPECT_EQ(got, c.shared_findings) << c.name;
  }
}

TEST_F(SetupTest, BrokenClaudeRootIsRepairableOnlyTowardsTheSharedLibrary) {
  struct Case {
    std::string target;
    Lines claude;
  } cases[] = {
      {"../.agents/skills",
       {"claude-root-broken | brokenLink | R- | Claude’s skills folder is a broken link to ../.agents/skills. "
        "Replace it with a folder of individual skill links.",
        "  Remove link only: " + at(".claude/skills"), "  Create folder: " + at(".claude/skills")}},
      {at(".agents/./skills"),
       {"claude-root-broken | brokenLink | R- | Claude’s skills folder is a broken link to " + at(".agents/./skills") +
            ". Replace it with a folder of individual skill links.",
        "  Remove link only: " + at(".claude/skills"), "  Create folder: " + at(".claude/skills")}},
      {"/nowhere/else",
       {"claude-root-broken | brokenLink | -- | Claude’s broken root link points to /nowhere/else. Its intended "
        "destination is ambiguous."}},
  };
  for (const auto& c : cases) {
    fs::remove_all(home / ".claude");
    link(c.target, home / ".claude/skills");
    const auto h = health();
    EXPECT_EQ(h.locations[1].detail, "Broken directory link → " + c.target);
    EXPECT_FALSE(h.locations[1].healthy);
    Lines expected{"shared-missing | missingFolder | R- | " + kMissingShared, "  Create folder: " + at(".agents/skills")};
    expected.insert(expected.end(), c.claude.begin(), c.claude.end());
    EXPECT_EQ(lines(h), expected) << c.target;
  }

  // With shared skills, the repair links each one Claude may see. The link
  // names the shared library, yet dangles because `.claude` itself is a
  // link one level deeper.
  skill(home / ".agents/skills/a");
  skill(home / ".agents/skills/b");
  record_agents(home / ".agents/skills/b", false, true);
  fs::remove_all(home / ".claude");
  fs::create_directories(home / "x/cl");
  link("x/cl", home / ".claude");
  link("../.agents/skills", home / ".claude/skills");
  EXPECT_EQ(lines(health()),
            (Lines{"claude-root-broken | brokenLink | R- | Claude’s skills folder is a broken link to "
                   "../.agents/skills. Replace it with a folder of individual skill links.",
                   "  Remove link only: " + at(".claude/skills"), "  Create folder: " + at(".claude/skills"),
                   "  Link " + at(".claude/skills/a") + " → " + at(".agents/skills/a")}));
}

TEST_F(SetupTest, CopiesInTheAgentsFoldersAreMisplacedOrDuplicates) {
  skill(home / ".agents/skills/bar");
  skill(home / ".claude/skills/foo");
  skill(home / ".claude/skills/bar");      // a real folder: reported by the link check
  skill(home / ".claude/skills/.hidden");  // hidden entries are ignored
  fs::create_directories(home / ".claude/skills/notes");
  link("../../.agents/skills/bar", home / ".claude/skills/zlink");
  skill(home / ".codex/skills/Bar");
  skill(home / ".codex/skills/foo");
  const auto h = health();
  EXPECT_EQ(h.locations[2].detail, "Reads .agents/skills directly. No additional shared-library link is needed.");
  EXPECT_EQ(lines(h),
            (Lines{
                "misplaced:claude:foo | misplacedCopy | RO | ‘foo’ lives in Claude’s own folder. Move it into the "
                "shared library, keeping it available to Claude only, with a link left where it was.",
                "  Move " + at(".claude/skills/foo") + " → " + at(".agents/skills/foo"),
                "  Link " + at(".claude/skills/foo") + " → " + at(".agents/skills/foo"),
                "  Keep foo available to Claude",
                "duplicate:codex:Bar | duplicate | -O | Duplicate name ‘Bar’: rename one copy before consolidating.",
                "duplicate:codex:foo | duplicate | -O | Duplicate name ‘foo’: rename one copy before consolidating.",
                "claude-different:bar | duplicate | -- | Claude has a different ‘bar’ at " + at(".claude/skills/bar") +
                    ". Keep both or rename before connecting.",
            }));
  const auto& move = h.findings[0].actions[2];
  EXPECT_EQ(json::write(move.to_json()), R"({"action":"availability","agents":{"claude":true,"codex":false},)"
                                         R"("description":"Keep foo available to Claude","folder":")" +
                                             at(".agents/skills/foo") + R"("})");
  EXPECT_FALSE(h.healthy());  // the different entry is not optional

  // A Codex copy on its own is offered to Codex only.
  fs::remove_all(home / ".claude");
  link("../.agents/skills", home / ".claude/skills");
  fs::remove_all(home / ".codex/skills/Bar");
  const auto codex = health();
  EXPECT_EQ(lines(codex),
            (Lines{"misplaced:codex:foo | misplacedCopy | RO | ‘foo’ lives in Codex’s own folder. Move it into the "
                   "shared library, keeping it available to Codex only, with a link left where it was.",
                   "  Move " + at(".codex/skills/foo") + " → " + at(".agents/skills/foo"),
                   "  Link " + at(".codex/skills/foo") + " → " + at(".agents/skills/foo"),
                   "  Keep foo available to Codex"}));
  EXPECT_TRUE(codex.healthy());
}

TEST_F(SetupTest, PerSkillClaudeLinks) {
  const fs::path shared = home / ".agents/skills";
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) skill(shared / name);
  skill(shared / "team/review");
  skill(shared / "team/review/inner");  // below another skill: not found
  skill(shared / ".x");
  write_file(shared / "SKILL.md", "not a skill here");
  link("..", shared / "loop");  // links are never entered
  std::string deep = "p1";
  for (int i = 2; i <= 15; ++i) deep += "/p" + std::to_string(i);
  skill(shared / deep);                    // 15 levels down: found
  skill(shared / ("q/" + deep));           // 16 levels down: not examined
  record_agents(shared / "e", false, false);
  // Claude is to see these, yet its folder has no entry for them.
  for (const std::string& name : {std::string("b"), deep, std::string("team/review")})
    record_agents(shared / name, true, true);

  const fs::path claude = home / ".claude/skills";
  link((shared / "a").string(), claude / "a");
  link("../../.agents/skills/c-old", claude / "c");
  link("/nowhere/d", claude / "d");
  link("f", claude / "f");  // a loop

  const std::string points_outside =
      " It pointed outside the shared library; check where it should go before repairing it.";
  EXPECT_EQ(lines(health()),
            (Lines{
                "claude-link-missing:b | missingLink | R- | Claude has no link to ‘b’.",
                "  Link " + at(".claude/skills/b") + " → " + at(".agents/skills/b"),
                "claude-link-broken:c | brokenLink | R- | Claude’s link to ‘c’ is broken (it points to "
                "../../.agents/skills/c-old).",
                "  Remove link only: " + at(".claude/skills/c"),
                "  Link " + at(".claude/skills/c") + " → " + at(".agents/skills/c"),
                "claude-link-broken:d | brokenLink | -- | Claude’s link to ‘d’ is broken (it points to /nowhere/d)." +
                    points_outside,
                "claude-link-broken:f | brokenLink | -- | Claude’s link to ‘f’ is broken (it points to f)." +
                    points_outside,
                "claude-link-missing:" + deep + " | missingLink | R- | Claude has no link to ‘" + deep + "’.",
                "  Link " + at(".claude/skills/" + deep) + " → " + at(".agents/skills/" + deep),
                "claude-link-missing:team/review | missingLink | R- | Claude has no link to ‘team/review’.",
                "  Link " + at(".claude/skills/team/review") + " → " + at(".agents/skills/team/review"),
            }));
}

// Claude's links are checked and made only for the skills Claude is to see:
// those whose recorded choice gives them to Claude, and, with no choice
// recorded, those Claude's folder already holds an entry for. Codex reads the
// shared library itself, so no choice makes a finding about Codex.
TEST_F(SetupTest, ClaudeLinksOnlyForSkillsAvailableToClaude) {
  const fs::path shared = home / ".agents/skills";
  const fs::path claude = home / ".claude/skills";
  fs::create_directories(claude);
  struct Case {
    std::string name;
    std::optional<std::pair<bool, bool>> recorded;  // Claude, Codex; none: no choice recorded
    bool dangling;                                  // Claude's folder holds a broken link to it
    std::string finding;                            // the one finding about it, if any
  } cases[] = {
      {"a", std::nullopt, false, ""},  // the library shows it as Codex's only
      {"b", std::nullopt, true, "claude-link-broken:b"},
      {"c", std::pair{true, false}, false, "claude-link-missing:c"},
      {"d", std::pair{true, true}, false, "claude-link-missing:d"},
      {"e", std::pair{true, true}, true, "claude-link-broken:e"},
      {"f", std::pair{false, true}, false, ""},
      {"g", std::pair{false, true}, true, ""},
      {"h", std::pair{false, false}, false, ""},
  };
  Lines expected;
  for (const auto& c : cases) {
    skill(shared / c.name);
    if (c.recorded) record_agents(shared / c.name, c.recorded->first, c.recorded->second);
    if (c.dangling) link("../../.agents/skills/" + c.name + "-old", claude / c.name);
    if (!c.finding.empty()) expected.push_back(c.finding);
  }
  Lines ids;
  for (const auto& f : health().findings) ids.push_back(f.id);
  EXPECT_EQ(ids, expected);

  // A Claude folder made anew links only the skills given to Claude.
  fs::remove_all(home / ".claude");
  const auto h = health();
  ASSERT_EQ(h.findings.size(), 1u);
  EXPECT_EQ(lines(h), (Lines{"claude-root-missing | missingFolder | R- | " + kMissingClaude,
                             "  Create folder: " + at(".claude/skills"),
                             "  Link " + at(".claude/skills/c") + " → " + at(".agents/skills/c"),
                             "  Link " + at(".claude/skills/d") + " → " + at(".agents/skills/d"),
                             "  Link " + at(".claude/skills/e") + " → " + at(".agents/skills/e")}));
}

TEST_F(SetupTest, NoRepairWritesOutsideTheLibraryHome) {
  fs::create_directories(root / "ext/skills");
  fs::create_directories(root / "ext-team");
  fs::create_directories(root / "outside");
  skill(root / "ext/skills/x");
  skill(root / "ext/skills/team/review");
  link((root / "ext").string(), home / ".agents");
  skill(home / ".claude/skills/foo");
  link((root / "ext-team").string(), home / ".claude/skills/team");
  const std::string note = ", outside the library home, so it is not changed here.";
  record_agents(root / "ext/skills/x", true, true);
  record_agents(root / "ext/skills/team/review", true, false);

  // The shared library lives outside: links to it may be made inside, but no
  // skill is moved out of the home into it, nor a link made through a linked
  // subfolder.
  const auto h = health();
  ASSERT_GE(h.findings.size(), 2u);
  EXPECT_EQ(lines(h)[0], "misplaced:claude:foo | misplacedCopy | -O | ‘foo’ lives in Claude’s own folder. Move it "
                         "into the shared library, keeping it available to Claude only, with a link left where it "
                         "was. " +
                             at(".agents/skills/foo") + " resolves to " + (root / "ext/skills/foo").string() + note);
  EXPECT_EQ(lines(h)[1], "claude-link-missing:team/review | missingLink | -- | Claude has no link to ‘team/review’. " +
                             at(".claude/skills/team/review") + " resolves to " +
                             (root / "ext-team/review").string() + note);
  EXPECT_EQ(lines(h)[2], "claude-link-missing:x | missingLink | R- | Claude has no link to ‘x’.");

  // Claude's folder itself resolves outside: every per-skill finding says so.
  fs::remove_all(home / ".agents");
  fs::remove_all(home / ".claude");
  skill(home / ".agents/skills/a");
  skill(home / ".agents/skills/b");
  skill(root / "outside/foo");
  link("../nowhere", root / "outside/b");
  link((root / "outside").string(), home / ".claude/skills");
  record_agents(home / ".agents/skills/a", true, true);
  const std::string claude_note = " Claude’s skills folder resolves to " + (root / "outside").string() + note;
  EXPECT_EQ(lines(health()),
            (Lines{
                "misplaced:claude:foo | misplacedCopy | -O | ‘foo’ lives in " + (root / "outside").string() +
                    ", outside the library home; move it yourself if you want it in the shared library.",
                "claude-link-missing:a | missingLink | -- | Claude has no link to ‘a’." + claude_note,
                "claude-link-broken:b | brokenLink | -- | Claude’s link to ‘b’ is broken (it points to ../nowhere)." +
                    claude_note,
            }));
}

}  // namespace
}  // namespace zevaved_core::testing
