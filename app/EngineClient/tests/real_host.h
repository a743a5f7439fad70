#pragma once
// Running the real `zevaved serve` in tests: a private HOME, runtime folder
// and library per test, and the hosts the test started stopped at the end.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "ruroz_engine_client/engine_client.h"
#include "ruroz_engine_client/host_records.h"
#include "test_environment.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/helpers.h"

namespace real_host {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using zevaved_testsupport::eventually;
using zevaved_testsupport::read_file;

inline bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// One sandbox: call setUp() in init() and tearDown() in cleanup().
class Sandbox {
 public:
  void setUp() {
    char tmpl[] = "/tmp/rzc-XXXXXX";
    QVERIFY(::mkdtemp(tmpl));
    root = tmpl;
    home = root / "home";
    library = root / "library";
    fs::create_directories(home);
    fs::create_directories(library);
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    setEnv("HOME", home.string());
    setEnv("XDG_RUNTIME_DIR", (root / "run").string());
    setEnv("XDG_STATE_HOME", std::nullopt);
    setEnv("XDG_CONFIG_HOME", (root / "config").string());
  }

  void tearDown() {
    for (pid_t pid : pids) stop(pid);
    pids.clear();
    environment_.restore();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void setEnv(const std::string& name, const std::optional<std::string>& value) { environment_.set(name, value); }

  // Test-only variables the host reads; passed through the launcher, since a
  // host inherits nothing else.
  std::map<std::string, std::string> hostVariables() const {
    std::map<std::string, std::string> env{{"ZEVAVED_TEST_IDLE_TIMEOUT_MS", "20000"}};
    for (const auto& [k, v] : extraVariables) env[k] = v;
    return env;
  }

  ruroz::HostLauncher launcher(std::optional<std::string> build = "1.0-test",
                               std::optional<fs::path> libraryHome = std::nullopt,
                               std::string executable = ZEVAVED_BINARY) const {
    return ruroz::HostLauncher(std::move(executable), {"--library-home", libraryHome.value_or(library).string()},
                               hostVariables(), std::move(build));
  }

  ruroz::EngineClient::Configuration configuration(std::optional<ruroz::HostLauncher> l) const {
    auto profile = ruroz::HostProfile::forUser("default", home.string());
    ruroz::EngineClient::Configuration c{*profile};
    c.launcher = std::move(l);
    c.expectedLibraryHome = library.string();
    c.startTimeout = 20;
    c.requestTimeout = 60;
    return c;
  }

  // Remembers a host so that tearDown stops it.
  void track(const ruroz::EngineResult<ruroz::HostWelcome>& welcome) {
    if (welcome) pids.insert(static_cast<pid_t>(welcome->hostPID));
  }

  static void stop(pid_t pid) {
    if (!alive(pid)) return;
    ::kill(pid, SIGKILL);
    eventually([&] { return !alive(pid) || ::waitpid(pid, nullptr, WNOHANG) == pid; }, 5s);
  }

  // Points the profile at a loopback cloud origin with a passphrase vault;
  // call before the host starts.
  void useCloud(const std::string& origin) {
    const auto profile = configuration(std::nullopt).profile;
    fs::create_directories(profile.stateDirectory);
    std::ofstream(fs::path(profile.stateDirectory) / "profile.json")
        << "{\"issuer\": \"" << origin << "\", \"vault\": \"passphrase\"}";
    extraVariables["ZEVAVED_ALLOW_LOOPBACK_ISSUER"] = "1";
    extraVariables["ZEVAVED_TEST_SIGNIN_SECOND_MS"] = "20";
  }

  // A browser sign-in through the cloud origin, with curl as the browser;
  // empty on success, else what failed. The "publishing" grant adds the
  // publishing scope.
  std::string signIn(ruroz::EngineClient& client, std::string_view grant = "standard") {
    auto unlocked = client.call("vault.unlock", ruroz::JSONValue::object({{"passphrase", "correct horse battery"},
                                                                          {"create", true}}));
    if (client.welcome()) pids.insert(static_cast<pid_t>(client.welcome()->hostPID));
    if (!unlocked) return "vault.unlock: " + unlocked.error().message();
    auto attempt = client.beginSignIn("laptop", grant);
    if (!attempt || !attempt->authorizationUrl) return "auth.login.begin failed";
    const std::string browse = "curl -s -o /dev/null -L '" + *attempt->authorizationUrl + "'";
    if (std::system(browse.c_str()) != 0) return "the browser stand-in failed";
    std::optional<ruroz::HostLoginState> state;
    eventually(
        [&] {
          auto s = client.waitForSignIn(attempt->attemptId, 5);
          if (s && s->kind != ruroz::HostLoginState::Kind::pending) state = *s;
          return state.has_value();
        },
        30s);
    if (!state || state->kind != ruroz::HostLoginState::Kind::complete) return "the sign-in did not complete";
    return "";
  }

  // Another computer of the same cloud origin: its own HOME, state, vault
  // and library, its own host, signed in through the origin's browser
  // sign-in (the caller has the origin approve it for the account first).
  // None, with a warning, when its host did not start or sign in.
  std::unique_ptr<ruroz::EngineClient> otherDevice(const std::string& origin, const fs::path& otherLibrary) {
    const fs::path otherHome = root / "home-b";
    fs::create_directories(otherHome);
    fs::create_directories(otherLibrary);
    auto profile = ruroz::HostProfile::forUser("default", otherHome.string());
    if (!profile) return nullptr;
    ruroz::EngineClient::Configuration c{*profile};
    auto variables = hostVariables();
    variables["HOME"] = otherHome.string();
    variables["XDG_CONFIG_HOME"] = (root / "config-b").string();
    c.launcher = ruroz::HostLauncher(ZEVAVED_BINARY, {"--library-home", otherLibrary.string()}, variables, "1.0-test");
    c.expectedLibraryHome = otherLibrary.string();
    c.startTimeout = 20;
    c.requestTimeout = 60;
    fs::create_directories(profile->stateDirectory);
    std::ofstream(fs::path(profile->stateDirectory) / "profile.json")
        << "{\"issuer\": \"" << origin << "\", \"vault\": \"passphrase\"}";
    auto client = std::make_unique<ruroz::EngineClient>(c);
    track(client->connect());
    if (const std::string failed = signIn(*client); !failed.empty()) {
      qWarning("other device: %s", failed.c_str());
      return nullptr;
    }
    return client;
  }

  fs::path root, home, library;
  std::set<pid_t> pids;
  std::map<std::string, std::string> extraVariables;

 private:
  ruroz_test::EnvironmentChanges environment_;
};

}  // namespace real_host
