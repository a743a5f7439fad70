#pragma once
// The engine grammar: which handler answers a parsed command line, and the
// handlers themselves.
//
// Every command is one function taking the parsed Options and answering a
// CommandResult; the routing tables in src/main/routing.cpp name them. A
// command whose subsystem is not built yet is a stub in its own file that
// answers not_available(...); wiring it means replacing that one function body.
#include <string>
#include <string_view>

#include "zevaved_cli/options.h"
#include "zevaved_cli/output.h"
#include "zevaved_platform/error.h"

namespace zevaved_core {
class Engine;
}
namespace zevaved_core::library {
struct SkillReport;
struct RootStatus;
}  // namespace zevaved_core::library

namespace zevaved_cli {

using Handler = CommandResult (*)(const Options&);

// Where a command line goes.
enum class ServedBy {
  Local,          // this process: help, version and the local engine commands
  Host,           // the profile's host (host::run_host_command)
  Profile,        // `profile library-home`
  NoSuchCommand,  // nothing matches: the no-such-command error
};

struct Route {
  ServedBy served_by;
  // The command as the synopsis names it, without operands ("install review",
  // "help all", "library recovery"); empty for NoSuchCommand.
  std::string_view command;
  Handler handler;
};

// Chooses the handler for the words of `options`: host-served lines first,
// then `profile library-home`, then help, version and the local engine
// commands (each matching only its exact number of words).
Route route(const Options& options);

// Routes and runs the command. Called once per process by the entry.
CommandResult run_engine_command(const Options& options);

// The answer of a command whose subsystem is not part of this build yet: the
// unsupported error naming it (`command` without the leading "zevaved ").
zevaved_core::Error not_available(std::string_view command);

// --- Texts of the entry ---------------------------------------------------
// "zevaved <version> (engine preview)\n".
std::string version_text();
// The short help (no words, `help ...`, -h, --help) and the full help
// (`help all`: the engine usage text followed by the installation text).
std::string short_help();
std::string full_help();
// "there is no command \"zevaved <words>\". Run `zevaved help` to see what zevaved can do."
zevaved_core::Error no_such_command(const std::vector<std::string>& words);

// The text of a status snapshot (`status`, `sync status`, `sync once`) and of
// a sync review. Both accept any JSON value; missing members give defaults.
std::string status_text(const zevaved_contracts::json::Value& snapshot);
std::string review_text(const zevaved_contracts::json::Value& review);

// --- Handlers ---------------------------------------------------------------
// help.cpp
CommandResult short_help_command(const Options&);
CommandResult full_help_command(const Options&);
CommandResult version_command(const Options&);
CommandResult no_such_command_handler(const Options&);
// validate.cpp
CommandResult validate_command(const Options&);     // validate <bundle-dir>
// How `validate` reports a folder that cannot be read as a bundle: a refused
// system call is the user's input (invalid input with the platform text);
// every other platform error converts as everywhere else.
zevaved_core::Error bundle_read_error(zevaved_platform::Error error);
// doctor_path.cpp
CommandResult doctor_path_command(const Options&);  // doctor <path>
// engine_commands.cpp: the commands on an engine state directory (--state)
// Engine::open on the --state folder, or the invalid-input error
// "--state <dir> is required in this preview (no default profile)".
std::expected<zevaved_core::Engine, zevaved_core::Error> open_engine(const Options& options);
CommandResult status_command(const Options&);       // status --state <dir>
CommandResult recover_command(const Options&);
CommandResult roots_list_command(const Options&);
CommandResult roots_rebind_command(const Options&);
CommandResult install_review_command(const Options&);
CommandResult install_apply_command(const Options&);
CommandResult library_scan_command(const Options&);
CommandResult library_rebind_command(const Options&);
CommandResult library_adopt_command(const Options&);
CommandResult library_export_command(const Options&);
CommandResult library_set_executable_command(const Options&);
// library_commands.cpp: the renderings shared by `library scan`, `library
// rebind` and `library adopt`, and the word of a root status.
zevaved_contracts::json::Value skill_report_json(const zevaved_core::library::SkillReport& report);
std::string skill_report_text(const zevaved_core::library::SkillReport& report);
// "ok", "missing", "replaced" or "unsupported: {reason}".
std::string root_status_text(const zevaved_core::library::RootStatus& status);
// profile_command.cpp: `profile library-home <dir>|--reset`
CommandResult profile_library_home_command(const Options&);
// Host-served lines go to host::run_host_command (zevaved_cli/host.h).
CommandResult host_command(const Options&);

}  // namespace zevaved_cli
