// The auth commands end to end against real hosts and the cloud stand-in:
// choosing and creating the passphrase vault, device-code sign-in, status,
// sign-out, interrupting a sign-in and resetting the store.
#include <signal.h>

#include <fstream>
#include <optional>

#include "cloud_harness.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/sync/partition.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/cloud_standin.h"
#include "zevaved_testsupport/private_bus.h"

namespace {

using namespace host_harness;

constexpr std::string_view kPass = "correct horse battery";

class AuthCommands : public CloudHostTest {
 protected:
  void SetUp() override {
    CloudHostTest::SetUp();
    std::ofstream(root / "passphrase") << kPass << "\n";
  }

  fs::path text_file(const std::string& name, const std::string& text) {
    std::ofstream(root / name) << text;
    return root / name;
  }

  // `auth vault passphrase`, then the vault created by `auth unlock`.
  void create_vault() {
    ASSERT_EQ(run({"auth", "vault", "passphrase"}).status, 0);
    ASSERT_EQ(run({"auth", "unlock", "--passphrase-fd", "3"}, {{3, root / "passphrase"}}).status, 0);
  }
  void control_opener(const std::string& control) {
    fs::create_directories(home / ".opener-standin");
    std::ofstream(home / ".opener-standin/control.json") << control;
  }
  std::string opener_runs() { return read_file(home / ".opener-standin/runs"); }
  // Whether the process has a handler of its own for `signal` (the caught
  // mask in its status file).
  static bool catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
  }
};

TEST_F(AuthCommands, PassphraseVaultDeviceSignInStatusAndSignOut) {
  EXPECT_EQ(run({"auth", "status"}).out, "Not signed in to " + standin->origin() + "\n");
  const std::vector<pid_t> first_host = children;
  const Ran chosen = run({"auth", "vault", "passphrase"});
  ASSERT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_EQ(chosen.out,
            "This profile now uses a passphrase vault. Create it with: zevaved auth unlock\nIt stays locked after the "
            "host stops or the machine restarts.\n");
  // The switch ended that host once it had answered.
  for (pid_t pid : first_host) EXPECT_EQ(wait_exit(pid, 30s), 0);

  const Ran created = run({"auth", "unlock", "--passphrase-fd", "3"}, {{3, root / "passphrase"}});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.out, "Passphrase vault created and unlocked.\n");

  auto [login, code] = start_device_login("login");
  ASSERT_TRUE(standin->decide_device(code, CloudStandIn::DeviceDecision::Approve));
  ASSERT_EQ(wait_exit(login, 30s), 0) << err_of("login");
  EXPECT_EQ(out_of("login"), "Signed in as Stand-in User on this device.\n");
  const std::string page = standin->origin() + "/native/device";
  EXPECT_EQ(err_of("login"), "Connecting this computer (laptop) to your zevaved account.\nTo sign in, open " + page +
                                 " in any browser and enter the code " + code + "\n(or open " + page + "?code=" +
                                 code + ")\nWaiting for approval…\n");

  const Ran status = run({"auth", "status"});
  EXPECT_TRUE(status.out.starts_with("Signed in to " + standin->origin() + " as Stand-in User (device "))
      << status.out;
  EXPECT_TRUE(status.out.ends_with("); credentials in passphrase vault\n")) << status.out;

  control_opener(R"({"follow": true})");
  const Ran upgrade = run({"auth", "upgrade"});
  ASSERT_EQ(upgrade.status, 0) << upgrade.err;
  EXPECT_EQ(upgrade.out, "Publishing added for Stand-in User on this device.\n");
  EXPECT_TRUE(upgrade.err.starts_with("Opened your browser. If it did not appear, open:\n" + standin->origin()))
      << upgrade.err;

  // A new host starts with the vault locked: signed out until unlocked.
  ASSERT_EQ(run({"rpc", "service.stop"}).status, 0);
  for (pid_t pid : std::vector<pid_t>(children)) EXPECT_EQ(wait_exit(pid, 30s), 0);
  EXPECT_EQ(run({"auth", "status"}).out, "Not signed in to " + standin->origin() + "\n");
  const Ran unlocked = run({"auth", "unlock", "--passphrase-fd", "3"}, {{3, root / "passphrase"}});
  EXPECT_EQ(unlocked.out, "Vault unlocked.\n") << unlocked.err;
  EXPECT_EQ(run({"auth", "status"}).out, status.out);

  const Ran out = run({"auth", "logout"});
  EXPECT_EQ(out.out, "Signed out. This device's session was revoked.\n");
  EXPECT_EQ(run({"auth", "status"}).out, "Not signed in to " + standin->origin() + "\n");

  // No secret is written anywhere in the state folder, the host's log
  // included: not the passphrase, the codes, nor any token the host sent.
  std::vector<std::string> secrets = {std::string(kPass), code};
  for (const auto& r : standin->requests()) {
    if (auto bearer = r.header("Authorization")) secrets.push_back(bearer->substr(7));
    auto body = json::parse(r.body);
    for (std::string_view key : {"deviceCode", "refreshToken", "code", "codeVerifier"})
      if (body && body->is_object() && body->find(key) && body->find(key)->is_string())
        secrets.push_back(body->find(key)->as_string());
  }
  for (const auto& entry : fs::recursive_directory_iterator(state)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = read_file(entry.path());
    for (const auto& secret : secrets) EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path();
  }
}

