// review.read: windows of the files a stored review holds.
#include "zevaved_contracts/echo.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_host/file_window.h"
#include "zevaved_host/params.h"
#include "zevaved_host/reviews.h"

namespace zevaved_host::service {

namespace json = zevaved_contracts::json;

namespace {

RpcError no_file(std::string_view path) {
  return RpcError(code::INVALID_INPUT,
                  zevaved_contracts::fill(text::NO_REVIEW_FILE, {zevaved_contracts::echoed(path)}));
}

// The bytes of `<tree>/<path>` in an update review.
std::expected<const std::string*, RpcError> tree_file(const review::Update& update, std::string_view path) {
  const auto slash = path.find('/');
  if (slash == std::string_view::npos)
    return std::unexpected(RpcError(code::INVALID_INPUT, std::string(text::REVIEW_FILE_SIDE)));
  const std::string_view tree = path.substr(0, slash);
  const std::string inside(path.substr(slash + 1));
  const zevaved_core::manage::updates::FileMap* files = nullptr;
  if (tree == "local") files = &update.preview.local;
  else if (tree == "upstream") files = &update.preview.upstream;
  else if (tree == "base" && update.preview.baseline) files = &*update.preview.baseline;
  if (!files) return std::unexpected(no_file(path));
  auto found = files->find(inside);
  if (found == files->end()) return std::unexpected(no_file(path));
  return &found->second;
}

}  // namespace

std::expected<json::Value, RpcError> review_read(Shared& shared, HostState& state, const json::Value& params) {
  const auto token = ZV_TRY(required_str(params, "reviewToken"));
  const StoredReview* stored = shared.peek_review(state, token);
  if (!stored) return std::unexpected(RpcError(code::REVIEW_STALE, std::string(text::UNKNOWN_REVIEW)));
  const auto path = ZV_TRY(required_str(params, "path"));

  if (const auto* update = std::get_if<review::Update>(&stored->kind)) {
    const std::string* bytes = ZV_TRY(tree_file(*update, path));
    return library::chunk(params, path, *bytes);
  }
  auto found = find_file(stored->kind, path);
  if (!found) return std::unexpected(no_file(path));
  return read_bundle_chunk(*found->first, found->second, params, path);
}

}  // namespace zevaved_host::service
