#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "zevaved_contracts/try.h"
#include "zevaved_core/state_database.h"
#include "zevaved_platform/error.h"
#include "zevaved_platform/outside_file.h"

namespace zevaved_core {

namespace {
constexpr std::string_view kIntegrityFailed = "the state database failed its integrity check: ";
constexpr std::string_view kNoRows = "query returned no rows";
constexpr int kBusyTimeoutMs = 5000;
constexpr std::string_view kNoSchemaHead = "the state database ";
constexpr std::string_view kNoSchemaTail =
    " holds no records, but its folder was in use before, and the library's roots, skills, snapshots "
    "and journals are recorded only there; restore the file from a backup, or move the folder aside to "
    "start an empty library (nothing was changed)";
// "the state database {file} is damaged ({SQLite's text}); restore ...": a
// damaged file is no fault of the program, so reinstalling mends nothing; the
// text says what does.
constexpr std::string_view kDamagedMiddle = " is damaged (";
constexpr std::string_view kDamagedTail =
    "); restore the file from a backup, or move the folder aside to start an empty library (nothing was "
    "changed)";
constexpr std::string_view kIntegrityAdvice =
    "; restore the file from a backup, or move the folder aside to start an empty library (nothing was changed)";

Error no_records_error(const std::string& file) {
  return Error::recovery_required(std::string(kNoSchemaHead) + zevaved_platform::display_path(file) +
                                  std::string(kNoSchemaTail));
}

// SQLite found the file damaged, or no database at all.
bool damaged(const Db& db) {
  const int code = sqlite3_errcode(db.handle()) & 0xff;
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

Error damaged_error(const std::string& file, const Db& db) {
  return Error::recovery_required(std::string(kNoSchemaHead) + zevaved_platform::display_path(file) +
                                  std::string(kDamagedMiddle) + sqlite3_errstr(sqlite3_errcode(db.handle())) +
                                  std::string(kDamagedTail));
}

// A database file this process may not write (a read-only file or volume) is
// opened for reading only. Opened read-write, SQLite would create its
// shared-memory file with the database's read-only permissions, and that
// file would then refuse every later writer, even once the database is
// writable again. When the write-ahead log holds nothing, no side file is
// created at all.
// SQLite opens the database and its side files as it finds them, and would
// wait for good reading a pipe put in the place of one: each that is there
// must be a regular file (a link to one is followed, as SQLite does). Only
// looked at, never opened.
std::expected<void, Error> refuse_special_files(const std::string& file) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::string name = file + suffix;
    struct stat st{};
    if (::stat(name.c_str(), &st) != 0 || S_ISREG(st.st_mode)) continue;
    zevaved_platform::OutsideReadError refusal{zevaved_platform::OutsideReadError::Kind::Special, 0, 0, "opened"};
    if (S_ISDIR(st.st_mode)) refusal = {zevaved_platform::OutsideReadError::Kind::Unreadable, EISDIR, 0};
    return std::unexpected(database_error(refusal.text(name)));
  }
  return {};
}

std::expected<Db, Error> open_database_file(const std::string& file) {
  if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0 || (errno != EACCES && errno != EROFS))
    return Db::open(file);
  struct stat log{};
  const std::string log_file = file + "-wal";
  const bool log_empty = ::stat(log_file.c_str(), &log) != 0 ? errno == ENOENT : log.st_size == 0;
  return Db::open_read_only(file, log_empty);
}

std::expected<bool, Error> holds_schema(Db& db) {
  auto stmt = ZV_TRY(db.prepare("SELECT EXISTS (SELECT 1 FROM sqlite_schema)"));
  ZV_TRY(stmt.step());
  return stmt.column_int(0) != 0;
}
}  // namespace

std::expected<std::string, Error> quick_check(Db& db) {
  auto stmt = ZV_TRY(db.prepare("PRAGMA quick_check"));
  if (!ZV_TRY(stmt.step())) return std::unexpected(database_error(kNoRows));
  return stmt.column_text(0);
}

