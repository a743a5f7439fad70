// Windows of file contents for review.read, library.readFile and the public
// inspections.
#include <algorithm>

#include "zevaved_contracts/echo.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_contracts/json_number.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/text.h"
#include "zevaved_core/sync/base64.h"
#include "zevaved_host/file_window.h"

namespace zevaved_host::library {

namespace json = zevaved_contracts::json;

namespace {

std::optional<std::uint64_t> non_negative_integer(const json::Value& params, std::string_view name) {
  const json::Value* v = params.is_object() ? params.find(name) : nullptr;
  if (!v || !v->is_number()) return std::nullopt;
  // Saturated: an offset beyond 64 bits is still past the end of any file.
  return json::saturated_u64(v->as_number());
}

}  // namespace

WindowRequest window_request(const json::Value& params) {
  return {non_negative_integer(params, "offset").value_or(0),
          std::min(non_negative_integer(params, "length").value_or(WINDOW_LIMIT), WINDOW_LIMIT)};
}

std::expected<json::Value, service::RpcError> window_json(std::string_view path, std::uint64_t size,
                                                          std::uint64_t offset, std::string_view window,
                                                          std::string_view sha256, std::optional<bool> executable) {
  if (offset > size)
    return std::unexpected(service::RpcError(service::code::INVALID_INPUT, std::string(OFFSET_BEYOND_END_TEXT)));
  const std::uint64_t end = offset + window.size();
  const bool complete = end == size;
  const bool as_text = offset == 0 && complete && zevaved_contracts::valid_utf8(window);

  json::Value out = json::Value::object();
  if (!as_text) out.add("base64", zevaved_core::sync::base64::encode(window));
  out.add("complete", complete);
  if (executable) out.add("executable", *executable);
  out.add("length", static_cast<std::uint64_t>(window.size()))
      .add("offset", offset)
      .add("path", path)
      .add("sha256", sha256)
      .add("size", size);
  if (as_text) out.add("text", window);
  return out;
}

std::expected<json::Value, service::RpcError> chunk(const json::Value& params, std::string_view path,
                                                    std::string_view bytes, std::optional<bool> executable,
                                                    std::optional<std::string_view> sha256) {
  const WindowRequest wanted = window_request(params);
  const std::uint64_t size = bytes.size();
  const std::string_view window =
      wanted.offset > size ? std::string_view() : bytes.substr(wanted.offset, std::min(wanted.length, size - wanted.offset));
  return window_json(path, size, wanted.offset, window,
                     sha256 ? std::string(*sha256) : zevaved_contracts::sha256_hex(bytes), executable);
}

}  // namespace zevaved_host::library

namespace zevaved_host::service {

std::expected<zevaved_contracts::json::Value, RpcError> read_bundle_chunk(const zevaved_contracts::Bundle& bundle,
                                                                          std::string_view path,
                                                                          const zevaved_contracts::json::Value& params,
                                                                          std::string_view shown_path) {
  const auto& entries = bundle.manifest().entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].path != path) continue;
    return library::chunk(params, shown_path, bundle.contents()[i], entries[i].executable, entries[i].sha256);
  }
  return std::unexpected(
      RpcError(code::INVALID_INPUT, zevaved_contracts::fill(NO_BUNDLE_FILE_TEXT, {zevaved_contracts::echoed(path)})));
}

}  // namespace zevaved_host::service
