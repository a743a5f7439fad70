// How a synced skill's local side is resolved, checked and read, and the two
// operations that change how a synced skill relates to this computer without
// talking to the service.
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/library/library.h"
#include "zevaved_core/sync/engine.h"

#include "../install/install_detail.h"

namespace zevaved_core::sync {

namespace {

using zevaved_contracts::fill;

constexpr std::string_view kBindingOf = "SELECT r.path, s.name FROM skills s JOIN roots r USING (root_id) WHERE s.local_id = ?1";
constexpr std::string_view kLocalIdAt =
    "SELECT s.local_id FROM skills s JOIN roots r USING (root_id) WHERE r.path = ?1 AND s.name = ?2";
constexpr std::string_view kBindingRow =
    "SELECT r.path, r.identity, s.name, s.identity FROM skills s JOIN roots r USING (root_id) WHERE s.local_id = ?1";

// The engine's "non-Unicode path {}" as a sync error.
std::expected<std::string, SyncError> text_path(const std::filesystem::path& path) {
  auto text = library::utf8_path(path);
  if (!text) return std::unexpected(SyncError(text.error()));
  return std::move(*text);
}

}  // namespace

std::expected<partition::LocalBinding, SyncError> SyncEngine::local_skill_binding(std::string_view local_id) {
  auto stmt = ZV_TRY(engine_.db().prepare(kBindingOf));
  ZV_TRY(stmt.bind(1, local_id));
  if (!ZV_TRY(stmt.step())) return std::unexpected(SyncError::local_conflict(fill(UNKNOWN_LOCAL_SKILL_TEXT, {local_id})));
  return partition::LocalBinding{std::string(local_id), stmt.column_text(0), stmt.column_text(1)};
}

std::expected<std::optional<std::string>, SyncError> SyncEngine::local_id_at(const std::filesystem::path& root,
                                                                             std::string_view name) {
  const std::string path = ZV_TRY(text_path(root));
  auto stmt = ZV_TRY(engine_.db().prepare(kLocalIdAt));
  ZV_TRY(stmt.bind_all(path, name));
  if (!ZV_TRY(stmt.step())) return std::nullopt;
  return stmt.column_text(0);
}

std::expected<zevaved_platform::Root, SyncError> SyncEngine::open_library_root(const std::filesystem::path& path) {
  auto opened = zevaved_platform::Root::open(path);
  if (!opened)
    return std::unexpected(SyncError::unsafe_filesystem(fill(ROOT_REFUSED_TEXT, {path.native(), opened.error().text()})));
  const std::filesystem::path& canonical = opened->path();
  if (install::path_within(canonical, engine_.path()) || install::path_within(engine_.path(), canonical))
    return std::unexpected(SyncError::unsafe_filesystem(std::string(ROOTS_OVERLAP_STATE_TEXT)));
  const std::string text = ZV_TRY(text_path(canonical));
  const auto row = ZV_TRY(Engine::root_at(engine_.db(), text));
  if (!row || row->kind != "library")
    return std::unexpected(SyncError::unsafe_filesystem(fill(NOT_APPROVED_ROOT_TEXT, {text})));
  if (!library::identity_matches(opened->identity(), row->identity))
    return std::unexpected(SyncError::unsafe_filesystem(fill(ROOT_REPLACED_REBIND_TEXT, {text})));
  return std::move(*opened);
}

std::expected<zevaved_platform::Root, SyncError> SyncEngine::check_binding(const partition::LocalBinding& binding) {
  auto stmt = ZV_TRY(engine_.db().prepare(kBindingRow));
  ZV_TRY(stmt.bind(1, binding.localId));
  if (!ZV_TRY(stmt.step())) return std::unexpected(SyncError::recovery_required(std::string(NO_LOCAL_IDENTITY_TEXT)));
  const std::string root_path = stmt.column_text(0);
  const std::string root_identity = stmt.column_text(1);
  const std::string name = stmt.column_text(2);
  const std::string skill_identity = stmt.column_text(3);
  stmt.reset();

  if (root_path != binding.root || name != binding.name)
    return std::unexpected(SyncError::recovery_required(std::string(SKILL_MOVED_TEXT)));
  auto root = ZV_TRY(open_library_root(root_path));
  if (!library::identity_matches(root.identity(), root_identity))
    return std::unexpected(SyncError::unsafe_filesystem(std::string(LIBRARY_ROOT_REPLACED_TEXT)));
  auto child = root.child_identity(name);
  if (!child) return std::unexpected(SyncError(Error(child.error())));
  if (!*child || skill_identity == "-" || !library::identity_matches(**child, skill_identity))
    return std::unexpected(SyncError::recovery_required(std::string(FOLDER_REPLACED_TEXT)));
  return root;
}

std::expected<zevaved_platform::BundleReport, SyncError> SyncEngine::bound_bundle_reporting(
    const partition::LocalBinding& binding) {
  ZV_TRY(check_binding(binding));
  auto read = engine_.current_bundle_reporting(binding.root, binding.name);
  if (!read) {
    const Error& e = read.error();
    if (e.kind() == ErrorKind::InvalidInput && e.reason() == Reason::UnsupportedEntry)
      return std::unexpected(SyncError::unsupported_entry(e.message()));
    return std::unexpected(SyncError::invalid_bundle(e.text()));
  }
  ZV_TRY(check_binding(binding));
  return std::move(*read);
}

std::expected<zevaved_contracts::Bundle, SyncError> SyncEngine::bound_bundle(const partition::LocalBinding& binding) {
  auto report = ZV_TRY(bound_bundle_reporting(binding));
  return std::move(report.bundle);
}

std::expected<void, SyncError> SyncEngine::approve_local_binding(std::string_view cloud_id) {
  ZV_TRY(begin());
  ZV_TRY(require_no_incomplete_journal());
  partition::SkillState* state = mapping(cloud_id);
  if (!state || !state->local) return std::unexpected(SyncError::local_conflict(std::string(NOT_SYNCED_HERE_TEXT)));
  auto moved = ZV_TRY(local_skill_binding(state->local->localId));
  ZV_TRY(bound_bundle_reporting(moved));
  state->local = std::move(moved);
  return persist();
}

std::expected<void, SyncError> SyncEngine::stop_sync(std::string_view cloud_id) {
  ZV_TRY(begin());
  partition::SkillState* state = mapping(cloud_id);
  if (!state) return std::unexpected(SyncError::local_conflict(std::string(NOT_SYNCED_HERE_TEXT)));
  state->enabled = false;
  state->status = partition::SkillStatus::Stopped;
  for (auto& op : partition_->queue)
    if (op.skillID == cloud_id) op.blocked = std::string(STOPPED_BY_USER);
  return persist();
}

}  // namespace zevaved_core::sync
