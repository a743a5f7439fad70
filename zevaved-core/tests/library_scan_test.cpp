// Scanning a library root into skill reports and adopting skill folders: the
// seven states, renames found by witness, and what a scan may write.
#include "library_fixture.h"
#include "zevaved_core/db.h"
#include "zevaved_platform/root.h"

namespace zevaved_core {
namespace {

using namespace library;
using testing::EventRow;
using testing::failure;
using testing::LibraryTest;
using zevaved_platform::Root;
namespace fs = std::filesystem;

class Scan : public LibraryTest {
 protected:
  std::vector<SkillReport> scan() {
    auto reports = eng().scan_library(lib);
    EXPECT_TRUE(reports.has_value()) << reports.error().text();
    return reports.value_or(std::vector<SkillReport>{});
  }
  // "name state" per report, with the former name of a renamed skill.
  std::vector<std::string> summary() {
    std::vector<std::string> lines;
    for (const auto& r : scan()) {
      std::string line = r.name + " " + std::string(state_text(r.state));
      if (r.renamed_from) line += " from " + *r.renamed_from;
      lines.push_back(line);
    }
    return lines;
  }
  using Lines = std::vector<std::string>;
};

TEST_F(Scan, UnrecordedRootListsOnlyRealSkillFoldersAndWritesNothing) {
  make_skill(lib / "good", {{"bin/run.sh", "echo"}});
  make_skill(lib / ".hidden");
  testing::write_file(lib / "loose.md", "x");
  fs::create_directories(lib / "no-skill-md");
  fs::create_directories(lib / "md-is-folder" / "SKILL.md");
  make_skill(lib / "md-is-link-target");
  fs::create_directories(lib / "md-is-link");
  fs::create_symlink(lib / "md-is-link-target" / "SKILL.md", lib / "md-is-link" / "SKILL.md");
  fs::create_directory_symlink(lib / "good", lib / "link-to-good");
  make_skill(lib / "bad\xff");

  auto reports = scan();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].name, "good");
  EXPECT_EQ(reports[0].state, ReportState::Unadopted);
  EXPECT_EQ(reports[0].bundle_hash, Root::open(lib).value().read_bundle_reporting("good").value().bundle.hash());
  EXPECT_EQ(reports[0].local_id, std::nullopt);
  EXPECT_TRUE(reports[0].files.empty());
  EXPECT_EQ(reports[1].name, "md-is-link-target");
  EXPECT_EQ(one("SELECT COUNT(*) FROM roots"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM skills"), "0");
}

TEST_F(Scan, AdoptedSkillIsPresentThenModifiedWhileItsRecordedHashStays) {
  make_skill(lib / "s", {{"run.sh", "echo 1"}});
  fs::permissions(lib / "s" / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  auto adopted = eng().adopt(lib, "s");
  ASSERT_TRUE(adopted.has_value()) << adopted.error().text();
  EXPECT_EQ(adopted->state, ReportState::Present);
  ASSERT_TRUE(adopted->bundle_hash.has_value());
  EXPECT_EQ(adopted->recorded_hash, adopted->bundle_hash);
  EXPECT_EQ(adopted->files, (std::vector<FileReport>{{"SKILL.md", false, ExecutableSource::Disk},
                                                     {"run.sh", true, ExecutableSource::Disk}}));
  const std::string id = *adopted->local_id;
  EXPECT_EQ(one("SELECT origin FROM skills"), "adopted");
  EXPECT_EQ(one("SELECT executable FROM skill_files WHERE path = 'run.sh'"), "1");
  EXPECT_EQ(events().back(),
            (EventRow{id, "skill_adopted", std::nullopt, Root::open(lib).value().child_identity("s").value()->text()}));

  auto present = scan();
  ASSERT_EQ(present.size(), 1u);
  EXPECT_EQ(present[0].state, ReportState::Present);
  EXPECT_EQ(present[0].bundle_hash, adopted->bundle_hash);
  EXPECT_EQ(present[0].files, adopted->files);

  // New content: a file replaced by a new node, and one more file.
  fs::remove(lib / "s" / "run.sh");
  testing::write_file(lib / "s" / "run.sh", "echo 2");
  testing::write_file(lib / "s" / "notes.txt", "n");
  auto modified = scan();
  ASSERT_EQ(modified.size(), 1u);
  EXPECT_EQ(modified[0].state, ReportState::Modified);
  EXPECT_NE(modified[0].bundle_hash, adopted->bundle_hash);
  EXPECT_EQ(modified[0].recorded_hash, adopted->bundle_hash);
  EXPECT_EQ(one("SELECT bundle_hash FROM skills"), *adopted->bundle_hash);
  EXPECT_EQ(one("SELECT COUNT(*) FROM skill_files"), "3");
  EXPECT_EQ(one("SELECT identity FROM skill_files WHERE path = 'run.sh'"),
            Root::open(lib).value().child_identity("s/run.sh").value()->text());
}

TEST_F(Scan, RenamedFolderIsFollowedByItsWitness) {
  make_skill(lib / "old");
  const std::string id = adopt(lib, "old");
  fs::rename(lib / "old", lib / "new");
  EXPECT_EQ(summary(), (Lines{"new renamed from old"}));
  EXPECT_EQ(one("SELECT name FROM skills"), "new");
  EXPECT_EQ(events().back(), (EventRow{id, "skill_renamed", "old", "new"}));
  // The next scan sees the new name as the recorded one.
  EXPECT_EQ(summary(), (Lines{"new present"}));

  // Renamed even while another folder took the old name.
  fs::rename(lib / "new", lib / "newer");
  make_skill(lib / "new");
  EXPECT_EQ(summary(), (Lines{"new unadopted", "newer renamed from new"}));
}

TEST_F(Scan, ReplacedMissingAndMovedFolders) {
  make_skill(lib / "copied");
  make_skill(lib / "recreated");
  make_skill(lib / "deleted");
  make_skill(lib / "moved");
  for (const char* name : {"copied", "recreated", "deleted", "moved"}) adopt(lib, name);
  fs::create_directory(dir / "other");

  // Replaced by a copy of itself: same content, another folder.
  fs::copy(lib / "copied", dir / "copy", fs::copy_options::recursive);
  fs::remove_all(lib / "copied");
  fs::rename(dir / "copy", lib / "copied");
  // Deleted and made again at once: the file system hands out the same inode
  // number, often within the same birth-time tick; the inode generation tells
  // the two apart.
  recreate(lib / "recreated");
  make_skill(lib / "recreated");
  fs::remove_all(lib / "deleted");
  fs::rename(lib / "moved", dir / "other" / "moved");

  EXPECT_EQ(summary(), (Lines{"copied replaced", "deleted missing", "moved missing", "recreated replaced"}));
  auto other = eng().scan_library(dir / "other").value();
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].state, ReportState::Unadopted);

  // Replaced, missing and unconfirmed skills are left as recorded.
  auto reports = scan();
  EXPECT_FALSE(reports[0].bundle_hash.has_value());
  EXPECT_TRUE(reports[0].files.empty());
  EXPECT_EQ(one("SELECT COUNT(*) FROM identity_events WHERE kind <> 'skill_adopted'"), "0");
}

TEST_F(Scan, UnknownWitnessNeedsARebindAndNoRenameIsSought) {
  make_skill(lib / "here");
  make_skill(lib / "gone");
  adopt(lib, "here");
  adopt(lib, "gone");
  ASSERT_TRUE(eng().db().run("UPDATE skills SET identity = '-'").has_value());
  fs::rename(lib / "gone", lib / "elsewhere");
  EXPECT_EQ(summary(), (Lines{"elsewhere unadopted", "gone missing", "here needs_rebind"}));
}

TEST_F(Scan, PresentSkillThatCannotBeScannedStaysPresentWithADetail) {
  make_skill(lib / "s");
  adopt(lib, "s");
  fs::create_symlink("SKILL.md", lib / "s" / "link");
  auto reports = scan();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].state, ReportState::Present);
  EXPECT_FALSE(reports[0].bundle_hash.has_value());
  EXPECT_EQ(reports[0].detail, "not portable: unsafe filesystem state: link is a link, reparse point or special file");
}

