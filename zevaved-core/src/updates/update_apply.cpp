// The update apply: the paths the user picked from a review, written as the
// journaled change "Update skill" together with the new baseline and source.
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "../journal/journal_fs.h"
#include "../names/paths.h"
#include "../skills/skill_lock.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/try.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/install/operation.h"
#include "zevaved_core/skills/document.h"
#include "zevaved_core/names/fold.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/journal/journal_steps.h"
#include "zevaved_core/skills/skill_meta.h"
#include "zevaved_core/updates/updates.h"
#include "zevaved_core/sync/base64.h"

namespace zevaved_core::manage::updates {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;

std::expected<fs::path, Error> check_update_target(const fs::path& folder, std::string_view rel) {
  ZV_TRY(require_portable(rel));
  fs::path at = folder;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = rel.find('/', start);
    const bool last = slash == std::string_view::npos;
    at /= rel.substr(start, last ? std::string_view::npos : slash - start);
    // What does not exist yet (or cannot be looked at) is created later.
    if (auto mode = journal::fsx::look(at); mode && *mode) {
      const std::uint32_t m = **mode;
      if (S_ISLNK(m))
        return std::unexpected(Error::invalid_input(std::string(rel) + std::string(kThroughLink), Reason::Link));
      if (!last && !S_ISDIR(m))
        return std::unexpected(
            Error::invalid_input(std::string(rel) + std::string(kFileWhereFolder), Reason::FileFolderSwap));
      if (last && !S_ISREG(m))
        return std::unexpected(
            Error::invalid_input(std::string(rel) + std::string(kFolderWhereFile), Reason::FileFolderSwap));
    }
    if (last) return at;
    start = slash + 1;
  }
}

namespace {

// The choices of an apply checked against its review, and what the folder
// will hold afterwards.
struct Plan {
  std::vector<std::string> chosen;  // byte order
  std::map<std::string, const Change*> offered;
  FileMap target;
};

std::expected<Plan, Error> plan_apply(const UpdatePreview& preview, const std::optional<PathSet>& use_upstream,
                                      const std::optional<FileMap>& merged, const std::optional<json::Value>& source) {
  Plan plan;
  for (const Change& c : preview.changes) plan.offered.emplace(c.path, &c);
  std::set<std::string> chosen;
  if (use_upstream) chosen.insert(use_upstream->begin(), use_upstream->end());
  if (merged)
    for (const auto& [path, bytes] : *merged) chosen.insert(path);
  const bool replaces_source = source && source->is_object() && source->find("replace") != nullptr;
  if (chosen.empty() && !replaces_source)
    return std::unexpected(Error::invalid_input(std::string(kChoosePaths)));
  for (const std::string& path : chosen)
    if (!plan.offered.contains(path)) return std::unexpected(Error::invalid_input(std::string(kChoosePaths)));
  plan.chosen.assign(chosen.begin(), chosen.end());

  plan.target = preview.local;
  for (const std::string& path : plan.chosen) {
    const Change& c = *plan.offered.at(path);
    if (c.local_path) plan.target.erase(*c.local_path);
    if (merged && merged->contains(path)) {
      plan.target.insert_or_assign(path, merged->at(path));
    } else if (auto up = preview.upstream.find(path); up != preview.upstream.end()) {
      plan.target.insert_or_assign(path, up->second);
    } else {
      plan.target.erase(path);
    }
  }
  return plan;
}

std::expected<void, Error> check_target(const FileMap& target) {
  auto doc = target.find(std::string(zevaved_contracts::kSkillMd));
  if (doc == target.end() || !zevaved_contracts::valid_utf8(doc->second))
    return std::unexpected(Error::invalid_input(std::string(kCannotRemoveSkillMd), Reason::MissingSkillMd));
  if (auto parsed = parse_document(doc->second); !parsed) {
    if (parsed.error().kind() == ErrorKind::InvalidInput && !parsed.error().reason())
      return std::unexpected(Error::invalid_input(parsed.error().message(), Reason::InvalidFrontMatter));
    return std::unexpected(parsed.error());
  }
  std::set<std::string> keys;
  for (const auto& [path, bytes] : target)
    if (!keys.insert(fold(path)).second)
      return std::unexpected(Error::invalid_input(path + std::string(kCaseNeighbour), Reason::NonPortableName));
  return {};
}

json::Value baseline_json(const FileMap& upstream) {
  // The map's order is byte order: the object is written sorted.
  json::Value out = json::Value::object();
  for (const auto& [path, bytes] : upstream) out.add(path, sync::base64::encode(bytes));
  return out;
}

// A value that is not an object cannot receive members: it counts as empty.
json::Value object_or_empty(const std::optional<json::Value>& value) {
  if (value && value->is_object()) return *value;
  return json::Value::object();
}

void set_member(json::Value& object, const std::string& key, json::Value value) {
  json::Object& members = object.as_object();
  std::erase_if(members, [&](const json::Member& m) { return m.key == key; });
  members.push_back({key, std::move(value)});
}

// The recorded source after the apply: replaced (keeping a personal copy's
// mark and stamping the time) or merged member by member.
std::expected<std::optional<json::Value>, Error> next_source(const std::optional<json::Value>& recorded,
                                                             const std::optional<json::Value>& source) {
  if (!source) return recorded;
  if (source->is_object()) {
    if (const json::Value* replace = source->find("replace")) {
      if (!replace->is_object() && !replace->is_null())
        return std::unexpected(Error::invalid_input(std::string(kSourceNotObject)));
      json::Value next = replace->is_object() ? *replace : json::Value::object();
      if (recorded && recorded->is_object())
        if (const json::Value* personal = recorded->find("personalCopy")) set_member(next, "personalCopy", *personal);
      set_member(next, "importedAt", static_cast<std::uint64_t>(unix_seconds()));
      return json::canonical(next);
    }
  }
  json::Value next = object_or_empty(recorded);
  if (source->is_object())
    for (const json::Member& m : source->as_object()) set_member(next, m.key, m.value);
  return json::canonical(next);
}

}  // namespace

}  // namespace zevaved_core::manage::updates

