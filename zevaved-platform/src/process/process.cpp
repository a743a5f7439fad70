// Spawning, reaping and draining of outside programs. A run polls for the
// exit, the deadline and the stop request while one reader thread per output
// stream drains its pipe, so that neither stream can fill and stall the
// program while the other is read.
#include "zevaved_platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "../unix/sys.h"

extern char** environ;

namespace zevaved_platform::process {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using sys::UniqueFd;
using namespace std::chrono_literals;

namespace {

constexpr auto POLL_INTERVAL = 50ms;
// How long each output is waited for after the exit, at the least.
constexpr auto COLLECTION_GRACE = 500ms;

// What the two readers send: one message per stream, the bytes it read.
struct Mailbox {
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

// Reads one stream to its end or to `limit` bytes and sends what it read; a
// read error keeps the bytes so far.
void read_stream(int index, UniqueFd stream, std::size_t limit, std::shared_ptr<Mailbox> mailbox) {
  std::string bytes;
  std::array<char, 64 * 1024> buffer;
  while (bytes.size() < limit) {
    const std::size_t want = std::min(buffer.size(), limit - bytes.size());
    const ssize_t n = ::read(stream.get(), buffer.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
  stream.reset();
  mailbox->send(index, std::move(bytes));
}

// A started program, the leader of its own process group. While it is not
// reaped, its process (or zombie) keeps the group id from being reused, so
// the group may be signalled safely; after the reap it never is.
struct CapturedChild {
  pid_t pid = -1;
  bool reaped = false;
  int status = 0;

  CapturedChild() = default;
  CapturedChild(const CapturedChild&) = delete;
  CapturedChild& operator=(const CapturedChild&) = delete;
  ~CapturedChild() { kill(); }

  void reap() {
    while (!reaped) {
      int ws = 0;
      const pid_t r = ::waitpid(pid, &ws, 0);
      if (r < 0 && errno == EINTR) continue;
      reaped = true;
      if (r == pid) status = ws;
    }
  }
  // Ends the whole group and the program, then reaps it.
  void kill() {
    if (pid <= 0 || reaped) return;
    ::killpg(pid, SIGKILL);
    ::kill(pid, SIGKILL);
    reap();
  }
};

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Where the child's three standard streams go: a descriptor, or the null
// device for -1 (standard input always the null device); or, with `inherit`,
// this process's own three. `own_group` makes the child lead a new group.
struct Streams {
  int out = -1;
  int err = -1;
  bool inherit = false;
  bool own_group = true;
};

std::expected<pid_t, int> spawn(const fs::path& program, std::vector<std::string> argv,
                                std::optional<std::vector<std::string>> environment,
                                const std::optional<fs::path>& working_dir, bool search_path, Streams streams) {
  for (const auto& a : argv)
    if (a.find('\0') != std::string::npos) return std::unexpected(EINVAL);
  if (environment)
    for (const auto& e : *environment)
      if (e.find('\0') != std::string::npos) return std::unexpected(EINVAL);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (int e = posix_spawn_file_actions_init(&actions)) return std::unexpected(e);
  if (int e = posix_spawnattr_init(&attributes)) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(e);
  }
  int error = 0;
  if (!streams.inherit) {
    error = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    auto route = [&](int from, int to) {
      if (error) return;
      error = from >= 0 ? posix_spawn_file_actions_adddup2(&actions, from, to)
                        : posix_spawn_file_actions_addopen(&actions, to, "/dev/null", O_WRONLY, 0);
    };
    route(streams.out, 1);
    route(streams.err, 2);
  }
  // The child keeps only its three standard streams: never a socket, lease,
  // database or another run's pipes, whatever other threads opened.
  if (!error) error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!error && working_dir) error = posix_spawn_file_actions_addchdir_np(&actions, working_dir->c_str());
  // Default signal handling and no blocked signal: a parent that ignores
  // SIGPIPE must not pass that on.
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD}) sigaddset(&defaults, s);
  sigemptyset(&none);
  const short group = streams.own_group ? POSIX_SPAWN_SETPGROUP : 0;
  if (!error) error = posix_spawnattr_setflags(&attributes, group | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (!error && streams.own_group) error = posix_spawnattr_setpgroup(&attributes, 0);
  if (!error) error = posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (!error) error = posix_spawnattr_setsigmask(&attributes, &none);
  pid_t pid = -1;
  if (!error) {
    auto args = pointers(argv);
    std::vector<std::string> env_texts = environment ? std::move(*environment) : std::vector<std::string>{};
    auto env_pointers = pointers(env_texts);
    char* const* envp = environment ? env_pointers.data() : environ;
    const bool bare = program.native().find('/') == std::string::npos;
    error = search_path && bare
                ? ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, args.data(), envp)
                : ::posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), envp);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error) return std::unexpected(error);
  return pid;
}

}  // namespace

