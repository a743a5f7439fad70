#include "zevaved_cli/commands.h"
#include "zevaved_contracts/version.h"
#include "zevaved_lifecycle/cli.h"

namespace zevaved_cli {
namespace {

namespace json = zevaved_contracts::json;

// The short help, up to the guide line.
constexpr std::string_view kShortHelp = R"TEXT(zevaved keeps your AI agent skills in sync across your computers (preview).
Your local library works without an account.

Get started:
  zevaved doctor                   check this computer is ready
  zevaved library list             the skills on this computer (no account needed)
  zevaved library show <name>      one skill: its folder, agents, files and sync
  zevaved auth login               sign in to turn on Sync (opens your browser)
  zevaved auth login --device-code sign in over SSH or on a server, with a code
  zevaved status                   your account and the skills that sync

Sync a skill:
  zevaved sync enroll <folder> <skill>   see what would sync, e.g. ~/.agents/skills notes
  zevaved apply <review>                  approve exactly what a review showed
  zevaved sync once | pause | resume
  zevaved sync conflicts [<skill-id>]     versions kept apart for you to review
  zevaved sync stop <skill-id>            stop syncing a skill; its files stay here

Groups:
  zevaved groups list                     your groups and their collections
  zevaved groups collections <group>      one group's collections
  zevaved groups review <group> <collection>   see a collection's skills
  zevaved groups subscribe <review>       receive it and its updates
  zevaved groups place <group> <collection> --into <new-folder> [--agents both|claude|codex|none]
                                          review placing its files and connecting them to your agents
  zevaved groups agents <group> <collection> both|claude|codex|none   change which agents see them

Background sync (off until you turn it on):
  zevaved service enable | status | disable

More: zevaved auth status | auth logout, zevaved self uninstall
)TEXT";

constexpr std::string_view kGuidePrefix = "Guide: ";
constexpr std::string_view kShortHelpLast = "Every command, including advanced ones: zevaved help all\n";

// The engine usage text, first half of the full help.
constexpr std::string_view kEngineUsage = R"TEXT(zevaved (engine preview)

USAGE:
  zevaved version
  zevaved validate <bundle-dir> [--json]
  zevaved install review <bundle-dir> --into <dir> --state <dir> [--name <folder>] [--export] [--json]
  zevaved install apply <review-id> --state <dir> [--json]
  zevaved recover --state <dir> [--json]
  zevaved status --state <dir> [--json]
  zevaved library scan <root> --state <dir> [--json]
  zevaved library adopt <root> <folder> --state <dir> [--json]
  zevaved library rebind <skill-id> --state <dir> [--json]
  zevaved library set-executable <root> <folder> <path> on|off --state <dir> [--json]
  zevaved library export <root> <folder> --to <dir> --state <dir> [--json]
  zevaved roots list --state <dir> [--json]
  zevaved roots rebind <root-id> --path <dir> [--accept-replacement] --state <dir> [--json]
  zevaved doctor <path> [--json]

Account and sync (served by the profile's host, started on demand; --profile default|staging|<name>):
  zevaved auth login [--device-code] [--no-browser] [--device-name <name>] [--issuer <url>] [--profile <p>]
  zevaved auth login --publishing      sign in with publishing (browser sign-in only)
  zevaved auth upgrade                 add publishing to this signed-in device (browser consent)
  zevaved auth status | auth logout
  zevaved auth vault passphrase|platform   choose the explicit passphrase vault (headless Linux) or the OS vault
  zevaved auth unlock [--passphrase-fd <n>] unlock the passphrase vault (prompts on the terminal)
  zevaved status                       host, account and sync status
  zevaved roots add <dir>              approve a library root for installs
  zevaved sync once | pause | resume
  zevaved sync enroll <root> <folder> [--display-name <n>] [--description <d>]   review a first upload
  zevaved sync install <skill-id> --into <root> [--name <folder>]                review an installation
  zevaved sync keep-both <operation-id> --into <root> --name <folder>           review a recovery copy
  zevaved sync recover-device          review adopting this account's earlier device state
  zevaved apply <review-token>         apply exactly what a review showed
  zevaved github token set|status|clear   store (read from standard input, never an argument), show or
                                       remove the GitHub token used for private imports
  zevaved library recovery             interrupted library changes and the paths each touched
  zevaved library recovery run         undo them (stops at a path changed since; nothing is overwritten)
  zevaved library recovery keep <journal-id> <path>   keep a copy of what is at the path recovery stopped at,
                                       then run again to finish undoing
  zevaved sync history|conflicts <skill-id>
  zevaved sync resolve <skill-id> <conflict-id> | restore <skill-id> <revision-id>
  zevaved sync rename <skill-id> --display-name <n> | delete <skill-id> | stop <skill-id>
  zevaved sync approve-location <skill-id> | reconcile <operation-id> | retain <operation-id>
  zevaved serve [--profile <p>] [--library-home <dir>]   run the host in the foreground
  zevaved rpc <method> [<json-params>] call one host RPC method (engine/rpc/schema.json)
  zevaved events [--since <session>:<cursor>] [--schedule]   print host events as JSON lines; --schedule
                                       runs scheduled sync cycles while it streams
  zevaved profile library-home <dir> | --reset   change the profile's library home (host stopped)
Global: --profile <name> (default "default"), --profile-dir <dir> (explicit disposable state),
  --library-home <dir> (the home whose agent folders the profile manages; pinned on first use)

`--export` reads a folder written by `library export` (manifest.json + files/), which carries
executable flags to filesystems that cannot store them.
)TEXT";

constexpr std::string_view kVersionSuffix = " (engine preview)\n";
constexpr std::string_view kNoSuchCommandPrefix = "there is no command \"zevaved ";
constexpr std::string_view kNoSuchCommandSuffix = "\". Run `zevaved help` to see what zevaved can do.";

Output usage_output(std::string text) {
  auto value = json::Value::object();
  value.add("usage", text);
  return Output{std::move(text), std::move(value)};
}

}  // namespace

std::string version_text() {
  return "zevaved " + std::string(zevaved_contracts::kVersion) + std::string(kVersionSuffix);
}

std::string short_help() {
  std::string text(kShortHelp);
  text += kGuidePrefix;
  text += ZEVAVED_GUIDE_URL;
  text += '\n';
  text += kShortHelpLast;
  return text;
}

std::string full_help() { return std::string(kEngineUsage) + std::string(zevaved_lifecycle::cli::USAGE); }

zevaved_core::Error no_such_command(const std::vector<std::string>& words) {
  std::string message(kNoSuchCommandPrefix);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i != 0) message += ' ';
    message += words[i];
  }
  message += kNoSuchCommandSuffix;
  return zevaved_core::Error::invalid_input(std::move(message));
}

CommandResult short_help_command(const Options&) { return usage_output(short_help()); }

CommandResult full_help_command(const Options&) { return usage_output(full_help()); }

CommandResult version_command(const Options&) {
  auto value = json::Value::object();
  value.add("preview", true).add("version", zevaved_contracts::kVersion);
  return Output{version_text(), std::move(value)};
}

CommandResult no_such_command_handler(const Options& options) {
  return std::unexpected(no_such_command(options.words));
}

}  // namespace zevaved_cli
