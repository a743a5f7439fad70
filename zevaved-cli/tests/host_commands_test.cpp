// The host-served commands end to end: reaching (or starting) the profile's
// host, status, rpc, events, serve's own refusals and profile library-home.
#include "host_harness.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "zevaved_host/issued.h"
#include "zevaved_host/vault.h"
#include "zevaved_testsupport/outside_kinds.h"
#include "zevaved_testsupport/private_bus.h"

namespace {

using namespace host_harness;

class HostCommands : public HostTest {
 protected:
  // Runs a command to its end; a host it started is adopted for TearDown.
  ::Run zevaved(const Args& args) {
    ::Run run = run_zevaved(args);
    for (pid_t pid : host_pids()) adopt(pid);
    return run;
  }
  // The pid of the profile's running host, asked over its socket.
  std::vector<pid_t> host_pids(std::string_view name = "default") {
    std::vector<pid_t> out;
    auto profile = zevaved_host::Profile::for_user(name);
    auto path = profile->endpoint();
    auto c = zevaved_host::unix::Connection::connect(*path);
    if (!c) return out;
    auto welcome = zevaved_host::handshake(c->fd(), "cli");
    if (welcome) out.push_back(static_cast<pid_t>(*welcome->find("welcome")->find("hostPid")->as_number().as_i64()));
    return out;
  }
  std::string host_log() { return read_file(state / "host.log"); }
};

// In a session where no Secret Service answers, the keyring cannot be read.
const std::string kSignedOutStatus =
    "Profile default (https://zevaved.example)\n"
    "Not signed in. Your local library works without an account; run `zevaved auth login` to turn on Sync.\n"
    "Secure storage: no secure storage in this session: no Secret Service answers here; use `zevaved auth vault "
    "passphrase`\n";

TEST_F(HostCommands, StatusStartsATemporaryHostThatExitsWhenIdle) {
  // Long enough that a second command started at once still finds the host
  // on a loaded machine, where one sanitized start can take seconds.
  set_env("ZEVAVED_TEST_IDLE_TIMEOUT_MS", "6000");
  set_env("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  ::Run run = zevaved({"status"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kSignedOutStatus);
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(children.size(), 1u);
  const pid_t host = children.front();

  // `sync status` is the same command, served by the same host.
  ::Run again = zevaved({"sync", "status"});
  EXPECT_EQ(again.out, kSignedOutStatus);
  EXPECT_EQ(children.size(), 1u);

  EXPECT_EQ(wait_exit(host, 30s), 0);
  EXPECT_EQ(host_log(), "host " + std::to_string(host) + ": idle, exiting\n");
  EXPECT_FALSE(fs::exists(endpoint()));
}

TEST_F(HostCommands, StatusNamesTheProfilesCredentialStore) {
  struct Case {
    std::string profile, record, vault;
    bool initialized;
  };
  const Case cases[] = {
      {"default", R"({"issuer": "https://zevaved.example", "vault": "passphrase"})", "passphrase vault", false},
      {"other", R"({"issuer": "https://zevaved.example"})", "Secret Service keyring", true},
  };
  for (const auto& c : cases) {
    const fs::path dir = home / ".local/state/zevaved" / c.profile;
    fs::create_directories(dir);
    std::ofstream(dir / "profile.json") << c.record;
    ::Run snapshot = zevaved({"--profile", c.profile, "rpc", "status.snapshot"});
    for (pid_t pid : host_pids(c.profile)) adopt(pid);
    ASSERT_EQ(snapshot.status, 0) << snapshot.err;
    auto parsed = json::parse(snapshot.out);
    ASSERT_TRUE(parsed) << snapshot.out;
    const json::Value* account = parsed->find("account");
    ASSERT_TRUE(account) << snapshot.out;
    EXPECT_EQ(account->find("vault")->as_string(), c.vault) << c.profile;
    EXPECT_EQ(account->find("vaultInitialized")->as_bool(), c.initialized) << c.profile;
  }
}

TEST_F(HostCommands, RpcPrintsResultsAsCompactJson) {
  ::Run snapshot = zevaved({"rpc", "status.snapshot"});
  ASSERT_EQ(snapshot.status, 0) << snapshot.err;
  auto parsed = json::parse(snapshot.out);
  ASSERT_TRUE(parsed) << snapshot.out;
  EXPECT_EQ(snapshot.out, json::write(*parsed) + "\n");
  EXPECT_TRUE(parsed->find("host")->find("temporary")->as_bool());

  struct Case {
    Args args;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {{"rpc", "scheduler.set", R"( {"enabled": false} )"}, 0,
       R"({"enabled":false,"intervalSeconds":60,"lastOutcome":null,"nextRunAt":null,"paused":false,)"
       R"("persistent":false,"requested":0})"
       "\n",
       ""},
      {{"rpc", "scheduler.set", "[true]"}, 2, "", "zevaved: invalid input: enabled is required\n"},
      {{"rpc", "nope"}, 2, "", "zevaved: invalid input: unknown method nope\n"},
      {{"rpc", "status.snapshot", R"({"a":1} x)"}, 2, "",
       "zevaved: invalid input: params: trailing characters at line 1 column 9\n"},
      {{"rpc", "review.groupPlacement"}, 2, "", "zevaved: invalid input: groupId is required\n"},
      {{"rpc"}, 2, "",
       "zevaved: invalid input: there is no command \"zevaved rpc\". Run `zevaved help` to see what zevaved can do.\n"},
  };
  for (const auto& c : cases) {
    ::Run run = zevaved(c.args);
    EXPECT_EQ(run.status, c.status) << show(c.args);
    EXPECT_EQ(run.out, c.out) << show(c.args);
    EXPECT_EQ(run.err, c.err) << show(c.args);
  }
  // One host served them all.
  EXPECT_EQ(children.size(), 1u);

  ::Run json_error = zevaved({"rpc", "review.groupPlacement", "--json"});
  EXPECT_EQ(json_error.out,
            R"({"error":{"code":"invalid_input","host":{"code":"invalid_input",)"
            R"("message":"groupId is required","retryable":false,"source":"host"},)"
            R"("message":"invalid input: groupId is required"},"ok":false,)"
            R"("schema":"zevaved.cli.preview.v0"})"
            "\n");
}

TEST_F(HostCommands, EventsStreamUntilTheHostStops) {
  set_env("ZEVAVED_TEST_HEARTBEAT_MS", "200");
  pid_t events = spawn({"events", "--schedule"}, "events");
  // The first heartbeat waits for a sanitized host to start, which a loaded
  // machine can stretch well past the usual second.
  ASSERT_TRUE(eventually([&] { return out_of("events").find("heartbeat") != std::string::npos; }, 30s))
      << out_of("events") << err_of("events");
  for (pid_t pid : host_pids()) adopt(pid);
  ::Run stop_run = zevaved({"rpc", "service.stop"});
  EXPECT_EQ(stop_run.out, "{\"stopping\":true}\n");
  EXPECT_EQ(wait_exit(events, 10s), 0) << err_of("events");

  std::istringstream lines(out_of("events"));
  std::string line;
  std::getline(lines, line);
  auto subscribed = json::parse(line);
  ASSERT_TRUE(subscribed) << line;
  const json::Value& result = *subscribed->find("subscribed");
  EXPECT_FALSE(result.find("resync")->as_bool());
  // --schedule asked for background sync before subscribing.
  EXPECT_EQ(*result.find("cursor")->as_number().as_u64(), 1u);
  while (std::getline(lines, line)) {
    auto frame = json::parse(line);
    ASSERT_TRUE(frame) << line;
    EXPECT_TRUE(frame->find("event")) << line;
  }
}

TEST_F(HostCommands, ServeRefusesMisplacedAppBuilds) {
  struct Case {
    Args args;
    std::string err;
  };
  const Case cases[] = {
      {{"serve", "--app-build", "1234"}, "zevaved: invalid input: --app-build is only for serve --temporary\n"},
      {{"serve", "--temporary", "--app-build", std::string(129, 'a')},
       "zevaved: invalid input: --app-build needs a short id\n"},
      {{"serve", "--temporary", "--app-build", ""}, "zevaved: invalid input: --app-build needs a short id\n"},
  };
  for (const auto& c : cases) {
    ::Run run = run_zevaved(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_FALSE(fs::exists(state));  // refused before the profile was touched

  pid_t host = spawn({"serve", "--temporary", "--app-build", std::string(128, 'b')}, "serve");
  auto [fd, welcome] = connect_welcomed();
  EXPECT_EQ(welcome.find("appBuild")->as_string(), std::string(128, 'b'));
  EXPECT_TRUE(welcome.find("temporary")->as_bool());
  stop(host);
  EXPECT_EQ(err_of("serve"), "host " + std::to_string(host) + ": stopping\n");
}

TEST_F(HostCommands, FrontChecksComeBeforeAnyHost) {
  struct Case {
    Args args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"sync", "once", "--state", "/tmp/x"}, 2,
       "zevaved: invalid input: --state selects a local engine directory; account and sync commands use "
       "--profile-dir\n"},
      {{"auth", "status", "--passphrase-fd", "3"}, 2, "zevaved: invalid input: --passphrase-fd is only for auth unlock\n"},
      {{"auth", "unlock", "--passphrase-fd", "1"}, 2,
       "zevaved: invalid input: --passphrase-fd must name a descriptor other than 0-2\n"},
      {{"status", "--profile", "Bad"}, 2, "zevaved: invalid input: profile names are lowercase letters, digits and -\n"},
  };
  for (const auto& c : cases) {
    ::Run run = run_zevaved(c.args);
    EXPECT_EQ(run.status, c.status) << show(c.args);
    EXPECT_EQ(run.err, c.err) << show(c.args);
  }
  EXPECT_FALSE(fs::exists(home / ".local"));
}

// A home that cannot hold the profile is refused with why and where, before
// anything is written: a relative HOME (it would put the state wherever the
// command runs), and a home on a volume that refuses writes.
TEST_F(HostCommands, AnUnusableHomeIsRefusedNamingWhyAndWhere) {
  const fs::path here = fs::current_path();
  const std::string relative = "zvc-relative-home-" + std::to_string(::getpid());
  set_env("HOME", relative);
  for (const Args& command : {Args{"library", "list"}, Args{"status"}, Args{"serve", "--temporary"}}) {
    ::Run run = run_zevaved(command);
    EXPECT_EQ(run.status, 2) << show(command);
    EXPECT_EQ(run.err, "zevaved: invalid input: no home directory: HOME is not an absolute path: " + relative + "\n")
        << show(command);
  }
  EXPECT_FALSE(fs::exists(here / relative));

  // The home made read-only in a mount namespace of the command's own; where
  // none can be made, only the relative case runs.
  set_env("HOME", home.string());
  const std::string script = "mount -t tmpfs -o ro tmpfs \"$1\" || exit 99; shift; exec \"$@\"";
  ::Run run = run_program("/usr/bin/unshare",
                          {"-rm", "/bin/sh", "-c", script, "sh", home.string(), ZEVAVED_BINARY, "library", "list"});
  if (run.status == 99 || (run.status == 1 && run.err.find("unshare") != std::string::npos))
    GTEST_SKIP() << "no mount namespace here: " << run.err;
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "zevaved: invalid input: create directory " + (home / ".local").string() +
                         ": Read-only file system (os error 30)\n");
}

// A host that holds the profile but listens where this command does not look
// (started with another runtime folder, as over SSH, or its socket replaced)
// is named as such, by every command that needs the host, stopping included;
// the command starts no host of its own and leaves that one running.
TEST_F(HostCommands, AProfileHeldByAHostListeningElsewhereIsNamed) {
  const std::string held =
      "zevaved: busy: another zevaved holds this profile, and this command cannot reach it: it listens in another "
      "runtime folder (it was started from another session, such as over SSH, or its socket was removed); stop that "
      "zevaved (`zevaved rpc service.stop` where it runs), then try again\n";
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all);
  set_env("XDG_RUNTIME_DIR", elsewhere.string());
  const pid_t other = spawn({"serve"}, "other");
  ASSERT_TRUE(eventually([&] { return fs::exists(elsewhere / "zevaved"); }, 60s));
  set_env("XDG_RUNTIME_DIR", (root / "run").string());
  ASSERT_TRUE(eventually([&] { return !host_log().empty() || fs::exists(state / "state.sqlite3"); }, 60s));

  for (const Args& command : {Args{"library", "list"}, Args{"rpc", "service.stop"}}) {
    ::Run run = zevaved(command);
    EXPECT_EQ(run.status, 5) << show(command);
    EXPECT_EQ(run.err, held) << show(command);
  }
  EXPECT_EQ(::kill(other, 0), 0);
  EXPECT_EQ(host_log().find("another zevaved host is running"), std::string::npos) << host_log();
  stop(other);

  // The profile's own host, its socket replaced by a file.
  ::Run listed = zevaved({"library", "list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const std::string path = endpoint();
  fs::remove(path);
  std::ofstream(path) << "not a socket";
  ::Run run = zevaved({"library", "list"});
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.err, held);
}

// A peer at the endpoint that sends its welcome a byte every 0.7 s: each byte
// comes well within any one receive's limit, so only one deadline for the
// whole greeting ends the wait, and the command says so.
TEST_F(HostCommands, ATricklingPeerIsCutOffAtOneLimitForTheWholeGreeting) {
  auto profile = zevaved_host::Profile::for_user("default");
  ASSERT_TRUE(profile);
  auto listener = zevaved_host::unix::Listener::bind(*profile);
  ASSERT_TRUE(listener) << listener.error().text();
  std::atomic<bool> given_up{false};
  std::thread peer([&] {
    auto accepted = listener->accept_timeout(10s);
    if (!accepted || !*accepted) return;
    const int fd = (*accepted)->get();
    if (!zevaved_host::read_frame(fd)) return;
    std::string welcome = R"({"welcome":{"hostPid":77,"profile":"default","temporary":true}})";
    welcome.insert(0, 4, '\0');
    welcome[3] = static_cast<char>(welcome.size() - 4);
    for (char byte : welcome) {
      if (given_up) return;
      (void)::send(fd, &byte, 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(700ms);
    }
  });
  const auto began = std::chrono::steady_clock::now();
  ::Run run = run_zevaved({"library", "list"});
  const auto waited = std::chrono::steady_clock::now() - began;
  given_up = true;
  peer.join();
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.err, "zevaved: busy: could not reach the zevaved host for profile default (it did not finish its "
                     "greeting within 10 seconds)\n");
  EXPECT_LT(waited, 20s);
}

// A runtime folder that is not private keeps every command out until
// someone acts: it is named with its cause and the way out, as the user's
// folder this program will not use (never busy, which a retry would mend,
// nor an internal error), and the log is pointed at only when there is one.
TEST_F(HostCommands, AnUnreachableHostPointsAtItsLogOnlyWhenThereIsOne) {
  const fs::path runtime = root / "run" / "zevaved";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms(0755), fs::perm_options::replace);
  const std::string cause = "runtime directory is not private to this user: " + runtime.string() +
                            " is open to other accounts (mode 0755); make it private (chmod 700), or set "
                            "XDG_RUNTIME_DIR to a private folder of your own";
  const std::string head =
      "zevaved: invalid input: could not reach the zevaved host for profile default (" + cause + ")";
  ::Run run = zevaved({"status"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, head + "\n");
  // A host asked to listen there says the same, as the same kind.
  run = zevaved({"serve", "--temporary"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "zevaved: invalid input: " + cause + "\n");

  fs::create_directories(state);
  std::ofstream(state / "host.log") << "host 1: stopping\n";
  run = zevaved({"status"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, head + "; see " + (state / "host.log").string() + "\n");
}

// Another account that made the runtime folder first (an open folder of its
// own, or a link) is named as its owner, with the way out that needs no one
// else; no host is started, and the command says it at once.
TEST_F(HostCommands, ARuntimeFolderOfAnotherAccountIsNamedAsTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another account";
  constexpr uid_t kNobody = 65534;
  const fs::path runtime = root / "run" / "zevaved";
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link" : "an open folder");
    fs::remove_all(runtime);
    fs::create_directories(runtime.parent_path());
    if (link) {
      fs::create_directory_symlink(elsewhere, runtime);
      ASSERT_EQ(::lchown(runtime.c_str(), kNobody, kNobody), 0);
    } else {
      fs::create_directories(runtime);
      fs::permissions(runtime, fs::perms::all, fs::perm_options::replace);
      ASSERT_EQ(::chown(runtime.c_str(), kNobody, kNobody), 0);
    }
    const auto began = std::chrono::steady_clock::now();
    ::Run run = zevaved({"library", "list"});
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "zevaved: invalid input: could not reach the zevaved host for profile default (runtime "
                       "directory is not private to this user: " + runtime.string() +
                       " belongs to another account (uid 65534); set XDG_RUNTIME_DIR to a private folder of your "
                       "own)\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(state / "host.log")));
  }
  fs::remove(runtime);
}

// The host's log, which a command that starts a host appends the host's
// errors to, is opened without blocking and only as a regular file of the
// state folder: a pipe there, or a link (to /dev/zero, to nothing), is
// named at once and no host is started on it; a folder or a file this user
// may not write leaves the host without its log, as before.
TEST_F(HostCommands, AHostLogThatIsNoRegularFileIsNamedAtOnceAndNeverWaitedOn) {
  fs::create_directories(state);
  fs::permissions(state, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path log = state / "host.log";
  const std::string head =
      "zevaved: invalid input: could not reach the zevaved host for profile default (" + log.string() + ": ";
  const std::string link = "a symbolic link, not followed)\n";
  const std::map<std::string, std::optional<std::string>> refused{
      {"a pipe", head + "a special file (a pipe, socket or device), not written)\n"},
      {"a link to /dev/zero", head + link},
      {"a folder", std::nullopt},
      {"a link to nothing", head + link},
      {"an unreadable file", ::geteuid() == 0 ? std::optional<std::string>(head + link) : std::nullopt},
      {"a file over the limit", std::nullopt},
  };
  for (const auto& kind : zevaved_testsupport::outside_kinds(100'000)) {
    SCOPED_TRACE(kind.name);
    kind.plant(log);
    for (const Args& command : {Args{"library", "list"}, Args{"rpc", "service.stop"}}) {
      const auto began = std::chrono::steady_clock::now();
      auto run = zevaved_testsupport::unless_held_by(log, [&] { return zevaved(command); });
      ASSERT_TRUE(run) << show(command) << " waited on the log";
      EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
      if (const auto& refusal = refused.at(kind.name)) {
        // It lasts until someone removes it: never busy.
        EXPECT_EQ(run->status, 2) << show(command);
        EXPECT_EQ(run->err, *refusal) << show(command);
      } else {
        EXPECT_EQ(run->status, 0) << show(command) << run->err;
      }
      for (pid_t pid : children) stop(pid);
      children.clear();
    }
    zevaved_testsupport::unplant(log);
  }
}

// The command typed right after `rpc service.stop` may reach the stopping
// host: it waits for that host to go and is answered by a new one, never
// cut off by the host that is ending.
TEST_F(HostCommands, TheCommandAfterAStopWaitsForTheNextHost) {
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ::Run stopped = zevaved({"rpc", "service.stop"});
    ASSERT_EQ(stopped.status, 0) << stopped.err;
    ::Run listed = zevaved({"library", "list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
  }
}

TEST_F(HostCommands, UnknownWordsAreRefusedAfterReachingTheHost) {
  ::Run run = zevaved({"auth", "frobnicate"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "zevaved: invalid input: there is no command \"zevaved auth frobnicate\". Run `zevaved help` to see what "
            "zevaved can do.\n");
  EXPECT_EQ(children.size(), 1u);
}

TEST_F(HostCommands, AHostForAnotherLibraryHomeIsRefused) {
  pid_t host = spawn({"serve"}, "serve");
  (void)connect_welcomed();
  // The record now pins another home than the one the running host manages.
  fs::create_directories(root / "other");
  std::ofstream(state / "profile.json", std::ios::trunc)
      << "{\n  \"issuer\": \"https://zevaved.example\",\n  \"libraryHome\": \"" << (root / "other").string()
      << "\"\n}";
  ::Run run = run_zevaved({"status"});
  EXPECT_EQ(run.status, 7);
  EXPECT_EQ(run.err, "zevaved: incompatible state: the running zevaved host (version 0.1.1) manages " + home.string() +
                         ", not " + (root / "other").string() +
                         "; restart it (`zevaved service restart`, or quit the app) and try again\n");
  stop(host);
}

// The host of one profile answering where another profile's commands look
// (its socket linked into the other's place) is refused by name: a command
// of profile "work" never runs against profile "default"'s host, though both
// manage one library home.
TEST_F(HostCommands, AHostOfAnotherProfileAtTheEndpointIsRefused) {
  pid_t host = spawn({"serve"}, "serve");
  (void)connect_welcomed();
  const fs::path work = home / ".local/state/zevaved/work";
  fs::create_directories(work);
  std::ofstream(work / "profile.json") << R"({"issuer": "https://zevaved.example"})";
  auto profile = zevaved_host::Profile::for_user("work");
  ASSERT_TRUE(profile);
  auto place = profile->endpoint();
  ASSERT_TRUE(place) << place.error().text();
  fs::create_symlink(endpoint(), *place);
  for (const Args& command : {Args{"--profile", "work", "library", "list"}, Args{"--profile", "work", "status"}}) {
    ::Run run = run_zevaved(command);
    EXPECT_EQ(run.status, 7) << show(command);
    EXPECT_EQ(run.err, "zevaved: incompatible state: the host at this endpoint serves another profile\n") << show(command);
  }
  stop(host);
}

TEST_F(HostCommands, ProfileLibraryHomeChangesOnlyWhileNoHostRuns) {
  fs::create_directories(root / "lib");
  ::Run set = run_zevaved({"profile", "library-home", (root / "lib").string()});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "Library home for default: " + (root / "lib").string() + "\n");

  pid_t host = spawn({"serve"}, "serve");
  auto [fd, welcome] = connect_welcomed();
  EXPECT_EQ(welcome.find("libraryHome")->as_string(), (root / "lib").string());
  ::Run refused = run_zevaved({"profile", "library-home", "--reset"});
  EXPECT_EQ(refused.status, 5);
  EXPECT_EQ(refused.err,
            "zevaved: busy: a zevaved host is running for this profile; stop it first (`zevaved rpc service.stop`)\n");
  stop(host);

  ::Run reset = run_zevaved({"profile", "library-home", "--json"});
  EXPECT_EQ(reset.status, 0) << reset.err;
  EXPECT_EQ(reset.out, R"({"ok":true,"result":{"libraryHome":")" + home.string() +
                           R"("},"schema":"zevaved.cli.preview.v0"})" "\n");
}

// A pipe where the profile's record belongs is the record unusable, one
// refusal naming it, whichever command reads the record and whichever of its
// reads meets it: invalid input, as the issuer's resolution, which reads it
// first, says; and no command waits on the pipe.
TEST_F(HostCommands, APipeInPlaceOfTheProfileRecordIsOneRefusalForEveryCommand) {
  fs::create_directories(state);
  fs::create_directories(root / "lib");
  const fs::path record = state / "profile.json";
  ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
  const std::string refusal =
      "zevaved: invalid input: " + record.string() + ": a special file (a pipe, socket or device), not read\n";
  const std::string lib = (root / "lib").string();
  const Args commands[] = {
      {"status"},
      {"library", "list"},
      {"library", "list", "--library-home", lib},
      {"rpc", "status.snapshot"},
      {"groups", "list"},
      {"auth", "status"},
      {"serve", "--temporary"},
      {"serve", "--library-home", lib},
      {"profile", "library-home", lib},
      {"profile", "library-home", "--reset"},
  };
  for (const Args& command : commands) {
    auto run = zevaved_testsupport::unless_held_by(record, [&] { return run_zevaved(command); });
    ASSERT_TRUE(run) << show(command) << " waited on the pipe";
    EXPECT_EQ(run->status, 2) << show(command);
    EXPECT_EQ(run->err, refusal) << show(command);
  }
  EXPECT_TRUE(children.empty());
}

// The record replaced by a pipe and back again, over and over, while
// commands read it: a command that meets the pipe says so as invalid input
// even when the first of its two reads still found the record, and one that
// meets the record both times is refused for the other library home it asks.
TEST_F(HostCommands, ARecordTurnedIntoAPipeBetweenItsReadsIsToldAlike) {
  fs::create_directories(state);
  fs::create_directories(root / "lib");
  fs::create_directories(root / "other");
  const fs::path record = state / "profile.json";
  const std::string text = "{\n  \"issuer\": \"https://zevaved.example\",\n  \"libraryHome\": \"" +
                           (root / "lib").string() + "\"\n}";
  std::ofstream(record) << text;
  const std::string pipe = "zevaved: invalid input: " + record.string() +
                           ": a special file (a pipe, socket or device), not read\n";
  const std::string other = "zevaved: incompatible state: profile default manages the library home " +
                            (root / "lib").string() + ", not " + (root / "other").string() +
                            "; change it with `zevaved profile library-home <dir>` or use another --profile\n";
  std::atomic<bool> done{false};
  const fs::path kept = root / "record";
  std::ofstream(kept) << text;
  std::thread swapper([&] {
    const fs::path file = state / "swap-record", fifo = state / "swap-pipe";
    while (!done) {
      ::link(kept.c_str(), file.c_str());
      ::rename(file.c_str(), record.c_str());
      ::mkfifo(fifo.c_str(), 0600);
      ::rename(fifo.c_str(), record.c_str());
    }
  });
  std::map<std::string, int> seen;
  for (int i = 0; i < 40; ++i) {
    ::Run run = run_zevaved({"library", "list", "--library-home", (root / "other").string()});
    if (run.err == pipe) EXPECT_EQ(run.status, 2);
    else if (run.err == other) EXPECT_EQ(run.status, 7);
    else ADD_FAILURE() << run.status << " " << run.err;
    ++seen[run.err];
  }
  done = true;
  swapper.join();
  // Both outcomes met: the swapping reached the reads.
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_TRUE(children.empty());
}

TEST_F(HostCommands, LibraryListAndShowRunAgainstTheProfilesHost) {
  ::Run empty = zevaved({"library", "list"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "No skills yet. zevaved looks in " + home.string() + "/.claude/skills, " + home.string() +
                           "/.codex/skills and " + home.string() + "/.agents/skills.\n");

  ::Run created = zevaved({"rpc", "library.create", R"({"name":"Release Notes","agents":["claude"]})"});
  ASSERT_EQ(created.status, 0) << created.err;
  const fs::path folder = home / ".agents/skills/release-notes";
  EXPECT_TRUE(fs::is_symlink(home / ".claude/skills/release-notes"));

  ::Run listed = zevaved({"library", "list"});
  EXPECT_EQ(listed.out, "Name           Agents  Where         Sync\n"
                        "release-notes  Claude  Your library  not synced\n"
                        "\n"
                        "1 skill. Details: zevaved library show <name>\n");
  ::Run shown = zevaved({"library", "show", "Release-Notes"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("  Files: SKILL.md\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("To sync it (after zevaved auth login): zevaved sync enroll " + (home / ".agents/skills").string() +
                           " release-notes\n"),
            std::string::npos)
      << shown.out;
  ::Run missing = zevaved({"library", "show", "nothing"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "zevaved: invalid input: no skill named \"nothing\". See every skill with `zevaved library list`.\n");

  // A folder named like an option is named after "--", and its enroll hint
  // puts "--" first too.
  fs::create_directories(home / ".agents/skills/--json");
  std::ofstream(home / ".agents/skills/--json/SKILL.md") << "---\nname: dashes\ndescription: Named oddly.\n---\nBody\n";
  ::Run dashes = zevaved({"library", "show", "--", "--json"});
  EXPECT_EQ(dashes.status, 0) << dashes.err;
  EXPECT_TRUE(dashes.out.starts_with("dashes\n")) << dashes.out;
  EXPECT_NE(dashes.out.find("zevaved sync enroll -- " + (home / ".agents/skills").string() + " --json\n"),
            std::string::npos)
      << dashes.out;
}

// A home inside a folder that others may enter but not list (mode 0711, as
// on shared machines): its owner only passes through that folder, which needs
// no permission to read it, so every command works there, the host's state,
// runtime folder, socket and lock included. Root passes every mode, so the
// commands run as an unprivileged user (nobody's ids, by number: no account
// entry is needed).
TEST_F(HostCommands, CommandsWorkInAHomeInsideAFolderOthersMayEnterButNotList) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root, to lay out a home for another user inside a folder that user may not list";
  constexpr uid_t kUser = 65534;
  constexpr gid_t kGroup = 65534;
  const std::string setpriv = "/usr/bin/setpriv";
  ASSERT_TRUE(fs::exists(setpriv)) << "scripts/setup.sh installs util-linux, which holds setpriv";

  // The program is copied into the folder, so that the user may run it
  // wherever the build tree lies.
  const fs::path program = root / "bin" / "zevaved";
  fs::create_directories(program.parent_path());
  fs::copy_file(ZEVAVED_BINARY, program);
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  const fs::path skills = home / ".agents/skills";
  zevaved_testsupport::write_file(skills / "notes/SKILL.md", "---\nname: notes\ndescription: Notes.\n---\nHello.\n");
  set_env("XDG_CONFIG_HOME", (home / ".config").string());
  for (const fs::path& mine : {home, root / "run"}) {
    ASSERT_EQ(::lchown(mine.c_str(), kUser, kGroup), 0);
    for (const auto& entry : fs::recursive_directory_iterator(mine))
      ASSERT_EQ(::lchown(entry.path().c_str(), kUser, kGroup), 0) << entry.path();
  }
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);

  struct Case {
    Args args;
    std::string says;  // a line of what it prints
  };
  const Case cases[] = {
      {{"library", "list"}, "notes "},
      {{"library", "show", "notes"}, "  Files: SKILL.md\n"},
      {{"validate", (skills / "notes").string()}, "valid zevaved.bundle.v1: 1 files"},
      {{"rpc", "library.create", R"({"name":"Release Notes","agents":["claude"]})"},
       "/.agents/skills/release-notes\""},
      {{"library", "list"}, "release-notes "},
      {{"library", "scan", skills.string(), "--state", (home / "engine").string()}, "unadopted    notes "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.args));
    Args args{"--reuid=" + std::to_string(kUser), "--regid=" + std::to_string(kGroup), "--clear-groups", "--",
              program.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ::Run run = run_program(setpriv, args);
    adopt_orphans();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
  }
  struct stat made {};
  ASSERT_EQ(::lstat((skills / "release-notes/SKILL.md").c_str(), &made), 0);
  EXPECT_EQ(made.st_uid, kUser);
}

// A folder whose SKILL.md is a link to a file of another name, a pipe or a
// link to a device is no skill: `library list` says why in a note and
// `library show` of its name says why it is not listed. The pipe is never
// opened and the linked file's folder never listed.
TEST_F(HostCommands, LibraryListAndShowSayWhyAFolderIsNoSkill) {
  const fs::path skills = fs::canonical(home) / ".agents/skills";
  std::ofstream(fs::path(home) / "config") << "---\nname: private\ndescription: d\n---\n";
  fs::create_directories(skills / "planted");
  fs::create_symlink(fs::path(home) / "config", skills / "planted/SKILL.md");
  fs::create_directories(skills / "pipe");
  ASSERT_EQ(::mkfifo((skills / "pipe/SKILL.md").c_str(), 0600), 0);
  fs::create_directories(skills / "zero");
  fs::create_symlink("/dev/zero", skills / "zero/SKILL.md");
  const std::string special = "SKILL.md is a special file (a pipe, socket or device) and is not read";
  const std::string linked_special = "SKILL.md is a link to a special file (a pipe, socket or device) and is not read";
  const std::string other_file = "SKILL.md is a link to a file not named SKILL.md and is not followed";
  const std::string notes = "Note: " + (skills / "pipe").string() + ": " + special + "\n" +
                            "Note: " + (skills / "planted").string() + ": " + other_file + "\n" +
                            "Note: " + (skills / "zero").string() + ": " + linked_special + "\n";
  // With no skill at all, the folders left out are named all the same.
  ::Run none = zevaved({"library", "list"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "No skills yet. zevaved looks in " + home.string() + "/.claude/skills, " + home.string() +
                          "/.codex/skills and " + home.string() + "/.agents/skills.\n" + notes);

  ::Run created = zevaved({"rpc", "library.create", R"({"name":"notes","agents":["codex"]})"});
  ASSERT_EQ(created.status, 0) << created.err;
  ::Run listed = zevaved({"library", "list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "Name   Agents  Where         Sync\n"
                        "notes  Codex   Your library  not synced\n"
                        "\n"
                        "1 skill. Details: zevaved library show <name>\n" + notes);

  const std::pair<const char*, std::string> shown[] = {
      {"planted", (skills / "planted").string() + ": " + other_file},
      {"PIPE", (skills / "pipe").string() + ": " + special},
      {"zero", (skills / "zero").string() + ": " + linked_special},
  };
  for (const auto& [name, warning] : shown) {
    ::Run show = zevaved({"library", "show", name});
    EXPECT_EQ(show.status, 2) << name;
    EXPECT_EQ(show.err, std::string("zevaved: invalid input: no skill named \"") + name +
                            "\". See every skill with `zevaved library list`. Not listed: " + warning + "\n");
  }
  ::Run missing = zevaved({"library", "show", "config"});
  EXPECT_EQ(missing.err,
            "zevaved: invalid input: no skill named \"config\". See every skill with `zevaved library list`.\n");
}

// A pipe in the place of Codex's configuration is named and never opened for
// reading: the listing answers, and so does every library call after it,
// which a listing waiting on the pipe would hold behind the host's state
// lock. Each command is bounded, so that a host held by the pipe fails the
// test rather than the run.
TEST_F(HostCommands, APipeInPlaceOfAnAgentsConfigurationHoldsNoLibraryCall) {
  ::Run created = zevaved({"rpc", "library.create", R"({"name":"notes","agents":["codex"]})"});
  ASSERT_EQ(created.status, 0) << created.err;
  auto skill = json::parse(created.out);
  ASSERT_TRUE(skill && skill->find("id")) << created.out;
  const std::string id = skill->find("id")->as_string();
  const fs::path config = home / ".codex/config.toml";
  fs::remove(config);
  ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);

  auto listed = zevaved_testsupport::unless_held_by(config, [&] { return zevaved({"library", "list"}); });
  ASSERT_TRUE(listed) << "library list waited on the pipe";
  EXPECT_EQ(listed->status, 0) << listed->err;
  EXPECT_NE(listed->out.find("Note: " + config.string() + ": a special file (a pipe, socket or device), not read\n"),
            std::string::npos)
      << listed->out;
  auto read = zevaved_testsupport::unless_held_by(
      config, [&] { return zevaved({"rpc", "library.read", R"({"id":")" + id + R"("})"}); });
  ASSERT_TRUE(read) << "library.read waited behind the pipe";
  EXPECT_EQ(read->status, 0) << read->err;
  EXPECT_NE(read->out.find("name: notes"), std::string::npos) << read->out;
}

// `library show` names a skill's pipe, link to a device and link to nothing
// in its Files line, each with why it was not read, beside the files it
// read; the pipe is never opened, so the command answers.
TEST_F(HostCommands, LibraryShowNamesSpecialFilesAndLinksToNothing) {
  ::Run created = zevaved({"rpc", "library.create", R"({"name":"notes","agents":["codex"]})"});
  ASSERT_EQ(created.status, 0) << created.err;
  const fs::path folder = home / ".agents/skills/notes";
  std::ofstream(folder / "tips.md") << "tips";
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", folder / "null");
  fs::create_symlink(folder / "nowhere.md", folder / "gone.md");

  ::Run shown = zevaved({"library", "show", "notes"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("  Files: SKILL.md, gone.md (unreadable: a link to nothing), null (unreadable: a link to a "
                           "special file (a pipe, socket or device)), pipe (unreadable: a special file (a pipe, socket "
                           "or device), not a regular file), tips.md\n"),
            std::string::npos)
      << shown.out;
}

// Every failure a host-served command prints names one category, the one
// that fits the fault; a host that cannot open its state folder is reported
// with its own error as soon as it has exited, not after the whole wait.
TEST_F(HostCommands, FailuresNameOneCategoryAndAHostThatEndsAtStartIsReportedAtOnce) {
  ::Run created = zevaved({"rpc", "library.create", R"({"name":"notes","agents":["claude"]})"});
  ASSERT_EQ(created.status, 0) << created.err;
  const std::string id = json::parse(created.out)->find("id")->as_string();
  ::Run renamed = zevaved({"rpc", "library.rename", R"({"id":")" + id + R"(","name":".."})"});
  EXPECT_EQ(renamed.status, 2);
  EXPECT_TRUE(renamed.err.starts_with("zevaved: invalid input: ")) << renamed.err;
  EXPECT_EQ(renamed.err.find("invalid input: invalid input"), std::string::npos) << renamed.err;
  for (pid_t pid : children) stop(pid);
  children.clear();

  const std::string file = (fs::canonical(state) / "state.sqlite3").string();
  const std::string log = (state / "host.log").string();
  struct Case {
    const char* name;
    std::string bytes;  // what state.sqlite3 is made to hold
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"not a database", std::string(4096, 'x'), 4,
       "zevaved: recovery required: the zevaved host for profile default could not start: the state database " +
           file + " is damaged (file is not a database); restore the file from a backup, or move the folder aside "
           "to start an empty library (nothing was changed); see " + log + "\n"},
      {"emptied", "", 4,
       "zevaved: recovery required: the zevaved host for profile default could not start: the state database " +
           file + " holds no records, but its folder was in use before, and the library's roots, skills, snapshots "
           "and journals are recorded only there; restore the file from a backup, or move the folder aside to start "
           "an empty library (nothing was changed); see " + log + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    const auto began = std::chrono::steady_clock::now();
    ::Run run = zevaved({"library", "list"});
    // The host's own error, not the busy text of a wait that ran out (the
    // texts below prove which); the bound only catches a client that hangs
    // on, and leaves room for a sanitized start on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.error);
    EXPECT_EQ(read_file(file), c.bytes);
  }
}

// The state database and its log cut short while the host runs (a failing
// disk, a bad copy), then the host killed: the next host reports the damage
// at its start and makes no new state. The files stay as they were, and so
// does the edit history they describe.
TEST_F(HostCommands, AStateCutShortUnderARunningHostIsReportedNotReplaced) {
  ::Run created = zevaved({"rpc", "library.create", R"({"name":"notes","agents":["claude"]})"});
  ASSERT_EQ(created.status, 0) << created.err;
  const std::string id = json::parse(created.out)->find("id")->as_string();
  ::Run read = zevaved({"rpc", "library.read", R"({"id":")" + id + R"("})"});
  ASSERT_EQ(read.status, 0) << read.err;
  const std::string revision = json::parse(read.out)->find("revision")->as_string();
  ::Run saved = zevaved({"rpc", "library.save", R"({"id":")" + id + R"(","expectedRevision":")" + revision +
                                                    R"(","text":"---\nname: notes\ndescription: Mine.\n---\nEdited.\n"})"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  ASSERT_EQ(children.size(), 1u);
  ASSERT_TRUE(fs::is_directory(state / "library/history" / id));

  const fs::path file = fs::canonical(state) / "state.sqlite3";
  const fs::path log = file.string() + "-wal";
  for (const fs::path& cut : {file, log}) {
    ASSERT_GT(fs::file_size(cut), 1000u) << cut;
    fs::resize_file(cut, 1000);
  }
  const std::string file_bytes = read_file(file), log_bytes = read_file(log);
  stop(children.front(), SIGKILL);

  ::Run listed = zevaved({"library", "list"});
  EXPECT_EQ(listed.status, 4);
  EXPECT_EQ(listed.out, "");
  EXPECT_TRUE(listed.err.starts_with("zevaved: recovery required: the zevaved host for profile default could not "
                                     "start: the state database " + file.string() + " "))
      << listed.err;
  EXPECT_TRUE(listed.err.ends_with("; restore the file from a backup, or move the folder aside to start an empty "
                                   "library (nothing was changed); see " + (state / "host.log").string() + "\n"))
      << listed.err;
  EXPECT_EQ(read_file(file), file_bytes);
  EXPECT_EQ(read_file(log), log_bytes);
  EXPECT_FALSE(fs::is_empty(state / "library/history" / id));
}

TEST_F(HostCommands, ALibraryLargerThanAFrameIsListedWholeAndInOrder) {
  // 600 skills whose records are about 3.3 KB: two frames' worth. Large
  // records rather than many keep the host's adoption of them quick.
  constexpr int kSkills = 600;
  const std::string description(3000, 'd');
  std::vector<std::string> names;
  for (int i = 0; i < kSkills; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "skill-%04d", i);
    names.emplace_back(name);
    const fs::path folder = home / ".agents/skills" / name;
    fs::create_directories(folder);
    std::ofstream(folder / "SKILL.md") << "---\nname: " << name << "\ndescription: " << description << "\n---\n";
  }

  ::Run listed = zevaved({"library", "list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::istringstream lines(listed.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_TRUE(line.starts_with("Name  ")) << line;
  for (const auto& name : names) {
    std::getline(lines, line);
    ASSERT_EQ(line.substr(0, name.size() + 1), name + " ") << line;
  }
  EXPECT_TRUE(listed.out.ends_with("\n600 skills. Details: zevaved library show <name>\n"));

  ::Run as_json = zevaved({"library", "list", "--json"});
  ASSERT_EQ(as_json.status, 0) << as_json.err;
  auto parsed = json::parse(as_json.out);
  ASSERT_TRUE(parsed);
  const json::Value& result = *parsed->find("result");
  std::vector<std::string> keys;
  for (const auto& m : result.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"libraryHome", "projects", "skills", "warningCount", "warnings"}));
  const auto& skills = result.find("skills")->as_array();
  ASSERT_EQ(skills.size(), names.size());
  std::set<std::string> ids;
  for (std::size_t i = 0; i < skills.size(); ++i) {
    EXPECT_EQ(skills[i].find("name")->as_string(), names[i]);
    ids.insert(skills[i].find("id")->as_string());
  }
  EXPECT_EQ(ids.size(), names.size());

  ::Run shown = zevaved({"library", "show", "skill-0599"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_TRUE(shown.out.starts_with("skill-0599\n")) << shown.out.substr(0, 200);

  const std::string before_last = skills[kSkills - 2].find("id")->as_string();
  const std::string bad_limit = "zevaved: invalid input: limit must be a whole number from 1 to 5000\n";
  struct Case {
    std::string params;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {R"({"after":"nope"})", 2, "", "zevaved: invalid input: after: no skill nope; list again from the start\n"},
      {R"({"limit":0})", 2, "", bad_limit},
      {R"({"limit":5001})", 2, "", bad_limit},
      {R"({"after":")" + before_last + R"(","limit":1})", 0, "skill-0599", ""},
  };
  for (const auto& c : cases) {
    ::Run run = zevaved({"rpc", "library.list", c.params});
    EXPECT_EQ(run.status, c.status) << c.params;
    EXPECT_EQ(run.err, c.err) << c.params;
    if (c.status != 0) continue;
    auto page = json::parse(run.out);
    ASSERT_TRUE(page) << run.out.substr(0, 200);
    ASSERT_EQ(page->find("skills")->as_array().size(), 1u);
    EXPECT_EQ(page->find("skills")->as_array()[0].find("name")->as_string(), c.out);
    EXPECT_TRUE(page->find("next")->is_null());
  }
  // A whole-limit page still fits in a frame: it ends early with a `next`.
  ::Run full = zevaved({"rpc", "library.list", R"({"limit":5000})"});
  ASSERT_EQ(full.status, 0) << full.err;
  auto page = json::parse(full.out);
  ASSERT_TRUE(page);
  EXPECT_LT(page->find("skills")->as_array().size(), std::size_t{kSkills});
  EXPECT_TRUE(page->find("next")->is_string());
}

}  // namespace

TEST_F(HostCommands, SnapshotShowsTheCredentialTheKeyringHolds) {
  auto on_path = [](const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
  };
  if (!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon"))
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed (scripts/setup.sh installs them)";
  namespace credentials = zevaved_host::credentials;
  credentials::Issued issued;
  issued.account_id = "11111111-1111-4111-8111-111111111111";
  issued.device_id = "22222222-2222-4222-8222-222222222222";
  issued.access_token = std::string(40, 'a');
  issued.refresh_token = std::string(40, 'r');
  issued.token_type = "Bearer";
  issued.expires_in = 600;
  issued.refresh_expires_at = "2099-01-01T00:00:00Z";
  issued.family_expires_at = "2099-01-01T00:00:00Z";
  issued.scopes = {"account:read", "skills:read"};
  issued.audience = "https://zevaved.example/api/native/v1";
  const credentials::Identity ann{issued.account_id, "Ann", "active"};
  const auto ready = credentials::Stored::ready("https://zevaved.example", "ybaqgge-iexm-oglll-x8", issued, ann);
  struct Case {
    const char* name;
    std::string document;
    std::string account;  // the snapshot's account object
  };
  const Case cases[] = {
      {"a ready document", ready.to_bytes(),
       R"({"account":{"accountId":"11111111-1111-4111-8111-111111111111","displayName":"Ann","status":"active"},)"
       R"("cleanupUnconfirmed":false,"deviceId":"22222222-2222-4222-8222-222222222222",)"
       R"("scopes":["account:read","skills:read"],"signInRequired":false,"signedIn":true,)"
       R"("vault":"Secret Service keyring","vaultEmpty":null,"vaultError":null,"vaultInitialized":true})"},
      {"another issuer's document",
       credentials::Stored::ready("https://other.example", "c", issued, ann).to_bytes(),
       R"({"account":null,"cleanupUnconfirmed":false,"deviceId":null,"scopes":[],"signInRequired":false,)"
       R"("signedIn":false,"vault":"Secret Service keyring","vaultEmpty":null,"vaultError":"issuer mismatch",)"
       R"("vaultInitialized":true})"},
      {"a consuming document", credentials::Stored::consuming(ready).to_bytes(),
       R"({"account":null,"cleanupUnconfirmed":true,"deviceId":null,"scopes":[],"signInRequired":true,)"
       R"("signedIn":false,"vault":"Secret Service keyring","vaultEmpty":null,"vaultError":null,)"
       R"("vaultInitialized":true})"},
  };
  for (const char* v : {"XDG_DATA_HOME", "XDG_CACHE_HOME"}) set_env(v, std::nullopt);
  fs::create_directories(state);
  std::ofstream(state / "profile.json") << R"({"issuer": "https://zevaved.example"})";
  for (const auto& c : cases) {
    zevaved_testsupport::PrivateBus bus(true);
    ASSERT_FALSE(bus.address().empty()) << bus.reason();
    set_env("DBUS_SESSION_BUS_ADDRESS", bus.address());
    ASSERT_TRUE(zevaved_host::vault::for_profile("default", state)->save(c.document)) << c.name;
    ::Run snapshot = zevaved({"rpc", "status.snapshot"});
    ASSERT_EQ(snapshot.status, 0) << c.name << ": " << snapshot.err;
    auto parsed = json::parse(snapshot.out);
    ASSERT_TRUE(parsed) << snapshot.out;
    EXPECT_EQ(json::write(*parsed->find("account")), c.account) << c.name;
    // The host is stopped before its bus goes away.
    (void)zevaved({"rpc", "service.stop"});
    const auto hosts = children;
    for (pid_t pid : hosts) EXPECT_GE(wait_exit(pid, 30s), 0) << c.name;
  }
}

TEST_F(HostCommands, ThePauseOutlastsARestartAndSyncVerbsRefuseBadIds) {
  struct Step {
    Args args;
    int status;
    std::string out;
    std::string err;
  };
  const Step before_restart[] = {
      {{"sync", "pause"}, 0, "Sync paused.\n", ""},
      {{"sync", "once"}, 5, "", "zevaved: busy: sync is paused; resume it first: zevaved sync resume\n"},
      {{"sync", "stop", "a/b"}, 2, "", "zevaved: invalid input: invalid skill id\n"},
      {{"sync", "install", "abc", "--into", "/r"}, 2, "", "zevaved: invalid input: --name <folder> is required\n"},
      {{"sync", "retain", "op"}, 8, "", "zevaved: sign-in required: sign in to use sync\n"},
  };
  for (const auto& s : before_restart) {
    ::Run run = zevaved(s.args);
    EXPECT_EQ(run.status, s.status) << show(s.args);
    EXPECT_EQ(run.out, s.out) << show(s.args);
    EXPECT_EQ(run.err, s.err) << show(s.args);
  }
  const auto user_paused = [&] {
    ::Run snapshot = zevaved({"rpc", "status.snapshot"});
    auto parsed = json::parse(snapshot.out);
    EXPECT_TRUE(parsed) << snapshot.out << snapshot.err;
    return parsed ? json::write(*parsed->find("sync")->find("userPaused")) : std::string();
  };
  const auto restart = [&] {
    (void)zevaved({"rpc", "service.stop"});
    const auto hosts = children;
    for (pid_t pid : hosts) EXPECT_GE(wait_exit(pid, 30s), 0);
  };
  restart();
  EXPECT_EQ(user_paused(), "true");
  ::Run resumed = zevaved({"sync", "resume"});
  EXPECT_EQ(resumed.out, "Sync resumed.\n") << resumed.err;
  restart();
  EXPECT_EQ(user_paused(), "false");
  ::Run signed_out = zevaved({"sync", "once"});
  EXPECT_EQ(signed_out.err, "zevaved: sign-in required: sign in to sync: zevaved auth login\n");
}