std::expected<Captured, int> run_captured(const fs::path& program, const CaptureOptions& options) {
  int out_fds[2], err_fds[2];
  if (::pipe2(out_fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd out_read(out_fds[0]), out_write(out_fds[1]);
  if (::pipe2(err_fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd err_read(err_fds[0]), err_write(err_fds[1]);

  CapturedChild child;
  const auto started = spawn(program, options.argv, options.environment, options.working_dir, options.search_path,
                             Streams{out_write.get(), err_write.get()});
  if (!started) return std::unexpected(started.error());
  child.pid = *started;
  const auto deadline = Clock::now() + options.limit;
  // Only the child holds the writing ends now, so the readers see the end of
  // each stream once it and what it left running are gone.
  out_write.reset();
  err_write.reset();

  Captured timed_out;
  timed_out.end = Captured::End::TimedOut;
  auto mailbox = std::make_shared<Mailbox>();
  std::array<std::thread, 2> readers;
  try {
    readers[0] = std::thread(read_stream, 0, std::move(out_read), options.read_limit, mailbox);
    readers[1] = std::thread(read_stream, 1, std::move(err_read), options.read_limit, mailbox);
  } catch (...) {
    child.kill();
    for (auto& r : readers)
      if (r.joinable()) r.join();
    return timed_out;
  }
  // A reader that delivered is finishing and is joined; one that did not is
  // blocked on a pipe that something outside the group still holds, and ends
  // on its own when that goes (its message then goes nowhere).
  struct Readers {
    std::array<std::thread, 2>& threads;
    Mailbox& mailbox;
    ~Readers() {
      std::lock_guard lock(mailbox.mutex);
      for (int i = 0; i < 2; ++i) {
        if (!threads[i].joinable()) continue;
        if (mailbox.streams[i]) threads[i].join();
        else threads[i].detach();
      }
    }
  } finish{readers, *mailbox};

  auto stopped = [&] { return options.stop && options.stop(); };
  while (true) {
    siginfo_t info{};
    // WNOWAIT leaves the exited child a zombie, so its group id stays its own
    // until the group has been killed below.
    const int polled = ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (polled == 0 && info.si_pid == child.pid) break;
    if (polled != 0 && errno == EINTR) continue;
    if (polled != 0 || Clock::now() >= deadline || stopped()) {
      child.kill();
      return timed_out;
    }
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
  // Ends whatever the child left running, which also closes their copies of
  // the pipes.
  ::killpg(child.pid, SIGKILL);
  child.reap();

  for (int count = 1; count <= 2; ++count) {
    const auto until = std::max(deadline, Clock::now() + COLLECTION_GRACE);
    if (!mailbox->wait_for(count, until) || stopped()) return timed_out;
  }
  Captured captured;
  {
    std::lock_guard lock(mailbox->mutex);
    captured.out = std::move(*mailbox->streams[0]);
    captured.err = std::move(*mailbox->streams[1]);
  }
  if (WIFEXITED(child.status)) {
    captured.exit_code = WEXITSTATUS(child.status);
  } else {
    captured.end = Captured::End::Signalled;
  }
  return captured;
}

std::expected<std::string, int> read_output(const fs::path& program, const std::vector<std::string>& argv,
                                            Clock::duration watchdog) {
  int out_fds[2];
  if (::pipe2(out_fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd out_read(out_fds[0]), out_write(out_fds[1]);
  CapturedChild child;
  const auto started = spawn(program, argv, std::nullopt, std::nullopt, false, Streams{out_write.get(), -1});
  if (!started) return std::unexpected(started.error());
  child.pid = *started;
  out_write.reset();

  // The program is reaped only after the watchdog is over, so its group id
  // cannot have been reused when the signal goes out.
  const auto deadline = Clock::now() + watchdog;
  bool signalled = false;
  // Signals when the time is up; gives the milliseconds left to wait, or -1.
  auto watch = [&]() -> int {
    if (signalled) return -1;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      ::killpg(child.pid, SIGTERM);
      signalled = true;
      return -1;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<std::int64_t>(ms, 60'000));
  };

  std::string out;
  std::array<char, 64 * 1024> buffer;
  while (true) {
    pollfd ready{out_read.get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, watch());
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) break;
    if (polled == 0) continue;
    const ssize_t n = ::read(out_read.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
  out_read.reset();

  // A program that closed its output may still be running: the watchdog
  // keeps watching until it exits.
  while (true) {
    siginfo_t info{};
    const int polled = ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (polled == 0 && info.si_pid == child.pid) break;
    if (polled != 0 && errno == EINTR) continue;
    if (polled != 0) break;
    (void)watch();
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
  child.reap();
  return out;
}

std::expected<pid_t, int> spawn_detached(const fs::path& program, const std::vector<std::string>& argv,
                                         bool search_path) {
  return spawn(program, argv, std::nullopt, std::nullopt, search_path, Streams{});
}

std::expected<Child, int> Child::start(const fs::path& program, const std::vector<std::string>& argv) {
  auto pid = spawn(program, argv, std::nullopt, std::nullopt, false, Streams{.inherit = true, .own_group = false});
  if (!pid) return std::unexpected(pid.error());
  return Child(*pid);
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), ended_(std::exchange(other.ended_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    ended_ = std::exchange(other.ended_, std::nullopt);
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() {
  if (pid_ <= 0 || ended_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::expected<std::optional<Child::Ended>, int> Child::poll() {
  if (ended_ || pid_ <= 0) return ended_;
  int status = 0;
  pid_t r = -1;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(errno);
  if (r == 0) return std::nullopt;
  ended_ = WIFEXITED(status) ? Ended{true, WEXITSTATUS(status)} : Ended{false, WTERMSIG(status)};
  return ended_;
}

void Child::kill() const {
  if (pid_ > 0 && !ended_) ::kill(pid_, SIGKILL);
}

}  // namespace zevaved_platform::process