TEST_F(Scan, ReportsAreSortedByNameBytes) {
  for (const char* name : {"b", "B", "a", "C"}) make_skill(lib / name);
  adopt(lib, "b");
  adopt(lib, "C");
  EXPECT_EQ(summary(), (Lines{"B unadopted", "C present", "a unadopted", "b present"}));
}

TEST_F(Scan, ReplacedRootFailsTheScan) {
  add_root(lib);
  recreate(lib);
  auto refused = eng().scan_library(lib);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::ReviewStale);
  EXPECT_NE(refused.error().message().find("is not the folder zevaved recorded there"), std::string::npos);
}

TEST_F(Scan, RenameOntoAnotherRecordedNameFailsOnTheUniqueName) {
  make_skill(lib / "a");
  make_skill(lib / "b");
  adopt(lib, "a");
  adopt(lib, "b");
  fs::remove_all(lib / "b");
  fs::rename(lib / "a", lib / "b");
  auto failed = eng().scan_library(lib);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ErrorKind::Internal);
  EXPECT_EQ(failed.error().message().rfind("state database: ", 0), 0u);
}

// A scan's writes (renames, file refreshes) and a batch of adoptions are one
// flushed commit each, however many folders the root holds.
TEST_F(Scan, ScanOfThousandsOfFoldersCommitsOnce) {
  constexpr int kFolders = 2000;
  constexpr int kEvery = 10;  // every tenth folder is recorded
  for (int i = 0; i < kFolders; ++i) make_skill(lib / ("skill-" + std::to_string(i)));
  {
    auto batch = Transaction::begin(eng().db());
    ASSERT_TRUE(batch.has_value());
    const auto before = db_hooks::commits();
    for (int i = 0; i < kFolders; i += kEvery) adopt(lib, "skill-" + std::to_string(i));
    EXPECT_EQ(db_hooks::commits(), before);  // adoptions are savepoints of the batch
    ASSERT_TRUE(batch->commit());
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM skills"), std::to_string(kFolders / kEvery));
  fs::rename(lib / "skill-0", lib / "renamed-0");

  const auto before = db_hooks::commits();
  const auto reports = scan();
  EXPECT_LE(db_hooks::commits() - before, 1u);
  ASSERT_EQ(reports.size(), static_cast<std::size_t>(kFolders));
  EXPECT_EQ(reports[0].name, "renamed-0");
  EXPECT_EQ(reports[0].state, ReportState::Renamed);
  EXPECT_EQ(one("SELECT name FROM skills WHERE name NOT LIKE 'skill-%'"), "renamed-0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM skill_files"), std::to_string(kFolders / kEvery));
}

