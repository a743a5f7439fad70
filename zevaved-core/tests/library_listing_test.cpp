// The library listing over a temporary home folder: skills in the agents'
// folders (some linked between them), plugin caches, Codex system skills,
// group placements and project folders, with the agents' settings files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "temp_dir.h"
#include "zevaved_core/db.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/library/listing.h"
#include "zevaved_core/agents/codex_config.h"
#include "zevaved_core/agents/plugin_paths.h"
#include "zevaved_platform/outside_file.h"
#include "zevaved_testsupport/helpers.h"
#include "zevaved_testsupport/outside_kinds.h"

namespace zevaved_core::manage {
namespace {

using testing::TempDir;
using testing::write_file;
namespace json = zevaved_contracts::json;
namespace fs = std::filesystem;
using Texts = std::set<std::string>;

constexpr std::string_view kSkillMdIsSpecialText =
    "SKILL.md is a special file (a pipe, socket or device) and is not read";

class LibraryListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Engine::open(dir / "state");
    ASSERT_TRUE(opened) << opened.error().text();
    engine.emplace(std::move(*opened));
    home = fs::canonical(dir.path()) / "home";
    fs::create_directories(home);
    // Nothing may reach the real home folder, whatever reads HOME.
    if (const char* old = std::getenv("HOME")) saved_home = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  void TearDown() override {
    if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
    else ::unsetenv("HOME");
  }

  static void skill(const fs::path& folder, const std::string& name, const std::string& description = "d") {
    write_file(folder / "SKILL.md", "---\nname: " + name + "\ndescription: " + description + "\n---\nBody\n");
  }
  static void link(const fs::path& target, const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::create_directory_symlink(target, at);
  }

  LibraryListing list(const std::vector<fs::path>& projects = {}) {
    auto listing = engine->list_library(Layout(home), projects);
    EXPECT_TRUE(listing) << listing.error().text();
    return listing ? std::move(*listing) : LibraryListing{};
  }

  static const Skill* by_name(const LibraryListing& listing, std::string_view name) {
    const Skill* hit = nullptr;
    for (const auto& s : listing.skills) {
      if (s.name != name) continue;
      EXPECT_EQ(hit, nullptr) << "listed twice: " << name;
      hit = &s;
    }
    EXPECT_NE(hit, nullptr) << "not listed: " << name;
    return hit;
  }

  static std::vector<std::string> names(const LibraryListing& listing) {
    std::vector<std::string> out;
    for (const auto& s : listing.skills) out.push_back(s.name);
    return out;
  }

  TempDir dir;
  std::optional<Engine> engine;
  fs::path home;
  std::optional<std::string> saved_home;
};

TEST_F(LibraryListingTest, EachSkillOnceWithItsAgentsAcrossTheAgentsFolders) {
  skill(home / ".agents/skills/shared", "shared");
  link(home / ".agents/skills/shared", home / ".claude/skills/shared");
  skill(home / ".claude/skills/claude-only", "claude-only");
  skill(home / ".codex/skills/codex-only", "codex-only");
  // A Codex skill also linked into Claude's folder under another name.
  link(home / ".codex/skills/codex-only", home / ".claude/skills/alias");

  const auto commits_before = db_hooks::commits();
  const auto listing = list();
  // Three roots bound and three folders adopted, in one commit.
  EXPECT_EQ(db_hooks::commits() - commits_before, 1u);
  EXPECT_TRUE(listing.warnings.empty());
  EXPECT_EQ(names(listing), (std::vector<std::string>{"claude-only", "codex-only", "shared"}));

  const Skill* shared = by_name(listing, "shared");
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->agents, (Texts{"claude", "codex"}));
  EXPECT_EQ(shared->browsingSources, (Texts{"Claude skills", "Shared library"}));
  EXPECT_EQ(shared->scopes, Texts{"User"});
  EXPECT_EQ(std::vector<fs::path>(shared->location.begin(), shared->location.end()),
            (std::vector<fs::path>{home / ".agents/skills/shared", home / ".claude/skills/shared"}));
  EXPECT_EQ(shared->folder, home / ".agents/skills/shared");
  EXPECT_EQ(shared->skillFile, home / ".agents/skills/shared/SKILL.md");
  EXPECT_EQ(shared->managed, "none");
  EXPECT_EQ(shared->availability, "available");
  EXPECT_EQ(shared->statusDetail, kLocalDetail);
  EXPECT_EQ(shared->summary, "d");
  EXPECT_GT(shared->modified, 0);
  ASSERT_TRUE(shared->localId);
  EXPECT_EQ(shared->id, *shared->localId);
  EXPECT_EQ(engine->skill_dir(*shared->localId).value(), shared->folder);

  const Skill* codex_only = by_name(listing, "codex-only");
  ASSERT_NE(codex_only, nullptr);
  EXPECT_EQ(codex_only->agents, (Texts{"claude", "codex"}));
  EXPECT_EQ(codex_only->browsingSources, (Texts{"Claude skills", "Codex skills"}));

  const Skill* claude_only = by_name(listing, "claude-only");
  ASSERT_NE(claude_only, nullptr);
  EXPECT_EQ(claude_only->agents, Texts{"claude"});
  for (const auto& s : listing.skills) EXPECT_TRUE(s.warnings.empty()) << s.name << ": " << s.warnings[0];

  // A second listing finds the same ids without adopting again.
  const auto again = list();
  ASSERT_EQ(again.skills.size(), listing.skills.size());
  for (std::size_t i = 0; i < again.skills.size(); ++i) EXPECT_EQ(again.skills[i].id, listing.skills[i].id);

