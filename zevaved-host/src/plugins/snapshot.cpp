// Plugin snapshots: the files and links of a plugin folder or a downloaded
// bundle with their digests, the hash that tells two copies apart, and where
// an agent keeps an installed plugin.
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "zevaved_contracts/text.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_host/io.h"
#include "zevaved_host/plugins.h"
#include "zevaved_platform/root.h"
#include "within.h"

namespace zevaved_host::plugins {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using service::RpcError;

namespace {

using detail::resolve;
using detail::within;

std::string file_descriptor(bool executable, std::string_view sha256) {
  return zevaved_contracts::fill("file {} {}", {executable ? "x" : "-", sha256});
}

// The operating system's words for a failure, else the layer's description.
std::string error_text(const zevaved_platform::Error& error) {
  if (auto e = error.os_error()) return IoError::from_errno(*e).text();
  return error.description().empty() ? error.text() : error.description();
}

std::string message(std::string_view where, std::string_view what) {
  return zevaved_contracts::fill("{}: {}", {where, what});
}

// A path below a root as text: invalid UTF-8 replaced, '\' read as '/'.
std::string relative_text(std::string_view bytes) {
  std::string text = zevaved_contracts::utf8_lossy(bytes);
  std::ranges::replace(text, '\\', '/');
  return text;
}

bool plain_segment(std::string_view text) {
  return !text.empty() && text.size() <= 200 && text != "." && text != ".." &&
         text.find_first_of(std::string_view("/:\\\0", 4)) == std::string_view::npos;
}

// One walk of folder_snapshot.
class Walk {
 public:
  Walk(const zevaved_platform::Root& root, Snapshot& snapshot) : root_(root), snapshot_(snapshot) {}

  void run() {
    // Folders still to read, as entry names from the root; the most
    // recently found is read first.
    std::vector<std::vector<std::string>> stack{{}};
    while (!stack.empty()) {
      std::vector<std::string> folder = std::move(stack.back());
      stack.pop_back();
      if (!read_folder(folder, stack)) return;
    }
  }

 private:
  std::string absolute(const std::vector<std::string>& names) const {
    std::string out = root_.path().native();
    for (const auto& n : names) out += "/" + n;
    return zevaved_contracts::utf8_lossy(out);
  }

  // False when a limit ends the walk.
  bool read_folder(const std::vector<std::string>& names, std::vector<std::vector<std::string>>& stack) {
    auto folder = root_.open_folder(names);
    if (!folder) {
      snapshot_.record(message(absolute(names), error_text(folder.error())));
      return true;
    }
    auto listed = folder->names();
    if (!listed) {
      snapshot_.record(message(absolute(names), error_text(listed.error())));
      return true;
    }
    std::string prefix;
    for (const auto& n : names) prefix += n + "/";
    for (const std::string& name : *listed) {
      if (++entries_ > SNAPSHOT_MAX_ENTRIES) {
        snapshot_.record(zevaved_contracts::fill(MORE_ENTRIES_TEXT, {std::to_string(SNAPSHOT_MAX_ENTRIES)}));
        return false;
      }
      const std::string rel = relative_text(prefix + name);
      auto stat = folder->stat(name);
      if (!stat) {
        snapshot_.record(message(rel, error_text(stat.error())));
        continue;
      }
      if (S_ISDIR(stat->mode)) {
        if (name == ".git") continue;
        std::vector<std::string> child = names;
        child.push_back(name);
        stack.push_back(std::move(child));
        continue;
      }
      if (!S_ISREG(stat->mode) && !S_ISLNK(stat->mode)) {
        snapshot_.record(zevaved_contracts::fill(NOT_FILE_FOLDER_OR_LINK_TEXT, {rel}));
        continue;
      }
      // Two names that read the same once made text would otherwise leave
      // one entry, and two different folders could share a hash.
      if (snapshot_.entries.contains(rel)) {
        snapshot_.record(zevaved_contracts::fill(DUPLICATE_PATH_TEXT, {rel}));
        continue;
      }
      if (S_ISLNK(stat->mode)) {
        auto target = folder->read_link(name);
        if (!target) snapshot_.record(message(rel, error_text(target.error())));
        else snapshot_.entries[rel] = "link " + zevaved_contracts::utf8_lossy(*target);
        continue;
      }
      if (bytes_ + stat->size > SNAPSHOT_MAX_BYTES) {
        snapshot_.record(zevaved_contracts::fill(MORE_BYTES_TEXT, {std::to_string(SNAPSHOT_MAX_BYTES)}));
        return false;
      }
      bytes_ += stat->size;
      read_file(*folder, name, rel, stat->size);
    }
    return true;
  }

