// One run of an agent's tool: spawned without a shell into its own process
// group, its two output streams drained by one reader thread each while the
// run polls for the exit, the deadline and the host's stop flag.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "path_variable.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/names/text.h"
#include "zevaved_host/agents.h"
#include "zevaved_host/io.h"
#include "zevaved_host/shared.h"
#include "zevaved_platform/fault.h"

extern char** environ;

namespace zevaved_host::agents {

namespace fs = std::filesystem;
using service::RpcError;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto POLL_INTERVAL = 50ms;
// How long each output is waited for after the exit, at the least.
constexpr auto COLLECTION_GRACE = 500ms;

Clock::duration deadline_length() {
  // Read only in builds with tests: a release build keeps the fixed value.
  if (const char* v = zevaved_platform::fault::test_variable(DEADLINE_ENV); v && *v) {
    char* end = nullptr;
    const long long ms = std::strtoll(v, &end, 10);
    if (end && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
  return RUN_DEADLINE;
}

RpcError timed_out() {
  RpcError error(service::code::UNAVAILABLE, std::string(TIMED_OUT_TEXT));
  error.retryable = true;
  return error;
}

RpcError not_started(const fs::path& program, int error) {
  return RpcError(service::code::AGENT_UNAVAILABLE,
                  zevaved_contracts::fill(NOT_STARTED_TEXT, {program.native(), IoError::from_errno(error).text()}));
}

// What the two readers send: one message per stream, the bytes it read.
struct Channel {
  std::mutex mutex;
  std::condition_variable arrived;
  std::array<std::optional<std::string>, 2> streams;
  int received = 0;

  void send(int index, std::string bytes) {
    {
      std::lock_guard lock(mutex);
      streams[index] = std::move(bytes);
      ++received;
    }
    arrived.notify_all();
  }
  // Waits until at least `count` messages have arrived, or `until`.
  bool wait_for(int count, Clock::time_point until) {
    std::unique_lock lock(mutex);
    return arrived.wait_until(lock, until, [&] { return received >= count; });
  }
};

// Reads one stream to its end or to READ_LIMIT bytes and sends what it read;
// a read error keeps the bytes so far. An absent stream sends nothing read.
void read_stream(int index, Fd stream, std::shared_ptr<Channel> channel) {
  std::string bytes;
  if (stream.valid()) {
    std::array<char, 64 * 1024> buffer;
    while (bytes.size() < READ_LIMIT) {
      const std::size_t want = std::min(buffer.size(), READ_LIMIT - bytes.size());
      const ssize_t n = ::read(stream.get(), buffer.data(), want);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
    stream.reset();
  }
  channel->send(index, std::move(bytes));
}

// A started tool, the leader of its own process group. While it is not
// reaped, its process (or zombie) keeps the group id from being reused, so
// the group may be signalled safely; after the reap it never is.
struct Child {
  pid_t pid = -1;
  bool reaped = false;
  int status = 0;

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  void reap() {
    while (!reaped) {
      int ws = 0;
      const pid_t r = ::waitpid(pid, &ws, 0);
      if (r < 0 && errno == EINTR) continue;
      reaped = true;
      if (r == pid) status = ws;
    }
  }
};

// Ends the whole group and the tool, then reaps it.
void kill_child(Child& child) {
  if (child.pid <= 0 || child.reaped) return;
  ::killpg(child.pid, SIGKILL);
  ::kill(child.pid, SIGKILL);
  child.reap();
}

Child::~Child() { kill_child(*this); }

bool allowed_name(std::string_view name) {
  if (!zevaved_contracts::valid_utf8(name)) return false;
  for (std::string_view allowed : ALLOWED_ENVIRONMENT)
    if (name == allowed) return true;
  return false;
}

// The tool's whole environment, as "NAME=value" entries.
std::vector<std::string> tool_environment(const fs::path& program, const fs::path& library_home) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text = *entry;
    const auto eq = text.find('=');
    if (eq == std::string_view::npos || !allowed_name(text.substr(0, eq))) continue;
    env.emplace_back(text);
  }
  env.push_back("HOME=" + library_home.native());
  env.push_back("CODEX_HOME=" + (library_home / ".codex").native());
  env.push_back("CLAUDE_CONFIG_DIR=" + (library_home / ".claude").native());

  std::vector<std::string> folders;
  if (const fs::path parent = program.parent_path(); !parent.empty()) folders.push_back(parent.native());
  for (const char* fixed : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"}) folders.emplace_back(fixed);
  for (auto& entry : detail::path_variable_entries()) folders.push_back(std::move(entry));
  std::string path;
  bool formed = true;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    // A folder holding ':' cannot be one entry of PATH; leaving PATH unset is
    // better than splitting it into folders nobody chose.
    if (folders[i].find(':') != std::string::npos) formed = false;
    if (i > 0) path += ':';
    path += folders[i];
  }
  if (formed) env.push_back("PATH=" + path);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Spawns the tool; the error number when it could not be started.
std::expected<void, int> spawn(Child& child, const fs::path& program, std::vector<std::string> argv,
                               std::vector<std::string> env, const fs::path& library_home, int out_pipe,
                               int err_pipe) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (int e = posix_spawn_file_actions_init(&actions)) return std::unexpected(e);
  if (int e = posix_spawnattr_init(&attributes)) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(e);
  }
  int error = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!error) error = posix_spawn_file_actions_adddup2(&actions, out_pipe, 1);
  if (!error) error = posix_spawn_file_actions_adddup2(&actions, err_pipe, 2);
  // The tool keeps only its three standard streams: never the host's socket,
  // lease, database or another run's pipes, whatever other threads opened.
  if (!error) error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!error) error = posix_spawn_file_actions_addchdir_np(&actions, library_home.c_str());
  // A new process group, default signal handling and no blocked signal: the
  // host ignores SIGPIPE, which the tool must not inherit.
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD}) sigaddset(&defaults, s);
  sigemptyset(&none);
  if (!error) error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                                                POSIX_SPAWN_SETSIGMASK);
  if (!error) error = posix_spawnattr_setpgroup(&attributes, 0);
  if (!error) error = posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (!error) error = posix_spawnattr_setsigmask(&attributes, &none);
  if (!error) {
    auto args = pointers(argv);
    auto envp = pointers(env);
    error = ::posix_spawn(&child.pid, program.c_str(), &actions, &attributes, args.data(), envp.data());
    if (error) child.pid = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error) return std::unexpected(error);
  return {};
}

}  // namespace

