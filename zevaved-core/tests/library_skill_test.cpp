// One recorded skill's folder: rebinding it to its current content, setting a
// file's executable flag, reading its current bundle and exporting it.
#include "library_fixture.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_core/db.h"
#include "zevaved_platform/root.h"

namespace zevaved_core {
namespace {

using namespace library;
using testing::EventRow;
using testing::failure;
using testing::LibraryTest;
using testing::read_bytes;
using zevaved_platform::Root;
namespace fs = std::filesystem;

class Skill : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    make_skill(lib / "s", {{"scripts/run.sh", "echo hi\n"}, {"notes.txt", "n"}});
    id = adopt(lib, "s");
  }
  std::string id;
};

TEST_F(Skill, RebindMakesTheCurrentContentTheRecord) {
  const std::string first = one("SELECT bundle_hash FROM skills");
  testing::write_file(lib / "s" / "extra.md", "more");
  auto report = eng().rebind_skill(id);
  ASSERT_TRUE(report.has_value()) << report.error().text();
  EXPECT_EQ(report->state, ReportState::Present);
  EXPECT_EQ(report->local_id, id);
  EXPECT_EQ(report->name, "s");
  EXPECT_NE(report->bundle_hash, first);
  EXPECT_EQ(report->recorded_hash, report->bundle_hash);
  EXPECT_EQ(report->files.size(), 4u);
  EXPECT_EQ(one("SELECT bundle_hash FROM skills"), *report->bundle_hash);
  EXPECT_EQ(one("SELECT COUNT(*) FROM skill_files"), "4");
  const std::string witness = Root::open(lib).value().child_identity("s").value()->text();
  EXPECT_EQ(events().back(), (EventRow{id, "skill_rebound", std::nullopt, witness}));

  // A second rebind changes nothing but the time and writes another event.
  ASSERT_TRUE(eng().rebind_skill(id).has_value());
  EXPECT_EQ(one("SELECT COUNT(*) FROM identity_events WHERE kind = 'skill_rebound'"), "2");
  EXPECT_EQ(one("SELECT bundle_hash FROM skills"), *report->bundle_hash);
}

TEST_F(Skill, RebindAfterAnAcceptedReplacementRestoresTheWitness) {
  ASSERT_TRUE(eng().db().run("UPDATE skills SET identity = '-'").has_value());
  ASSERT_TRUE(eng().rebind_skill(id).has_value());
  auto reports = eng().scan_library(lib).value();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].state, ReportState::Present);
}

TEST_F(Skill, RebindRefusals) {
  EXPECT_EQ(failure(eng().rebind_skill("nope")), "invalid input: unknown skill nope");
  const std::string before = one("SELECT updated_at || identity FROM skills");
  fs::remove_all(lib / "s");
  EXPECT_EQ(failure(eng().rebind_skill(id)), "review is stale: s is not in " + lib.string());
  EXPECT_EQ(one("SELECT updated_at || identity FROM skills"), before);
  recreate(lib);
  EXPECT_EQ(failure(eng().rebind_skill(id)),
            "review is stale: " + lib.string() + " was replaced; rebind the root first (`roots rebind`)");
  fs::remove_all(lib);
  EXPECT_EQ(failure(eng().rebind_skill(id)).rfind("review is stale: " + lib.string() + ": ", 0), 0u);
  leave_open_operation();
  EXPECT_EQ(eng().rebind_skill(id).error().kind(), ErrorKind::RecoveryRequired);
}

TEST_F(Skill, SetExecutableChangesTheFileAndItsRecord) {
  auto on = eng().set_executable(lib, "s", "scripts/run.sh", true);
  ASSERT_TRUE(on.has_value()) << on.error().text();
  EXPECT_NE(on->before, on->after);
  EXPECT_EQ(mode_of(lib / "s" / "scripts" / "run.sh"), 0755u);
  EXPECT_EQ(one("SELECT executable FROM skill_files WHERE path = 'scripts/run.sh'"), "1");
  EXPECT_EQ(events().back(), (EventRow{id, "executable_set", "scripts/run.sh", "on"}));
  // The recorded hash is the adoption's: the skill now reads as modified.
  EXPECT_EQ(one("SELECT bundle_hash FROM skills"), on->before);

  // Setting a flag the file already has still records it.
  auto again = eng().set_executable(lib, "s", "scripts/run.sh", true);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->before, again->after);
  EXPECT_EQ(again->after, on->after);
  EXPECT_EQ(one("SELECT COUNT(*) FROM identity_events WHERE kind = 'executable_set'"), "2");

  auto off = eng().set_executable(lib, "s", "scripts/run.sh", false);
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ(off->after, on->before);
  EXPECT_EQ(mode_of(lib / "s" / "scripts" / "run.sh"), 0644u);
  EXPECT_EQ(events().back(), (EventRow{id, "executable_set", "scripts/run.sh", "off"}));
}

