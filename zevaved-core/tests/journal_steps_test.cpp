// The step writers of skill operations on a real state database and real
// files: what each records and stores before it acts, what a failure leaves,
// and that rollback undoes what they did.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "temp_dir.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/journal/journal_steps.h"
#include "zevaved_platform/folder_lock.h"

namespace zevaved_core::manage::journal {
namespace {

using zevaved_core::testing::read_bytes;
using zevaved_core::testing::TempDir;
using zevaved_core::testing::write_file;
namespace json = zevaved_contracts::json;

class SkillJournalSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Engine::open(dir / "state");
    ASSERT_TRUE(opened) << opened.error().text();
    engine.emplace(std::move(*opened));
    work = fs::canonical(dir.path()) / "work";
    fs::create_directories(work);
    auto begun = begin(*engine, "Rename skill");
    ASSERT_TRUE(begun) << begun.error().text();
    journal.emplace(std::move(*begun));
  }

  // The record as the database holds it.
  JournalRecord stored() {
    auto stmt = engine->db().prepare("SELECT document FROM file_journals WHERE journal_id = ?1");
    EXPECT_TRUE(stmt && stmt->bind(1, journal->record.id) && stmt->step().value_or(false));
    auto record = decode_journal_record(stmt ? stmt->column_text(0) : "");
    EXPECT_TRUE(record) << record.error().text();
    return record ? *record : JournalRecord{};
  }

  std::string setting(const char* key) {
    auto stmt = engine->db().prepare("SELECT value FROM settings WHERE key = ?1");
    if (!stmt || !stmt->bind(1, key) || !stmt->step().value_or(false)) return "<none>";
    return stmt->column_text(0);
  }

  // Writes `path` inside the folder `skill` under that folder's lock, as
  // every writer of a skill does.
  std::expected<void, Error> write_inside(const fs::path& skill, const fs::path& path, std::string_view bytes) {
    auto lock = zevaved_platform::FolderLock::take(skill, std::chrono::seconds(5));
    if (!lock || !*lock) return std::unexpected(Error::internal("the test could not lock " + skill.string()));
    return step_write_file(*engine, *journal, SkillFolder{(*lock)->fd(), skill}, path, bytes);
  }

  std::int64_t journals() {
    auto stmt = engine->db().prepare("SELECT COUNT(*) FROM file_journals");
    return stmt && stmt->step().value_or(false) ? stmt->column_int(0) : -1;
  }

  static Sql sql(std::string statement, std::vector<json::Value> params = {}) {
    return Sql{std::move(statement), std::move(params)};
  }

  TempDir dir;
  std::optional<Engine> engine;
  std::optional<Journal> journal;
  fs::path work;
};

TEST_F(SkillJournalSteps, DatabaseStepCommitsTheChangeWithItsUndo) {
  const Sql insert = sql("INSERT INTO settings (key, value, updated_at) VALUES (?1, ?2, 0)", {"a.b", "\"x\""});
  const Sql remove = sql("DELETE FROM settings WHERE key = ?1", {"a.b"});
  ASSERT_TRUE(step_db(*engine, *journal, {insert}, {remove}));
  EXPECT_EQ(setting("a.b"), "\"x\"");
  ASSERT_EQ(journal->record.steps.size(), 1u);
  EXPECT_EQ(std::get<Db>(journal->record.steps[0]).undo, std::vector<Sql>{remove});
  EXPECT_EQ(stored(), journal->record);

  const Error reported = rollback(*engine, std::move(*journal), Error::internal("boom"));
  EXPECT_EQ(reported.message(), "boom");
  EXPECT_EQ(setting("a.b"), "<none>");
  EXPECT_EQ(journals(), 0);
}

TEST_F(SkillJournalSteps, FailedDatabaseStepLeavesNothingBehind) {
  const JournalRecord before = journal->record;
  auto done = step_db(*engine, *journal,
                      {sql("INSERT INTO settings (key, value, updated_at) VALUES ('first', '1', 0)"),
                       sql("INSERT INTO no_such_table VALUES (1)")},
                      {sql("DELETE FROM settings WHERE key = 'first'")});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), ErrorKind::Internal);
  EXPECT_TRUE(done.error().message().starts_with("state database: ")) << done.error().message();
  EXPECT_EQ(setting("first"), "<none>");
  EXPECT_EQ(journal->record, before);
  EXPECT_EQ(stored(), before);
  // The connection is usable again: no transaction was left open.
  EXPECT_TRUE(step_db(*engine, *journal, {}, {}));
}

