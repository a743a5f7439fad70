#pragma once
// Path arithmetic on components, the way the skill operations compare paths:
// repeated and trailing separators and "." components (except a leading one)
// do not count, ".." is a component like any other (nothing is resolved).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zevaved_core::manage::paths {

namespace fs = std::filesystem;

// "/" for an absolute path's root, then each component as written.
std::vector<std::string> components(const fs::path& p);

bool same(const fs::path& a, const fs::path& b);

// True when the leading components of `p` equal all components of `base`
// (so "/a/bc" does not start with "/a/b"; every path starts with itself).
bool starts_with(const fs::path& p, const fs::path& base);

// The components of `path` after those of `folder`, joined; none when the
// path does not lie strictly below the folder.
std::optional<fs::path> below(const fs::path& path, const fs::path& folder);

// The path without its last component; none for a root or an empty path.
// A single relative name has the empty path as its parent.
std::optional<fs::path> parent(const fs::path& p);
// The same parent as text.
std::optional<std::string> parent_text(const fs::path& p);

// The last component when it is a plain name (not a root, "." or "..").
std::optional<std::string> file_name(const fs::path& p);

// The fully resolved absolute path (links followed); nothing when some
// component does not exist or cannot be read.
std::optional<fs::path> real_path(const fs::path& p);

// The entry names of a folder ("." and ".." left out) sorted bytewise, or the
// errno of the failed listing.
std::expected<std::vector<std::string>, int> sorted_entry_names(const fs::path& folder);

// The real path, or the path itself when it cannot be resolved.
inline fs::path canonical_or_self(const fs::path& p) { return real_path(p).value_or(p); }

}  // namespace zevaved_core::manage::paths
