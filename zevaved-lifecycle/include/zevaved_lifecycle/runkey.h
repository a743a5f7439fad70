#pragma once
// The background service on Windows: a value under the user's Run key that
// starts the host's `serve` through the headless console host at every
// sign-in. The registry knows nothing of processes, so the service's hosts
// are found by listing processes with PowerShell and stopped by the host's
// own stop request, then with `taskkill`.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_core/error.h"
#include "zevaved_lifecycle/cli.h"
#include "zevaved_lifecycle/service.h"

namespace zevaved_lifecycle::service::runkey {

inline constexpr std::string_view MECHANISM = "Windows sign-in entry";
inline constexpr std::string_view KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class RunKey final : public Manager {
 public:
  explicit RunKey(cli::Context& context) : context_(context) {}
  std::string_view mechanism() const override { return MECHANISM; }
  std::expected<Status, zevaved_core::Error> query(const Spec& spec) override;
  // Writes the value unless it is already exactly this; starts nothing.
  std::expected<bool, zevaved_core::Error> install(const Spec& spec) override;
  // Starts the console host detached; does not wait for the host.
  std::expected<void, zevaved_core::Error> start(const Spec& spec, const Status& status) override;
  // The stop request first, `taskkill /F` for what stays.
  std::expected<void, zevaved_core::Error> stop(const Spec& spec, const Status& status) override;
  // Deletes the value; running hosts stay.
  std::expected<bool, zevaved_core::Error> remove(const Spec& spec) override;

 private:
  cli::Context& context_;
};

// <system root>\System32\conhost.exe, the system root "C:\Windows" when the
// environment has none.
std::string conhost_path(const env::UserEnv& env);
// The value's data: the console host and the program quoted, then the
// host's arguments by the C runtime's quoting rule.
std::string command_line(const cli::Context& context, const Spec& spec);
// The PowerShell text that lists the processes of that file name with their
// parents' command lines; nothing for a name that could not stand inside its
// quotes as plain text.
std::optional<std::string> listing_script(std::string_view file_name);
// What PowerShell's -EncodedCommand takes: UTF-16LE, then Base64.
std::string encode_script(std::string_view script);
// The ids of the hosts that run this service, in listing order.
std::expected<std::vector<std::uint32_t>, zevaved_core::Error> service_processes(cli::Context& context,
                                                                                 const Spec& spec);
// A command line's arguments by the Microsoft C runtime's rules.
std::vector<std::string> split_command_line(std::string_view command_line);
// The process's arguments are this service's `serve`.
bool runs_spec(const std::vector<std::string>& arguments, const Spec& spec);
// The parent's arguments are the headless console host started for this
// program.
bool started_by_conhost(const std::vector<std::string>& arguments, std::string_view program);
// Equal Windows path comparison forms.
bool same_path(std::string_view a, std::string_view b);

}  // namespace zevaved_lifecycle::service::runkey
