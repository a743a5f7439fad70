#pragma once
// The host-served commands of this build, behind the routing table of
// run_host_command.
#include <string>
#include <vector>

#include "zevaved_cli/everyday.h"
#include "zevaved_cli/host.h"

namespace zevaved_cli::host {

using HostHandler = CommandResult (*)(Client&, const std::vector<std::string>& words, const Options&);

// `status` and `sync status`: the host's status snapshot as text.
CommandResult status_command(Client& client, const std::vector<std::string>& words, const Options& options);
// `rpc <method> [<json>]`: one raw call; the result as compact JSON.
CommandResult rpc_command(Client& client, const std::vector<std::string>& words, const Options& options);
// `events [--schedule] [--since <session>:<cursor>]`: the event stream.
CommandResult events_command(Client& client, const std::vector<std::string>& words, const Options& options);

// Reading host replies leniently: a member of an object (none otherwise),
// its text (a non-string reads as empty), its text only when it is a string
// (none otherwise) and its elements (a missing list or a non-array has none).
const zevaved_contracts::json::Value* member(const zevaved_contracts::json::Value& value, std::string_view key);
std::string text_of(const zevaved_contracts::json::Value& value, std::string_view key);
std::optional<std::string_view> string_member(const zevaved_contracts::json::Value& value, std::string_view key);
const std::vector<zevaved_contracts::json::Value>& list_of(const zevaved_contracts::json::Value& value,
                                                          std::string_view key);
// A params object of string members, in the order given.
zevaved_contracts::json::Value params_of(std::initializer_list<std::pair<std::string_view, std::string_view>> members);

// `apply <review-token>`, `roots add <dir>` (made absolute), `library
// recovery`, `library recovery run` and `library recovery keep <journal-id>
// <path>` (the path as typed).
CommandResult apply_command(Client& client, const std::vector<std::string>& words, const Options& options);
CommandResult roots_add_command(Client& client, const std::vector<std::string>& words, const Options& options);
CommandResult library_recovery_command(Client& client, const std::vector<std::string>& words, const Options& options);
CommandResult library_recovery_run_command(Client& client, const std::vector<std::string>& words,
                                           const Options& options);
CommandResult library_recovery_keep_command(Client& client, const std::vector<std::string>& words,
                                            const Options& options);

// `github token set` (the token read from standard input as UTF-8 and
// trimmed), `github token status` and `github token clear`.
CommandResult github_token_set_command(Client& client, const std::vector<std::string>& words, const Options& options);
CommandResult github_token_status_command(Client& client, const std::vector<std::string>& words,
                                          const Options& options);
CommandResult github_token_clear_command(Client& client, const std::vector<std::string>& words,
                                         const Options& options);
// `auth status`, `auth logout`, `auth login`, `auth upgrade` and `auth vault
// passphrase|platform|reset`.
CommandResult auth_command(Client& client, const std::vector<std::string>& words, const Options& options);
// `auth unlock`: the passphrase read from --passphrase-fd before connecting,
// or from the terminal (twice when the vault is created).
CommandResult auth_unlock(Client& client, std::optional<everyday::Secret> passphrase);
// Begins a sign-in (or the publishing upgrade), tells the person what to do
// on standard error and waits for the outcome; an interrupt cancels.
CommandResult login(Client& client, bool device_code, bool open_browser, std::string_view device_name,
                    bool publishing, bool upgrade);

// The issuer and then the library home of the profile's record (the
// --issuer and --library-home options applied, the record made on first
// use). The issuer's refusals and a record that cannot be used are invalid
// input, whichever of the two met it; the library home's own refusals an
// incompatible state.
struct ProfilePins {
  std::string issuer;
  std::filesystem::path library_home;
};
std::expected<ProfilePins, zevaved_core::Error> resolve_pins(const zevaved_host::Profile& profile,
                                                             const ProfileArgs& args);

// `serve`: runs the profile's host in this process until it stops.
CommandResult serve_command(const Options& options);

// Test harnesses may shorten a temporary host's idle exit (milliseconds);
// read only in builds with tests (ZEVAVED_FAULT_HOOKS), only where set.
inline constexpr const char* IDLE_TIMEOUT_ENV = "ZEVAVED_TEST_IDLE_TIMEOUT_MS";

}  // namespace zevaved_cli::host
