// Skills by local id: the folder <-> local id lookups, the per-skill metadata
// record and its provenance, and the cloud bindings of the synced accounts.
#include <map>
#include <string>

#include "../library/library_detail.h"
#include "../names/paths.h"
#include "skill_texts.h"
#include "zevaved_contracts/json.h"
#include "zevaved_contracts/spread.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/install/operation.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/library/library.h"
#include "zevaved_core/library/listing.h"
#include "zevaved_core/skills/skill_meta.h"

namespace zevaved_core {

namespace json = zevaved_contracts::json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNeedsParent = "a skill folder needs a parent";
constexpr std::string_view kInvalidFolderName = "invalid folder name";
constexpr std::string_view kNoIdentity = "adoption gave no identity";
// Threads that look at new folders, and the fewest new folders of one parent
// worth starting them for.
constexpr std::size_t kLookers = 8;
constexpr std::size_t kAdoptedAlone = 32;
using skill_texts::kUnknownSkillPrefix;
using skill_texts::kUnknownSkillSuffix;

// The folder's parent's path and the folder's name as UTF-8 text.
std::expected<std::pair<std::string, std::string>, Error> parent_and_name(const fs::path& folder) {
  auto parent = manage::paths::parent_text(folder);
  if (!parent) return std::unexpected(Error::invalid_input(std::string(kNeedsParent)));
  const auto name = manage::paths::file_name(folder);
  if (!name) return std::unexpected(Error::invalid_input(std::string(kInvalidFolderName)));
  auto name_text = library::utf8_path(*name);
  if (!name_text) return std::unexpected(Error::invalid_input(std::string(kInvalidFolderName)));
  return std::pair{std::move(*parent), std::move(*name_text)};
}

}  // namespace

std::expected<std::string, Error> Engine::local_id_for_folder(const fs::path& folder) {
  auto ids = ZV_TRY(local_ids_for_folders(std::span(&folder, 1)));
  return std::move(ids.front());
}

std::expected<std::vector<std::expected<std::string, Error>>, Error> Engine::local_ids_for_folders(
    std::span<const fs::path> folders, std::span<const fs::path> held) {
  std::vector<std::expected<std::string, Error>> ids;
  ids.reserve(folders.size());
  struct Group {
    std::vector<std::pair<std::string, std::size_t>> names;  // name, index in `folders`
  };
  // By the parents' paths, in the order of `fs::path`.
  std::map<std::string, Group, manage::PathLess> by_parent;
  for (const auto& folder : folders) {
    ids.emplace_back(std::unexpected(Error::internal(std::string(kNoIdentity))));
    auto parts = parent_and_name(folder);
    if (!parts) {
      ids.back() = std::unexpected(std::move(parts).error());
      continue;
    }
    by_parent[std::move(parts->first)].names.emplace_back(std::move(parts->second), ids.size() - 1);
  }

  // One read of each parent's recorded names rather than one per folder:
  // a listing asks for every folder of a library at once.
  auto lookup =
      ZV_TRY(db_.prepare("SELECT s.name, s.local_id FROM skills s JOIN roots r USING (root_id) WHERE r.path = ?1"));
  // Checked once, before the first adoption.
  std::optional<std::expected<void, Error>> open_operations;
  for (auto& [parent, group] : by_parent) {
    const fs::path parent_path(parent);
    auto parent_text = library::utf8_path(parent_path);
    if (!parent_text) {
      for (const auto& [name, i] : group.names) ids[i] = std::unexpected(parent_text.error());
      continue;
    }
    std::map<std::string, std::string, std::less<>> recorded;
    lookup.reset();
    ZV_TRY(lookup.bind_all(*parent_text));
    while (ZV_TRY(lookup.step()))
      if (!lookup.is_null(1)) recorded.emplace(lookup.column_text(0), lookup.column_text(1));
    std::vector<std::pair<std::string, std::size_t>> unrecorded;
    for (auto& [name, i] : group.names) {
      if (auto found = recorded.find(name); found != recorded.end())
        ids[i] = std::move(found->second);
      else if (auto refused = manage::journal::held_back(parent_path / name, held))
        ids[i] = std::unexpected(std::move(*refused));
      else unrecorded.emplace_back(std::move(name), i);
    }
    if (unrecorded.empty()) continue;
    if (!open_operations) open_operations = install::require_no_open_operations(*this);
    auto adoption = *open_operations ? library::detail::Adoption::begin(*this, parent_path)
                                     : std::unexpected(open_operations->error());
    if (!adoption) {
      for (const auto& [name, i] : unrecorded) ids[i] = std::unexpected(adoption.error());
      continue;
    }
    // The folders are looked at side by side (a first listing reads and
    // hashes thousands of them) and then recorded one after another, in
    // order, each as its own adoption.
    std::vector<std::optional<library::detail::Adoption::Look>> looks(unrecorded.size());
    zevaved_contracts::spread(
        unrecorded.size(), unrecorded.size() < kAdoptedAlone ? 1 : zevaved_contracts::spread_threads(kLookers),
        [&](std::size_t k) { looks[k] = adoption->look(unrecorded[k].first); });
    for (std::size_t k = 0; k < unrecorded.size(); ++k) {
      const std::size_t i = unrecorded[k].second;
      auto adopted = adoption->record(std::move(*looks[k]));
      looks[k].reset();
      if (!adopted) ids[i] = std::unexpected(std::move(adopted).error());
      else if (adopted->local_id) ids[i] = std::move(*adopted->local_id);
    }
  }
  return ids;
}