  auto found = engine->find_skill(Layout(home), {}, shared->id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->folder, shared->folder);
  auto missing = engine->find_skill(Layout(home), {}, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(missing.error().message(), "no skill nope; refresh the library");
}

TEST_F(LibraryListingTest, CodexSystemSkillsAreBuiltinAndScannedOnlyThere) {
  skill(home / ".codex/skills/.system/.hidden-tool", "system-tool");
  skill(home / ".codex/skills/.private", "private");  // dot names are skipped in user folders

  const auto listing = list();
  ASSERT_EQ(names(listing), std::vector<std::string>{"system-tool"});
  const Skill& s = listing.skills[0];
  EXPECT_EQ(s.managed, "builtin");
  EXPECT_EQ(s.browsingSources, Texts{"Codex system"});
  EXPECT_EQ(s.agents, Texts{"codex"});
  EXPECT_EQ(s.availability, "available");
  EXPECT_FALSE(s.localId);
  EXPECT_EQ(s.id, "path:" + (home / ".codex/skills/.system/.hidden-tool").string());
}

TEST_F(LibraryListingTest, CodexSkillEntriesSwitchCodexOff) {
  skill(home / ".agents/skills/off", "off");
  skill(home / ".agents/skills/on", "on");
  skill(home / ".agents/skills/plain", "plain");
  skill(home / ".agents/skills/both", "both");
  link(home / ".agents/skills/both", home / ".claude/skills/both");
  write_file(home / ".codex/config.toml",
             "[[skills.config]]\npath = \"~/.agents/skills/off\"\nenabled = false\n\n"
             "[[skills.config]]\npath = \"~/.agents/skills/on/SKILL.md\"\nenabled = true\n\n"
             "[[skills.config]]\npath = \"~/.agents/skills/plain\"\n\n"
             "[[skills.config]]\npath = \"" + (home / ".agents/skills/both/SKILL.md").string() +
                 "\"\nenabled = false\n");

  const auto listing = list();
  const Skill* off = by_name(listing, "off");
  ASSERT_NE(off, nullptr);
  EXPECT_TRUE(off->agents.empty());
  EXPECT_EQ(off->availability, "disabled");
  EXPECT_EQ(off->statusDetail, kLocalDetail);
  EXPECT_EQ(by_name(listing, "on")->agents, Texts{"codex"});
  EXPECT_EQ(by_name(listing, "plain")->agents, Texts{"codex"});
  const Skill* both = by_name(listing, "both");
  EXPECT_EQ(both->agents, Texts{"claude"});
  EXPECT_EQ(both->availability, "available");
}

TEST_F(LibraryListingTest, LinksThatLoopOrLeaveAreWalkedOnce) {
  skill(home / ".claude/skills/group/real", "real");
  link(home / ".claude/skills", home / ".claude/skills/group/back-to-top");  // an ancestor
  link(home / ".claude/skills/group", home / ".claude/skills/group/self");
  link(home / "nowhere", home / ".claude/skills/dangling");
  const fs::path outside = dir.path() / "outside";
  skill(outside / "far", "far");
  link(outside, home / ".claude/skills/outside");
  // A link cycle between two folders outside the agents' folders.
  fs::create_directories(dir.path() / "cycle/a");
  link(dir.path() / "cycle", dir.path() / "cycle/a/up");
  link(dir.path() / "cycle/a", home / ".claude/skills/cycle");

  const auto listing = list();
  EXPECT_EQ(names(listing), (std::vector<std::string>{"far", "real"}));
  const Skill* far = by_name(listing, "far");
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(far->folder, fs::canonical(outside / "far"));
  EXPECT_EQ(far->location.size(), 1u);
  // The real skill is reached once per location: the loop links lead to
  // folders already scanned.
  EXPECT_EQ(by_name(listing, "real")->location.size(), 1u);
}

TEST_F(LibraryListingTest, FourteenLevelsDeepAtMost) {
  fs::path deep = home / ".claude/skills";
  for (int i = 0; i < 14; ++i) deep /= "d" + std::to_string(i);
  skill(deep, "at-fourteen");
  fs::path fifteen = home / ".agents/skills";
  for (int i = 0; i < 15; ++i) fifteen /= "e" + std::to_string(i);
  skill(fifteen, "at-fifteen");

  const auto listing = list();
  EXPECT_EQ(names(listing), std::vector<std::string>{"at-fourteen"});
}

TEST_F(LibraryListingTest, SkillFileLinksAndNestedSkills) {
  skill(home / "elsewhere/target", "target");
  fs::create_directories(home / ".claude/skills/pointer");
  fs::create_symlink(home / "elsewhere/target/SKILL.md", home / ".claude/skills/pointer/SKILL.md");
  skill(home / ".claude/skills/outer", "outer");
  skill(home / ".claude/skills/outer/inner", "inner");
  // SKILL.md links to something that is not a regular file: not a skill.
  fs::create_directories(home / ".claude/skills/not-a-file/SKILL.md");
  fs::create_directories(home / ".claude/skills/fifo");
  ASSERT_EQ(::mkfifo((home / ".claude/skills/fifo/SKILL.md").c_str(), 0600), 0);

  const auto listing = list();
  EXPECT_EQ(names(listing), (std::vector<std::string>{"outer", "target"}));
  const Skill* target = by_name(listing, "target");
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->folder, home / "elsewhere/target");
  EXPECT_EQ(target->skillFile, home / "elsewhere/target/SKILL.md");
  EXPECT_EQ(target->location, (std::set<fs::path, PathLess>{home / ".claude/skills/pointer"}));
}

