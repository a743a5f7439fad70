#include "zevaved_testsupport/private_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

extern char** environ;

namespace zevaved_testsupport {

namespace {

using namespace std::chrono_literals;

// Prints "<pid> <bus address>" once the bus (and, when asked, an unlocked
// keyring serving the Secret Service) is up, then stays alive with that pid
// until its input ends; dbus-run-session ends the bus when it exits. Its
// input is a pipe only the test's process writes to, so the bus ends with
// that process however it ends: a test that crashed left its bus holding
// the test's output open, and CTest waited for it until the time ran out.
constexpr const char* kSessionScript = R"(
if [ "$1" = keyring ]; then
  printf '%s' 'zevaved test keyring' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 3
  i=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
    i=$((i+1)); [ "$i" -lt 100 ] || exit 4; sleep 0.1
  done
fi
echo "$$ $DBUS_SESSION_BUS_ADDRESS"
exec cat >/dev/null 2>&1
)";

bool on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest = path;
  while (true) {
    const auto colon = rest.find(':');
    const std::string candidate = std::string(rest.substr(0, colon)) + "/" + std::string(program);
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

bool PrivateBus::tools_present() { return on_path("dbus-run-session") && on_path("gnome-keyring-daemon"); }

PrivateBus::PrivateBus(bool with_keyring) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  int lifeline[2];
  if (::pipe2(lifeline, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, lifeline[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  const char* argv[] = {"dbus-run-session", "--", "sh", "-c", kSessionScript, "sh",
                        with_keyring ? "keyring" : "bare", nullptr};
  const int spawned = ::posix_spawnp(&session_, argv[0], &actions, &attr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(lifeline[0]);
  lifeline_ = lifeline[1];
  if (spawned != 0) {
    session_ = -1;
    ::close(out[0]);
    reason_ = "dbus-run-session could not be started";
    return;
  }
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  const auto space = line.find(' ');
  const auto end = line.find('\n');
  if (space == std::string::npos || end == std::string::npos) {
    reason_ = "the private session did not start: " + line;
    return;
  }
  sleeper_ = std::stoi(line.substr(0, space));
  address_ = line.substr(space + 1, end - space - 1);
}

PrivateBus::~PrivateBus() {
  if (lifeline_ >= 0) ::close(lifeline_);
  if (session_ <= 0) return;
  if (sleeper_ > 0) ::kill(sleeper_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  int status = 0;
  while (::waitpid(session_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-session_, SIGKILL);
      ::waitpid(session_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace zevaved_testsupport
