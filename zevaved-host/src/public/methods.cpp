// The public catalogue's dispatcher methods and the review of a verified
// public release for install.
#include <system_error>

#include "../service/json_helpers.h"
#include "zevaved_contracts/echo.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/names/names.h"
#include "zevaved_host/file_window.h"
#include "zevaved_host/forms.h"
#include "zevaved_host/params.h"
#include "zevaved_host/profile.h"
#include "zevaved_host/public_methods.h"

namespace zevaved_host::service {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace catalogue = public_catalogue;

namespace {

using Result = std::expected<json::Value, RpcError>;

// A paused catalogue answers an empty page that sends the client back to the
// same cursor, given exactly as it came.
Result discover(Shared& shared, const json::Value& params) {
  const json::Value* cursor = member(params, "cursor");
  std::optional<std::string_view> text;
  if (cursor && cursor->is_string()) text = cursor->as_string();
  const http::ApiClient api = shared.api;
  auto page = catalogue::discover(api, text);
  if (page) return std::move(*page);
  const auto* paused = page.error().pause();
  if (!paused) return std::unexpected(catalogue::to_rpc_error(std::move(page).error()));
  json::Value out = json::Value::object();
  out.add("items", json::Value::array())
      .add("nextCursor", cursor ? *cursor : json::Value())
      .add("retryNotBefore", zevaved_core::unix_seconds() + paused->seconds);
  return out;
}

Result current(Shared& shared, const json::Value& params) {
  const auto publication = ZV_TRY(required_str(params, "publicationId"));
  const http::ApiClient api = shared.api;
  auto release = catalogue::current(api, publication);
  if (!release) return std::unexpected(catalogue::to_rpc_error(std::move(release).error()));
  return std::move(release->record);
}

Result inspect(Shared& shared, HostState& state, const json::Value& params) {
  const http::ApiClient api = shared.api;
  if (const json::Value* id = member(params, "inspectionId"); id && id->is_string())
    return state.inspections.advance(api, id->as_string());
  const auto publication = ZV_TRY(required_str(params, "publicationId"));
  const auto release = ZV_TRY(required_str(params, "releaseId"));
  const auto id = ZV_TRY(state.inspections.start(publication, release));
  return state.inspections.advance(api, id);
}

Result inspect_read(HostState& state, const json::Value& params) {
  const auto id = ZV_TRY(required_str(params, "inspectionId"));
  const catalogue::Inspection* inspection = state.inspections.get(id);
  if (!inspection) return std::unexpected(RpcError(code::REVIEW_STALE, std::string(text::INSPECTION_EXPIRED)));
  if (!inspection->done) return std::unexpected(RpcError::invalid_input(text::FINISH_INSPECTION));
  const auto path = ZV_TRY(required_str(params, "path"));
  return read_bundle_chunk(inspection->done->bundle, path, params, path);
}

RpcError name_taken(std::string_view name) {
  return RpcError(code::NAME_TAKEN, zevaved_contracts::fill(NAME_EXISTS_TEXT, {zevaved_contracts::echoed(name)}));
}

Result hosted_import(Shared& shared, HostState& state, const json::Value& params) {
  const auto id = ZV_TRY(required_str(params, "inspectionId"));
  const catalogue::Inspection* inspection = state.inspections.get(id);
  auto finished = inspection ? inspection->finished() : std::nullopt;
  if (!finished) return std::unexpected(RpcError::invalid_input(text::FINISH_INSPECTION));

  const http::ApiClient api = shared.api;
  ZV_TRY(catalogue::validate_availability(api, finished->release, finished->bundle));
  const fs::path root = ZV_TRY(required_absolute_path(params, "root"));
  ZV_TRY(check_inside_library_home(shared.identity.library_home, root));
  const auto name = ZV_TRY(required_str(params, "name"));
  if (!zevaved_core::manage_name_valid(name)) return std::unexpected(RpcError::invalid_input(PLAIN_NAME_TEXT));
  // A link counts as taken, even one that points nowhere.
  std::error_code ec;
  if (fs::symlink_status(root / name, ec).type() != fs::file_type::not_found) return std::unexpected(name_taken(name));

  auto review = ZV_TRY(state.sync->engine().review_install(
      zevaved_core::install::ReviewSource::bundle(finished->bundle), root, name, std::nullopt));
  if (review.prior) return std::unexpected(name_taken(name));

  json::Value reply = json::Value::object();
  reply.add("bundleHash", finished->bundle.hash())
      .add("destination", profile::path_text(review.destination))
      .add("files", files_json(finished->bundle.manifest().entries()))
      .add("kind", "hostedImport")
      .add("release", finished->release.record);
  const auto stored = ZV_TRY(shared.store_review(
      state, review::HostedImport{review.review_id, review.destination, finished->release.record}));
  return with_review_token(std::move(reply), stored.token, stored.expires_at);
}

}  // namespace

bool is_public_method(std::string_view method) {
  return method == "public.discover" || method == "public.current" || method == "public.inspect" ||
         method == "public.inspect.read" || method == "review.hostedImport";
}

std::expected<json::Value, RpcError> public_method(Shared& shared, HostState& state, std::string_view method,
                                                   const json::Value& params) {
  if (method == "public.discover") return discover(shared, params);
  if (method == "public.current") return current(shared, params);
  if (method == "public.inspect") return inspect(shared, state, params);
  if (method == "public.inspect.read") return inspect_read(state, params);
  return hosted_import(shared, state, params);
}

}  // namespace zevaved_host::service
