// The systemd user unit.
#include "zevaved_lifecycle/systemd.h"

#include <sys/stat.h>

#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_core/names/text.h"
#include "zevaved_host/profile.h"
#include "zevaved_platform/fault.h"
#include "common.h"

namespace zevaved_lifecycle::service::systemd {

namespace fs = std::filesystem;
namespace text = zevaved_core::manage::text;
using zevaved_core::Error;
using detail::lines;
using detail::replace_all;

namespace {

constexpr std::string_view SYSTEMCTL = "systemctl";
constexpr std::string_view LOGINCTL = "loginctl";
constexpr std::string_view SHOW_PROPERTIES = "--property=LoadState,ActiveState,SubState,MainPID,UnitFileState";
constexpr std::string_view RELOAD_LABEL = "systemctl --user daemon-reload";
constexpr std::string_view ENABLE_LABEL = "systemctl --user enable";
constexpr std::string_view START_LABEL = "systemctl --user start";
constexpr std::string_view STOP_LABEL = "systemctl --user stop";
constexpr std::string_view NOT_INSTALLED_DETAIL = "systemctl is not installed; use `zevaved serve` under your own supervisor";
constexpr std::string_view UNAVAILABLE_DETAIL = "systemd user manager unavailable ({})";
constexpr std::string_view NOT_ENABLED_DETAIL = "not enabled at login (unit file state: {})";
constexpr std::string_view FAILED_DETAIL = "the last run failed; see `journalctl --user -u {}`";
constexpr std::string_view NO_USER_MANAGER_TEXT =
    "systemd user services are not available in this session ({}). Run `zevaved serve` under your own supervisor "
    "instead; on a server, an administrator can enable a user manager with `loginctl enable-linger <user>`";
// A user service does not inherit the shell's variables: a host started by
// the user manager would compute its folders from the manager's environment.
constexpr std::string_view OTHER_FOLDERS_TEXT =
    "the systemd user manager's environment gives the background host the state folder {} and the runtime folder {}, "
    "but this command uses {} and {}; set XDG_STATE_HOME and XDG_RUNTIME_DIR alike for user services "
    "(~/.config/environment.d/)";

constexpr std::string_view TEMPLATE =
    "# Written by `zevaved service install`; remove it with `zevaved service uninstall`.\n"
    "[Unit]\n"
    "Description=zevaved background host (profile @PROFILE@)\n"
    "Documentation=" ZEVAVED_GUIDE_URL "\n"
    "\n"
    "[Service]\n"
    "Type=simple\n"
    "ExecStart=@EXEC@\n"
    "# Always restart: a clean exit the user did not ask for (the host exits 0 after switching\n"
    "# credential vault) comes back on the new vault, and 5 (another host holds this profile's\n"
    "# lease, e.g. a temporary one) is retried so the service takes over when it exits.\n"
    "# `systemctl --user stop` (zevaved service stop) never restarts. 7 (incompatible state)\n"
    "# cannot be fixed by restarting; `zevaved doctor` explains it.\n"
    "Restart=always\n"
    "RestartSec=10\n"
    "RestartPreventExitStatus=7\n"
    "NoNewPrivileges=yes\n"
    "\n"
    "[Install]\n"
    "WantedBy=default.target\n";

std::string quoted(std::string element) {
  replace_all(element, "\\", "\\\\");
  replace_all(element, "\"", "\\\"");
  replace_all(element, "%", "%%");
  replace_all(element, "$", "$$");
  return "\"" + element + "\"";
}

// The value of the first line that begins with "<name>=".
std::optional<std::string_view> property(const std::vector<std::string_view>& shown, std::string_view name) {
  for (std::string_view line : shown)
    if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == '=')
      return line.substr(name.size() + 1);
  return std::nullopt;
}

std::optional<std::uint32_t> main_pid(std::string_view value) {
  const auto pid = detail::parse_u32(value);
  return pid == 0u ? std::nullopt : pid;
}

std::string unit_name(const Spec& spec) { return spec.label(env::Platform::Linux); }

// The variables that `show-environment` printed, one NAME=value a line.
std::optional<std::string_view> manager_variable(const std::vector<std::string_view>& shown, std::string_view name) {
  return property(shown, name);
}

// Refuses when the user manager's environment would give the host another
// state or runtime folder than this command's.
std::expected<void, Error> check_same_folders(const cli::Context& context, const Spec& spec,
                                              std::string_view environment) {
  const auto shown = lines(environment);
  const auto home = manager_variable(shown, "HOME");
  const fs::path manager_home = home && home->starts_with('/') ? fs::path(*home) : context.env.home;
  const fs::path own_state = spec.state_dir(context.env);
  const fs::path manager_state =
      spec.profile_dir() ? *spec.profile_dir()
                         : zevaved_host::profile::state_dir_for(manager_home, manager_variable(shown, "XDG_STATE_HOME"),
                                                                spec.profile());
  const fs::path own_runtime = context.env.runtime_dir();
  const fs::path manager_runtime = zevaved_host::profile::runtime_dir_for(manager_variable(shown, "XDG_RUNTIME_DIR"));
  if (zevaved_host::profile::same_path(own_state, manager_state) &&
      zevaved_host::profile::same_path(own_runtime, manager_runtime))
    return {};
  return std::unexpected(Error::invalid_input(
      text::fill(OTHER_FOLDERS_TEXT, {context.env.redact(manager_state), context.env.redact(manager_runtime),
                                      context.env.redact(own_state), context.env.redact(own_runtime)})));
}

// show-environment's output when a user manager answers.
std::expected<runner::Output, Error> user_manager(cli::Context& context) {
  auto shown = systemctl(context, {"show-environment"});
  if (!shown) return std::unexpected(std::move(shown).error());
  if (shown->status != 0) return std::unexpected(Error::unsupported(text::fill(NO_USER_MANAGER_TEXT, {shown->reason()})));
  return shown;
}

}  // namespace

