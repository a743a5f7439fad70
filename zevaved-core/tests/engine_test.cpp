// Engine::open on real state directories: layout, permissions, the lease
// between two processes, the integrity check, and settings.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "temp_dir.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/state_database.h"
#include "zevaved_platform/fault.h"
#include "zevaved_testsupport/helpers.h"
#include "zevaved_testsupport/ordinary_user.h"
#include "zevaved_testsupport/outside_kinds.h"
#include "zevaved_testsupport/write_temporary.h"

namespace zevaved_core {
namespace {

using zevaved_testsupport::as_ordinary_user;
using testing::TempDir;
namespace json = zevaved_contracts::json;
namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

std::string one(Engine& engine, const char* sql) {
  auto stmt = engine.db().prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << sql;
  if (!stmt || !stmt->step().value_or(false)) return "<none>";
  return stmt->column_text(0);
}

TEST(EngineOpen, FreshPathBecomesAPrivateStateDirectory) {
  TempDir dir;
  const fs::path state = dir / "a/b/state";
  ::umask(022);
  auto engine = Engine::open(state);
  ASSERT_TRUE(engine.has_value()) << engine.error().text();

  EXPECT_EQ(mode_of(state) & 07777, 0700u);
  EXPECT_EQ(mode_of(dir / "a") & 07777, 0755u);  // parents: 0777 less the umask
  EXPECT_TRUE(S_ISREG(mode_of(state / "engine.lock")));
  EXPECT_EQ(fs::file_size(state / "engine.lock"), 0u);
  EXPECT_TRUE(S_ISDIR(mode_of(state / "snapshots")));
  EXPECT_TRUE(S_ISDIR(mode_of(state / "recovery")));
  EXPECT_TRUE(S_ISREG(mode_of(state / "state.sqlite3")));
  EXPECT_EQ(engine->path(), fs::canonical(state));
  EXPECT_EQ(one(*engine, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(one(*engine, "SELECT value FROM meta WHERE key = 'schema_version'"), "7");
  EXPECT_EQ(engine->quick_check().value_or("failed"), "ok");
}

TEST(EngineOpen, ExistingDirectoryIsNarrowedAndItsEntriesKept) {
  TempDir dir;
  const fs::path state = dir / "state";
  fs::create_directory(state);
  ::chmod(state.c_str(), 0755);
  // Entries of other kinds under the prepared names stay as they are.
  testing::write_bytes(state / "snapshots", "not a folder");
  fs::create_directory_symlink(dir.path(), state / "recovery");

  auto engine = Engine::open(state);
  ASSERT_TRUE(engine.has_value()) << engine.error().text();
  EXPECT_EQ(mode_of(state) & 07777, 0700u);
  EXPECT_EQ(testing::read_bytes(state / "snapshots"), "not a folder");
  EXPECT_TRUE(S_ISLNK(mode_of(state / "recovery")));
}

TEST(EngineOpen, RegularFileIsNoStateDirectory) {
  TempDir dir;
  const fs::path state = dir / "file";
  testing::write_bytes(state, "x");
  auto engine = Engine::open(state);
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(engine.error().message(),
            "cannot create state directory " + state.string() + ": File exists (os error 17)");
  EXPECT_EQ(testing::read_bytes(state), "x");
}

TEST(EngineOpen, LockFileThatIsALinkIsRefused) {
  TempDir dir;
  const fs::path state = dir / "state";
  fs::create_directory(state);
  fs::create_symlink(dir / "elsewhere", state / "engine.lock");
  auto engine = Engine::open(state);
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error().kind(), ErrorKind::Internal);
  EXPECT_EQ(engine.error().message(), "state lease: Too many levels of symbolic links (os error 40)");
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

// The lock file, the database and its side files are the state folder's
// own, yet anything may be put in their place: the open answers at once,
// and names a pipe or a device instead of waiting on it.
TEST(EngineOpen, ALockOrDatabaseFileThatIsNoRegularFileIsNamedNotWaitedOn) {
  for (const char* name : {"engine.lock", "state.sqlite3", "state.sqlite3-wal", "state.sqlite3-journal"}) {
    for (const auto& kind : zevaved_testsupport::outside_kinds(1000)) {
      SCOPED_TRACE(std::string(name) + ": " + kind.name);
      TempDir dir;
      const fs::path state = dir / "state";
      fs::create_directory(state);
      const fs::path at = state / name;
      kind.plant(at);
      auto opened = zevaved_testsupport::unless_held_by(at, [&] { return Engine::open(state); });
      ASSERT_TRUE(opened) << "the open waited on " << name;
      if (kind.outcome != zevaved_testsupport::OutsideOutcome::Special) continue;
      ASSERT_FALSE(*opened);
      const std::string message = opened->error().message();
      if (std::string_view(name) == "engine.lock" && kind.name != "a pipe")
        EXPECT_EQ(message, "state lease: Too many levels of symbolic links (os error 40)");
      else
        EXPECT_NE(message.find(at.string() + ": a special file (a pipe, socket or device), not opened"),
                  std::string::npos)
            << message;
    }
  }
}

// A child process that opens the engine, does `work` with it, reports
// through a pipe and then holds the lease until it is killed.
pid_t hold_engine(const fs::path& state, const std::function<bool(Engine&)>& work = {}) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    auto engine = Engine::open(state);
    char status = engine && (!work || work(*engine)) ? 'y' : 'n';
    (void)!::write(ready[1], &status, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char status = 0;
  EXPECT_EQ(::read(ready[0], &status, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(status, 'y');
  return pid;
}

TEST(EngineOpen, SecondProcessIsBusyUntilTheFirstDies) {
  TempDir dir;
  const fs::path state = dir / "state";
  pid_t holder = hold_engine(state);

  const auto start = std::chrono::steady_clock::now();
  auto refused = Engine::open(state);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Busy);
  EXPECT_EQ(refused.error().message(), "another zevaved process owns " + state.string());
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::seconds(10));  // gives up, however slow the machine

  // A crash releases the lease: the system drops the lock with the process.
  ::kill(holder, SIGKILL);
  int wstatus = 0;
  ::waitpid(holder, &wstatus, 0);
  auto engine = Engine::open(state);
  ASSERT_TRUE(engine.has_value()) << engine.error().text();
  EXPECT_EQ(engine->quick_check().value_or("failed"), "ok");
}

TEST(EngineOpen, DroppedEngineReleasesTheLease) {
  TempDir dir;
  {
    auto first = Engine::open(dir.path());
    ASSERT_TRUE(first.has_value());
  }
  auto second = Engine::open(dir.path());
  EXPECT_TRUE(second.has_value());
}

TEST(EngineOpen, CorruptedPageFailsTheIntegrityCheck) {
  TempDir dir;
  const fs::path file = dir / "state.sqlite3";
  {
    auto engine = Engine::open(dir.path());
    ASSERT_TRUE(engine.has_value());
    // Enough rows for a settings tree of many pages, written last, so the
    // final page of the file is one of its leaves.
    auto& db = engine->db();
    ASSERT_TRUE(db.exec("BEGIN"));
    for (int i = 0; i < 2000; ++i)
      ASSERT_TRUE(db.run("INSERT INTO settings VALUES (?1, ?2, 1)", "key." + std::to_string(i),
                         std::string(100, 'v')));
    ASSERT_TRUE(db.exec("COMMIT"));
  }  // the last connection checkpoints the log into the file
  ASSERT_FALSE(fs::exists(dir / "state.sqlite3-wal"));
  std::string bytes = testing::read_bytes(file);
  const std::size_t page = 4096;
  ASSERT_GT(bytes.size(), 20 * page);
  const std::size_t last = bytes.size() - page;
  for (std::size_t i = 8; i < page; ++i) bytes[last + i] = static_cast<char>(0xA5);
  testing::write_bytes(file, bytes);

  auto engine = Engine::open(dir.path());
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error().kind(), ErrorKind::RecoveryRequired);
  const std::string prefix = "the state database failed its integrity check: ";
  EXPECT_EQ(engine.error().message().substr(0, prefix.size()), prefix);
  EXPECT_GT(engine.error().message().size(), prefix.size());
  EXPECT_NE(engine.error().message(), prefix + "ok");
}

TEST(EngineOpen, NewerSchemaIsRefusedAndTheFileLeftByteForByte) {
  TempDir dir;
  const fs::path file = dir / "state.sqlite3";
  {
    auto engine = Engine::open(dir.path());
    ASSERT_TRUE(engine.has_value());
    ASSERT_TRUE(engine->db().exec("UPDATE meta SET value = '8'"));
  }
  const std::string before = testing::read_bytes(file);
  auto engine = Engine::open(dir.path());
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error().kind(), ErrorKind::IncompatibleState);
  EXPECT_EQ(engine.error().message(), "state schema 8 needs a newer zevaved (this binary writes schema 7)");
  EXPECT_EQ(testing::read_bytes(file), before);
  // The failed open released the lease: the next one meets the same refusal,
  // not a busy directory.
  EXPECT_EQ(Engine::open(dir.path()).error().kind(), ErrorKind::IncompatibleState);
}

TEST(EngineOpen, StrayTemporariesOfTheSnapshotStoreAreSweptWithoutFollowingLinks) {
  TempDir dir;
  const fs::path state = dir / "state";
  ASSERT_TRUE(Engine::open(state).has_value());
  const fs::path snapshots = state / "snapshots";
  testing::write_file(snapshots / ".tmp-partial/0", "partial");
  testing::write_bytes(snapshots / ".tmp-file", "stray");
  testing::write_file(dir / "outside/keep.txt", "keep");
  fs::create_directory_symlink(dir / "outside", snapshots / ".tmp-link");
  testing::write_file(snapshots / std::string(64, 'a') / "0", "a stored bundle");

  ASSERT_TRUE(Engine::open(state).has_value());
  for (const char* gone : {".tmp-partial", ".tmp-file", ".tmp-link"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(snapshots / gone))) << gone;
  EXPECT_EQ(testing::read_bytes(dir / "outside/keep.txt"), "keep");
  EXPECT_EQ(testing::read_bytes(snapshots / std::string(64, 'a') / "0"), "a stored bundle");
}

// What a killed process left of its writes to the state folder's own files
// (journal backups, edit history, configuration backups) goes at the next
// open: temporaries of exactly the writer's form and marked as its own, in
// the folders it writes, and nothing else: a file of that name without the
// mark, or a link, which no writer makes, stays, and a link's target is
// never touched.
TEST(EngineOpen, StrayTemporariesOfTheStateFilesAreSweptAndNothingElse) {
  TempDir dir;
  const fs::path state = dir / "state";
  ASSERT_TRUE(Engine::open(state).has_value());
  const std::string temp = ".zevaved-0b7e1f52-7c0e-4d3c-9a51-2f0e6a1c9d11.tmp";
  const char* folders[] = {
      "library/config-backups",
      "library/history/5d0c3a8e-1f2b-4c6d-8e9f-0a1b2c3d4e5f",
      "library/file-history/6e1d4b9f-2a3c-4d7e-9f0a-1b2c3d4e5f60",
      "library/journals/7f2e5c0a-3b4d-4e8f-a01b-2c3d4e5f6071",
      "library/journals/7f2e5c0a-3b4d-4e8f-a01b-2c3d4e5f6071/kept/file-2",
  };
  const std::vector<std::string> kept_names = {".zevaved-not-a-uuid.tmp", "file-0", "20260101-x.md",
                                               ".zevaved-2d9f7b3c-5e6f-4a81-9bac-1d2e3f4a5b6c.tmp"};
  for (const char* folder : folders) {
    fs::create_directories(state / folder);
    ASSERT_TRUE(zevaved_testsupport::leave_write_temporary(state / folder / temp, "partial")) << folder;
    for (const auto& name : kept_names) testing::write_file(state / folder / name, "mine");
  }
  testing::write_file(dir / "outside/keep.txt", "keep");
  fs::create_symlink(dir / "outside/keep.txt", state / "library/config-backups" /
                                                   ".zevaved-1c8f6a2b-4d5e-4f70-8a9b-0c1d2e3f4a5b.tmp");
  // A folder of user files set aside by an undo is not the writer's.
  fs::create_directories(state / "library/journals/7f2e5c0a-3b4d-4e8f-a01b-2c3d4e5f6071/kept/3a4b");
  ASSERT_TRUE(zevaved_testsupport::leave_write_temporary(
      state / "library/journals/7f2e5c0a-3b4d-4e8f-a01b-2c3d4e5f6071/kept/3a4b/" / temp, "theirs"));

  ASSERT_TRUE(Engine::open(state).has_value());
  for (const char* folder : folders) {
    SCOPED_TRACE(folder);
    EXPECT_FALSE(fs::exists(fs::symlink_status(state / folder / temp)));
    for (const auto& name : kept_names) EXPECT_EQ(testing::read_bytes(state / folder / name), "mine") << name;
  }
  EXPECT_TRUE(fs::is_symlink(state / "library/config-backups" / ".zevaved-1c8f6a2b-4d5e-4f70-8a9b-0c1d2e3f4a5b.tmp"));
  EXPECT_EQ(testing::read_bytes(dir / "outside/keep.txt"), "keep");
  EXPECT_EQ(
      testing::read_bytes(state / "library/journals/7f2e5c0a-3b4d-4e8f-a01b-2c3d4e5f6071/kept/3a4b/" / temp),
      "theirs");
}

// A database file emptied or deleted by accident must not turn a library
// with history into a new, empty one: roots and adopted skills live in the
// database alone. An emptied file is refused whether or not the folder holds
// files its records described; a deleted one where the folder does. A
// folder that exists without a database or anything of a library still
// starts a new library.
TEST(EngineOpen, EmptiedDatabaseIsRefusedWhileTheFolderHoldsWhatItDescribed) {
  struct Case {
    const char* name;
    const char* dependent;  // a file the records would describe, or none
  };
  const Case cases[] = {
      {"snapshot", "snapshots/0123/0"},
      {"recovery copy", "recovery/op-1/SKILL.md"},
      {"journal", "library/journals/j-1/journal.json"},
      {"edit history", "library/history/0b7e1f52-7c0e-4d3c-9a51-2f0e6a1c9d11/1.md"},
      {"removed skill", "library/removed/r-1/skill/SKILL.md"},
      {"only records", nullptr},
  };
  for (const auto& c : cases) {
    for (const bool deleted : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (deleted ? ", database deleted" : ", database emptied"));
      TempDir dir;
      const fs::path state = dir / "state";
      const fs::path file = state / "state.sqlite3";
      ASSERT_TRUE(Engine::open(state).has_value());
      if (c.dependent) testing::write_file(state / c.dependent, "x");
      if (deleted)
        fs::remove(file);
      else
        fs::resize_file(file, 0);

      auto engine = Engine::open(state);
      if (deleted && !c.dependent) {
        ASSERT_TRUE(engine.has_value()) << engine.error().text();
        EXPECT_EQ(one(*engine, "SELECT value FROM meta WHERE key = 'schema_version'"), "7");
        continue;
      }
      ASSERT_FALSE(engine.has_value());
      EXPECT_EQ(engine.error().kind(), ErrorKind::RecoveryRequired);
      EXPECT_NE(engine.error().message().find((fs::canonical(state) / "state.sqlite3").string()), std::string::npos)
          << engine.error().message();
      // Nothing written, nor made.
      if (deleted)
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
      else
        EXPECT_EQ(fs::file_size(file), 0u);
      EXPECT_FALSE(Engine::open(state).has_value());  // and refused again
    }
  }