// Every kind of SKILL.md a folder may hold. Only a regular file, or a link
// to a file named SKILL.md, makes a skill; any other is named in a warning
// with its folder and never opened, so that a pipe cannot hold the listing,
// a device that never ends is not read and a link to a private file does not
// make the private folder a skill.
TEST_F(LibraryListingTest, ASkillMdThatIsNoFileIsReportedAndNeverOpened) {
  const fs::path skills = home / ".agents/skills";
  skill(home / "elsewhere/target", "target");
  write_file(home / "private/config", "---\nname: private\ndescription: d\n---\n");
  fs::create_directories(home / "private/keys");
  struct Planted {
    std::string folder;
    std::function<void(const fs::path&)> plant;  // given the SKILL.md path
    std::string why;  // empty: a skill
  };
  const std::vector<Planted> table{
      {"to-skill-md", [&](const fs::path& at) { fs::create_symlink(home / "elsewhere/target/SKILL.md", at); }, ""},
      {"to-other-file", [&](const fs::path& at) { fs::create_symlink(home / "private/config", at); },
       "SKILL.md is a link to a file not named SKILL.md and is not followed"},
      {"to-folder", [&](const fs::path& at) { fs::create_symlink(home / "private/keys", at); },
       "SKILL.md is a link to a folder, not a file"},
      {"fifo", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, std::string(kSkillMdIsSpecialText)},
      {"to-dev-zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); },
       "SKILL.md is a link to a special file (a pipe, socket or device) and is not read"},
      {"folder", [](const fs::path& at) { fs::create_directories(at); }, "SKILL.md is a folder, not a file"},
      {"broken", [&](const fs::path& at) { fs::create_symlink(home / "gone/SKILL.md", at); },
       "SKILL.md is a link to nothing"},
  };
  std::vector<std::string> expected;
  for (const Planted& planted : table) {
    fs::create_directories(skills / planted.folder);
    planted.plant(skills / planted.folder / "SKILL.md");
    if (!planted.why.empty()) expected.push_back((skills / planted.folder).string() + ": " + planted.why);
  }
  // A link in another agent's folder to a refused folder warns once.
  link(skills / "fifo", home / ".claude/skills/fifo");

  // Bounded: a listing that opened the pipe would wait for a writer.
  auto listed =
      zevaved_testsupport::unless_held_by(skills / "fifo/SKILL.md", [&] { return engine->list_library(Layout(home), {}); });
  ASSERT_TRUE(listed) << "the listing opened the pipe";
  auto& listing = *listed;
  ASSERT_TRUE(listing) << listing.error().text();
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> warnings = listing->warnings;
  std::sort(warnings.begin(), warnings.end());
  EXPECT_EQ(warnings, expected);
  ASSERT_EQ(listing->skills.size(), 1u);
  EXPECT_EQ(listing->skills.front().name, "target");
  EXPECT_EQ(listing->skills.front().folder, home / "elsewhere/target");
  EXPECT_EQ(listing->skills.front().location, (std::set<fs::path, PathLess>{skills / "to-skill-md"}));
}

// A SKILL.md that links to a folder is judged by the status of its target
// alone: the folder it leads to (a private one, such as ~/.ssh) is never
// entered nor listed, so nothing in it, a skill folder included, is listed.
TEST_F(LibraryListingTest, ASkillMdLinkToAFolderIsNeverEntered) {
  const fs::path skills = home / ".agents/skills";
  skill(home / ".ssh/inner", "inner");
  skill(home / "kept", "kept");
  const struct {
    std::string folder;
    fs::path target;
  } links[] = {{"keys", home / ".ssh"}, {"skill-folder", home / "kept"}};
  std::vector<std::string> expected;
  for (const auto& l : links) {
    fs::create_directories(skills / l.folder);
    fs::create_directory_symlink(l.target, skills / l.folder / "SKILL.md");
    expected.push_back((skills / l.folder).string() + ": SKILL.md is a link to a folder, not a file");
  }
  const auto listing = list();
  EXPECT_EQ(listing.warnings, expected);
  EXPECT_EQ(names(listing), std::vector<std::string>{});
}

