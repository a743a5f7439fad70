// Profile names, folders, the socket endpoint rule and the vault key.
#include "zevaved_host/profile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_platform/error.h"

namespace zevaved_host {

namespace fs = std::filesystem;

namespace {

// A name past the length limit is refused for its length: the character rule
// alone would leave the user guessing what is wrong with it.
constexpr std::string_view kNameTooLong = "profile names are at most ";

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > profile::MAX_NAME_BYTES) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// The canonical form, or the path unchanged when it cannot be resolved.
fs::path canonical_or_given(const fs::path& p) {
  auto r = profile::real_path(p);
  return r ? *r : p;
}

std::optional<std::string> nonempty_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// HOME, which must be set and absolute: a relative one would put the state
// folder and the library home wherever the command happens to run.
std::expected<std::string, std::string> home_folder() {
  auto home = nonempty_env("HOME");
  if (!home) return std::unexpected(std::string(profile::NO_HOME_TEXT));
  if (!home->starts_with('/'))
    return std::unexpected(std::string(profile::RELATIVE_HOME_TEXT) + profile::path_text(*home));
  return *home;
}

}  // namespace

std::expected<Profile, IoError> Profile::for_user(std::string_view name) {
  if (name.size() > profile::MAX_NAME_BYTES)
    return std::unexpected(IoError::custom(IoKind::InvalidInput, std::string(kNameTooLong) +
                                                                     std::to_string(profile::MAX_NAME_BYTES) + " bytes"));
  if (!valid_name(name))
    return std::unexpected(IoError::custom(IoKind::InvalidInput, std::string(profile::INVALID_NAME_TEXT)));
  auto home = home_folder();
  if (!home) return std::unexpected(IoError::custom(IoKind::NotFound, home.error()));
  return Profile{std::string(name), profile::default_state_dir(*home, name), profile::default_runtime_dir()};
}

std::expected<std::string, IoError> Profile::endpoint() const {
  if (auto made = profile::create_private_dir(state_dir); !made) return std::unexpected(made.error());
  auto canonical = profile::real_path(state_dir);
  if (!canonical) return std::unexpected(canonical.error());
  // The exact path, not lower-cased: folders that differ only in case are
  // different profiles on Linux and must never share a socket.
  const std::string key = profile::path_text(*canonical);
  const std::string first = name + "-" + profile::hex16(profile::fnv1a64(key)) + ".sock";
  fs::path path = runtime_dir / first;
  if (path.native().size() >= profile::SOCKET_PATH_LIMIT) {
    path = runtime_dir / ("p-" + profile::hex16(profile::fnv1a64(first)) + ".sock");
    if (path.native().size() >= profile::SOCKET_PATH_LIMIT)
      return std::unexpected(
          IoError::custom(IoKind::InvalidInput, std::string(profile::SOCKET_PATH_TOO_LONG_TEXT)));
  }
  return profile::path_text(path);
}

namespace profile {

std::expected<fs::path, IoError> real_path(const fs::path& p) {
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (!resolved) return std::unexpected(IoError::from_errno(errno));
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

fs::path default_runtime_dir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  return runtime_dir_for(xdg ? std::optional<std::string_view>(xdg) : std::nullopt);
}

fs::path runtime_dir_for(std::optional<std::string_view> xdg_runtime_dir) {
  return zevaved_platform::runtime_folder::for_variable(xdg_runtime_dir);
}

fs::path default_state_dir(const fs::path& home, std::string_view name) {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  return state_dir_for(home, xdg ? std::optional<std::string_view>(xdg) : std::nullopt, name);
}

fs::path state_dir_for(const fs::path& home, std::optional<std::string_view> xdg_state_home, std::string_view name) {
  fs::path base = (xdg_state_home && xdg_state_home->starts_with('/')) ? fs::path(*xdg_state_home)
                                                                         : home / ".local" / "state";
  return base / APP_ID / name;
}

std::expected<fs::path, std::string> default_library_home() {
  auto home = home_folder();
  if (!home) return std::unexpected(home.error());
  auto canonical = real_path(*home);
  if (!canonical) return std::unexpected(canonical.error().text());
  return *canonical;
}

std::string vault_key(std::string_view name, const fs::path& state_dir) {
  const fs::path given = canonical_or_given(state_dir);
  if (auto own = Profile::for_user(name); own && same_path(given, canonical_or_given(own->state_dir)))
    return std::string(name);
  return std::string(name) + "." + hex16(fnv1a64(path_text(given)));
}

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char b : bytes) {
    hash ^= b;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string hex16(std::uint64_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kHex[value & 0xF];
  return out;
}

std::string path_text(const fs::path& path) { return zevaved_platform::display_path(path.native()); }

bool same_path(const fs::path& a, const fs::path& b) {
  auto components = [](const fs::path& p) {
    std::vector<std::string_view> parts;
    std::string_view s(p.native());
    if (!s.empty() && s.front() == '/') parts.emplace_back("/");
    std::size_t i = 0;
    while (i < s.size()) {
      std::size_t j = s.find('/', i);
      if (j == std::string_view::npos) j = s.size();
      if (j > i) parts.push_back(s.substr(i, j - i));
      i = j + 1;
    }
    return parts;
  };
  return components(a) == components(b);
}

std::expected<void, IoError> create_private_dir(const fs::path& dir) {
  if (dir.empty()) return {};
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  int err = errno;
  if (err == ENOENT && dir.has_relative_path() && dir.parent_path() != dir) {
    if (auto parent = create_private_dir(dir.parent_path()); !parent) return parent;
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    err = errno;
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};  // made by a racing process too
  // The folder is named: on a home that refuses writes (a read-only volume)
  // the system's text alone leaves the user guessing where.
  IoError error = IoError::from_errno(err);
  error.message = zevaved_platform::Error::io(zevaved_platform::op::kCreateDirectory, dir.native(), err).text();
  return std::unexpected(std::move(error));
}

}  // namespace profile
}  // namespace zevaved_host
