#pragma once
// Updates from a skill's tracked source, in two steps: a review that compares
// the skill folder, the upstream copy and the baseline (the upstream copy the
// last applied update recorded) and changes nothing, then an apply that
// carries out exactly the changes the user picked from it
// (Engine::review_update and Engine::apply_update in engine.h).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_core/error.h"

namespace zevaved_core::manage::updates {

// Skill-relative paths ("/"-separated) to file bytes, and sets of such paths,
// both ordered by path bytes: every "first match" and "later path" below
// depends on that order.
using FileMap = std::map<std::string, std::string>;
using PathSet = std::set<std::string>;

// What a skill folder may hold for an update preview: both bounds pass.
inline constexpr std::size_t kMaxPreviewFiles = 1000;
inline constexpr std::uint64_t kMaxPreviewBytes = 30'000'000;

inline constexpr std::string_view kNameNotText = "a file name in this folder is not valid text";
inline constexpr std::string_view kTooLarge = "this skill is too large for a safe update preview";
inline constexpr std::string_view kFolderHasLinks = "updates require a self-contained skill folder without links";
inline constexpr std::string_view kUpstreamLacksSkillMd = "upstream has no readable SKILL.md";
// "upstream has files that differ only by case (<later path>)"
inline constexpr std::string_view kUpstreamCaseTwinsPrefix = "upstream has files that differ only by case (";
// "<path> is a file on one side and a folder on the other; ..."
inline constexpr std::string_view kFileFolderSwapSuffix =
    " is a file on one side and a folder on the other; update this skill by hand";

// Refusals of an apply. Messages that start with a path hold it as plain
// text, followed by the suffix.
inline constexpr std::string_view kManagedNow = "this skill is now managed by a group collection; it is not updated";
inline constexpr std::string_view kFilesChanged = "files changed after the preview; check for updates again";
inline constexpr std::string_view kChoosePaths = "choose paths from the offered changes";
inline constexpr std::string_view kCannotRemoveSkillMd = "an update cannot remove SKILL.md";
inline constexpr std::string_view kCaseNeighbour = " would sit beside a file differing only by case";
inline constexpr std::string_view kThroughLink = " passes through a link; it is not updated";
inline constexpr std::string_view kFileWhereFolder = ": a file is where a folder is needed; update it by hand";
inline constexpr std::string_view kFolderWhereFile = ": a folder is where a file is needed; update it by hand";
inline constexpr std::string_view kOtherSpelling = " already exists here under another spelling; review the update again";
inline constexpr std::string_view kSourceNotObject = "a replacement source description must be a JSON object";

// The summaries of a change, as its JSON form shows them.
inline constexpr std::string_view kRemovedUpstream = "Removed upstream";
inline constexpr std::string_view kNewUpstreamFile = "New upstream file";
inline constexpr std::string_view kBothChanged = "Both copies changed";
inline constexpr std::string_view kUpdatedUpstream = "Updated upstream";
inline constexpr std::string_view kRenamedUpstream = "Renamed upstream";

// One file difference of an update review.
struct Change {
  std::string path;                       // the upstream spelling, or the local one for a local-only file
  std::optional<std::string> local_path;  // the local spelling when it differs from `path`
  std::optional<std::string> base_path;   // the baseline spelling when it differs from `path`
  std::optional<std::string> local;       // bytes in the skill folder
  std::optional<std::string> upstream;    // bytes upstream; absent when gone upstream
  std::optional<std::string> base;        // bytes in the baseline
  bool conflict = false;                  // the local copy changed since the baseline (always without one)

  std::string_view summary() const;
  // {"base", "basePath", "binary", "conflict", "local", "localPath", "path",
  // "summary", "upstream"}: each copy as {"sha256", "size"} or null; the
  // bytes themselves are never part of it.
  zevaved_contracts::json::Value to_json() const;
  bool operator==(const Change&) const = default;
};

// A review: what the folder held, what upstream holds, and the differences.
struct UpdatePreview {
  std::optional<FileMap> baseline;  // absent when the skill has no baseline
  std::string local_id;
  std::vector<Change> changes;  // sorted by path bytes
  FileMap local;                // the folder as read during the review
  FileMap upstream;             // a personal copy's SKILL.md already carries its own name
  PathSet upstream_executable;
};

// Every regular file below the folder with its bytes, and the files with any
// execute bit. Entries that ignored_entry names are skipped with everything
// below them; sockets, devices and pipes silently. Refuses names that are not
// UTF-8 or not portable, symbolic links anywhere, and more than
// kMaxPreviewFiles files or kMaxPreviewBytes bytes.
struct FolderContents {
  FileMap files;
  PathSet executable;
};
std::expected<FolderContents, Error> folder_contents_with_modes(const std::filesystem::path& folder);
std::expected<FileMap, Error> folder_contents(const std::filesystem::path& folder);

// The folder joined with a skill-relative path the apply writes or removes,
// once no segment on the way is a link, no folder segment is something else
// and the last is a regular file or nothing yet.
std::expected<std::filesystem::path, Error> check_update_target(const std::filesystem::path& folder,
                                                                std::string_view rel);

}  // namespace zevaved_core::manage::updates