TEST_F(SkillJournalSteps, FileStepKeepsTheOldBytesFirst) {
  const fs::path file = work / "skill/SKILL.md";
  write_file(file, "old bytes");
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(write_inside(work / "skill", file, "new bytes"));
  EXPECT_EQ(read_bytes(file), "new bytes");
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_bytes(journal->dir / "file-0"), "old bytes");
  ASSERT_EQ(journal->record.steps.size(), 1u);
  const auto& step = std::get<WriteFile>(journal->record.steps[0]);
  EXPECT_EQ(step.path, file);
  EXPECT_EQ(step.backup, std::optional<std::string>("file-0"));
  EXPECT_EQ(step.old_sha, zevaved_contracts::sha256_hex(std::string_view("old bytes")));
  EXPECT_EQ(step.new_sha, zevaved_contracts::sha256_hex(std::string_view("new bytes")));

  // A new file: no backup, no old digest; the backup name counts the steps.
  const fs::path fresh = work / "skill/notes.md";
  ASSERT_TRUE(write_inside(work / "skill", fresh, "fresh"));
  EXPECT_EQ(read_bytes(fresh), "fresh");
  const auto& second = std::get<WriteFile>(journal->record.steps[1]);
  EXPECT_EQ(second.backup, std::nullopt);
  EXPECT_EQ(second.old_sha, std::nullopt);
  ASSERT_TRUE(write_inside(work / "skill", fresh, "again"));
  EXPECT_EQ(std::get<WriteFile>(journal->record.steps[2]).backup, std::optional<std::string>("file-2"));
  EXPECT_EQ(stored(), journal->record);

  rollback(*engine, std::move(*journal), Error::internal("later step failed"));
  EXPECT_EQ(read_bytes(file), "old bytes");
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(journals(), 0);
}

