// auth status, logout, unlock, vault passphrase|platform|reset, login and
// upgrade: the profile's sign-in and its credential store, as the host keeps
// them.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host_commands.h"

#include "../main/render.h"
#include "zevaved_cli/everyday.h"
#include "zevaved_host/host.h"
#include "zevaved_host/io.h"
#include "zevaved_host/shared.h"

extern char** environ;

namespace zevaved_cli::host {

namespace json = zevaved_contracts::json;
using zevaved_core::Error;

namespace {

constexpr std::string_view kResetPrompt =
    "This deletes this profile's local credential store. Any sign-in in it is lost on this computer (remove the "
    "device from your account's connected devices in a browser). Local skills and sync state are kept. Type RESET "
    "to continue:";
constexpr std::string_view kResetNoJson = "auth vault reset asks for confirmation; it has no --json mode";
constexpr std::string_view kNotConfirmed = "not confirmed; nothing was changed";
// Longer than any answer worth reading: the rest is not "RESET" anyway.
constexpr std::size_t kLongestAnswer = 4096;
constexpr std::string_view kLoginNoJson = "auth login is interactive; it has no --json mode";
constexpr std::string_view kUpgradeNoJson = "auth upgrade is interactive; it has no --json mode";
constexpr std::string_view kSignInFailed = "sign-in failed";
constexpr std::string_view kCancelled = "sign-in cancelled";
constexpr std::string_view kYourAccount = "your account";
constexpr const char* kOpener = "xdg-open";
constexpr int kWaitSeconds = 2;

// The member's text; `fallback` when it is absent or not a text.
std::string text_of(const json::Value* value, std::string_view fallback = {}) {
  return value && value->is_string() ? value->as_string() : std::string(fallback);
}
// The member's text as a text line shows it (the service's or the profile's
// text), `fallback` when it is absent or not a text.
std::string shown_of(const json::Value* value, std::string_view fallback = {}) {
  return value && value->is_string() ? render::shown(value->as_string()) : std::string(fallback);
}
const json::Value* at(const json::Value& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}
bool is_true(const json::Value* value) { return value && *value == json::Value(true); }

void to_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

json::Value object(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  json::Value out = json::Value::object();
  for (const auto& [k, v] : members) out.add(std::string(k), v);
  return out;
}

// Runs the opener with the address as its only argument, no shell, its
// standard streams on the null device; true when it exited with status 0.
// Only web addresses are handed over: anything else could make the opener
// start a local program or open a file.
bool open_in_browser(const std::string& address) {
  if (!address.starts_with("https://") && !address.starts_with("http://")) return false;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(kOpener), const_cast<char*>(address.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, kOpener, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string signed_in_line(const json::Value& result, bool upgrade) {
  const std::string name = shown_of(at(at(result, "account") ? *at(result, "account") : json::Value(), "displayName"),
                                    kYourAccount);
  std::string text = upgrade ? "Publishing added for " + name + " on this device.\n"
                             : "Signed in as " + name + " on this device.\n";
  if (is_true(at(result, "deviceRecoveryRequired")))
    text +=
        "This state directory holds sync work from an earlier sign-in of this account.\nReview it with: zevaved sync "
        "recover-device\n";
  return text;
}

CommandResult cancel_attempt(Client& client, const std::string& attempt_id) {
  auto cancelled = call(client, "auth.login.cancel", object({{"attemptId", attempt_id}}));
  if (!cancelled) return std::unexpected(cancelled.error());
  if (is_true(at(*cancelled, "cancelled"))) return std::unexpected(Error::sign_in_required(std::string(kCancelled)));
  const json::Value* r = at(*cancelled, "result");
  json::Value result = r ? *r : json::Value();
  const std::string name =
      shown_of(at(at(result, "account") ? *at(result, "account") : json::Value(), "displayName"), kYourAccount);
  return Output{"Signed in as " + name + " on this device (it completed before cancelling).\n", std::move(result)};
}

// The confirmation: one line of standard input, read a byte at a time so
// that nothing after it is taken. A stream would show a failed read as the
// end of input (and so as "not confirmed"); here it is told with the
// system's own text.
std::expected<std::string, Error> read_answer() {
  std::string line;
  while (line.size() <= kLongestAnswer) {
    char c = 0;
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(Error::invalid_input(zevaved_host::IoError::from_errno(errno).text()));
    if (got == 0 || c == '\n') break;
    line.push_back(c);
  }
  return line;
}

}  // namespace

CommandResult login(Client& client, bool device_code, bool open_browser, std::string_view device_name,
                    bool publishing, bool upgrade) {
  auto begun = upgrade ? call(client, "auth.upgrade.begin", object({{"grant", "publishing"}}))
                       : call(client, "auth.login.begin",
                              object({{"deviceName", device_name},
                                      {"grant", publishing ? "publishing" : "standard"},
                                      {"mode", device_code ? "device" : "browser"}}));
  if (!begun) return std::unexpected(begun.error());
  const std::string attempt_id = text_of(at(*begun, "attemptId"));
  if (!upgrade) to_stderr("Connecting this computer (" + render::shown(device_name) + ") to your zevaved account.\n");
  if (device_code) {
    to_stderr("To sign in, open " + shown_of(at(*begun, "verificationUri")) + " in any browser and enter the code " +
              shown_of(at(*begun, "userCode")) + "\n(or open " + shown_of(at(*begun, "verificationUriComplete")) +
              ")\nWaiting for approval…\n");
  } else {
    const std::string address = text_of(at(*begun, "authorizationUrl"));
    const bool opened = open_browser && open_in_browser(address);
    to_stderr(std::string(opened ? "Opened your browser. If it did not appear, open:\n"
                                 : "Open this address to sign in:\n") +
              render::shown(address) + "\nWaiting for you to approve in the browser…\n");
  }

  zevaved_host::service::install_stop_signals();
  while (true) {
    if (zevaved_host::service::stop_requested()) return cancel_attempt(client, attempt_id);
    auto waited = call(client, "auth.login.wait",
                       object({{"attemptId", attempt_id}, {"timeoutSeconds", json::Number::of(std::uint64_t(kWaitSeconds))}}));
    if (!waited) {
      (void)call(client, "auth.login.cancel", object({{"attemptId", attempt_id}}));
      return std::unexpected(waited.error());
    }
    const std::string state = text_of(at(*waited, "state"));
    if (state == "pending") continue;
    if (state == "complete") return Output{signed_in_line(*waited, upgrade), std::move(*waited)};
    return std::unexpected(Error::sign_in_required(text_of(at(*waited, "message"), kSignInFailed)));
  }
}

CommandResult auth_command(Client& client, const std::vector<std::string>& words, const Options& options) {
  const std::string& verb = words[1];
  if (verb == "status") {
    auto result = call(client, "auth.status", json::Value::object());
    if (!result) return std::unexpected(result.error());
    const json::Value* account = at(*result, "account");
    const std::string issuer = shown_of(at(*result, "issuer"));
    std::string text;
    // The name is the signed-in identity's, inside the account status.
    const json::Value* identity = account ? at(*account, "account") : nullptr;
    if (account && is_true(at(*account, "signedIn")))
      text = "Signed in to " + issuer + " as " + shown_of(identity ? at(*identity, "displayName") : nullptr, "?") +
             " (device " + shown_of(at(*account, "deviceId"), "?") + "); credentials in " +
             shown_of(at(*account, "vault"), "?") + "\n";
    else
      text = "Not signed in to " + issuer + "\n";
    return Output{std::move(text), std::move(*result)};
  }
  if (verb == "logout") {
    auto result = call(client, "auth.logout", json::Value::object());
    if (!result) return std::unexpected(result.error());
    std::string text = is_true(at(*result, "serverRevocationConfirmed"))
                           ? "Signed out. This device's session was revoked.\n"
                           : "Signed out locally. The service could not confirm revocation; remove the device from "
                             "your account's connected devices in a browser.\n";
    if (is_true(at(*result, "githubTokenKept")))
      text += "Your GitHub token stays stored for imports; remove it with `zevaved github token clear`.\n";
    return Output{std::move(text), std::move(*result)};
  }
  if (verb == "login") {
    if (options.json) return std::unexpected(Error::invalid_input(std::string(kLoginNoJson)));
    const std::string name = options.device_name ? *options.device_name : everyday::default_device_name();
    return login(client, options.device_code, !options.no_browser, name, options.publishing, false);
  }
  if (verb == "upgrade") {
    if (options.json) return std::unexpected(Error::invalid_input(std::string(kUpgradeNoJson)));
    return login(client, false, !options.no_browser, "", true, true);
  }
  // auth vault passphrase | platform | reset
  const std::string& kind = words[2];
  if (kind == "reset") {
    if (options.json) return std::unexpected(Error::invalid_input(std::string(kResetNoJson)));
    to_stderr(std::string(kResetPrompt) + "\n");
    auto answer = read_answer();
    if (!answer) return std::unexpected(answer.error());
    const std::string& line = *answer;
    const auto first = line.find_first_not_of(" \t\r\n\v\f");
    const auto last = line.find_last_not_of(" \t\r\n\v\f");
    if (first == std::string::npos || line.substr(first, last - first + 1) != "RESET")
      return std::unexpected(Error::invalid_input(std::string(kNotConfirmed)));
    return call_with_message(client, "vault.reset", object({{"confirm", "destroy-local-credentials"}}),
                             "The local credential store was reset. Sign in again with: zevaved auth login");
  }
  auto selected = call(client, "vault.select", object({{"kind", kind}}));
  if (!selected) return std::unexpected(selected.error());
  std::string text = kind == "passphrase"
                         ? "This profile now uses a passphrase vault. Create it with: zevaved auth unlock\nIt stays "
                           "locked after the host stops or the machine restarts.\n"
                         : "This profile now uses the operating system's credential store.\n";
  return Output{std::move(text), object({{"vault", kind}})};
}

CommandResult auth_unlock(Client& client, std::optional<everyday::Secret> passphrase) {
  auto status = call(client, "auth.status", json::Value::object());
  if (!status) return std::unexpected(status.error());
  const json::Value* account = at(*status, "account");
  const json::Value* initialized = account ? at(*account, "vaultInitialized") : nullptr;
  const bool create = initialized && *initialized == json::Value(false);
  if (!passphrase) {
    auto read = everyday::read_passphrase(std::nullopt, create);
    if (!read) return std::unexpected(read.error());
    passphrase.emplace(std::move(*read));
  }
  auto unlocked = unlock_vault(client, passphrase->bytes(), create);
  if (!unlocked) return std::unexpected(unlocked.error());
  return Output{create ? "Passphrase vault created and unlocked.\n" : "Vault unlocked.\n", std::move(*unlocked)};
}

}  // namespace zevaved_cli::host
