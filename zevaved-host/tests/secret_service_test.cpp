// The Secret Service store against a real gnome-keyring-daemon on a private
// session bus that each test starts (dbus-run-session) and stops.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "test_support.h"
#include "zevaved_host/credentials.h"
#include "zevaved_host/profile.h"
#include "zevaved_host/vault.h"
#include "zevaved_testsupport/private_bus.h"

namespace zevaved_host::vault::secret_service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using zevaved_testsupport::PrivateBus;

std::string outcome(const std::expected<void, credentials::VaultError>& r) { return r ? "ok" : r.error().text(); }
std::string outcome(const std::expected<std::optional<std::string>, credentials::VaultError>& r) {
  if (!r) return r.error().text();
  return *r ? "bytes:" + **r : "nothing";
}

const std::string kLocked = "secure storage is locked: the keyring is locked or not available in this session";
const std::string kAbsent =
    "no secure storage in this session: no Secret Service answers here; use `zevaved auth vault passphrase`";

bool tools_present() { return PrivateBus::tools_present(); }

class SecretServiceTest : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // The keyring daemon keeps its files below the sandbox's home.
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "DBUS_SESSION_BUS_ADDRESS"})
      set_env(v, std::nullopt);
    auto profile = Profile::for_user("default");
    ASSERT_TRUE(profile);
    state = profile->state_dir;
    fs::create_directories(state);
  }

  // Starts a private session and points this process at it.
  bool start(bool with_keyring) {
    bus.emplace(with_keyring);
    if (bus->address().empty()) {
      ADD_FAILURE() << bus->reason();
      return false;
    }
    set_env("DBUS_SESSION_BUS_ADDRESS", bus->address());
    return true;
  }

  // dbus-send on the private bus; true when it succeeded.
  static bool dbus_send(std::vector<std::string> args) {
    args.insert(args.begin(), {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets"});
    auto run = testing::run_tool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.status == 0;
  }

  fs::path state;
  std::optional<PrivateBus> bus;
};

#define NEED_TOOLS()                                                                                   \
  if (!tools_present())                                                                                \
  GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed (scripts/setup.sh installs them)"

TEST_F(SecretServiceTest, BinaryBytesRoundTripAndTheDesktopToolFindsTheItem) {
  NEED_TOOLS();
  ASSERT_TRUE(start(true));
  auto store = for_profile("default", state);
  EXPECT_EQ(store->describe(), "Secret Service keyring");
  EXPECT_TRUE(store->is_platform());
  EXPECT_EQ(outcome(store->load()), "nothing");
  EXPECT_EQ(outcome(store->clear()), "ok");

  const std::string bytes = std::string("tok\0en\xff\x01 with NUL", sizeof "tok\0en\xff\x01 with NUL" - 1);
  EXPECT_EQ(outcome(store->save(bytes)), "ok");
  EXPECT_EQ(outcome(store->save(bytes + "!")), "ok");
  // A store made afresh, and another program, see the one item.
  EXPECT_EQ(outcome(for_profile("default", state)->load()), "bytes:" + bytes + "!");
  auto lookup = testing::run_tool({"secret-tool", "lookup", "service", "zevaved.host.default", "account", "credential"});
  EXPECT_EQ(lookup.status, 0) << lookup.err;
  EXPECT_EQ(lookup.out, bytes + "!");
  auto search = testing::run_tool({"secret-tool", "search", "--all", "service", "zevaved.host.default"});
  EXPECT_EQ(search.status, 0) << search.err;
  EXPECT_NE(search.out.find("label = zevaved sign-in"), std::string::npos) << search.out;
  EXPECT_EQ(search.out.find("[/", search.out.find("[/") + 1), std::string::npos) << "one item: " << search.out;

  // The GitHub token is an item of its own; reset is clear.
  auto github = for_secret("default", state, "github");
  EXPECT_EQ(outcome(github->save("ghp")), "ok");
  EXPECT_EQ(outcome(store->reset()), "ok");
  EXPECT_EQ(outcome(store->load()), "nothing");
  EXPECT_EQ(outcome(github->load()), "bytes:ghp");
}

TEST_F(SecretServiceTest, LockedOrMissingCollectionFailsAtOnce) {
  NEED_TOOLS();
  struct Case {
    const char* name;
    std::vector<std::string> change;
    std::string expected;
  };
  const Case cases[] = {
      {"a locked collection",
       {"/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
        "array:objpath:/org/freedesktop/secrets/collection/login"},
       kLocked},
      {"no default collection",
       {"/org/freedesktop/secrets/collection/login", "org.freedesktop.Secret.Collection.Delete"},
       "secure storage is unavailable: no default keyring in this session"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(start(true)) << c.name;
    auto store = for_profile("default", state);
    ASSERT_EQ(outcome(store->save("x")), "ok") << c.name;
    ASSERT_TRUE(dbus_send(c.change)) << c.name;
    // Never a prompt: each call answers at once.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(store->load()), c.expected) << c.name;
    EXPECT_EQ(outcome(store->save("y")), c.expected) << c.name;
    EXPECT_EQ(outcome(store->clear()), c.expected) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.name;
  }
}

TEST_F(SecretServiceTest, NoSecretServiceInTheSessionIsAbsent) {
  NEED_TOOLS();
  auto expect_absent = [](const char* name) {
    Keyring store("zevaved.host.default", "zevaved sign-in");
    EXPECT_EQ(outcome(store.load()), kAbsent) << name;
    EXPECT_EQ(outcome(store.save("x")), kAbsent) << name;
    EXPECT_EQ(outcome(store.clear()), kAbsent) << name;
  };
  set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string());
  expect_absent("an address that leads nowhere");
  set_env("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  expect_absent("no address and no bus in the runtime folder");
  // A bus where nobody serves the name (it is only activatable here).
  ASSERT_TRUE(start(false));
  expect_absent("a bus without the keyring daemon");
}

TEST_F(SecretServiceTest, StateFoldersDifferingInCaseGetTwoItems) {
  NEED_TOOLS();
  ASSERT_TRUE(start(true));
  const fs::path upper = root / "State", lower = root / "state";
  fs::create_directories(upper);
  fs::create_directories(lower);
  auto a = for_profile("default", upper), b = for_profile("default", lower);
  ASSERT_EQ(outcome(a->save("upper")), "ok");
  ASSERT_EQ(outcome(b->save("lower")), "ok");
  EXPECT_EQ(outcome(a->load()), "bytes:upper");
  EXPECT_EQ(outcome(b->load()), "bytes:lower");
}

// A test that crashes never runs the bus's destructor: the session ends with
// the process anyway, or it would hold the test's output open and keep
// CTest waiting.
TEST(PrivateBus, EndsWithTheProcessThatMadeIt) {
  NEED_TOOLS();
  const auto answers = [](const std::string& address) {
    const std::string command = "dbus-send --bus='" + address +
                                "' --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId "
                                ">/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  };
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    // Left on purpose: the child ends as a crash would, with no destructor.
    auto* bus = new PrivateBus(false);
    const std::string line = bus->address() + "\n";
    const bool up = !bus->address().empty() && answers(bus->address());
    (void)::write(report[1], line.data(), line.size());
    ::_exit(up ? 0 : 1);
  }
  ::close(report[1]);
  std::string address;
  char buffer[512];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) address.append(buffer, std::size_t(n));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the bus did not come up: " << address;
  address.pop_back();
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (answers(address) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(answers(address)) << "the bus at " << address << " outlived the process that made it";
}

}  // namespace
}  // namespace zevaved_host::vault::secret_service