  TempDir dir;
  fs::create_directory(dir / "made-before");
  auto fresh = Engine::open(dir / "made-before");
  ASSERT_TRUE(fresh.has_value()) << fresh.error().text();
  EXPECT_EQ(one(*fresh, "SELECT value FROM meta WHERE key = 'schema_version'"), "7");
}

// The database and its log cut short while an engine has them open (a
// failing disk, a bad copy), then left by a process that was killed: the
// next open reports the damage, whether the records were still in the log
// or already checkpointed into the file, and writes nothing, so that a
// backup can still be put back. Nothing is taken for a new, empty library.
TEST(EngineOpen, AStateCutShortUnderARunningEngineIsReportedNotReplaced) {
  constexpr std::uintmax_t kCut = 1000;
  for (const bool checkpointed : {false, true}) {
    SCOPED_TRACE(checkpointed ? "checkpointed" : "records in the log");
    TempDir dir;
    const fs::path state = dir / "state";
    const fs::path file = state / "state.sqlite3";
    const fs::path log = state / "state.sqlite3-wal";
    const pid_t holder = hold_engine(state, [&](Engine& engine) {
      for (int i = 0; i < 40; ++i)
        if (!engine.set_setting("key." + std::to_string(i), json::Value(std::string(300, 'v')))) return false;
      return !checkpointed || engine.db().exec("PRAGMA wal_checkpoint(PASSIVE)").has_value();
    });
    ASSERT_GT(fs::file_size(file), kCut);
    ASSERT_GT(fs::file_size(log), kCut);
    fs::resize_file(file, kCut);
    fs::resize_file(log, kCut);
    const std::string file_bytes = testing::read_bytes(file), log_bytes = testing::read_bytes(log);
    ::kill(holder, SIGKILL);
    int wstatus = 0;
    ::waitpid(holder, &wstatus, 0);

    for (int attempt = 0; attempt < 2; ++attempt) {
      auto engine = Engine::open(state);
      ASSERT_FALSE(engine.has_value());
      EXPECT_EQ(engine.error().kind(), ErrorKind::RecoveryRequired);
      const std::string& message = engine.error().message();
      EXPECT_TRUE(message.starts_with("the state database " + fs::canonical(file).string())) << message;
      EXPECT_TRUE(message.ends_with("; restore the file from a backup, or move the folder aside to start an empty "
                                    "library (nothing was changed)"))
          << message;
      EXPECT_EQ(testing::read_bytes(file), file_bytes);
      EXPECT_EQ(testing::read_bytes(log), log_bytes);
    }
  }
}

TEST(EngineOpen, ReadOnlyDatabaseIsReadWithoutSideFilesAndWritesNameTheFile) {
  TempDir dir;
  const fs::path state = dir / "state";
  const fs::path file = state / "state.sqlite3";
  const auto present = [&](const char* suffix) { return fs::exists(file.string() + suffix); };
  const int status = as_ordinary_user(dir.path(), [&]() -> int {
    {
      auto engine = Engine::open(state);
      if (!engine || !engine->set_setting("k", json::Value(1))) return 1;
    }
    if (::chmod(file.c_str(), 0444) != 0) return 2;
    {
      auto engine = Engine::open(state);
      if (!engine) return 3;
      if (engine->setting("k").value_or(std::nullopt) != json::Value(1)) return 4;
      auto refused = engine->set_setting("k", json::Value(2));
      if (refused || refused.error().message() !=
                         "state database: " + fs::canonical(file).string() + ": attempt to write a readonly database")
        return 5;
      if (present("-shm") || present("-wal")) return 6;
    }
    if (present("-shm") || present("-wal")) return 7;
    // Writable again: nothing left behind refuses the writer.
    if (::chmod(file.c_str(), 0644) != 0) return 8;
    auto engine = Engine::open(state);
    if (!engine || !engine->set_setting("k", json::Value(3))) return 9;
    return 0;
  });
  // 1-2: setup; 3-4: the read-only state does not open or read; 5: the
  // refused write does not name the file; 6-7: side files were created; 9:
  // the state stays unwritable once the file is writable again.
  EXPECT_EQ(status, 0);
}

TEST(Settings, StoreReadReplaceAndDelete) {
  TempDir dir;
  auto engine = Engine::open(dir.path());
  ASSERT_TRUE(engine.has_value());

  auto value = json::Value::object();
  value.add("paused", true).add("paths", json::Value::array().push("/a").push(json::Value(std::int64_t{-3})));
  ASSERT_TRUE(engine->set_setting("sync.userPaused", value));
  EXPECT_EQ(engine->setting("sync.userPaused").value(), value);
  EXPECT_EQ(one(*engine, "SELECT value FROM settings"), R"({"paused":true,"paths":["/a",-3]})");
  EXPECT_GT(std::stoll(one(*engine, "SELECT updated_at FROM settings")), 1600000000);

  ASSERT_TRUE(engine->set_setting("sync.userPaused", json::Value(false)));
  EXPECT_EQ(engine->setting("sync.userPaused").value(), json::Value(false));

  ASSERT_TRUE(engine->set_setting("sync.userPaused", std::nullopt));
  EXPECT_EQ(engine->setting("sync.userPaused").value(), std::nullopt);
  EXPECT_TRUE(engine->set_setting("never.stored", std::nullopt));  // deleting nothing succeeds
  EXPECT_EQ(engine->setting("never.stored").value(), std::nullopt);
}

TEST(Settings, UnreadableValueIsAnErrorNotAbsence) {
  TempDir dir;
  auto engine = Engine::open(dir.path());
  ASSERT_TRUE(engine.has_value());
  ASSERT_TRUE(engine->db().exec("INSERT INTO settings VALUES ('broken', '{\"a\":', 1)"));
  auto read = engine->setting("broken");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), ErrorKind::Internal);
  EXPECT_EQ(read.error().message().rfind("setting broken: ", 0), 0u) << read.error().message();
}

