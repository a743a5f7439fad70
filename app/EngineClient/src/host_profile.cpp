// Profile names, folders and the endpoint rule.
#include "ruroz_engine_client/host_profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "zevaved_contracts/utf8.h"
#include "zevaved_platform/runtime_folder.h"

namespace ruroz {

namespace {

constexpr std::size_t kMaxNameBytes = 32;
// A socket path of this many bytes or more does not fit a socket address.
constexpr std::size_t kSocketPathLimit = 104;
constexpr std::string_view kInvalidName = "invalid profile name";
constexpr std::string_view kTooLong = "runtime directory path is too long for a host socket";
constexpr std::string_view kNoHome = "no home directory: HOME is not set";
constexpr std::string_view kRelativeHome = "no home directory: HOME is not an absolute path: ";

std::string hex16(std::uint64_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kHex[value & 0xF];
  return out;
}

std::string join(const std::string& dir, std::string_view name) {
  if (!dir.empty() && dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

}  // namespace

EngineResult<void> createPrivateDirectory(const std::string& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  int err = errno;
  if (err == ENOENT) {
    auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
      if (auto parent = createPrivateDirectory(path.substr(0, slash)); !parent) return parent;
      if (::mkdir(path.c_str(), 0700) == 0) return {};
      err = errno;
    }
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return std::unexpected(EngineError::posix("mkdir", err));
}

bool HostProfile::valid(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

EngineResult<HostProfile> HostProfile::forUser(std::string_view name, const std::string& home) {
  if (!valid(name)) return std::unexpected(EngineError::endpointUnavailable(std::string(kInvalidName)));
  // No helper can start without a home (it refuses one that is not set or
  // not absolute), and a relative one would put the state folder wherever
  // the app was started.
  if (home.empty()) return std::unexpected(EngineError::hostStartFailed(0, std::string(kNoHome)));
  if (home.front() != '/')
    return std::unexpected(EngineError::hostStartFailed(0, std::string(kRelativeHome) + zevaved_contracts::utf8_lossy(home)));
  const char* xdg = std::getenv("XDG_STATE_HOME");
  std::string base = (xdg && xdg[0] == '/') ? std::string(xdg) : join(home, ".local/state");
  return HostProfile{std::string(name), join(join(base, kApplicationIdentifier), name), defaultRuntimeDirectory()};
}

EngineResult<HostProfile> HostProfile::at(std::string_view name, const std::string& stateDirectory) {
  if (!valid(name)) return std::unexpected(EngineError::endpointUnavailable(std::string(kInvalidName)));
  return HostProfile{std::string(name), stateDirectory, defaultRuntimeDirectory()};
}

namespace {

// Read for the host's own rule, so that the app looks where the host listens.
std::optional<std::string_view> runtimeVariable() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  return xdg ? std::optional<std::string_view>(xdg) : std::nullopt;
}

}  // namespace

std::optional<std::string> HostProfile::userRuntimeDirectory() {
  if (auto dir = zevaved_platform::runtime_folder::usable_base(runtimeVariable())) return std::string(*dir);
  return std::nullopt;
}

std::string HostProfile::defaultRuntimeDirectory() {
  return zevaved_platform::runtime_folder::for_variable(runtimeVariable()).string();
}

std::uint64_t HostProfile::fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char b : bytes) {
    hash ^= b;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string HostProfile::unwritableFolder(const std::string& folder, int errnoValue) {
  const char* why = ::strerrordesc_np(errnoValue);
  return "its folder " + zevaved_contracts::utf8_lossy(folder) + " can’t be written (" +
         (why ? std::string(why) : "error " + std::to_string(errnoValue)) + ")";
}

EngineResult<std::string> HostProfile::endpoint() const {
  // Without its state folder no helper can start (a home on a read-only
  // volume, say): said with the folder and why, not as a helper that does
  // not answer.
  if (auto made = createPrivateDirectory(stateDirectory); !made)
    return std::unexpected(EngineError::hostStartFailed(0, unwritableFolder(stateDirectory, made.error().number())));
  char* resolved = ::realpath(stateDirectory.c_str(), nullptr);
  if (!resolved) return std::unexpected(EngineError::posix("realpath", errno));
  // The exact resolved path, not lower-cased: on Linux folders that differ
  // only in case are different profiles and must never share a socket.
  const std::string key = zevaved_contracts::utf8_lossy(resolved);
  std::free(resolved);
  const std::string first = name + "-" + hex16(fnv1a(key)) + ".sock";
  std::string path = join(runtimeDirectory, first);
  if (path.size() < kSocketPathLimit) return path;
  path = join(runtimeDirectory, "p-" + hex16(fnv1a(first)) + ".sock");
  if (path.size() < kSocketPathLimit) return path;
  return std::unexpected(EngineError::endpointUnavailable(std::string(kTooLong)));
}

}  // namespace ruroz
