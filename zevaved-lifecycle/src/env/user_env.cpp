// The user environment snapshot and the folders derived from it.
#include "zevaved_lifecycle/env.h"

#include <cstdlib>

#include "zevaved_contracts/text.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_host/profile.h"

namespace zevaved_lifecycle::env {

namespace fs = std::filesystem;

namespace {

bool absolute_text(std::string_view text) { return !text.empty() && text.front() == '/'; }

std::optional<fs::path> absolute_variable(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !absolute_text(v)) return std::nullopt;
  return fs::path(v);
}

// The per-user base of state and logs outside macOS.
fs::path state_base(const UserEnv& env) {
  if (env.platform == Platform::Windows)
    return env.local_app_data ? *env.local_app_data : env.home / "AppData" / "Local";
  return env.xdg_state_home ? *env.xdg_state_home : env.home / ".local" / "state";
}

}  // namespace

std::expected<UserEnv, zevaved_core::Error> UserEnv::current() {
  UserEnv env;
  const char* home = std::getenv("HOME");
  if (!home || !absolute_text(home))
    return std::unexpected(zevaved_core::Error::invalid_input(std::string(HOME_NOT_SET_TEXT)));
  env.home = home;
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    if (std::getenv(name)) {
      env.proxy = true;
      break;
    }
  }
  env.xdg_config_home = absolute_variable("XDG_CONFIG_HOME");
  env.xdg_state_home = absolute_variable("XDG_STATE_HOME");
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) env.xdg_runtime_dir = runtime;
  env.local_app_data = absolute_variable("LOCALAPPDATA");
  env.system_root = absolute_variable("SystemRoot");
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (true) {
      const auto colon = rest.find(':');
      env.path.emplace_back(std::string(rest.substr(0, colon)));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  env.session_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
  for (const char* name : {"USER", "USERNAME"}) {
    const char* v = std::getenv(name);
    if (v && zevaved_contracts::valid_utf8(v)) {
      env.user = v;
      break;
    }
  }
  env.host_profiles = true;
  env.platform = Platform::Linux;
  return env;
}

fs::path UserEnv::state_dir(std::string_view profile) const {
  if (host_profiles) {
    if (auto host = zevaved_host::Profile::for_user(profile)) return host->state_dir;
  }
  if (platform == Platform::MacOs)
    return home / "Library" / "Application Support" / std::string(zevaved_host::profile::APP_ID) /
           std::string(profile);
  return state_base(*this) / "zevaved" / std::string(profile);
}

fs::path UserEnv::runtime_dir() const {
  return zevaved_host::profile::runtime_dir_for(xdg_runtime_dir ? std::optional<std::string_view>(*xdg_runtime_dir)
                                                                : std::nullopt);
}

fs::path UserEnv::log_dir() const {
  if (platform == Platform::MacOs) return home / "Library" / "Logs" / "zevaved";
  return state_base(*this) / "zevaved" / "logs";
}

std::string UserEnv::redact(const fs::path& path) const {
  const std::string text = zevaved_contracts::utf8_lossy(path.native());
  std::string home_text = zevaved_contracts::utf8_lossy(home.native());
  while (!home_text.empty() && (home_text.back() == '/' || home_text.back() == '\\')) home_text.pop_back();
  if (home_text.empty() || text.size() < home_text.size()) return text;
  const std::string_view head(text.data(), home_text.size());
  const bool same = platform == Platform::Windows ? zevaved_contracts::ascii_iequals(head, home_text)
                                                  : head == home_text;
  if (!same) return text;
  const std::string_view rest = std::string_view(text).substr(home_text.size());
  // The home ends on a character boundary: the rest must not begin inside a
  // multi-byte sequence, and it must begin a new component.
  if (!rest.empty() && rest.front() != '/' && rest.front() != '\\') return text;
  return "~" + std::string(rest);
}

std::vector<std::pair<std::string, fs::path>> UserEnv::agent_roots() const {
  return {{"Claude Code", home / ".claude" / "skills"},
          {"Codex", home / ".codex" / "skills"},
          {"Agents", home / ".agents" / "skills"}};
}

}  // namespace zevaved_lifecycle::env