TEST(EngineLookups, RootAndPlacementAtExactPaths) {
  TempDir dir;
  auto engine = Engine::open(dir.path());
  ASSERT_TRUE(engine.has_value());
  ASSERT_TRUE(engine->db().exec(
      "INSERT INTO roots (root_id, path, identity, bound_at, kind) VALUES ('r1', '/lib', '1:2:3.000000004:-', 5, 'managed');"
      "INSERT INTO managed_placements VALUES ('/on', 'a', 'd', 'g', 'c', 1, 1), ('/off', 'a', 'd', 'g', 'c', 0, 1);"));
  auto& db = engine->db();
  auto root = Engine::root_at(db, "/lib");
  ASSERT_TRUE(root.has_value());
  ASSERT_TRUE(root->has_value());
  EXPECT_EQ((*root)->root_id, "r1");
  EXPECT_EQ((*root)->identity, "1:2:3.000000004:-");
  EXPECT_EQ((*root)->kind, "managed");
  EXPECT_EQ(Engine::root_at(db, "/lib/").value(), std::nullopt);
  EXPECT_EQ(Engine::root_at(db, "/LIB").value(), std::nullopt);

  EXPECT_EQ(Engine::placement_active_at(db, "/on").value(), true);
  EXPECT_EQ(Engine::placement_active_at(db, "/off").value(), false);
  EXPECT_EQ(Engine::placement_active_at(db, "/none").value(), false);

  // Inside a transaction too.
  auto tx = Transaction::begin(db);
  ASSERT_TRUE(tx.has_value());
  EXPECT_TRUE(Engine::root_at(tx->db(), "/lib").value().has_value());
}

}  // namespace
}  // namespace zevaved_core

