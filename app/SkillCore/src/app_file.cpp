// The store routine of the app's own files.
#include "ruroz_skill_core/app_file.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>

#include "zevaved_platform/root.h"

namespace fs = std::filesystem;
namespace zp = zevaved_platform;

namespace ruroz {

namespace {

// Far above any file the app writes; a larger file is refused as damaged.
constexpr std::uint64_t kReadLimit = 64u << 20;

std::expected<zp::Root, LibraryError> openFolder(const fs::path& folder) {
  auto root = zp::Root::open(folder);
  if (!root) return std::unexpected(LibraryError{root.error().text()});
  return std::move(*root);
}

std::string utcStamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

// Moves the file aside under a name no entry has; the new name.
std::expected<std::string, LibraryError> setAside(const zp::Root& root, const std::string& name) {
  const std::string base = name + ".damaged-" + utcStamp();
  for (int n = 1;; ++n) {
    const std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
    auto moved = root.rename(name, aside, zp::RenameMode::NoReplace);
    if (moved) {
      (void)root.sync_dir("");
      return aside;
    }
    if (moved.error().os_error() != EEXIST || n == 100) return std::unexpected(LibraryError{moved.error().text()});
  }
}

}  // namespace

std::expected<std::optional<std::string>, LibraryError> AppFile::load() const {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path(), ec))) return std::nullopt;
  auto root = openFolder(folder_);
  if (!root) return std::unexpected(root.error());
  auto content = root->read_file(name_, kReadLimit);
  std::optional<std::string> problem;
  if (!content)
    problem = content.error().text();
  else
    problem = check_(content->bytes);
  if (!problem) return std::move(content->bytes);
  auto aside = setAside(*root, name_);
  if (!aside)
    return std::unexpected(LibraryError{name_ + " could not be read (" + *problem + ") and could not be set aside (" +
                                        aside.error().message + ")."});
  return std::unexpected(LibraryError{name_ + " could not be read (" + *problem + "). It was kept as " + *aside + "."});
}

std::expected<void, LibraryError> AppFile::save(std::string_view bytes) const {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return std::unexpected(LibraryError{"create folder " + folder_.string() + ": " + ec.message()});
  auto root = openFolder(folder_);
  if (!root) return std::unexpected(root.error());
  auto kind = root->kind(name_);
  if (!kind) return std::unexpected(LibraryError{kind.error().text()});
  if (*kind) {
    auto content = root->read_file(name_, kReadLimit);
    if (!content || check_(content->bytes)) {
      if (auto aside = setAside(*root, name_); !aside)
        return std::unexpected(LibraryError{"The damaged " + name_ + " could not be set aside (" +
                                            aside.error().message + "). Nothing was written."});
    }
  }
  // One fixed temporary name: a file left by a writer that died is cleared.
  const std::string temporary = "." + name_ + ".saving";
  (void)root->remove_file(temporary);
  if (auto written = root->write_file(temporary, bytes, false); !written)
    return std::unexpected(LibraryError{written.error().text()});
  if (auto replaced = root->replace_file(temporary, name_); !replaced) {
    (void)root->remove_file(temporary);
    return std::unexpected(LibraryError{replaced.error().text()});
  }
  if (auto synced = root->sync_dir(""); !synced) return std::unexpected(LibraryError{synced.error().text()});
  return {};
}

}  // namespace ruroz