TEST_F(LibraryListingTest, BrokenFrontMatterIsListedUnderTheFolderName) {
  const fs::path skills = home / ".claude/skills";
  write_file(skills / "no-fence/SKILL.md", "---\nname: x\ndescription: y\n");
  write_file(skills / "binary/SKILL.md", std::string("\0\x01\x02\xff\xfe---\n", 9));
  write_file(skills / "bad-utf8/SKILL.md", "---\nname: caf\xe9\ndescription: \xff\xfe\n---\n");
  write_file(skills / "empty/SKILL.md", "");
  std::string huge = "---\nname: huge\ndescription: " + std::string(4 << 20, 'x') + "\n---\n";
  write_file(skills / "huge/SKILL.md", huge);
  std::string no_end = "---\nname: endless\ndescription: ";
  no_end.append(3 << 20, 'y');
  write_file(skills / "endless/SKILL.md", no_end);
  // A front matter that never ends, in a sparse file far larger than any
  // memory: read no further than the limit, it cannot be read and is named.
  write_file(skills / "boundless/SKILL.md", "---\nname: boundless\ndescription: ");
  fs::resize_file(skills / "boundless/SKILL.md", std::uintmax_t{64} << 30);
  fs::create_directories(skills / "odd\xff");
  write_file(skills / "odd\xff" / "SKILL.md", "not front matter");

  const auto listing = list();
  EXPECT_EQ(listing.warnings, std::vector<std::string>{(skills / "boundless/SKILL.md").string() +
                                                        ": larger than 16 MB, not read"});
  EXPECT_EQ(names(listing), (std::vector<std::string>{"binary", "caf\xEF\xBF\xBD", "empty", "endless", "huge",
                                                       "no-fence", "odd\xEF\xBF\xBD"}));
  for (const char* name : {"no-fence", "binary", "empty", "endless", "odd\xEF\xBF\xBD"})
    EXPECT_EQ(by_name(listing, name)->summary, kNoDescriptionYet) << name;
  EXPECT_EQ(by_name(listing, "caf\xEF\xBF\xBD")->summary, "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(by_name(listing, "huge")->summary.size(), std::size_t{4 << 20});
  // A folder name that is not UTF-8 cannot be recorded; it is listed by path.
  const Skill* odd = by_name(listing, "odd\xEF\xBF\xBD");
  EXPECT_FALSE(odd->localId);
  EXPECT_EQ(odd->warnings, std::vector<std::string>{"identity: invalid input: invalid folder name"});
}

// A large library's SKILL.md files are read side by side; each skill keeps
// the head of its own file and every path it was reached through, and a
// file changed between two listings is read again.
TEST_F(LibraryListingTest, ManySkillsEachKeepTheHeadOfTheirOwnFile) {
  const fs::path skills = home / ".agents/skills";
  for (int i = 0; i < 100; ++i)
    skill(skills / ("s" + std::to_string(i)), "skill " + std::to_string(i), "about " + std::to_string(i));
  for (int i = 0; i < 100; i += 10)
    link(skills / ("s" + std::to_string(i)), home / ".claude/skills" / ("c" + std::to_string(i)));
  link(skills / "s0", home / ".claude/skills/again");
  for (const std::string changed : {"", "s42"}) {
    if (!changed.empty()) skill(skills / changed, "renamed", "changed");
    const auto listing = list();
    EXPECT_TRUE(listing.warnings.empty());
    ASSERT_EQ(listing.skills.size(), 100u);
    for (const auto& s : listing.skills) {
      const std::string folder = s.folder.filename().string();
      const int n = std::stoi(folder.substr(1));
      EXPECT_EQ(s.name, folder == changed ? "renamed" : "skill " + std::to_string(n));
      EXPECT_EQ(s.summary, folder == changed ? "changed" : "about " + std::to_string(n));
      EXPECT_EQ(s.agents.count("claude"), n % 10 == 0 ? 1u : 0u) << folder;
      // A folder met twice in one location (through "again") counts once.
      EXPECT_EQ(s.location.size(), n % 10 == 0 ? 2u : 1u) << folder;
    }
  }
}

// A folder of many subfolders has their SKILL.md files looked at before they
// are visited; each kind of entry among them is still judged as alone.
TEST_F(LibraryListingTest, AFolderOfManyEntriesIsJudgedEntryByEntry) {
  const fs::path skills = home / ".agents/skills";
  for (int i = 0; i < 40; ++i) skill(skills / ("pad-" + std::to_string(100 + i)), "pad " + std::to_string(i));
  skill(home / "elsewhere/target", "target");
  fs::create_directories(skills / "pointer");
  fs::create_symlink(home / "elsewhere/target/SKILL.md", skills / "pointer/SKILL.md");
  skill(skills / "outer", "outer");
  skill(skills / "outer/inner", "inner");
  skill(skills / "group/deep", "deep");
  fs::create_directories(skills / "not-a-file/SKILL.md");
  fs::create_directories(skills / "fifo");
  ASSERT_EQ(::mkfifo((skills / "fifo/SKILL.md").c_str(), 0600), 0);
  skill(skills / ".hidden", "hidden");
  write_file(skills / "README", "not a folder");
  // Met first through a link, the folder is not visited again by its name.
  skill(skills / "zzz", "zzz");
  link(skills / "zzz", skills / "aaa-link");
  link(skills, skills / "loop");

  const auto listing = list();
  EXPECT_EQ(listing.warnings,
            (std::vector<std::string>{(skills / "fifo").string() + ": " + std::string(kSkillMdIsSpecialText),
                                      (skills / "not-a-file").string() + ": SKILL.md is a folder, not a file"}));
  std::vector<std::string> expected{"deep", "outer", "target", "zzz"};
  for (int i = 0; i < 40; ++i) expected.push_back("pad " + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(listing), expected);
  EXPECT_EQ(by_name(listing, "target")->folder, home / "elsewhere/target");
  EXPECT_EQ(by_name(listing, "target")->location, (std::set<fs::path, PathLess>{skills / "pointer"}));
  EXPECT_EQ(by_name(listing, "deep")->folder, skills / "group/deep");
  EXPECT_EQ(by_name(listing, "zzz")->folder, skills / "zzz");
  EXPECT_EQ(by_name(listing, "zzz")->location, (std::set<fs::path, PathLess>{skills / "aaa-link"}));
  EXPECT_EQ(by_name(listing, "pad 7")->skillFile, skills / "pad-107/SKILL.md");
}

TEST_F(LibraryListingTest, SettingsFilesThatDoNotReadBecomeWarnings) {
  skill(home / ".claude/skills/a", "a");
  write_file(home / ".claude/settings.json", "{\"enabledPlugins\": ");
  write_file(home / ".claude/plugins/installed_plugins.json", "[1,]");
  write_file(home / ".codex/config.toml", "[skills\n");

  const auto listing = list();
  ASSERT_EQ(listing.warnings.size(), 3u);
  EXPECT_TRUE(listing.warnings[0].starts_with("Claude configuration: ")) << listing.warnings[0];
  EXPECT_TRUE(listing.warnings[1].starts_with("Claude plugin registry: ")) << listing.warnings[1];
  EXPECT_TRUE(listing.warnings[2].starts_with("Codex configuration: invalid input: config.toml: "))
      << listing.warnings[2];
  EXPECT_EQ(names(listing), std::vector<std::string>{"a"});
}

// The agents' own files may be anything: each of them, planted as each kind
// of the shared table, is never read unless it is a regular file within its
// limit, and the listing goes on. A pipe or device, and a file over the
// limit, are named, and so is a folder; a link to nothing and an unreadable
// file are passed over as any file that cannot be read (Codex's
// configuration says why, as for every failure to read it). Each listing is bounded: one that
// opened a pipe for reading would wait for a writer.
TEST_F(LibraryListingTest, TheAgentsFilesAreReadOnlyAsRegularFilesWithinTheirLimits) {
  skill(home / ".claude/skills/a", "a");
  struct File {
    fs::path path;
    std::uint64_t limit;
    std::string unreadable_prefix;  // empty: no warning for a file that cannot be read
  };
  const std::vector<File> files{
      {home / ".claude/settings.json", kClaudeFileLimit, ""},
      {home / ".claude/plugins/installed_plugins.json", kClaudeFileLimit, ""},
      {home / ".codex/config.toml", ops::kCodexConfigLimit, "Codex configuration: internal error: config.toml: "},
  };
  for (const File& file : files) {
    fs::create_directories(file.path.parent_path());
    for (const zevaved_testsupport::OutsideKind& kind : zevaved_testsupport::outside_kinds(file.limit)) {
      SCOPED_TRACE(file.path.filename().string() + " as " + kind.name);
      kind.plant(file.path);
      auto listed = zevaved_testsupport::unless_held_by(file.path,
                                                        [&] { return engine->list_library(Layout(home), {}); });
      ASSERT_TRUE(listed) << "the listing opened the file for reading and waited";
      ASSERT_TRUE(*listed) << listed->error().text();
      const LibraryListing& listing = **listed;
      EXPECT_EQ(names(listing), std::vector<std::string>{"a"});
      std::vector<std::string> expected;
      using zevaved_testsupport::OutsideOutcome;
      if (kind.outcome == OutsideOutcome::Special)
        expected.push_back(file.path.string() + ": a special file (a pipe, socket or device), not read");
      else if (kind.outcome == OutsideOutcome::TooLarge)
        expected.push_back(file.path.string() + ": larger than " + zevaved_platform::size_text(file.limit) +
                           ", not read");
      else if (kind.name == "a folder")
        expected.push_back((file.unreadable_prefix.empty() ? file.path.string() + ": " : file.unreadable_prefix) +
                           "Is a directory");
      else if (!file.unreadable_prefix.empty() && kind.name == "an unreadable file")
        expected.push_back(file.unreadable_prefix + (::geteuid() == 0 ? "Input/output error" : "Permission denied"));
      EXPECT_EQ(listing.warnings, expected);
      zevaved_testsupport::unplant(file.path);
    }
  }
}

TEST_F(LibraryListingTest, PluginCachesAndTheirSwitches) {
  const fs::path codex_cache = home / ".codex/plugins/cache";
  skill(codex_cache / "mkt/multi/1.0/skills/m", "multi-old");
  skill(codex_cache / "mkt/multi/2.0/skills/m", "multi-new");
  skill(codex_cache / "mkt/on/1.0/skills/a", "codex-on");
  skill(codex_cache / "mkt/on/1.0/skills/b", "codex-on-too");
  skill(codex_cache / "mkt/off/1.0/skills/a", "codex-off");
  skill(codex_cache / "mkt/unset/1.0/skills/a", "codex-unset");
  write_file(home / ".codex/config.toml",
             "[plugins.\"on@mkt\"]\nenabled = true\n[plugins.\"off@mkt\"]\nenabled = false\n"
             "[plugins.\"multi@mkt\"]\nenabled = true\n");

  const fs::path claude_cache = home / ".claude/plugins/cache";
  skill(claude_cache / "shop/tool/1.0/skills/t", "tool-old");
  skill(claude_cache / "shop/tool/2.0/skills/t", "tool-active");
  skill(claude_cache / "shop/quiet/1.0/skills/q", "quiet");
  skill(claude_cache / "shop/stray/1.0/skills/s", "stray");
  skill(claude_cache / "shop/offed/1.0/skills/o", "offed");
  write_file(home / ".claude/plugins/installed_plugins.json",
             R"({"plugins":{"tool@shop":[{"installPath":")" + (claude_cache / "shop/tool/2.0").string() +
                 R"("}],"quiet@shop":[{"installPath":")" + (claude_cache / "shop/quiet/1.0").string() +
                 R"("}],"offed@shop":[{"x":1},{"installPath":")" + (claude_cache / "shop/offed/1.0").string() +
                 R"("}]}})");
  write_file(home / ".claude/settings.json", R"({"enabledPlugins":{"tool@shop":true,"offed@shop":false}})");

  const auto listing = list();
  EXPECT_TRUE(listing.warnings.empty());
  struct Case {
    const char* name;
    const char* availability;
    std::string_view detail;
    Texts agents;
  } cases[] = {
      {"multi-old", "unknown", kCodexVersionsDetail, {}},
      {"multi-new", "unknown", kCodexVersionsDetail, {}},
      {"codex-on", "configuredPlugin", kCodexEnabledDetail, {"codex"}},
      {"codex-on-too", "configuredPlugin", kCodexEnabledDetail, {"codex"}},
      {"codex-off", "disabled", kCodexDisabledDetail, {}},
      {"codex-unset", "unknown", kCodexUnswitchedDetail, {}},
      {"tool-active", "enabledPlugin", kClaudeDetail, {"claude"}},
      {"tool-old", "older", kClaudeDetail, {}},
      {"quiet", "unknown", kClaudeDetail, {}},
      {"stray", "cached", kClaudeDetail, {}},
      {"offed", "disabled", kClaudeDetail, {}},
  };
  for (const auto& c : cases) {
    const Skill* s = by_name(listing, c.name);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(s->availability, c.availability) << c.name;
    EXPECT_EQ(s->statusDetail, c.detail) << c.name;
    EXPECT_EQ(s->agents, c.agents) << c.name;
    EXPECT_EQ(s->managed, "plugin") << c.name;
    EXPECT_FALSE(s->localId) << c.name;
  }
  const Skill* tool = by_name(listing, "tool-active");
  ASSERT_TRUE(tool->plugin);
  EXPECT_EQ(json::write(*tool->plugin),
            "{\"agent\":\"claude\",\"id\":\"tool@shop\",\"label\":\"tool \xC2\xB7 Claude / shop\",\"name\":\"tool\","
            "\"provider\":\"shop\",\"version\":\"2.0\"}");
  EXPECT_EQ(tool->browsingSources, Texts{"tool \xC2\xB7 Claude / shop"});
}

