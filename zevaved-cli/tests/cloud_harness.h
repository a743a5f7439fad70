// Real hosts signed in to the cloud stand-in: the profile names the
// stand-in as its issuer, commands run to their end with their output kept,
// the temporary hosts they start are adopted, and a device-code sign-in is
// approved by the test. Several devices can share one stand-in: each has
// its own HOME (state folder and library home), runtime and config folders
// and keyring (a private session bus), and the test switches between them.
#pragma once
#include <fstream>
#include <map>
#include <memory>

#include "host_harness.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/cloud_standin.h"
#include "zevaved_testsupport/private_bus.h"

namespace host_harness {

// A string member of an object; empty when there is none.
inline std::string str(const json::Value& value, std::string_view key) {
  const json::Value* member = value.is_object() ? value.find(key) : nullptr;
  return member && member->is_string() ? member->as_string() : std::string();
}

// A skill's files by their paths inside its folder.
using Files = std::map<std::string, std::string>;

// Every regular file below a folder, by its path inside it; nothing for a
// folder that is not there.
inline Files files_in(const fs::path& folder) {
  Files out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec))
    if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = read_file(e.path());
  return out;
}

// Writes each file below a folder, making its parents and replacing what
// was there.
inline void write_files(const fs::path& folder, const Files& files) {
  for (const auto& [path, bytes] : files) {
    fs::create_directories((folder / path).parent_path());
    std::ofstream(folder / path, std::ios::binary | std::ios::trunc) << bytes;
  }
}

class CloudHostTest : public HostTest {
 protected:
  using CloudStandIn = zevaved_testsupport::CloudStandIn;

