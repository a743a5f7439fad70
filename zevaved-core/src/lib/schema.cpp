// The state database's schema and its migration from any older version.
#include <sqlite3.h>

#include <array>
#include <charconv>
#include <optional>
#include <vector>

#include "zevaved_contracts/try.h"
#include "zevaved_core/state_database.h"
#include "zevaved_core/uuid.h"

namespace zevaved_core {

namespace {

constexpr const char* kStep1 = R"sql(
CREATE TABLE meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
) STRICT;
CREATE TABLE snapshots (
  bundle_hash TEXT PRIMARY KEY,
  manifest BLOB NOT NULL,
  created_at INTEGER NOT NULL
) STRICT;
CREATE TABLE reviews (
  review_id TEXT PRIMARY KEY,
  bundle_hash TEXT NOT NULL REFERENCES snapshots (bundle_hash),
  root_path TEXT NOT NULL,
  root_identity TEXT NOT NULL,
  name TEXT NOT NULL,
  prior_digest TEXT,
  prior_identity TEXT,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('open', 'applied', 'invalidated'))
) STRICT;
CREATE TABLE operations (
  op_id TEXT PRIMARY KEY,
  review_id TEXT NOT NULL REFERENCES reviews (review_id),
  root_path TEXT NOT NULL,
  root_identity TEXT NOT NULL,
  name TEXT NOT NULL,
  bundle_hash TEXT NOT NULL REFERENCES snapshots (bundle_hash),
  prior_digest TEXT,
  prior_identity TEXT,
  txn TEXT NOT NULL,
  phase TEXT NOT NULL,
  detail TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
) STRICT;
CREATE TABLE operation_events (
  op_id TEXT NOT NULL REFERENCES operations (op_id),
  seq INTEGER NOT NULL,
  phase TEXT NOT NULL,
  detail TEXT,
  at INTEGER NOT NULL,
  PRIMARY KEY (op_id, seq)
) STRICT;
CREATE TABLE installations (
  root_identity TEXT NOT NULL,
  name TEXT NOT NULL,
  root_path TEXT NOT NULL,
  bundle_hash TEXT NOT NULL REFERENCES snapshots (bundle_hash),
  op_id TEXT NOT NULL REFERENCES operations (op_id),
  installed_at INTEGER NOT NULL,
  PRIMARY KEY (root_identity, name)
) STRICT;
CREATE TABLE retained (
  op_id TEXT PRIMARY KEY REFERENCES operations (op_id),
  location TEXT NOT NULL,
  digest TEXT NOT NULL,
  retained_at INTEGER NOT NULL
) STRICT;
)sql";

constexpr const char* kStep2 = R"sql(
CREATE TABLE roots (
  root_id TEXT PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  identity TEXT NOT NULL,
  bound_at INTEGER NOT NULL
) STRICT;
CREATE TABLE skills (
  local_id TEXT PRIMARY KEY,
  root_id TEXT NOT NULL REFERENCES roots (root_id),
  name TEXT NOT NULL,
  identity TEXT NOT NULL,
  bundle_hash TEXT,
  origin TEXT NOT NULL CHECK (origin IN ('installed', 'adopted')),
  cloud_skill_id TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE (root_id, name)
) STRICT;
CREATE TABLE skill_files (
  local_id TEXT NOT NULL REFERENCES skills (local_id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  identity TEXT NOT NULL,
  executable INTEGER NOT NULL CHECK (executable IN (0, 1)),
  PRIMARY KEY (local_id, path)
) STRICT;
CREATE TABLE identity_events (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  subject TEXT NOT NULL,
  kind TEXT NOT NULL,
  old_value TEXT,
  new_value TEXT,
  at INTEGER NOT NULL
) STRICT;
ALTER TABLE reviews ADD COLUMN root_id TEXT REFERENCES roots (root_id);
ALTER TABLE operations ADD COLUMN strategy TEXT;
)sql";

constexpr const char* kStep3 = R"sql(
CREATE TABLE sync_partitions (
  account_id TEXT PRIMARY KEY,
  device_id TEXT NOT NULL,
  issuer TEXT NOT NULL,
  document BLOB NOT NULL,
  updated_at INTEGER NOT NULL
) STRICT;
CREATE TABLE sync_archives (
  archive_id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  document BLOB NOT NULL,
  archived_at INTEGER NOT NULL
) STRICT;
)sql";

constexpr const char* kStep4 = R"sql(
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at INTEGER NOT NULL
) STRICT;
)sql";

constexpr const char* kStep5 = R"sql(
ALTER TABLE roots ADD COLUMN kind TEXT NOT NULL DEFAULT 'library'
  CHECK (kind IN ('library', 'managed'));
CREATE TABLE managed_placements (
  path TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  group_id TEXT NOT NULL,
  collection_id TEXT NOT NULL,
  active INTEGER NOT NULL CHECK (active IN (0, 1)),
  updated_at INTEGER NOT NULL
) STRICT;
)sql";

