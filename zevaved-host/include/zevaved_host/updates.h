#pragma once
// Updates of tracked skills from their upstream: where a skill's upstream is
// (a GitHub folder, a local folder or an installed plugin's copy of the
// skill), fetching it, and the two methods that compare a skill with it:
// `review.update` (one skill, stored as a review to apply) and
// `updates.check` (every tracked skill, stored as the update snapshot).
//
// Both run without the shared-state lock held by their caller: they take it
// around the listing and around the engine's comparison, and read GitHub
// between, so a long download never stalls other requests.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_core/library/listing.h"
#include "zevaved_core/updates/updates.h"
#include "zevaved_host/pages.h"
#include "zevaved_host/rpc_error.h"
#include "zevaved_host/shared.h"

namespace zevaved_host::service {

// Settings rows of the update checks.
inline constexpr std::string_view UPDATES_SNAPSHOT_SETTING = "updates.snapshot";
inline constexpr std::string_view GITHUB_RETRY_SETTING = "updates.github.retryNotBefore";

inline constexpr std::string_view UNTRACKED_TEXT =
    "This skill has no tracked upstream. Enter its source in Review Upstream Changes.";
inline constexpr std::string_view SEVERAL_PLUGIN_COPIES_TEXT =
    "More than one installed version of the source plugin was found; choose a source.";
inline constexpr std::string_view PLUGIN_NOT_INSTALLED_TEXT =
    "The source plugin is not installed. Choose a source in Review Upstream Changes.";
inline constexpr std::string_view TRACKED_FOLDER_OR_REF_TEXT = "the tracked folder or ref is not valid";
inline constexpr std::string_view NO_SKILL_TEXT = "no skill {}";
inline constexpr std::string_view UPDATE_MANAGED_TEXT =
    "update managed skills through their owner, or make a personal copy";
inline constexpr std::string_view IDS_LIST_TEXT = "ids is a list of skill ids";
inline constexpr std::string_view IDS_STRINGS_TEXT = "ids are strings";
inline constexpr std::string_view RATE_LIMIT_ACTIVE_TEXT = "GitHub's rate limit was reached. Try again later.";

// A GitHub folder to download: the repository as recorded or given (parsed
// only when prepared), the folder without leading or trailing "/", the ref
// ("HEAD" when none was named).
struct GitHubUpstream {
  std::string repository;
  std::string folder;
  std::string ref;
  // A duplicate's `of` object: the update records the new commit there.
  std::optional<zevaved_contracts::json::Value> selector;
  // A repository the user gave in place of the recorded source.
  bool replace = false;
};

// What the engine compares against: the source description shown to the
// user, the files by relative path, the executable ones, and the record the
// apply merges into the skill's recorded source (none for a recorded local
// folder or a plugin copy).
struct PreparedUpstream {
  zevaved_contracts::json::Value source;
  zevaved_core::manage::updates::FileMap files;
  zevaved_core::manage::updates::PathSet executable;
  std::optional<zevaved_contracts::json::Value> record;
};

// A local upstream is read while resolving, so it is prepared already.
using Upstream = std::variant<GitHubUpstream, PreparedUpstream>;

GitHubUpstream github_upstream(std::string_view repository, std::string_view folder, std::string_view ref,
                               std::optional<zevaved_contracts::json::Value> selector, bool replace);

// The listed skills, in order, whose availability is "configuredPlugin" or
// "enabledPlugin".
std::vector<zevaved_core::manage::Skill> enabled_plugin_copies(const std::vector<zevaved_core::manage::Skill>& copies);

// The skill's upstream: a given source (an object with a string
// `repository` or `path`; anything else counts as none), else its recorded
// source. Reads local folders; never the network. A skill without one fails
// with code "untracked" (UNTRACKED_TEXT).
std::expected<Upstream, RpcError> review_upstream(const zevaved_core::manage::Skill& skill,
                                                  const std::vector<zevaved_core::manage::Skill>& listed,
                                                  const zevaved_contracts::json::Value* given);

// A local upstream unchanged; a GitHub one checked and downloaded with the
// stored token. Called without the shared-state lock.
std::expected<PreparedUpstream, RpcError> prepare_upstream(Shared& shared, Upstream upstream);

// `review.update` and `updates.check`; the caller holds no lock.
std::expected<zevaved_contracts::json::Value, RpcError> review_update(Shared& shared,
                                                                      const zevaved_contracts::json::Value& params);
// Its reply is the first page of the stored check (`after` and `limit` as in
// `updates.status`, which gives the later pages).
std::expected<zevaved_contracts::json::Value, RpcError> check_updates(Shared& shared,
                                                                      const zevaved_contracts::json::Value& params);

// One page of a stored update check: its skills page by id; its errors go
// with the first page.
std::expected<zevaved_contracts::json::Value, RpcError> update_check_page(zevaved_contracts::json::Value check,
                                                                          const PageRequest& page);

// The stored rate-limit time when it may still hold: an integer no later
// than an hour past `now` (a later one was written under a clock since set
// back); none otherwise.
std::optional<std::int64_t> usable_retry_time(const std::optional<zevaved_contracts::json::Value>& stored,
                                              std::int64_t now);

}  // namespace zevaved_host::service