// The switch ends the host that answered it; the command returns only once
// the next host answers, so that the unlock typed right after it reaches a
// host with the passphrase vault, not the one that is stopping.
TEST_F(AuthCommands, UnlockRightAfterTheSwitchReachesTheNextHost) {
  ASSERT_EQ(run({"auth", "status"}).status, 0);
  const std::string outcomes[] = {"Passphrase vault created and unlocked.\n", "Vault unlocked.\n"};
  for (const auto& outcome : outcomes) {
    SCOPED_TRACE(outcome);
    const json::Value before = connect_welcomed().second;
    const pid_t chosen = spawn({"auth", "vault", "passphrase"}, "switch");
    ASSERT_EQ(wait_exit(chosen, 60s), 0) << err_of("switch");
    const json::Value after = connect_welcomed().second;
    ASSERT_TRUE(after.find("hostPid"));
    adopt(static_cast<pid_t>(*after.find("hostPid")->as_number().as_i64()));
    EXPECT_NE(json::write(*after.find("session")), json::write(*before.find("session")));
    const Ran unlocked = run({"auth", "unlock", "--passphrase-fd", "3"}, {{3, root / "passphrase"}});
    EXPECT_EQ(unlocked.status, 0) << unlocked.err;
    EXPECT_EQ(unlocked.out, outcome) << unlocked.err;
  }
}

