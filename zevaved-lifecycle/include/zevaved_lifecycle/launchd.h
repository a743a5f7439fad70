#pragma once
// The background service on macOS: a per-user launchd agent that runs the
// supervisor (`zevaved service supervise serve ...`), written into the
// user's LaunchAgents folder, loaded, started and unloaded with `launchctl`
// in the graphical-session domain, and read back from `launchctl print`.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "zevaved_core/error.h"
#include "zevaved_lifecycle/cli.h"
#include "zevaved_lifecycle/runner.h"
#include "zevaved_lifecycle/service.h"

namespace zevaved_lifecycle::service::launchd {

inline constexpr std::string_view MECHANISM = "launchd agent";
inline constexpr std::string_view DESKTOP_ONLY_TEXT =
    "launchd can only start the host in a desktop login session. Over SSH, run `zevaved serve` in a terminal "
    "multiplexer; the agent starts at your next desktop login";

class Launchd final : public Manager {
 public:
  explicit Launchd(cli::Context& context) : context_(context) {}
  std::string_view mechanism() const override { return MECHANISM; }
  std::expected<Status, zevaved_core::Error> query(const Spec& spec) override;
  // Writes the property list (and makes the log folder); loads nothing.
  std::expected<bool, zevaved_core::Error> install(const Spec& spec) override;
  // Kickstarts a loaded agent, bootstraps one that is not.
  std::expected<void, zevaved_core::Error> start(const Spec& spec, const Status& status) override;
  // Boots a loaded agent out; one that is not loaded is left as it is.
  std::expected<void, zevaved_core::Error> stop(const Spec& spec, const Status& status) override;
  // Deletes the property list and the log; does not unload.
  std::expected<bool, zevaved_core::Error> remove(const Spec& spec) override;

 private:
  cli::Context& context_;
};

// ~/Library/LaunchAgents/<label>.plist
std::filesystem::path plist_path(const env::UserEnv& env, const Spec& spec);
// <log folder>/<label>.log, the agent's standard output and error.
std::filesystem::path log_path(const cli::Context& context, const Spec& spec);
// "gui/" + the user's numeric id as `id -u` prints it.
std::expected<std::string, zevaved_core::Error> domain(runner::Runner& runner);
// The property list's exact bytes.
std::string render(const cli::Context& context, const Spec& spec);
// "&", "<", ">" and the double quote as entities; the apostrophe unchanged.
std::string xml_escape(std::string_view text);

}  // namespace zevaved_lifecycle::service::launchd
