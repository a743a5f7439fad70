#pragma once
// The saved revisions of a skill, as its revisions folder lists them, and the
// folded parent folders of skill-relative paths. Both are lazy: each next()
// gives one item or the end, so a caller can stop early.
#include <dirent.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_core/error.h"

namespace zevaved_core::manage {

// An open directory listing; the directory is closed with it.
class DirectoryListing {
 public:
  static std::expected<DirectoryListing, Error> open(const std::filesystem::path& folder);
  DIR* get() const { return dir_.get(); }

 private:
  struct Close {
    void operator()(DIR* d) const { closedir(d); }
  };
  explicit DirectoryListing(DIR* dir) : dir_(dir) {}
  std::unique_ptr<DIR, Close> dir_;
};

// For each entry whose name starts with a decimal stamp (an optional sign,
// digits, up to the first "-") and whose size can be read without following
// a link: {"revisionId": the name without its trailing ".md"s, "savedAt":
// the stamp, "bytes": the size}. Other entries are skipped.
class RevisionEntries {
 public:
  explicit RevisionEntries(DirectoryListing listing) : listing_(std::move(listing)) {}
  std::optional<zevaved_contracts::json::Value> next();

 private:
  DirectoryListing listing_;
};

inline RevisionEntries revision_entries(DirectoryListing listing) { return RevisionEntries(std::move(listing)); }

}  // namespace zevaved_core::manage

namespace zevaved_core::manage::updates {

// For each "/"-separated path, in order, the folds of its first 1 .. n-1
// segments joined with "/": every parent folder, as name collisions compare
// them. The paths must outlive the sequence.
class FoldedParentPaths {
 public:
  explicit FoldedParentPaths(const std::vector<std::string>& paths) : paths_(&paths) {}
  std::optional<std::string> next();

 private:
  const std::vector<std::string>* paths_;
  std::size_t path_ = 0;
  std::size_t end_ = 0;  // where the last parent yielded from the current path ends
};

inline FoldedParentPaths folded_parent_paths(const std::vector<std::string>& paths) {
  return FoldedParentPaths(paths);
}

}  // namespace zevaved_core::manage::updates
