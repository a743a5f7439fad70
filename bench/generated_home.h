#pragma once
// A private HOME holding a generated library (`skills` folders
// ~/.agents/skills/skill-NNNNN, each a SKILL.md with short front matter) and
// its own runtime folder, so that its host is its own; what the app benches
// measure of the processes that serve it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

struct GeneratedHome {
  GeneratedHome(int skills, const char* tag) : skills(skills) {
    namespace fs = std::filesystem;
    std::string folder = std::string("/tmp/rzo-") + tag + "-XXXXXX";
    root = ::mkdtemp(folder.data());
    home = root / "home";
    run = root / "run";
    fs::create_directories(home / ".agents/skills");
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all);
    // Plain calls: 10,000 folders are laid out in well under a second.
    for (int i = 0; i < skills; ++i) {
      char name[24];
      std::snprintf(name, sizeof name, "skill-%05d", i);
      const fs::path skill = home / ".agents/skills" / name;
      ::mkdir(skill.c_str(), 0755);
      const std::string text = std::string("---\nname: ") + name + "\ndescription: Skill number " +
                               std::to_string(i) + ", which does one thing well.\n---\n# " + name +
                               "\n\nFollow these steps.\n";
      const int fd = ::open((skill / "SKILL.md").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
      ::close(fd);
    }
  }
  ~GeneratedHome() {
    (void)std::system((environment() + ZEVAVED_BINARY + " rpc service.stop >/dev/null 2>&1").c_str());
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  GeneratedHome(const GeneratedHome&) = delete;
  GeneratedHome& operator=(const GeneratedHome&) = delete;

  // The command line's prefix that runs a program in this home.
  std::string environment() const {
    return "env -u XDG_STATE_HOME -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME=" + home.string() +
           " XDG_RUNTIME_DIR=" + run.string() + " ";
  }

  // Makes this process's environment the home's, for a client made in it.
  void enter() const {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CACHE_HOME");
  }

  // Seconds of one `zevaved library list --json`; negative when it failed.
  double listJson() const {
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system((environment() + ZEVAVED_BINARY + " library list --json >/dev/null").c_str());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return status == 0 ? took.count() : -1.0;
  }

  // The host serving this home: the `zevaved serve` whose HOME it is.
  std::optional<pid_t> hostProcess() const { return hostProcessOf(home); }
  static std::optional<pid_t> hostProcessOf(const std::filesystem::path& home) {
    namespace fs = std::filesystem;
    auto read = [](const fs::path& file) {
      std::ifstream in(file, std::ios::binary);
      return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (read(entry.path() / "cmdline").find(std::string("serve") + '\0') == std::string::npos) continue;
      if (read(entry.path() / "environ").find("HOME=" + home.string() + '\0') != std::string::npos)
        return static_cast<pid_t>(std::stol(name));
    }
    return std::nullopt;
  }

  int skills;
  std::filesystem::path root;
  std::filesystem::path home;
  std::filesystem::path run;
};

// Processor seconds (user and system, every thread) a process has spent.
inline double processorSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command's closing parenthesis: state is the third, utime
  // the fourteenth and stime the fifteenth of the line.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A process's resident memory now and at its peak, in MiB; 0 when unknown.
struct Resident {
  double now = 0;
  double peak = 0;
};

inline Resident residentMemory(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  Resident out;
  std::string line;
  while (std::getline(in, line)) {
    double* field = line.starts_with("VmRSS:") ? &out.now : line.starts_with("VmHWM:") ? &out.peak : nullptr;
    if (field) *field = std::stod(line.substr(6)) / 1024.0;
  }
  return out;
}
