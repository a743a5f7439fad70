// Per-file replacement: the folder made to hold exactly the wanted files,
// and the fallback strategy of apply with its copy, restore and failures.
#include <sys/stat.h>

#include <cerrno>

#include "install_fixture.h"
#include "zevaved_core/install/per_file.h"
#include "zevaved_testsupport/write_temporary.h"

namespace zevaved_core::install {
namespace {

using testing::kNewSkill;
using zevaved_testsupport::leave_write_temporary;
using testing::kPriorSkill;
using testing::read_bytes;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;
namespace fault = zevaved_platform::fault;

ino_t inode(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The entries of a folder as "path" for files and "path/" for folders.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), dir).string();
    out.push_back(it->is_directory() ? rel + "/" : rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ReplaceFiles, FolderEndsHoldingExactlyTheWantedFiles) {
  const std::vector<Want> wants = {
      {"SKILL.md", "skill\n", false},
      {"a/b.txt", "b\n", false},
      {"run.sh", "#!/bin/sh\n", true},
      {"x", "x is a file now\n", false},
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> before;
  };
  const Case cases[] = {
      {"empty folder", [](const fs::path&) {}},
      {"a folder where a file is wanted",
       [](const fs::path& d) {
         write_file(d / "x" / "deep" / "inner.txt", "gone\n");
       }},
      {"a file where a folder is wanted", [](const fs::path& d) { write_file(d / "a", "a was a file\n"); }},
      {"unneeded folders, empty or with ignored entries or a killed write's temporary only",
       [](const fs::path& d) {
         fs::create_directories(d / "empty" / "nested");
         write_file(d / "junk" / ".DS_Store", "finder\n");
         fs::create_directories(d / "left");
         ASSERT_TRUE(leave_write_temporary(d / "left" / ".zevaved-0f8fad5b-d9cb-469f-a165-70867728950e.tmp", "unsaved\n"));
       }},
      {"files with other contents, a larger one and a wrong mode",
       [](const fs::path& d) {
         write_file(d / "SKILL.md", "skill\nand much more than wanted\n");
         write_file(d / "run.sh", "#!/bin/sh\n");
         write_file(d / "a" / "b.txt", "B\n");
       }},
      {"a leftover temporary of an earlier attempt",
       [](const fs::path& d) { write_file(d.parent_path() / "txn" / "put-1", "stale\n"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir lib;
    fs::create_directories(lib / "dest");
    fs::create_directories(lib / "txn");
    c.before(lib / "dest");
    auto root = zevaved_platform::Root::open(lib.path());
    ASSERT_TRUE(root.has_value());
    auto done = replace_files(*root, "dest", "txn", wants);
    ASSERT_TRUE(done.has_value()) << done.error().text();
    EXPECT_EQ(tree(lib / "dest"), (std::vector<std::string>{"SKILL.md", "a/", "a/b.txt", "run.sh", "x"}));
    for (const auto& w : wants) {
      EXPECT_EQ(read_bytes(lib / "dest" / w.path), w.contents) << w.path;
      EXPECT_EQ(fs::status(lib / "dest" / w.path).permissions(), w.executable ? fs::perms(0755) : fs::perms(0644));
    }
    EXPECT_EQ(tree(lib / "txn"), std::vector<std::string>{});
  }
}

TEST(ReplaceFiles, OnlyDifferingFilesAreRewritten) {
  TempDir lib;
  write_file(lib / "dest" / "same.md", "same\n");
  write_file(lib / "dest" / "other.md", "old\n");
  fs::create_directories(lib / "txn");
  const ino_t same = inode(lib / "dest" / "same.md");
  const ino_t other = inode(lib / "dest" / "other.md");
  auto root = zevaved_platform::Root::open(lib.path());
  ASSERT_TRUE(root.has_value());
  // The temporary is named for the want's position: "put-1" here, watched
  // as it is renamed into place.
  bool saw_put_1 = false;
  fault::Scope faults;
  fault::on(fault::Point::Replace, [&] { saw_put_1 = fs::exists(lib / "txn" / "put-1"); });
  const std::vector<Want> wants = {{"same.md", "same\n", false}, {"other.md", "new\n", false}};
  ASSERT_TRUE(replace_files(*root, "dest", "txn", wants).has_value());
  EXPECT_TRUE(saw_put_1);
  EXPECT_EQ(inode(lib / "dest" / "same.md"), same);
  EXPECT_NE(inode(lib / "dest" / "other.md"), other);
  EXPECT_EQ(read_bytes(lib / "dest" / "other.md"), "new\n");
}

class PerFile : public testing::InstallTest {
 protected:
  void SetUp() override {
    InstallTest::SetUp();
    write_folder(destination(), kPriorSkill);
    prior_ = digest(destination());
    review_id_ = review().review_id;
    // The fallback runs only when there is no exchange and the destination
    // cannot be renamed aside.
    fault::inject(fault::Point::RenameExchange, EINVAL);
    fault::inject(fault::Point::RenameNoReplace, EBUSY);
  }
  std::string txn() { return std::string(kTxnPrefix) + one("SELECT op_id FROM operations"); }

  std::string prior_;
  std::string review_id_;
};

TEST_F(PerFile, FailureMidwayPutsThePriorFilesBack) {
  // The second file put in place fails.
  fault::inject(fault::Point::Replace, EIO, 1);
  auto failed = engine().apply_install(review_id_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ErrorKind::Internal);
  EXPECT_EQ(digest(destination()), prior_);
  EXPECT_EQ(one("SELECT phase FROM operations"), "rolled_back");
  EXPECT_EQ(one("SELECT detail FROM operations"), "per-file replacement stopped: " + failed.error().text());
  EXPECT_TRUE(transaction_folders().empty());
  EXPECT_EQ(one("SELECT state FROM reviews"), "open");
}

TEST_F(PerFile, FailedRestoreKeepsThePriorCopyForAPerson) {
  fault::inject(fault::Point::Replace, EIO, 1, 100);
  auto failed = engine().apply_install(review_id_);
  ASSERT_FALSE(failed.has_value());
  const fs::path old = lib_.path() / txn() / "old";
  EXPECT_EQ(failed.error().kind(), ErrorKind::RecoveryRequired);
  EXPECT_TRUE(failed.error().message().starts_with("per-file replacement stopped (internal error: replace "))
      << failed.error().message();
  EXPECT_NE(failed.error().message().find(") and restoring the prior files failed (internal error: replace "),
            std::string::npos);
  EXPECT_TRUE(failed.error().message().ends_with("); the prior version is kept in " + old.string()));
  EXPECT_EQ(one("SELECT phase FROM operations"), "recovery_required");
  EXPECT_EQ(digest(old), prior_);
}

TEST_F(PerFile, CopyFailureRollsBack) {
  // Staging writes three files; the fourth write is the first of the copy.
  fault::inject(fault::Point::Write, EIO, 3);
  auto failed = engine().apply_install(review_id_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(one("SELECT phase FROM operations"), "rolled_back");
  EXPECT_EQ(one("SELECT detail FROM operations"), "copying the prior version failed: " + failed.error().text());
  EXPECT_EQ(digest(destination()), prior_);
  EXPECT_TRUE(transaction_folders().empty());
}

TEST_F(PerFile, DestinationChangedWhileCopyingIsStale) {
  // Staging makes four folders; the fifth is "<txn>/old", where the copy
  // begins. Another program edits the destination right then.
  int made = 0;
  fault::on(fault::Point::Mkdir, [&] {
    if (++made == 5) write_file(destination() / "old.md", "edited meanwhile\n");
  });
  auto failed = engine().apply_install(review_id_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "review is stale: the destination changed after it was reviewed");
  EXPECT_EQ(one("SELECT detail FROM operations"), "the destination changed while it was being copied");
  EXPECT_EQ(one("SELECT phase FROM operations"), "rolled_back");
  EXPECT_EQ(read_bytes(destination() / "old.md"), "edited meanwhile\n");
}

TEST_F(PerFile, SuccessRecordsTheFileByFileSwap) {
  auto outcome = engine().apply_install(review_id_);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text();
  EXPECT_EQ(digest(destination()), digest_of(kNewSkill));
  EXPECT_EQ(one("SELECT detail FROM operation_events WHERE phase = 'swapped'"), "replaced file by file");
  EXPECT_EQ(digest(state_.path() / "recovery" / outcome->op_id), prior_);
}

}  // namespace
}  // namespace zevaved_core::install
