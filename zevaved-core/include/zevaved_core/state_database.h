#pragma once
// "state.sqlite3": opening the connection with the engine's settings, and the
// schema with its migration steps.
#include <expected>
#include <span>
#include <string>

#include "zevaved_core/db.h"
#include "zevaved_core/error.h"

namespace zevaved_core {

// The schema this program writes; also the highest "min_writer_version" it
// accepts.
inline constexpr int kSchemaVersion = 7;

// Opens the database file, sets WAL, synchronous FULL, foreign keys, the full
// fsync pragmas and a 5-second busy timeout, refuses a database whose quick
// check is not "ok" (RecoveryRequired) and migrates it to kSchemaVersion.
// With `must_hold_schema`, a database without any schema (a file emptied or
// cut short, its log lost, or no file at all) is refused with
// RecoveryRequired before anything is written, instead of being taken as a
// new, empty one. A file that SQLite finds damaged
// or no database at all is refused with RecoveryRequired too, naming the file
// and the ways out.
std::expected<Db, Error> open_state_database(const std::string& file, bool must_hold_schema = false);

// Checks an existing database file of a folder in use as the engine's open
// would refuse it (no records, damaged, no database, a quick check that is
// not "ok"), with the same texts, reading only: nothing is written, not even
// the log's side files when the log holds nothing.
std::expected<void, Error> check_state_database(const std::string& file);

// Brings the database to kSchemaVersion in one IMMEDIATE transaction, or
// refuses a newer one with IncompatibleState before changing anything. On any
// failure the database keeps its stored version.
std::expected<void, Error> migrate_state_database(Db& db);

// "PRAGMA quick_check": the text of its first row ("ok" for a sound database).
std::expected<std::string, Error> quick_check(Db& db);

// The SQL batch of migration step 1 ... kSchemaVersion (step 2 without the
// move of the legacy installations, which the migration runs after it).
std::span<const char* const> schema_steps();

}  // namespace zevaved_core