namespace {

// The engine's settings and checks on an open connection; see
// open_state_database.
std::expected<void, Error> prepare_state_database(Db& db, const std::string& file, bool must_hold_schema) {
  // Checked before the first pragma: setting the journal mode writes a new
  // header into an empty file.
  if (must_hold_schema && !ZV_TRY(holds_schema(db))) return std::unexpected(no_records_error(file));
  ZV_TRY(db.exec("PRAGMA journal_mode = WAL"));
  ZV_TRY(db.exec("PRAGMA synchronous = FULL"));
  ZV_TRY(db.exec("PRAGMA foreign_keys = ON"));
  ZV_TRY(db.exec("PRAGMA fullfsync = ON"));
  ZV_TRY(db.exec("PRAGMA checkpoint_fullfsync = ON"));
  // A batch (a listing that adopts thousands of folders) nests one savepoint
  // per recording; their undo records stay in memory instead of going
  // through a temporary file page by page.
  ZV_TRY(db.exec("PRAGMA temp_store = MEMORY"));
  if (int rc = sqlite3_busy_timeout(db.handle(), kBusyTimeoutMs); rc != SQLITE_OK)
    return std::unexpected(db.last_error());
  auto verdict = ZV_TRY(quick_check(db));
  if (verdict != "ok")
    return std::unexpected(Error::recovery_required(std::string(kIntegrityFailed) + verdict +
                                                    std::string(kIntegrityAdvice)));
  return migrate_state_database(db);
}

}  // namespace

std::expected<Db, Error> open_state_database(const std::string& file, bool must_hold_schema) {
  ZV_TRY(refuse_special_files(file));
  // A file that must hold records but is gone is not made anew: opening
  // would create it, and with it a new, empty library.
  struct stat st{};
  if (must_hold_schema && ::stat(file.c_str(), &st) != 0 && errno == ENOENT)
    return std::unexpected(no_records_error(file));
  struct stat log{};
  const bool log_found = ::stat((file + "-wal").c_str(), &log) == 0;
  // Every early return drops `db`, which closes the connection.
  auto db = ZV_TRY(open_database_file(file));
  if (auto ready = prepare_state_database(db, file, must_hold_schema); !ready) {
    Error refusal = damaged(db) ? damaged_error(file, db) : std::move(ready).error();
    // A log that was there is closed without the checkpoint that closing the
    // last connection runs: a refused database keeps its log as it was
    // found, and nothing of the log is written into the file (or the log
    // deleted) on its way out. One that this open made goes with it, as it
    // would.
    if (log_found) (void)sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return std::unexpected(std::move(refusal));
  }
  return db;
}

std::expected<void, Error> check_state_database(const std::string& file) {
  // Read only, and without side files when the log holds nothing: the check
  // changes nothing, even beside a host that has the database open.
  struct stat log{};
  const std::string log_file = file + "-wal";
  const bool log_empty = ::stat(log_file.c_str(), &log) != 0 ? errno == ENOENT : log.st_size == 0;
  ZV_TRY(refuse_special_files(file));
  auto db = ZV_TRY(Db::open_read_only(file, log_empty));
  // A file of no records in a folder in use is what the engine refuses too.
  auto schema = holds_schema(db);
  if (schema && !*schema) return std::unexpected(no_records_error(file));
  auto verdict = schema ? quick_check(db) : std::unexpected(std::move(schema).error());
  if (!verdict) {
    if (damaged(db)) return std::unexpected(damaged_error(file, db));
    return std::unexpected(std::move(verdict).error());
  }
  if (*verdict != "ok")
    return std::unexpected(Error::recovery_required(std::string(kIntegrityFailed) + *verdict +
                                                    std::string(kIntegrityAdvice)));
  return {};
}

}  // namespace zevaved_core