fs::path unit_path(const cli::Context& context, const Spec& spec) {
  const fs::path config = context.env.xdg_config_home ? *context.env.xdg_config_home : context.env.home / ".config";
  return config / "systemd" / "user" / unit_name(spec);
}

std::string render(const Spec& spec) {
  std::string command = quoted(zevaved_contracts::utf8_lossy(spec.program().native()));
  for (const auto& arg : spec.args()) command += " " + quoted(arg);
  std::string out(TEMPLATE);
  replace_all(out, "@PROFILE@", spec.profile());
  replace_all(out, "@EXEC@", command);
  return out;
}

std::optional<std::string> exec_program(std::string_view unit_text) {
  for (std::string_view line : lines(unit_text)) {
    if (!line.starts_with("ExecStart=")) continue;
    const std::string_view rest = text::trim(line.substr(10));
    std::string value;
    if (rest.starts_with('"')) {
      bool escaped = false;
      for (char c : rest.substr(1)) {
        if (escaped) {
          value += c;
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          break;
        } else {
          value += c;
        }
      }
      if (escaped) return std::nullopt;
    } else {
      const auto end = rest.find_first_of(" \t");
      value = std::string(rest.substr(0, end));
      if (value.empty()) return std::nullopt;
    }
    replace_all(value, "%%", "%");
    replace_all(value, "$$", "$");
    return value;
  }
  return std::nullopt;
}

