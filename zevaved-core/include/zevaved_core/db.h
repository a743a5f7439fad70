#pragma once
// The engine's SQLite connection and prepared statements, as owning handles.
//
// Every statement text is a fixed string of the engine; values only ever reach
// SQLite as bound parameters (?1, ?2, ...), never spliced into the text. Every
// SQLite failure comes back as the engine error Internal "state database: "
// followed by SQLite's own text.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zevaved_core/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zevaved_core {

// Bytes bound as a BLOB, without a copy: they must outlive the statement.
struct Blob {
  std::string_view bytes;
};

// The value of a NULL parameter.
struct Null {};

class Statement;

// Statements a connection has prepared before, kept for reuse by their text.
class StatementCache;

class Db {
 public:
  // Opens (creating) the database file read-write, with URI names allowed and
  // without SQLite's connection mutex: one thread uses a connection at a time.
  static std::expected<Db, Error> open(const std::string& file);
  // Opens an existing database file for reading only. With `no_side_files`
  // SQLite treats the file as unchanging and creates no write-ahead log or
  // shared-memory file beside it: only for a file that no one writes and
  // whose log holds nothing.
  static std::expected<Db, Error> open_read_only(const std::string& file, bool no_side_files);

  Db() = default;
  Db(Db&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)), cache_(std::move(other.cache_)) {}
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  // Runs a batch of statements without parameters (schema steps, pragmas).
  std::expected<void, Error> exec(const char* sql);
  // A statement for the text: one prepared before and since finished is
  // reused (reset, its parameters cleared), so that statements run for
  // every row of a large batch are compiled once.
  std::expected<Statement, Error> prepare(std::string_view sql);

  // Prepares, binds the arguments to ?1, ?2, ... and steps to completion.
  template <class... Args>
  std::expected<void, Error> run(std::string_view sql, const Args&... args);
  // Number of rows the last INSERT, UPDATE or DELETE changed.
  std::int64_t changes() const;

  // The engine error for the connection's most recent failure.
  Error last_error() const;
  sqlite3* handle() const { return handle_; }

 private:
  explicit Db(sqlite3* handle);
  // sqlite3_open_v2 of `name` (the file, or a URI for it) with `flags`.
  static std::expected<Db, Error> open_as(const std::string& file, const std::string& name, int flags);
  void close();
  sqlite3* handle_ = nullptr;
  // Shared with the statements it lent, which hand themselves back to it when
  // they finish, or are finalized when the connection has gone.
  std::shared_ptr<StatementCache> cache_;
};

// "state database: " and the text; the one place that shapes SQLite failures.
Error database_error(std::string_view sqlite_text);

class Statement {
 public:
  Statement(Statement&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)),
        stmt_(std::exchange(other.stmt_, nullptr)),
        cache_(std::move(other.cache_)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1. Text is copied (SQLITE_TRANSIENT), any
  // lifetime is fine; blob bytes are not: they must outlive every step.
  std::expected<void, Error> bind(int index, std::string_view text);
  std::expected<void, Error> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  std::expected<void, Error> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  std::expected<void, Error> bind(int index, std::int64_t value);
  std::expected<void, Error> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  std::expected<void, Error> bind(int index, std::uint64_t value);
  std::expected<void, Error> bind(int index, double value);
  std::expected<void, Error> bind(int index, Blob blob);
  std::expected<void, Error> bind(int index, Null);
  template <class T>
  std::expected<void, Error> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, Null{});
    return bind(index, *value);
  }

  template <class... Args>
  std::expected<void, Error> bind_all(const Args&... args) {
    int index = 0;
    std::expected<void, Error> result;
    ((result ? (result = bind(++index, args), 0) : 0), ...);
    return result;
  }

  // The number of parameters the statement takes (the largest ?N).
  int parameter_count() const;

  // true: a row is ready; false: the statement is done.
  std::expected<bool, Error> step();
  // Steps until done, ignoring rows.
  std::expected<void, Error> run();
  void reset();

  bool is_null(int column) const;
  std::int64_t column_int(int column) const;
  // TEXT or BLOB column as bytes; NULL reads as empty.
  std::string column_text(int column) const;
  // The same bytes without a copy: valid until the statement steps, resets
  // or goes away.
  std::string_view column_view(int column) const;
  std::optional<std::string> column_optional_text(int column) const;

 private:
  friend class Db;
  Statement(sqlite3* db, sqlite3_stmt* stmt, std::weak_ptr<StatementCache> cache)
      : db_(db), stmt_(stmt), cache_(std::move(cache)) {}
  // Hands the statement back to its connection's cache, or finalizes it.
  void release();
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::weak_ptr<StatementCache> cache_;
};

template <class... Args>
std::expected<void, Error> Db::run(std::string_view sql, const Args&... args) {
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  if (auto bound = stmt->bind_all(args...); !bound) return bound;
  return stmt->run();
}

// One transaction on a connection: BEGIN on construction through begin(),
// COMMIT through commit(); a transaction still open when the guard goes away
// is rolled back (a failing ROLLBACK is ignored: the error that ended the work
// is the one to report). Begun while another transaction is open, it is a
// savepoint inside it: its commit keeps its changes for the outer commit, its
// rollback undoes only its own. So a batch (a scan, a listing that adopts)
// wraps many recordings in one flushed commit, each still all or nothing.
class Transaction {
 public:
  enum class Mode { Deferred, Immediate };
  static std::expected<Transaction, Error> begin(Db& db, Mode mode = Mode::Deferred);

  Transaction(Transaction&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), nested_(other.nested_) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  std::expected<void, Error> commit();
  Db& db() const { return *db_; }

 private:
  Transaction(Db& db, bool nested) : db_(&db), nested_(nested) {}
  Db* db_;
  bool nested_;
};

#ifdef ZEVAVED_FAULT_HOOKS
namespace db_hooks {
// Commits made to any state database of this process so far, each
// transaction and each statement run outside one counting once.
std::uint64_t commits();
}  // namespace db_hooks
#endif

}  // namespace zevaved_core
