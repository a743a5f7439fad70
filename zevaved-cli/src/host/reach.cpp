// Reaching the profile's host: the front checks of a host-served command,
// finding the host or starting a temporary one, the checks on its welcome,
// and the table that routes the words to their commands.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <thread>

#include "host_commands.h"
#include "zevaved_core/error_text.h"
#include "zevaved_cli/commands.h"
#include "zevaved_cli/everyday.h"
#include "zevaved_cli/groups.h"
#include "zevaved_cli/host.h"
#include "zevaved_host/host.h"
#include "zevaved_host/lease.h"
#include "zevaved_host/profile_record.h"
#include "zevaved_host/protocol.h"
#include "zevaved_host/unix_socket.h"
#include "zevaved_platform/memory.h"
#include "zevaved_platform/outside_file.h"

extern char** environ;

namespace zevaved_cli::host {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using zevaved_core::Error;
using zevaved_host::IoError;
using zevaved_host::IoKind;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kStateOption =
    "--state selects a local engine directory; account and sync commands use --profile-dir";
constexpr std::string_view kPassphraseFdOption = "--passphrase-fd is only for auth unlock";
constexpr std::string_view kOtherProfile = "the host at this endpoint serves another profile";
constexpr std::string_view kNoHostAvailable = "no host became available";
constexpr std::string_view kNoWelcome = "it did not finish its greeting within 10 seconds";
static_assert(zevaved_host::service::HANDSHAKE_TIMEOUT == std::chrono::seconds(10), "kNoWelcome names the limit");
// The lease is held, yet nothing answers where this command looks and no
// host of its own is coming up.
constexpr std::string_view kHeldElsewhere =
    "another zevaved holds this profile, and this command cannot reach it: it listens in another runtime folder "
    "(it was started from another session, such as over SSH, or its socket was removed); stop that zevaved "
    "(`zevaved rpc service.stop` where it runs), then try again";
constexpr std::string_view kLogFile = "host.log";
constexpr std::string_view kClientKind = "cli";
constexpr std::string_view kProgramPrefix = "zevaved: ";
// The status of a host that found the profile held by another.
constexpr int kHostBusyStatus = 5;

// The end of the log that a host which ended at its start is read from for
// its last line: its error is one line, and a log grown without end (or
// turned into a link to a device) is never read whole.
constexpr std::uint64_t kLogTail = 64 * 1024;

constexpr auto kDeadline = 10s;
constexpr auto kFirstPause = 10ms;
constexpr auto kMaxPause = 200ms;

// Whether a cause keeps the host out of reach until someone acts (a runtime
// folder that is not private, a peer of another user, the log's place taken
// by a pipe or a link): such a failure is no "busy", which tells the user to
// try again, and no fault of this program's either: it is the state of the
// user's own folders, which only the user can mend.
enum class Cause { Passing, Lasting };

// "could not reach the zevaved host for profile {} ({}); see {}", the last
// part only when the host's log exists as the log (a regular file, not a
// link): pointing at a missing file sends the user looking for nothing.
// Busy for a passing cause; for a lasting one invalid input, the kind of a
// file-system state this program will not work on (a folder others may
// enter, a file that is no regular file), as the same state is refused
// everywhere else.
Error unreachable(std::string_view profile, std::string_view reason, const fs::path& log,
                  Cause cause = Cause::Passing) {
  std::string message = "could not reach the zevaved host for profile " + std::string(profile) + " (" +
                        std::string(reason) + ")";
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(log, ec))) message += "; see " + zevaved_host::profile::path_text(log);
  return cause == Cause::Lasting ? Error::invalid_input(std::move(message)) : Error::busy(std::move(message));
}

// "the running zevaved host (version {}) manages {}, not {}; restart it ..."
Error other_library_home(std::string_view version, std::string_view host_home, std::string_view own_home) {
  return Error::incompatible_state("the running zevaved host (version " + std::string(version) + ") manages " +
                                   std::string(host_home) + ", not " + std::string(own_home) +
                                   "; restart it (`zevaved service restart`, or quit the app) and try again");
}

// --- Routing ----------------------------------------------------------------

using Words = std::vector<std::string>;

// A word sequence of the table: "*" stands for any one word (an operand).
struct HostRoute {
  std::array<std::string_view, 5> pattern;
  std::string_view command;  // as not_available names it
  HostHandler handler;       // null: the command is not part of this build yet
};

// `auth unlock` takes the passphrase read before connecting; its entry only
// marks the command as built.
CommandResult unlock_placeholder(Client& client, const Words&, const Options&) {
  return auth_unlock(client, std::nullopt);
}