// An agent's folder that links to a plugin's or a group's skill reaches that
// folder before the cache or the placement does: the skill is still theirs,
// listed once, never adopted as the user's own.
TEST_F(LibraryListingTest, ASkillReachedFirstThroughAnAgentsFolderStaysManaged) {
  const fs::path cached = home / ".claude/plugins/cache/shop/tool/1.0/skills/t";
  skill(cached, "tool");
  write_file(home / ".claude/plugins/installed_plugins.json",
             R"({"plugins":{"tool@shop":[{"installPath":")" + (home / ".claude/plugins/cache/shop/tool/1.0").string() +
                 R"("}]}})");
  const fs::path placed = dir.path() / "placed";
  skill(placed / "group-skill", "group-skill");
  ASSERT_TRUE(engine->db().run(
      "INSERT INTO managed_placements (path, account_id, device_id, group_id, collection_id, active, updated_at) "
      "VALUES (?1, 'a', 'd', 'g', 'c', 1, 0)",
      placed.string()));
  link(cached, home / ".claude/skills/tool");
  link(placed / "group-skill", home / ".agents/skills/group-skill");

  const auto listing = list();
  EXPECT_EQ(names(listing), (std::vector<std::string>{"group-skill", "tool"}));
  const struct {
    const char* name;
    const char* managed;
  } cases[] = {{"tool", "plugin"}, {"group-skill", "collection"}};
  for (const auto& c : cases) {
    const Skill* s = by_name(listing, c.name);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(s->managed, c.managed) << c.name;
    EXPECT_FALSE(s->localId) << c.name;
  }
}