namespace zevaved_core {
namespace {

TEST(EngineDatabase, WriterHeldPastTheBusyTimeoutIsAnInternalError) {
  testing::TempDir dir;
  auto engine = Engine::open(dir.path());
  ASSERT_TRUE(engine.has_value());
  // Another connection (as a reader outside the engine could be) takes the
  // write lock and keeps it.
  auto other = Db::open((dir.path() / "state.sqlite3").string());
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));

  const auto start = std::chrono::steady_clock::now();
  auto stored = engine->set_setting("k", zevaved_contracts::json::Value(1));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().kind(), ErrorKind::Internal);  // never Busy
  EXPECT_EQ(stored.error().text(), "internal error: state database: database is locked");
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
}

// Statements are kept by their connection and lent again: a lent statement
// must behave as a freshly prepared one, whatever its last user left behind.
TEST(EngineDatabase, ReusedStatementsStartAfresh) {
  testing::TempDir dir;
  std::optional<Statement> outliving;
  {
    auto db = Db::open((dir.path() / "t.sqlite3").string());
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec("CREATE TABLE t (k INTEGER, v TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, NULL)"));
    constexpr std::string_view kSelect = "SELECT v FROM t WHERE k >= ?1 ORDER BY k";
    {
      // Left after its first row, with a binding.
      auto first = db->prepare(kSelect);
      ASSERT_TRUE(first && first->bind(1, 2) && first->step().value_or(false));
      EXPECT_EQ(first->column_text(0), "b");
    }
    {
      // The same text again: no old binding (NULL matches no row), no old
      // position; a second one alive at the same time is its own.
      auto again = db->prepare(kSelect);
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(again->step().value_or(true), false);
      again->reset();
      ASSERT_TRUE(again->bind(1, 1) && again->step().value_or(false));
      auto other = db->prepare(kSelect);
      ASSERT_TRUE(other && other->bind(1, 3) && other->step().value_or(false));
      EXPECT_TRUE(other->is_null(0));
      EXPECT_EQ(again->column_text(0), "a");
    }
    // A statement left part-way holds no read: a write from another
    // connection and a full checkpoint still go through.
    {
      auto reader = db->prepare(kSelect);
      ASSERT_TRUE(reader && reader->bind(1, 1) && reader->step().value_or(false));
    }
    auto writer = Db::open((dir.path() / "t.sqlite3").string());
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->exec("PRAGMA journal_mode = WAL; INSERT INTO t VALUES (4, 'd')"));
    auto checkpoint = writer->prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    ASSERT_TRUE(checkpoint && checkpoint->step().value_or(false));
    EXPECT_EQ(checkpoint->column_int(0), 0);  // not blocked

    outliving.emplace(std::move(db->prepare(kSelect).value()));
  }
  // Its connection is gone: dropping it must not touch the connection's
  // keeping (the sanitizers would see it).
  outliving.reset();
}

