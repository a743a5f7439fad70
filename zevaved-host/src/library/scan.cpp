// library.scan and library.adopt: one library root, named explicitly and
// inside the library home, compared with or recorded in the state database.
#include "../service/json_helpers.h"
#include "zevaved_contracts/try.h"
#include "zevaved_host/library.h"
#include "zevaved_host/pages.h"
#include "zevaved_host/params.h"

namespace zevaved_host::service {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace core_library = zevaved_core::library;

namespace {

std::expected<fs::path, RpcError> root_param(Shared& shared, const json::Value& params) {
  const fs::path root = ZV_TRY(required_absolute_path(params, "root"));
  ZV_TRY(check_inside_library_home(shared.identity.library_home, root));
  return root;
}

}  // namespace

json::Value scan_rows_json(const std::vector<core_library::SkillReport>& rows) {
  json::Value out = json::Value::array();
  for (const auto& row : rows) {
    json::Value o = json::Value::object();
    o.add("bundleHash", text_or_null(row.bundle_hash ? row.bundle_hash : row.recorded_hash))
        .add("detail", text_or_null(row.detail))
        .add("localId", text_or_null(row.local_id))
        .add("name", row.name)
        .add("state", core_library::state_text(row.state));
    out.push(std::move(o));
  }
  return out;
}

// A root can hold thousands of skill folders: the rows come in pages, each
// row named by its folder, all cut from one scan.
std::expected<json::Value, RpcError> library_scan(Shared& shared, HostState& state, const json::Value& params) {
  const fs::path root = ZV_TRY(root_param(shared, params));
  const PageRequest page = ZV_TRY(page_request(params));
  auto scan = [&]() -> std::expected<json::Value, RpcError> {
    json::Value out = json::Value::object();
    out.add("skills", scan_rows_json(ZV_TRY(state.sync->engine().scan_library(root))));
    return out;
  };
  static const PagedList lists[] = {{{"skills"}, "name"}};
  return kept_page_of(state.kept_reply, "library.scan", params, page, scan, lists, {}, "skill folder");
}

std::expected<json::Value, RpcError> library_adopt(Shared& shared, HostState& state, const json::Value& params) {
  const fs::path root = ZV_TRY(root_param(shared, params));
  const auto name = ZV_TRY(required_str(params, "name"));
  const auto adopted = ZV_TRY(state.sync->engine().adopt(root, name));
  json::Value out = json::Value::object();
  out.add("bundleHash", text_or_null(adopted.bundle_hash ? adopted.bundle_hash : adopted.recorded_hash))
      .add("localId", text_or_null(adopted.local_id))
      .add("name", adopted.name);
  return out;
}

}  // namespace zevaved_host::service
