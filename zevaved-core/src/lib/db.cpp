#include "zevaved_core/db.h"

#include "zevaved_platform/error.h"

#include <sqlite3.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <limits>
#include <cerrno>
#include <map>
#include <vector>

namespace zevaved_core {

namespace {
constexpr std::string_view kDatabasePrefix = "state database: ";
constexpr std::string_view kNulInName = "file name contains a NUL byte";
}  // namespace

#ifdef ZEVAVED_FAULT_HOOKS
namespace {
std::atomic<std::uint64_t> commit_counter{0};
int count_commit(void*) {
  commit_counter.fetch_add(1, std::memory_order_relaxed);
  return 0;  // let the commit go on
}
}  // namespace
std::uint64_t db_hooks::commits() { return commit_counter.load(std::memory_order_relaxed); }
#endif

Error database_error(std::string_view sqlite_text) {
  std::string message(kDatabasePrefix);
  message += sqlite_text;
  return Error::internal(std::move(message));
}

// ---------------------------------------------------------------------------
// Statement cache

class StatementCache {
 public:
  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() {
    for (auto& [text, statements] : idle_)
      for (sqlite3_stmt* stmt : statements) sqlite3_finalize(stmt);
  }

  // An idle statement prepared from exactly this text, or null.
  sqlite3_stmt* take(std::string_view sql) {
    auto it = idle_.find(sql);
    if (it == idle_.end() || it->second.empty()) return nullptr;
    sqlite3_stmt* stmt = it->second.back();
    it->second.pop_back();
    return stmt;
  }

  // Keeps a finished statement, reset and without bindings; false when the
  // cache has no room for it (the caller finalizes it then). The statements
  // are the engine's fixed texts, so the room is only a guard.
  bool keep(sqlite3_stmt* stmt) {
    const char* text = sqlite3_sql(stmt);
    if (text == nullptr) return false;
    auto it = idle_.find(std::string_view(text));
    if (it == idle_.end()) {
      if (idle_.size() >= kTexts) return false;
      it = idle_.emplace(std::string(text), std::vector<sqlite3_stmt*>{}).first;
    }
    if (it->second.size() >= kPerText) return false;
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    it->second.push_back(stmt);
    return true;
  }