constexpr const char* kStep6 = R"sql(
CREATE TABLE file_journals (
  journal_id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  document TEXT NOT NULL,
  created_at INTEGER NOT NULL
) STRICT;
CREATE TABLE skill_meta (
  local_id TEXT PRIMARY KEY,
  document TEXT NOT NULL,
  updated_at INTEGER NOT NULL
) STRICT;
CREATE TABLE removed_skills (
  removed_id TEXT PRIMARY KEY,
  document TEXT NOT NULL,
  identity TEXT NOT NULL,
  removed_at INTEGER NOT NULL
) STRICT;
)sql";

constexpr const char* kStep7 = R"sql(
CREATE TABLE group_agent_connections (
  owner TEXT PRIMARY KEY,
  document TEXT NOT NULL
) STRICT;
)sql";

constexpr std::array<const char*, kSchemaVersion> kSteps = {kStep1, kStep2, kStep3, kStep4,
                                                            kStep5, kStep6, kStep7};

constexpr std::string_view kNewerSchema = "state schema {} needs a newer zevaved (this binary writes schema 7)";

// An optional single sign and one or more ASCII digits, within int64; nothing
// else (no spaces, no trailing text).
std::optional<std::int64_t> parse_decimal(std::string_view text) {
  // from_chars takes a "-" itself (so the minimum int64 parses) but no "+".
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  std::string_view digits = text;
  if (!plus && !digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::expected<std::optional<std::int64_t>, Error> read_meta_version(Db& db, const char* sql) {
  auto stmt = ZV_TRY(db.prepare(sql));
  if (!ZV_TRY(stmt.step())) return std::optional<std::int64_t>{};
  return parse_decimal(stmt.column_text(0));
}

// Step 2 replaces the legacy `installations` table by roots and skills. Every
// installation becomes a skill of origin 'installed' whose folder identity is
// unknown ("-") until it is rebound; installations under one path share the
// root made for the first of them.
std::expected<void, Error> move_installations(Db& db) {
  struct Installation {
    std::string root_identity, name, root_path, bundle_hash;
    std::int64_t installed_at;
  };
  std::vector<Installation> rows;
  {
    auto stmt = ZV_TRY(db.prepare(
        "SELECT root_identity, name, root_path, bundle_hash, installed_at FROM installations"));
    while (ZV_TRY(stmt.step()))
      rows.push_back({stmt.column_text(0), stmt.column_text(1), stmt.column_text(2), stmt.column_text(3),
                      stmt.column_int(4)});
  }
  for (const auto& row : rows) {
    std::string root_id;
    {
      auto stmt = ZV_TRY(db.prepare("SELECT root_id FROM roots WHERE path = ?1"));
      ZV_TRY(stmt.bind(1, row.root_path));
      if (ZV_TRY(stmt.step())) root_id = stmt.column_text(0);
    }
    if (root_id.empty()) {
      root_id = ZV_TRY(random_uuid());
      ZV_TRY(db.run("INSERT INTO roots (root_id, path, identity, bound_at) VALUES (?1, ?2, ?3, ?4)", root_id,
                    row.root_path, row.root_identity, row.installed_at));
    }
    auto local_id = ZV_TRY(random_uuid());
    ZV_TRY(db.run("INSERT INTO skills (local_id, root_id, name, identity, bundle_hash, origin, created_at, "
                  "updated_at) VALUES (?1, ?2, ?3, '-', ?4, 'installed', ?5, ?5)",
                  local_id, root_id, row.name, row.bundle_hash, row.installed_at));
  }
  return db.exec("DROP TABLE installations;");
}

std::expected<void, Error> migrate_in(Db& db) {
  std::int64_t stored = 0;
  {
    auto stmt = ZV_TRY(
        db.prepare("SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'meta')"));
    ZV_TRY(stmt.step());
    if (stmt.column_int(0) != 0) {
      auto schema = ZV_TRY(read_meta_version(db, "SELECT value FROM meta WHERE key = 'schema_version'"));
      auto min_writer = ZV_TRY(read_meta_version(db, "SELECT value FROM meta WHERE key = 'min_writer_version'"));
      stored = schema.value_or(0);
      if (stored > kSchemaVersion || (min_writer && *min_writer > kSchemaVersion)) {
        std::string message(kNewerSchema);
        message.replace(message.find("{}"), 2, std::to_string(stored));
        return std::unexpected(Error::incompatible_state(std::move(message)));
      }
    }
  }
  for (int step = 1; step <= kSchemaVersion; ++step) {
    if (step <= stored) continue;
    ZV_TRY(db.exec(kSteps[step - 1]));
    if (step == 2) ZV_TRY(move_installations(db));
    const std::string number = std::to_string(step);
    for (const char* key : {"schema_version", "min_writer_version"}) {
      ZV_TRY(db.run("INSERT INTO meta (key, value) VALUES (?1, ?2) "
                    "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                    key, number));
    }
  }
  return {};
}

}  // namespace

std::span<const char* const> schema_steps() { return kSteps; }

std::expected<void, Error> migrate_state_database(Db& db) {
  auto transaction = ZV_TRY(Transaction::begin(db, Transaction::Mode::Immediate));
  ZV_TRY(migrate_in(db));
  return transaction.commit();
}

}  // namespace zevaved_core