constexpr HostRoute kRoutes[] = {
    {{"status"}, "status", status_command},
    {{"sync", "status"}, "sync status", status_command},
    {{"events"}, "events", events_command},
    {{"rpc", "*"}, "rpc", rpc_command},
    {{"rpc", "*", "*"}, "rpc", rpc_command},
    {{"auth", "login"}, "auth login", auth_command},
    {{"auth", "upgrade"}, "auth upgrade", auth_command},
    {{"auth", "status"}, "auth status", auth_command},
    {{"auth", "logout"}, "auth logout", auth_command},
    {{"auth", "unlock"}, "auth unlock", unlock_placeholder},
    {{"auth", "vault", "passphrase"}, "auth vault passphrase", auth_command},
    {{"auth", "vault", "platform"}, "auth vault platform", auth_command},
    {{"auth", "vault", "reset"}, "auth vault reset", auth_command},
    {{"github", "token", "set"}, "github token set", github_token_set_command},
    {{"github", "token", "status"}, "github token status", github_token_status_command},
    {{"github", "token", "clear"}, "github token clear", github_token_clear_command},
    {{"sync", "once"}, "sync once", sync_command},
    {{"sync", "pause"}, "sync pause", sync_command},
    {{"sync", "resume"}, "sync resume", sync_command},
    {{"sync", "recover-device"}, "sync recover-device", sync_command},
    {{"sync", "stop", "*"}, "sync stop", sync_command},
    {{"sync", "rename", "*"}, "sync rename", sync_command},
    {{"sync", "delete", "*"}, "sync delete", sync_command},
    {{"sync", "retain", "*"}, "sync retain", sync_command},
    {{"sync", "reconcile", "*"}, "sync reconcile", sync_command},
    {{"sync", "approve-location", "*"}, "sync approve-location", sync_command},
    {{"sync", "history", "*"}, "sync history", sync_command},
    {{"sync", "conflicts", "*"}, "sync conflicts", sync_command},
    {{"sync", "install", "*"}, "sync install", sync_command},
    {{"sync", "keep-both", "*"}, "sync keep-both", sync_command},
    {{"sync", "enroll", "*", "*"}, "sync enroll", sync_command},
    {{"sync", "resolve", "*", "*"}, "sync resolve", sync_command},
    {{"sync", "restore", "*", "*"}, "sync restore", sync_command},
    {{"sync", "discard", "*", "*"}, "sync discard", sync_command},
    {{"sync", "conflicts"}, "sync conflicts", sync_command},
    {{"apply", "*"}, "apply", apply_command},
    {{"roots", "add", "*"}, "roots add", roots_add_command},
    {{"library", "recovery"}, "library recovery", library_recovery_command},
    {{"library", "recovery", "run"}, "library recovery run", library_recovery_run_command},
    {{"library", "recovery", "keep", "*", "*"}, "library recovery keep", library_recovery_keep_command},
    {{"library", "list"}, "library list",
     [](Client& client, const Words&, const Options& options) {
       return everyday::library_list(client, !options.json);
     }},
    {{"library", "show", "*"}, "library show",
     [](Client& client, const Words& words, const Options&) { return everyday::library_show(client, words[2]); }},
    {{"groups", "list"}, "groups list",
     [](Client& client, const Words&, const Options& options) -> CommandResult {
       auto page = everyday::groups_page(ProfileArgs::from_options(options));
       if (!page) return std::unexpected(page.error());
       return everyday::groups_list(client, *page);
     }},
    {{"groups", "collections", "*"}, "groups collections",
     [](Client& client, const Words& words, const Options&) { return everyday::groups_collections(client, words[2]); }},
    {{"groups", "review", "*", "*"}, "groups review",
     [](Client& client, const Words& words, const Options&) {
       return everyday::groups_review(client, words[2], words[3]);
     }},
    {{"groups", "subscribe", "*"}, "groups subscribe",
     [](Client& client, const Words& words, const Options&) { return everyday::groups_subscribe(client, words[2]); }},
    {{"groups", "place", "*", "*"}, "groups place",
     [](Client& client, const Words& words, const Options& options) {
       return everyday::groups_place(client, words[2], words[3], options.into, options.agents);
     }},
    {{"groups", "agents", "*", "*", "*"}, "groups agents",
     [](Client& client, const Words& words, const Options&) {
       return everyday::groups_agents(client, words[2], words[3], words[4]);
     }},
};

