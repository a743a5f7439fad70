// Installing new skills: from a document, a folder or a bundle, into the user
// scope or a project's, linked for the chosen agents; the checks that refuse
// before anything is written; rollback of a failure inside the journal;
// interruptions at every journal moment undone by recovery; and the copy and
// bundle writers that never follow a link out of the skill folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "../src/install/bundle_write.h"
#include "journal_support.h"
#include "kill_points.h"
#include "zevaved_core/skills/document.h"
#include "zevaved_core/skills/install_skill.h"
#include "zevaved_core/library/listing.h"
#include "zevaved_core/names/names.h"
#include "zevaved_core/skills/skill_meta.h"
#include "zevaved_core/sync/base64.h"
#include "zevaved_platform/fault.h"
#include "zevaved_platform/root.h"

namespace zevaved_core::testing {
namespace {

namespace json = zevaved_contracts::json;
namespace ops = manage::ops;
namespace origin = manage::origin;
using manage::Agents;
using manage::InstalledSkill;
using manage::Layout;
using manage::NewSkill;
using manage::NewSkillOrigin;
using manage::PathLess;
using manage::Skill;
using manage::SkillMeta;
using manage::kAlreadyExists;
using manage::kDiffersOnlyByCase;
using manage::kDocumentUnreadable;
using manage::kFolderHasLinks;
using manage::kManagedNeedsPersonalCopy;
using manage::kNameWithoutLetters;
using manage::kNeedsSkillMd;
using manage::kNoAgentChosen;

const std::string kInstallDoc = "---\nname: My Skill\ndescription: does things\n---\nBody\n";

class InstallSkill : public JournalFixture {
 protected:
  fs::path home() const { return lib() / "home"; }
  fs::path shared() const { return home() / ".agents/skills"; }
  fs::path config() const { return ops::codex_config_path(home()); }

  NewSkill document_skill(std::string name, Agents agents = {true, true}) {
    return NewSkill{origin::Document{}, std::move(name), kInstallDoc, std::nullopt, std::nullopt, agents};
  }
  std::expected<InstalledSkill, Error> install(NewSkill skill) { return engine().install_skill(home(), std::move(skill)); }

