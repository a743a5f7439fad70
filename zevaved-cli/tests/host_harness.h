// Running real hosts in tests: a private HOME and runtime folder per test,
// spawned `zevaved` processes that the test always stops, and raw protocol
// connections. The test process adopts orphaned temporary hosts (it is a
// child subreaper), so it can wait for their exit status too.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "zevaved_cli/host.h"
#include "zevaved_contracts/json.h"
#include "zevaved_host/io.h"
#include "zevaved_host/profile.h"
#include "zevaved_host/protocol.h"
#include "zevaved_host/unix_socket.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/helpers.h"

extern char** environ;

namespace host_harness {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using namespace std::chrono_literals;
using zevaved_host::Fd;

using zevaved_testsupport::eventually;
using zevaved_testsupport::read_file;

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    char tmpl[] = "/tmp/zvc-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    home = root / "home";
    fs::create_directories(home);
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    set_env("HOME", home.string());
    set_env("XDG_RUNTIME_DIR", (root / "run").string());
    set_env("XDG_STATE_HOME", std::nullopt);
    set_env("XDG_CONFIG_HOME", (root / "config").string());
    set_env("ZEVAVED_ALLOW_LOOPBACK_ISSUER", std::nullopt);
    set_env("ZEVAVED_TEST_HEARTBEAT_MS", std::nullopt);
    // Hosts that a test forgets still go away soon.
    set_env("ZEVAVED_TEST_IDLE_TIMEOUT_MS", "20000");
    state = home / ".local/state/zevaved/default";
  }

  void TearDown() override {
    for (pid_t pid : children) stop(pid, SIGKILL);
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void set_env(const std::string& name, std::optional<std::string> value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }

  // Hosts started from now on take these loopback origins for GitHub's API
  // and raw contents, and reach no keyring unless the test starts one (never
  // the session's own).
  void use_github(const std::string& api_origin, const std::string& raw_origin) {
    set_env("ZEVAVED_ALLOW_LOOPBACK_ISSUER", "1");
    set_env("ZEVAVED_GITHUB_API_URL", api_origin);
    set_env("ZEVAVED_GITHUB_RAW_URL", raw_origin + "/");
    set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string());
  }

  // Starts `zevaved <args>` with standard output and error in files named
  // after `tag`; the test stops it in TearDown at the latest. `inputs` opens
  // files for reading on descriptors (0 is the null device unless given).
  pid_t spawn(const std::vector<std::string>& args, const std::string& tag,
              const std::map<int, fs::path>& inputs = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!inputs.contains(0)) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    for (const auto& [fd, path] : inputs) posix_spawn_file_actions_addopen(&actions, fd, path.c_str(), O_RDONLY, 0);
    const std::string out = (root / (tag + ".out")).string(), err = (root / (tag + ".err")).string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv{const_cast<char*>(ZEVAVED_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, ZEVAVED_BINARY, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    children.push_back(pid);
    return pid;
  }
  std::string out_of(const std::string& tag) { return read_file(root / (tag + ".out")); }
  std::string err_of(const std::string& tag) { return read_file(root / (tag + ".err")); }

  // The exit status of a child (or adopted orphan), or -1 when it did not
  // exit within `within` (it is then left running for TearDown).
  int wait_exit(pid_t pid, std::chrono::milliseconds within) {
    int status = -1;
    const bool exited = eventually(
        [&] {
          int ws = 0;
          if (::waitpid(pid, &ws, WNOHANG) != pid) return false;
          status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
          return true;
        },
        within);
    if (exited) std::erase(children, pid);
    return exited ? status : -1;
  }

  // Signals a process and reaps it (SIGKILL after 10 s).
  void stop(pid_t pid, int signal = SIGTERM) {
    if (::kill(pid, signal) != 0) return;
    if (wait_exit(pid, 10s) < 0) {
      ::kill(pid, SIGKILL);
      (void)wait_exit(pid, 5s);
    }
  }

  // A temporary host started by a command: adopt it so that TearDown stops it.
  void adopt(pid_t pid) {
    if (std::find(children.begin(), children.end(), pid) == children.end()) children.push_back(pid);
  }

  // Adopts every running process reparented to the test: the temporary
  // hosts of commands run as another user, whose socket refuses the test.
  void adopt_orphans() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = read_file(entry.path() / "stat");
      // The parent's pid follows the state, after the parenthesised name.
      const std::size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 1));
      char process_state = 0;
      pid_t parent = 0;
      if (rest >> process_state >> parent && parent == ::getpid()) adopt(static_cast<pid_t>(std::stol(name)));
    }
  }

  std::string endpoint() {
    auto profile = zevaved_host::Profile::for_user("default");
    EXPECT_TRUE(profile);
    auto path = profile->endpoint();
    EXPECT_TRUE(path);
    return *path;
  }

  // A raw connection to the profile's host, waiting up to 30 s for one (a
  // sanitized host starts slowly on a busy machine).
  Fd connect_raw() {
    const std::string path = endpoint();
    Fd fd;
    eventually(
        [&] {
          auto c = zevaved_host::unix::Connection::connect(path);
          if (!c) return false;
          fd = c->release();
          return true;
        },
        30s);
    EXPECT_TRUE(fd.valid()) << "no host at " << path;
    return fd;
  }

  // A handshaken connection and the welcome object.
  std::pair<Fd, json::Value> connect_welcomed() {
    Fd fd = connect_raw();
    auto answer = zevaved_host::handshake(fd.get(), "cli");
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().text());
    return {std::move(fd), answer ? *answer->find("welcome") : json::Value()};
  }

  fs::path root, home, state;
  std::vector<pid_t> children;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Whether a frame can be read within `within`.
