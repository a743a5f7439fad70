// roots.add and roots.list: the library roots the engine keeps skills in.
#include <sys/stat.h>
#include <unistd.h>

#include "zevaved_contracts/try.h"
#include "zevaved_host/params.h"
#include "zevaved_host/profile.h"
#include "zevaved_host/recovery.h"

namespace zevaved_host::service {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;

namespace {

// The folder without trailing separators ("/a/b/" is "/a/b").
fs::path without_trailing_separator(fs::path folder) {
  while (folder.has_relative_path() && folder.filename().empty()) folder = folder.parent_path();
  return folder;
}

// The folders that creating `folder` makes: itself and each missing parent,
// deepest first, up to the first one that exists (a dangling link counts as
// existing: it is not replaced).
std::vector<fs::path> missing_folders(const fs::path& folder) {
  std::vector<fs::path> out;
  for (fs::path at = without_trailing_separator(folder); at.has_relative_path(); at = at.parent_path()) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) == 0) break;
    out.push_back(at);
  }
  return out;
}

}  // namespace

std::expected<json::Value, RpcError> roots_add(Shared& shared, HostState& state, const json::Value& params) {
  const fs::path path = ZV_TRY(required_absolute_path(params, "path"));
  // The containment check resolves every existing ancestor and refuses "."
  // and ".." below them, so the folders made here all lie inside the home.
  ZV_TRY(check_inside_library_home(shared.identity.library_home, path));
  const json::Value* create = params.is_object() ? params.find("create") : nullptr;

  std::vector<fs::path> made;
  if (create && *create == json::Value(true)) {
    made = missing_folders(path);
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return std::unexpected(RpcError::local_failure(ec.value()));
  }
  auto added = state.sync->engine().add_root(path);
  if (!added) {
    for (const auto& folder : made) (void)::rmdir(folder.c_str());
    return std::unexpected(RpcError(added.error()));
  }
  json::Value out = json::Value::object();
  out.add("path", profile::path_text(added->path)).add("root", added->root_id);
  return out;
}

std::expected<json::Value, RpcError> roots_list(HostState& state) {
  json::Value out = json::Value::array();
  for (const auto& root : ZV_TRY(state.sync->engine().roots())) {
    json::Value o = json::Value::object();
    o.add("path", profile::path_text(root.path)).add("rootId", root.root_id).add("status", root_status_text(root.status));
    out.push(std::move(o));
  }
  return out;
}

}  // namespace zevaved_host::service
