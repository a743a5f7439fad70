#pragma once
// The background service on Linux: a systemd user unit that runs the host's
// `serve` directly, enabled, started, stopped and disabled through
// `systemctl --user`, and read back from `systemctl --user show`.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_core/error.h"
#include "zevaved_lifecycle/cli.h"
#include "zevaved_lifecycle/runner.h"
#include "zevaved_lifecycle/service.h"

namespace zevaved_lifecycle::service::systemd {

inline constexpr std::string_view MECHANISM = "systemd user unit";
// Kill points of the crash tests: the unit file is in place (not yet
// reloaded or enabled); the unit file is gone (not yet reloaded).
inline constexpr std::string_view UNIT_WRITTEN_KILL_POINT = "unit-written";
inline constexpr std::string_view UNIT_REMOVED_KILL_POINT = "unit-removed";

enum class Linger { Yes, No, Unknown };

class Systemd final : public Manager {
 public:
  explicit Systemd(cli::Context& context) : context_(context) {}
  std::string_view mechanism() const override { return MECHANISM; }
  std::expected<Status, zevaved_core::Error> query(const Spec& spec) override;
  std::expected<bool, zevaved_core::Error> install(const Spec& spec) override;
  std::expected<void, zevaved_core::Error> start(const Spec& spec, const Status& status) override;
  std::expected<void, zevaved_core::Error> stop(const Spec& spec, const Status& status) override;
  std::expected<bool, zevaved_core::Error> remove(const Spec& spec) override;

 private:
  cli::Context& context_;
};

std::filesystem::path unit_path(const cli::Context& context, const Spec& spec);
std::string render(const Spec& spec);
// The program that a unit file's first ExecStart line starts, unquoted.
std::optional<std::string> exec_program(std::string_view unit_text);

// "systemctl --user" and the arguments; a start failure is launch_failure's.
std::expected<runner::Output, zevaved_core::Error> systemctl(cli::Context& context,
                                                             const std::vector<std::string>& arguments);
// The same; a non-zero status is internal "<label> failed (<reason>)".
std::expected<runner::Output, zevaved_core::Error> systemctl_checked(cli::Context& context, std::string_view label,
                                                                     const std::vector<std::string>& arguments);
// Succeeds when a systemd user manager serves this session.
std::expected<void, zevaved_core::Error> require_user_manager(cli::Context& context);
// Whether the user's services keep running after logout.
Linger linger(runner::Runner& runner, std::string_view user);

}  // namespace zevaved_lifecycle::service::systemd
