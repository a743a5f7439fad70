// Removing a skill into the removed-skills area, listing what waits there,
// and putting a removed skill back where it was.
//
// A removal moves the skill folder to "library/removed/<removal id>/skill"
// of the state directory, removes the agents' links to it and replaces its
// `skills` and `skill_files` rows by one `removed_skills` row whose
// identity record can recreate them. `skill_meta` and Codex entries are left
// alone, so a restored skill finds them again under its local id.
//
// A skill folder outside all of the library's folders, which the library
// only reaches through a link from one of them, belongs to the user and not
// to the library: its removal takes away the links and the rows, and leaves
// the folder where it is. Its identity record says so ("kept"), and its
// restore makes the links again to the folder in its place.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../journal/journal_fs.h"
#include "../names/paths.h"
#include "skill_links.h"
#include "skill_lock.h"
#include "skill_texts.h"
#include "zevaved_contracts/json.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/db.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/install/operation.h"
#include "zevaved_core/json_error.h"
#include "zevaved_core/library/library.h"
#include "zevaved_core/library/listing.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/journal/journal_steps.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_core/skills/removed_skill.h"
#include "zevaved_core/uuid.h"
#include "zevaved_platform/root.h"

namespace zevaved_core {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace pf = zevaved_platform;
namespace journal = manage::journal;
using journal::Sql;

namespace {

constexpr std::string_view kRemoveTitle = "Remove skill";
constexpr std::string_view kRestoreTitle = "Restore removed skill";
constexpr std::string_view kRemovedArea = "library/removed";
constexpr std::string_view kRemovedFolderName = "skill";

constexpr std::string_view kUnknownRemoved = "unknown removed skill";
constexpr std::string_view kCannotRestorePrefix = "cannot restore: ";
constexpr std::string_view kAlreadyExistsSuffix = " already exists";
constexpr std::string_view kRemovedIdentity = "removed identity";
constexpr std::string_view kRestoreParent = "restore parent";
constexpr std::string_view kUnusablePath = "the removal record names an unusable path ";
constexpr std::string_view kRemovedFolderMissing = "the removed skill's folder is missing: ";
constexpr std::string_view kKeptFolderMissingSuffix = " is missing";
constexpr std::string_view kOutsideWithoutLink =
    " lies outside the library's folders and has no link of its own to take away; nothing was removed";
using skill_texts::kUnknownSkillPrefix;
using skill_texts::kUnknownSkillSuffix;

constexpr std::string_view kSelectSkillRow =
    "SELECT identity, bundle_hash, origin, cloud_skill_id, created_at, root_id, name FROM skills WHERE local_id = ?1";
constexpr std::string_view kSelectSkillFiles = "SELECT path, identity, executable FROM skill_files WHERE local_id = ?1";
constexpr std::string_view kInsertRemoved =
    "INSERT INTO removed_skills (removed_id, document, identity, removed_at) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kReplaceRemoved =
    "INSERT OR REPLACE INTO removed_skills (removed_id, document, identity, removed_at) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kDeleteRemoved = "DELETE FROM removed_skills WHERE removed_id = ?1";
constexpr std::string_view kDeleteFiles = "DELETE FROM skill_files WHERE local_id = ?1";
constexpr std::string_view kDeleteSkill = "DELETE FROM skills WHERE local_id = ?1";
// The undo of a removal (9 spaces before VALUES) and the restore's own insert
// (13 spaces) are stored or compared as written: keep their line breaks.
constexpr std::string_view kReplaceSkill =
    "INSERT OR REPLACE INTO skills (local_id, root_id, name, identity, bundle_hash, origin, cloud_skill_id, "
    "created_at, updated_at)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr std::string_view kInsertSkill =
    "INSERT INTO skills (local_id, root_id, name, identity, bundle_hash, origin, cloud_skill_id, created_at, "
    "updated_at)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr std::string_view kReplaceFile =
    "INSERT OR REPLACE INTO skill_files (local_id, path, identity, executable) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kInsertFile =
    "INSERT INTO skill_files (local_id, path, identity, executable) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kSelectRemovedDocuments = "SELECT document FROM removed_skills ORDER BY removed_at DESC";
constexpr std::string_view kSelectRemoved =
    "SELECT document, identity, removed_at FROM removed_skills WHERE removed_id = ?1";

std::int64_t now_seconds() { return static_cast<std::int64_t>(unix_seconds()); }

// "library/removed/<id>": a removal's folder, relative to the state directory.
std::string removal_rel(std::string_view removed_id) {
  return std::string(kRemovedArea) + "/" + std::string(removed_id);
}

json::Value optional_text(const Statement& stmt, int column) {
  if (auto text = stmt.column_optional_text(column)) return json::Value(std::move(*text));
  return nullptr;
}

// The identity record: the skill's `skills` row and its `skill_files` rows,
// every object's keys in ascending order; `kept` when the folder stays in
// its place.
std::expected<json::Value, Error> identity_record(Db& db, std::string_view local_id, bool kept) {
  json::Value skill = json::Value::object();
  {
    auto row = ZV_TRY(db.prepare(kSelectSkillRow));
    ZV_TRY(row.bind(1, local_id));
    if (!ZV_TRY(row.step())) {
      std::string message(kUnknownSkillPrefix);
      message.append(local_id).append(kUnknownSkillSuffix);
      return std::unexpected(Error::invalid_input(std::move(message)));
    }
    skill.add("bundleHash", optional_text(row, 1));
    skill.add("cloudSkillId", optional_text(row, 3));
    skill.add("createdAt", row.column_int(4));
    skill.add("identity", row.column_text(0));
    skill.add("localId", std::string(local_id));
    skill.add("name", row.column_text(6));
    skill.add("origin", row.column_text(2));
    skill.add("rootId", row.column_text(5));
  }
  json::Value files = json::Value::array();
  auto rows = ZV_TRY(db.prepare(kSelectSkillFiles));
  ZV_TRY(rows.bind(1, local_id));
  while (ZV_TRY(rows.step())) {
    json::Value file = json::Value::object();
    file.add("executable", rows.is_null(2) ? json::Value(nullptr) : json::Value(rows.column_int(2)));
    file.add("identity", rows.column_text(1));
    file.add("path", rows.column_text(0));
    files.push(std::move(file));
  }
  json::Value record = json::Value::object();
  record.add("files", std::move(files));
  if (kept) record.add("kept", true);
  record.add("skill", std::move(skill));
  return record;
}

// A member of an object, or null.
json::Value member(const json::Value* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  const json::Value* found = object->find(key);
  return found != nullptr ? *found : json::Value(nullptr);
}

// The statements that put the skill's rows back and drop the removal's row.
std::vector<Sql> removal_undo(std::string_view removed_id, const json::Value& identity) {
  const json::Value* skill = identity.find("skill");
  const json::Value local_id = member(skill, "localId");
  std::vector<Sql> undo;
  undo.push_back(Sql{std::string(kDeleteRemoved), {json::Value(removed_id)}});
  undo.push_back(Sql{std::string(kReplaceSkill),
                     {local_id, member(skill, "rootId"), member(skill, "name"), member(skill, "identity"),
                      member(skill, "bundleHash"), member(skill, "origin"), member(skill, "cloudSkillId"),
                      member(skill, "createdAt"), json::Value(now_seconds())}});
  if (const json::Value* files = identity.find("files"); files != nullptr && files->is_array()) {
    for (const json::Value& file : files->as_array())
      undo.push_back(Sql{std::string(kReplaceFile), {local_id, member(&file, "path"), member(&file, "identity"),
                                                     member(&file, "executable")}});
  }
  return undo;
}

// The path's canonical form, missing trailing names appended.
fs::path resolved(const fs::path& path) { return manage::ops::resolve_path(path); }

// True when `inner` is `outer` or lies below it, component by component.
bool within(const fs::path& inner, const fs::path& outer) {
  const auto a = manage::paths::components(inner);
  const auto b = manage::paths::components(outer);
  return a.size() >= b.size() && std::equal(b.begin(), b.end(), a.begin());
}

// Refuses a path that cannot be written into the record as text, before
// anything moves: a record that cannot be stored would leave a removed folder
// that neither the list nor a restore could reach.
std::expected<void, Error> require_text(const fs::path& path) {
  ZV_TRY(library::utf8_path(path));
  return {};
}

// The form of every removal identifier this engine makes: a lower-case,
// hyphenated version-4 UUID. Anything else cannot name a removal, and must
// never be joined into a path of the state directory.
bool removal_id_form(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// A path read back from a removal record, as restore may use it: absolute,
// without "." or ".." components or NUL bytes, and ending in a name.
bool plain_absolute(const fs::path& path) {
  const std::string& text = path.native();
  if (text.empty() || text.front() != '/' || text.find('\0') != std::string::npos) return false;
  std::size_t start = 1;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view part(text.data() + start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return manage::paths::file_name(path).has_value();
}

Error unusable(const fs::path& path) { return Error::internal(std::string(kUnusablePath) + zevaved_platform::display_path(path)); }

// The stored `original` and link paths are the record's, not the user's:
// check them before anything moves. The folder goes back to a plain absolute
// path outside the state directory; each link to a plain absolute path
// outside the state directory and outside the folder it will point to,
// holding a target without NUL bytes. The folder's own name is not held to
// the portable folder-name rule: the library adopts folders that other
// systems would refuse ("Skill.", "x?y"), and their removals must come back.
std::expected<void, Error> check_record_paths(const Engine& engine, const manage::RemovedSkill& record) {
  if (!manage::paths::parent(record.original) || !manage::paths::file_name(record.original))
    return std::unexpected(Error::internal(std::string(kRestoreParent)));
  const fs::path state = engine.path();
  const fs::path original = resolved(record.original);
  if (!plain_absolute(record.original) || within(original, state))
    return std::unexpected(unusable(record.original));
  for (const auto& [link, target] : record.links) {
    const fs::path at = resolved(link);
    if (!plain_absolute(link) || within(at, state) || within(at, original)) return std::unexpected(unusable(link));
    if (target.empty() || target.native().find('\0') != std::string::npos) return std::unexpected(unusable(target));
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// Removing.

std::expected<manage::RemovedSkill, Error> Engine::remove_skill(std::string_view local_id, std::string_view name,
                                                                const std::vector<fs::path>& entries,
                                                                const std::vector<fs::path>& library_folders) {
  ZV_TRY(journal::require_no_pending_journal(*this));
  const fs::path folder = ZV_TRY(skill_dir(local_id));
  const std::string removed_id = ZV_TRY(random_uuid());
  manage::RemovedSkill record{removed_id,           std::string(name), folder, manage::links_to(folder, entries),
                              now_seconds(),        std::string(local_id)};
  // Outside the library, the links are what the library put there or found;
  // the folder they lead to is not its to move. Without a link of the skill's
  // own (the link leads to a folder holding it) nothing can go.
  const bool kept = manage::outside_folders(resolved(folder), library_folders);
  if (kept && record.links.empty())
    return std::unexpected(
        Error::invalid_input(zevaved_platform::display_path(folder) + std::string(kOutsideWithoutLink)));
  ZV_TRY(require_text(record.original));
  for (const auto& [link, target] : record.links) {
    ZV_TRY(require_text(link));
    ZV_TRY(require_text(target));
  }
  const fs::path removal_folder = path() / removal_rel(removed_id);
  const fs::path destination = removal_folder / kRemovedFolderName;
  // The folder moves into the removed skills: a save waiting on it then
  // finds it gone, and never makes it again at its old path.
  std::optional<zevaved_platform::FolderLock> locked;
  if (!kept) locked = ZV_TRY(manage::lock_skill_folder(resolved(folder)));

  const json::Value identity = ZV_TRY(identity_record(db_, local_id, kept));
  const std::string identity_text = json::write(identity);
  auto document = record.serialize();
  if (!document) return std::unexpected(json_error(document.error()));
  const std::vector<Sql> undo = removal_undo(removed_id, identity);
  const std::vector<Sql> forward{
      Sql{std::string(kInsertRemoved),
          {json::Value(removed_id), json::Value(*document), json::Value(identity_text), json::Value(record.removedAt)}},
      Sql{std::string(kDeleteFiles), {json::Value(local_id)}},
      Sql{std::string(kDeleteSkill), {json::Value(local_id)}},
  };

  auto running = ZV_TRY(journal::begin(*this, kRemoveTitle));
  auto change = [&]() -> std::expected<void, Error> {
    if (!kept) {
      ZV_TRY(journal::step_create_dir(*this, running, removal_folder));
      ZV_TRY(journal::step_rename(*this, running, folder, destination));
    }
    for (const auto& link : record.links) ZV_TRY(journal::step_remove_link(*this, running, link.first));
    ZV_TRY(journal::step_db(*this, running, forward, undo));
    return {};
  };
  if (auto done = change(); !done) return std::unexpected(journal::rollback(*this, std::move(running), done.error()));
  ZV_TRY(journal::finish(*this, std::move(running)));
  return record;
}

// ---------------------------------------------------------------------------
// Listing and restoring.

std::expected<std::vector<manage::RemovedSkill>, Error> Engine::removed_skills() {
  std::vector<manage::RemovedSkill> out;
  auto stmt = ZV_TRY(db_.prepare(kSelectRemovedDocuments));
  while (ZV_TRY(stmt.step())) {
    // One unreadable document must not hide every other removal.
    if (auto record = manage::RemovedSkill::deserialize(stmt.column_text(0))) out.push_back(std::move(*record));
  }
  return out;
}

std::expected<fs::path, Error> Engine::restore_skill(std::string_view removed_id) {
  ZV_TRY(journal::require_no_pending_journal(*this));
  if (!removal_id_form(removed_id)) return std::unexpected(Error::invalid_input(std::string(kUnknownRemoved)));
  std::string document;
  std::string identity_text;
  std::int64_t removed_at = 0;
  {
    auto stmt = ZV_TRY(db_.prepare(kSelectRemoved));
    ZV_TRY(stmt.bind(1, removed_id));
    if (!ZV_TRY(stmt.step())) return std::unexpected(Error::invalid_input(std::string(kUnknownRemoved)));
    document = stmt.column_text(0);
    identity_text = stmt.column_text(1);
    removed_at = stmt.column_int(2);
  }
  auto read = manage::RemovedSkill::deserialize(document);
  if (!read) return std::unexpected(json_error(read.error()));
  const manage::RemovedSkill record = std::move(*read);

  ZV_TRY(check_record_paths(*this, record));
  const json::Value identity = json::parse(identity_text).value_or(json::Value(nullptr));
  const json::Value* kept_member = identity.is_object() ? identity.find("kept") : nullptr;
  const bool kept = kept_member != nullptr && *kept_member == json::Value(true);
  std::vector<fs::path> places;
  if (!kept) places.push_back(record.original);
  for (const auto& link : record.links) places.push_back(link.first);
  for (const fs::path& place : places) {
    if (manage::path_exists(place))
      return std::unexpected(
          Error::review_stale(std::string(kCannotRestorePrefix) + zevaved_platform::display_path(place) + std::string(kAlreadyExistsSuffix)));
  }
  // A kept folder must still be a folder in its place (not a link to one).
  if (kept) {
    if (auto mode = journal::fsx::look(record.original); !mode || !*mode || !S_ISDIR(**mode))
      return std::unexpected(Error::review_stale(std::string(kCannotRestorePrefix) +
                                                 zevaved_platform::display_path(record.original) +
                                                 std::string(kKeptFolderMissingSuffix)));
  }

  const json::Value* skill = identity.is_object() ? identity.find("skill") : nullptr;
  const json::Value local_id_value = member(skill, "localId");
  if (!local_id_value.is_string()) return std::unexpected(Error::internal(std::string(kRemovedIdentity)));
  const std::string local_id = local_id_value.as_string();

  const fs::path source = path() / removal_rel(removed_id) / kRemovedFolderName;
  std::optional<zevaved_platform::FolderLock> locked;
  if (!kept) {
    if (auto mode = journal::fsx::look(source); !mode || !*mode || !S_ISDIR(**mode))
      return std::unexpected(
          Error::internal(std::string(kRemovedFolderMissing) + zevaved_platform::display_path(source)));
    // Locked as it goes back: the lock is the folder's own and moves with it.
    locked = ZV_TRY(manage::lock_skill_folder(source));
  }

  const fs::path original = record.original;
  const fs::path parent = *manage::paths::parent(original);
  const std::string folder_name = *manage::paths::file_name(original);
  const std::vector<Sql> undo{
      Sql{std::string(kDeleteFiles), {json::Value(local_id)}},
      Sql{std::string(kDeleteSkill), {json::Value(local_id)}},
      Sql{std::string(kReplaceRemoved),
          {json::Value(removed_id), json::Value(document), json::Value(identity_text), json::Value(removed_at)}},
  };

  auto running = ZV_TRY(journal::begin(*this, kRestoreTitle));
  auto change = [&]() -> std::expected<void, Error> {
    if (!kept) {
      ZV_TRY(journal::step_create_dir(*this, running, parent));
      ZV_TRY(journal::step_rename(*this, running, source, original));
    }
    for (const auto& [link, target] : record.links) ZV_TRY(journal::step_make_link(*this, running, target, link));
    ZV_TRY(journal::step_db(*this, running, {}, undo));

    const pf::Root root = ZV_TRY(pf::Root::open(parent));
    const std::string root_id = ZV_TRY(library::bind_root(*this, root, "library"));
    const auto node = ZV_TRY(root.child_identity(folder_name));
    const std::string folder_identity = node ? node->text() : std::string("-");

    const std::int64_t now = now_seconds();
    auto text_or = [](const json::Value& v, json::Value fallback) { return v.is_string() ? v : fallback; };
    auto i64_or = [](const json::Value& v, json::Value fallback) -> json::Value {
      if (v.is_number()) {
        if (auto i = v.as_number().as_i64()) return json::Value(*i);
      }
      return fallback;
    };
    std::vector<Sql> rows{Sql{std::string(kInsertSkill),
                              {json::Value(local_id), json::Value(root_id),
                               json::Value(library::utf8_path(folder_name).value_or(std::string())),
                               json::Value(folder_identity), text_or(member(skill, "bundleHash"), nullptr),
                               text_or(member(skill, "origin"), "adopted"),
                               text_or(member(skill, "cloudSkillId"), nullptr),
                               i64_or(member(skill, "createdAt"), now), json::Value(now)}}};
    if (const json::Value* files = identity.find("files"); files != nullptr && files->is_array()) {
      for (const json::Value& file : files->as_array())
        rows.push_back(Sql{std::string(kInsertFile),
                           {json::Value(local_id), text_or(member(&file, "path"), ""),
                            text_or(member(&file, "identity"), ""), i64_or(member(&file, "executable"), nullptr)}});
    }
    {
      auto txn = ZV_TRY(Transaction::begin(db_));
      ZV_TRY(journal::run_sql(db_, rows));
      ZV_TRY(txn.commit());
    }
    ZV_TRY(journal::step_db(*this, running, {Sql{std::string(kDeleteRemoved), {json::Value(removed_id)}}}, {}));
    return {};
  };
  if (auto done = change(); !done) return std::unexpected(journal::rollback(*this, std::move(running), done.error()));
  ZV_TRY(journal::finish(*this, std::move(running)));
  // Empty now; a failure only leaves an empty folder behind. A kept folder's
  // removal made none.
  if (!kept) (void)root_.remove_dir(removal_rel(removed_id));
  return original;
}

}  // namespace zevaved_core
