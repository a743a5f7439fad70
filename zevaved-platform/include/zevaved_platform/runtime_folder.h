#pragma once
// The per-user runtime folder that holds the hosts' sockets: the one rule
// for its place and the one check that it is private to this user, followed
// alike by the host, the command line and the app, so that they always look
// in the same folder and refuse it for the same causes, in the same words.
#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zevaved_platform::runtime_folder {

// A value of XDG_RUNTIME_DIR longer than this would push the shortened
// socket name past the 104-byte limit of a Unix socket address.
inline constexpr std::size_t kMaxBaseBytes = 56;

// XDG_RUNTIME_DIR (nothing: unset) when it is absolute, valid UTF-8 and at
// most kMaxBaseBytes long; otherwise nothing.
std::optional<std::string_view> usable_base(std::optional<std::string_view> xdg_runtime_dir);

// <usable base>/zevaved, else /tmp/zevaved-<effective user id>. Touches no
// file.
std::filesystem::path for_variable(std::optional<std::string_view> xdg_runtime_dir);

// Why a runtime folder is not private to this user. Each cause lasts until
// someone acts: no retry mends it, so it is never told as busy.
struct Refusal {
  enum class Kind {
    OtherOwner,    // the entry (a folder, a link or anything else) belongs to another account
    Link,          // a symbolic link of this user's, not a folder
    NotFolder,     // something else of this user's
    OpenToOthers,  // this user's folder, with access for group or others
  };
  Kind kind = Kind::OtherOwner;
  unsigned owner = 0;  // OtherOwner: that account's user id
  unsigned mode = 0;   // OpenToOthers: the folder's permission bits

  // "belongs to another account (uid {})", "is a symbolic link", "is not a
  // folder", "is open to other accounts (mode {:04o})".
  std::string reason() const;
  // What the user can do: "set XDG_RUNTIME_DIR to a private folder of your
  // own", after "remove it, or " (a link, not a folder) or "make it private
  // (chmod 700), or " (open to others).
  std::string way_out() const;
  // "{folder} {reason}; {way out}", the folder shown as display_path does.
  std::string text(const std::filesystem::path& folder) const;
  bool operator==(const Refusal&) const = default;
};

// The refusal of a folder whose status (from lstat, a final link not
// followed) is `status`; nothing when it is a folder of this user's with no
// access for group or others.
std::optional<Refusal> refusal(const struct ::stat& status);
// The refusal of the folder at `folder` as lstat finds it, or nothing; the
// errno when it cannot be looked at (ENOENT: nothing is there yet).
std::expected<std::optional<Refusal>, int> refusal_at(const std::filesystem::path& folder);

}  // namespace zevaved_platform::runtime_folder