  void SetUp() override {
    HostTest::SetUp();
    auto started = CloudStandIn::start();
    ASSERT_TRUE(started) << started.error();
    standin = std::move(*started);
    set_env("ZEVAVED_ALLOW_LOOPBACK_ISSUER", "1");
    set_env("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    set_env("ZEVAVED_TEST_SIGNIN_SECOND_MS", "20");
    set_env("PATH", std::string(ZEVAVED_OPENER_STANDIN_DIR) + ":" + std::getenv("PATH"));
    name_issuer();
  }

  struct Ran {
    int status;
    std::string out, err;
  };
  // Runs a command to its end; the hosts it starts are stopped in TearDown.
  Ran run(const std::vector<std::string>& args, const std::map<int, fs::path>& inputs = {}) {
    const std::string tag = "run" + std::to_string(++runs_);
    const pid_t pid = spawn(args, tag, inputs);
    const int status = wait_exit(pid, 60s);
    adopt_host();
    return {status, out_of(tag), err_of(tag)};
  }
  // A command that must succeed.
  Ran ok(const std::vector<std::string>& args) {
    Ran r = run(args);
    EXPECT_EQ(r.status, 0) << args[0] << " " << (args.size() > 1 ? args[1] : "") << ": " << r.out << r.err;
    return r;
  }
  // What `zevaved rpc` printed, parsed.
  json::Value rpc(const std::string& method, const std::string& params = "{}") {
    const Ran r = run({"rpc", method, params});
    auto value = json::parse(r.out);
    EXPECT_TRUE(value) << method << ": " << r.out << r.err;
    return value ? *value : json::Value();
  }
  // The result a `--json` command printed.
  json::Value result_of(const Ran& ran) {
    auto printed = json::parse(ran.out);
    const json::Value* result = printed && printed->is_object() ? printed->find("result") : nullptr;
    EXPECT_TRUE(result) << ran.out << ran.err;
    return result ? *result : json::Value();
  }
  // The review token a `--json` command printed.
  std::string token_of(const Ran& reviewed) {
    const std::string token = str(result_of(reviewed), "reviewToken");
    EXPECT_FALSE(token.empty()) << reviewed.out << reviewed.err;
    return token;
  }
  // Stops this device's host, if one runs, and waits for its end.
  void stop_host() {
    auto c = zevaved_host::unix::Connection::connect(endpoint());
    if (!c) return;
    auto welcome = zevaved_host::handshake(c->fd(), "cli");
    if (!welcome) return;
    const auto pid = static_cast<pid_t>(*welcome->find("welcome")->find("hostPid")->as_number().as_i64());
    (void)call(c->fd(), "service.stop");
    EXPECT_GE(wait_exit(pid, 30s), 0) << "the host did not stop";
  }
  void adopt_host() {
    auto c = zevaved_host::unix::Connection::connect(endpoint());
    if (!c) return;
    auto welcome = zevaved_host::handshake(c->fd(), "cli");
    if (welcome) adopt(static_cast<pid_t>(*welcome->find("welcome")->find("hostPid")->as_number().as_i64()));
  }
  std::string account_id() {
    return str(*rpc("auth.status").find("account")->find("account"), "accountId");
  }

  // From now on the hosts started die at the kill point `point`; the host
  // running now stops.
  void arm(const char* point) {
    stop_host();
    armed_ = point;
    set_env("ZEVAVED_TEST_CRASH_AT", point);
  }
  // The command run by a host that dies at the armed point: it fails, and
  // the next command meets a new host.
  void killed(const std::vector<std::string>& args) {
    const Ran r = run(args);
    set_env("ZEVAVED_TEST_CRASH_AT", std::nullopt);
    EXPECT_NE(r.err.find("host connection"), std::string::npos) << armed_ << " not reached: " << r.out << r.err;
  }

  // Starts `auth login --device-code` and returns it with the user code it
  // printed.
  std::pair<pid_t, std::string> start_device_login(const std::string& tag) {
    const pid_t pid = spawn({"auth", "login", "--device-code", "--device-name", "laptop"}, tag);
    constexpr std::string_view lead = "enter the code ";
    std::string code;
    EXPECT_TRUE(eventually(
        [&] {
          const std::string err = err_of(tag);
          const auto at = err.find(lead);
          if (at == std::string::npos || err.size() < at + lead.size() + 9) return false;
          code = err.substr(at + lead.size(), 9);
          return true;
        },
        30s))
        << err_of(tag);
    adopt_host();
    return {pid, code};
  }
  // A device-code sign-in approved as a new device of `account_id` (of a new
  // account when empty).
  void sign_in(const std::string& tag, const std::string& account_id = {}) {
    auto [login, code] = start_device_login(tag);
    ASSERT_TRUE(standin->decide_device(code, CloudStandIn::DeviceDecision::Approve, account_id));
    ASSERT_EQ(wait_exit(login, 30s), 0) << err_of(tag);
  }

  // Another computer: its folders under the test's folder, its profile
  // naming the same stand-in. `use` makes the commands from then on run there.
  struct Device {
    fs::path home, run, config;
    std::shared_ptr<zevaved_testsupport::PrivateBus> keyring;
  };
  Device device(const std::string& name) {
    Device d{root / name / "home", root / name / "run", root / name / "config", nullptr};
    fs::create_directories(d.home);
    // The keyring keeps its file under the HOME it starts with: each device's
    // starts in its own, whichever device is in use.
    const char* in_use = std::getenv("HOME");
    const std::optional<std::string> previous = in_use ? std::optional<std::string>(in_use) : std::nullopt;
    set_env("HOME", d.home.string());
    d.keyring = std::make_shared<zevaved_testsupport::PrivateBus>(true);
    set_env("HOME", previous);
    EXPECT_FALSE(d.keyring->address().empty()) << d.keyring->reason();
    fs::create_directories(d.run);
    fs::permissions(d.run, fs::perms::owner_all);
    return d;
  }
  void use(const Device& d) {
    home = d.home;
    set_env("HOME", home.string());
    set_env("XDG_RUNTIME_DIR", d.run.string());
    set_env("XDG_CONFIG_HOME", d.config.string());
    set_env("DBUS_SESSION_BUS_ADDRESS", d.keyring->address());
    state = home / ".local/state/zevaved/default";
    if (!fs::exists(state / "profile.json")) name_issuer();
  }

  // The service offers personal sync and groups.
  void offer_groups() {
    standin->set_configuration(
        R"({"apiVersion":1,"minimumClientProtocol":1,"features":["personal_sync","groups"],"limits":{},)"
        R"("agentSkillsBaseline":null})");
  }

  std::unique_ptr<CloudStandIn> standin;

 private:
  void name_issuer() {
    fs::create_directories(state);
    std::ofstream(state / "profile.json") << R"({"issuer": ")" << standin->origin() << R"("})";
  }
  int runs_ = 0;
  std::string armed_;
};

}  // namespace host_harness