 private:
  static constexpr std::size_t kTexts = 256;
  static constexpr std::size_t kPerText = 4;
  std::map<std::string, std::vector<sqlite3_stmt*>, std::less<>> idle_;
};

// ---------------------------------------------------------------------------
// Db

namespace {

// "state database: {file}: {text}" for a write refused because a file is
// read-only, and for a file that is damaged or not a database at all: without
// the name the user cannot tell which file to fix. The shared-memory file is
// named when it is the one that cannot be written.
std::optional<Error> file_error(sqlite3* handle, int code, std::string_view text) {
  const int primary = code & 0xff;
  if (handle == nullptr || (primary != SQLITE_READONLY && primary != SQLITE_NOTADB && primary != SQLITE_CORRUPT))
    return std::nullopt;
  const char* file = sqlite3_db_filename(handle, "main");
  if (file == nullptr || *file == '\0') return std::nullopt;
  std::string shown = zevaved_platform::display_path(file);
  if (code == SQLITE_READONLY_CANTINIT || code == SQLITE_READONLY_RECOVERY || code == SQLITE_READONLY_CANTLOCK)
    shown += "-shm";
  return database_error(shown + ": " + std::string(text));
}

Error failure(sqlite3* handle, int code, std::string_view text) {
  if (auto named = file_error(handle, code, text)) return std::move(*named);
  // SQLite's full disk is the system's ENOSPC: it is said as a full disk.
  if ((code & 0xff) == SQLITE_FULL) return Error::system_call(database_error(text).message(), ENOSPC);
  return database_error(text);
}

// A file name as a URI path: everything but unreserved characters and "/"
// percent-encoded, so that "?", "#" and "%" in a folder name stay literal.
std::string uri_path(std::string_view file) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file:";
  for (unsigned char c : file) {
    if (std::isalnum(c) != 0 || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

}  // namespace

Db::Db(sqlite3* handle) : handle_(handle), cache_(std::make_shared<StatementCache>()) {}

void Db::close() {
  // The idle statements go first: a connection closes for good only once
  // every statement of it is finalized. A statement still lent out finds the
  // cache gone and finalizes itself.
  cache_.reset();
  if (handle_ != nullptr) sqlite3_close_v2(std::exchange(handle_, nullptr));
}

std::expected<Db, Error> Db::open_as(const std::string& file, const std::string& name, int flags) {
  if (file.find('\0') != std::string::npos) return std::unexpected(database_error(kNulInName));
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &handle, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Db db(handle);  // owns the handle even when the open failed
  if (rc != SQLITE_OK) {
    if (handle == nullptr) return std::unexpected(database_error(sqlite3_errstr(rc)));
    return std::unexpected(db.last_error());
  }
  // Extended codes make the texts more precise ("disk I/O error" variants).
  sqlite3_extended_result_codes(handle, 1);
#ifdef ZEVAVED_FAULT_HOOKS
  sqlite3_commit_hook(handle, count_commit, nullptr);
#endif
  return db;
}

std::expected<Db, Error> Db::open(const std::string& file) {
  return open_as(file, file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

std::expected<Db, Error> Db::open_read_only(const std::string& file, bool no_side_files) {
  return open_as(file, uri_path(file) + (no_side_files ? "?mode=ro&immutable=1" : "?mode=ro"),
                   SQLITE_OPEN_READONLY);
}

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Db::~Db() {
  // close_v2 defers the close while statements are alive; by construction
  // every Statement of this connection is gone by now.
  close();
}

Error Db::last_error() const {
  if (handle_ == nullptr) return database_error("no connection");
  return failure(handle_, sqlite3_extended_errcode(handle_), sqlite3_errmsg(handle_));
}

std::expected<void, Error> Db::exec(const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(handle_, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string text = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return std::unexpected(failure(handle_, rc, text));
}

std::expected<Statement, Error> Db::prepare(std::string_view sql) {
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return std::unexpected(database_error("statement too long"));
  if (cache_) {
    if (sqlite3_stmt* kept = cache_->take(sql)) return Statement(handle_, kept, cache_);
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(last_error());
  }
  if (stmt == nullptr) return std::unexpected(database_error("empty statement"));
  return Statement(handle_, stmt, cache_);
}

std::int64_t Db::changes() const { return sqlite3_changes64(handle_); }

// ---------------------------------------------------------------------------
// Statement

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
  if (stmt == nullptr) return;
  auto cache = cache_.lock();
  if (!cache || !cache->keep(stmt)) sqlite3_finalize(stmt);
}

namespace {
std::expected<void, Error> bound(sqlite3* db, int rc) {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(failure(db, rc, sqlite3_errmsg(db)));
}
}  // namespace

std::expected<void, Error> Statement::bind(int index, std::string_view text) {
  return bound(db_, sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                        SQLITE_UTF8));
}

std::expected<void, Error> Statement::bind(int index, std::int64_t value) {
  return bound(db_, sqlite3_bind_int64(stmt_, index, value));
}

std::expected<void, Error> Statement::bind(int index, double value) {
  return bound(db_, sqlite3_bind_double(stmt_, index, value));
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

std::expected<void, Error> Statement::bind(int index, std::uint64_t value) {
  // Times and counts; a value beyond the signed range cannot be stored as an
  // INTEGER and is refused rather than wrapped.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(database_error("integer value out of range"));
  return bind(index, static_cast<std::int64_t>(value));
}

std::expected<void, Error> Statement::bind(int index, Blob blob) {
  // A zero-length blob must still bind as a BLOB, not NULL: give SQLite a
  // non-null pointer.
  static const char empty = 0;
  const char* data = blob.bytes.empty() ? &empty : blob.bytes.data();
  // Blobs are the large values (whole documents), and copying one costs as
  // much as storing it: they are lent to SQLite, whose binding the statement
  // clears when it is released.
  return bound(db_, sqlite3_bind_blob64(stmt_, index, data, blob.bytes.size(), SQLITE_STATIC));
}

std::expected<void, Error> Statement::bind(int index, Null) {
  return bound(db_, sqlite3_bind_null(stmt_, index));
}

std::expected<bool, Error> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(failure(db_, rc, sqlite3_errmsg(db_)));
}

std::expected<void, Error> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::int64_t Statement::column_int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::column_text(int column) const { return std::string(column_view(column)); }

std::string_view Statement::column_view(int column) const {
  // Ask for the blob first so SQLite does not convert the value; then its size.
  const void* data = sqlite3_column_blob(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr || size <= 0) return {};
  return std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return column_text(column);
}

// ---------------------------------------------------------------------------
// Transaction

namespace {
constexpr const char* kSavepoint = "SAVEPOINT zevaved_nested";
constexpr const char* kReleaseSavepoint = "RELEASE zevaved_nested";
constexpr const char* kRollbackSavepoint = "ROLLBACK TO zevaved_nested; RELEASE zevaved_nested";
}  // namespace

std::expected<Transaction, Error> Transaction::begin(Db& db, Mode mode) {
  const bool nested = sqlite3_get_autocommit(db.handle()) == 0;
  const char* sql = nested ? kSavepoint : mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN";
  // Prepared statements (kept by the connection), not exec: a batch opens
  // and releases a savepoint for every row.
  auto begun = db.run(sql);
  if (!begun) return std::unexpected(std::move(begun).error());
  return Transaction(db, nested);
}

Transaction::~Transaction() {
  if (db_ == nullptr || sqlite3_get_autocommit(db_->handle()) != 0) return;
  (void)db_->exec(nested_ ? kRollbackSavepoint : "ROLLBACK");
}

std::expected<void, Error> Transaction::commit() {
  Db* db = std::exchange(db_, nullptr);
  auto committed = db->run(nested_ ? kReleaseSavepoint : "COMMIT");
  if (!committed && sqlite3_get_autocommit(db->handle()) == 0) (void)db->exec(nested_ ? kRollbackSavepoint : "ROLLBACK");
  return committed;
}

}  // namespace zevaved_core
