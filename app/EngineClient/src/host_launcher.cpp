// Spawning and following the host program.
#include "ruroz_engine_client/host_launcher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <thread>

#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_platform/outside_file.h"

extern char** environ;

namespace ruroz {

namespace {

constexpr std::size_t kMaxNewLog = 65536;
constexpr std::size_t kChunk = 1048576;

// The inherited variables a host may see. Besides the basic ones: the XDG
// folders (else the host listens and keeps state elsewhere than the app
// looks), the session bus (the Secret Service) and the proxy settings the
// host hands its agent tools.
constexpr std::array<std::string_view, 19> kAllowed{
    "HOME",        "USER",        "LOGNAME",        "PATH",           "TMPDIR",
    "LANG",        "LC_ALL",      "XDG_RUNTIME_DIR", "XDG_STATE_HOME", "XDG_CONFIG_HOME",
    "XDG_DATA_HOME", "XDG_CACHE_HOME", "DBUS_SESSION_BUS_ADDRESS", "http_proxy", "https_proxy",
    "no_proxy",    "all_proxy",   "HTTP_PROXY",     "HTTPS_PROXY",
};
constexpr std::array<std::string_view, 2> kAllowedMore{"NO_PROXY", "ALL_PROXY"};

bool allowed(std::string_view name) {
  return std::find(kAllowed.begin(), kAllowed.end(), name) != kAllowed.end() ||
         std::find(kAllowedMore.begin(), kAllowedMore.end(), name) != kAllowedMore.end();
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::vector<long>> numbers(std::string_view text) {
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  text = text.substr(0, dash);
  std::vector<long> out;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t j = text.find('.', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view piece = text.substr(i, j - i);
    if (!piece.empty()) {
      long n = 0;
      auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
      if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
      out.push_back(n);
    }
    i = j + 1;
  }
  return out;
}

}  // namespace

std::shared_ptr<AppBuildSource> AppBuildSource::fixed(std::string value) {
  auto s = std::make_shared<AppBuildSource>();
  s->cached_ = std::optional<std::string>(std::move(value));
  return s;
}

std::shared_ptr<AppBuildSource> AppBuildSource::fromVersion(std::string version, std::string executable) {
  auto s = std::make_shared<AppBuildSource>();
  s->version_ = std::move(version);
  s->executable_ = std::move(executable);
  return s;
}

std::optional<std::string> AppBuildSource::value() {
  std::lock_guard guard(lock_);
  if (!cached_) {
    auto id = HostLauncher::buildID(executable_);
    cached_ = id ? std::optional<std::string>(version_ + "-" + *id) : std::nullopt;
  }
  return *cached_;
}

StartedHost::StartedHost(pid_t pid, std::string log, std::uint64_t logOffset)
    : pid_(pid), log_(std::move(log)), logOffset_(logOffset) {}

std::optional<int> StartedHost::exitCode() const {
  std::lock_guard guard(status_->lock);
  return status_->status;
}

std::string StartedHost::newLog() const {
  // The log's end: a log that grew without bound (or a link to a device put
  // in its place) is never read whole, and a pipe is never waited on.
  auto tail = zevaved_platform::read_outside_tail(log_, logOffset_, kMaxNewLog);
  return tail ? zevaved_contracts::utf8_lossy(*tail) : std::string();
}

HostLauncher::HostLauncher(std::string executable, std::vector<std::string> arguments,
                           std::map<std::string, std::string> environment, std::optional<std::string> appBuild)
    : executable_(std::move(executable)), arguments_(std::move(arguments)), environment_(std::move(environment)) {
  if (appBuild) appBuildSource_ = AppBuildSource::fixed(std::move(*appBuild));
  // Read here, on the thread that makes the launcher: a host is started on a
  // client thread, and reading the process's environment there would race
  // with a change of it on the GUI thread (setenv may move the table).
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    if (allowed(entry.substr(0, eq)))
      inherited_.insert_or_assign(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
}

HostLauncher HostLauncher::forApp(std::string executable, std::optional<std::string> version,
                                  std::vector<std::string> arguments, std::map<std::string, std::string> environment) {
  HostLauncher l(executable, std::move(arguments), std::move(environment), std::nullopt);
  l.appBuildSource_ = AppBuildSource::fromVersion(version.value_or("0"), std::move(executable));
  return l;
}

std::optional<std::string> HostLauncher::bundled(const std::string& folder) {
  std::string path = folder.empty() || folder.back() != '/' ? folder + "/zevaved" : folder + "zevaved";
  if (isExecutableFile(path)) return path;
  return std::nullopt;
}

std::optional<std::string> HostLauncher::appBuild() const {
  return appBuildSource_ ? appBuildSource_->value() : std::nullopt;
}

std::vector<std::string> HostLauncher::commandLine(const HostProfile& profile) const {
  std::vector<std::string> argv{"serve", "--temporary", "--profile", profile.name};
  if (auto build = appBuild()) {
    argv.push_back("--app-build");
    argv.push_back(*build);
  }
  argv.insert(argv.end(), arguments_.begin(), arguments_.end());
  return argv;
}

std::map<std::string, std::string> HostLauncher::hostEnvironment() const {
  std::map<std::string, std::string> env = inherited_;
  for (const auto& [k, v] : environment_) env.insert_or_assign(k, v);
  return env;
}

EngineResult<std::shared_ptr<StartedHost>> HostLauncher::start(const HostProfile& profile) const {
  if (!isExecutableFile(executable_)) return std::unexpected(EngineError::bundledHostMissing());
  // The app keeps the state folder private, as the host does.
  (void)createPrivateDirectory(profile.stateDirectory);
  std::vector<std::string> args{executable_};
  for (auto& a : commandLine(profile)) args.push_back(std::move(a));
  const std::string log = profile.logPath();
  // Opened here rather than by the child: a log that cannot be written (a
  // read-only volume) is the cause of a host that cannot start, said with
  // its folder, and not a helper that does not answer.
  // Without blocking, not through a link, and only as a regular file: a
  // pipe put in the log's place would hold the start, a device would take
  // what the host writes; either is named as the cause.
  auto opened = zevaved_platform::open_outside_file(log, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (!opened) {
    const auto& refusal = opened.error();
    if (refusal.kind == zevaved_platform::OutsideReadError::Kind::Special || refusal.os_error == ELOOP)
      return std::unexpected(EngineError::hostStartFailed(0, "its log " + refusal.text(log)));
    return std::unexpected(
        EngineError::hostStartFailed(0, HostProfile::unwritableFolder(profile.stateDirectory, refusal.os_error)));
  }
  // Blocking again, as the host writes its log as any file.
  const int logFd = *opened;
  struct stat st {};
  const std::uint64_t offset = ::fstat(logFd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  std::vector<std::string> envText;
  for (const auto& [k, v] : hostEnvironment()) envText.push_back(k + "=" + v);

  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, logFd, 2);
  posix_spawn_file_actions_addchdir_np(&actions, profile.stateDirectory.c_str());
  // Linux has no close-on-exec-by-default flag: close every other descriptor
  // in the child so that the host inherits only its standard streams.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, executable_.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(logFd);
  if (rc != 0) return std::unexpected(EngineError::posix("posix_spawn", rc));

  auto started = std::make_shared<StartedHost>(pid, log, offset);
  std::thread([pid, status = started->status_] {
    int ws = 0;
    pid_t r;
    do r = ::waitpid(pid, &ws, 0);
    while (r < 0 && errno == EINTR);
    if (r != pid) return;
    std::lock_guard guard(status->lock);
    status->status = (ws & 0x7f) != 0 ? -1 : (ws >> 8) & 0xff;
  }).detach();
  return started;
}

bool HostLauncher::leaseIsFree(const HostProfile& profile) {
  (void)createPrivateDirectory(profile.stateDirectory);
  // Without blocking and only a regular file. Something else in the lease's
  // place is held by no one: the host started then names it as its cause.
  auto opened = zevaved_platform::open_outside_file(profile.lockPath(), O_RDWR | O_CREAT, 0644);
  if (!opened) {
    const auto& refusal = opened.error();
    return refusal.kind == zevaved_platform::OutsideReadError::Kind::Special || refusal.os_error == ELOOP;
  }
  const int fd = *opened;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (free) ::flock(fd, LOCK_UN);
  ::close(fd);
  return free;
}

std::optional<std::string> HostLauncher::buildID(const std::string& path) {
  // Without blocking, and only a regular file: the program beside the app
  // may have been replaced by anything.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  if (struct stat st {}; ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  zevaved_contracts::Sha256 hasher;
  std::string buf(kChunk, '\0');
  while (true) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    hasher.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return hasher.finish_hex().substr(0, 32);
}

std::optional<int> HostLauncher::compareBuilds(std::string_view a, std::string_view b) {
  auto x = numbers(a), y = numbers(b);
  if (!x || !y) return std::nullopt;
  const std::size_t n = std::max(x->size(), y->size());
  for (std::size_t i = 0; i < n; ++i) {
    const long p = i < x->size() ? (*x)[i] : 0, q = i < y->size() ? (*y)[i] : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  return std::nullopt;
}

}  // namespace ruroz
