// Profile names, folders, the socket endpoint rule and the vault key.
#include "zevaved_host/profile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace zevaved_host {

namespace fs = std::filesystem;

namespace {

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > profile::MAX_NAME_BYTES) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::expected<fs::path, IoError> real_path(const fs::path& p) {
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (!resolved) return std::unexpected(IoError::from_errno(errno));
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

// The canonical form, or the path unchanged when it cannot be resolved.
fs::path canonical_or_given(const fs::path& p) {
  auto r = real_path(p);
  return r ? *r : p;
}

std::optional<std::string> nonempty_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::expected<Profile, IoError> Profile::for_user(std::string_view name) {
  if (!valid_name(name))
    return std::unexpected(IoError::custom(IoKind::InvalidInput, std::string(profile::INVALID_NAME_TEXT)));
  auto home = nonempty_env("HOME");
  if (!home) return std::unexpected(IoError::custom(IoKind::NotFound, std::string(profile::NO_HOME_TEXT)));
  return Profile{std::string(name), profile::default_state_dir(*home, name), profile::default_runtime_dir()};
}

std::expected<std::string, IoError> Profile::endpoint() const {
  if (auto made = profile::create_private_dir(state_dir); !made) return std::unexpected(made.error());
  auto canonical = real_path(state_dir);
  if (!canonical) return std::unexpected(canonical.error());
  // The exact path, not lower-cased: folders that differ only in case are
  // different profiles on Linux and must never share a socket.
  const std::string key = profile::lossy_text(*canonical);
  const std::string first = name + "-" + profile::hex16(profile::fnv1a64(key)) + ".sock";
  fs::path path = runtime_dir / first;
  if (path.native().size() >= profile::SOCKET_PATH_LIMIT) {
    path = runtime_dir / ("p-" + profile::hex16(profile::fnv1a64(first)) + ".sock");
    if (path.native().size() >= profile::SOCKET_PATH_LIMIT)
      return std::unexpected(
          IoError::custom(IoKind::InvalidInput, std::string(profile::SOCKET_PATH_TOO_LONG_TEXT)));
  }
  return profile::lossy_text(path);
}

namespace profile {

fs::path default_runtime_dir() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR")) {
    std::string_view dir(xdg);
    if (!dir.empty() && dir.front() == '/' && dir.size() <= MAX_RUNTIME_BASE_BYTES && lossy_text(dir) == dir)
      return fs::path(dir) / APP_ID;
  }
  return fs::path("/tmp/zevaved-" + std::to_string(::geteuid()));
}

fs::path default_state_dir(const fs::path& home, std::string_view name) {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  fs::path base = (xdg && xdg[0] == '/') ? fs::path(xdg) : home / ".local" / "state";
  return base / APP_ID / name;
}

std::expected<fs::path, std::string> default_library_home() {
  auto home = nonempty_env("HOME");
  if (!home) return std::unexpected(std::string(NO_HOME_TEXT));
  auto canonical = real_path(*home);
  if (!canonical) return std::unexpected(canonical.error().text());
  return *canonical;
}

std::string vault_key(std::string_view name, const fs::path& state_dir) {
  const fs::path given = canonical_or_given(state_dir);
  if (auto own = Profile::for_user(name); own && same_path(given, canonical_or_given(own->state_dir)))
    return std::string(name);
  return std::string(name) + "." + hex16(fnv1a64(lossy_text(given)));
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

std::string lossy_text(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < n) {
    const unsigned char b = byte(i);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte
    // (excludes overlong forms, surrogates and values past U+10FFFF).
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b == 0xE0) len = 3, lo = 0xA0;
    else if (b == 0xED) len = 3, hi = 0x9F;
    else if (b >= 0xE1 && b <= 0xEF) len = 3;
    else if (b == 0xF0) len = 4, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) len = 4;
    else if (b == 0xF4) len = 4, hi = 0x8F;
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = 1;
    for (; j < len && i + j < n; ++j) {
      const unsigned char c = byte(i + j);
      const bool ok = (j == 1) ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      if (!ok) break;
    }
    if (j == len) {
      out.append(s.substr(i, len));
    } else {
      out += kReplacement;  // one replacement for the maximal invalid prefix
    }
    i += j;
  }
  return out;
}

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
  return std::unexpected(IoError::from_errno(err));
}

}  // namespace profile
}  // namespace zevaved_host