bool matches(const HostRoute& route, const Words& words) {
  std::size_t length = 0;
  while (length < route.pattern.size() && !route.pattern[length].empty()) ++length;
  if (words.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i)
    if (route.pattern[i] != "*" && route.pattern[i] != words[i]) return false;
  return true;
}

const HostRoute* find_route(const Words& words) {
  for (const auto& route : kRoutes)
    if (matches(route, words)) return &route;
  return nullptr;
}

// --- Starting a temporary host ---------------------------------------------------

std::expected<std::string, Error> own_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(Error::internal(IoError::from_errno(ec.value()).text()));
  return exe.string();
}

// A temporary host this command started: its process, and the length of the
// log before it, after which the host's own lines begin.
struct StartedHost {
  pid_t pid = -1;
  std::uintmax_t log_offset = 0;
};

// `<exe> serve --temporary --profile <name> [--profile-dir <absolute dir>]`,
// in a process group of its own (a terminal interrupt aimed at this command
// does not reach it), standard error appended to the log. Not waited for;
// the process is only looked at to notice a host that ends at once. The log
// is opened without blocking and only as the state folder's own regular
// file: a pipe or a link in its place is refused, naming it, and no host is
// started; one this user cannot open leaves the host without a log.
std::expected<std::optional<StartedHost>, Error> start_temporary_host(const std::string& exe,
                                                                      const std::string& profile,
                                                                      const std::optional<std::string>& profile_dir,
                                                                      const fs::path& log) {
  std::vector<std::string> args = {exe, "serve", "--temporary", "--profile", profile};
  if (profile_dir) {
    auto absolute = absolute_path(*profile_dir);
    args.push_back("--profile-dir");
    args.push_back(absolute ? *absolute : std::string());
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  using Refusal = zevaved_platform::OutsideReadError::Kind;
  auto opened = zevaved_platform::open_outside_file(log, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (!opened && (opened.error().kind == Refusal::Special || opened.error().os_error == ELOOP))
    return std::unexpected(unreachable(profile, opened.error().text(log), log, Cause::Lasting));
  zevaved_host::Fd log_fd(opened ? *opened : -1);
  struct stat before {};
  const std::uintmax_t log_offset =
      log_fd.valid() && ::fstat(log_fd.get(), &before) == 0 ? static_cast<std::uintmax_t>(before.st_size) : 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (log_fd.valid()) posix_spawn_file_actions_adddup2(&actions, log_fd.get(), 2);
  else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  // A failed start is not reported by itself: the wait for the host runs out
  // and names the log.
  const int spawned = ::posix_spawn(&pid, exe.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::optional<StartedHost>();
  return std::optional<StartedHost>(StartedHost{pid, log_offset});
}

// The last line the host wrote to the log after `offset`, without the
// program's "zevaved: " in front; empty when it wrote none. Only the log's
// end is read.
std::string last_log_line(const fs::path& log, std::uintmax_t offset) {
  auto tail = zevaved_platform::read_outside_tail(log, offset, kLogTail);
  if (!tail) return {};
  std::string_view rest(*tail);
  while (rest.ends_with('\n')) rest.remove_suffix(1);
  const auto from = rest.rfind('\n');
  std::string last(from == std::string_view::npos ? rest : rest.substr(from + 1));
  if (last.starts_with(kProgramPrefix)) last.erase(0, kProgramPrefix.size());
  return last;
}

// A host that ended before it answered, for a reason of its own (not one
// that another host's start explains: a clean stop, or the profile held by a
// host that is still coming up): its failure, from its last log line, at
// once rather than after the whole wait.
std::optional<Error> ended_at_start(const StartedHost& host, int status, std::string_view profile,
                                    const fs::path& log) {
  if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == kHostBusyStatus)) return std::nullopt;
  std::string reason = last_log_line(log, host.log_offset);
  zevaved_core::ErrorKind kind = zevaved_core::ErrorKind::Internal;
  if (auto form = zevaved_core::read_text_form(reason)) {
    kind = form->kind;
    reason = std::string(form->message);
  }
  if (reason.empty())
    reason = WIFEXITED(status) ? "it exited with status " + std::to_string(WEXITSTATUS(status))
                               : "it ended on signal " + std::to_string(WTERMSIG(status));
  return Error(kind, "the zevaved host for profile " + std::string(profile) + " could not start: " + reason +
                         "; see " + zevaved_host::profile::path_text(log));
}

struct Target {
  const zevaved_host::Profile& profile;
  const std::optional<std::string>& profile_dir;
  const fs::path& log;
};

// Connects and handshakes, starting a temporary host when none answers and
// waiting up to 10 seconds for one.
std::expected<std::pair<zevaved_host::Fd, json::Value>, Error> reach(const Target& t, const std::string& exe) {
  auto endpoint = t.profile.endpoint();
  if (!endpoint) return std::unexpected(unreachable(t.profile.name, endpoint.error().text(), t.log));
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  auto pause = std::chrono::milliseconds(kFirstPause);
  bool started = false;
  std::optional<StartedHost> child;
  // Whether the last attempt found nothing listening at the endpoint.
  bool nothing_listens = false;
  while (true) {
    auto connection = zevaved_host::unix::Connection::connect(*endpoint);
    if (!connection && connection.error().kind == IoKind::PermissionDenied)
      return std::unexpected(unreachable(t.profile.name, connection.error().text(), t.log, Cause::Lasting));
    nothing_listens = !connection && (connection.error().kind == IoKind::NotFound ||
                                      connection.error().kind == IoKind::ConnectionRefused);
    if (connection) {
      zevaved_host::Fd socket = connection->release();
      // One deadline for the whole greeting: a wait for each receive alone
      // would let a peer that trickles its bytes hold the command for as
      // long as it likes. The host sends nothing after its welcome until
      // asked, so the reader holds no bytes of a later frame.
      zevaved_host::FrameReader reader(socket.get());
      auto welcome = zevaved_host::handshake(socket.get(), kClientKind, reader,
                                             std::chrono::steady_clock::now() + zevaved_host::service::HANDSHAKE_TIMEOUT);
      if (welcome) return std::pair{std::move(socket), std::move(*welcome)};
      const IoKind kind = welcome.error().kind;
      if (kind == IoKind::WouldBlock)
        return std::unexpected(unreachable(t.profile.name, kNoWelcome, t.log));
      if (kind != IoKind::ConnectionReset && kind != IoKind::BrokenPipe && kind != IoKind::UnexpectedEof)
        return std::unexpected(unreachable(t.profile.name, welcome.error().text(), t.log));
    }
    // No host answers.
    if (!started) {
      started = true;
      auto lease = zevaved_host::HostLease::try_acquire(t.profile.state_dir);
      if (!lease) return std::unexpected(unreachable(t.profile.name, lease.error().text(), t.log));
      if (*lease) {
        // Free: released before the child starts, so that the child can take it.
        lease->reset();
        auto spawned = start_temporary_host(exe, t.profile.name, t.profile_dir, t.log);
        if (!spawned) return std::unexpected(spawned.error());
        child = *spawned;
      } else {
        // Another process is starting a host: wait for it, try again later.
        started = false;
      }
    }
    if (int status = 0; child && ::waitpid(child->pid, &status, WNOHANG) == child->pid) {
      auto ended = ended_at_start(*child, status, t.profile.name, t.log);
      child.reset();
      if (ended) return std::unexpected(std::move(*ended));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // The lease held all along by a host this command did not start, which
      // listens elsewhere: the same verdict as the app's.
      if (nothing_listens && !child) {
        auto lease = zevaved_host::HostLease::try_acquire(t.profile.state_dir);
        if (lease && !*lease)
          return std::unexpected(Error::busy(std::string(kHeldElsewhere)));
      }
      return std::unexpected(unreachable(t.profile.name, kNoHostAvailable, t.log));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::milliseconds>(pause * 2, kMaxPause);
  }
}

// The session a welcome names; null when it names none.
json::Value session_of(const json::Value& answer) {
  const json::Value* welcome = answer.is_object() ? answer.find("welcome") : nullptr;
  const json::Value* session = welcome && welcome->is_object() ? welcome->find("session") : nullptr;
  return session ? *session : json::Value();
}

// A switch of the credential store takes effect in the next host: the one
// that answered it stops, and until it has, it may still take a connection
// and answer with the old store. The command ends only once a host of
// another session answers (one it starts itself when none does), so that the
// command typed next reaches the store it chose.
std::expected<void, Error> await_next_host(const Target& t, const std::string& exe, const json::Value& answered) {
  const json::Value stopping = session_of(answered);
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (true) {
    auto reached = reach(t, exe);
    if (!reached) return std::unexpected(reached.error());
    if (session_of(reached->second) != stopping) return {};
    reached->first.reset();
    if (std::chrono::steady_clock::now() > deadline)
      return std::unexpected(unreachable(t.profile.name, kNoHostAvailable, t.log));
    std::this_thread::sleep_for(kFirstPause);
  }
}

// `auth vault passphrase` and `auth vault platform`.
bool switches_store(const Words& words) {
  return words.size() == 3 && words[0] == "auth" && words[1] == "vault" && words[2] != "reset";
}

// The welcome must come from this profile's host managing this library home.
std::expected<Client, Error> check_welcome(zevaved_host::Fd socket, const json::Value& answer,
                                           const zevaved_host::Profile& profile, const fs::path& library_home) {
  const json::Value& welcome = *answer.find("welcome");
  const json::Value* name = welcome.is_object() ? welcome.find("profile") : nullptr;
  if (!name || !name->is_string() || name->as_string() != profile.name)
    return std::unexpected(Error::incompatible_state(std::string(kOtherProfile)));
  fs::path host_home;
  if (const json::Value* h = welcome.find("libraryHome"); h && h->is_string()) {
    host_home = h->as_string();
  } else {
    auto fallback = zevaved_host::profile::default_library_home();
    if (!fallback) return std::unexpected(Error::internal(fallback.error()));
    host_home = *fallback;
  }
  Client client;
  if (const json::Value* v = welcome.find("hostVersion"); v && v->is_string()) client.host_version = v->as_string();
  if (!zevaved_host::profile::same_path(host_home, library_home))
    return std::unexpected(other_library_home(client.host_version, zevaved_host::profile::path_text(host_home),
                                              zevaved_host::profile::path_text(library_home)));
  client.socket = std::move(socket);
  return client;
}

}  // namespace

std::expected<ProfilePins, Error> resolve_pins(const zevaved_host::Profile& profile, const ProfileArgs& args) {
  auto issuer = zevaved_host::profile::resolve_issuer(profile, args.issuer);
  if (!issuer) return std::unexpected(Error::invalid_input(issuer.error()));
  auto library_home = zevaved_host::profile::resolve_library_home(
      profile, args.library_home ? std::optional<fs::path>(*args.library_home) : std::nullopt);
  if (!library_home) {
    auto& refusal = library_home.error();
    return std::unexpected(refusal.record ? Error::invalid_input(std::move(refusal.text))
                                          : Error::incompatible_state(std::move(refusal.text)));
  }
  return ProfilePins{std::move(*issuer), std::move(*library_home)};
}

CommandResult run_host_command(const std::vector<std::string>& words, const Options& options) {
  if (words == Words{"serve"}) return serve_command(options);
  // This process ends with the command: a reply read page by page (a listing
  // of thousands of skills) is held whole, in memory that need not be handed
  // back early. The service itself keeps the allocator's defaults.
  zevaved_platform::prefer_large_heap_pages();
  if (options.state) return std::unexpected(Error::invalid_input(std::string(kStateOption)));
  std::optional<everyday::Secret> passphrase;
  if (options.passphrase_fd) {
    if (words != Words{"auth", "unlock"}) return std::unexpected(Error::invalid_input(std::string(kPassphraseFdOption)));
    auto read = everyday::read_passphrase(options.passphrase_fd, false);
    if (!read) return std::unexpected(read.error());
    passphrase.emplace(std::move(*read));
  }
  // A command that is not part of this build says so before a host is
  // started for it.
  const HostRoute* route = find_route(words);
  if (route && !route->handler) return std::unexpected(not_available(route->command));

  const ProfileArgs args = ProfileArgs::from_options(options);
  auto profile = resolve_profile(args);
  if (!profile) return std::unexpected(profile.error());
  auto pins = resolve_pins(*profile, args);
  if (!pins) return std::unexpected(pins.error());
  auto exe = own_executable();
  if (!exe) return std::unexpected(exe.error());
  const fs::path log = profile->state_dir / kLogFile;

  const Target target{*profile, args.profile_dir, log};
  auto reached = reach(target, *exe);
  if (!reached) return std::unexpected(reached.error());
  auto client = check_welcome(std::move(reached->first), reached->second, *profile, pins->library_home);
  if (!client) return std::unexpected(client.error());
  if (!route) return std::unexpected(no_such_command(words));
  if (words == Words{"auth", "unlock"}) return auth_unlock(*client, std::move(passphrase));
  CommandResult result = route->handler(*client, words, options);
  if (result && switches_store(words)) {
    client->socket.reset();
    if (auto next = await_next_host(target, *exe, reached->second); !next) return std::unexpected(next.error());
  }
  return result;
}

}  // namespace zevaved_cli::host
