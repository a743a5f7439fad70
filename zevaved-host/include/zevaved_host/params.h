#pragma once
// Reading request parameters, and the small helpers that many method blocks
// share, so that every method refuses a bad parameter with the same code and
// words. A `params` that is not an object reads as an object without members.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_core/library/library.h"
#include "zevaved_core/library/listing.h"
#include "zevaved_core/sync/collection_key.h"
#include "zevaved_core/sync/wire.h"
#include "zevaved_core/updates/updates.h"
#include "zevaved_host/agents.h"
#include "zevaved_host/rpc_error.h"

namespace zevaved_host::service {

inline constexpr std::string_view OUTSIDE_LIBRARY_HOME_TEXT =
    "{} is outside this profile's library home {}; change it with `zevaved profile library-home <dir>`";

// Refuses parameters that hold a NUL character in any string but a file's
// text (the value of a `text` member), at any depth: a NUL ends the path the
// system sees, so a path holding one would name the file before it, and no
// name, id or token holds one either. invalid_input "{name} must not hold a
// NUL character", naming the member that holds it.
std::expected<void, RpcError> refuse_nul(const zevaved_contracts::json::Value& params);
// The member's text when it is a JSON string; none for any other value.
std::optional<std::string> optional_string(const zevaved_contracts::json::Value& params, std::string_view name);
// The member's text; invalid_input "{name} is required" when it is absent,
// not a string or empty.
std::expected<std::string, RpcError> required_str(const zevaved_contracts::json::Value& params, std::string_view name);
// As required_str, and the text must be an id of the service's form (a
// lower-case UUID): otherwise invalid_input "{name} must be a lower-case
// UUID". An id the caller gives is checked here, before the service is
// asked: refused later, it would read as a reply of the service's that
// failed its check.
std::expected<std::string, RpcError> required_id(const zevaved_contracts::json::Value& params, std::string_view name);
// An id the caller may leave out: none when the member is absent or not a
// string; a string must be an id of the service's form, refused as
// required_id refuses one.
std::expected<std::optional<std::string>, RpcError> optional_id(const zevaved_contracts::json::Value& params,
                                                                std::string_view name);
// As required_str, and the text must begin with "/": otherwise invalid_input
// "{name} must be an absolute path".
std::expected<std::string, RpcError> required_absolute_path(const zevaved_contracts::json::Value& params,
                                                           std::string_view name);
// Skill metadata from `displayName` (else the default), `description` (else
// empty) and the provenance strings `sourceUrl`, `author`, `license`,
// `upstreamRevision`; members of another type count as absent. Never fails.
zevaved_core::sync::wire::Metadata metadata_param(const zevaved_contracts::json::Value& params,
                                                  std::string_view default_name);
// The key of the required ids `groupId` and `collectionId`.
std::expected<zevaved_core::sync::groups::CollectionKey, RpcError> collection_key_param(
    const zevaved_contracts::json::Value& params);
// The one agent the string `agent` names, or Claude then Codex when `agent`
// is absent or not a string.
std::expected<std::vector<agents::Agent>, RpcError> agent_param(const zevaved_contracts::json::Value& params);
// The `commit` member when a string, else that of the `of` object, else that
// of the `replace` object; otherwise null. Applied to a request's `params` and
// to a recorded provenance alike.
zevaved_contracts::json::Value recorded_commit(const zevaved_contracts::json::Value& value);
inline zevaved_contracts::json::Value upstream_commit_param(const zevaved_contracts::json::Value& params) {
  return recorded_commit(params);
}

// True unless the value is an object whose `version` is an integer literal
// equal to `expected` (3.0 and "3" differ from 3).
bool version_differs(const zevaved_contracts::json::Value& value, std::int64_t expected);
// True only when `personalCopy` is the JSON string "true".
bool personal_copy_flag(const zevaved_contracts::json::Value& value);
// True only when `stored` is the JSON value true.
bool token_stored(const zevaved_contracts::json::Value& status);

// The files of a local folder named as an update's upstream source; a path
// that is empty, relative or not a folder is not_found "{} is not a folder"
// with data {"sourceKind": "folder"}.
std::expected<zevaved_core::manage::updates::FolderContents, RpcError> local_upstream(std::string_view path);

// True when `path` begins, component by component, with `prefix`; empty
// components (a trailing separator) do not count. Nothing is resolved.
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& prefix);

// Succeeds when the folder, resolved as far as it exists, lies inside the
// library home; otherwise invalid_input OUTSIDE_LIBRARY_HOME_TEXT. A folder
// whose unresolved tail holds "." or ".." is refused: that tail is not
// resolved, so it could climb out of the home.
std::expected<void, RpcError> check_inside_library_home(const std::filesystem::path& library_home,
                                                        const std::filesystem::path& folder);

// "Ok", "Missing", "Replaced", or "Unsupported(<reason quoted>)".
std::string root_status_text(const zevaved_core::library::RootStatus& status);

// The listed skills, in order, whose `plugin` is an object with `id` equal to
// the selector and whose folder's last component is exactly `folder_name`.
std::vector<zevaved_core::manage::Skill> installed_plugin_copies(const std::vector<zevaved_core::manage::Skill>& skills,
                                                                 std::string_view selector,
                                                                 std::string_view folder_name);

}  // namespace zevaved_host::service
