// The rows of skills, skill_files and identity_events.
#include "zevaved_contracts/try.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/db.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/library/library.h"
#include "zevaved_core/uuid.h"

namespace zevaved_core::library {

namespace {

// A skill already recorded under (root_id, name) keeps its local_id,
// created_at and cloud_skill_id; the candidate id is then discarded.
constexpr const char* kUpsertSkill =
    "INSERT INTO skills (local_id, root_id, name, identity, bundle_hash, origin, created_at, updated_at)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)\n"
    "         ON CONFLICT (root_id, name) DO UPDATE SET identity = excluded.identity, bundle_hash = "
    "excluded.bundle_hash,\n"
    "           origin = excluded.origin, updated_at = excluded.updated_at";

}  // namespace

std::expected<std::vector<RecordedSkill>, Error> recorded_skills(Engine& engine, std::string_view root_id) {
  auto stmt = ZV_TRY(engine.db().prepare(
      "SELECT local_id, name, identity, bundle_hash FROM skills WHERE root_id = ?1 ORDER BY name"));
  ZV_TRY(stmt.bind(1, root_id));
  std::vector<RecordedSkill> skills;
  while (ZV_TRY(stmt.step()))
    skills.push_back({stmt.column_text(0), stmt.column_text(1), stmt.column_text(2), stmt.column_optional_text(3)});
  return skills;
}

std::expected<bool, Error> is_recorded(Engine& engine, std::string_view root_id, std::string_view name) {
  auto stmt = ZV_TRY(engine.db().prepare("SELECT EXISTS (SELECT 1 FROM skills WHERE root_id = ?1 AND name = ?2)"));
  ZV_TRY(stmt.bind_all(root_id, name));
  ZV_TRY(stmt.step());
  return stmt.column_int(0) != 0;
}

std::expected<std::vector<FileRecord>, Error> recorded_files(Engine& engine, std::string_view local_id) {
  auto stmt = ZV_TRY(engine.db().prepare("SELECT path, identity, executable FROM skill_files WHERE local_id = ?1"));
  ZV_TRY(stmt.bind(1, local_id));
  std::vector<FileRecord> files;
  while (ZV_TRY(stmt.step())) files.push_back({stmt.column_text(0), stmt.column_text(1), stmt.column_int(2) != 0});
  return files;
}

std::expected<std::string, Error> record_skill(Transaction& txn, std::string_view root_id, std::string_view name,
                                               const SkillWitness& witness,
                                               const std::optional<std::string>& bundle_hash,
                                               std::string_view origin) {
  Db& db = txn.db();
  const std::uint64_t now = unix_seconds();
  const std::string candidate = ZV_TRY(random_uuid());
  ZV_TRY(db.run(kUpsertSkill, candidate, root_id, name, witness.folder, bundle_hash, origin, now));
  auto stmt = ZV_TRY(db.prepare("SELECT local_id FROM skills WHERE root_id = ?1 AND name = ?2"));
  ZV_TRY(stmt.bind_all(root_id, name));
  if (!ZV_TRY(stmt.step())) return std::unexpected(database_error("recorded skill vanished"));
  std::string local_id = stmt.column_text(0);
  ZV_TRY(record_files(txn, local_id, witness.files));
  return local_id;
}

std::expected<void, Error> record_files(Transaction& txn, std::string_view local_id,
                                        std::span<const FileRecord> files) {
  Db& db = txn.db();
  ZV_TRY(db.run("DELETE FROM skill_files WHERE local_id = ?1", local_id));
  if (files.empty()) return {};
  auto insert =
      ZV_TRY(db.prepare("INSERT INTO skill_files (local_id, path, identity, executable) VALUES (?1, ?2, ?3, ?4)"));
  for (const auto& file : files) {
    insert.reset();
    ZV_TRY(insert.bind_all(local_id, file.path, file.identity, file.executable ? 1 : 0));
    ZV_TRY(insert.run());
  }
  return {};
}

std::expected<void, Error> record_identity_event(Transaction& txn, std::string_view subject, std::string_view kind,
                                                 std::optional<std::string_view> old_value,
                                                 std::optional<std::string_view> new_value) {
  return txn.db().run("INSERT INTO identity_events (subject, kind, old_value, new_value, at) VALUES (?1, ?2, ?3, ?4, ?5)",
                      subject, kind, old_value, new_value, unix_seconds());
}

}  // namespace zevaved_core::library
