#include "tree_digest.h"

#include <algorithm>
#include <set>

#include "zevaved_platform/root.h"

namespace zevaved_platform {

std::string file_line(std::uint64_t size, std::string_view sha256, bool executable) {
  std::string out = "f " + std::to_string(size) + " ";
  out += sha256;
  out += executable ? " true" : " false";
  return out;
}

std::string tree_digest(std::vector<TreeEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const TreeEntry& a, const TreeEntry& b) {
    if (a.path != b.path) return a.path < b.path;
    return a.line < b.line;
  });
  zevaved_contracts::Sha256 sha;
  for (const auto& e : entries) {
    sha.update(e.path);
    sha.update(std::string_view("\0", 1));
    sha.update(e.line);
    sha.update("\n");
  }
  return sha.finish_hex();
}

std::string bundle_tree_digest(std::span<const zevaved_contracts::FileEntry> entries) {
  std::set<std::string> folders;
  std::vector<TreeEntry> pairs;
  pairs.reserve(entries.size());
  for (const auto& e : entries) {
    for (auto slash = e.path.find('/'); slash != std::string::npos; slash = e.path.find('/', slash + 1))
      folders.insert(e.path.substr(0, slash));
    pairs.push_back(TreeEntry{e.path, file_line(e.size, e.sha256, e.executable)});
  }
  for (const auto& f : folders) pairs.push_back(TreeEntry{f, "d"});
  return tree_digest(std::move(pairs));
}

}  // namespace zevaved_platform