TEST_F(Scan, AdoptionRefusals) {
  make_skill(lib / "s");
  fs::create_directories(lib / "plain");
  EXPECT_EQ(failure(eng().adopt(lib, "plain")),
            "invalid input: " + (lib / "plain").string() + " is not a skill folder (no SKILL.md)");
  // A name that is not one folder directly in the root says so.
  for (std::string_view name : {"s/..", "../s", "", "."})
    EXPECT_EQ(failure(eng().adopt(lib, name)),
              "invalid input: the folder name must be a plain name (one folder directly in the root), not \"" +
                  std::string(name) + "\"")
        << name;
  EXPECT_EQ(failure(eng().adopt(dir / "none", "s")).rfind("invalid input: " + (dir / "none").string() + ": ", 0), 0u);
  adopt(lib, "s");
  EXPECT_EQ(failure(eng().adopt(lib, "s")), "review is stale: s already has a local identity; see `library scan`");

  // Names are compared, not witnesses: a renamed recorded folder is adopted again.
  fs::rename(lib / "s", lib / "t");
  EXPECT_TRUE(eng().adopt(lib, "t").has_value());

  // A root held by an active collection placement is not a library root.
  const fs::path placed = dir / "placed";
  make_skill(placed / "p");
  ASSERT_TRUE(bind_root(eng(), Root::open(placed).value(), kManagedKind).has_value());
  ASSERT_TRUE(eng().db()
                  .run("INSERT INTO managed_placements (path, account_id, device_id, group_id, collection_id, active, "
                       "updated_at) VALUES (?1, 'a', 'd', 'g', 'c', 1, 0)",
                       placed.string())
                  .has_value());
  EXPECT_EQ(failure(eng().adopt(placed, "p")),
            "review is stale: " + placed.string() + " is a managed collection placement and cannot also be a library root");

  leave_open_operation();
  EXPECT_EQ(eng().adopt(lib, "t").error().kind(), ErrorKind::RecoveryRequired);
}

TEST_F(Scan, AdoptingAnUnscannableFolderRecordsItWithoutHashOrFiles) {
  make_skill(lib / "s");
  fs::create_symlink("SKILL.md", lib / "s" / "link");
  auto report = eng().adopt(lib, "s");
  ASSERT_TRUE(report.has_value()) << report.error().text();
  EXPECT_EQ(report->state, ReportState::Present);
  EXPECT_FALSE(report->bundle_hash.has_value());
  EXPECT_FALSE(report->recorded_hash.has_value());
  EXPECT_EQ(report->detail, "not portable: unsafe filesystem state: link is a link, reparse point or special file");
  EXPECT_EQ(one("SELECT bundle_hash FROM skills"), "NULL");
  EXPECT_EQ(one("SELECT COUNT(*) FROM skill_files"), "0");
  EXPECT_EQ(one("SELECT kind FROM roots"), "library");
}

}  // namespace
}  // namespace zevaved_core
