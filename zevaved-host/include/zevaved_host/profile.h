#pragma once
// Profiles: one independent host instance of the current user, with its state
// folder, its private socket and its pinned service origin and library home.
//
// The socket path rule (`Profile::endpoint`) is shared with the desktop
// application, which computes the same path on its own: keep it byte-exact.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zevaved_host/io.h"
#include "zevaved_platform/runtime_folder.h"

namespace zevaved_host {

struct Profile {
  std::string name;
  std::filesystem::path state_dir;
  std::filesystem::path runtime_dir;

  // The profile of that name for the current user, with the default folders.
  // Reads the environment; touches no file.
  static std::expected<Profile, IoError> for_user(std::string_view name);

  // The socket path of the profile. Creates the state folder (0700) when it is
  // missing; creates neither the runtime folder nor the socket.
  std::expected<std::string, IoError> endpoint() const;
};

namespace profile {

inline constexpr std::string_view APP_ID = "zevaved";
inline constexpr std::string_view DEFAULT_PROFILE = "default";
inline constexpr std::string_view STAGING_PROFILE = "staging";
inline constexpr std::size_t MAX_NAME_BYTES = 32;

inline constexpr std::string_view INVALID_NAME_TEXT = "profile names are lowercase letters, digits and -";
inline constexpr std::string_view NO_HOME_TEXT = "no home directory";
// Followed by the value of HOME.
inline constexpr std::string_view RELATIVE_HOME_TEXT = "no home directory: HOME is not an absolute path: ";
inline constexpr std::string_view SOCKET_PATH_TOO_LONG_TEXT =
    "runtime directory path is too long for a host socket";

// Runtime folders longer than this would push the shortened socket name past
// the 104-byte limit of a Unix socket address.
inline constexpr std::size_t MAX_RUNTIME_BASE_BYTES = zevaved_platform::runtime_folder::kMaxBaseBytes;
// A socket path of this many bytes or more does not fit a socket address.
inline constexpr std::size_t SOCKET_PATH_LIMIT = 104;

// The per-user folder that holds every profile's socket:
// $XDG_RUNTIME_DIR/zevaved when that is absolute, UTF-8 and short enough,
// else /tmp/zevaved-<euid>. Never fails; touches no file.
std::filesystem::path default_runtime_dir();
// The same rule for a given value of XDG_RUNTIME_DIR (nothing: unset), as
// another process's environment would give it.
std::filesystem::path runtime_dir_for(std::optional<std::string_view> xdg_runtime_dir);

// The state folder of a profile: $XDG_STATE_HOME/zevaved/<name> when
// XDG_STATE_HOME is absolute, else <home>/.local/state/zevaved/<name>.
std::filesystem::path default_state_dir(const std::filesystem::path& home, std::string_view name);
// The same rule for a given value of XDG_STATE_HOME (nothing: unset).
std::filesystem::path state_dir_for(const std::filesystem::path& home, std::optional<std::string_view> xdg_state_home,
                                    std::string_view name);

// The user's home folder with links resolved: the library home of a profile
// that has none pinned.
std::expected<std::filesystem::path, std::string> default_library_home();

// The key under which the credential store files a profile's secrets: the
// bare name for the profile's default state folder, else the name, "." and
// the hash of the exact canonical state folder path.
std::string vault_key(std::string_view name, const std::filesystem::path& state_dir);

// 64-bit FNV-1a over bytes.
std::uint64_t fnv1a64(std::string_view bytes);
// Exactly 16 lowercase hexadecimal digits.
std::string hex16(std::uint64_t value);

// The path as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The path with every link and "." or ".." resolved (realpath); the
// system's error when a component is missing or unreadable.
std::expected<std::filesystem::path, IoError> real_path(const std::filesystem::path& path);

// Paths compared component by component: repeated and trailing separators make
// no difference; nothing is resolved.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Creates a folder and its missing parents, each new one with mode 0700 (less
// the umask); an existing folder is fine.
std::expected<void, IoError> create_private_dir(const std::filesystem::path& dir);

}  // namespace profile
}  // namespace zevaved_host