std::expected<std::string, RpcError> run(const fs::path& program, const std::vector<std::string>& arguments,
                                         const fs::path& library_home) {
  std::vector<std::string> argv{program.native()};
  for (const auto& a : arguments) argv.push_back(a);
  for (const auto& a : argv)
    if (a.find('\0') != std::string::npos) return std::unexpected(not_started(program, EINVAL));

  int out_fds[2], err_fds[2];
  if (::pipe2(out_fds, O_CLOEXEC) != 0) return std::unexpected(not_started(program, errno));
  Fd out_read(out_fds[0]), out_write(out_fds[1]);
  if (::pipe2(err_fds, O_CLOEXEC) != 0) return std::unexpected(not_started(program, errno));
  Fd err_read(err_fds[0]), err_write(err_fds[1]);

  Child child;
  const auto started =
      spawn(child, program, std::move(argv), tool_environment(program, library_home), library_home, out_write.get(),
            err_write.get());
  if (!started) return std::unexpected(not_started(program, started.error()));
  const auto deadline = Clock::now() + deadline_length();
  // Only the tool holds the writing ends now, so the readers see the end of
  // each stream once it and what it left running are gone.
  out_write.reset();
  err_write.reset();

  auto channel = std::make_shared<Channel>();
  std::array<std::thread, 2> readers;
  try {
    readers[0] = std::thread(read_stream, 0, std::move(out_read), channel);
    readers[1] = std::thread(read_stream, 1, std::move(err_read), channel);
  } catch (...) {
    kill_child(child);
    for (auto& r : readers)
      if (r.joinable()) r.join();
    return std::unexpected(timed_out());
  }
  // A reader that delivered is finishing and is joined; one that did not is
  // blocked on a pipe that something outside the group still holds, and ends
  // on its own when that goes (its message then goes nowhere).
  struct Readers {
    std::array<std::thread, 2>& threads;
    Channel& channel;
    ~Readers() {
      std::lock_guard lock(channel.mutex);
      for (int i = 0; i < 2; ++i) {
        if (!threads[i].joinable()) continue;
        if (channel.streams[i]) threads[i].join();
        else threads[i].detach();
      }
    }
  } finish{readers, *channel};

  while (true) {
    siginfo_t info{};
    // WNOWAIT leaves the exited tool a zombie, so its group id stays its own
    // until the group has been killed below.
    const int polled = ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (polled == 0 && info.si_pid == child.pid) break;
    if (polled != 0 && errno == EINTR) continue;
    if (polled != 0 || Clock::now() >= deadline || service::stop_requested()) {
      kill_child(child);
      return std::unexpected(timed_out());
    }
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
  // Ends whatever the tool left running, which also closes their copies of
  // the pipes.
  ::killpg(child.pid, SIGKILL);
  child.reap();

  for (int count = 1; count <= 2; ++count) {
    const auto until = std::max(deadline, Clock::now() + COLLECTION_GRACE);
    if (!channel->wait_for(count, until) || service::stop_requested()) return std::unexpected(timed_out());
  }
  std::string out, err;
  {
    std::lock_guard lock(channel->mutex);
    out = std::move(*channel->streams[0]);
    err = std::move(*channel->streams[1]);
  }
  if (out.size() > OUTPUT_LIMIT)
    return std::unexpected(RpcError(service::code::UNAVAILABLE, std::string(OUTPUT_TOO_LARGE_TEXT)));
  if (WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) return out;
  return std::unexpected(RpcError(service::code::AGENT_FAILED,
                                  service::agent_output_message(err.empty() ? out : err, COMMAND_FAILED_TEXT)));
}

}  // namespace zevaved_host::agents

namespace zevaved_host::service {

std::string agent_output_message(std::string_view output, std::string_view fallback) {
  const std::string text = zevaved_contracts::utf8_lossy(output.substr(0, agents::MESSAGE_BYTES));
  const std::string_view trimmed = zevaved_core::manage::text::trim(text);
  return std::string(trimmed.empty() ? fallback : trimmed);
}

}  // namespace zevaved_host::service
