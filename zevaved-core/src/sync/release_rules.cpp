// Release rules and the portable skill name: whether a collection release
// from the service may be used at all, the name a skill's SKILL.md declares
// for itself, and the room a whole release would take once staged.
#include <set>

#include "zevaved_core/names/text.h"
#include "zevaved_core/sync/releases.h"
#include "zevaved_core/sync/shares.h"

namespace zevaved_core::sync::groups {

namespace {

constexpr std::int64_t kMaxSequence = 2147483647;
constexpr std::size_t kMaxEntries = 100;
constexpr std::size_t kMaxInstallName = 64;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kFence = "---";
constexpr std::string_view kNameKey = "name:";

// Runs of a-z and 0-9 joined by single hyphens, at most 64 bytes: a name
// that can be a folder beside the others on every file system.
bool valid_install_name(std::string_view name) {
  return name.size() <= kMaxInstallName && !shares::invalid_install_name(name);
}

bool valid_entry(const ReleaseEntry& entry) {
  return wire::valid_id(entry.skillId) && wire::valid_id(entry.revisionId) && valid_install_name(entry.installName);
}

bool valid_release(const Release& release, const CollectionKey& key, std::string_view release_id) {
  if (release.groupId != key.groupId || release.collectionId != key.collectionId) return false;
  if (release.releaseId != release_id || !wire::valid_id(release.releaseId)) return false;
  if (!wire::valid_id(release.reviewId)) return false;
  if (release.sequence < 1 || release.sequence > kMaxSequence) return false;
  if (release.rollbackOfReleaseId && !wire::valid_id(*release.rollbackOfReleaseId)) return false;
  if (release.entries.empty() || release.entries.size() > kMaxEntries) return false;
  // Valid install names hold no capitals, so names that are distinct here
  // stay distinct once lower-cased.
  std::set<std::string_view> names;
  const ReleaseEntry* previous = nullptr;
  for (const ReleaseEntry& entry : release.entries) {
    if (!valid_entry(entry)) return false;
    if (previous && !(previous->skillId < entry.skillId)) return false;
    if (!names.insert(entry.installName).second) return false;
    previous = &entry;
  }
  return true;
}

// The next line of `text` (without its line feed, and without a carriage
// return just before it), advancing `text` past it; none at the end.
std::optional<std::string_view> next_line(std::string_view& text) {
  if (text.empty()) return std::nullopt;
  const auto feed = text.find('\n');
  std::string_view line = text.substr(0, feed);
  text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
  if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// One pair of `quote` around the text removed, when there is one.
std::string_view unquote(std::string_view text, char quote) {
  if (text.size() >= 2 && text.front() == quote && text.back() == quote) return text.substr(1, text.size() - 2);
  return text;
}

// The folders a skill adds: its own, and every distinct proper prefix of
// a file path taken at a "/".
std::size_t skill_folders(const std::vector<zevaved_contracts::FileEntry>& entries) {
  std::set<std::string_view> folders;
  for (const auto& entry : entries) {
    const std::string_view path = entry.path;
    for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
      folders.insert(path.substr(0, slash));
  }
  return 1 + folders.size();
}

}  // namespace

std::expected<void, SyncError> StagingBudget::add(const zevaved_contracts::Manifest& manifest) {
  folders += skill_folders(manifest.entries());
  files += manifest.entries().size();
  for (const auto& entry : manifest.entries()) bytes += entry.size;
  if (folders > STAGING_FOLDER_LIMIT || bytes > STAGING_BYTE_LIMIT || files > STAGING_FILE_LIMIT)
    return std::unexpected(SyncError::invalid_bundle(std::string(STAGING_BUDGET_TEXT)));
  return {};
}

std::expected<void, SyncError> check_release_entries(const Release& release, const CollectionKey& key,
                                                     std::string_view release_id) {
  if (!valid_release(release, key, release_id)) return std::unexpected(SyncError::protocol(std::string(RELEASE_TEXT)));
  return {};
}

std::optional<std::string> front_matter_name(std::string_view document) {
  if (document.starts_with(kByteOrderMark)) document.remove_prefix(kByteOrderMark.size());
  if (document.find('\n') == std::string_view::npos) return std::nullopt;
  if (next_line(document) != kFence) return std::nullopt;
  // Only the plain `name: value` form is understood: no YAML escapes, block
  // scalars or trailing comments.
  while (const auto line = next_line(document)) {
    if (*line == kFence) return std::nullopt;
    if (!line->starts_with(kNameKey)) continue;
    const std::string_view value = manage::text::trim(line->substr(kNameKey.size()));
    return std::string(unquote(unquote(value, '"'), '\''));
  }
  return std::nullopt;
}

}  // namespace zevaved_core::sync::groups
