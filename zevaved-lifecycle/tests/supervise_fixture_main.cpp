// The supervisor's test program. Any command line but `serve` runs the real
// front end, so `service supervise serve ...` supervises this program itself
// as its host; its `serve` does what the script names for that start.
//
// SUPERVISE_FIXTURE_SCRIPT names a file of one word a line, one line per
// start (the last line repeats):
//   exit <n>  exits with that status at once
//   signal    ends itself with SIGKILL
//   answer    serves the profile's socket; agreeing to a stop request ends
//             it with status 0
//   silent    no socket; SIGTERM ends it as usual
//   deaf      no socket; SIGTERM is ignored
// Each start appends "<pid> <arguments>" to <script>.starts; the supervisor
// writes its own pid to <script>.supervisor. After the front end's run, a
// child of the supervisor left unreaped fails the run with status 99.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_standin.h"
#include "zevaved_cli/entry.h"

namespace {

namespace fs = std::filesystem;

std::string script_path() {
  const char* path = std::getenv("SUPERVISE_FIXTURE_SCRIPT");
  return path ? path : "";
}

void append(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

std::vector<std::string> script_lines() {
  std::ifstream in(script_path());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::size_t starts_so_far() {
  std::ifstream in(script_path() + ".starts");
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) ++count;
  return count;
}

zevaved_host::Profile profile_of(const std::vector<std::string>& args) {
  std::string name = "default";
  std::optional<fs::path> dir;
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--profile") name = args[++i];
    else if (args[i] == "--profile-dir") dir = args[++i];
  }
  auto profile = zevaved_host::Profile::for_user(name);
  fs::path state = dir ? *dir : profile ? profile->state_dir : fs::path();
  return {name, state, zevaved_host::profile::default_runtime_dir()};
}

int serve(const std::vector<std::string>& args) {
  const auto lines = script_lines();
  const std::size_t index = starts_so_far();
  const std::string step = lines.empty() ? "exit 0" : lines[std::min(index, lines.size() - 1)];
  std::istringstream words(step);
  std::string word;
  words >> word;
  // Deaf before the start is logged: a test signals once it sees the line.
  if (word == "deaf") ::signal(SIGTERM, SIG_IGN);
  std::string line = std::to_string(::getpid());
  for (const auto& a : args) line += " " + a;
  append(script_path() + ".starts", line + "\n");
  if (word == "exit") {
    int status = 0;
    words >> status;
    return status;
  }
  if (word == "signal") ::raise(SIGKILL);
  if (word == "answer") {
    std::atomic<bool> stopped{false};
    zevaved_lifecycle::testing::HostStandIn host(profile_of(args), static_cast<std::uint32_t>(::getpid()), true,
                                                 [&] { stopped = true; });
    if (!host.bound()) return 70;
    while (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
  }
  while (true) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "serve") return serve(args);
  append(script_path() + ".supervisor", std::to_string(::getpid()) + "\n");
  const int status = zevaved_cli::run(argc, argv);
  errno = 0;
  if (::waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD) {
    std::fputs("supervise fixture: a child was left unreaped\n", stderr);
    return 99;
  }
  return status;
}