TEST_F(AuthCommands, BrowserSignInHandsTheAddressToTheOpener) {
  create_vault();
  struct Case {
    std::string name, control;
    bool no_browser;
    std::string lead;
  };
  const std::vector<Case> cases = {
      {"opened", R"({"follow": true})", false, "Opened your browser. If it did not appear, open:\n"},
      {"opener failed", R"({"follow": true, "exit": 1})", false, "Open this address to sign in:\n"},
      {"--no-browser", R"({"follow": true})", true, "Open this address to sign in:\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control_opener(c.control);
    fs::remove(home / ".opener-standin/runs");
    std::vector<std::string> args = {"auth", "login", "--device-name", "laptop"};
    if (c.no_browser) args.push_back("--no-browser");
    const pid_t login = spawn(args, c.name);
    const std::string prefix = standin->origin() + "/native/authorize?request=";
    std::string address;
    ASSERT_TRUE(eventually(
        [&] {
          const std::string err = err_of(c.name);
          const auto at = err.find(prefix);
          const auto end = err.find('\n', at);
          if (at == std::string::npos || end == std::string::npos) return false;
          address = err.substr(at, end - at);
          return true;
        },
        30s))
        << err_of(c.name);
    if (c.no_browser) {
      EXPECT_FALSE(fs::exists(home / ".opener-standin/runs"));
      // The person opens it by hand.
      ASSERT_EQ(std::system((std::string(ZEVAVED_OPENER_STANDIN_DIR) + "/xdg-open '" + address + "'").c_str()), 0);
    } else {
      EXPECT_TRUE(eventually([&] { return opener_runs() == "[\"" + address + "\"]\n"; }, 10s)) << opener_runs();
    }
    ASSERT_EQ(wait_exit(login, 30s), 0) << err_of(c.name);
    EXPECT_EQ(err_of(c.name), "Connecting this computer (laptop) to your zevaved account.\n" + c.lead + address +
                                  "\nWaiting for you to approve in the browser…\n");
    EXPECT_EQ(out_of(c.name), "Signed in as Stand-in User on this device.\n");
    ASSERT_EQ(run({"auth", "logout"}).status, 0);
  }
}

TEST_F(AuthCommands, AnInterruptCancelsTheWaitingSignIn) {
  create_vault();
  auto [login, code] = start_device_login("login");
  // The interrupt is taken over once the instructions are out.
  ASSERT_TRUE(eventually([&] { return catches(login, SIGINT); }, 30s));
  ::kill(login, SIGINT);
  EXPECT_EQ(wait_exit(login, 30s), 8);
  EXPECT_TRUE(err_of("login").ends_with("Sign-in cancelled. Run `zevaved auth login` to try again.\n"))
      << err_of("login");
  // An approval after the cancel signs nobody in.
  standin->decide_device(code, CloudStandIn::DeviceDecision::Approve);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(run({"auth", "status"}).out, "Not signed in to " + standin->origin() + "\n");
}

TEST_F(AuthCommands, TheKeyringKeepsTheSignInAcrossRestarts) {
  zevaved_testsupport::PrivateBus bus(true);
  ASSERT_FALSE(bus.address().empty()) << bus.reason();
  set_env("DBUS_SESSION_BUS_ADDRESS", bus.address());
  auto [login, code] = start_device_login("login");
  ASSERT_TRUE(standin->decide_device(code, CloudStandIn::DeviceDecision::Approve));
  ASSERT_EQ(wait_exit(login, 30s), 0) << err_of("login");
  const std::string signed_in = run({"auth", "status"}).out;
  EXPECT_TRUE(signed_in.ends_with("); credentials in Secret Service keyring\n")) << signed_in;

  ASSERT_EQ(run({"rpc", "service.stop"}).status, 0);
  for (pid_t pid : std::vector<pid_t>(children)) EXPECT_EQ(wait_exit(pid, 30s), 0);
  EXPECT_EQ(run({"auth", "status"}).out, signed_in);
  EXPECT_EQ(run({"auth", "logout"}).out, "Signed out. This device's session was revoked.\n");
  // The host is stopped before its bus goes away.
  (void)run({"rpc", "service.stop"});
  for (pid_t pid : std::vector<pid_t>(children)) wait_exit(pid, 30s);
}

TEST_F(AuthCommands, TheSnapshotShowsTheAttachedAccountAndAnotherDevicesSyncData) {
  zevaved_testsupport::PrivateBus bus(true);
  ASSERT_FALSE(bus.address().empty()) << bus.reason();
  set_env("DBUS_SESSION_BUS_ADDRESS", bus.address());
  auto rpc = [&](const std::string& method) {
    const Ran r = run({"rpc", method});
    auto value = json::parse(r.out);
    EXPECT_TRUE(value) << r.out << r.err;
    return value ? *value : json::Value();
  };

  sign_in("first");
  const json::Value status = *rpc("auth.status").find("account");
  const std::string account = status.find("account")->find("accountId")->as_string();
  const json::Value attached = *rpc("status.snapshot").find("sync")->find("attached");
  EXPECT_EQ(json::write(attached), R"({"accountID":")" + account + R"(","deviceID":")" +
                                       status.find("deviceId")->as_string() + R"("})");
  ASSERT_EQ(run({"auth", "logout"}).status, 0);
  EXPECT_TRUE(rpc("status.snapshot").find("sync")->find("attached")->is_null());

  // The next account's sync data on this computer was made by another of
  // its devices: the host does not attach and asks for a device recovery.
  sign_in("second");
  const std::string second = rpc("auth.status").find("account")->find("account")->find("accountId")->as_string();
  ASSERT_EQ(run({"rpc", "service.stop"}).status, 0);
  for (pid_t pid : std::vector<pid_t>(children)) EXPECT_EQ(wait_exit(pid, 30s), 0);
  {
    auto engine = zevaved_core::Engine::open(state);
    ASSERT_TRUE(engine) << engine.error().text();
    const zevaved_core::sync::wire::Account other{second, "99999999-9999-4999-8999-999999999999"};
    ASSERT_TRUE(zevaved_core::sync::partition::Partition::create(standin->origin(), other).serialize(engine->db()));
  }
  const json::Value refused = rpc("status.snapshot");
  EXPECT_TRUE(refused.find("deviceRecoveryRequired")->as_bool());
  EXPECT_TRUE(refused.find("sync")->find("attached")->is_null());
  (void)run({"rpc", "service.stop"});
  for (pid_t pid : std::vector<pid_t>(children)) wait_exit(pid, 30s);
}