TEST_F(LibraryListingTest, NamesSortCaseInsensitivelyThenByKind) {
  skill(home / ".claude/skills/b-folder", "alpha");
  skill(home / ".claude/skills/a-folder", "Alpha");
  skill(home / ".codex/skills/.system/sys", "ALPHA");
  skill(home / ".claude/skills/z", "beta");

  const auto listing = list();
  ASSERT_EQ(listing.skills.size(), 4u);
  EXPECT_EQ(listing.skills[0].managed, "builtin");
  EXPECT_EQ(listing.skills[1].folder, home / ".claude/skills/a-folder");
  EXPECT_EQ(listing.skills[2].folder, home / ".claude/skills/b-folder");
  EXPECT_EQ(listing.skills[3].name, "beta");
}

TEST_F(LibraryListingTest, PlacementsProjectsAndNoHome) {
  const fs::path placed = dir.path() / "placed";
  const fs::path released = dir.path() / "released";
  skill(placed / "group-skill", "group-skill");
  skill(released / "kept-skill", "kept-skill");
  ASSERT_TRUE(engine->db().run(
      "INSERT INTO managed_placements (path, account_id, device_id, group_id, collection_id, active, updated_at) "
      "VALUES (?1, 'a', 'd', 'g', 'c', 1, 0), (?2, 'a', 'd', 'g', 'c2', 0, 0)",
      placed.string(), released.string()));

  const fs::path repo = home / "work/repo";
  fs::create_directories(repo / ".git");
  skill(repo / "sub/.claude/skills/p1", "p1");
  skill(repo / ".agents/skills/p2", "p2");
  skill(home / ".claude/skills/user-skill", "user-skill");

  const auto listing = list({repo / "sub"});
  EXPECT_EQ(names(listing), (std::vector<std::string>{"group-skill", "kept-skill", "p1", "p2", "user-skill"}));
  const Skill* group = by_name(listing, "group-skill");
  EXPECT_EQ(group->managed, "collection");
  EXPECT_EQ(group->browsingSources, Texts{"Group collection"});
  EXPECT_TRUE(group->agents.empty());
  EXPECT_EQ(group->availability, "disabled");
  EXPECT_FALSE(group->localId);
  const Skill* kept = by_name(listing, "kept-skill");
  EXPECT_EQ(kept->managed, "none");
  EXPECT_TRUE(kept->localId);
  const Skill* p1 = by_name(listing, "p1");
  EXPECT_EQ(p1->scopes, Texts{"Project"});
  EXPECT_EQ(p1->browsingSources, Texts{"Project \xC2\xB7 sub"});
  EXPECT_EQ(p1->agents, Texts{"claude"});
  const Skill* p2 = by_name(listing, "p2");
  EXPECT_EQ(p2->browsingSources, Texts{"Project \xC2\xB7 repo"});
  EXPECT_EQ(p2->agents, Texts{"codex"});

  // Without a home folder only placements and projects contribute.
  write_file(home / ".claude/settings.json", "broken");
  auto homeless = engine->list_library(Layout(fs::path()), {repo / "sub"});
  ASSERT_TRUE(homeless);
  EXPECT_TRUE(homeless->warnings.empty());
  EXPECT_EQ(homeless->skills.size(), 4u);
}

TEST_F(LibraryListingTest, CloudBindingAndSourceSummary) {
  skill(home / ".claude/skills/synced", "synced");
  const std::string id = *engine->local_id_for_folder(home / ".claude/skills/synced");
  ASSERT_TRUE(engine->db().run(
      "INSERT INTO sync_partitions (account_id, device_id, issuer, document, updated_at) VALUES ('a', 'd', 'i', ?1, 0)",
      Blob{R"({"mappings":{"cloud-7":{"local":{"localId":")" + id + R"(","root":"/r","name":"synced"}}}})"}));
  ASSERT_TRUE(engine->record_provenance(home / ".claude/skills/synced",
                                        *json::parse(R"({"repository":"o/r","ref":"main","extra":1})")));

  const auto listing = list();
  ASSERT_EQ(listing.skills.size(), 1u);
  const Skill& s = listing.skills[0];
  EXPECT_EQ(s.id, id);
  EXPECT_EQ(s.cloudSkillId, std::optional<std::string>("cloud-7"));
  ASSERT_TRUE(s.source);
  EXPECT_EQ(json::write(*s.source), R"({"kind":"github","ref":"main","repository":"o/r"})");
}