// A file's backup is made, checked and put back as a stream: a large file
// costs a change and its rollback no more memory than a small one, whether
// a write replaces it or it is removed, and whether its rollback puts it
// back or, its folder gone since, keeps it aside. Run in a child process,
// whose peak memory tells.
TEST_F(SkillJournalSteps, LargeFilesAreBackedUpAndPutBackAsStreams) {
  constexpr off_t kLarge = off_t{96} << 20;
  const fs::path skill = work / "skill";
  const fs::path file = skill / "data.bin";
  struct Case {
    const char* name;
    std::function<std::expected<void, Error>(Engine&, Journal&)> step;
  };
  const Case cases[] = {
      {"written over",
       [&](Engine& e, Journal& j) {
         auto lock = zevaved_platform::FolderLock::take(skill, std::chrono::seconds(5));
         if (!lock || !*lock) return std::expected<void, Error>(std::unexpected(Error::internal("no lock")));
         return step_write_file(e, j, SkillFolder{(*lock)->fd(), skill}, file, "small");
       }},
      {"removed", [&](Engine& e, Journal& j) { return step_remove_file(e, j, file); }},
      {"removed, its folder then gone",
       [&](Engine& e, Journal& j) {
         auto removed = step_remove_file(e, j, file);
         fs::remove_all(skill);
         return removed;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sparse but for its last bytes, so that it takes no room on the disk.
    fs::create_directories(skill);
    {
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, "end", 3, kLarge - 3), 3);
      ::close(fd);
    }
    const std::string before = file_digest(file).value().value();
    const Journal running = *journal;
    engine.reset();
    const pid_t pid = ::fork();
    if (pid == 0) {
      auto e = Engine::open(dir / "state");
      if (!e) ::_exit(1);
      Journal j = running;
      struct rusage start {};
      ::getrusage(RUSAGE_SELF, &start);
      if (!c.step(*e, j)) ::_exit(2);
      (void)rollback(*e, std::move(j), Error::internal("later step failed"));
      struct rusage end {};
      ::getrusage(RUSAGE_SELF, &end);
      // ru_maxrss counts KiB.
      ::_exit(end.ru_maxrss - start.ru_maxrss > kLarge / 2 / 1024 ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    auto reopened = Engine::open(dir / "state");
    ASSERT_TRUE(reopened) << reopened.error().text();
    engine.emplace(std::move(*reopened));
    const fs::path kept = journal_dir(*engine, running.record.id) / "kept/file-0/data.bin";
    EXPECT_EQ(file_digest(fs::exists(skill) ? file : kept).value(), std::optional<std::string>(before));
    EXPECT_EQ(journals(), 0);
    auto begun = begin(*engine, "Rename skill");
    ASSERT_TRUE(begun) << begun.error().text();
    journal.emplace(std::move(*begun));
  }
}

// A file write into a skill never makes a folder: not the skill's folder
// once it is gone, nor one of its subfolders. It writes in the folder it was
// given, and only while that folder is still the one at the skill's path;
// otherwise it is refused as moved or removed, with nothing recorded.
TEST_F(SkillJournalSteps, FileStepMakesNoFolderAndWritesOnlyInTheFolderItChecked) {
  const fs::path skill = work / "skill";
  write_file(skill / "SKILL.md", "old");
  const int held = ::open(skill.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const SkillFolder folder{held, skill};
  const std::string gone = "review is stale: the skill moved or was removed: No such file or directory";
  const std::string elsewhere = "review is stale: the skill moved or was removed: its folder is no longer at its place";
  auto refusal = [](const std::expected<void, Error>& r) { return r ? std::string("<ok>") : r.error().text(); };

  // A subfolder the change makes first is written in; one it did not make
  // is not made by the write.
  EXPECT_EQ(refusal(step_write_file(*engine, *journal, folder, skill / "docs/a.md", "a")), gone);
  EXPECT_FALSE(fs::exists(skill / "docs"));
  ASSERT_TRUE(step_create_dir_inside(*engine, *journal, skill, skill / "docs/deep"));
  ASSERT_TRUE(step_write_file(*engine, *journal, folder, skill / "docs/deep/a.md", "a"));
  EXPECT_EQ(read_bytes(skill / "docs/deep/a.md"), "a");
  EXPECT_EQ(refusal(step_write_file(*engine, *journal, folder, skill / "new/folder/notes.md", "fresh")), gone);
  EXPECT_FALSE(fs::exists(skill / "new"));
  const JournalRecord before = journal->record;

  // Moved away by something that takes no lock: the write goes neither to
  // the old path nor into the moved folder, nor does a subfolder step make
  // the skill's folder again.
  fs::rename(skill, work / "moved");
  EXPECT_EQ(refusal(step_write_file(*engine, *journal, folder, skill / "SKILL.md", "new")), elsewhere);
  EXPECT_EQ(refusal(step_create_dir_inside(*engine, *journal, skill, skill / "more")), elsewhere);
  // A new folder at the old path is not the one checked.
  fs::create_directories(skill);
  EXPECT_EQ(refusal(step_write_file(*engine, *journal, folder, skill / "SKILL.md", "new")), elsewhere);
  EXPECT_TRUE(fs::is_empty(skill));
  fs::remove(skill);
  EXPECT_EQ(read_bytes(work / "moved/SKILL.md"), "old");
  EXPECT_EQ(journal->record, before);
  EXPECT_EQ(stored(), before);
  ::close(held);

  // Back in place, the rollback removes what the change made in it.
  fs::rename(work / "moved", skill);
  rollback(*engine, std::move(*journal), Error::internal("later step failed"));
  EXPECT_FALSE(fs::exists(skill / "docs"));
  EXPECT_EQ(read_bytes(skill / "SKILL.md"), "old");
  EXPECT_EQ(journals(), 0);
}

TEST_F(SkillJournalSteps, FileStepThatCannotReadRecordsNothing) {
  fs::create_directories(work / "a-folder");
  auto done = write_inside(work, work / "a-folder", "bytes");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), ErrorKind::Internal);
  EXPECT_TRUE(done.error().message().starts_with((work / "a-folder").string() + ": ")) << done.error().message();
  EXPECT_TRUE(journal->record.steps.empty());
  EXPECT_TRUE(stored().steps.empty());
}

TEST_F(SkillJournalSteps, LinkStepCreatesItsFoldersThroughTheJournal) {
  const fs::path link = work / "home/.claude/skills/demo";
  ASSERT_TRUE(step_make_link(*engine, *journal, "../../.agents/skills/demo", link));
  EXPECT_EQ(fs::read_symlink(link), fs::path("../../.agents/skills/demo"));  // stored unresolved, may dangle
  ASSERT_EQ(journal->record.steps.size(), 4u);
  EXPECT_EQ(std::get<CreateDir>(journal->record.steps[0]).path, work / "home");
  EXPECT_EQ(std::get<CreateDir>(journal->record.steps[1]).path, work / "home/.claude");
  EXPECT_EQ(std::get<CreateDir>(journal->record.steps[2]).path, work / "home/.claude/skills");
  EXPECT_EQ(std::get<MakeLink>(journal->record.steps[3]), (MakeLink{link, "../../.agents/skills/demo"}));
  EXPECT_EQ(stored(), journal->record);

  // Undo removes the link and the folders made for it.
  rollback(*engine, std::move(*journal), Error::internal("later step failed"));
  EXPECT_FALSE(fs::exists(work / "home"));
  EXPECT_EQ(journals(), 0);
}

TEST_F(SkillJournalSteps, LinkOntoATakenNameIsRefusedAndLeavesNoStep) {
  write_file(work / "skills/taken", "x");
  auto taken = step_make_link(*engine, *journal, "/anywhere", work / "skills/taken");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind(), ErrorKind::Unsupported);
  EXPECT_TRUE(taken.error().message().starts_with((work / "skills/taken").string() + ": "))
      << taken.error().message();
  // Only the existing folder's creation was recorded; the link that was never
  // made is not, so undo cannot refuse the entry that was already there.
  EXPECT_TRUE(journal->record.steps.empty());
  EXPECT_EQ(stored(), journal->record);
  EXPECT_EQ(read_bytes(work / "skills/taken"), "x");

  rollback(*engine, std::move(*journal), taken.error());
  EXPECT_EQ(read_bytes(work / "skills/taken"), "x");
  EXPECT_EQ(journals(), 0);
}

TEST_F(SkillJournalSteps, RecordedStepsAreStoredBeforeTheCallerActs) {
  const CodexEntry entry{work / ".codex/config.toml", work, work / "skill", std::nullopt, false};
  ASSERT_TRUE(record_step(*engine, *journal, entry));
  ASSERT_EQ(journal->record.steps.size(), 1u);
  EXPECT_EQ(std::get<CodexEntry>(journal->record.steps[0]), entry);
  EXPECT_EQ(stored(), journal->record);
  ASSERT_TRUE(finish(*engine, std::move(*journal)));
  EXPECT_EQ(journals(), 0);
}

}  // namespace
}  // namespace zevaved_core::manage::journal
