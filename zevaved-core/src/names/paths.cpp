#include "paths.h"

#include <algorithm>
#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace zevaved_core::manage::paths {

namespace {

// The components of a path's text, as views into it: a leading "/", then the
// names between separators, a "." counting only as the first component of a
// relative path.
std::vector<std::string_view> views(const fs::path& p) {
  const std::string_view s = p.native();
  std::vector<std::string_view> out;
  // At most one component per separator, and one more.
  out.reserve(static_cast<std::size_t>(std::count(s.begin(), s.end(), '/')) + 1);
  std::size_t i = 0;
  if (!s.empty() && s[0] == '/') {
    out.emplace_back("/");
    i = 1;
  }
  bool first = true;
  while (i <= s.size()) {
    std::size_t j = s.find('/', i);
    if (j == std::string_view::npos) j = s.size();
    const std::string_view part = s.substr(i, j - i);
    if (!part.empty()) {
      if (part != "." || (first && out.empty())) out.push_back(part);
      first = false;
    }
    i = j + 1;
  }
  return out;
}

}  // namespace

std::vector<std::string> components(const fs::path& p) {
  const auto parts = views(p);
  return std::vector<std::string>(parts.begin(), parts.end());
}

bool same(const fs::path& a, const fs::path& b) { return views(a) == views(b); }

bool starts_with(const fs::path& p, const fs::path& base) {
  const auto whole = views(p);
  const auto lead = views(base);
  return lead.size() <= whole.size() && std::equal(lead.begin(), lead.end(), whole.begin());
}

std::optional<fs::path> below(const fs::path& path, const fs::path& folder) {
  const auto p = views(path);
  const auto f = views(folder);
  if (f.size() >= p.size() || !std::equal(f.begin(), f.end(), p.begin())) return std::nullopt;
  fs::path out;
  for (std::size_t i = f.size(); i < p.size(); ++i) out /= p[i];
  return out;
}

std::optional<std::string> parent_text(const fs::path& p) {
  auto parts = views(p);
  if (parts.empty() || (parts.size() == 1 && parts[0] == "/")) return std::nullopt;
  parts.pop_back();
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "/") {
      out = "/";
      continue;
    }
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out += parts[i];
  }
  return out;
}

std::optional<fs::path> parent(const fs::path& p) {
  auto text = parent_text(p);
  if (!text) return std::nullopt;
  return fs::path(std::move(*text));
}

std::optional<std::string> file_name(const fs::path& p) {
  const auto parts = views(p);
  if (parts.empty()) return std::nullopt;
  const std::string_view last = parts.back();
  if (last == "/" || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

std::optional<fs::path> real_path(const fs::path& p) {
  if (p.empty()) return std::nullopt;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(p.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return fs::path(real.get());
}

std::expected<std::vector<std::string>, int> sorted_entry_names(const fs::path& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return std::unexpected(errno);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return std::unexpected(errno);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zevaved_core::manage::paths