// SQLite's files as the system's, except that while `full` is set every
// write is refused as on a full disk (SQLITE_FULL, "database or disk is
// full"): reads go on, and a commit, which writes the log, fails. Made the
// default for the connections opened while it lives.
class FullDiskVfs {
 public:
  FullDiskVfs() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "full-disk";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.pAppData = this;
    vfs_.xOpen = &FullDiskVfs::open;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~FullDiskVfs() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }
  FullDiskVfs(const FullDiskVfs&) = delete;
  FullDiskVfs& operator=(const FullDiskVfs&) = delete;

  static inline std::atomic<bool> full{false};

 private:
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
  };
  static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

  static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    auto* self = static_cast<FullDiskVfs*>(vfs->pAppData);
    auto* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    const int rc = self->real_->xOpen(self->real_, name, file->real, flags, out_flags);
    file->base.pMethods = file->real->pMethods ? &kMethods : nullptr;
    return rc;
  }

  static constexpr sqlite3_io_methods kMethods = {
      3,
      [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); },
      [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), b, n, o); },
      [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
        return full ? SQLITE_FULL : real(f)->pMethods->xWrite(real(f), b, n, o);
      },
      [](sqlite3_file* f, sqlite3_int64 n) { return real(f)->pMethods->xTruncate(real(f), n); },
      [](sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); },
      [](sqlite3_file* f, sqlite3_int64* n) { return real(f)->pMethods->xFileSize(real(f), n); },
      [](sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); },
      [](sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); },
      [](sqlite3_file* f, int* r) { return real(f)->pMethods->xCheckReservedLock(real(f), r); },
      [](sqlite3_file* f, int op, void* a) { return real(f)->pMethods->xFileControl(real(f), op, a); },
      [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
      [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
      [](sqlite3_file* f, int i, int n, int e, void volatile** p) {
        return real(f)->pMethods->xShmMap(real(f), i, n, e, p);
      },
      [](sqlite3_file* f, int o, int n, int fl) { return real(f)->pMethods->xShmLock(real(f), o, n, fl); },
      [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); },
      [](sqlite3_file* f, int d) { return real(f)->pMethods->xShmUnmap(real(f), d); },
      [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return real(f)->pMethods->xFetch(real(f), o, n, p); },
      [](sqlite3_file* f, sqlite3_int64 o, void* p) { return real(f)->pMethods->xUnfetch(real(f), o, p); },
  };

  sqlite3_vfs* real_;
  sqlite3_vfs vfs_;
};

// With the state database's disk full, a folder new to the library cannot be
// adopted: the listing (and so `library show`) still answers, lists the new
// folder under its path id with why it has no identity, and keeps the local
// ids of the skills adopted before. Once there is room, the next listing
// adopts it.
TEST_F(LibraryListingTest, AFullDiskLeavesANewFolderWithoutIdentityAndTheListingWhole) {
  FullDiskVfs vfs;
  // The connection opened through the VFS is closed before the VFS goes.
  struct Closed {
    std::optional<Engine>& engine;
    ~Closed() { engine.reset(); }
  } closed{engine};
  engine.reset();
  auto reopened = Engine::open(dir / "state");
  ASSERT_TRUE(reopened) << reopened.error().text();
  engine.emplace(std::move(*reopened));
  skill(home / ".agents/skills/old", "old");
  const auto before = list();
  ASSERT_EQ(before.skills.size(), 1u);
  ASSERT_TRUE(before.skills[0].localId);
  const std::string old_id = *before.skills[0].localId;

  skill(home / ".agents/skills/new", "new");
  FullDiskVfs::full = true;
  auto listed = engine->list_library(Layout(home), {});
  auto shown = engine->find_skill(Layout(home), {}, old_id);
  FullDiskVfs::full = false;
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_TRUE(shown) << shown.error().text();
  EXPECT_EQ(shown->name, "old");
  const Skill* old_skill = by_name(*listed, "old");
  const Skill* new_skill = by_name(*listed, "new");
  ASSERT_TRUE(old_skill && new_skill);
  EXPECT_EQ(old_skill->id, old_id);
  EXPECT_TRUE(old_skill->warnings.empty());
  EXPECT_FALSE(new_skill->localId);
  EXPECT_EQ(new_skill->id, "path:" + (home / ".agents/skills/new").string());
  EXPECT_EQ(new_skill->warnings,
            std::vector<std::string>{"identity: internal error: state database: database or disk is full"});

  const auto after = list();
  ASSERT_NE(by_name(after, "new"), nullptr);
  EXPECT_TRUE(by_name(after, "new")->localId);
  EXPECT_EQ(by_name(after, "old")->id, old_id);
}

TEST_F(LibraryListingTest, IdentityFailuresBecomeSkillWarnings) {
  // A folder whose files cannot form a bundle (its SKILL.md is no UTF-8)
  // cannot be adopted; it is still listed, under its path id.
  write_file(home / ".claude/skills/unportable/SKILL.md", "---\nname: bad\xff\ndescription: d\n---\n");

  const auto listing = list();
  ASSERT_EQ(listing.skills.size(), 1u);
  const Skill& s = listing.skills[0];
  EXPECT_FALSE(s.localId);
  EXPECT_EQ(s.id, "path:" + (home / ".claude/skills/unportable").string());
  ASSERT_EQ(s.warnings.size(), 1u);
  EXPECT_TRUE(s.warnings[0].starts_with("identity: ")) << s.warnings[0];
}

