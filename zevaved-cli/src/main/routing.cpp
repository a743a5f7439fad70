#include <algorithm>
#include <string>
#include <string_view>

#include "zevaved_cli/commands.h"
#include "zevaved_cli/host.h"
#include "zevaved_lifecycle/cli.h"

namespace zevaved_cli {
namespace {

using Words = std::vector<std::string>;

// True when `words` begins with the space-separated words of `lead`.
bool starts_with_words(const Words& words, std::string_view lead) {
  std::size_t i = 0;
  while (!lead.empty()) {
    auto space = lead.find(' ');
    std::string_view word = lead.substr(0, space);
    if (i >= words.size() || words[i] != word) return false;
    ++i;
    lead = space == std::string_view::npos ? std::string_view{} : lead.substr(space + 1);
  }
  return true;
}

// Lines that belong to the profile's host. A line matching here is the host
// side's alone, even when its sub-command is unknown: the host side refuses
// that itself.
struct HostLine {
  std::string_view lead;
  std::size_t words;  // exact count, or the least count when `at_least`
  bool at_least;
};
constexpr HostLine kHostLines[] = {
    {"serve", 1, false},
    {"auth", 1, true},
    {"sync", 1, true},
    {"rpc", 1, true},
    {"groups", 1, true},
    {"events", 1, false},
    {"status", 1, false},  // only without --state: with it, status is the local engine's
    {"apply", 2, false},
    {"roots add", 3, false},
    {"github token", 3, false},
    {"library recovery", 2, true},
    {"library list", 2, false},
    {"library show", 3, false},
};

// The commands this process runs itself. Each matches only with exactly its
// number of words (the lead words and the operands).
struct LocalCommand {
  std::string_view lead;
  std::size_t words;
  Handler handler;
};
constexpr LocalCommand kLocalCommands[] = {
    {"version", 1, version_command},
    {"status", 1, status_command},
    {"recover", 1, recover_command},
    {"validate", 2, validate_command},
    {"doctor", 2, doctor_path_command},
    {"roots list", 2, roots_list_command},
    {"roots rebind", 3, roots_rebind_command},
    {"install review", 3, install_review_command},
    {"install apply", 3, install_apply_command},
    {"library scan", 3, library_scan_command},
    {"library rebind", 3, library_rebind_command},
    {"library adopt", 4, library_adopt_command},
    {"library export", 4, library_export_command},
    {"library set-executable", 6, library_set_executable_command},
};

}  // namespace

Route route(const Options& options) {
  const Words& words = options.words;
  for (const auto& line : kHostLines) {
    const bool count_ok = line.at_least ? words.size() >= line.words : words.size() == line.words;
    if (!count_ok || !starts_with_words(words, line.lead)) continue;
    if (line.lead == "status" && options.state) continue;
    return {ServedBy::Host, line.lead, host_command};
  }
  if (words.size() >= 2 && starts_with_words(words, "profile library-home"))
    return {ServedBy::Profile, "profile library-home", profile_library_home_command};
  if (words.empty()) return {ServedBy::Local, "help", short_help_command};
  if (words.front() == "help") {
    if (words.size() == 2 && words[1] == "all") return {ServedBy::Local, "help all", full_help_command};
    return {ServedBy::Local, "help", short_help_command};
  }
  for (const auto& command : kLocalCommands) {
    if (words.size() == command.words && starts_with_words(words, command.lead))
      return {ServedBy::Local, command.lead, command.handler};
  }
  return {ServedBy::NoSuchCommand, {}, no_such_command_handler};
}

CommandResult run_engine_command(const Options& options) { return route(options).handler(options); }

CommandResult host_command(const Options& options) { return host::run_host_command(options.words, options); }

zevaved_core::Error not_available(std::string_view command) { return zevaved_lifecycle::cli::not_available(command); }

}  // namespace zevaved_cli