  std::int64_t count(const std::string& sql) {
    auto stmt = engine().db().prepare(sql).value();
    EXPECT_TRUE(stmt.step().value_or(false));
    return stmt.column_int(0);
  }
  // Files, links and the state rows an install adds.
  std::string snapshot() {
    return journal::tree_listing(lib()).value() + " skills:" + std::to_string(count("SELECT COUNT(*) FROM skills")) +
           " roots:" + std::to_string(count("SELECT COUNT(*) FROM roots")) +
           " files:" + std::to_string(count("SELECT COUNT(*) FROM skill_files")) +
           " meta:" + std::to_string(count("SELECT COUNT(*) FROM skill_meta")) +
           " journals:" + std::to_string(rows());
  }
  SkillMeta meta_of(const std::string& id) { return engine().skill_meta(id).value(); }
  std::string decoded(const json::Value& baseline, std::string_view path) {
    const json::Value* v = baseline.find(path);
    return v && v->is_string() ? sync::base64::decode(v->as_string()).value_or("<bad>") : "<none>";
  }
};

TEST_F(InstallSkill, BothAgentsOnShowInTheListingAndTheAgentsFolders) {
  auto made = install(document_skill("My Skill"));
  ASSERT_TRUE(made) << made.error().text();
  const fs::path skill = shared() / "my-skill";
  EXPECT_EQ(made->folder, skill);
  EXPECT_EQ(slurp(skill / "SKILL.md"), kInstallDoc);
  EXPECT_EQ(entries(skill), std::vector<std::string>{"SKILL.md"});
  EXPECT_EQ(fs::read_symlink(home() / ".claude/skills/my-skill"), skill);
  EXPECT_EQ(fs::read_symlink(home() / ".codex/skills/my-skill"), skill);
  EXPECT_FALSE(fs::exists(config()));  // Codex on needs no entry
  EXPECT_EQ(entries(shared()), std::vector<std::string>{"my-skill"});  // no staging left
  EXPECT_EQ(rows(), 0u);

  const SkillMeta meta = meta_of(made->local_id);
  EXPECT_EQ(meta.agents, Agents({true, true}).serialize());
  ASSERT_TRUE(meta.source && meta.source->find("importedAt"));
  EXPECT_EQ(meta.source->as_object().size(), 1u);
  EXPECT_FALSE(meta.baseline);

  auto listing = engine().list_library(Layout(home()), {});
  ASSERT_TRUE(listing) << listing.error().text();
  ASSERT_EQ(listing->skills.size(), 1u);
  const Skill& listed = listing->skills[0];
  EXPECT_EQ(listed.localId, made->local_id);
  EXPECT_EQ(listed.name, "My Skill");
  EXPECT_EQ(listed.folder, skill);
  EXPECT_EQ(listed.agents, (std::set<std::string>{"claude", "codex"}));
  EXPECT_EQ(listed.scopes, (std::set<std::string>{"User"}));
  EXPECT_EQ(listed.location, (std::set<fs::path, PathLess>{skill, home() / ".claude/skills/my-skill",
                                                           home() / ".codex/skills/my-skill"}));
}

TEST_F(InstallSkill, RefusalsBeforeTheJournalChangeNothing) {
  write_file(shared() / "taken/SKILL.md", kInstallDoc);
  write_file(shared() / "Cased/SKILL.md", kInstallDoc);
  fs::create_directories(home() / ".claude/skills");
  fs::create_symlink(home() / "nowhere", home() / ".claude/skills/dangling");
  write_file(lib() / "linked/SKILL.md", kInstallDoc);
  fs::create_symlink(lib() / "linked/SKILL.md", lib() / "linked/alias.md");

  auto with_origin = [&](NewSkillOrigin from, std::optional<std::string> document) {
    NewSkill s = document_skill("Fine");
    s.origin = std::move(from);
    s.document = std::move(document);
    return s;
  };
  struct Case {
    NewSkill skill;
    ErrorKind kind;
    std::string message;
  } cases[] = {
      {document_skill("!!!"), ErrorKind::InvalidInput, std::string(kNameWithoutLetters)},
      {document_skill("Fine", {false, false}), ErrorKind::InvalidInput, std::string(kNoAgentChosen)},
      {document_skill("Taken"), ErrorKind::NameTaken, (shared() / "taken").string() + std::string(kAlreadyExists)},
      {document_skill("cased"), ErrorKind::NameTaken,
       (shared() / "Cased").string() + " differs from cased" + std::string(kDiffersOnlyByCase)},
      {document_skill("Dangling"), ErrorKind::NameTaken,
       (home() / ".claude/skills/dangling").string() + std::string(kAlreadyExists)},
      {with_origin(origin::Document{}, "no front matter"), ErrorKind::InvalidInput, std::string(kDocumentUnreadable)},
      {with_origin(origin::Document{}, std::nullopt), ErrorKind::InvalidInput, std::string(kNeedsSkillMd)},
      {with_origin(origin::Folder{lib() / "linked"}, std::nullopt), ErrorKind::InvalidInput,
       std::string(kFolderHasLinks)},
      {document_skill(std::string(65, 'a')), ErrorKind::InvalidInput,
       "the folder name is longer than 64 bytes; choose a shorter name"},
  };
  for (auto& c : cases) {
    const std::string before = snapshot();
    auto r = install(std::move(c.skill));
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().text();
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(snapshot(), before) << c.message;
  }
}

TEST_F(InstallSkill, FolderOriginIsCopiedWithItsModesAndProvenance) {
  const fs::path from = lib() / "origin";
  write_file(from / "SKILL.md", kInstallDoc);
  write_file(from / "scripts/run.sh", "#!/bin/sh\n");
  write_file(from / "private.txt", "p");
  ::chmod((from / "scripts/run.sh").c_str(), 0755);
  ::chmod((from / "private.txt").c_str(), 0600);
  ::chmod((from / "SKILL.md").c_str(), 0640);

  // The document given equals the origin's: SKILL.md is the copy itself.
  NewSkill request{origin::Folder{from}, "Copied", kInstallDoc, std::nullopt, std::nullopt, Agents{true, false}};
  auto made = install(std::move(request));
  ASSERT_TRUE(made) << made.error().text();
  const fs::path skill = shared() / "copied";
  EXPECT_EQ(journal::tree_listing(skill).value(), journal::tree_listing(from).value());
  EXPECT_EQ(mode_bits(skill / "scripts/run.sh"), 0755u);
  EXPECT_EQ(mode_bits(skill / "private.txt"), 0600u);
  EXPECT_EQ(mode_bits(skill / "SKILL.md"), 0640u);
  // The user scope's Codex folder gets its link whatever the choice; the
  // entry is what switches the skill off.
  EXPECT_EQ(fs::read_symlink(home() / ".codex/skills/copied"), skill);
  EXPECT_EQ(ops::parse_codex_config(slurp(config()), home(), skill / "SKILL.md").value(), false);

  const SkillMeta meta = meta_of(made->local_id);
  EXPECT_EQ(meta.agents, Agents({true, false}).serialize());
  ASSERT_TRUE(meta.source);
  EXPECT_EQ(*meta.source->find("source"), json::Value(from.string()));
  ASSERT_TRUE(meta.baseline);
  EXPECT_EQ(decoded(*meta.baseline, "SKILL.md"), kInstallDoc);
  EXPECT_EQ(decoded(*meta.baseline, "scripts/run.sh"), "#!/bin/sh\n");
  EXPECT_EQ(meta.baseline->as_object().size(), 3u);

  // Another document than the origin's replaces the copied SKILL.md.
  NewSkill renamed{origin::Folder{from}, "Second", "---\nname: Second\ndescription: d\n---\n", std::nullopt,
                   json::Value(json::Object{{"source", nullptr}, {"kind", "folder"}}), Agents{true, true}};
  auto second = install(std::move(renamed));
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(slurp(shared() / "second/SKILL.md"), "---\nname: Second\ndescription: d\n---\n");
  const SkillMeta second_meta = meta_of(second->local_id);
  EXPECT_EQ(*second_meta.source->find("source"), json::Value(from.string()));
  EXPECT_EQ(*second_meta.source->find("kind"), json::Value("folder"));
}

TEST_F(InstallSkill, BundleOriginWritesItsFilesWithTheirFlags) {
  auto bundle = zevaved_contracts::Bundle::from_files({{"SKILL.md", kInstallDoc, false},
                                                       {"bin/tool", "#!/bin/sh\n", true},
                                                       {"docs/a/b.md", "deep", false}});
  ASSERT_TRUE(bundle);
  NewSkill request{*bundle, "From Bundle", std::nullopt, std::nullopt, std::nullopt, Agents{false, true}};
  auto made = install(std::move(request));
  ASSERT_TRUE(made) << made.error().text();
  const fs::path skill = shared() / "from-bundle";
  EXPECT_EQ(slurp(skill / "SKILL.md"), kInstallDoc);
  EXPECT_EQ(slurp(skill / "docs/a/b.md"), "deep");
  EXPECT_EQ(mode_bits(skill / "bin/tool"), 0755u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(home() / ".claude/skills/from-bundle")));
  EXPECT_EQ(fs::read_symlink(home() / ".codex/skills/from-bundle"), skill);
  const SkillMeta meta = meta_of(made->local_id);
  ASSERT_TRUE(meta.baseline);
  EXPECT_EQ(decoded(*meta.baseline, "bin/tool"), "#!/bin/sh\n");
}

TEST_F(InstallSkill, DuplicateCarriesTheBaselineRenamedAndMayCopyFromAPlacement) {
  const fs::path placed = lib() / "placed";
  write_file(placed / "tool/SKILL.md", "---\nname: tool\ndescription: d\n---\n");
  ASSERT_TRUE(engine().db().run(
      "INSERT INTO managed_placements (path, account_id, device_id, group_id, collection_id, active, updated_at) "
      "VALUES (?1, 'a', 'd', 'g', 'c', 1, 0)",
      placed.string()));
  NewSkill plain{origin::Folder{placed / "tool"}, "Mine", std::nullopt, std::nullopt, std::nullopt, Agents{true, true}};
  auto refused = install(plain);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kManagedNeedsPersonalCopy);