TEST_F(Skill, SetExecutableRefusals) {
  EXPECT_EQ(failure(eng().set_executable(lib, "s", "scripts", true)), "invalid input: scripts is not a file of s");
  EXPECT_EQ(failure(eng().set_executable(lib, "s", "nope", true)), "invalid input: nope is not a file of s");
  make_skill(lib / "t");
  EXPECT_EQ(failure(eng().set_executable(lib, "t", "SKILL.md", true)),
            "invalid input: t has no local identity; `library adopt` it first");
  make_skill(dir / "elsewhere" / "u");
  EXPECT_EQ(failure(eng().set_executable(dir / "elsewhere", "u", "SKILL.md", true)),
            "invalid input: " + (dir / "elsewhere").string() + " has no recorded skills");
  const std::string not_recorded = "review is stale: s is not the folder recorded; see `library scan`";
  ASSERT_TRUE(eng().db().run("UPDATE skills SET identity = '-'").has_value());
  EXPECT_EQ(failure(eng().set_executable(lib, "s", "SKILL.md", true)), not_recorded);
  ASSERT_TRUE(eng().rebind_skill(id).has_value());
  fs::remove_all(lib / "s");
  EXPECT_EQ(failure(eng().set_executable(lib, "s", "SKILL.md", true)), not_recorded);
  EXPECT_EQ(one("SELECT COUNT(*) FROM identity_events WHERE kind = 'executable_set'"), "0");
}

TEST_F(Skill, CurrentBundleRefusesEntriesTheAdmissionRulesRefuse) {
  testing::write_file(lib / "s" / ".git" / "HEAD", "ref");
  auto current = eng().current_bundle_reporting(lib, "s");
  ASSERT_TRUE(current.has_value()) << current.error().text();
  EXPECT_EQ(current->ignored, std::vector<std::string>{".git"});
  EXPECT_EQ(current->bundle.manifest().entries().size(), 3u);

  testing::write_file(lib / "s" / "scripts" / ".env", "SECRET=1");
  auto refused = eng().current_bundle_reporting(lib, "s");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(),
            "invalid input: Can't sync: scripts/.env isn't supported. Remove it or move the skill.");
  EXPECT_EQ(refused.error().reason(), Reason::UnsupportedEntry);
  EXPECT_EQ(failure(eng().export_(lib, "s", dir / "out")), refused.error().text());
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(Skill, ExportWritesTheCanonicalManifestAndFlatFiles) {
  ASSERT_TRUE(eng().set_executable(lib, "s", "scripts/run.sh", true).has_value());
  ::umask(022);
  const fs::path out = dir / "out";
  auto exported = eng().export_(lib, "s", out);
  ASSERT_TRUE(exported.has_value()) << exported.error().text();
  const auto& manifest = exported->manifest();
  EXPECT_EQ(read_bytes(out / "manifest.json"), manifest.canonical_bytes());
  EXPECT_EQ(mode_of(out), 0755u);
  EXPECT_EQ(mode_of(out / "files"), 0755u);

  // Entries sorted by path bytes: SKILL.md, notes.txt, scripts/run.sh.
  ASSERT_EQ(manifest.entries().size(), 3u);
  EXPECT_EQ(manifest.entries()[2].path, "scripts/run.sh");
  EXPECT_TRUE(manifest.entries()[2].executable);
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < 3; ++i) {
    const fs::path file = out / "files" / std::to_string(i);
    EXPECT_EQ(mode_of(file), 0644u) << file;
    contents.push_back(read_bytes(file));
  }
  EXPECT_EQ(contents[2], "echo hi\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(out / "files"), fs::directory_iterator()), 3);

  // Read back, the export is the same bundle as the skill.
  auto read_manifest = zevaved_contracts::Manifest::from_json(read_bytes(out / "manifest.json"));
  ASSERT_TRUE(read_manifest.has_value());
  auto bundle = zevaved_contracts::Bundle::make(std::move(*read_manifest), std::move(contents));
  ASSERT_TRUE(bundle.has_value());
  EXPECT_EQ(bundle->hash(), exported->hash());
  EXPECT_EQ(bundle->hash(), eng().current_bundle_reporting(lib, "s").value().bundle.hash());

  // An existing folder, or one whose parent is missing, is refused before
  // anything is written.
  EXPECT_EQ(failure(eng().export_(lib, "s", out)),
            "invalid input: " + out.string() + " (must not exist yet): File exists (os error 17)");
  EXPECT_EQ(failure(eng().export_(lib, "s", dir / "no" / "out")),
            "invalid input: " + (dir / "no" / "out").string() + ": its parent folder does not exist");
}

}  // namespace
}  // namespace zevaved_core