#ifdef ZEVAVED_FAULT_HOOKS
// The engine's copy of the log into the database file, held at its start
// while `held` is set.
std::atomic<bool> held{false};
std::atomic<int> copies_reached{0};
void hold_log_copy(std::string_view name) {
  if (name != "log-checkpoint") return;
  ++copies_reached;
  while (held) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

bool within_seconds(int seconds, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A value of 6 MB: its commit takes the log well past SQLite's 1,000 pages.
const std::string kLargeValue(6'000'000, 'v');

// The commit that fills the log leaves its copy into the database file to the
// engine's own thread: it returns with the record in the log alone, where a
// new connection reads it, and the copy follows. While that copy is held up,
// commits copy the log themselves once it is past its bound, so it never
// grows without limit.
TEST(EngineLog, TheCommitThatFillsTheLogLeavesItsCopyToAThreadAndTheLogStaysBounded) {
  TempDir dir;
  const fs::path file = dir / "state/state.sqlite3";
  held = true;
  copies_reached = 0;
  zevaved_platform::fault::on_crash_point(&hold_log_copy);
  {
    auto engine = Engine::open(dir / "state");
    ASSERT_TRUE(engine.has_value()) << engine.error().text();
    ASSERT_TRUE(engine->set_setting("large", json::Value(kLargeValue)));
    EXPECT_TRUE(within_seconds(10, [] { return copies_reached > 0; })) << "no copy was started";
    EXPECT_LT(fs::file_size(file), kLargeValue.size());  // not yet in the file
    {
      auto reader = Db::open(file.string());
      ASSERT_TRUE(reader.has_value());
      auto stmt = reader->prepare("SELECT value FROM settings WHERE key = 'large'");
      ASSERT_TRUE(stmt && stmt->step().value_or(false));
      EXPECT_EQ(stmt->column_text(0), json::write(json::Value(kLargeValue)));
    }
    held = false;
    EXPECT_TRUE(within_seconds(10, [&] { return fs::file_size(file) > kLargeValue.size(); })) << "never copied";

    held = true;
    const std::uintmax_t bound = std::uintmax_t{20'000} * 4'200;
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(engine->set_setting("large", json::Value(kLargeValue))) << i;
    EXPECT_LT(fs::file_size(dir / "state/state.sqlite3-wal"), bound);
    held = false;
  }
  zevaved_platform::fault::on_crash_point(nullptr);
}

// The copier opens only the database the engine has: one gone from its path
// by the first copy is not made anew there, empty.
TEST(EngineLog, TheCopierMakesNoDatabaseWhereTheEnginesWent) {
  TempDir dir;
  const fs::path file = dir / "state/state.sqlite3";
  held = false;
  copies_reached = 0;
  zevaved_platform::fault::on_crash_point(&hold_log_copy);
  {
    auto engine = Engine::open(dir / "state");
    ASSERT_TRUE(engine.has_value()) << engine.error().text();
    fs::rename(file, dir / "state/moved.sqlite3");
    ASSERT_TRUE(engine->set_setting("large", json::Value(kLargeValue)));
    EXPECT_TRUE(within_seconds(10, [] { return copies_reached > 0; })) << "no copy was started";
    EXPECT_FALSE(fs::exists(file));
  }
  zevaved_platform::fault::on_crash_point(nullptr);
}

// A process killed while its copy of the log is still to come loses no
// commit: the next engine reads it from the log.
TEST(EngineLog, ACommitWhoseCopyNeverRanIsKeptWhenTheProcessIsKilled) {
  TempDir dir;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    held = true;
    copies_reached = 0;
    zevaved_platform::fault::on_crash_point(&hold_log_copy);
    auto engine = Engine::open(dir / "state");
    if (!engine || !engine->set_setting("large", json::Value(kLargeValue))) ::_exit(1);
    if (!within_seconds(10, [] { return copies_reached > 0; })) ::_exit(2);
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  auto engine = Engine::open(dir / "state");
  ASSERT_TRUE(engine.has_value()) << engine.error().text();
  auto value = engine->setting("large");
  ASSERT_TRUE(value && *value);
  EXPECT_EQ(**value, json::Value(kLargeValue));
}
#endif

}  // namespace
}  // namespace zevaved_core
