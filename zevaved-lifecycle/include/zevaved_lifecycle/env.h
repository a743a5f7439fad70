#pragma once
// The parts of the process environment that the installation commands need,
// read once per command line. No other code of the installation commands
// reads environment variables. The macOS, Linux and Windows folder rules
// exist side by side; the snapshot's platform picks one.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevaved_core/error.h"

namespace zevaved_lifecycle::env {

enum class Platform : std::uint8_t { MacOs = 0, Linux = 1, Windows = 2 };

inline constexpr std::string_view HOME_NOT_SET_TEXT = "the home folder is not set";

struct UserEnv {
  std::filesystem::path home;
  std::vector<std::filesystem::path> path;
  std::optional<std::filesystem::path> xdg_config_home;
  std::optional<std::filesystem::path> xdg_state_home;
  // XDG_RUNTIME_DIR as set, whatever its form: the host's own rule decides.
  std::optional<std::string> xdg_runtime_dir;
  std::optional<std::filesystem::path> local_app_data;
  std::optional<std::filesystem::path> system_root;
  std::optional<std::string> user;
  bool session_bus = false;
  bool proxy = false;
  bool host_profiles = false;
  Platform platform = Platform::Linux;

  // The snapshot of this process (platform Linux, host profile rules on).
  // Fails when HOME is missing, empty or not absolute.
  static std::expected<UserEnv, zevaved_core::Error> current();

  // The state folder of a profile: the host's own rule first (when
  // `host_profiles` is set and it accepts the name), else the platform's.
  std::filesystem::path state_dir(std::string_view profile) const;
  // The folder in which profile hosts place their sockets (the host's rule).
  std::filesystem::path runtime_dir() const;
  // The folder of the host's service logs.
  std::filesystem::path log_dir() const;
  // The path as text, with the home folder shown as "~".
  std::string redact(const std::filesystem::path& path) const;
  // (agent name, skill folder) of Claude Code, Codex and the shared folder.
  std::vector<std::pair<std::string, std::filesystem::path>> agent_roots() const;
};

}  // namespace zevaved_lifecycle::env
