#pragma once
// The profile's GitHub token (`github.token.status`, `.set`, `.clear`) and the
// two reviews that import one skill folder from GitHub
// (`review.importGitHub`, `review.sharedSkillLink`).
//
// The token is kept as the secret {"login","token"} in the profile's "github"
// secret store (vault::for_secret): the session keyring, or nothing at all
// while the profile uses the passphrase vault. It is never written to a
// file, and never put into an error, an event or a log line.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_core/agents/agents.h"
#include "zevaved_host/rpc_error.h"
#include "zevaved_host/shared.h"

namespace zevaved_host::service {

inline constexpr std::string_view INVALID_TOKEN_TEXT = "Enter a valid GitHub token.";
inline constexpr std::string_view TOKEN_NOT_READ_TEXT = "the GitHub token could not be read: {}";
inline constexpr std::string_view REPOSITORY_REQUIRED_TEXT = "repository is required";
inline constexpr std::string_view PLAIN_FOLDER_TEXT =
    "Use a plain folder path such as skills/pdf: names of letters, digits, \"-\", \".\" and \"_\" separated by "
    "single \"/\", none of them \".\" or \"..\".";
inline constexpr std::string_view PLAIN_REF_TEXT =
    "Use a branch, tag or commit that starts with a letter or digit and holds only letters, digits, \"-\", \".\" "
    "and \"_\" (no \"/\" or \"..\").";
inline constexpr std::string_view REF_MOVED_TEXT = "{} now points at {}; review the new commit";
// A token is 1 to this many bytes once trimmed.
inline constexpr std::size_t MAX_TOKEN_BYTES = 512;

// The stored secret as JSON; none when nothing (or no JSON) is stored, or
// when the store is one that holds nothing. Another load failure is
// secure_storage TOKEN_NOT_READ_TEXT with the store's text.
std::expected<std::optional<zevaved_contracts::json::Value>, RpcError> load_github_secret(const HostIdentity& host);
// The secret's "token" member when it is a string.
std::expected<std::optional<std::string>, RpcError> github_token(const HostIdentity& host);

// True when the text holds a Unicode white-space or control character.
bool has_space_or_control(std::string_view text);

// {login, stored: true} or {stored: false}. Never asks GitHub.
std::expected<zevaved_contracts::json::Value, RpcError> github_token_status(Shared& shared);
// Checks `token` (trimmed) with GitHub, then stores it with its login,
// replacing the earlier one; publishes status.changed ["library"]. Nothing
// is stored on any failure.
std::expected<zevaved_contracts::json::Value, RpcError> github_token_set(Shared& shared,
                                                                         const zevaved_contracts::json::Value& params);
// Removes the stored token (none stored is success); publishes
// status.changed ["library"].
std::expected<zevaved_contracts::json::Value, RpcError> github_token_clear(Shared& shared);

// One folder of a GitHub repository at a ref, as a request names it.
struct GitHubFolder {
  std::string owner;
  std::string repository;
  std::string folder;  // without leading or trailing "/"
  std::string ref;     // "HEAD" when none is given
};
// The request's `repository` (parse_repository's refusal; a missing or
// non-string one reads as the empty text), `folder` and `ref`: invalid_input
// PLAIN_FOLDER_TEXT or PLAIN_REF_TEXT for the first that is not plain. Each
// refusal names its field as data.reason: "repository", "folder" or "ref".
std::expected<GitHubFolder, RpcError> read_github_folder(const zevaved_contracts::json::Value& params);

// A downloaded folder, checked and made a bundle, ready to become a review.
struct GitHubImport {
  std::string kind;  // "importGitHub" or "sharedSkillLink"
  std::string owner;
  std::string repository;
  std::string folder;  // without leading or trailing "/"
  std::string ref;     // as requested, "HEAD" by default
  std::string commit;
  std::vector<std::string> ignored;
  std::string name;  // the requested or derived name; its slug is the folder
  zevaved_contracts::Bundle bundle;
  zevaved_core::manage::Agents agents;
  bool authenticated = false;
};

// `review.importGitHub` and `review.sharedSkillLink` (by `method`): reads the
// request, the token, downloads and builds the bundle without the
// shared-state lock, then takes it for import_from_github.
std::expected<zevaved_contracts::json::Value, RpcError> review_github(Shared& shared, std::string_view method,
                                                                      const zevaved_contracts::json::Value& params);
// With the shared-state lock held: name_taken when anything is at the
// destination, the SKILL.md check, then the stored review and its reply.
std::expected<zevaved_contracts::json::Value, RpcError> import_from_github(Shared& shared, HostState& state,
                                                                           GitHubImport request);

}  // namespace zevaved_host::service