  // The size the listing reported bounds the read: a file that grows
  // meanwhile is refused rather than read past the byte budget.
  void read_file(const zevaved_platform::OpenFolder& folder, const std::string& name, const std::string& rel,
                 std::uint64_t size) {
    if (size <= SNAPSHOT_KEPT_BYTES) {
      auto content = folder.read_file(name, size);
      if (!content) snapshot_.record(message(rel, error_text(content.error())));
      else snapshot_.add_file(rel, std::move(content->bytes), content->executable);
      return;
    }
    auto digest = folder.hash_file(name, size);
    if (!digest) snapshot_.record(message(rel, error_text(digest.error())));
    else snapshot_.entries[rel] = file_descriptor(digest->executable, digest->sha256);
  }

  const zevaved_platform::Root& root_;
  Snapshot& snapshot_;
  std::size_t entries_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace

Snapshot Snapshot::from_bundle(std::span<const zevaved_contracts::BundleFile> files) {
  Snapshot out;
  for (const auto& f : files) out.add_file(f.path, f.contents, f.executable);
  return out;
}

void Snapshot::add_file(const std::string& path, std::string bytes, bool executable) {
  entries[path] = file_descriptor(executable, zevaved_contracts::sha256_hex(bytes));
  if (bytes.size() <= SNAPSHOT_KEPT_BYTES) contents[path] = std::move(bytes);
}

void Snapshot::record(std::string text) {
  if (skipped.size() < SNAPSHOT_MAX_SKIPPED) skipped.push_back(std::move(text));
}

std::optional<std::string> Snapshot::hash() const {
  if (!skipped.empty()) return std::nullopt;
  zevaved_contracts::Sha256 sha;
  for (const auto& [path, descriptor] : entries) {
    sha.update(path);
    sha.update(std::string_view("\0", 1));
    sha.update(descriptor);
    sha.update("\n");
  }
  return sha.finish_hex();
}

json::Value Snapshot::report() const {
  const auto digest = hash();
  json::Value list = json::Value::array();
  for (const auto& s : skipped) list.push(s);
  json::Value out = json::Value::object();
  out.add("snapshotComplete", skipped.empty())
      .add("snapshotHash", digest ? json::Value(*digest) : json::Value())
      .add("snapshotSkipped", std::move(list));
  return out;
}

std::expected<Snapshot, RpcError> folder_snapshot(const fs::path& path) {
  auto resolved = resolve(path);
  if (!resolved)
    return std::unexpected(RpcError(service::code::NOT_FOUND,
                                    message(zevaved_contracts::utf8_lossy(path.native()),
                                            IoError::from_errno(resolved.error()).text())));
  Snapshot snapshot;
  struct stat st {};
  // A resolved root that is no folder cannot be listed; that is a message,
  // not a failure.
  if (::lstat(resolved->c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    snapshot.record(message(zevaved_contracts::utf8_lossy(resolved->native()), IoError::from_errno(ENOTDIR).text()));
    return snapshot;
  }
  auto root = zevaved_platform::Root::open(*resolved);
  if (!root) {
    snapshot.record(message(zevaved_contracts::utf8_lossy(resolved->native()), error_text(root.error())));
    return snapshot;
  }
  Walk(*root, snapshot).run();
  return snapshot;
}

std::optional<std::string> folder_hash(const fs::path& path) {
  auto snapshot = folder_snapshot(path);
  if (!snapshot) return std::nullopt;
  return snapshot->hash();
}

std::optional<fs::path> existing_folder_within(const fs::path& candidate, std::span<const fs::path> roots) {
  auto resolved = resolve(candidate);
  if (!resolved) return std::nullopt;
  for (const auto& root : roots) {
    auto base = resolve(root);
    if (!base || !within(*resolved, *base)) continue;
    std::error_code ec;
    if (fs::is_directory(*resolved, ec)) return *resolved;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<fs::path> local_folder(const Plugin& plugin, const fs::path& library_home,
                                     std::span<const fs::path> extra_roots) {
  if (plugin.agent == agents::Agent::Codex && plugin.installed) {
    const std::string marketplace = plugin.marketplace();
    const std::string name = plugin.selector.substr(0, plugin.selector.rfind('@'));
    if (plain_segment(marketplace) && plain_segment(name) && plain_segment(plugin.version)) {
      const fs::path cache = library_home / ".codex/plugins/cache" / marketplace / name / plugin.version;
      if (auto found = existing_folder_within(cache, std::span(&library_home, 1))) return found;
    }
  }
  if (plugin.local_path.starts_with('/')) {
    std::vector<fs::path> roots{library_home};
    roots.insert(roots.end(), extra_roots.begin(), extra_roots.end());
    return existing_folder_within(plugin.local_path, roots);
  }
  return std::nullopt;
}

json::Value update_json(json::Value base, std::string_view status, std::optional<std::string_view> latest_version,
                        std::string_view detail) {
  if (!base.is_object()) base = json::Value::object();
  std::erase_if(base.as_object(), [](const json::Member& m) {
    return m.key == "status" || m.key == "latestVersion" || m.key == "detail";
  });
  base.add("detail", detail)
      .add("latestVersion", latest_version ? json::Value(*latest_version) : json::Value())
      .add("status", status);
  return json::canonical(base);
}

}  // namespace zevaved_host::plugins