inline bool readable(int fd, std::chrono::milliseconds within) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(within.count())) == 1;
}

inline json::Value request(json::Value id, std::string_view method, json::Value params = json::Value::object()) {
  return zevaved_host::protocol::request(std::move(id), method, std::move(params));
}

// Sends one request and reads its reply.
inline json::Value call(int fd, std::string_view method, json::Value params = json::Value::object()) {
  EXPECT_TRUE(zevaved_host::write_frame(fd, request(1, method, std::move(params))));
  auto reply = zevaved_host::read_frame(fd);
  EXPECT_TRUE(reply) << (reply ? "" : reply.error().text());
  return reply ? *reply : json::Value();
}

// A client connected to a socket pair instead of a host: the test queues the
// replies in advance and reads back the requests the client sent.
class QueuedReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client = zevaved_cli::host::Client{};
    client.socket = Fd(fds[0]);
    peer = Fd(fds[1]);
    next_reply = 1;
  }
  // Queues the replies to the next requests, in order: a JSON result; an
  // error when the text begins with "!" (the error object after it, or an
  // internal "down" when nothing follows).
  void replies(std::initializer_list<std::string_view> results) {
    for (std::string_view r : results) {
      json::Value frame = json::Value::object();
      frame.add("id", static_cast<std::uint64_t>(next_reply++));
      if (r.starts_with("!"))
        frame.add("error", *json::parse(r.size() > 1 ? r.substr(1) : R"({"code":"internal","message":"down"})"));
      else
        frame.add("result", *json::parse(r));
      ASSERT_TRUE(zevaved_host::write_frame(peer.get(), frame));
    }
  }
  // The methods and params of the requests sent so far.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    while (readable(peer.get(), std::chrono::milliseconds(0))) {
      auto frame = zevaved_host::read_frame(peer.get());
      if (!frame) break;
      out.push_back(frame->find("method")->as_string() + " " + json::write(*frame->find("params")));
    }
    return out;
  }

  zevaved_cli::host::Client client;
  Fd peer;
  int next_reply = 1;
};

}  // namespace host_harness