// Only the word resets the store: any other answer, or standard input that
// cannot be read (said in the system's words), leaves the vault as it was.
TEST_F(AuthCommands, VaultResetAsksForTheWordFirst) {
  struct Case {
    std::optional<std::string> input;  // none: standard input is a folder, which cannot be read
    std::string refusal;               // empty: confirmed
  };
  const std::string not_confirmed = "not confirmed; nothing was changed\n";
  const Case cases[] = {{"reset\n", not_confirmed},
                        {"\n", not_confirmed},
                        {"", not_confirmed},
                        {"RESETRESET\n", not_confirmed},
                        {std::string(10000, 'x'), not_confirmed},
                        {std::nullopt, "invalid input: Is a directory (os error 21)\n"},
                        {"  RESET \nmore\n", ""}};
  std::ofstream(state / "profile.json") << R"({"issuer": ")" << standin->origin() << R"(", "vault": "passphrase"})";
  ASSERT_EQ(run({"auth", "unlock", "--passphrase-fd", "3"}, {{3, root / "passphrase"}}).status, 0);
  const auto vault_initialized = [&] {
    return rpc("auth.status").find("account")->find("vaultInitialized")->as_bool();
  };
  ASSERT_TRUE(vault_initialized());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.value_or("(a folder)").substr(0, 20));
    const Ran reset = run({"auth", "vault", "reset"}, {{0, c.input ? text_file("answer", *c.input) : root}});
    EXPECT_TRUE(reset.err.starts_with("This deletes this profile's local credential store.")) << reset.err;
    if (c.refusal.empty()) {
      EXPECT_EQ(reset.status, 0) << reset.err;
      EXPECT_EQ(reset.out, "The local credential store was reset. Sign in again with: zevaved auth login\n");
      EXPECT_FALSE(vault_initialized());
    } else {
      EXPECT_EQ(reset.status, 2);
      EXPECT_TRUE(reset.err.ends_with(c.refusal)) << reset.err;
      EXPECT_TRUE(vault_initialized());
    }
  }
  const Ran json = run({"--json", "auth", "vault", "reset"});
  EXPECT_NE(json.out.find("auth vault reset asks for confirmation; it has no --json mode"), std::string::npos);
}

}  // namespace