  plain.copied_from = "no-such-skill";  // a copy without a recorded baseline
  auto made = install(plain);
  ASSERT_TRUE(made) << made.error().text();
  const SkillMeta meta = meta_of(made->local_id);
  ASSERT_TRUE(meta.baseline);
  EXPECT_EQ(decoded(*meta.baseline, "SKILL.md"), "---\nname: mine\ndescription: d\n---\n");

  // A recorded baseline travels with the next copy, renamed again.
  NewSkill again{origin::Folder{shared() / "mine"}, "Mine Again", std::nullopt, made->local_id, std::nullopt,
                 Agents{true, true}};
  auto copy = install(std::move(again));
  ASSERT_TRUE(copy) << copy.error().text();
  EXPECT_EQ(decoded(*meta_of(copy->local_id).baseline, "SKILL.md"), "---\nname: mine-again\ndescription: d\n---\n");
}

TEST_F(InstallSkill, ProjectScopeLinksOnlyClaudeAndSwitchesCodexOffInTheHomeConfiguration) {
  const fs::path project = home() / "work/repo";
  fs::create_directories(project / ".git");
  NewSkill request = document_skill("Project Tool", {true, false});
  auto made = engine().install_skill_in(home(), project, std::move(request));
  ASSERT_TRUE(made) << made.error().text();
  const fs::path skill = project / ".agents/skills/project-tool";
  EXPECT_EQ(made->folder, skill);
  EXPECT_EQ(fs::read_symlink(project / ".claude/skills/project-tool"), skill);
  EXPECT_FALSE(fs::exists(home() / ".codex/skills"));
  EXPECT_EQ(ops::parse_codex_config(slurp(config()), home(), skill / "SKILL.md").value(), false);

  // Claude's folder that is the shared library itself gets no link.
  const fs::path other = home() / "other";
  fs::create_directories(other / ".agents/skills");
  fs::create_directories(other / ".claude");
  fs::create_symlink(other / ".agents/skills", other / ".claude/skills");
  auto linked = engine().install_skill_in(home(), other, document_skill("Shared", {true, true}));
  ASSERT_TRUE(linked) << linked.error().text();
  EXPECT_EQ(entries(other / ".agents/skills"), std::vector<std::string>{"shared"});
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(other / ".agents/skills/shared")));
}

