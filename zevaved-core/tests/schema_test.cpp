// The state database's schema: a new database, migrations from every older
// version, refusal of newer ones, and failures that must leave the stored
// version in place.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "temp_dir.h"
#include "zevaved_core/state_database.h"

namespace zevaved_core {
namespace {

using testing::TempDir;

// Every column of the current schema as "name TYPE notnull pk", table by table.
const std::map<std::string, std::string> kTables = {
    {"meta", "key TEXT 1 1|value TEXT 1 0"},
    {"snapshots", "bundle_hash TEXT 1 1|manifest BLOB 1 0|created_at INTEGER 1 0"},
    {"reviews",
     "review_id TEXT 1 1|bundle_hash TEXT 1 0|root_path TEXT 1 0|root_identity TEXT 1 0|name TEXT 1 0|"
     "prior_digest TEXT 0 0|prior_identity TEXT 0 0|created_at INTEGER 1 0|expires_at INTEGER 1 0|"
     "state TEXT 1 0|root_id TEXT 0 0"},
    {"operations",
     "op_id TEXT 1 1|review_id TEXT 1 0|root_path TEXT 1 0|root_identity TEXT 1 0|name TEXT 1 0|"
     "bundle_hash TEXT 1 0|prior_digest TEXT 0 0|prior_identity TEXT 0 0|txn TEXT 1 0|phase TEXT 1 0|"
     "detail TEXT 0 0|created_at INTEGER 1 0|updated_at INTEGER 1 0|strategy TEXT 0 0"},
    {"operation_events", "op_id TEXT 1 1|seq INTEGER 1 2|phase TEXT 1 0|detail TEXT 0 0|at INTEGER 1 0"},
    {"retained", "op_id TEXT 1 1|location TEXT 1 0|digest TEXT 1 0|retained_at INTEGER 1 0"},
    {"roots", "root_id TEXT 1 1|path TEXT 1 0|identity TEXT 1 0|bound_at INTEGER 1 0|kind TEXT 1 0"},
    {"skills",
     "local_id TEXT 1 1|root_id TEXT 1 0|name TEXT 1 0|identity TEXT 1 0|bundle_hash TEXT 0 0|"
     "origin TEXT 1 0|cloud_skill_id TEXT 0 0|created_at INTEGER 1 0|updated_at INTEGER 1 0"},
    {"skill_files", "local_id TEXT 1 1|path TEXT 1 2|identity TEXT 1 0|executable INTEGER 1 0"},
    {"identity_events",
     "seq INTEGER 0 1|subject TEXT 1 0|kind TEXT 1 0|old_value TEXT 0 0|new_value TEXT 0 0|at INTEGER 1 0"},
    {"sync_partitions",
     "account_id TEXT 1 1|device_id TEXT 1 0|issuer TEXT 1 0|document BLOB 1 0|updated_at INTEGER 1 0"},
    {"sync_archives", "archive_id TEXT 1 1|account_id TEXT 1 0|document BLOB 1 0|archived_at INTEGER 1 0"},
    {"settings", "key TEXT 1 1|value TEXT 1 0|updated_at INTEGER 1 0"},
    {"managed_placements",
     "path TEXT 1 1|account_id TEXT 1 0|device_id TEXT 1 0|group_id TEXT 1 0|collection_id TEXT 1 0|"
     "active INTEGER 1 0|updated_at INTEGER 1 0"},
    {"file_journals", "journal_id TEXT 1 1|title TEXT 1 0|document TEXT 1 0|created_at INTEGER 1 0"},
    {"skill_meta", "local_id TEXT 1 1|document TEXT 1 0|updated_at INTEGER 1 0"},
    {"removed_skills", "removed_id TEXT 1 1|document TEXT 1 0|identity TEXT 1 0|removed_at INTEGER 1 0"},
    {"group_agent_connections", "owner TEXT 1 1|document TEXT 1 0"},
};

Db raw(const std::filesystem::path& file) {
  auto db = Db::open(file.string());
  EXPECT_TRUE(db.has_value());
  EXPECT_TRUE(db->exec("PRAGMA foreign_keys = ON"));
  return std::move(*db);
}

std::vector<std::string> texts(Db& db, const std::string& sql) {
  std::vector<std::string> out;
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << sql;
  while (stmt && stmt->step().value_or(false)) out.push_back(stmt->column_text(0));
  return out;
}

std::string first_text(Db& db, const std::string& sql) {
  auto rows = texts(db, sql);
  return rows.empty() ? "<none>" : rows.front();
}

std::vector<std::string> table_names(Db& db) {
  return texts(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'sqlite_sequence' "
                   "ORDER BY name");
}

std::string columns(Db& db, const std::string& table) {
  std::string out;
  auto stmt = db.prepare("SELECT name, type, \"notnull\", pk FROM pragma_table_info(?1) ORDER BY cid");
  EXPECT_TRUE(stmt && stmt->bind(1, table));
  while (stmt->step().value_or(false)) {
    if (!out.empty()) out += '|';
    out += stmt->column_text(0) + " " + stmt->column_text(1) + " " + std::to_string(stmt->column_int(2)) +
           " " + std::to_string(stmt->column_int(3));
  }
  return out;
}

// The whole schema as SQLite keeps it: the reference a migrated database is
// compared with.
std::vector<std::string> schema_dump(Db& db) {
  return texts(db, "SELECT type || ' ' || name || ': ' || COALESCE(sql, '') FROM sqlite_master ORDER BY name");
}

// A database as an older program left it: the steps up to `version` and the
// meta rows that program wrote.
void build_version(Db& db, int version) {
  for (int step = 1; step <= version; ++step) {
    ASSERT_TRUE(db.exec(schema_steps()[step - 1])) << step;
    if (step == 2) {
      ASSERT_TRUE(db.exec("DROP TABLE installations"));
    }
  }
  if (version >= 1) {
    ASSERT_TRUE(db.run("INSERT INTO meta (key, value) VALUES ('schema_version', ?1), ('min_writer_version', ?1)",
                       std::to_string(version)));
  }
}

void expect_version(Db& db, const std::string& version) {
  EXPECT_EQ(first_text(db, "SELECT value FROM meta WHERE key = 'schema_version'"), version);
  EXPECT_EQ(first_text(db, "SELECT value FROM meta WHERE key = 'min_writer_version'"), version);
}

TEST(Schema, NewDatabaseHasTheCurrentSchema) {
  TempDir dir;
  auto db = open_state_database((dir / "state.sqlite3").string());
  ASSERT_TRUE(db.has_value()) << db.error().message();

  std::vector<std::string> expected;
  for (const auto& [name, cols] : kTables) expected.push_back(name);
  EXPECT_EQ(table_names(*db), expected);  // eighteen tables, no installations
  for (const auto& [name, cols] : kTables) EXPECT_EQ(columns(*db, name), cols) << name;
  expect_version(*db, "7");
  EXPECT_EQ(first_text(*db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(first_text(*db, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(first_text(*db, "PRAGMA synchronous"), "2");  // FULL
  // Tables are STRICT and the constraints hold.
  EXPECT_FALSE(db->exec("INSERT INTO settings (key, value, updated_at) VALUES ('k', 'v', 'not a number')"));
  EXPECT_FALSE(db->exec("INSERT INTO roots (root_id, path, identity, bound_at, kind) VALUES ('r', '/p', 'i', 1, 'x')"));
  EXPECT_FALSE(db->exec("INSERT INTO skills (local_id, root_id, name, identity, origin, created_at, updated_at) "
                        "VALUES ('l', 'missing-root', 'n', '-', 'installed', 1, 1)"));
}

TEST(Schema, EveryOlderVersionMigratesToTheSameSchema) {
  TempDir dir;
  std::vector<std::string> reference;
  {
    auto fresh = open_state_database((dir / "fresh.sqlite3").string());
    ASSERT_TRUE(fresh.has_value());
    reference = schema_dump(*fresh);
  }
  for (int version = 0; version <= kSchemaVersion; ++version) {
    SCOPED_TRACE("from version " + std::to_string(version));
    auto file = dir / ("v" + std::to_string(version) + ".sqlite3");
    {
      Db db = raw(file);
      build_version(db, version);
      if (version >= 1) {
        ASSERT_TRUE(db.exec("INSERT INTO snapshots (bundle_hash, manifest, created_at) VALUES ('h', x'7b7d', 11)"));
      }
      if (version >= 4) {
        ASSERT_TRUE(db.exec("INSERT INTO settings (key, value, updated_at) VALUES ('sync.userPaused', 'true', 12)"));
      }
    }
    auto db = open_state_database(file.string());
    ASSERT_TRUE(db.has_value()) << db.error().message();
    EXPECT_EQ(schema_dump(*db), reference);
    expect_version(*db, "7");
    if (version >= 1) {
      EXPECT_EQ(first_text(*db, "SELECT created_at FROM snapshots WHERE bundle_hash = 'h'"), "11");
    }
    if (version >= 4) {
      EXPECT_EQ(first_text(*db, "SELECT value FROM settings"), "true");
    }
  }
}

TEST(Schema, VersionOneInstallationsBecomeRootsAndSkills) {
  TempDir dir;
  auto file = dir / "state.sqlite3";
  {
    Db db = raw(file);
    build_version(db, 1);
    ASSERT_TRUE(db.exec(
        "INSERT INTO snapshots VALUES ('h1', x'00', 1), ('h2', x'00', 1);"
        "INSERT INTO reviews VALUES ('r1', 'h1', '/lib', 'id-a', 'one', NULL, NULL, 1, 2, 'applied');"
        "INSERT INTO operations VALUES ('o1', 'r1', '/lib', 'id-a', 'one', 'h1', NULL, NULL, 't', 'complete', NULL, 1, 1);"
        "INSERT INTO installations VALUES ('id-a', 'one', '/lib', 'h1', 'o1', 100);"
        "INSERT INTO installations VALUES ('id-b', 'two', '/lib', 'h2', 'o1', 200);"));
  }
  auto db = open_state_database(file.string());
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ(texts(*db, "SELECT path || ' ' || bound_at || ' ' || kind FROM roots"),
            std::vector<std::string>{"/lib 100 library"});
  EXPECT_EQ(texts(*db, "SELECT s.name || ' ' || s.identity || ' ' || s.bundle_hash || ' ' || s.origin || ' ' || "
                       "COALESCE(s.cloud_skill_id, 'null') || ' ' || s.created_at || ' ' || s.updated_at || ' ' || "
                       "(s.root_id = r.root_id) FROM skills s, roots r ORDER BY s.name"),
            (std::vector<std::string>{"one - h1 installed null 100 100 1", "two - h2 installed null 200 200 1"}));
  // The ids are fresh version-4 UUIDs.
  for (const auto& id : texts(*db, "SELECT local_id FROM skills UNION ALL SELECT root_id FROM roots")) {
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
  }
  EXPECT_EQ(first_text(*db, "SELECT COUNT(*) FROM skill_files"), "0");
  EXPECT_EQ(first_text(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'installations'"), "0");
}

TEST(Schema, FailedMigrationKeepsTheStoredVersion) {
  struct Case {
    const char* name;
    int version;
    const char* setup;
    const char* expected_error;
  };
  const Case cases[] = {
      // Two legacy installations of one name under one path (different root
      // identities) cannot both become skills of one root: step 2 fails after
      // its batch and part of the move already ran.
      {"installations collide", 1,
       "INSERT INTO snapshots VALUES ('h', x'00', 1);"
       "INSERT INTO reviews VALUES ('r', 'h', '/lib', 'a', 'n', NULL, NULL, 1, 2, 'applied');"
       "INSERT INTO operations VALUES ('o', 'r', '/lib', 'a', 'n', 'h', NULL, NULL, 't', 'complete', NULL, 1, 1);"
       "INSERT INTO installations VALUES ('a', 'same', '/lib', 'h', 'o', 1), ('b', 'same', '/lib', 'h', 'o', 2);",
       "state database: UNIQUE constraint failed: skills.root_id, skills.name"},
      // Step 5 first adds roots.kind, then meets a table it must create.
      {"step 5 half done", 4, "CREATE TABLE managed_placements (x TEXT);",
       "state database: table managed_placements already exists"},
      // A version text with a space counts as 0: step 1 runs and fails.
      {"unreadable version", -1, "UPDATE meta SET value = ' 5' WHERE key = 'schema_version';",
       "state database: table meta already exists"},
      {"two signs", -1, "UPDATE meta SET value = '+-5' WHERE key = 'schema_version';",
       "state database: table meta already exists"},
      {"trailing text", -1, "UPDATE meta SET value = '5a' WHERE key = 'schema_version';",
       "state database: table meta already exists"},
      {"beyond 64 bits", -1, "UPDATE meta SET value = '99999999999999999999' WHERE key = 'schema_version';",
       "state database: table meta already exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto file = dir / "state.sqlite3";
    std::vector<std::string> before;
    {
      Db db = raw(file);
      build_version(db, c.version < 0 ? 5 : c.version);
      ASSERT_TRUE(db.exec(c.setup));
      before = schema_dump(db);
    }
    auto opened = open_state_database(file.string());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), ErrorKind::Internal);
    EXPECT_EQ(opened.error().message(), c.expected_error);
    Db db = raw(file);
    EXPECT_EQ(schema_dump(db), before);
    if (c.version == 1) {
      EXPECT_EQ(first_text(db, "SELECT COUNT(*) FROM installations"), "2");
    }
    if (c.version == 4) {
      EXPECT_EQ(first_text(db, "SELECT value FROM meta WHERE key = 'schema_version'"), "4");
    }
  }
}

TEST(Schema, NewerDatabaseIsRefusedUnchanged) {
  struct Case {
    const char* schema_version;
    const char* min_writer;
    const char* message;
  };
  const Case cases[] = {
      {"8", "8", "state schema 8 needs a newer zevaved (this binary writes schema 7)"},
      {"7", "8", "state schema 7 needs a newer zevaved (this binary writes schema 7)"},
      {"+9", "7", "state schema 9 needs a newer zevaved (this binary writes schema 7)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    auto file = dir / "state.sqlite3";
    ASSERT_TRUE(open_state_database(file.string()).has_value());
    std::vector<std::string> before;
    {
      Db db = raw(file);
      ASSERT_TRUE(db.run("UPDATE meta SET value = ?1 WHERE key = 'schema_version'", c.schema_version));
      ASSERT_TRUE(db.run("UPDATE meta SET value = ?1 WHERE key = 'min_writer_version'", c.min_writer));
      before = schema_dump(db);
    }
    auto opened = open_state_database(file.string());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), ErrorKind::IncompatibleState);
    EXPECT_EQ(opened.error().message(), c.message);
    Db db = raw(file);
    EXPECT_EQ(schema_dump(db), before);
    EXPECT_EQ(first_text(db, "SELECT value FROM meta WHERE key = 'schema_version'"), c.schema_version);
  }
}

TEST(Schema, VersionTextsAreReadStrictly) {
  // "+5" is version 5: only steps 6 and 7 run, so a database that really is
  // at 5 migrates; a garbage minimum writer version counts as absent.
  TempDir dir;
  auto file = dir / "state.sqlite3";
  {
    Db db = raw(file);
    build_version(db, 5);
    ASSERT_TRUE(db.exec("UPDATE meta SET value = '+5' WHERE key = 'schema_version';"
                        "UPDATE meta SET value = '99x' WHERE key = 'min_writer_version';"));
  }
  auto db = open_state_database(file.string());
  ASSERT_TRUE(db.has_value()) << db.error().message();
  expect_version(*db, "7");
}

TEST(Schema, CurrentDatabaseIsOpenedWithoutChange) {
  TempDir dir;
  auto file = dir / "state.sqlite3";
  std::vector<std::string> before;
  {
    auto db = open_state_database(file.string());
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec("INSERT INTO settings VALUES ('k', '1', 5)"));
    before = schema_dump(*db);
  }
  auto db = open_state_database(file.string());
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(schema_dump(*db), before);
  EXPECT_EQ(first_text(*db, "SELECT updated_at FROM settings"), "5");
}

}  // namespace
}  // namespace zevaved_core