// Many new folders of one parent are looked at side by side before they are
// recorded: each still gets the identity of its own folder, and one that
// cannot be adopted keeps its warning without costing the others theirs.
TEST_F(LibraryListingTest, ManyNewFoldersAreEachAdoptedUnderTheirOwnIdentity) {
  const fs::path skills = home / ".agents/skills";
  auto unportable = [](int i) { return i % 7 == 3; };
  for (int i = 0; i < 60; ++i) {
    const fs::path folder = skills / ("s" + std::to_string(i));
    if (unportable(i)) write_file(folder / "SKILL.md", "---\nname: bad\xff\ndescription: d\n---\n");
    else skill(folder, "skill " + std::to_string(i));
    write_file(folder / "notes.md", "notes " + std::to_string(i));
  }
  const auto listing = list();
  ASSERT_EQ(listing.skills.size(), 60u);
  std::set<std::string> ids;
  for (const auto& s : listing.skills) {
    const int n = std::stoi(s.folder.filename().string().substr(1));
    if (unportable(n)) {
      EXPECT_FALSE(s.localId) << s.folder;
      ASSERT_EQ(s.warnings.size(), 1u) << s.folder;
      EXPECT_TRUE(s.warnings[0].starts_with("identity: ")) << s.warnings[0];
      continue;
    }
    ASSERT_TRUE(s.localId) << s.folder;
    EXPECT_TRUE(s.warnings.empty()) << s.folder;
    EXPECT_EQ(engine->skill_dir(*s.localId).value(), s.folder);
    ids.insert(*s.localId);
  }
  EXPECT_EQ(ids.size(), 60u - 9u);
}

// A kept SKILL.md head is used again only while the file's status is exactly
// the one it was read with.
TEST(SkillHeadsTest, AKeptHeadServesOnlyAnUnchangedFile) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;  // nothing: left as it was
    bool found;
  };
  const auto move_time = [](const fs::path& file) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec -= 5;
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  const std::vector<Case> cases = {
      {"unchanged", nullptr, true},
      {"modification time moved", move_time, false},
      {"permissions changed", [](const fs::path& file) { fs::permissions(file, fs::perms::owner_read); }, false},
      {"grown", [](const fs::path& file) { std::ofstream(file, std::ios::app) << "more"; }, false},
      {"replaced by a rename",
       [](const fs::path& file) {
         write_file(file.parent_path() / "next", "---\nname: same\n---\n");
         fs::rename(file.parent_path() / "next", file);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "SKILL.md";
    write_file(file, "---\nname: same\n---\n");
    struct stat read_with {};
    ASSERT_EQ(::stat(file.c_str(), &read_with), 0);
    // A listing that begins well after the file was written may keep it.
    timespec later{};
    ::clock_gettime(CLOCK_REALTIME, &later);
    later.tv_sec += 60;
    SkillHeads heads;
    heads.begin(later);
    heads.keep(file.native(), read_with, SkillHead{"same", "d", 1});
    heads.begin(later);
    if (c.change) c.change(file);
    struct stat now {};
    ASSERT_EQ(::stat(file.c_str(), &now), 0);
    const SkillHead* found = heads.find(file.native(), now);
    EXPECT_EQ(found != nullptr, c.found);
    if (found) {
      EXPECT_EQ(found->name, "same");
    }
  }
}

TEST(SkillHeadsTest, RecentFilesAndHeadsALaterListingDidNotUseAreNotKept) {
  TempDir dir;
  const fs::path file = dir / "SKILL.md";
  write_file(file, "---\nname: fresh\n---\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);

  // Written just now: a change in the same clock tick could leave its times
  // as they are, so it is read again next time.
  SkillHeads recent;
  recent.begin(now);
  EXPECT_EQ(recent.keep(file.native(), st, SkillHead{"fresh", "d", 1}).name, "fresh");
  recent.begin(now);
  EXPECT_EQ(recent.find(file.native(), st), nullptr);

  // Kept, then a listing that did not meet it: gone with the one after.
  timespec later = now;
  later.tv_sec += 60;
  SkillHeads heads;
  heads.begin(later);
  heads.keep(file.native(), st, SkillHead{"fresh", "d", 1});
  heads.begin(later);
  heads.begin(later);
  EXPECT_EQ(heads.find(file.native(), st), nullptr);
}

// The engine that keeps the heads is moved and assigned by value: the heads
// and the memory their texts lie in go with it, and outlive the object they
// were kept by.
TEST(SkillHeadsTest, KeptHeadsMoveWithTheirOwner) {
  TempDir dir;
  const fs::path file = dir / "SKILL.md";
  write_file(file, "---\nname: moved\n---\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  timespec later{};
  ::clock_gettime(CLOCK_REALTIME, &later);
  later.tv_sec += 60;
  // Longer than a string holds in place: its text lies in the heads' memory.
  const std::string summary = "A summary long enough to be kept apart from its string.";

  SkillHeads owner;
  {
    SkillHeads first;
    first.begin(later);
    first.keep(file.native(), st, SkillHead{"moved", summary.c_str(), 1});
    SkillHeads second(std::move(first));
    owner.begin(later);
    owner.keep(file.native(), st, SkillHead{"replaced", "d", 2});
    owner = std::move(second);
  }
  owner.begin(later);
  const SkillHead* found = owner.find(file.native(), st);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, "moved");
  EXPECT_EQ(std::string_view(found->summary), summary);
}

// The listing's folder order decides which of two equally named skills comes
// first, so the comparator must order paths exactly as `path::compare` does.
TEST(PathLessTest, OrdersPathsAsTheirComponentsCompare) {
  const std::vector<std::string> paths = {"",      "/",      "//",   "/a",      "/a/",    "/a//b",      "/a/b",
                                          "/a/b/", "/a-b",   "/a.b", "/a/b-c",  "/a/b/c", "/ab",        "/b",
                                          "a",     "a/b",    "a-b",  "a//b/",   "/\xff",  "/\x7f/x",    "/A",
                                          "/a/B",  "/a/b c", "///a", "/a/b/c/", "b",      "/a/\xc3\xa9"};
  for (const auto& a : paths)
    for (const auto& b : paths)
      EXPECT_EQ(PathLess{}(fs::path(a), fs::path(b)), fs::path(a).compare(fs::path(b)) < 0)
          << "\"" << a << "\" against \"" << b << "\"";
}

}  // namespace
}  // namespace zevaved_core::manage
