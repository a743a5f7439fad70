#pragma once
// The comparison of a skill's local folder with its upstream copy: both
// sides' contents and one entry per file that differs.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ruroz {

// One file that differs between the local and the upstream copy.
struct FileChange {
  std::string path;  // relative to the skill folder
  std::optional<std::string> local;
  std::optional<std::string> upstream;
  bool conflict = false;  // both sides changed it since the baseline
  std::optional<std::string> base;

  const std::string& id() const { return path; }
  // From the host's values, which give the baseline before the conflict flag.
  static FileChange presenting(std::string path, std::optional<std::string> local,
                               std::optional<std::string> upstream, std::optional<std::string> base, bool conflict) {
    return {std::move(path), std::move(local), std::move(upstream), conflict, std::move(base)};
  }
  // "Removed upstream", "New upstream file", "Both copies changed" or
  // "Updated upstream".
  std::string_view summary() const;
  bool operator==(const FileChange&) const = default;
};

struct UpdateReview {
  std::map<std::string, std::string> local;
  std::map<std::string, std::string> upstream;
  std::vector<FileChange> changes;
  bool hasBaseline = false;

  // The review of a host's changed files: the changes in the given order,
  // and each side's map holding the bytes the changes carry for it (a later
  // change of a path replaces an earlier one; a change without bytes on a
  // side takes the path out of that side).
  static UpdateReview presenting(std::vector<FileChange> changes, bool hasBaseline);
  bool operator==(const UpdateReview&) const = default;
};

// What Library::folderContents accepts, and its refusals.
inline constexpr std::size_t kFolderContentsMaxFiles = 1'000;
inline constexpr std::uint64_t kFolderContentsMaxBytes = 30'000'000;
inline constexpr std::string_view kFolderUnreadable = "Cannot read the skill folder.";
inline constexpr std::string_view kFolderHasLinks = "Updates require a self-contained skill folder without symlinks.";
inline constexpr std::string_view kFolderTooLarge = "This skill is too large for a safe update preview.";

}  // namespace ruroz