namespace zevaved_core {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using manage::updates::Change;
using manage::updates::FileMap;
using manage::updates::PathSet;
using manage::updates::UpdatePreview;

namespace {

constexpr std::string_view kUpdateTitle = "Update skill";

// Removes the folders a removal emptied, from `from` upwards, never the skill
// folder itself. Each removal is recorded (with the folder's mode) before it
// happens; a folder that cannot be listed or still holds entries ends it.
std::expected<void, Error> prune_empty_folders(Engine& engine, manage::journal::Journal& journal,
                                               const fs::path& skill, fs::path from) {
  namespace paths = manage::paths;
  namespace fsx = manage::journal::fsx;
  while (!paths::same(from, skill) && paths::starts_with(from, skill)) {
    auto mode = fsx::look(from);
    if (!mode || !*mode || !S_ISDIR(**mode)) return {};
    auto entries = fsx::names(from);
    if (!entries || !entries->empty()) return {};
    ZV_TRY(manage::journal::record_step(engine, journal, manage::journal::RemoveDir{from, **mode & 07777}));
    if (auto removed = fsx::remove_dir(from); !removed)
      return std::unexpected(Error::internal(zevaved_platform::display_path(from) + ": " + fsx::io_text(removed.error())));
    auto up = paths::parent(from);
    if (!up) return {};
    from = std::move(*up);
  }
  return {};
}

}  // namespace

std::expected<std::vector<std::string>, Error> Engine::apply_update(const UpdatePreview& preview,
                                                                    const std::optional<PathSet>& use_upstream,
                                                                    const std::optional<FileMap>& merged,
                                                                    const std::optional<json::Value>& source) {
  namespace updates = manage::updates;
  namespace journal = manage::journal;
  ZV_TRY(journal::require_no_pending_journal(*this));
  const fs::path folder = ZV_TRY(skill_dir(preview.local_id));
  if (ZV_TRY(inside_active_placement(folder)))
    return std::unexpected(Error::invalid_input(std::string(updates::kManagedNow), Reason::Managed));
  // Held from the check of the folder's files through the change: a save of
  // another host managing the same library home waits until it is done.
  const auto locked = ZV_TRY(manage::lock_skill_folder(manage::ops::resolve_path(folder)));
  // The folder must still be what was reviewed, byte for byte; execute bits
  // do not count.
  if (ZV_TRY(updates::folder_contents(folder)) != preview.local)
    return std::unexpected(Error::review_stale(std::string(updates::kFilesChanged)));
  const updates::Plan plan = ZV_TRY(updates::plan_apply(preview, use_upstream, merged, source));
  ZV_TRY(updates::check_target(plan.target));
  for (const std::string& path : plan.chosen) {
    ZV_TRY(updates::check_update_target(folder, path));
    if (const auto& local_path = plan.offered.at(path)->local_path)
      ZV_TRY(updates::check_update_target(folder, *local_path));
  }
  manage::SkillMeta meta = ZV_TRY(skill_meta(preview.local_id));
  meta.baseline = updates::baseline_json(preview.upstream);
  meta.source = ZV_TRY(updates::next_source(meta.source, source));

  journal::Journal change = ZV_TRY(journal::begin(*this, kUpdateTitle));
  auto body = [&]() -> std::expected<void, Error> {
    for (const std::string& path : plan.chosen) {
      const Change& c = *plan.offered.at(path);
      if (c.local_path) {
        const fs::path old = ZV_TRY(updates::check_update_target(folder, *c.local_path));
        ZV_TRY(journal::step_remove_file(*this, change, old));
      }
      const fs::path target = ZV_TRY(updates::check_update_target(folder, path));
      // The review saw no file here; one that appeared under a spelling the
      // name folding does not equate must not be overwritten.
      if (!c.local && !c.local_path && manage::path_exists(target))
        return std::unexpected(Error::review_stale(path + std::string(updates::kOtherSpelling)));
      if (auto bytes = plan.target.find(path); bytes != plan.target.end()) {
        // Folders are made inside the skill, never the skill's own folder
        // again after an outside move took it away.
        if (!ZV_TRY(locked.still_at_path()))
          return std::unexpected(Error::review_stale(std::string(updates::kFilesChanged)));
        ZV_TRY(journal::step_create_dir_inside(*this, change, folder, target.parent_path()));
        const bool existed = manage::path_exists(target);
        ZV_TRY(journal::step_write_file(*this, change, journal::SkillFolder{locked.fd(), folder}, target,
                                        bytes->second));
        if (!existed && preview.upstream_executable.contains(path))
          if (auto set = journal::fsx::set_mode(target, 0755); !set)
            return std::unexpected(Error::internal(journal::fsx::io_text(set.error())));
      } else {
        if (!journal::fsx::mode_following(target)) continue;
        ZV_TRY(journal::step_remove_file(*this, change, target));
        ZV_TRY(prune_empty_folders(*this, change, folder, target.parent_path()));
      }
    }
    return update_skill_meta(change, preview.local_id, meta);
  };
  if (auto done = body(); !done) return std::unexpected(journal::rollback(*this, std::move(change), done.error()));
  ZV_TRY(journal::finish(*this, std::move(change)));
  return plan.chosen;
}

}  // namespace zevaved_core