std::expected<runner::Output, Error> systemctl(cli::Context& context, const std::vector<std::string>& arguments) {
  std::vector<std::string> all{"--user"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return detail::run_tool(context.runner, SYSTEMCTL, all);
}

std::expected<runner::Output, Error> systemctl_checked(cli::Context& context, std::string_view label,
                                                       const std::vector<std::string>& arguments) {
  auto output = systemctl(context, arguments);
  if (!output) return output;
  if (output->status != 0) return std::unexpected(detail::failed(label, *output));
  return output;
}

std::expected<void, Error> require_user_manager(cli::Context& context) {
  auto shown = user_manager(context);
  if (!shown) return std::unexpected(std::move(shown).error());
  return {};
}

std::expected<Status, Error> Systemd::query(const Spec& spec) {
  Status status;
  const fs::path path = unit_path(context_, spec);
  status.definition = zevaved_contracts::utf8_lossy(path.native());
  auto unit = zevaved_core::manage::ops::read_file(path, true);
  if (unit && zevaved_contracts::valid_utf8(*unit)) {
    status.installed = true;
    status.executable = exec_program(*unit);
    status.current = *unit == render(spec);
  }
  auto shown = context_.runner.run(SYSTEMCTL, {"--user", "show", unit_name(spec), std::string(SHOW_PROPERTIES)});
  if (!shown) {
    status.detail = std::string(NOT_INSTALLED_DETAIL);
    return status;
  }
  if (shown->status != 0) {
    status.detail = text::fill(UNAVAILABLE_DETAIL, {shown->reason()});
    return status;
  }
  const auto properties = lines(shown->stdout_text);
  const auto active = property(properties, "ActiveState");
  status.loaded = property(properties, "LoadState") == "loaded";
  status.running = active == "active" || active == "reloading" || active == "activating";
  if (const auto pid = property(properties, "MainPID")) status.pid = main_pid(*pid);
  if (status.installed) {
    const auto file_state = property(properties, "UnitFileState");
    if (file_state != "enabled") status.detail = text::fill(NOT_ENABLED_DETAIL, {file_state.value_or("")});
  }
  if (active == "failed") status.detail = text::fill(FAILED_DETAIL, {unit_name(spec)});
  return status;
}

std::expected<bool, Error> Systemd::install(const Spec& spec) {
  auto environment = user_manager(context_);
  if (!environment) return std::unexpected(std::move(environment).error());
  if (auto same = check_same_folders(context_, spec, environment->stdout_text); !same)
    return std::unexpected(std::move(same).error());
  auto written = write_if_changed(unit_path(context_, spec), render(spec));
  if (!written) return written;
  zevaved_platform::fault::crash_point(UNIT_WRITTEN_KILL_POINT);
  if (auto reloaded = systemctl_checked(context_, RELOAD_LABEL, {"daemon-reload"}); !reloaded)
    return std::unexpected(std::move(reloaded).error());
  auto enabled = systemctl(context_, {"is-enabled", unit_name(spec)});
  if (!enabled) return std::unexpected(std::move(enabled).error());
  if (text::trim(enabled->stdout_text) == "enabled") return *written;
  if (auto enable = systemctl_checked(context_, ENABLE_LABEL, {"enable", unit_name(spec)}); !enable)
    return std::unexpected(std::move(enable).error());
  return true;
}

std::expected<void, Error> Systemd::start(const Spec& spec, const Status&) {
  if (auto present = require_user_manager(context_); !present) return present;
  if (auto started = systemctl_checked(context_, START_LABEL, {"start", unit_name(spec)}); !started)
    return std::unexpected(std::move(started).error());
  return {};
}

std::expected<void, Error> Systemd::stop(const Spec& spec, const Status&) {
  if (auto stopped = systemctl_checked(context_, STOP_LABEL, {"stop", unit_name(spec)}); !stopped)
    return std::unexpected(std::move(stopped).error());
  return {};
}

std::expected<bool, Error> Systemd::remove(const Spec& spec) {
  const fs::path path = unit_path(context_, spec);
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  // systemd may no longer know the unit: the file goes all the same.
  (void)systemctl(context_, {"disable", unit_name(spec)});
  auto removed = remove_if_present(path);
  if (!removed) return removed;
  zevaved_platform::fault::crash_point(UNIT_REMOVED_KILL_POINT);
  (void)systemctl(context_, {"daemon-reload"});
  (void)systemctl(context_, {"reset-failed", unit_name(spec)});
  return *removed;
}

Linger linger(runner::Runner& runner, std::string_view user) {
  auto shown = runner.run(LOGINCTL, {"show-user", std::string(user), "--property=Linger"});
  if (!shown || shown->status != 0) return Linger::Unknown;
  return text::trim(shown->stdout_text) == "Linger=yes" ? Linger::Yes : Linger::No;
}

}  // namespace zevaved_lifecycle::service::systemd
