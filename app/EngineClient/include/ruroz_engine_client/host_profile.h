#pragma once
// A host profile: one independent `zevaved` host with its state folder and the
// per-user runtime folder where it listens. The endpoint rule is shared with
// the host program, which computes the same socket path: keep it byte-exact.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ruroz_engine_client/engine_error.h"

namespace ruroz {

struct HostProfile {
  std::string name;
  std::string stateDirectory;
  std::string runtimeDirectory;

  // Validate the name. State folder: $XDG_STATE_HOME/zevaved/<name> when that
  // variable is absolute, else <home>/.local/state/zevaved/<name>. A home
  // that is empty or not absolute fails as a helper that cannot start, with
  // that cause.
  static EngineResult<HostProfile> forUser(std::string_view name, const std::string& home);
  static EngineResult<HostProfile> at(std::string_view name, const std::string& stateDirectory);

  // 1 to 32 bytes of a-z, 0-9 and -.
  static bool valid(std::string_view name);
  // $XDG_RUNTIME_DIR/zevaved when userRuntimeDirectory() gives a folder,
  // else /tmp/zevaved-<euid>.
  static std::string defaultRuntimeDirectory();
  // XDG_RUNTIME_DIR when it is absolute, UTF-8 and at most 56 bytes long.
  static std::optional<std::string> userRuntimeDirectory();
  static std::uint64_t fnv1a(std::string_view bytes);

  // The socket path. Creates the state folder (0700) as a side effect; a
  // state folder that cannot be made fails as a helper that cannot start,
  // naming the folder (unwritableFolder).
  EngineResult<std::string> endpoint() const;
  // "its folder <folder> can’t be written (<why>)": the cause of a helper
  // that cannot start because its folder refuses writes.
  static std::string unwritableFolder(const std::string& folder, int errnoValue);

  std::string lockPath() const { return stateDirectory + "/host.lock"; }
  std::string logPath() const { return stateDirectory + "/host.log"; }

  bool operator==(const HostProfile&) const = default;
};

inline constexpr std::string_view kApplicationIdentifier = "zevaved";

// Creates a folder and its missing parents, each new one 0700; an existing
// folder is fine.
EngineResult<void> createPrivateDirectory(const std::string& path);

}  // namespace ruroz
