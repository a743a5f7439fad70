#include "zevaved_core/skills/revisions.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "zevaved_core/names/fold.h"
#include "zevaved_contracts/utf8.h"

namespace zevaved_core::manage {

namespace json = zevaved_contracts::json;

namespace {

// The part before the first "-": an optional "+", then at least one digit
// and nothing else, within i64. (A minus sign would end the stamp itself.)
std::optional<std::int64_t> stamp_of(std::string_view name) {
  std::string_view stamp = name.substr(0, name.find('-'));
  if (!stamp.empty() && stamp.front() == '+') stamp.remove_prefix(1);
  if (stamp.empty()) return std::nullopt;
  for (char c : stamp)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(stamp.data(), stamp.data() + stamp.size(), value);
  if (ec != std::errc{} || end != stamp.data() + stamp.size()) return std::nullopt;
  return value;
}

}  // namespace

std::expected<DirectoryListing, Error> DirectoryListing::open(const std::filesystem::path& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return std::unexpected(Error::internal(folder.string() + ": " + std::strerror(errno)));
  return DirectoryListing(dir);
}

std::optional<json::Value> RevisionEntries::next() {
  while (dirent* entry = readdir(listing_.get())) {
    const std::string_view raw = entry->d_name;
    if (raw == "." || raw == "..") continue;
    const std::string name = zevaved_contracts::utf8_lossy(raw);
    auto stamp = stamp_of(name);
    if (!stamp) continue;
    struct stat st {};
    if (fstatat(dirfd(listing_.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    std::string id = name;
    while (id.size() >= 3 && id.compare(id.size() - 3, 3, ".md") == 0) id.resize(id.size() - 3);
    json::Value out = json::Value::object();
    out.add("bytes", static_cast<std::uint64_t>(st.st_size)).add("revisionId", id).add("savedAt", *stamp);
    return out;
  }
  return std::nullopt;
}

}  // namespace zevaved_core::manage

namespace zevaved_core::manage::updates {

std::optional<std::string> FoldedParentPaths::next() {
  while (path_ < paths_->size()) {
    const std::string& path = (*paths_)[path_];
    std::size_t slash = path.find('/', end_);
    if (slash == std::string::npos) {
      ++path_;
      end_ = 0;
      continue;
    }
    end_ = slash + 1;
    return fold(std::string_view(path).substr(0, slash));
  }
  return std::nullopt;
}

}  // namespace zevaved_core::manage::updates