TEST_F(InstallSkill, FailureInsideTheJournalUndoesLinksFolderRowsAndRoot) {
  write_file(config(), "# mine\n");
  ASSERT_TRUE(engine().db().exec(
      "CREATE TRIGGER refuse_meta BEFORE INSERT ON skill_meta BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  const std::string before = snapshot();
  auto r = install(document_skill("My Skill", {true, false}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Internal);
  EXPECT_EQ(r.error().message(), "state database: refused");
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(slurp(config()), "# mine\n");
}

// A copied folder is on the disk before it is shown: when the one flush
// of the whole copy fails, the install fails with it and leaves nothing.
TEST_F(InstallSkill, ACopyWhoseFlushFailsIsUndone) {
  write_file(lib() / "origin/SKILL.md", kInstallDoc);
  for (int i = 0; i < 20; ++i) write_file(lib() / "origin/notes" / (std::to_string(i) + ".md"), "note");
  const std::string before = snapshot();
  zevaved_platform::fault::Scope faults;
  zevaved_platform::fault::inject(zevaved_platform::fault::Point::FlushVolume, EIO);
  auto r = install(NewSkill{origin::Folder{lib() / "origin"}, "Copied", std::nullopt, std::nullopt, std::nullopt,
                            Agents{true, false}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("Input/output error"), std::string::npos) << r.error().message();
  EXPECT_EQ(snapshot(), before);
}

// Interrupted at every journal moment, an install is undone by recovery: the
// library, the agents' folders, the configuration and the rows as before.
class InstallCrash : public InstallSkill {
 protected:
  void prepare() {
    close_engine();
    fs::remove_all(state());
    fs::remove_all(lib());
    write_file(lib() / "origin/SKILL.md", kInstallDoc);
    write_file(lib() / "origin/notes/a.txt", "a");
    write_file(shared() / "present/SKILL.md", kInstallDoc);
    write_file(config(), "# mine\n");
    open_engine();
  }
  bool run() {
    auto e = Engine::open(state());
    return e && e->install_skill(home(), NewSkill{origin::Folder{lib() / "origin"}, "Crash Test", std::nullopt,
                                                  std::nullopt, std::nullopt, Agents{true, false}});
  }
};

TEST_F(InstallCrash, InstallKilledAtEveryJournalMomentIsUndoneByRecovery) {
  prepare();
  const std::string before = snapshot();
  close_engine();
  int moments = 0;
  for (int k = 1;; ++k) {
    prepare();
    close_engine();
    if (!interrupted([&] { return run(); }, k)) break;
    moments = k;
    open_engine();
    auto lines = journal::recover_journals(engine());
    ASSERT_TRUE(lines) << lines.error().text();
    EXPECT_EQ(snapshot(), before) << "killed at moment " << k;
    close_engine();
  }
  // createDir, newTree, staging, fingerprint, rename, two links with their
  // folders, the Codex entry, the rows and the metadata.
  EXPECT_EQ(moments, 19);
  open_engine();
  EXPECT_TRUE(fs::exists(shared() / "crash-test/notes/a.txt"));
}

// The swap the copy must survive: the origin is checked, then a file in it
// becomes a link to something outside before the copy reaches it.
fs::path g_swap_file;
fs::path g_swap_target;
void swap_on_persist(std::string_view moment) {
  if (moment != "persisted" || g_swap_file.empty() || fs::is_symlink(g_swap_file)) return;
  fs::remove(g_swap_file);
  fs::create_symlink(g_swap_target, g_swap_file);
}

TEST_F(InstallSkill, LinkSwappedIntoTheOriginDuringTheCopyIsRefused) {
  write_file(lib() / "secret.txt", "outside the skill");
  write_file(lib() / "origin/SKILL.md", kInstallDoc);
  write_file(lib() / "origin/notes.txt", "harmless");
  write_file(shared() / "present/SKILL.md", kInstallDoc);  // the library root exists: the first stored step is the staging
  const std::string before_home = journal::tree_listing(home()).value();
  g_swap_file = lib() / "origin/notes.txt";
  g_swap_target = lib() / "secret.txt";
  zevaved_platform::fault::on_crash_point(&swap_on_persist);
  auto r = install(NewSkill{origin::Folder{lib() / "origin"}, "Swapped", std::nullopt, std::nullopt, std::nullopt,
                            Agents{true, true}});
  zevaved_platform::fault::on_crash_point(nullptr);
  g_swap_file.clear();
  ASSERT_TRUE(fs::is_symlink(lib() / "origin/notes.txt"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(r.error().message(), kFolderHasLinks);
  EXPECT_EQ(journal::tree_listing(home()).value(), before_home);
  EXPECT_EQ(rows(), 0u);
  EXPECT_TRUE(entries(journals()).empty());  // the partial copy was removed, not kept
}

TEST_F(InstallSkill, CopyRefusesLinksAndSpecialFilesAsItMeetsThem) {
  write_file(lib() / "outside.txt", "outside");
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> plant;
    std::string_view refusal;
  } cases[] = {
      {"link", [&](const fs::path& d) { fs::create_symlink(lib() / "outside.txt", d / "f"); }, journal::kLinkRefused},
      {"fifo", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "f").c_str(), 0600), 0); }, journal::kSpecialRefused},
  };
  for (const auto& c : cases) {
    const fs::path from = lib() / ("from-" + c.name);
    write_file(from / "SKILL.md", kInstallDoc);
    fs::create_directories(from / "sub");
    c.plant(from / "sub");
    auto copied = journal::copy_tree(from, lib() / ("to-" + c.name), journal::OtherEntries::Refuse);
    ASSERT_FALSE(copied) << c.name;
    EXPECT_EQ(copied.error().kind(), zevaved_platform::Error::Kind::Unsafe);
    EXPECT_EQ(copied.error().description(), c.refusal);
    EXPECT_FALSE(fs::exists(fs::symlink_status(lib() / ("to-" + c.name) / "sub/f")));
  }
}

TEST_F(InstallSkill, BundleFilesLandOnlyUnderTheirFolder) {
  struct Case {
    std::string path;
    bool plain;
  } cases[] = {{"SKILL.md", true},  {"a/b/c.md", true}, {"", false},       {"/abs", false},  {"a//b", false},
               {"./a", false},      {"a/../b", false},  {"a/..", false},   {"a\\b", false},  {"a/", false}};
  for (const auto& c : cases) EXPECT_EQ(install::detail::plain_relative(c.path), c.plain) << c.path;

  // A link where a parent folder is to be made is never followed.
  fs::create_directories(lib() / "staging");
  fs::create_directories(lib() / "elsewhere");
  fs::create_symlink(lib() / "elsewhere", lib() / "staging/docs");
  auto root = zevaved_platform::Root::open(lib() / "staging").value();
  auto bundle = zevaved_contracts::Bundle::from_files({{"SKILL.md", kInstallDoc, false}, {"docs/x.md", "x", false}}).value();
  EXPECT_FALSE(install::detail::write_bundle(root, "", bundle));
  EXPECT_TRUE(entries(lib() / "elsewhere").empty());
}

}  // namespace
}  // namespace zevaved_core::testing