std::expected<fs::path, Error> Engine::skill_dir(std::string_view local_id) {
  auto stmt =
      ZV_TRY(db_.prepare("SELECT r.path, s.name FROM skills s JOIN roots r USING (root_id) WHERE s.local_id = ?1"));
  ZV_TRY(stmt.bind(1, local_id));
  if (!ZV_TRY(stmt.step())) {
    std::string message(kUnknownSkillPrefix);
    message.append(local_id).append(kUnknownSkillSuffix);
    return std::unexpected(Error::invalid_input(std::move(message)));
  }
  return fs::path(stmt.column_text(0)) / stmt.column_text(1);
}

std::expected<manage::SkillMeta, Error> Engine::skill_meta(std::string_view local_id) {
  auto stmt = ZV_TRY(db_.prepare("SELECT document FROM skill_meta WHERE local_id = ?1"));
  ZV_TRY(stmt.bind(1, local_id));
  if (!ZV_TRY(stmt.step())) return manage::SkillMeta{};
  return manage::SkillMeta::read_or_empty(stmt.column_text(0));
}

std::expected<void, Error> Engine::record_provenance(const fs::path& folder, const json::Value& source) {
  const std::string local_id = ZV_TRY(local_id_for_folder(folder));
  manage::SkillMeta meta = ZV_TRY(skill_meta(local_id));
  // Stored values keep their objects' keys in byte order, as every reader of
  // the record expects.
  meta.source = json::canonical(source);
  const std::string document = manage::skill_meta_json(meta);
  return db_.run(manage::kUpsertSkillMeta, local_id, document, static_cast<std::int64_t>(unix_seconds()));
}

std::expected<std::map<std::string, std::string>, Error> Engine::cloud_bindings() {
  std::map<std::string, std::string> bindings;
  auto stmt = ZV_TRY(db_.prepare("SELECT document FROM sync_partitions"));
  while (ZV_TRY(stmt.step())) {
    const auto document = json::parse(stmt.column_text(0));
    if (!document) continue;  // an unreadable partition binds nothing
    const json::Value* mappings = document->find("mappings");
    if (mappings == nullptr || !mappings->is_object()) continue;
    // Members by cloud skill id in ascending order; a repeated id keeps its
    // later value, as a map would.
    std::map<std::string_view, const json::Value*> by_cloud_id;
    for (const auto& member : mappings->as_object()) by_cloud_id[member.key] = &member.value;
    for (const auto& [cloud_id, state] : by_cloud_id) {
      const json::Value* local = state->find("local");
      if (local == nullptr || !local->is_object()) continue;
      const json::Value* local_id = local->find("localId");
      if (local_id == nullptr || !local_id->is_string()) continue;
      bindings[local_id->as_string()] = std::string(cloud_id);
    }
  }
  return bindings;
}

std::expected<std::optional<std::string>, Error> Engine::local_id_of_cloud_skill(std::string_view cloud_skill_id) {
  const auto bindings = ZV_TRY(cloud_bindings());
  for (const auto& [local_id, cloud_id] : bindings)
    if (cloud_id == cloud_skill_id) return std::optional<std::string>(local_id);
  return std::optional<std::string>();
}

}  // namespace zevaved_core
