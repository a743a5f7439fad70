#pragma once
// Collection releases: the rules a release must meet before it is used, the
// portable name a skill's SKILL.md declares, and a release downloaded and
// verified in memory.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_core/sync/collection_key.h"
#include "zevaved_core/sync/error.h"
#include "zevaved_core/sync/groups.h"
#include "zevaved_core/sync/wire.h"

namespace zevaved_core::sync::groups {

inline constexpr std::string_view RELEASE_TEXT = "release";
inline constexpr std::string_view COLLECTION_VALIDATION_TEXT = "collection validation";
inline constexpr std::string_view COLLECTION_DIGEST_TEXT = "collection manifest digest mismatch";
inline constexpr std::string_view STAGING_BUDGET_TEXT =
    "the whole collection exceeds the local staging budget; no files were changed";
inline constexpr std::string_view COLLECTION_TRANSFER_TEXT = "invalid collection transfer bytes";
inline constexpr std::string_view PORTABLE_NAME_TEXT = "release installName differs from the portable skill name";

// The staging budget of one whole collection, and the longest file text.
inline constexpr std::size_t STAGING_FOLDER_LIMIT = 30000;
inline constexpr std::uint64_t STAGING_BYTE_LIMIT = 67108864;
inline constexpr std::size_t STAGING_FILE_LIMIT = 4096;
inline constexpr std::size_t TRANSFER_TEXT_LIMIT = 5592408;

// What a whole collection takes up once staged, added up manifest by
// manifest: the collection's own folder, each skill's folder and every
// distinct folder on the path of one of its files; the files and their
// bytes. `add` refuses with invalid_bundle STAGING_BUDGET_TEXT as soon as a
// total passes its limit.
struct StagingBudget {
  std::size_t folders = 1;
  std::uint64_t bytes = 0;
  std::size_t files = 0;

  std::expected<void, SyncError> add(const zevaved_contracts::Manifest& manifest);
};

// One skill of a downloaded release: its entry, its verified bundle and the
// validation block as the service sent it.
struct ReviewedSkill {
  ReleaseEntry entry;
  zevaved_contracts::Bundle bundle;
  zevaved_contracts::json::Value validation;
};

// A collection release downloaded and verified in memory, for the account
// and device it was fetched for. Skills follow the release's entries.
struct ReleaseContent {
  wire::Account account;
  CollectionKey key;
  Release release;
  std::vector<ReviewedSkill> skills;
};

// The release belongs to the key, is the one requested, and its entries are
// well formed, ascending by skill id, distinct, with install names that can
// sit side by side as folders. Else protocol "release".
std::expected<void, SyncError> check_release_entries(const Release& release, const CollectionKey& key,
                                                     std::string_view release_id);

// The `name:` a SKILL.md document's front matter declares; none when it
// declares none.
std::optional<std::string> front_matter_name(std::string_view document);

}  // namespace zevaved_core::sync::groups
