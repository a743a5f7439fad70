#include <sqlite3.h>

#include "zevaved_contracts/try.h"
#include "zevaved_core/state_database.h"

namespace zevaved_core {

namespace {
constexpr std::string_view kIntegrityFailed = "the state database failed its integrity check: ";
constexpr std::string_view kNoRows = "query returned no rows";
constexpr int kBusyTimeoutMs = 5000;
}  // namespace

std::expected<std::string, Error> quick_check(Db& db) {
  auto stmt = ZV_TRY(db.prepare("PRAGMA quick_check"));
  if (!ZV_TRY(stmt.step())) return std::unexpected(database_error(kNoRows));
  return stmt.column_text(0);
}

std::expected<Db, Error> open_state_database(const std::string& file) {
  // Every early return drops `db`, which closes the connection.
  auto db = ZV_TRY(Db::open(file));
  ZV_TRY(db.exec("PRAGMA journal_mode = WAL"));
  ZV_TRY(db.exec("PRAGMA synchronous = FULL"));
  ZV_TRY(db.exec("PRAGMA foreign_keys = ON"));
  ZV_TRY(db.exec("PRAGMA fullfsync = ON"));
  ZV_TRY(db.exec("PRAGMA checkpoint_fullfsync = ON"));
  if (int rc = sqlite3_busy_timeout(db.handle(), kBusyTimeoutMs); rc != SQLITE_OK)
    return std::unexpected(db.last_error());
  auto verdict = ZV_TRY(quick_check(db));
  if (verdict != "ok")
    return std::unexpected(Error::recovery_required(std::string(kIntegrityFailed) + verdict));
  ZV_TRY(migrate_state_database(db));
  return db;
}

}  // namespace zevaved_core
