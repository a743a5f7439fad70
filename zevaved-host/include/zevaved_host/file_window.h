#pragma once
// File contents cross the host protocol in windows of at most
// WINDOW_LIMIT bytes, chosen by the request's `offset` and `length`: every
// window carries the whole file's size and SHA-256, and the window itself as
// `text` only when it is the whole file and valid UTF-8, otherwise as padded
// standard Base64 in `base64`. A window's Base64 stays well inside the
// protocol's 1 MiB frame.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_host/rpc_error.h"

namespace zevaved_host::library {

inline constexpr std::uint64_t WINDOW_LIMIT = 524'288;
inline constexpr std::string_view OFFSET_BEYOND_END_TEXT = "offset is beyond the end of the file";

// The window a request asks for: `offset` when a non-negative integer, else
// 0; at most `length` bytes when that is a non-negative integer (never more
// than WINDOW_LIMIT), else WINDOW_LIMIT.
struct WindowRequest {
  std::uint64_t offset = 0;
  std::uint64_t length = WINDOW_LIMIT;
};
WindowRequest window_request(const zevaved_contracts::json::Value& params);

// The reply for the window of a file of `size` bytes that starts at `offset`
// and holds `window` (the caller cut it to fit the request and the file).
// `text` only for the whole file as valid UTF-8. An offset past the end is
// invalid_input OFFSET_BEYOND_END_TEXT.
std::expected<zevaved_contracts::json::Value, service::RpcError> window_json(
    std::string_view path, std::uint64_t size, std::uint64_t offset, std::string_view window,
    std::string_view sha256, std::optional<bool> executable = std::nullopt);

// The window of `bytes` that `params` asks for: `offset` when a non-negative
// integer, else 0; `length` when a non-negative integer (at most
// WINDOW_LIMIT), else WINDOW_LIMIT. Result {base64|text, complete,
// [executable], length, offset, path, sha256, size}; `executable` only when
// given, `sha256` computed unless given. An offset past the end is
// invalid_input OFFSET_BEYOND_END_TEXT.
std::expected<zevaved_contracts::json::Value, service::RpcError> chunk(
    const zevaved_contracts::json::Value& params, std::string_view path, std::string_view bytes,
    std::optional<bool> executable = std::nullopt, std::optional<std::string_view> sha256 = std::nullopt);

}  // namespace zevaved_host::library

namespace zevaved_host::service {

inline constexpr std::string_view NO_BUNDLE_FILE_TEXT = "no file {} in this bundle";

// The window of one bundle file, found by its exact manifest path (first
// match); invalid_input "no file {path} in this bundle" otherwise. `path` in
// the result is `shown_path`.
std::expected<zevaved_contracts::json::Value, RpcError> read_bundle_chunk(const zevaved_contracts::Bundle& bundle,
                                                                          std::string_view path,
                                                                          const zevaved_contracts::json::Value& params,
                                                                          std::string_view shown_path);

}  // namespace zevaved_host::service
