// The runtime folder's place and its privacy check.
#include "zevaved_platform/runtime_folder.h"

#include <unistd.h>

#include <cerrno>

#include <cstdio>

#include "zevaved_contracts/utf8.h"
#include "zevaved_platform/error.h"

namespace zevaved_platform::runtime_folder {

namespace {

constexpr std::string_view kFolderName = "zevaved";
constexpr std::string_view kFallbackPrefix = "/tmp/zevaved-";
constexpr std::string_view kSetVariable = "set XDG_RUNTIME_DIR to a private folder of your own";

}  // namespace

std::optional<std::string_view> usable_base(std::optional<std::string_view> xdg_runtime_dir) {
  if (!xdg_runtime_dir) return std::nullopt;
  const std::string_view dir = *xdg_runtime_dir;
  if (dir.empty() || dir.front() != '/' || dir.size() > kMaxBaseBytes || !zevaved_contracts::valid_utf8(dir))
    return std::nullopt;
  return dir;
}

std::filesystem::path for_variable(std::optional<std::string_view> xdg_runtime_dir) {
  if (auto base = usable_base(xdg_runtime_dir)) return std::filesystem::path(*base) / kFolderName;
  return std::filesystem::path(std::string(kFallbackPrefix) + std::to_string(::geteuid()));
}

std::string Refusal::reason() const {
  switch (kind) {
    case Kind::OtherOwner: return "belongs to another account (uid " + std::to_string(owner) + ")";
    case Kind::Link: return "is a symbolic link";
    case Kind::NotFolder: return "is not a folder";
    case Kind::OpenToOthers: {
      char octal[8];
      std::snprintf(octal, sizeof octal, "%04o", mode & 07777u);
      return "is open to other accounts (mode " + std::string(octal) + ")";
    }
  }
  return "is not private";
}

std::string Refusal::way_out() const {
  switch (kind) {
    case Kind::Link:
    case Kind::NotFolder: return "remove it, or " + std::string(kSetVariable);
    case Kind::OpenToOthers: return "make it private (chmod 700), or " + std::string(kSetVariable);
    case Kind::OtherOwner: break;
  }
  return std::string(kSetVariable);
}

std::string Refusal::text(const std::filesystem::path& folder) const {
  return display_path(folder) + " " + reason() + "; " + way_out();
}

std::optional<Refusal> refusal(const struct ::stat& status) {
  // The owner first: whatever another account put there, it is theirs to
  // keep, and only another folder gets this user on.
  if (status.st_uid != ::geteuid()) return Refusal{Refusal::Kind::OtherOwner, status.st_uid, 0};
  if (S_ISLNK(status.st_mode)) return Refusal{Refusal::Kind::Link, 0, 0};
  if (!S_ISDIR(status.st_mode)) return Refusal{Refusal::Kind::NotFolder, 0, 0};
  if ((status.st_mode & 077) != 0)
    return Refusal{Refusal::Kind::OpenToOthers, 0, static_cast<unsigned>(status.st_mode)};
  return std::nullopt;
}

std::expected<std::optional<Refusal>, int> refusal_at(const std::filesystem::path& folder) {
  struct ::stat status {};
  if (::lstat(folder.c_str(), &status) != 0) return std::unexpected(errno);
  return refusal(status);
}

}  // namespace zevaved_platform::runtime_folder
